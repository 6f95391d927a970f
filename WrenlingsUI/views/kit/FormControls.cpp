/*
 * Paints the Settings form's controls on top of Qt's button, combo-box and plain widget classes.
 * The helpers in the anonymous namespace draw the rounded field, its elided text and the chevrons,
 * and they measure a field from its widest text, so the pop-up picker and the menu button look and
 * size alike. Each focusable control attaches a FocusRing whose outline matches its shape. Setters
 * called from code wrap their changes in a QSignalBlocker, so signals come only from user actions:
 * the picker's `activated`, the segmented picker's `chosen` from the button group's `idClicked`,
 * and the stepper's `stepped` from its arrows or the Up and Down keys.
 */
#include "FormControls.h"

#include "FocusRing.h"
#include "Symbols.h"
#include "WRColor.h"
#include "WRType.h"

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

// The outline of fields and steppers: a shade darker than the hairline dividers, so a field stands out on
// the paper of its row.
const QColor fieldLine{212, 217, 226};
constexpr double fieldRadius = 7;
constexpr double chevronArea = 22;
constexpr double fieldPadding = 10;

// Being disabled outranks being pressed: a disabled control is drawn at 0.4 whether or not it is
// down, and a pressed enabled one at 0.6.
double opacityFor(const QWidget& w, bool pressed) {
    if (!w.isEnabled())
        return 0.4;
    return pressed ? 0.6 : 1.0;
}

// A chevron pointing up or down, centred on `centre`, `width` wide.
void paintChevron(QPainter& p, QPointF centre, double width, bool up, const QColor& color) {
    // The chevron is half as tall as it is wide, and `dir` flips it. For width 6 pointing up at
    // (0,0), the ends are at (-3,1.5) and (3,1.5) and the tip is at (0,-1.5).
    const double h = width * 0.5;
    const double dir = up ? -1 : 1;
    QPainterPath path;
    path.moveTo(centre.x() - width / 2, centre.y() - dir * h / 2);
    path.lineTo(centre.x(), centre.y() + dir * h / 2);
    path.lineTo(centre.x() + width / 2, centre.y() - dir * h / 2);
    QPen pen(color, 1.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
}

// The rounded field behind a pop-up picker or a menu button.
void paintField(QPainter& p, const QWidget& w, bool pressed) {
    // The half-pixel inset puts the 1-pixel pen on pixel centres, so the outline stays crisp and
    // is not cut off at the widget's edge.
    const QRectF field = QRectF(w.rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(fieldLine, 1));
    p.setBrush(pressed ? WRColor::mist : WRColor::paper);
    p.drawRoundedRect(field, fieldRadius, fieldRadius);
}

void paintFieldText(QPainter& p, const QWidget& w, const QString& text, const QColor& color) {
    // The text runs from the left padding to where the chevron area begins on the right. Longer
    // text is elided with an ellipsis to that width, so it never runs under the chevrons.
    const QRectF textRect = QRectF(w.rect()).adjusted(fieldPadding, 0, -chevronArea, 0);
    p.setFont(w.font());
    p.setPen(color);
    const QString shown = QFontMetricsF(w.font()).elidedText(text, Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

QSize fieldSize(const QFont& font, const std::vector<QString>& texts) {
    const QFontMetricsF fm(font);
    double widest = 0;
    for (const QString& t : texts)
        widest = std::max(widest, fm.horizontalAdvance(t));
    // The width is the widest text plus the padding 10, the chevron area 22 and 2 for the outline,
    // rounded up. For example, a widest text of 60.3 gives ceil(94.3) = 95. An empty list gives
    // 34. The height is always the field height.
    return {static_cast<int>(std::ceil(widest + fieldPadding + chevronArea + 2)), PopUpPicker::fieldHeight};
}

// One segment of a segmented picker: it paints its own raised look while checked.
class SegmentButton : public QAbstractButton {
  public:
    SegmentButton(const QString& title, QWidget* parent) : QAbstractButton(parent) {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Inset, so the ring keeps within the picker's own edge.
        FocusRing::attach(this, [](const QWidget& w) {
            return FocusRing::Outline{QRectF(w.rect()).adjusted(2, 2, -2, -2), 4};
        });
    }

    QSize sizeHint() const override {
        // Measured in a demi-bold font, the heavier of the two weights `paintEvent` uses, so the
        // title fits whether or not the segment is checked. The 24 is horizontal room. The height
        // is 4 less than the picker's, matching the picker's 2-pixel margins above and below.
        const QFontMetricsF fm(WRType::jakarta(font().pointSizeF(), QFont::DemiBold));
        return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()) + 24)),
                SegmentedPicker::pickerHeight - 4};
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (isChecked()) {
            // The checked look is a faint shadow drawn 0.75 pixel lower, then the paper-coloured
            // segment over it; the order leaves only the shadow's bottom edge showing.
            p.setPen(Qt::NoPen);
            p.setBrush(WRColor::withOpacity(WRColor::ink, 0.06));
            p.drawRoundedRect(r.translated(0, 0.75), 6, 6);
            p.setPen(QPen(fieldLine, 1));
            p.setBrush(WRColor::paper);
            p.drawRoundedRect(r, 6, 6);
        } else if (isDown()) {
            p.setPen(Qt::NoPen);
            p.setBrush(WRColor::mistHover);
            p.drawRoundedRect(r, 6, 6);
        }
        QFont f = font();
        f.setWeight(isChecked() ? QFont::DemiBold : QFont::Medium);
        p.setFont(f);
        p.setPen(isChecked() ? WRColor::ink : WRColor::slate);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

// One arrow of a stepper; the stepper draws the outline around both.
class StepButton : public QAbstractButton {
  public:
    StepButton(bool up, const QString& name, QWidget* parent) : QAbstractButton(parent), up(up) {
        setAccessibleName(name);
        setFocusPolicy(Qt::NoFocus);
        setAutoRepeat(true);
        setAutoRepeatDelay(400);
        setAutoRepeatInterval(110);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }

    QSize sizeHint() const override { return {Stepper::stepperWidth, Stepper::stepperHeight / 2}; }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        if (isDown()) {
            QPainterPath clip;
            // The pressed fill is clipped to the stepper's rounded interior, which is the parent's
            // rectangle inset by 1. That interior is moved into this button's coordinates by
            // subtracting the button's position, so each arrow's fill follows only its own rounded
            // corners.
            clip.addRoundedRect(QRectF(parentWidget()->rect()).adjusted(1, 1, -1, -1), 6, 6);
            p.setClipPath(clip.translated(-QPointF(pos())));
            p.fillRect(rect(), WRColor::mistHover);
            p.setClipping(false);
        }
        p.setOpacity(isEnabled() ? 1.0 : 0.4);
        // Each chevron is nudged 1.5 pixels toward the line between the two arrows, so the pair
        // sits close together at the stepper's middle.
        const QPointF centre(width() / 2.0, height() / 2.0 + (up ? 1.5 : -1.5));
        paintChevron(p, centre, 7, up, WRColor::slate);
    }

  private:
    bool up;
};

} // namespace

QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    QPalette palette = label->palette();
    // QLabel draws its text in the palette's WindowText role, so setting that role colours the
    // text.
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// MARK: - SymbolView

SymbolView::SymbolView(std::string symbol, const QColor& color, double side, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), color_(color), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const {
    // Rounding up keeps a fractional side such as 15.5 from giving a hint smaller than the drawn
    // symbol.
    const int s = static_cast<int>(std::ceil(side_));
    return {s, s};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    // The symbol keeps its set side, centred in whatever rectangle the layout gives the view.
    Symbols::paint(p, symbol_,
                   QRectF(bounds.center().x() - side_ / 2, bounds.center().y() - side_ / 2, side_, side_),
                   color_);
}

// MARK: - SymbolButton

SymbolButton::SymbolButton(std::string symbol, const QColor& color, QWidget* parent)
    : QAbstractButton(parent), symbol_(std::move(symbol)), color_(color) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Around the symbol's circle, not the button's square.
    FocusRing::attach(this, [](const QWidget& w) {
        const QPointF centre = QRectF(w.rect()).center();
        // A square 16 pixels wide, centred in the 22-pixel button, with a corner radius of half
        // its side is a circle.
        return FocusRing::Outline{
            QRectF(centre.x() - symbolSide / 2, centre.y() - symbolSide / 2, symbolSide, symbolSide),
            symbolSide / 2};
    });
}

void SymbolButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    const QRectF target(bounds.center().x() - symbolSide / 2, bounds.center().y() - symbolSide / 2,
                        symbolSide, symbolSide);
    p.setOpacity(opacityFor(*this, isDown()));
    Symbols::paint(p, symbol_, target, color_);
}

// MARK: - TextButton

TextButton::TextButton(const QString& title, const QFont& font, const QColor& color, std::string symbol,
                       QWidget* parent)
    : QAbstractButton(parent), color_(color), symbol_(std::move(symbol)) {
    setText(title);
    setFont(font);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::attach(this, 5);
}

double TextButton::symbolSide() const {
    // Without a symbol the side is 0, so both `sizeHint` and `paintEvent` leave no room for it.
    // With one, the side is about the font's line height, rounded to a whole pixel.
    return symbol_.empty() ? 0 : std::round(QFontMetricsF(font()).height() * 0.95);
}

