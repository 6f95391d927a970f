/*
 * Shows the model's character cards as a scrolling grid of tiles. `refresh` copies the cards, the
 * skeleton flag and the selection from `BrowseModel`, then `relayout` sets the scroll range from
 * the grid measure, and `updateVisible` tells the model and `CardImages` which cards entered or
 * left the view. Painting draws only the tiles in view, or the pulsing skeletons, using display
 * state built per card by `tile`. Model and image changes run through `later`, whose callback is
 * `refresh`. Keys, clicks and accessibility presses all end in model calls, and an accessibility
 * factory exposes the grid as a list with one item per card.
 */
#include "BrowseGrid.h"

#include "BrowseStates.h"
#include "CardImages.h"
#include "WrenlingsUI/views/kit/WRColor.h"

#include "WrenlingsUI/models/shell/AppSession.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPropertyAnimation>
#include <QScrollBar>
#include <QToolTip>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <map>

namespace wrenlings {

namespace {

// One tile as assistive technology sees it: a list item named by the model's label, selectable, whose
// press chooses the card. It reads the grid when asked, so it is never stale.
class TileAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // The item keeps the card's id rather than its index, so it follows the card when the list is
    // reordered; `grid` is a QPointer and turns null once the grid is destroyed.
    TileAccessible(BrowseGrid* grid, std::string id) : grid(grid), id(std::move(id)) {}

    // Goes invalid as soon as its id is no longer among the grid's shown cards, even while the
    // grid itself lives.
    bool isValid() const override { return grid && card().has_value(); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return grid ? grid->window()->windowHandle() : nullptr; }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return grid ? QAccessible::queryAccessibleInterface(grid.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }

    QString text(QAccessible::Text t) const override {
        const auto c = card();
        if (!c || !grid)
            return {};
        return t == QAccessible::Name ? grid->accessibleLabel(*c) : QString();
    }
    void setText(QAccessible::Text, const QString&) override {}
    // `cellRect` is already in viewport coordinates with the scroll offset applied, so only the
    // mapping to global screen coordinates is left; a card no longer shown gives an empty rect.
    QRect rect() const override {
        if (!grid)
            return {};
        const auto cell = grid->cellRect(id);
        if (!cell)
            return {};
        const QRect r = cell->toAlignedRect();
        return QRect(grid->viewport()->mapToGlobal(r.topLeft()), r.size());
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    // The grid is a single focus stop, so the selected item reports focus only while the grid
    // itself has it.
    QAccessible::State state() const override {
        QAccessible::State s;
        s.invalid = !isValid();
        s.selectable = true;
        s.focusable = true;
        if (grid) {
            const auto t = card();
            s.selected = t && grid->tile(*t).selected;
            s.focused = s.selected && grid->hasFocus();
        }
        return s;
    }
    // Only the action interface is offered, which is how `doAction` becomes reachable.
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        // A press goes through `BrowseGrid::press`, the same path as a mouse click.
        if (name == pressAction() && grid)
            grid->press(id);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    // Linear search over the shown cards on every call; returns a copy of the card or nullopt.
    std::optional<BrowseCard> card() const {
        if (!grid)
            return std::nullopt;
        for (const auto& c : grid->shownCards())
            if (c.id == id)
                return c;
        return std::nullopt;
    }

    QPointer<BrowseGrid> grid;
    std::string id;
};

class GridAccessible : public QAccessibleWidget {
  public:
    explicit GridAccessible(BrowseGrid* grid) : QAccessibleWidget(grid, QAccessible::List) {}
    ~GridAccessible() override {
        for (const auto& [key, handle] : children)
            QAccessible::deleteAccessibleInterface(handle);
    }

