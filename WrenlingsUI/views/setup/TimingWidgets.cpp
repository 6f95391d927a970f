/*
 * Builds the widgets for the setup's timing questions. Each TimingRow reads one OnboardingModel
 * field and lays out a title, an optional note and one control for the field's kind: a time
 * stepper, a calendar allow button or mark, a birthday month and day picker, or a login switch.
 * Controls write to the model through weak pointers. Changes reach the controls only when the
 * owner calls refresh, which pushes every model value back into them. BirthdayControl keeps its
 * two ChoiceGrid panels in a separate area that the row places under itself, and setOpenGrid alone
 * shows, hides and moves focus between them. BlueSwitch slides its knob with a spring animation
 * driven by a frame timer that stops once the knob settles.
 */
#include "TimingWidgets.h"
#include "WrenlingsUI/views/kit/ViewShapes.h"

#include "CrewWidgets.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/Symbols.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include "WrenlingsCore/UnicodeText.h"
#include "WrenlingsUI/models/shell/ClockFormat.h"

#include <QAction>
#include <QApplication>
#include <QBoxLayout>
#include <QFontMetricsF>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

using Kind = OnboardingModel::TimingField::Kind;

// A symbol alone on a transparent square: the birthday's remove button.
class SymbolButton : public QAbstractButton {
  public:
    // `symbolSide` is the drawn symbol's side and `side` the square button's side. The birthday
    // remove button uses 8 inside 18, so the symbol sits 5 px in from each edge.
    SymbolButton(const char* symbol, double symbolSide, double side, const QColor& color, QWidget* parent)
        : QAbstractButton(parent), symbol(symbol), symbolSide(symbolSide), side(side), color(color) {
        setCursor(Qt::PointingHandCursor);
        // TabFocus lets Tab reach the button, but a mouse click does not give it focus.
        setFocusPolicy(Qt::TabFocus);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return ceilSize({side, side}); }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        // Dims the symbol while pressed, as a press feedback.
        p.setOpacity(isDown() ? 0.6 : 1.0);
        Symbols::paint(
            p, symbol,
            QRectF((width() - symbolSide) / 2, (height() - symbolSide) / 2, symbolSide, symbolSide), color);
    }

  private:
    // Only the pointer is stored, so the string must outlive the button; the callers pass string
    // literals.
    const char* symbol;
    double symbolSide;
    double side;
    QColor color;
};

// "Allowed" with a check mark, once calendar access is granted.
class AllowedMark : public QWidget {
  public:
    explicit AllowedMark(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TranslucentBackground);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleName(qstr(OnboardingModel::calendarAllowedTitle));
        WidgetAccessible::describe(this, {});
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        // Width is the 9 px check mark, a 4 px gap, then the text; paintEvent starts the text at
        // 13 px to match.
        return ceilSize({9 + 4 + fm.horizontalAdvance(accessibleName()), fm.height()});
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        Symbols::paint(p, "checkmark", QRectF(0, (height() - 9) / 2.0, 9, 9), Palette::muted);
        p.setFont(font());
        p.setPen(Palette::muted);
        // The painted text is the accessible name, so what is shown and what is spoken cannot
        // differ.
        p.drawText(QRectF(13, 0, width() - 13, height()), Qt::AlignLeft | Qt::AlignVCenter, accessibleName());
    }

  private:
    static QFont font() { return WRType::jakarta(12, QFont::DemiBold); }
};

