/*
 * Draws a check box as a toggle switch. trackColor gives the track's colour for the checked and
 * enabled state. A white knob with a faint offset shadow sits at the left when off and at the
 * right when on. The focus ring follows the track's pill shape, vertically centred in the widget.
 */
#include "WrenlingsUI/views/kit/WRSwitch.h"

#include "WrenlingsUI/views/kit/FocusRing.h"
#include "WrenlingsUI/views/kit/WRColor.h"

#include <QPainter>

namespace wrenlings {

WRSwitch::WRSwitch(QWidget* parent) : QCheckBox(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this, [](const QWidget& w) {
        // The ring outline is the un-inset 34x20 track with a 10 px radius, centred vertically
        // like the painted track.
        return FocusRing::Outline{QRectF(0, (w.height() - trackHeight) / 2.0, trackWidth, trackHeight),
                                  trackHeight / 2.0};
    });
}

QColor WRSwitch::trackColor(bool on, bool enabled) {
    const QColor color = on ? WRColor::accent : QColor(210, 214, 222);
    return enabled ? color : WRColor::withOpacity(color, 0.45);
}

void WRSwitch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset keeps antialiased edges inside the widget, which makes the track 33x19
    // px.
    const QRectF track(0.5, (height() - trackHeight) / 2.0 + 0.5, trackWidth - 1, trackHeight - 1);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor(isChecked(), isEnabled()));
    p.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    // The knob is 15 px across, leaving a 2 px gap to the track on each side.
    const double knob = track.height() - 4;
    // When off, x is 0.5 + 2 = 2.5. When on, x is 33.5 - 2 - 15 = 16.5.
    const double x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    const QRectF knobRect(x, track.top() + 2, knob, knob);
    p.setBrush(WRColor::withOpacity(WRColor::ink, 0.12));
    // The shadow is drawn first and 0.75 px lower, so the knob covers all of it but its lower
    // edge.
    p.drawEllipse(knobRect.translated(0, 0.75));
    p.setBrush(WRColor::paper);
    p.drawEllipse(knobRect);
}

} // namespace wrenlings
