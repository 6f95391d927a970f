/*
 * Draws the guide peeking out of a notch island, and a still portrait of the same pose. State
 * changes such as appear, setInputs, leave and fade retarget a few animated values through
 * animate, which starts a 16 ms frame timer. On each tick advanceAnimations repaints, and it stops
 * the timer once every value has settled and no wave is running. paintEvent takes the geometry for
 * the current instant from frame(), fills the island path, then draws the faces under the wave
 * rotation and hop scale. Time comes from an injected source when one is set, else from a timer
 * started at construction.
 */
#include "GuidePeek.h"

#include "IslandShape.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>
#include <array>
#include <cmath>

namespace wrenlings {

namespace {

// The width of the flare on each side of the island; the two radii are its bottom corners fully
// open and closed down to the notch.
constexpr double islandEar = 10;
constexpr double openRadius = 28;
constexpr double closedRadius = 9;

const Animation dropCurve = Animation::spring(0.5, 0.68);
const Animation bounceCurve = Animation::spring(0.25, 0.5);
const Animation faceCurve = Animation::easeInOut(0.22);

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The face's cell starts 2 pixels below the notch.
double topOffset(const QSizeF& notch) {
    return notch.height() + 2;
}

// At least the notch's width and 40 wider than a cell: a 150 cell under the default 185-wide notch
// gives max(185, 190) = 190.
double openWidth(const QSizeF& notch, double cell) {
    return std::max(notch.width(), cell + 40);
}

} // namespace

GuidePeek::GuidePeek(std::shared_ptr<ArtStore> store, std::shared_ptr<StageClock> stageClock, Inputs inputs,
                     QWidget* parent)
    : QWidget(parent), art(std::move(store)), clock(std::move(stageClock)), in(std::move(inputs)) {
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::ArrowCursor);
    elapsed.start();
    frameTimer.setInterval(16);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, &GuidePeek::advanceAnimations);
    resize(sizeHint());
    describe();
}

// With the defaults: width max(190 + 2×10, 150) = 210, height 32 + 2 + 150 = 184.
QSizeF GuidePeek::sizeFor(const QSizeF& notch, double cell) {
    return {std::max(openWidth(notch, cell) + 2 * islandEar, cell), topOffset(notch) + cell};
}

QSize GuidePeek::sizeHint() const {
    const QSizeF s = sizeFor(in.notch, in.cell);
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

// No pack, or a ledge that is NaN or infinite, falls back to defaultLedge; any other value is
// clamped to [0, 1].
double GuidePeek::ledge() const {
    if (!in.pack)
        return defaultLedge;
    const double l = in.pack->expressions.ledge;
    return std::isfinite(l) ? std::clamp(l, 0.0, 1.0) : defaultLedge;
}

double GuidePeek::now() const {
    return timeSource ? timeSource() : elapsed.nsecsElapsed() / 1e9;
}

void GuidePeek::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
}

void GuidePeek::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
    advanceAnimations();
}

// Under reduced motion every change uses a default Animation. The frame timer starts only for a
// curve other than none, and the widget repaints either way.
void GuidePeek::animate(AnimatedValue& value, double to, const Animation& animation) {
    const Animation curve = reduceMotion ? Animation{} : animation;
    value.retarget(to, curve, now());
    if (curve.curve != Animation::Curve::none && !frameTimer.isActive())
        frameTimer.start();
    update();
}

// The wave keeps the timer alive on its own, because its angle is computed from elapsed time
// rather than held in an AnimatedValue.
void GuidePeek::advanceAnimations() {
    const double t = now();
    const bool waving = waveStart && t - *waveStart < waveDuration;
    if (peekedValue.settled(t) && closedValue.settled(t) && bounceValue.settled(t) && faceBlend.settled(t) &&
        presence.settled(t) && !waving)
        frameTimer.stop();
    update();
}

void GuidePeek::fade(double to, const Animation& animation) {
    animate(presence, to, animation);
}

// Runs once. If the peek is already out (peekedTarget), it stops here, without calling onDropped.
void GuidePeek::appear() {
    if (appeared)
        return;
    appeared = true;
    if (peekedTarget)
        return;
    // The callback is copied before the call, so it can replace or clear onDropped while it runs.
    const auto dropped = [this] {
        if (onDropped) {
            auto callback = onDropped;
            callback();
        }
    };
    // A peek created while already leaving shows a closed island at once and never drops a face.
    if (in.leaving) {
        closedTarget = true;
        closedValue = AnimatedValue::at(1);
        update();
        dropped();
        return;
    }
    // onDropped fires now and the spring starts dropDelay seconds later. The job does nothing if
    // by then the widget is gone, has already peeked, or has begun leaving.
    if (in.dropsIn && !reduceMotion) {
        dropped();
        QPointer<GuidePeek> self(this);
        clock->after(dropDelay, [self] {
            if (!self || self->peekedTarget || self->in.leaving)
                return;
            self->peekedTarget = true;
            self->animate(self->peekedValue, 1, dropCurve);
        });
        return;
    }
    // Without a drop-in, or under reduced motion, the face is placed fully out with no animation.
    peekedTarget = true;
    peekedValue = AnimatedValue::at(1);
    update();
    dropped();
}