QSize TextButton::sizeHint() const {
    const QFontMetricsF fm(font());
    const double icon = symbolSide();
    // The width is the text, plus the symbol and the 6-pixel gap when there is a symbol, plus 2
    // pixels on each side; `paintEvent` starts at x = 2. Text 50 wide with a 15-pixel symbol gives
    // 50 + 15 + 6 + 4 = 75. The height is the taller of text and symbol, plus 6.
    const double w = fm.horizontalAdvance(text()) + (icon > 0 ? icon + gap : 0) + 4;
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(std::max(fm.height(), icon) + 6))};
}

void TextButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(opacityFor(*this, isDown()));
    double x = 2;
    if (const double icon = symbolSide(); icon > 0) {
        Symbols::paint(p, symbol_, QRectF(x, (height() - icon) / 2, icon, icon), color_);
        x += icon + gap;
    }
    p.setFont(font());
    p.setPen(color_);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               text());
}

// MARK: - PopUpPicker

PopUpPicker::PopUpPicker(QWidget* parent) : QComboBox(parent) {
    // Like the other controls of the form, it takes the focus from the keyboard, not from a click.
    setFocusPolicy(Qt::TabFocus);
    setSizeAdjustPolicy(QComboBox::AdjustToContents);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    FocusRing::attach(this, fieldRadius);
}

void PopUpPicker::setItems(const std::vector<std::pair<QString, QVariant>>& items, const QVariant& current) {
    // Clearing and adding items move the current index; the blocker keeps those moves from
    // signalling. `updateGeometry` follows because `sizeHint` depends on the items.
    const QSignalBlocker blocker(this);
    clear();
    for (const auto& [title, data] : items)
        addItem(title, data);
    select(current);
    updateGeometry();
}

void PopUpPicker::showPopup() {
    // The list is a window of its own: it takes the form's font and accent from here.
    view()->setFont(font());
    view()->setPalette(palette());
    QComboBox::showPopup();
    // Styles that open the list like a menu show every item at once: 31 days would cover the window.
    // A taller list is cut to a bounded height under the field (above it near the screen's bottom) and
    // scrolls to the chosen item.
    QWidget* popup = view()->window();
    // Nothing to do when the list is embedded in this window rather than a window of its own, or
    // when it already fits in `listHeight`.
    if (popup == window() || popup->height() <= listHeight)
        return;
    // The list goes 2 pixels under the field. If it would pass the screen's available bottom, it
    // goes 2 pixels above the field's top instead, and it is then kept from rising above the
    // screen's top.
    QPoint at = mapToGlobal(QPoint(0, height() + 2));
    if (const QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        if (at.y() + listHeight > area.bottom())
            at.setY(mapToGlobal(QPoint(0, 0)).y() - 2 - listHeight);
        at.setY(std::max(at.y(), area.top()));
    }
    popup->setGeometry(QRect(at, QSize(popup->width(), listHeight)));
    // After shrinking, the list would show its first rows, so it scrolls to centre the current
    // item.
    view()->scrollTo(view()->currentIndex(), QAbstractItemView::PositionAtCenter);
}

void PopUpPicker::select(const QVariant& value) {
    const QSignalBlocker blocker(this);
    // A linear scan takes the first item whose data matches. If none matches, the index stays -1
    // and the selection is cleared.
    int index = -1;
    for (int i = 0; i < count(); ++i)
        if (itemData(i) == value) {
            index = i;
            break;
        }
    setCurrentIndex(index);
}

QSize PopUpPicker::sizeHint() const {
    std::vector<QString> texts;
    for (int i = 0; i < count(); ++i)
        texts.push_back(itemText(i));
    return fieldSize(font(), texts);
}

void PopUpPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    paintField(p, *this, false);
    // Items without a value ("Month", "Day") read as placeholders.
    const bool placeholder = currentIndex() < 0 || !currentData().isValid();
    paintFieldText(p, *this, currentText(), placeholder ? WRColor::slate : WRColor::ink);
    // Two small chevrons, one 3 pixels above and one 3 pixels below the middle, are centred in the
    // chevron area, 2 pixels in from the right edge.
    const double x = width() - chevronArea / 2 - 2;
    paintChevron(p, QPointF(x, height() / 2.0 - 3), 6, true, WRColor::slate);
    paintChevron(p, QPointF(x, height() / 2.0 + 3), 6, false, WRColor::slate);
}

// MARK: - MenuButton

