/*
 * Draws a scaled preview of a screen top with a notch and a menu bar, from which the current
 * scene's character peeks out and speaks in a bubble. geometry() derives every rectangle from the
 * width, the scale, whether a scene exists and the pack's ledge. paintEvent draws the bezel, the
 * wallpaper and the menu bar, then the island widening out of the notch, then the character and
 * the bubble. Three Animated values, open, peeked and bubble, run an entrance that play() queues
 * as timed steps in pending; a 16 ms timer calls tick(), which runs due steps and repaints until
 * nothing moves. A generation counter lets a newer play() drop an older entrance's later steps.
 */
#include "NotchPreview.h"

#include "WrenlingsUI/views/stage/ArtStore.h"
#include "BrowseKit.h"
#include "WrenlingsUI/views/stage/BubbleShape.h"
#include "WrenlingsUI/views/kit/EyesGlyph.h"
#include "WrenlingsUI/views/stage/IslandShape.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/SoftShadow.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/browse/BrowseLayout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace wrenlings {

namespace {

constexpr Animation openSpring = Animation::spring(0.38, 0.78);
constexpr Animation peekSpring = Animation::spring(0.5, 0.68);
constexpr Animation bubbleSpring = Animation::spring(0.34, 0.8);
constexpr double faceFade = 0.45;

// A cosine ease: it is 0 at the start and 1 at the end, and a duration of 0.45 at t = 0.225 gives
// 0.5; a duration that is zero, negative or NaN gives 1 at once.
double easeInOut(double duration, double t) {
    if (!(duration > 0) || t >= duration)
        return 1;
    if (t <= 0)
        return 0;
    return 0.5 - 0.5 * std::cos(std::numbers::pi * t / duration);
}

QFont menuFont(double s) {
    return WRType::jakarta(13 * s, QFont::Normal, false);
}

QFont bubbleFont(double s) {
    return WRType::jakarta(13.5 * s, QFont::DemiBold);
}

// Icon widths of the right piece: the eyes glyph, "wifi", "battery.75percent".
std::array<double, 3> iconWidths(double s) {
    // The order is the order paintMenuBar draws them in, from the notch outward.
    return {17 * s, 15 * s, 22 * s};
}

// A rectangle with its top corners of one radius and its bottom corners of another.
QPainterPath corners(const QRectF& r, double top, double bottom) {
    // Each corner is a quadratic curve with the corner point as its control point, so a radius of
    // 0 gives a sharp corner.
    QPainterPath path;
    path.moveTo(r.left() + top, r.top());
    path.lineTo(r.right() - top, r.top());
    path.quadTo(r.right(), r.top(), r.right(), r.top() + top);
    path.lineTo(r.right(), r.bottom() - bottom);
    path.quadTo(r.right(), r.bottom(), r.right() - bottom, r.bottom());
    path.lineTo(r.left() + bottom, r.bottom());
    path.quadTo(r.left(), r.bottom(), r.left(), r.bottom() - bottom);
    path.lineTo(r.left(), r.top() + top);
    path.quadTo(r.left(), r.top(), r.left() + top, r.top());
    path.closeSubpath();
    return path;
}

} // namespace

// MARK: - Geometry

NotchPreview::Geometry NotchPreview::geometry(double width, double scale, bool hasScene, double ledge) {
    Geometry g;
    g.scale = scale;
    g.width = width;
    // A ledge outside [0, 1] would throw the island and the bubble anywhere: drawn clamped.
    g.ledge = std::isfinite(ledge) ? std::clamp(ledge, 0.0, 1.0) : BrowseLayout::ledgeWithoutPack;
    const double s = scale;
    g.cell = 150 * s;
    g.notchWidth = 185 * s;
    g.notchHeight = 32 * s;
    g.ear = 10 * s;
    // At scale 1 this is max(190, 185) = 190.
    g.openWidth = std::max(g.cell + 40 * s, g.notchWidth);
    // At scale 1 with a ledge of 0.5: 150 × 0.5 + 32 + 2 = 109.
    g.openHeight = g.cell * g.ledge + g.notchHeight + 2 * s;
    // The menu-bar width left on each side of the notch; a width of 328 at scale 1 gives (328 −
    // 185) / 2 = 71.5.
    g.side = std::max(0.0, (width - g.notchWidth) / 2);
    // The preview is 276 high with a scene and 102 without, and the top 10 of either is bezel.
    g.height = (hasScene ? 276 : 102) * s;
    g.bezel = QRectF(0, 0, width, 10 * s);
    g.screen = QRectF(0, 10 * s, width, (hasScene ? 266 : 92) * s);
    g.menuBar = QRectF(0, g.screen.top(), width, g.notchHeight);
    g.notch = QRectF((width - g.notchWidth) / 2, g.screen.top(), g.notchWidth, g.notchHeight);
    return g;
}