// One choice of a grid: its text centred, a soft capsule under the pointer or the keyboard focus.
class GridChoice : public QAbstractButton {
  public:
    GridChoice(QAction* action, QWidget* parent) : QAbstractButton(parent) {
        QString title = action->text();
        // BirthdayControl doubles '&' in month titles so QAction does not treat it as a mnemonic;
        // undoing that gives the readable title for painting and for the accessible name.
        title.replace(QStringLiteral("&&"), QStringLiteral("&"));
        setText(title);
        setAccessibleName(title);
        setFont(WRType::jakarta(12.5, QFont::Medium));
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        // Clicking triggers the action, and the action's handler is what applies the choice and
        // closes the grid.
        connect(this, &QAbstractButton::clicked, action, &QAction::trigger);
    }
    QSize sizeHint() const override {
        const QFontMetricsF fm(font());
        // Text plus 14 px horizontal and 8 px vertical padding, never narrower than 30 px, so
        // single-digit days still get a round target.
        return ceilSize({std::max(fm.horizontalAdvance(text()) + 14, 30.0), fm.height() + 8});
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setRenderHint(QPainter::TextAntialiasing, true);
        // The capsule shows on hover, focus or press, but the text turns blue only on hover or
        // focus.
        if (underMouse() || hasFocus() || isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(Palette::blueSoft);
            p.drawPath(capsulePath(QRectF(rect()).adjusted(1, 1, -1, -1)));
        }
        p.setFont(font());
        p.setPen(underMouse() || hasFocus() ? Palette::blue : Palette::body);
        p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// The choices of a birthday grid, `columns` to a row, on a white rounded panel with a thin border, in the
// app's typeface and colours. The arrows move between the choices (up and down by rows) and stay in the
// grid; Escape calls `close`.
class ChoiceGrid : public QWidget {
  public:
    ChoiceGrid(const QList<QAction*>& choices, int columns, std::function<void()> close, QWidget* parent)
        : QWidget(parent), columns(columns), close(std::move(close)) {
        setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QGridLayout(this);
        layout->setContentsMargins(6, 5, 6, 5);
        layout->setSpacing(2);
        QSize cell;
        for (int i = 0; i < choices.size(); ++i) {
            auto* choice = new GridChoice(choices[i], this);
            // The grid watches its choices' key presses so that the arrows move between cells
            // instead of following Qt's default focus chain.
            choice->installEventFilter(this);
            cell = cell.expandedTo(choice->sizeHint());
            cells.push_back(choice);
            // Cells are filled row by row: with 7 columns, day 10 (index 9) lands at row 1, column
            // 2.
            layout->addWidget(choice, i / columns, i % columns);
        }
        for (GridChoice* choice : cells)
            choice->setFixedSize(cell);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // The choice titled `title`, else the first.
    QAbstractButton* cell(const QString& title) const {
        for (GridChoice* choice : cells)
            if (choice->text() == title)
                return choice;
        // With no matching title the first choice is returned; the result is nullptr only when the
        // grid has no choices.
        return cells.empty() ? nullptr : cells.front();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(QPen(Palette::tileLine, 1));
        p.setBrush(Palette::white);
        // The half-pixel inset puts the 1 px border on whole pixels, so it is not blurred.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return QWidget::eventFilter(watched, event);
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only the grid's own choices are handled; key presses from any other watched object pass
        // through.
        const auto at = std::ranges::find(cells, watched);
        if (at == cells.end())
            return false;
        const int index = static_cast<int>(at - cells.begin());
        int target = -1;
        // Indices are linear, so Left and Right wrap across rows: Left on the first cell of the
        // day grid's second row (index 7) goes to index 6, the end of the first row. Up and Down
        // move by a whole row.
        switch (key->key()) {
        case Qt::Key_Left:
            target = index - 1;
            break;
        case Qt::Key_Right:
            target = index + 1;
            break;
        case Qt::Key_Up:
            target = index - columns;
            break;
        case Qt::Key_Down:
            target = index + columns;
            break;
        case Qt::Key_Escape:
            if (close)
                close();
            // Escape is consumed whether or not a close callback is set.
            return true;
        default:
            // Other keys, such as Space or Tab, are left to the button so it can still be clicked
            // or left.
            return false;
        }
        // Moves past either end are swallowed: Down from day 29 (index 28) targets 35, which is
        // past 31 choices, so focus stays and the key goes no further.
        if (target >= 0 && target < static_cast<int>(cells.size()))
            cells[static_cast<std::size_t>(target)]->setFocus(Qt::TabFocusReason);
        return true;
    }

  private:
    int columns;
    std::function<void()> close;
    std::vector<GridChoice*> cells;
};

} // namespace

// MARK: StepButton

StepButton::StepButton(const char* symbolName, const QString& name, QWidget* parent)
    : QAbstractButton(parent), symbol(symbolName) {
    setAccessibleName(name);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// Only presses inside the circle count, so the square's corners do not click.
bool StepButton::hitButton(const QPoint& pos) const {
    QPainterPath circle;
    circle.addEllipse(QRectF(rect()));
    return circle.contains(QPointF(pos));
}

void StepButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(isDown() ? 0.7 : 1.0);
    // The button is painted at a fixed 22 by 22, matching sizeHint, with the 9 px symbol centred
    // on it.
    const QRectF r(0, 0, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::tile);
    p.drawEllipse(r);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Palette::tileLine, 1));
    p.drawEllipse(r.adjusted(0.5, 0.5, -0.5, -0.5));
    Symbols::paint(p, symbol, QRectF(r.center().x() - 4.5, r.center().y() - 4.5, 9, 9), Palette::body);
}

