#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "BrowseKit.h"
#include "NotchPreview.h"
#include "WrenlingsUI/views/kit/WRButtonStyle.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

class QScrollArea;

namespace wrenlings {

class ArtStore;
class WRLinkButton;

// One face of a character in the detail pane's faces row: a clipped circle with the face, the accent
// ring on the face the preview shows.
class FaceCell : public QAbstractButton {
    Q_OBJECT
  public:
    FaceCell(Expression face, QWidget* parent = nullptr);
    Expression face() const { return expression; }
    void setImage(std::optional<QImage> image);
    // The ring comes or goes over `seconds` (eased in and out), at once for 0.
    void setShown(bool shown, double seconds = 0);
    bool shown() const { return isShown; }
    double ring() const { return ringLevel; }
    std::function<void(Expression, bool)> hover;

  protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

  private:
    Expression expression;
    std::optional<QImage> image;
    bool isShown = false;
    double ringLevel = 0;
    QVariantAnimation* ringAnimation;
};

// A button of the action block: `WRButtonStyle`, with an optional symbol or spinner before its title.
class ActionButton : public QAbstractButton {
    Q_OBJECT
  public:
    enum class Lead { none, checkmark, spinner };
    ActionButton(WRButtonStyle style, QWidget* parent = nullptr);
    void setKind(WRButtonStyle::Kind kind);
    void setLead(Lead lead);
    Lead lead() const { return leading; }
    WRButtonStyle::Kind kind() const { return style.kind; }
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    void placeSpinner();
    WRButtonStyle style;
    Lead leading = Lead::none;
    BrowseKit::Spinner* spinner;
};

// The lower part of the detail pane: the note about the crew, the primary and try buttons, "Make host",
// a failed download with "Retry", or the offline notice alone.
class DetailActions : public QWidget {
    Q_OBJECT
  public:
    explicit DetailActions(std::shared_ptr<BrowseModel> model, QWidget* parent = nullptr);

    void setCard(const BrowseCard& card);
    const std::optional<BrowseCard>& card() const { return shownCard; }
    int heightFor(int width);
    void place(int width);
    // Whether the buttons stand in one row (else one above the other).
    bool rowLayout() const { return row; }

    ActionButton* primaryButton() const { return primary; }
    ActionButton* tryButton() const { return tryIt; }
    WRLinkButton* makeHostLink() const { return makeHost; }
    WRLinkButton* retryLink() const { return retry; }
    BrowseKit::WrappedText* noteText() const { return note; }
    BrowseKit::WrappedText* failureText() const { return failure; }
    BrowseKit::WrappedText* offlineText() const { return offline; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::shared_ptr<BrowseModel> model;
    std::optional<BrowseCard> shownCard;
    bool row = true;
    BrowseKit::WrappedText* note;
    ActionButton* primary;
    ActionButton* tryIt;
    WRLinkButton* makeHost;
    BrowseKit::WrappedText* failure;
    WRLinkButton* retry;
    BrowseKit::WrappedText* offline;
    std::optional<QPointF> failureSymbol;
    std::optional<QPointF> offlineSymbol;
};

// The right-hand column of the Characters pane: the selected character's notch preview, faces, name,
// tagline, facts and actions, fitted to the pane's height (full size, smaller preview, or scrolling with
// the actions pinned below); or the empty preview with one line of guidance.
class BrowseDetail : public QWidget {
    Q_OBJECT
  public:
    enum class Layout { empty, page, smallPage, scrolling };

    BrowseDetail(std::shared_ptr<BrowseModel> model, std::shared_ptr<ArtStore> art,
                 std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent = nullptr);

    void setReduceMotion(bool reduce);
    // Reads the model again (a change of its own, the face cycle's or the card images').
    void refresh();

    Layout layout() const { return current; }
    NotchPreview* preview() const { return notch; }
    DetailActions* actions() const { return actionBlock; }
    BrowseKit::WrappedText* emptyLine() const { return emptyText; }
    BrowseKit::WrappedText* nameLine() const { return name; }
    BrowseKit::WrappedText* taglineText() const { return tagline; }
    std::vector<BrowseKit::WrappedText*> factLines() const { return facts; }
    const std::vector<FaceCell*>& faceCells() const { return cells; }
    // The faces band: absent when not reserved; "faces", "downloading" or "empty".
    std::optional<std::string> facesBand() const;
    QWidget* downloadingRow() const { return downloading; }
    std::optional<Expression> hoveredFace() const { return hovered; }
    Expression shownFace(const BrowseCard& card) const;
    NotchPreview::Scene scene(const BrowseCard& card) const;

    QSize sizeHint() const override;

  protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;

  private:
    void relayout();
    void placeParts();
    // Places the upper part for `scale` and answers its height.
    double placeContent(double scale, int width);
    void setFaces(const BrowseCard& card);
    // Puts the pane's Tab stops in the order the pane is read, where its first stop stood in the window.
    void orderTabStops();
    void hover(Expression face, bool on);

    std::shared_ptr<BrowseModel> model;
    std::shared_ptr<ArtStore> art;
    std::shared_ptr<BrowseKit::Thumbnails> thumbnails;
    bool reduceMotion = false;
    Layout current = Layout::empty;
    std::optional<BrowseCard> card;
    std::optional<std::string> lastSelected;
    std::optional<std::string> thumbnailFor;
    std::optional<Expression> hovered;
    // What the faces row showed last, to tell a hover from a tick of the cycle.
    std::optional<Expression> lastHovered;
    std::int64_t lastCycle = 0;

    QScrollArea* scroller;
    QWidget* content;
    NotchPreview* notch;
    QWidget* facesRow;
    std::vector<FaceCell*> cells;
    QWidget* downloading;
    BrowseKit::Spinner* downloadingSpinner;
    BrowseKit::WrappedText* downloadingText;
    BrowseKit::WrappedText* name;
    BrowseKit::WrappedText* tagline;
    std::vector<BrowseKit::WrappedText*> facts;
    BrowseKit::WrappedText* emptyText;
    DetailActions* actionBlock;
    std::optional<int> hairlineY;
    BrowseKit::Later* later;
    Subscription watch;
    Subscription faceWatch;
};

} // namespace wrenlings