MenuButton::MenuButton(const QString& title, QMenu* menu, QWidget* parent)
    : QAbstractButton(parent), menu_(menu) {
    setText(title);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::attach(this, fieldRadius);
    // Parenting the menu to the button ties its lifetime to the button. Passing the menu's own
    // window flags keeps it a pop-up window rather than turning it into a child widget.
    menu_->setParent(this, menu_->windowFlags());
    connect(this, &QAbstractButton::clicked, this, [this] {
        // A click on an empty menu does nothing.
        if (menu_->isEmpty())
            return;
        // The menu is a window of its own: it takes the form's font and accent from here. The list is
        // held by name: a range over `findChildren() << menu_` would walk a list already destroyed.
        QList<QMenu*> menus = menu_->findChildren<QMenu*>();
        menus << menu_;
        for (QMenu* m : menus) {
            m->setFont(font());
            m->setPalette(palette());
        }
        // The menu opens 2 pixels below the button's bottom edge, in global coordinates.
        menu_->popup(mapToGlobal(QPoint(0, height() + 2)));
    });
}

QSize MenuButton::sizeHint() const {
    return fieldSize(font(), {text()});
}

void MenuButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setOpacity(isEnabled() ? 1.0 : 0.5);
    // The field looks pressed while the menu is open, not only while the button is held down.
    paintField(p, *this, isDown() || menu_->isVisible());
    paintFieldText(p, *this, text(), WRColor::ink);
    paintChevron(p, QPointF(width() - chevronArea / 2 - 2, height() / 2.0), 7, false, WRColor::slate);
}

// MARK: - SegmentedPicker

SegmentedPicker::SegmentedPicker(const std::vector<QString>& titles, QWidget* parent)
    : QWidget(parent), group_(new QButtonGroup(this)) {
    auto* row = new QHBoxLayout(this);
    // Margins and spacing of 2 pixels inset the segments inside the rounded track. Each segment's
    // stretch of 1 gives them equal widths.
    row->setContentsMargins(2, 2, 2, 2);
    row->setSpacing(2);
    for (std::size_t i = 0; i < titles.size(); ++i) {
        auto* segment = new SegmentButton(titles[i], this);
        // The button id is the segment's index, so `checkedId`, `button(index)` and `idClicked`
        // all speak in indices.
        group_->addButton(segment, static_cast<int>(i));
        row->addWidget(segment, 1);
    }
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // `idClicked` comes from user clicks, not from `setChecked`, so `chosen` reports only the
    // user's choices.
    connect(group_, &QButtonGroup::idClicked, this, &SegmentedPicker::chosen);
}

int SegmentedPicker::current() const {
    // -1 when no segment is checked.
    return group_->checkedId();
}

void SegmentedPicker::setCurrent(int index) {
    const QSignalBlocker blocker(group_);
    // An exclusive group will not let its checked button be unchecked, so exclusivity is switched
    // off while every segment is cleared and then restored. Any out-of-range index, -1 included,
    // selects none.
    if (index < 0 || index >= count()) {
        group_->setExclusive(false);
        for (auto* b : group_->buttons())
            b->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    // In the exclusive group, checking this segment unchecks the one checked before.
    group_->button(index)->setChecked(true);
}

QAbstractButton* SegmentedPicker::segment(int index) const {
    return group_->button(index);
}

int SegmentedPicker::count() const {
    return static_cast<int>(group_->buttons().size());
}

QSize SegmentedPicker::sizeHint() const {
    // Margins 2 + 2, plus each segment's hint and 2 pixels after it. Two segments of 60 give 4 +
    // 62 + 62 = 128.
    int w = 4;
    for (auto* b : group_->buttons())
        w += b->sizeHint().width() + 2;
    return {w, pickerHeight};
}

void SegmentedPicker::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(WRColor::mist);
    // The mist-coloured track behind the segments; a checked segment is drawn raised on top of it.
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

// MARK: - Stepper

Stepper::Stepper(const QString& title, QWidget* parent)
    : QWidget(parent), up_(new StepButton(true, "Increase " + title, this)),
      down_(new StepButton(false, "Decrease " + title, this)) {
    setAccessibleName(title);
    // The arrows take no focus; the stepper itself does, so one ring surrounds both arrows and the
    // Up and Down keys reach `keyPressEvent`.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    FocusRing::attach(this, 6);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(up_);
    column->addWidget(down_);
    // While an arrow is held, its auto-repeat keeps emitting `clicked`, so `stepped` repeats after
    // 400 ms and then every 110 ms.
    connect(up_, &QAbstractButton::clicked, this, [this] { emit stepped(1); });
    connect(down_, &QAbstractButton::clicked, this, [this] { emit stepped(-1); });
}

void Stepper::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(fieldLine, 1));
    p.setBrush(WRColor::paper);
    p.drawRoundedRect(outline, 6, 6);
}

void Stepper::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Up || event->key() == Qt::Key_Down) {
        emit stepped(event->key() == Qt::Key_Up ? 1 : -1);
        // Accepting the arrow keys keeps them from reaching the parent; any other key goes to the
        // default handling.
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace wrenlings
