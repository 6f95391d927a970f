/*
 * Draws the brand creature scaled into a widget and runs a blink loop on a shared stage clock. The
 * constructor, setActive and setReduceMotion all go through restartBlinking. It advances
 * loopToken, so a wait queued by an earlier loop finds a stale token and stops. waitThenBlink
 * schedules a wait, shuts the eyes, then schedules their reopening. The static paint fits the view
 * box into the bounds and draws body, eyes, paws and fingers in view-box units, so the widget and
 * the app icon share one drawing.
 */
#include "CreatureView.h"

#include "CreatureGeometry.h"
#include "WrenlingsUI/views/kit/MainQueueClock.h"
#include "WrenlingsUI/views/kit/Palette.h"

#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace wrenlings {

CreatureView::CreatureView(bool eyesOpen, const QColor& ink, bool active, QWidget* parent,
                           std::shared_ptr<StageClock> clock)
    : QWidget(parent), eyesOpen(eyesOpen), ink(ink), active(active),
      clock(clock ? std::move(clock) : std::make_shared<MainQueueClock>()) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAccessibleName(QStringLiteral("Wrenlings"));
    restartBlinking();
}

void CreatureView::setActive(bool value) {
    active = value;
    restartBlinking();
}

void CreatureView::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
    restartBlinking();
}

void CreatureView::restartBlinking() {
    // The token advances even when the loop is switched off, so a wait still pending from a
    // running loop exits at its next check.
    ++loopToken;
    looping = blinks(reduceMotion, active);
    if (looping)
        waitThenBlink();
}

void CreatureView::waitThenBlink() {
    // QPointer becomes null if the widget is destroyed before the clock fires, so both callbacks
    // test it before touching the widget.
    QPointer<CreatureView> self(this);
    const std::uint64_t token = loopToken;
    clock->after(blinkInterval, [self, token] {
        if (!self || self->loopToken != token)
            return;
        self->blinking = true;
        self->update();
        // A loop stopped while the eyes are shut still opens them; only the next wait is dropped.
        self->clock->after(blinkDuration, [self, token] {
            if (!self)
                return;
            self->blinking = false;
            self->update();
            if (self->loopToken == token)
                self->waitThenBlink();
        });
    });
}

int CreatureView::heightForWidth(int w) const {
    return static_cast<int>(std::lround(CreatureGeometry::height(w)));
}

void CreatureView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    paint(p, QRectF(rect()), eyesOpen && !blinking, ink);
}

void CreatureView::paint(QPainter& painter, const QRectF& bounds, bool open, const QColor& ink) {
    using namespace CreatureGeometry;
    // This is the scale that fits the view box both ways: bounds of 400 x 226 give min(0.617, 0.5)
    // = 0.5. A zero or NaN size fails !(s > 0) and nothing is drawn.
    const double s = std::min(bounds.width() / viewBox.width(), bounds.height() / viewBox.height());
    if (!(s > 0))
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The creature is centred across and pinned to the top: at 0.5 it is 324 wide, so the offset
    // is (400 - 324) / 2 = 38, and any spare height stays below it.
    painter.translate(bounds.x() + (bounds.width() - viewBox.width() * s) / 2, bounds.y());
    painter.scale(s, s);
    painter.translate(-viewBox.x(), -viewBox.y());

    painter.setPen(Qt::NoPen);
    painter.setBrush(ink);
    painter.drawPath(BrandPath::path(body()));

    for (std::size_t i = 0; i < eyes.size(); ++i) {
        const auto& eye = eyes[i];
        // Each eye saves and restores the painter, so one eye's squash does not carry on to the
        // next eye or to the paws.
        painter.save();
        if (!open) {
            // Shut eyes are the open ones squashed to a tenth of their height about their centre.
            painter.translate(eye.cx, eye.cy);
            painter.scale(1, 0.1);
            painter.translate(-eye.cx, -eye.cy);
        }
        painter.setBrush(Palette::white);
        painter.drawEllipse(eye.rect());
        if (open) {
            painter.setBrush(ink);
            painter.drawEllipse(pupils[i].rect());
        }
        painter.restore();
    }

    QPen outline(ink, stroke, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
    outline.setMiterLimit(10);
    painter.setPen(outline);
    painter.setBrush(Palette::white);
    for (const auto& paw : paws)
        painter.drawRoundedRect(paw, pawRadius, pawRadius);

    QPen fingerPen(ink, stroke, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    fingerPen.setMiterLimit(10);
    painter.setPen(fingerPen);
    for (double x : fingers())
        painter.drawLine(QPointF(x, fingerBottom), QPointF(x, fingerTop));
    painter.restore();
}

} // namespace wrenlings