void GuidePeek::setInputs(const Inputs& inputs) {
    // Only fields that changed are acted on. A face change remembers the old face and runs
    // faceBlend from 0 to 1 so paintEvent can crossfade; under reduced motion the face swaps
    // outright.
    const Inputs old = in;
    in = inputs;
    if (old.face != in.face && !reduceMotion) {
        previousFace = old.face;
        faceBlend = AnimatedValue::at(0);
        animate(faceBlend, 1, faceCurve);
    }
    if (old.bounce != in.bounce)
        animate(bounceValue, in.bounce && !reduceMotion ? 1 : 0, bounceCurve);
    // A peek that has not yet appeared does not leave here; appear() closes it at once instead.
    if (!old.leaving && in.leaving && appeared)
        leave();
    if (old.notch != in.notch || old.cell != in.cell)
        resize(sizeHint());
    describe();
    update();
}

// The targets flip first, so peeked() and closed() report the end state while the motion runs.
void GuidePeek::leave() {
    peekedTarget = false;
    closedTarget = true;
    if (reduceMotion) {
        peekedValue = AnimatedValue::at(0);
        closedValue = AnimatedValue::at(1);
        update();
        return;
    }
    // waveStart is what frame() reads to turn the face. It is never cleared, so later frames ask
    // waveAngle for times past the last keyframe, which gives 0.
    if (in.waves) {
        waveStart = now();
        animate(peekedValue, 0, Animation::easeIn(0.22, waveDuration));
        animate(closedValue, 1, Animation::easeInOut(0.2, 0.54));
    } else {
        animate(peekedValue, 0, Animation::easeIn(0.18));
        animate(closedValue, 1, Animation::easeInOut(0.18, 0.1));
    }
}

// Subtracts each keyframe's duration from t; within one, x is the fraction done, eased by x²(3−2x)
// from the previous angle. For example t = 0.16 lies 0.06 into the second key: x = 0.5, eased to
// 0.5, so the angle is mix(−7, 6, 0.5) = −0.5. The durations add up to 0.38, which is
// waveDuration.
double GuidePeek::waveAngle(double t) {
    // Keyframes (angle, duration), each eased in and out from the one before.
    static constexpr std::array<std::pair<double, double>, 4> keys{
        {{-7, 0.1}, {6, 0.12}, {-3.5, 0.09}, {0, 0.07}}};
    // The negated comparison also returns 0 for NaN.
    if (!(t > 0))
        return 0;
    double from = 0;
    for (const auto& [angle, duration] : keys) {
        if (t < duration) {
            const double x = t / duration;
            return Motion::mix(from, angle, x * x * (3 - 2 * x));
        }
        t -= duration;
        from = angle;
    }
    return 0;
}

// No image without both a pack and an art store; otherwise the pack's art, if any, picks the
// expression.
std::optional<QImage> GuidePeek::faceImage(Expression face) const {
    if (!in.pack || !art)
        return std::nullopt;
    const auto a = art->art(*in.pack);
    return a ? a->image(face) : std::nullopt;
}

// The widget is hidden from accessibility whenever no face image resolves. A face implies a pack,
// so the name only reads in->pack when it is set.
void GuidePeek::describe() {
    WidgetAccessible::Description d;
    d.role = QAccessible::Graphic;
    const bool hasFace = faceImage(in.face).has_value();
    d.hidden = !hasFace;
    setAccessibleName(hasFace
                          ? QString::fromStdString(in.pack->name) + QStringLiteral(", peeking from the notch")
                          : QString());
    WidgetAccessible::describe(this, d);
}