// MARK: TimeStepper

TimeStepper::TimeStepper(const QString& title, std::function<void()> minus, std::function<void()> plus,
                         QWidget* parent)
    : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    minusBtn = new StepButton("minus", title + QStringLiteral(" earlier"), this);
    plusBtn = new StepButton("plus", title + QStringLiteral(" later"), this);
    labelBlock =
        new TextBlock({}, TextBlock::style(12.5, QFont::DemiBold, Palette::blue, Qt::AlignHCenter, 1), this);
    // At least 62 px wide, so a shorter time label does not pull the plus button inward.
    labelBlock->setMinimumWidth(static_cast<int>(labelMinWidth));
    labelBlock->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
    row->addWidget(minusBtn, 0, Qt::AlignVCenter);
    row->addWidget(labelBlock, 0, Qt::AlignVCenter);
    row->addWidget(plusBtn, 0, Qt::AlignVCenter);
    // The callbacks are copied into the lambdas and run on each click; the row's callbacks nudge
    // the model.
    connect(minusBtn, &QAbstractButton::clicked, this, [minus] { minus(); });
    connect(plusBtn, &QAbstractButton::clicked, this, [plus] { plus(); });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TimeStepper::setLabel(const QString& label) {
    labelBlock->setText(label);
}

QString TimeStepper::label() const {
    return labelBlock->text();
}

// MARK: MenuLabelButton