QRectF NotchPreview::Geometry::island(double open) const {
    // The island also gets an ear's width on each side beyond the interpolated body width.
    const double w = Motion::mix(notchWidth, openWidth, open) + 2 * ear;
    const double h = Motion::mix(notchHeight, openHeight, open);
    return {(width - w) / 2, screen.top(), w, h};
}

double NotchPreview::Geometry::islandRadius(double open) const {
    return Motion::mix(9 * scale, 28 * scale, open);
}

QRectF NotchPreview::Geometry::character(double peeked) const {
    const double shown = notchHeight + 2 * scale;
    // The hidden position lifts the character by 0.9 of its ledge part; a ledge of 0.5 and a cell
    // of 150 at scale 1 give 34 − 67.5 = −33.5, above the screen's top.
    const double hidden = shown - 0.9 * ledge * cell;
    return {(width - cell) / 2, screen.top() + Motion::mix(hidden, shown, peeked), cell, cell};
}

double NotchPreview::Geometry::bubbleTop() const {
    // The bubble sits below the open island, past the part of the character that hangs below the
    // ledge, with a 12-unit gap.
    return screen.top() + openHeight + (1 - ledge) * cell + 12 * scale;
}

NotchPreview::MenuBarFit NotchPreview::fit(double side, double s) {
    MenuBarFit f;
    const QFontMetricsF fm(menuFont(s));
    const double both = fm.horizontalAdvance(QStringLiteral("Edit")) + 18 * s +
                        fm.horizontalAdvance(QStringLiteral("Window")) + 16 * s;
    // If both titles with their gaps do not fit in the side, only one is drawn.
    f.titles = both <= side ? 2 : 1;
    const auto widths = iconWidths(s);
    f.icons = 1;
    // Tries three icons, then fewer; at scale 1 three need 102 and two need 64, so a side of 71.5
    // fits two. One is drawn even when none fits.
    for (int n = 3; n >= 1; --n) {
        double need = 16 * s;
        for (int i = 0; i < n; ++i)
            need += widths[static_cast<std::size_t>(i)] + (i > 0 ? 16 * s : 0);
        if (need <= side) {
            f.icons = n;
            break;
        }
    }
    return f;
}

QString NotchPreview::accessibleLabel(const std::optional<Scene>& scene) {
    if (!scene)
        return QStringLiteral("The notch, empty");
    return BrowseKit::text(scene->name) + QStringLiteral(" peeking from the notch: ") +
           BrowseKit::text(scene->line.text);
}

QSizeF NotchPreview::bubbleSize(const QString& text, double s) {
    const QFont font = bubbleFont(s);
    const double maxInner = 290 * s - 28 * s;
    const double natural = QFontMetricsF(font).horizontalAdvance(text);
    // At scale 1 the text area is at most 262 wide; shorter text gets its own width rounded up
    // plus 1, and longer text wraps.
    const double inner = std::min(maxInner, std::ceil(natural) + 1);
    const double h = BrowseKit::wrappedHeight({BrowseKit::Run{text, std::nullopt}}, font, inner, 0);
    return {inner + 28 * s, h + 18 * s};
}

// MARK: - Widget

NotchPreview::NotchPreview(std::shared_ptr<ArtStore> art, double scale, QWidget* parent)
    : QWidget(parent), art(std::move(art)), s(scale) {
    elapsed.start();
    // The timer is started only while something moves, and tick() stops it.
    frame.setInterval(16);
    connect(&frame, &QTimer::timeout, this, [this] { tick(); });
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // The height follows the scale and whether a scene shows, not the width.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(accessibleLabel(std::nullopt));
}

