#pragma once

#include <QAbstractScrollArea>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifndef Q_MOC_RUN
#include "BrowseKit.h"
#include "BrowseTiles.h"
#include "WrenlingsCore/Observer.h"
#include "WrenlingsUI/models/browse/BrowseLayout.h"
#include "WrenlingsUI/models/browse/BrowseModel.h"
#endif

class QPropertyAnimation;

namespace wrenlings {

class CardImages;
class EmptyGrid;

// The scrolling grid of character tiles: lazily painted, sized from its own width, with the keyboard
// moves of the Browse model, hover, click to choose, scrolling to the selection, thumbnails for the tiles
// on screen, and placeholders while the first catalog check runs.
class BrowseGrid : public QAbstractScrollArea {
    Q_OBJECT
  public:
    BrowseGrid(std::shared_ptr<BrowseModel> model, CardImages* images,
               std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent = nullptr);
    ~BrowseGrid() override;

    void setReduceMotion(bool reduce);
    // The last interaction came from the keyboard: the selected tile shows its focus ring.
    bool keyboarding() const { return keyboardingFlag; }
    void setKeyboarding(bool on);
    // The width the column count comes from: the viewport's last real width.
    double gridWidth() const { return measuredWidth; }
    std::int64_t columns() const { return BrowseLayout::columns(measuredWidth); }

    // What is shown now (read after the model's last change was taken in).
    const std::vector<BrowseCard>& shownCards() const { return cards; }
    bool showsSkeletons() const { return skeletons; }
    bool showsEmptyState() const;
    EmptyGrid* emptyState() const { return empty; }
    // The cell of a shown card in viewport coordinates.
    std::optional<QRectF> cellRect(const std::string& id) const;
    std::optional<std::size_t> indexAt(const QPoint& viewportPoint) const;
    // The tile as it is painted now, for tests and accessibility.
    BrowseTiles::Tile tile(const BrowseCard& card) const;
    std::optional<std::string> hovered() const;
    // The ids whose tiles are on screen.
    const std::set<std::string>& onScreen() const { return visibleIDs; }

    // Takes in the model's current cards and redraws.
    void refresh();
    // A click on a tile: chooses its card, focuses the grid and hides the focus ring.
    void press(const std::string& id);
    QString accessibleLabel(const BrowseCard& card) const;

    QSize sizeHint() const override;

  signals:
    void selectionScrolled();

  protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent*) override;
    void scrollContentsBy(int dx, int dy) override;
    void keyPressEvent(QKeyEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;
    void focusInEvent(QFocusEvent*) override;
    void focusOutEvent(QFocusEvent*) override;
    void showEvent(QShowEvent*) override;
    bool viewportEvent(QEvent*) override;

  private:
    void relayout();
    void updateVisible();
    void scrollToSelection(bool centre);
    void onModel(BrowseProperty property);
    BrowseLayout::Grid grid() const;
    double contentTop() const;

    std::shared_ptr<BrowseModel> model;
    QPointer<CardImages> images;
    std::shared_ptr<BrowseKit::Thumbnails> thumbnails;
    std::vector<BrowseCard> cards;
    std::optional<std::string> selectedID;
    bool skeletons = false;
    bool keyboardingFlag = false;
    bool reduceMotion = false;
    bool shownOnce = false;
    double measuredWidth = BrowseLayout::initialGridWidth;
    std::optional<std::size_t> hover;
    std::set<std::string> visibleIDs;
    EmptyGrid* empty = nullptr;
    BrowseKit::Later* later;
    QTimer pulse;
    QElapsedTimer pulseClock;
    QPropertyAnimation* scroller = nullptr;
    Subscription watch;
};

} // namespace wrenlings
