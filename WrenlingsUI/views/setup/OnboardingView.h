#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QScrollArea;
class QScrollBar;

#include <bitset>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "RoruSays.h"
#include "WrenlingsUI/views/kit/AnimatedValue.h"
#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/stage/ArtStore.h"
#include "WrenlingsUI/views/stage/StageView.h"

#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/setup/OnboardingModel.h"
#include "WrenlingsUI/models/stage/ClickRegions.h"
#endif

namespace wrenlings {

class GuidePeek;
class OnboardingSection;

// The whole first-run setup in the notch panel: the guide hanging out of the island above a white speech
// card with the current step's controls, or, on the practice step, the practice stage alone. Draws the
// model and forwards input to it; keeps only whether the guide has made its entrance and the height of
// the final card (for the click grace after a final button). Writes its clickable frames into the panel's
// click regions, so that the rest of the panel lets clicks through.
class OnboardingView : public QWidget {
    Q_OBJECT
  public:
    // The panel's size while setup runs.
    // The panel's size while setup runs, where the work area is tall enough; a shorter panel keeps the
    // step's buttons in view and scrolls the rest of the card.
    static constexpr QSize panelSize{360, 760};
    // Room kept under the card for its shadow.
    static constexpr double cardFoot = 16;
    static constexpr double cardWidth = 322;
    static constexpr double peekCell = 150;
    static constexpr double peekSpacing = 10;

    // Curves of the changes the view animates (all dropped under reduce motion).
    struct Curves {
        static constexpr Animation step = Animation::spring(0.42, 0.86);
        static constexpr Animation hover = Animation::easeOut(0.18);
        static constexpr Animation goodbye = Animation::spring(0.36, 0.88);
        static constexpr Animation changing = Animation::easeOut(0.18);
    };

    OnboardingView(std::shared_ptr<OnboardingModel> model, std::shared_ptr<ArtStore> art, QSizeF notch,
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    // The shared regions the view keeps up to date with its clickable parts (panel space, y down).
    void setClickRegions(std::shared_ptr<ClickRegions> regions);
    // A new notch size after the screens changed; the view keeps its state.
    void setNotch(QSizeF notch);
    // Defaults to the desktop's setting (ReduceMotion::system()).
    void setReduceMotion(bool reduce);
    bool reducesMotion() const { return reduceMotion; }
    void setTimeSource(TimeSource source);

    // Model changes are drawn once per turn of the event loop; this draws pending ones now.
    void flush();
    // Moves every animation to the time source's present and repaints.
    void advanceAnimations();
    bool isAnimating() const;

    OnboardingModel& model() const { return *setup; }
    bool introduced() const { return wasIntroduced; }
    double setCardHeight() const { return finalCardHeight; }

    // What is shown now.
    QString speech() const;
    Expression face() const;
    std::optional<Pack> peekPack() const;
    GuidePeek* guidePeek() const { return peek; }
    StageView* practiceView() const { return stageView; }
    QWidget* card() const { return cardWidget; }
    // The part of the card above the step's buttons (the guide's line and the step's controls), which
    // scrolls where the panel is too short for the whole card.
    QScrollArea* cardBody() const { return bodyScroll; }
    // The step's buttons, kept in view under the card's body.
    QWidget* pinnedButtons() const { return pinned; }
    RoruSays* speechCard() const { return says; }
    OnboardingSection* section() const { return stepSection; }
    QWidget* clickGrace() const { return grace; }
    double cardOpacity() const;
    // The card's frame in the view, and the guide's.
    QRectF cardRect() const;
    QRectF peekRect() const;
    // The clickable parts, in view order.
    std::vector<Rect> clickRects() const;
    // Whether they hold buttons on show (the card, the click grace, the practice bubble's pills), which take
    // a tap wherever the pointer was before.
    bool holdsControls() const;
    // The last line spoken to assistive technology.
    const QString& lastAnnouncement() const { return announcement; }
    // The outline of the control with the keyboard focus, in the view, which the kit's ring surrounds
    // (absent: no ring): the card's control, or on the practice step the bubble's pill.
    std::optional<QRectF> focusRingRect() const;
    // The same outline with the radius of its corners.
    std::optional<FocusRing::Outline> focusRing() const;
    // Where the ring may be drawn: around the card's body while it scrolls (absent: anywhere).
    std::optional<QRectF> focusRingClip() const;

  signals:
    // The pointer entered, moved over or left the view (the glue asks its pointer watch then).
    void pointerMoved();
    void clickRegionsChanged();

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

  private:
    // A picture of something that was replaced, fading (and shrinking) away.
    struct Ghost {
        QImage image;
        QRectF rect;
        AnimatedValue presence;
        bool shrinks = false;
    };

    void scheduleSync();
    void sync();
    void syncStep();
    void syncPeek();
    void syncCard();
    void layoutCard();
    void placeIndicator();
    void refreshRegions();
    void buildCard();
    void buildSection();
    GuidePeek* makePeek(const std::optional<Pack>& pack);
    void retirePeek(const Animation& animation);
    void addGhost(QImage image, QRectF rect, bool shrinks, const Animation& animation);
    QImage renderCard() const;
    void speak(const std::string& line);
    // While the panel has the keyboard, a control of the card has it: the one with the same name as the
    // last one (a rebuilt row, the next step's Continue), else the card's default button, else the first.
    void keepFocus();
    QAbstractButton* focusedButton() const;
    // The practice bubble's pills, in the order they are drawn (none while its bubble shows none).
    std::vector<StageView::Pill> practicePills() const;
    // The practice bubble's pill with the keyboard.
    std::optional<StageView::Pill> focusedPill() const;
    // A practice pill's outline in the view, while the bubble stands in place.
    std::optional<QRectF> pillRect(const StageView::Pill& pill) const;
    double now() const;
    void tick();
    void ensureTicking();
    Animation curve(const Animation& animation) const;

    std::shared_ptr<OnboardingModel> setup;
    std::shared_ptr<ArtStore> art;
    QSizeF notch;
    std::shared_ptr<ClickRegions> regions;
    std::vector<Rect> lastRegions;
    bool lastControls = false;
    bool reduceMotion = false;
    TimeSource timeSource;
    QElapsedTimer elapsed;
    QTimer frameTimer;

    Subscription subscription;
    Subscription announcements;
    bool syncPending = false;
    std::bitset<32> changed;

    bool wasIntroduced = false;
    double finalCardHeight = 0;
    QString announcement;

    std::optional<OnboardingModel::Step> shownStep;
    GuidePeek* peek = nullptr;
    std::vector<QPointer<GuidePeek>> leavingPeeks;
    StageView* stageView = nullptr;
    QWidget* cardWidget = nullptr;
    RoruSays* says = nullptr;
    OnboardingSection* stepSection = nullptr;
    QScrollArea* bodyScroll = nullptr;
    QWidget* pinned = nullptr;
    QScrollBar* scrollIndicator = nullptr;
    QWidget* grace = nullptr;
    mutable CardBubble bubble;
    AnimatedValue cardPresence = AnimatedValue::at(1);
    AnimatedValue cardAppear = AnimatedValue::at(1);
    QImage appearingCard;
    AnimatedValue listReveal = AnimatedValue::at(1);
    std::vector<Ghost> ghosts;
    QWidget* announcer = nullptr;
    QWidget* ringLayer = nullptr;
    QString focusName;
    // The action of the practice pill that has the keyboard.
    std::string pillFocus;
};

} // namespace wrenlings