MenuLabelButton::MenuLabelButton(const QString& text, bool isPlaceholder, QWidget* parent)
    : QAbstractButton(parent), placeholder(isPlaceholder) {
    setText(text);
    setFont(WRType::jakarta(12.5, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void MenuLabelButton::setLabel(const QString& text, bool isPlaceholder) {
    // Skips relayout and repaint when nothing changed; refresh sets the labels every time it runs.
    if (text == this->text() && isPlaceholder == placeholder)
        return;
    setText(text);
    placeholder = isPlaceholder;
    updateGeometry();
    update();
}

QSize MenuLabelButton::sizeHint() const {
    const QFontMetricsF fm(font());
    // Text width is rounded up, then 16 px of horizontal and 6 px of vertical padding are added.
    return ceilSize({std::ceil(fm.horizontalAdvance(text())) + 16, fm.height() + 6});
}

void MenuLabelButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(isDown() ? 0.7 : 1.0);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::blueSoft);
    p.drawPath(capsulePath(QRectF(rect())));
    p.setFont(font());
    p.setPen(placeholder ? Palette::muted : Palette::blue);
    p.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
}

// MARK: BirthdayControl

const QStringList& BirthdayControl::months() {
    // Built on first use from the system locale; later locale changes are not picked up.
    static const QStringList names = [] {
        QStringList out;
        const QLocale locale = QLocale::system();
        for (int m = 1; m <= 12; ++m)
            out << locale.standaloneMonthName(m, QLocale::ShortFormat);
        return out;
    }();
    return names;
}

int BirthdayControl::dayCount(std::optional<int> month) {
    // A missing month, or one outside 1 to 12, offers 31 days; otherwise the count comes from
    // daysInMonth at index month - 1.
    if (month && *month >= 1 && *month <= 12)
        return OnboardingModel::daysInMonth[static_cast<std::size_t>(*month - 1)];
    return 31;
}

BirthdayControl::BirthdayControl(Actions acts, QWidget* parent) : QWidget(parent), actions(std::move(acts)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    monthBtn = new MenuLabelButton(QStringLiteral("Month"), true, this);
    monthBtn->setAccessibleName(QStringLiteral("Birthday month"));
    dayBtn = new MenuLabelButton(QStringLiteral("Day"), true, this);
    dayBtn->setAccessibleName(QStringLiteral("Birthday day"));
    removeBtn = new SymbolButton("xmark", 8, 18, Palette::muted, this);
    removeBtn->setAccessibleName(QStringLiteral("Remove birthday"));
    row->addWidget(monthBtn, 0, Qt::AlignVCenter);
    row->addWidget(dayBtn, 0, Qt::AlignVCenter);
    row->addWidget(removeBtn, 0, Qt::AlignVCenter);

    // The area belongs to this control, but the owner lays it out under the row; it stays hidden
    // until a grid opens.
    gridArea = new QWidget(this);
    gridArea->setAttribute(Qt::WA_TranslucentBackground);
    auto* gridColumn = new QVBoxLayout(gridArea);
    gridColumn->setContentsMargins(0, 2, 0, 8);
    gridArea->hide();
    for (int m = 1; m <= 12; ++m) {
        QString title = months().value(m - 1);
        // Doubled so QAction does not read '&' as a mnemonic marker; GridChoice turns it back into
        // one '&' for display.
        title.replace(QLatin1Char('&'), QStringLiteral("&&"));
        auto* action = new QAction(title, this);
        // The grid closes before the month is reported. Focus is still on the chosen cell at that
        // moment, so setOpenGrid sees keyboard use and sends focus back to the month button.
        connect(action, &QAction::triggered, this, [this, m] {
            setOpenGrid(Grid::none);
            if (actions.setMonth)
                actions.setMonth(m);
        });
        monthActions << action;
    }
    monthGridPtr = new ChoiceGrid(
        monthActions, monthColumns, [this] { setOpenGrid(Grid::none); }, gridArea);
    monthGridPtr->hide();
    gridColumn->addWidget(monthGridPtr, 0, Qt::AlignHCenter);
    rebuildDayGrid();
    // Clicking the button of the open grid closes it; clicking the other button switches grids.
    const auto toggle = [this](Grid grid) { setOpenGrid(shownGrid == grid ? Grid::none : grid); };
    connect(monthBtn, &QAbstractButton::clicked, this, [toggle] { toggle(Grid::month); });
    connect(dayBtn, &QAbstractButton::clicked, this, [toggle] { toggle(Grid::day); });
    connect(removeBtn, &QAbstractButton::clicked, this, [this] {
        setOpenGrid(Grid::none);
        if (actions.clear)
            actions.clear();
    });
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Starts empty: both placeholders show, the remove button is hidden, and the day grid is built
    // with 31 days.
    setValue(std::nullopt, std::nullopt);
}

void BirthdayControl::rebuildDayGrid() {
    // Rebuilds only when the count changes. Going from month 1 to 3 keeps the 31-day grid; going
    // to 2 rebuilds it with daysInMonth[1] choices.
    const int count = dayCount(month);
    if (dayActions.size() == count)
        return;
    // On the first call the pointer is still nullptr, and deleting it does nothing. Otherwise the
    // old grid and its cells go first, then their actions.
    delete dayGridPtr;
    qDeleteAll(dayActions);
    dayActions.clear();
    for (int d = 1; d <= count; ++d) {
        auto* action = new QAction(QString::number(d), this);
        connect(action, &QAction::triggered, this, [this, d] {
            setOpenGrid(Grid::none);
            if (actions.setDay)
                actions.setDay(d);
        });
        dayActions << action;
    }
    dayGridPtr = new ChoiceGrid(
        dayActions, dayColumns, [this] { setOpenGrid(Grid::none); }, gridArea);
    // The new grid keeps the current open state, so a day grid that is open during a month change
    // stays open.
    dayGridPtr->setVisible(shownGrid == Grid::day);
    gridArea->layout()->addWidget(dayGridPtr);
    gridArea->layout()->setAlignment(dayGridPtr, Qt::AlignHCenter);
}

void BirthdayControl::setOpenGrid(Grid grid) {
    if (grid == shownGrid)
        return;
    const Grid closing = shownGrid;
    // Focus is moved only when it was already inside the control or its grids, so a mouse user's
    // focus elsewhere is left alone.
    const QWidget* focused = QApplication::focusWidget();
    const bool keyboard = focused && (isAncestorOf(focused) || gridArea->isAncestorOf(focused));
    shownGrid = grid;
    // Focus returns to the closing grid's button before the grid hides, since hiding the focused
    // cell would otherwise send focus elsewhere.
    if (keyboard && closing != Grid::none)
        (closing == Grid::month ? monthBtn : dayBtn)->setFocus(Qt::OtherFocusReason);
    monthGridPtr->setVisible(grid == Grid::month);
    dayGridPtr->setVisible(grid == Grid::day);
    gridArea->setVisible(grid != Grid::none);
    if (keyboard && grid != Grid::none) {
        const auto* shown = static_cast<ChoiceGrid*>(grid == Grid::month ? monthGridPtr : dayGridPtr);
        // The title searched for is the chosen month name or day number; with no choice yet,
        // cell() falls back to the first cell.
        const QString chosen = grid == Grid::month ? (month ? months().value(*month - 1) : QString())
                                                   : (day ? QString::number(*day) : QString());
        if (QAbstractButton* cell = shown->cell(chosen))
            cell->setFocus(Qt::TabFocusReason);
    }
    if (onGridChange)
        onGridChange();
}

void BirthdayControl::setValue(std::optional<int> m, std::optional<int> d) {
    month = m;
    day = d;
    // A month outside 1 to 12 shows the "Month" placeholder.
    if (month && *month >= 1 && *month <= 12)
        monthBtn->setLabel(months().value(*month - 1), false);
    else
        monthBtn->setLabel(QStringLiteral("Month"), true);
    if (day)
        dayBtn->setLabel(QString::number(*day), false);
    else
        dayBtn->setLabel(QStringLiteral("Day"), true);
    // The remove button shows once either part is set.
    removeBtn->setVisible(month.has_value() || day.has_value());
    // Runs after the new month is stored, so the day grid matches it: choosing month 4 leaves
    // daysInMonth[3] choices.
    rebuildDayGrid();
}

// MARK: BlueSwitch

namespace {
const Animation switchSpring = Animation::spring(0.25, 0.8);
} // namespace

BlueSwitch::BlueSwitch(bool on, QWidget* parent)
    : QAbstractButton(parent), knob(AnimatedValue::at(on ? 1 : 0)) {
    setCheckable(true);
    setChecked(on);
    setAccessibleName(QStringLiteral("Start at login"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    elapsed.start();
    // 16 ms between frames, about 62 per second; PreciseTimer keeps those frames evenly spaced.
    frameTimer.setInterval(16);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, &BlueSwitch::advanceAnimations);
    describe();
}

void BlueSwitch::describe() {
    WidgetAccessible::Description d;
    d.role = QAccessible::CheckBox;
    // The value spoken to assistive technology; setOn refreshes it.
    d.value = isChecked() ? QStringLiteral("On") : QStringLiteral("Off");
    d.actions = {QStringLiteral("Toggle")};
    WidgetAccessible::describe(this, d);
}

void BlueSwitch::accessibleAction(const QString& name) {
    // Toggling through click() fires the same clicked signal the row listens to, so the model is
    // told.
    if (name == QStringLiteral("Toggle"))
        click();
}

double BlueSwitch::now() const {
    // Time in seconds. A set time source replaces the elapsed clock, so the slide can be driven
    // step by step.
    return timeSource ? timeSource() : elapsed.nsecsElapsed() / 1e9;
}

void BlueSwitch::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
    // Re-evaluates at once, so the timer stops if the knob is already settled under the new clock.
    advanceAnimations();
}

// A click only flips the checked state. The knob slides when refresh calls this with the model's
// value, so the knob follows the model.
void BlueSwitch::setOn(bool on) {
    if (isChecked() != on)
        setChecked(on);
    describe();
    const double target = on ? 1 : 0;
    // Already moving toward the target, so repeated refreshes do not restart the spring.
    if (knob.to == target)
        return;
    // With reduced motion an empty Animation is used and no timer starts; the update below draws
    // the new state.
    knob.retarget(target, reduceMotion ? Animation{} : switchSpring, now());
    if (!reduceMotion && !frameTimer.isActive())
        frameTimer.start();
    update();
}

double BlueSwitch::knobPosition() const {
    return knob.value(now());
}

void BlueSwitch::advanceAnimations() {
    // The timer stops once the knob is settled, but one more update still paints the final frame.
    if (knob.settled(now()))
        frameTimer.stop();
    update();
}

bool BlueSwitch::hitButton(const QPoint& pos) const {
    // Only the 32 by 19 capsule, matching sizeHint, counts as a press.
    return capsulePath(QRectF(0, 0, 32, 19)).contains(QPointF(pos));
}

void BlueSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double k = knobPosition();
    // The track colour is clamped to 0 to 1, but the position uses k unclamped, so an overshooting
    // animation moves the knob without pushing the colour past blue.
    const double mix = std::clamp(k, 0.0, 1.0);
    const QColor track =
        QColor::fromRgbF(float(Motion::mix(Palette::tileLine.redF(), Palette::blue.redF(), mix)),
                         float(Motion::mix(Palette::tileLine.greenF(), Palette::blue.greenF(), mix)),
                         float(Motion::mix(Palette::tileLine.blueF(), Palette::blue.blueF(), mix)));
    const QRectF r(0, 0, 32, 19);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawPath(capsulePath(r));
    // The knob is 14 px (19 - 5) and travels 13 px (32 - 5 - 14), so its left edge goes from 2.5
    // to 15.5.
    const double side = r.height() - 5;
    const QRectF knobRect(2.5 + Motion::mix(0, r.width() - 5 - side, k), 2.5, side, side);
    // A faint shadow: a translucent black ellipse 1 px larger and 0.5 px lower than the knob.
    p.setBrush(QColor(0, 0, 0, 31));
    p.drawEllipse(knobRect.translated(0, 0.5).adjusted(-0.5, -0.5, 0.5, 0.5));
    p.setBrush(Palette::white);
    p.drawEllipse(knobRect);
}

