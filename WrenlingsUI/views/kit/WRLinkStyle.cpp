/*
 * Draws a text-only link in the accent colour. The constructor picks the semibold Jakarta font at
 * the style's size, sizeHint is exactly the text's advance and line height with no padding, and
 * paintEvent draws the title left-aligned, at 60% opacity while pressed.
 */
#include "WRLinkStyle.h"

#include "FocusRing.h"
#include "WRColor.h"
#include "WRType.h"

#include <QFontMetricsF>
#include <QPainter>

#include <cmath>

namespace wrenlings {

QColor WRLinkStyle::labelColor(bool pressed) {
    return WRColor::withOpacity(WRColor::accent, pressed ? 0.6 : 1.0);
}

WRLinkButton::WRLinkButton(const QString& title, WRLinkStyle style, QWidget* parent)
    : QAbstractButton(parent), linkStyle(style) {
    setText(title);
    setFont(WRType::jakarta(style.size, QFont::DemiBold));
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    // Unlike WRButton, which passes its corner radius, the link gives the ring a fixed 4.
    FocusRing::attach(this, 4);
}

QSize WRLinkButton::sizeHint() const {
    const QFontMetricsF fm(font());
    return {static_cast<int>(std::ceil(fm.horizontalAdvance(text()))),
            static_cast<int>(std::ceil(fm.height()))};
}

void WRLinkButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(WRLinkStyle::labelColor(isDown()));
    p.setFont(font());
    // The text is not elided, so it is clipped if the widget is made narrower than sizeHint.
    p.drawText(QRectF(rect()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

} // namespace wrenlings
