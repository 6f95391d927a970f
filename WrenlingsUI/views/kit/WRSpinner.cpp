/*
 * Animates a twelve-tick spinner. A timer advances phase_ by one every 80 ms and requests a
 * repaint, and it runs only between showEvent and hideEvent, so a hidden spinner does not tick.
 * paintEvent draws each tick as a radial line whose opacity falls with its distance behind the
 * phase.
 */
#include "WrenlingsUI/views/kit/WRSpinner.h"

#include "WrenlingsUI/views/kit/WRColor.h"

#include <QPainter>

#include <cmath>

namespace wrenlings {

WRSpinner::WRSpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
    setAccessibleName("Checking for updates");
    timer_.setInterval(stepMilliseconds);
    connect(&timer_, &QTimer::timeout, this, [this] {
        // Wraps from 11 back to 0.
        phase_ = (phase_ + 1) % ticks;
        update();
    });
}

void WRSpinner::showEvent(QShowEvent*) {
    timer_.start();
}

void WRSpinner::hideEvent(QHideEvent*) {
    timer_.stop();
}

void WRSpinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(width() / 2.0, height() / 2.0);
    const double outer = side / 2.0 - 1;
    for (int i = 0; i < ticks; ++i) {
        // The tick at the phase is darkest; the ones behind it fade.
        const int behind = (phase_ - i + ticks) % ticks;
        // Opacity runs from 1.0 for the current tick down to 0.3 for the tick eleven steps behind.
        QPen pen(WRColor::withOpacity(WRColor::slate, 1.0 - 0.7 * behind / (ticks - 1)));
        pen.setWidthF(1.8);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const double angle = 2 * M_PI * i / ticks;
        const QPointF direction(std::sin(angle), -std::cos(angle));
        // Each tick covers the outer half of the radius, from 3.5 to 7 px for the 16 px side.
        p.drawLine(direction * (outer * 0.5), direction * outer);
    }
}

} // namespace wrenlings