    // Children are counted from `shownCards`, so the list grows and shrinks with the grid without
    // any events of its own.
    int childCount() const override { return static_cast<int>(gridWidget()->shownCards().size()); }
    // Interfaces are cached per card id; if Qt has already deleted the one registered for that id,
    // a new one is made and registered in its place. Out-of-range indexes give null.
    QAccessibleInterface* child(int index) const override {
        const auto& cards = gridWidget()->shownCards();
        if (index < 0 || static_cast<std::size_t>(index) >= cards.size())
            return nullptr;
        const std::string& id = cards[static_cast<std::size_t>(index)].id;
        if (const auto it = children.find(id); it != children.end())
            if (auto* existing = QAccessible::accessibleInterface(it->second))
                return existing;
        auto* made = new TileAccessible(gridWidget(), id);
        children[id] = QAccessible::registerAccessibleInterface(made);
        return made;
    }
    // Calls `child` for each index in turn, so a lookup can create and register interfaces for
    // every card before it finds a match.
    int indexOfChild(const QAccessibleInterface* child) const override {
        for (int i = 0; i < childCount(); ++i)
            if (this->child(i) == child)
                return i;
        return -1;
    }
    // Screen coordinates are mapped into the viewport and resolved by `indexAt`; gaps between
    // tiles give null.
    QAccessibleInterface* childAt(int x, int y) const override {
        const QPoint local = gridWidget()->viewport()->mapFromGlobal(QPoint(x, y));
        if (const auto index = gridWidget()->indexAt(local))
            return child(static_cast<int>(*index));
        return nullptr;
    }

  private:
    BrowseGrid* gridWidget() const { return static_cast<BrowseGrid*>(widget()); }
    // Mutable because `child` is const yet fills the cache; the destructor deletes every
    // registered entry.
    mutable std::map<std::string, QAccessible::Id> children;
};

QAccessibleInterface* gridFactory(const QString& className, QObject* object) {
    // Matches on the class name string, which must equal the fully qualified name that the
    // meta-object reports for the grid.
    if (className == QLatin1String("wrenlings::BrowseGrid") && object && object->isWidgetType())
        return new GridAccessible(static_cast<BrowseGrid*>(object));
    return nullptr;
}

void installAccessibility() {
    // The static local's initialiser runs once per process, so constructing many grids installs
    // the factory only once.
    static const bool installed = [] {
        QAccessible::installFactory(gridFactory);
        return true;
    }();
    (void)installed;
}

} // namespace

BrowseGrid::BrowseGrid(std::shared_ptr<BrowseModel> model, CardImages* images,
                       std::shared_ptr<BrowseKit::Thumbnails> thumbnails, QWidget* parent)
    : QAbstractScrollArea(parent), model(std::move(model)), images(images), thumbnails(std::move(thumbnails)),
      later(new BrowseKit::Later([this] { refresh(); }, this)) {
    // Installed before anything can ask Qt for the grid's accessible interface.
    installAccessibility();
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Characters"));
    verticalScrollBar()->setSingleStep(24);
    BrowseKit::styleScrollBar(verticalScrollBar());

    // The empty-state widget lives in the viewport and stays hidden until `refresh` decides
    // whether it is needed.
    empty = new EmptyGrid(this->model, viewport());
    empty->hide();

    // The timer only repaints; the skeleton opacity comes from `pulseClock`, so a late tick never
    // throws the pulse out of phase.
    pulse.setInterval(33);
    connect(&pulse, &QTimer::timeout, viewport(), [this] { viewport()->update(); });

    // Animates the scroll bar's value itself, so every change still passes through
    // `scrollContentsBy`.
    scroller = new QPropertyAnimation(verticalScrollBar(), "value", this);
    scroller->setDuration(200);
    scroller->setEasingCurve(QEasingCurve::InOutQuad);

    watch = this->model->subscribe([this](BrowseProperty p) { onModel(p); });
    // `images` may be null, and every use of it checks for that.
    if (images)
        connect(images, &CardImages::willChange, this, [this] { (*later)(); });
    refresh();
}

// Reports each card still in view as gone, so every `cardAppeared` and `appeared` this grid made
// gets a matching `cardDisappeared` and `disappeared`.
BrowseGrid::~BrowseGrid() {
    for (const auto& id : visibleIDs) {
        model->cardDisappeared(id);
        if (images)
            images->disappeared(id);
    }
}

// These properties do not change what the grid draws; any other one queues a deferred refresh.
void BrowseGrid::onModel(BrowseProperty property) {
    switch (property) {
    case BrowseProperty::gridFocusRequest:
    case BrowseProperty::browseVisible:
    case BrowseProperty::browseMinimized:
    case BrowseProperty::settingsModel:
        return;
    default:
        (*later)();
    }
}

void BrowseGrid::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
    viewport()->update();
}

void BrowseGrid::setKeyboarding(bool on) {
    if (keyboardingFlag == on)
        return;
    keyboardingFlag = on;
    viewport()->update();
}

