/*
 * Paints the kit's filled rounded push button. The constructor sets the font, cursor, tab-only
 * focus and focus ring. sizeHint measures the title plus padding, and paintEvent asks
 * WRButtonStyle::colors for the label and fill of the current enabled and pressed state. hitButton
 * tests the same rounded rectangle that is painted, so a click in a corner outside the radius does
 * not press the button.
 */
#include "WRButtonStyle.h"

#include "FocusRing.h"
#include "WRColor.h"
#include "WRType.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace wrenlings {

WRButtonStyle::Colors WRButtonStyle::colors(Kind kind, bool enabled, bool pressed) {
    using namespace WRColor;
    switch (kind) {
    case Kind::done:
        // A done button ignores both flags and always gets dimmed ink on mist.
        return {withOpacity(ink, 0.62), mist};
    case Kind::primary:
        if (!enabled)
            return {withOpacity(slate, 0.6), mist};
        return {paper, pressed ? withOpacity(ink, 0.82) : ink};
    case Kind::secondary:
        if (!enabled)
            return {withOpacity(slate, 0.6), mist};
        return {ink, pressed ? hairline : mist};
    }
    // Reached only for a Kind value outside the three enumerators, such as one cast from an
    // integer.
    return {ink, mist};
}

WRButton::WRButton(const QString& title, WRButtonStyle style, QWidget* parent)
    : QAbstractButton(parent), buttonStyle(style) {
    setText(title);
    setFont(WRType::button());
    setCursor(Qt::PointingHandCursor);
    // A wide button stretches horizontally in a layout, while its height stays fixed at the
    // style's height either way.
    setSizePolicy(style.wide ? QSizePolicy::Expanding : QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Like every control of the kit, it takes the focus from the keyboard, not from a click.
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, WRButtonStyle::cornerRadius);
}

QSize WRButton::sizeHint() const {
    const QFontMetricsF fm(font());
    // A title 60 px wide gives ceil(60 + 2 * 16) = 92 px, and the height is the style's height
    // rounded, 34 by default.
    const double w = std::ceil(fm.horizontalAdvance(text()) + 2 * WRButtonStyle::horizontalPadding);
    return {static_cast<int>(w), static_cast<int>(std::lround(buttonStyle.height))};
}

bool WRButton::hitButton(const QPoint& pos) const {
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), WRButtonStyle::cornerRadius, WRButtonStyle::cornerRadius);
    return shape.contains(QPointF(pos));
}

void WRButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const auto c = WRButtonStyle::colors(buttonStyle.kind, isEnabled(), isDown());
    p.setPen(Qt::NoPen);
    p.setBrush(c.fill);
    p.drawRoundedRect(QRectF(rect()), WRButtonStyle::cornerRadius, WRButtonStyle::cornerRadius);
    p.setPen(c.label);
    p.setFont(font());
    const QRectF textRect =
        QRectF(rect()).adjusted(WRButtonStyle::horizontalPadding, 0, -WRButtonStyle::horizontalPadding, 0);
    // A title longer than the padded area ends in an ellipsis, so it never runs into the rounded
    // edges. A 92 px button leaves 60 px for text.
    const QString label = QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textRect.width());
    p.drawText(textRect, Qt::AlignCenter | Qt::TextSingleLine, label);
}

} // namespace wrenlings