double NotchPreview::now() const {
    return timeSource ? timeSource() : static_cast<double>(elapsed.nsecsElapsed()) / 1e9;
}

void NotchPreview::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
}

bool NotchPreview::motion() const {
    return BrowseLayout::liveMotion && !reduceMotion;
}

void NotchPreview::setReduceMotion(bool reduce) {
    if (reduce == reduceMotion)
        return;
    reduceMotion = reduce;
    // The entrance plays again so the new setting shows at once.
    play();
}

void NotchPreview::setScale(double scale) {
    if (scale == s)
        return;
    s = scale;
    updateGeometry();
    update();
}

void NotchPreview::setScene(std::optional<Scene> scene) {
    const std::optional<std::string> id = scene ? std::optional(scene->id) : std::nullopt;
    const bool sameID = id == (current ? std::optional(current->id) : std::nullopt);
    // A new face within the same scene starts a cross-fade from the old face instead of a new
    // entrance.
    if (sameID && current && scene && current->face != scene->face) {
        // The face cross-fades, except on the first face of a cycle.
        fadeFace = scene->cycle > 0 && motion();
        previousFace = current->face;
        faceChange = now();
        if (fadeFace)
            frame.start();
    }
    current = std::move(scene);
    setAccessibleName(accessibleLabel(current));
    // The entrance replays for a new scene id, for a motion setting changed since the last play,
    // or when a scene appears or goes.
    if (!sameID || playedMotion != motion() || !playedID.has_value() != !id.has_value())
        play();
    updateGeometry();
    update();
}

// The new animation starts from the value showing now, so an interrupted move does not jump.
void NotchPreview::set(Animated& value, bool& flag, bool on, Animation animation) {
    const double t = now();
    const double at = value.value(t);
    flag = on;
    value.from = at;
    value.to = on ? 1 : 0;
    value.start = t;
    value.animation = animation;
    if (animation.curve != Animation::Curve::none)
        frame.start();
    update();
}

void NotchPreview::step(std::uint64_t gen, double delay, std::function<void()> body) {
    (void)gen;
    // Steps are not sorted; tick() picks the earliest due one each time.
    pending.emplace_back(now() + delay, std::move(body));
    frame.start();
}

void NotchPreview::play() {
    // Bumping the generation and clearing the queue stops steps of an older entrance.
    ++generation;
    pending.clear();
    playedID = current ? std::optional(current->id) : std::nullopt;
    playedMotion = motion();
    if (!current) {
        set(openValue, openFlag, false, {});
        set(peekedValue, peekedFlag, false, {});
        set(bubbleValue, bubbleFlag, false, {});
        return;
    }
    if (!motion()) {
        set(openValue, openFlag, true, {});
        set(peekedValue, peekedFlag, true, {});
        set(bubbleValue, bubbleFlag, true, {});
        return;
    }
    // Read before the resets below, which leave the open flag alone.
    const bool wasOpen = openFlag;
    set(peekedValue, peekedFlag, false, {});
    set(bubbleValue, bubbleFlag, false, {});
    const std::uint64_t gen = generation;
    const auto showBubble = [this, gen] {
        if (gen != generation)
            return;
        set(bubbleValue, bubbleFlag, true, bubbleSpring);
    };
    const auto peek = [this, gen, showBubble] {
        if (gen != generation)
            return;
        set(peekedValue, peekedFlag, true, peekSpring);
        step(gen, 0.38, showBubble);
    };
    if (wasOpen) {
        // With the island already open the peek starts after 0.04 s; otherwise the island opens at
        // 0.06 s and the peek follows 0.22 s later. The bubble follows each peek by 0.38 s, so a
        // closed start shows the bubble at 0.66 s.
        step(gen, 0.04, peek);
    } else {
        // Opening the island is not tested for cancellation: an entrance cut short still opens it.
        step(gen, 0.06, [this, gen, peek] {
            set(openValue, openFlag, true, openSpring);
            if (gen == generation)
                step(gen, 0.22, peek);
        });
    }
}

void NotchPreview::tick() {
    const double t = now();
    // Steps that fall due run in order; a step may add the next one.
    for (;;) {
        // The earliest step is taken each time round, so steps added by a body run in time order
        // too.
        auto due = std::ranges::min_element(pending, {}, [](const auto& e) { return e.first; });
        if (due == pending.end() || due->first > t)
            break;
        auto body = std::move(due->second);
        pending.erase(due);
        body();
    }
    update();
    if (!animating())
        frame.stop();
}