QSize BrowseGrid::sizeHint() const {
    return {static_cast<int>(BrowseLayout::initialGridWidth), 500};
}

// While the viewport is 0 wide (not laid out yet), the last real width is measured instead, so the
// tile geometry does not collapse.
BrowseLayout::Grid BrowseGrid::grid() const {
    return BrowseLayout::Grid::measure(viewport()->width() > 0 ? viewport()->width() : measuredWidth);
}

// Adding this to a content y gives its viewport y: at a scroll value of 120, a tile at y 300 is
// drawn at 180.
double BrowseGrid::contentTop() const {
    return -static_cast<double>(verticalScrollBar()->value());
}

bool BrowseGrid::showsEmptyState() const {
    return cards.empty() && !skeletons;
}

void BrowseGrid::refresh() {
    // Flushed first so that a refresh already queued does not run again straight after this one.
    later->flush();
    const auto previous = selectedID;
    cards = model->cards();
    skeletons = model->showsSkeletons();
    selectedID = model->selected();
    // Hover holds an index, which may point at a different card once the list has changed.
    hover.reset();
    empty->refresh();
    const bool emptyShown = showsEmptyState();
    empty->setVisible(emptyShown);
    // The pulse runs only while skeletons show and motion is allowed; `pulseClock` restarts only
    // when the timer starts, so repeated refreshes keep the phase.
    if (skeletons && BrowseLayout::liveMotion && !reduceMotion) {
        if (!pulse.isActive()) {
            pulseClock.start();
            pulse.start();
        }
    } else {
        pulse.stop();
    }
    relayout();
    // Follows only a change to a real selection, and scrolls just enough to bring it into view
    // rather than centring it.
    if (selectedID != previous && selectedID)
        scrollToSelection(false);
    // Makes screen readers read the tile labels again, since the cards may have changed.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
    viewport()->update();
}

void BrowseGrid::relayout() {
    const auto g = grid();
    // With skeletons and no cards yet, the space of the skeleton tiles is reserved.
    const std::size_t count = skeletons && cards.empty() ? BrowseLayout::skeletonCount : cards.size();
    const double content = showsEmptyState() ? 0 : g.contentHeight(count);
    // Scroll range is the overflow rounded up, never negative: content 1250.4 high in a 500
    // viewport gives 751; content shorter than the viewport gives 0.
    const int range = std::max(0, static_cast<int>(std::ceil(content - viewport()->height())));
    verticalScrollBar()->setRange(0, range);
    verticalScrollBar()->setPageStep(viewport()->height());
    empty->setGeometry(viewport()->rect());
    updateVisible();
}

void BrowseGrid::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // A width of 0 (not laid out yet) keeps the last real one.
    if (viewport()->width() > 0 && viewport()->width() != measuredWidth)
        measuredWidth = viewport()->width();
    relayout();
}

// The base class is not called and no pixels are moved: painting already offsets by `contentTop`,
// so only the visible set and a repaint are needed.
void BrowseGrid::scrollContentsBy(int, int) {
    updateVisible();
    viewport()->update();
}

std::optional<QRectF> BrowseGrid::cellRect(const std::string& id) const {
    const auto it = std::ranges::find_if(cards, [&](const BrowseCard& c) { return c.id == id; });
    if (it == cards.end())
        return std::nullopt;
    const auto r = grid().tile(static_cast<std::size_t>(it - cards.begin()));
    return QRectF(r.x, r.y + contentTop(), r.width, r.height);
}

