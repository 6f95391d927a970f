/*
 * Draws a keyboard-focus band as an overlay widget that sits beside the control on the control's
 * parent and tracks it through an event filter on the control. `attach` either reuses the ring
 * found through a dynamic property on the control or builds a new one. The constructor stores
 * itself in that property, installs the filter and deletes itself when the control is destroyed.
 * `follow` re-parents the overlay, sizes it to the control's geometry plus a margin, and shows it
 * only while the control is visible and focused. `paintEvent` asks the outline callback at paint
 * time and shifts the result by the same margin.
 */
#include "WrenlingsUI/views/kit/FocusRing.h"

#include "WrenlingsUI/views/kit/WRColor.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace wrenlings {

namespace {

// The dynamic property under which a control keeps a pointer to its ring; `of` reads it back and
// the destructor clears it.
constexpr char ringProperty[] = "wrenlingsFocusRing";

// The room the overlay keeps around the control: the ring and its antialiased edge.
int margin() {
    // With `reach` 4 (gap 1 plus line width 3), the ceiling is 4 and the extra pixel makes 5, so
    // the overlay extends 5 pixels past the control on every side.
    return static_cast<int>(std::ceil(FocusRing::reach)) + 1;
}

} // namespace

FocusRing* FocusRing::attach(QWidget* control, OutlineOf outline) {
    // A second attach on the same control only swaps the outline and re-places the existing ring,
    // so a control never gets two overlays.
    if (FocusRing* ring = of(control)) {
        ring->outline_ = std::move(outline);
        ring->follow();
        return ring;
    }
    return new FocusRing(control, std::move(outline));
}

FocusRing* FocusRing::attach(QWidget* control, double radius) {
    return attach(control, [radius](const QWidget& c) { return Outline{QRectF(c.rect()), radius}; });
}

FocusRing::Outline FocusRing::aroundLabel(const QRectF& text, double padding) {
    const double radius = text.height() / 2 + padding;
    return {text.adjusted(-radius, -padding, radius, padding), radius};
}

FocusRing* FocusRing::of(const QWidget* control) {
    // `qobject_cast` yields null when the property is unset or holds some other object, so `of`
    // answers null for a control without a ring.
    return control ? qobject_cast<FocusRing*>(control->property(ringProperty).value<QObject*>()) : nullptr;
}

void FocusRing::paint(QPainter& painter, const QRectF& outline, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(WRColor::withOpacity(WRColor::accent, opacity), lineWidth));
    painter.setBrush(Qt::NoBrush);
    // The pen is centred on the path, so the path runs gap plus half the line width outside the
    // outline: 1 + 1.5 = 2.5, which leaves a 1-pixel gap before the band's inner edge. The corner
    // radius grows by the same amount, so the band stays concentric with the outline's corners.
    const double middle = gap + lineWidth / 2;
    painter.drawRoundedRect(outline.adjusted(-middle, -middle, middle, middle), radius + middle,
                            radius + middle);
    painter.restore();
}

FocusRing::FocusRing(QWidget* control, OutlineOf outline)
    : QWidget(control->parentWidget()), control_(control), outline_(std::move(outline)) {
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    control->setProperty(ringProperty, QVariant::fromValue<QObject*>(this));
    control->installEventFilter(this);
    // A sibling is not destroyed with the control; the ring goes at once, not later, so that nothing is
    // left to a main loop that may not run again.
    connect(control, &QObject::destroyed, this, [this] { delete this; });
    follow();
}

FocusRing::~FocusRing() {
    if (control_) {
        control_->removeEventFilter(this);
        control_->setProperty(ringProperty, QVariant());
    }
}

void FocusRing::follow() {
    QWidget* control = control_;
    if (!control)
        return;
    // The ring must share the control's parent for their geometries to share coordinates, so a
    // re-parented control takes its overlay along.
    if (parentWidget() != control->parentWidget())
        setParent(control->parentWidget());
    // Without a parent there is nowhere to place the overlay, so it stays hidden.
    const bool shown = parentWidget() && control->isVisible() && control->hasFocus();
    if (!shown) {
        hide();
        return;
    }
    const int m = margin();
    setGeometry(control->geometry().adjusted(-m, -m, m, m));
    // Keeps the overlay above the control and its siblings, including after a ZOrderChange on the
    // control.
    raise();
    show();
    update();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
    if (watched == control_) {
        switch (event->type()) {
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
        case QEvent::ParentChange:
        case QEvent::ZOrderChange:
            follow();
            break;
        default:
            break;
        }
    }
    // The filter never consumes an event; the control still receives every one it watches.
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
    if (!control_)
        return;
    const Outline outline = outline_(*control_);
    const int m = margin();
    QPainter p(this);
    // The outline is in the control's coordinates and the overlay starts m pixels above and to the
    // left of the control, so a shift by m maps it into the overlay.
    paint(p, outline.rect.translated(m, m), outline.radius);
}

} // namespace wrenlings