bool NotchPreview::animating() const {
    const double t = now();
    // A face fade counts as moving for 0.45 s after the face changed.
    const bool fading = fadeFace && t - faceChange < faceFade;
    return !pending.empty() || fading || !openValue.settled(t) || !peekedValue.settled(t) ||
           !bubbleValue.settled(t);
}

// Runs every queued step at once, whatever its due time, and pins each value to its target: the
// preview goes straight to its end state.
void NotchPreview::settle() {
    while (!pending.empty()) {
        auto due = std::ranges::min_element(pending, {}, [](const auto& e) { return e.first; });
        auto body = std::move(due->second);
        pending.erase(due);
        body();
    }
    for (Animated* a : {&openValue, &peekedValue, &bubbleValue}) {
        a->from = a->to;
        a->animation = {};
    }
    fadeFace = false;
    frame.stop();
    update();
}

NotchPreview::Geometry NotchPreview::geometry() const {
    // Without a pack the ledge falls back to BrowseLayout::ledgeWithoutPack.
    const double ledge =
        current && current->pack ? current->pack->expressions.ledge : BrowseLayout::ledgeWithoutPack;
    return geometry(width(), s, current.has_value(), ledge);
}

int NotchPreview::heightForWidth(int) const {
    // The width is ignored; at scale 1 this gives 276 or 102.
    return static_cast<int>(std::ceil((current ? 276 : 102) * s));
}

QSize NotchPreview::sizeHint() const {
    // At scale 1 this is 328 wide.
    return {static_cast<int>(std::ceil(328 * s)), heightForWidth(0)};
}

std::optional<QImage> NotchPreview::faceImage(Expression face) const {
    if (!current)
        return std::nullopt;
    if (current->pack && art) {
        // The pack's own art for the face comes first; when it has none, the scene's thumbnail
        // shows.
        if (const auto characterArt = art->art(*current->pack))
            if (auto img = characterArt->image(face))
                return img;
    }
    return current->thumbnail;
}

void NotchPreview::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    const Geometry g = geometry();
    const double t = now();
    // Values may overshoot to 1.2 with the springs, but the island's corner radius only uses the 0
    // to 1 part.
    const double openNow = current ? std::clamp(openValue.value(t), 0.0, 1.2) : 0.0;

    // The outer corner radii of 14 and 12 are not multiplied by the scale.
    p.setClipPath(corners(QRectF(0, 0, g.width, g.height), 14, 12));
    p.fillRect(g.bezel, WRColor::notch);
    p.save();
    p.setClipRect(g.screen, Qt::IntersectClip);
    p.fillRect(g.screen, WRColor::wallpaper);
    p.fillRect(g.menuBar, WRColor::menuBar);
    paintMenuBar(p, g);

    p.setPen(Qt::NoPen);
    p.setBrush(WRColor::notch);
    // The notch has square top corners and rounded bottom ones.
    p.drawPath(corners(g.notch, 0, 9 * g.scale));
    const QRectF island = g.island(openNow);
    p.drawPath(IslandShape{g.ear, g.islandRadius(std::clamp(openNow, 0.0, 1.0))}.path(island));

    if (current) {
        paintCharacter(p, g, std::clamp(peekedValue.value(t), 0.0, 1.2));
        paintBubble(p, g, std::clamp(bubbleValue.value(t), 0.0, 1.2));
    }
    p.restore();
}