// MARK: TimingRow

QString TimingRow::title(const OnboardingModel& model, const OnboardingModel::TimingField& field) {
    switch (field.kind()) {
    case Kind::bedtime:
        return QStringLiteral("Bedtime");
    case Kind::calendar:
        return QStringLiteral("Calendar");
    case Kind::birthday:
        return QStringLiteral("Birthday");
    case Kind::startAtLogin:
        return QStringLiteral("Start at login");
    case Kind::meal:
        // Meals use the catalog label when the catalog knows the meal, otherwise the meal name in
        // capitalised words.
        if (const auto found = model.catalog().moment(field.mealName()))
            return QString::fromStdString(found->def.label);
        return QString::fromStdString(UnicodeText::capitalizedWords(field.mealName()));
    }
    return {};
}

std::optional<QString> TimingRow::note(const OnboardingModel& model,
                                       const OnboardingModel::TimingField& field) {
    switch (field.kind()) {
    case Kind::birthday:
        return QStringLiteral("optional");
    case Kind::startAtLogin:
        return std::nullopt;
    default:
        // The remaining kinds say whom they are for when the model names an owner.
        if (const auto owner = model.owner(field))
            return QStringLiteral("for ") + QString::fromStdString(owner->name);
        return std::nullopt;
    }
}