// Converts the point to content y, asks the grid which tiles overlap a 1-pixel band there, and
// tests each tile's rect; points in the gaps between tiles give nullopt.
std::optional<std::size_t> BrowseGrid::indexAt(const QPoint& point) const {
    const auto g = grid();
    const double y = point.y() - contentTop();
    const auto [first, last] = g.visible(y, y + 1, cards.size());
    for (std::size_t i = first; i < last; ++i) {
        const auto r = g.tile(i);
        if (QRectF(r.x, r.y, r.width, r.height).contains(QPointF(point.x(), y)))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> BrowseGrid::hovered() const {
    // Guards against `hover` still holding an index past the end of a list that has shrunk.
    if (hover && *hover < cards.size())
        return cards[*hover].id;
    return std::nullopt;
}

BrowseTiles::Tile BrowseGrid::tile(const BrowseCard& card) const {
    BrowseTiles::Tile t;
    t.name = BrowseKit::text(card.name);
    t.areaName = BrowseKit::text(card.areaName);
    t.inCrew = model->cardStatus(card).has_value();
    t.selected = selectedID && *selectedID == card.id;
    // The focus ring needs selection, focus and keyboard use together, so mouse users do not see
    // it.
    t.focused = t.selected && hasFocus() && keyboardingFlag;
    t.hovering = hovered() == card.id;
    const Pack* pack = model->session().pack(card.id);
    t.ledge = pack ? pack->expressions.ledge : BrowseLayout::ledgeWithoutPack;
    // The pack's image from `CardImages` comes first; the model's thumbnail is used only when
    // there is no pack, no `images`, or no image yet.
    if (pack && images)
        t.image = images->image(*pack);
    if (!t.image && thumbnails) {
        const auto& thumbs = model->thumbnails();
        if (const auto it = thumbs.find(card.id); it != thumbs.end())
            t.image = thumbnails->get(it->second);
    }
    return t;
}

void BrowseGrid::paintEvent(QPaintEvent*) {
    QPainter p(viewport());
    p.fillRect(viewport()->rect(), WRColor::paper);
    if (showsEmptyState())
        return;
    const auto g = grid();
    const double top = contentTop();
    // Tiles just outside the viewport are painted too, because their drawing can overhang their
    // cells.
    const double margin = BrowseTiles::overhang;
    if (cards.empty() && skeletons) {
        // With the pulse stopped, every skeleton is drawn fully opaque.
        const double seconds = pulse.isActive() ? pulseClock.elapsed() / 1000.0 : 0;
        for (std::size_t i = 0; i < BrowseLayout::skeletonCount; ++i) {
            const auto r = g.tile(i);
            BrowseTiles::paintSkeleton(p, QRectF(r.x, r.y + top, r.width, r.height), i,
                                       pulse.isActive() ? BrowseTiles::skeletonOpacity(seconds, i) : 1.0);
        }
        return;
    }
    const auto [first, last] = g.visible(-top - margin, -top + viewport()->height() + margin, cards.size());
    for (std::size_t i = first; i < last; ++i) {
        const auto r = g.tile(i);
        BrowseTiles::paint(p, QRectF(r.x, r.y + top, r.width, r.height), tile(cards[i]));
    }
}

void BrowseGrid::updateVisible() {
    // Nothing counts as visible while the empty state shows or the grid is hidden, so hiding the
    // grid reports every card as gone.
    std::set<std::string> now;
    if (!showsEmptyState() && isVisible()) {
        const auto g = grid();
        const double top = -contentTop();
        const auto [first, last] = g.visible(top, top + viewport()->height(), cards.size());
        for (std::size_t i = first; i < last; ++i)
            now.insert(cards[i].id);
    }
    for (const auto& id : visibleIDs) {
        if (!now.contains(id)) {
            model->cardDisappeared(id);
            if (images)
                images->disappeared(id);
        }
    }
    std::vector<std::string> appeared;
    for (const auto& id : now)
        if (!visibleIDs.contains(id))
            appeared.push_back(id);
    // `visibleIDs` is replaced before the appearance calls; since `now` is a set, those calls go
    // in id order, not screen order.
    visibleIDs = std::move(now);
    for (const auto& id : appeared) {
        model->cardAppeared(id);
        if (images)
            images->appeared(id);
        // A thumbnail load is asked for each time a card comes into view, not only the first time.
        model->loadThumbnail(id);
    }
}

void BrowseGrid::scrollToSelection(bool centre) {
    if (!selectedID)
        return;
    const auto it = std::ranges::find_if(cards, [&](const BrowseCard& c) { return c.id == *selectedID; });
    if (it == cards.end())
        return;
    const auto r = grid().tile(static_cast<std::size_t>(it - cards.begin()));
    const double height = viewport()->height();
    const double value = verticalScrollBar()->value();
    double target = value;
    if (centre) {
        // Centring puts the tile's middle at the viewport's middle; otherwise the scroll is
        // minimal: a 500-high view at 0 with a tile at y 620, 200 high, moves to 320, and a tile
        // already in view leaves the value as it is.
        target = r.y + r.height / 2 - height / 2;
    } else if (r.y < value) {
        target = r.y;
    } else if (r.y + r.height > value + height) {
        target = r.y + r.height - height;
    }
    const int to = std::clamp(static_cast<int>(std::lround(target)), verticalScrollBar()->minimum(),
                              verticalScrollBar()->maximum());
    // Any animation still running is stopped first, so it cannot overwrite the new target.
    scroller->stop();
    if (to == verticalScrollBar()->value())
        return;
    // Jumps with no animation when centring, under reduced motion, or while hidden;
    // `selectionScrolled` is emitted only when the value actually changes.
    if (centre || reduceMotion || !isVisible()) {
        verticalScrollBar()->setValue(to);
    } else {
        scroller->setStartValue(verticalScrollBar()->value());
        scroller->setEndValue(to);
        scroller->start();
    }
    emit selectionScrolled();
}

void BrowseGrid::showEvent(QShowEvent* event) {
    QAbstractScrollArea::showEvent(event);
    // Relayout comes first so the scroll range is right before the first centring.
    relayout();
    if (!shownOnce) {
        shownOnce = true;
        scrollToSelection(true);
    }
}

void BrowseGrid::keyPressEvent(QKeyEvent* event) {
    const auto move = [&](BrowseModel::Move m) {
        setKeyboarding(true);
        // The model needs the current column count to turn up and down into steps through the flat
        // card list.
        model->move(m, columns());
    };
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    // Any modifier other than the keypad flag hands the key to the base class, so shortcuts keep
    // working.
    if (mods != Qt::NoModifier) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
        move(BrowseModel::Move::left);
        break;
    case Qt::Key_Right:
        move(BrowseModel::Move::right);
        break;
    case Qt::Key_Up:
        move(BrowseModel::Move::up);
        break;
    case Qt::Key_Down:
        move(BrowseModel::Move::down);
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        setKeyboarding(true);
        model->performPrimary();
        break;
    case Qt::Key_Space:
        setKeyboarding(true);
        model->performTry();
        break;
    default:
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
}

void BrowseGrid::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    // A left click in a gap between tiles does nothing and is not passed on.
    if (const auto index = indexAt(event->position().toPoint()))
        press(cards[*index].id);
}

void BrowseGrid::press(const std::string& id) {
    model->choose(id);
    // Mouse focus reason, so `focusInEvent` does not ask for grid focus the way tabbing in does.
    setFocus(Qt::MouseFocusReason);
    setKeyboarding(false);
    // Refreshes at once instead of waiting for the model's queued notice, so the click shows
    // immediately.
    refresh();
}

QString BrowseGrid::accessibleLabel(const BrowseCard& card) const {
    return BrowseKit::text(model->accessibilityLabel(card));
}

void BrowseGrid::mouseMoveEvent(QMouseEvent* event) {
    const auto index = indexAt(event->position().toPoint());
    // Repaints only when the tile under the pointer changes.
    if (index != hover) {
        hover = index;
        viewport()->update();
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void BrowseGrid::leaveEvent(QEvent* event) {
    if (hover) {
        hover.reset();
        viewport()->update();
    }
    QAbstractScrollArea::leaveEvent(event);
}

void BrowseGrid::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    // Tabbing in is the keyboard reaching the grid, as the down arrow from the search field is: it gets a
    // selection and the ring the same way, or the focus would sit in the grid unseen.
    if (event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason)
        model->requestGridFocus();
    viewport()->update();
}

void BrowseGrid::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    viewport()->update();
}

bool BrowseGrid::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The tooltip appears only over a tile's crew status mark, with 3 pixels of slack on each
        // side; anywhere else any tooltip is hidden.
        if (const auto index = indexAt(help->pos())) {
            const auto r = grid().tile(*index);
            const QRectF cell(r.x, r.y + contentTop(), r.width, r.height);
            const auto mark = BrowseTiles::statusMark(tile(cards[*index]), cell);
            if (mark && mark->adjusted(-3, -3, 3, 3).contains(help->pos())) {
                QToolTip::showText(help->globalPos(), QStringLiteral("In your crew"), viewport());
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        // Returning true keeps the base class from showing a tooltip of its own.
        return true;
    }
    // A leave on the viewport clears the hover as well, since the pointer can leave the viewport
    // without leaving the grid.
    if (event->type() == QEvent::Leave && hover) {
        hover.reset();
        viewport()->update();
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace wrenlings