void NotchPreview::paintMenuBar(QPainter& p, const Geometry& g) {
    const MenuBarFit f = fit(g.side, g.scale);
    const QColor ink = WRColor::withOpacity(WRColor::ink, 0.85);
    const QFont font = menuFont(g.scale);
    const QFontMetricsF fm(font);
    const double middle = g.menuBar.center().y();

    // Left: titles against the notch, dropped from the front.
    p.save();
    p.setFont(font);
    p.setPen(ink);
    // Titles go right to left, ending 16 units before the notch, with an 18-unit gap between them.
    double x = g.side - 16 * g.scale;
    const std::array<QString, 2> titles = {QStringLiteral("Window"), QStringLiteral("Edit")};
    for (int i = 0; i < f.titles; ++i) {
        const double w = fm.horizontalAdvance(titles[static_cast<std::size_t>(i)]);
        x -= w;
        // The baseline is placed so the text's ink is centred on the menu bar's middle.
        p.drawText(QPointF(x, middle + (fm.ascent() - fm.descent()) / 2),
                   titles[static_cast<std::size_t>(i)]);
        x -= 18 * g.scale;
    }
    p.restore();

    // Right: the status icons after the notch.
    const auto widths = iconWidths(g.scale);
    // Icons go left to right, starting 16 units after the notch.
    x = g.side + g.notchWidth + 16 * g.scale;
    for (int i = 0; i < f.icons; ++i) {
        const double w = widths[static_cast<std::size_t>(i)];
        if (i == 0) {
            p.save();
            p.translate(x, middle - w / 2);
            // The eyes glyph is drawn on its own canvas and scaled to the icon width.
            p.scale(w / EyesGlyph::canvas, w / EyesGlyph::canvas);
            EyesGlyph::draw(&p, false, ink);
            p.restore();
        } else {
            BrowseKit::drawSymbol(p, i == 1 ? "wifi" : "battery.75percent", QRectF(x, middle - w / 2, w, w),
                                  ink);
        }
        x += w + 16 * g.scale;
    }
}

void NotchPreview::paintCharacter(QPainter& p, const Geometry& g, double peeked) {
    const QRectF r = g.character(peeked);
    // An overshoot past 1 still moves the character but never raises its opacity above full.
    const double opacity = std::clamp(peeked, 0.0, 1.0);
    if (opacity <= 0)
        return;
    const double fade = fadeFace ? easeInOut(faceFade, now() - faceChange) : 1.0;
    p.save();
    // During a fade the old face fades out under the new one with the complementary opacity.
    if (fade < 1 && previousFace) {
        if (const auto old = faceImage(*previousFace)) {
            p.setOpacity(opacity * (1 - fade));
            p.drawImage(r, *old);
        }
    }
    if (const auto img = faceImage(current->face)) {
        p.setOpacity(opacity * fade);
        p.drawImage(r, *img);
    }
    p.restore();
}

void NotchPreview::paintBubble(QPainter& p, const Geometry& g, double shown) {
    const double opacity = std::clamp(shown, 0.0, 1.0);
    if (opacity <= 0)
        return;
    const double s = g.scale;
    const QString text = BrowseKit::text(current->line.text);
    const QSizeF size = bubbleSize(text, s);
    const QRectF body((g.width - size.width()) / 2, g.bubbleTop(), size.width(), size.height());
    // The bubble grows from 90% to full size as it shows, reaching 102% at an overshoot of 1.2.
    const double scale = 0.9 + 0.1 * shown;

    p.save();
    p.setOpacity(opacity);
    // The scaling is centred on the top middle of the bubble, so it grows downward and outward.
    p.translate(body.center().x(), body.top());
    p.scale(scale, scale);
    p.translate(-body.width() / 2, 0);
    const QRectF local(QPointF(0, 0), body.size());
    const QPainterPath shape = BubbleShape{14 * s, 8 * s}.path(local);
    const double dpr = devicePixelRatioF();
    // The shadow is rebuilt only when the bubble's size changes.
    if (shadow.isNull() || shadowSize != local.size()) {
        shadow = SoftShadow::make(shape, local.size(), 10 * s, dpr);
        shadowSize = local.size();
    }
    if (!shadow.isNull()) {
        p.save();
        p.setOpacity(opacity * 0.22);
        // The shadow image reaches past the shape by the blur, rounded up to whole device pixels,
        // and is shifted 4 units down.
        const double pad = std::ceil(10 * s * dpr) / dpr;
        p.drawImage(QPointF(-pad, -pad + 4 * s), shadow);
        p.restore();
    }
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::white);
    p.drawPath(shape);
    BrowseKit::drawWrapped(p, {BrowseKit::Run{text, std::nullopt}}, bubbleFont(s), Palette::ink,
                           QPointF(14 * s, 9 * s), size.width() - 28 * s, 0, Qt::AlignHCenter);
    p.restore();
}

} // namespace wrenlings