TimingRow::TimingRow(std::shared_ptr<OnboardingModel> m, OnboardingModel::TimingField f, QWidget* parent)
    : QWidget(parent), model(std::move(m)), timingField(std::move(f)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setMinimumHeight(34);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* row = new QHBoxLayout;
    row->setSpacing(6);
    // The strut keeps the row at least 34 px tall, whatever its control.
    row->addStrut(34);
    column->addLayout(row);

    auto* texts = new QHBoxLayout;
    texts->setSpacing(5);
    titleBlock = new TextBlock(title(*model, timingField),
                               TextBlock::style(12.5, QFont::DemiBold, Palette::ink, Qt::AlignLeft, 1), this);
    titleBlock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    texts->addWidget(titleBlock, 0, Qt::AlignTop);
    if (const auto n = note(*model, timingField)) {
        noteBlock =
            new TextBlock(*n, TextBlock::style(10.5, QFont::Medium, Palette::muted, Qt::AlignLeft, 1), this);
        noteBlock->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        // Both texts share their first baseline.
        const double shift = QFontMetricsF(titleBlock->style().font).ascent() -
                             QFontMetricsF(noteBlock->style().font).ascent();
        auto* noteColumn = new QVBoxLayout;
        noteColumn->setContentsMargins(0, static_cast<int>(std::lround(shift)), 0, 0);
        noteColumn->addWidget(noteBlock, 0, Qt::AlignTop);
        texts->addLayout(noteColumn);
        texts->setAlignment(noteColumn, Qt::AlignTop);
    }
    row->addLayout(texts);
    row->setAlignment(texts, Qt::AlignVCenter);
    // The expanding spacer pushes the control to the right edge.
    row->addSpacerItem(new QSpacerItem(4, 0, QSizePolicy::Expanding, QSizePolicy::Minimum));

    // Callbacks hold only a weak pointer and skip their call when the model is gone.
    std::weak_ptr<OnboardingModel> weak = model;
    const auto field = timingField;
    QWidget* control = nullptr;
    switch (field.kind()) {
    case Kind::bedtime:
    case Kind::meal:
        timeStepper = new TimeStepper(
            title(*model, field),
            [weak, field] {
                if (auto mm = weak.lock())
                    mm->nudge(field, -1);
            },
            [weak, field] {
                if (auto mm = weak.lock())
                    mm->nudge(field, 1);
            },
            this);
        control = timeStepper;
        break;
    case Kind::calendar: {
        auto* holder = new QWidget(this);
        holder->setAttribute(Qt::WA_TranslucentBackground);
        auto* stack = new QHBoxLayout(holder);
        stack->setContentsMargins(0, 0, 0, 0);
        allowBtn = new MenuLabelButton(qstr(OnboardingModel::calendarAllowTitle), false, holder);
        allowBtn->setAccessibleName(qstr(OnboardingModel::calendarAllowTitle));
        allowBtn->setToolTip(QStringLiteral("Lets the Schedule character warn you before meetings"));
        connect(allowBtn, &QAbstractButton::clicked, this, [weak] {
            if (auto mm = weak.lock())
                mm->requestCalendar();
        });
        // Both the button and the mark are created; refresh shows exactly one, depending on
        // calendarAllowed.
        allowed = new AllowedMark(holder);
        stack->addWidget(allowBtn);
        stack->addWidget(allowed);
        control = holder;
        break;
    }
    case Kind::birthday:
        birthdayControl = new BirthdayControl({[weak](int month) {
                                                   if (auto mm = weak.lock())
                                                       mm->setBirthdayMonth(month);
                                               },
                                               [weak](int day) {
                                                   if (auto mm = weak.lock())
                                                       mm->setBirthdayDay(day);
                                               },
                                               [weak] {
                                                   if (auto mm = weak.lock())
                                                       mm->clearBirthday();
                                               }},
                                              this);
        control = birthdayControl;
        break;
    case Kind::startAtLogin:
        blueSwitch = new BlueSwitch(model->startAtLogin(), this);
        // clicked carries the checked state after the toggle, which is the value the model
        // receives.
        connect(blueSwitch, &QAbstractButton::clicked, this, [weak](bool checked) {
            if (auto mm = weak.lock())
                mm->setStartAtLogin(checked);
        });
        control = blueSwitch;
        break;
    }
    row->addWidget(control, 0, Qt::AlignVCenter);
    if (birthdayControl)
        column->addWidget(birthdayControl->grids());
    // Fills every control from the model before the row is first shown.
    refresh();
}

void TimingRow::refresh() {
    // The note is read again because the owner can change, but only an existing note block is
    // updated; a row built without a note never gains one.
    if (const auto n = note(*model, timingField); n && noteBlock)
        noteBlock->setText(*n);
    if (timeStepper)
        timeStepper->setLabel(
            QString::fromStdString(ClockFormat::label(model->time(timingField).value_or(0))));
    if (allowBtn) {
        allowBtn->setVisible(!model->calendarAllowed());
        allowed->setVisible(model->calendarAllowed());
    }
    if (birthdayControl)
        birthdayControl->setValue(model->birthdayMonth(), model->birthdayDay());
    if (blueSwitch)
        blueSwitch->setOn(model->startAtLogin());
}

} // namespace wrenlings
