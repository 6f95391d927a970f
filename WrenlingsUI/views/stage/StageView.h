#pragma once

// moc cannot parse the standard library's concepts that the model headers pull in.
#ifndef Q_MOC_RUN
#include "ArtStore.h"
#include "WrenlingsUI/views/kit/AnimatedValue.h"

#include "WrenlingsUI/models/stage/ClickRegions.h"
#include "WrenlingsUI/models/stage/Motion.h"
#include "WrenlingsUI/models/stage/StageModel.h"
#endif

#include <QElapsedTimer>
#include <QImage>
#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace wrenlings {

// Draws one stage inside the notch panel: the island, the character that drops out of it and the speech
// bubble with its pills and close button. Holds no state of its own beyond the animation of the model's
// flags; every tap goes back to the model.
class StageView : public QWidget {
    Q_OBJECT
  public:
    using TimeSource = wrenlings::TimeSource;

    struct Pill {
        QString title;
        bool prominent = false;
        QRectF rect;        // in the bubble's own space (origin at its top-left)
        std::string action; // "later", "done", or the id of an action pill
    };

    // The bubble's content laid out for its fixed width.
    struct BubbleLayout {
        QSizeF size;
        std::optional<QRectF> speaker; // the label, when there is a speaker
        QString speakerText;
        QRectF text;
        QStringList textLines; // the line as wrapped (and, if it had to be, cut with an ellipsis)
        std::vector<Pill> pills;
    };

    // One redraw's geometry in the panel's space, at the current point of every animation.
    struct Frame {
        QRectF island;
        double islandRadius = 0;
        double islandOpacity = 0;
        bool drawsCharacter = false;
        QRectF character; // before the bounce scale
        double characterScale = 1;
        double characterOpacity = 0;
        QRectF bubble;
        double bubbleScale = 1;
        double bubbleOpacity = 0;
        QRectF closeButton;
        double closeOpacity = 0;
    };

    static constexpr double bubbleWidth = 290;
    static constexpr double defaultLedge = 0.9;
    // How far past its drawn region the view paints (the bubble's soft shadow), in logical pixels.
    static const int shadowReach;

    StageView(std::shared_ptr<StageModel> stage, std::shared_ptr<ArtStore> art, QSizeF notch,
              bool drawsClosedIsland, QWidget* parent = nullptr);
    ~StageView() override;

    // The shared regions the view keeps up to date with its clickable parts.
    void setClickRegions(std::shared_ptr<ClickRegions> regions);
    void setTimeSource(TimeSource source);
    void setReduceMotion(bool reduce);
    void setNotch(QSizeF notch);

    // Moves every animation to the time source's present and repaints.
    void advanceAnimations();
    bool isAnimating() const { return frameTimer.isActive(); }

    Frame frame() const;
    // The same for a layout the caller already has, so that one redraw lays the bubble out once.
    Frame frame(const BubbleLayout& layout) const;
    BubbleLayout bubbleLayout() const;
    // The clickable parts of the settled state, in view order: island, character, bubble, close button,
    // and the close button's grace square.
    std::vector<Rect> clickRects() const;
    // Whether the clickable parts hold buttons on show (the bubble's pills), which take a tap wherever the
    // pointer was before.
    bool holdsControls() const;
    // What the view draws now (island, character, bubble with its close button, without soft shadows), in
    // its own space: the window's shape where nothing blends translucent pixels with the desktop.
    QRegion drawnRegion() const;

    StageModel& stage() const { return *model; }

    // What a click on a part does; shared by the mouse and by assistive technology.
    void pressCharacter();
    void pressPill(const std::string& action);
    void pressClose();
    // Whether the character layer is drawn (a pack, a line and an image for it).
    bool hasCharacterImage() const;

    QSize sizeHint() const override;

    // Fonts of the bubble (the app's typeface, else the system font).
    static QFont speakerFont();
    static QFont lineFont();
    static QFont pillFont();
    // Lays out a bubble's content; `maxHeight` bounds the bubble, the line is cut to the lines that fit.
    static BubbleLayout layoutBubble(const std::optional<std::string>& speaker, const std::string& text,
                                     const std::vector<Pill>& pills, double maxHeight);

  signals:
    // The pointer entered, moved over or left the view (the glue asks its pointer watch then).
    void pointerMoved();
    void clickRegionsChanged();
    void drawnRegionChanged();

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

  private:
    enum class Target { none, close, grace, pill, bubble, character, island };
    struct Hit {
        Target target = Target::none;
        std::string action;
        friend bool operator==(const Hit&, const Hit&) = default;
    };

    void onChange(const StageChange& change);
    void animate(AnimatedValue& value, double to, const Animation& animation);
    void refreshCloseButton();
    void refreshRegions();
    void refreshDrawn();
    QRegion drawnRegion(const Frame& f) const;
    void ensureTicking();
    double now() const;
    double ledge() const;
    std::vector<Pill> currentPills() const;
    double maxBubbleHeight() const;
    Hit hitTest(QPointF point) const;
    void paintBubble(QPainter& p, const Frame& f, const BubbleLayout& layout);
    void paintCloseButton(QPainter& p, const QRectF& r, double opacity);
    const QImage& shadowFor(const QSizeF& size, double radius, double blur, double dpr);

    std::shared_ptr<StageModel> model;
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<ClickRegions> regions;
    std::vector<Rect> lastRegions;
    bool lastControls = false;
    QRegion lastDrawn;
    // The opaque part of the character image at one size, kept for the frames of a motion.
    mutable QRegion characterMask;
    mutable qint64 characterMaskKey = 0;
    mutable QSize characterMaskSize;
    QSizeF notch;
    bool drawsClosedIsland;
    bool reduceMotion = false;
    Subscription subscription;
    TimeSource timeSource;
    QElapsedTimer elapsed;
    QTimer frameTimer;
    AnimatedValue open, peeked, bubble, bounce, closeVisible;
    Hit pressed;
    // Cached bubble shadow.
    QImage shadow;
    QSizeF shadowSize;
    double shadowDpr = 0;
};

} // namespace wrenlings