// Each field mixes between open and closed (c) or hidden and peeked (p) at one instant. Before the
// widget has a width, the settled size stands in. The island stays horizontally centred as it
// shrinks.
GuidePeek::Frame GuidePeek::frame() const {
    const double t = now();
    const double p = peekedValue.value(t);
    const double c = closedValue.value(t);
    const double l = ledge();
    const double w = width() > 0 ? width() : sizeFor(in.notch, in.cell).width();
    Frame f;
    const double openW = openWidth(in.notch, in.cell) + 2 * islandEar;
    // With ledge 0.93, cell 150 and a 32-high notch, the open island is 0.93×150 + 34 = 173.5 high
    // and shrinks to 32 as c reaches 1.
    const double openH = l * in.cell + topOffset(in.notch);
    const double islandW = Motion::mix(openW, in.notch.width() + 2 * islandEar, c);
    const double islandH = Motion::mix(openH, in.notch.height(), c);
    f.island = QRectF((w - islandW) / 2, 0, islandW, islandH);
    f.islandRadius = Motion::mix(openRadius, closedRadius, c);
    f.drawsFace = faceImage(in.face).has_value();
    // Hidden, the face's top sits 0.9 ledge-heights above its peeked place: 34 − 0.9×0.93×150 =
    // −91.55 with the defaults, mostly outside the widget.
    const double hidden = topOffset(in.notch) - 0.9 * l * in.cell;
    f.face = QRectF((w - in.cell) / 2, Motion::mix(hidden, topOffset(in.notch), p), in.cell, in.cell);
    f.faceOpacity = clamp01(p);
    f.scale = Motion::mix(1, 1.05, bounceValue.value(t));
    f.angle = waveStart ? waveAngle(t - *waveStart) : 0;
    f.pivot = QPointF(f.face.center().x(), f.face.top() + l * in.cell);
    f.opacity = clamp01(presence.value(t));
    return f;
}

// A peek faded to nothing paints nothing. The face is skipped when it has no image or has not
// started to peek.
void GuidePeek::paintEvent(QPaintEvent*) {
    const Frame f = frame();
    if (f.opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setOpacity(f.opacity);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::island);
    p.drawPath(IslandShape{islandEar, f.islandRadius}.path(f.island));
    if (!f.drawsFace || f.faceOpacity <= 0)
        return;
    p.save();
    // The wave turns the face about its ledge line; the hop swells it about its bottom centre.
    p.translate(f.pivot);
    p.rotate(f.angle);
    p.translate(-f.pivot);
    const QPointF anchor(f.face.center().x(), f.face.bottom());
    p.translate(anchor);
    p.scale(f.scale, f.scale);
    p.translate(-anchor);
    // blend stays 1 unless there is a previous face. While it runs, the old face fades out as the
    // new one fades in, each scaled by presence and peek opacity.
    const double blend = previousFace ? clamp01(faceBlend.value(now())) : 1.0;
    if (previousFace && blend < 1) {
        if (const auto before = faceImage(*previousFace)) {
            p.setOpacity(f.opacity * f.faceOpacity * (1 - blend));
            p.drawImage(f.face, *before);
        }
    }
    if (const auto image = faceImage(in.face)) {
        p.setOpacity(f.opacity * f.faceOpacity * blend);
        p.drawImage(f.face, *image);
    }
    p.restore();
}

// Only left presses are accepted, so the matching release comes back here; other buttons pass to
// the parent.
void GuidePeek::mousePressEvent(QMouseEvent* event) {
    event->setAccepted(event->button() == Qt::LeftButton);
}

// A tap counts only for a left release inside the widget. onTap is copied before it runs, like
// onDropped.
void GuidePeek::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint()))
        return;
    if (onTap) {
        auto tap = onTap;
        tap();
    }
}

// MARK: IslandPortrait

IslandPortrait::IslandPortrait(std::optional<QImage> img, QSizeF notchSize, double cellSide,
                               double ledgeFraction, QWidget* parent)
    : QWidget(parent), image(std::move(img)), notch(notchSize), cell(cellSide), ledge(ledgeFraction) {
    setAttribute(Qt::WA_TranslucentBackground);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

// The open width adds 34 to the cell rather than openWidth's 40. Both rectangles are centred on
// sizeHint, not on the widget's actual width.
QRectF IslandPortrait::islandRect() const {
    const double w = std::max(notch.width(), cell + 34) + 2 * islandEar;
    const double h = ledge * cell + topOffset(notch);
    return {(sizeHint().width() - w) / 2, 0, w, h};
}

QRectF IslandPortrait::imageRect() const {
    return {(sizeHint().width() - cell) / 2, topOffset(notch), cell, cell};
}

QSize IslandPortrait::sizeHint() const {
    const double w = std::max(std::max(notch.width(), cell + 34) + 2 * islandEar, cell);
    return {static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(topOffset(notch) + cell))};
}

void IslandPortrait::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::island);
    p.drawPath(IslandShape{islandEar, openRadius}.path(islandRect()));
    if (image)
        p.drawImage(imageRect(), *image);
}

} // namespace wrenlings
