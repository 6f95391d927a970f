/*
 * Paints the stage: an island at the notch, a character peeking below it, and a speech bubble with
 * pills and a close button. It turns the StageModel's flags into animated values, hit tests, click
 * regions and a drawn region for the panel. Model changes arrive in onChange, which retargets the
 * matching AnimatedValue and starts a 16 ms frame timer; the timer repaints until every value
 * settles. frame() derives all geometry from the current animated values and bubbleLayout().
 * Painting, hit testing, the drawn region and accessibility all read frame(), so they agree. Click
 * regions and the drawn region are compared with the last ones sent, and a change signal is
 * emitted only when they differ.
 */
#include "StageView.h"

#include "BubbleShape.h"
#include "IslandShape.h"
#include "StageAccessible.h"
#include "StepNav.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/SoftShadow.h"
#include "WrenlingsUI/views/kit/Symbols.h"
#include "WrenlingsUI/views/kit/WRColor.h"
#include "WrenlingsUI/views/kit/WRType.h"

#include "WrenlingsUI/models/stage/Metrics.h"

#include <QAccessible>
#include <QBitmap>
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {

constexpr double bubbleHPad = 14;
constexpr double bubbleVPad = 9;
constexpr double stackSpacing = 5;
constexpr double pillSpacing = 8;
constexpr double pillTopInset = 3;
// The close button is an 18-point square, placed 5 points left of and above the bubble's top-left
// corner.
constexpr double closeSide = 18;
constexpr double bubbleShadowBlur = 10;
constexpr double bubbleShadowOpacity = 0.22;
constexpr double bubbleShadowOffset = 4;
// Room kept under the bubble for its shadow, so nothing is cut at the panel's edge.
constexpr double shadowRoom = bubbleShadowBlur + bubbleShadowOffset;

double clamp01(double v) {
    return std::clamp(v, 0.0, 1.0);
}

// The settled geometry shared by drawing, hit testing and the click regions, in the panel's space.
double openIslandWidth(const QSizeF& notch) {
    // The open island is at least 190 wide, plus an ear on each side. A notch 200 wide gives 200 +
    // 2·ear.
    return std::max(notch.width(), 190.0) + 2 * Metrics::ear;
}
double openIslandHeight(const QSizeF& notch, double ledge) {
    // The island drops by the ledge's fraction of a cell. A ledge of 0.5 gives notch height + 2 +
    // cell/2.
    return notch.height() + 2 + Metrics::cell * ledge;
}
double peekedTop(const QSizeF& notch) {
    return notch.height() + 2;
}
double bubbleTop(const QSizeF& notch) {
    // The bubble sits a fixed 164 points below the notch's height, whatever the island's state.
    return notch.height() + 164;
}

// Centred across the panel.
QRectF centred(double width, double top, double height) {
    // Centring uses Metrics::width, the full width of the view.
    return QRectF((Metrics::width - width) / 2, top, width, height);
}

QRectF closeButtonOf(const QRectF& bubble) {
    return QRectF(bubble.left() - 5, bubble.top() - 5, closeSide, closeSide);
}

} // namespace

StageView::StageView(std::shared_ptr<StageModel> stage, std::shared_ptr<ArtStore> artStore, QSizeF notchSize,
                     bool drawsClosed, QWidget* parent)
    : QWidget(parent), model(std::move(stage)), art(std::move(artStore)), notch(notchSize),
      drawsClosedIsland(drawsClosed) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    // The view keeps the fixed panel size; all geometry below assumes Metrics::width by
    // Metrics::height.
    setFixedSize(sizeHint());
    StageAccessible::install();
    elapsed.start();
    frameTimer.setInterval(16);
    frameTimer.setTimerType(Qt::PreciseTimer);
    connect(&frameTimer, &QTimer::timeout, this, &StageView::advanceAnimations);

    // The values start already at the model's current flags, so the first paint shows the settled
    // state with no animation.
    const auto initial = [](bool v) { return AnimatedValue::at(v ? 1.0 : 0.0); };
    open = initial(model->open());
    peeked = initial(model->peeked());
    bubble = initial(model->bubble());
    bounce = initial(model->bounce());
    closeVisible = initial(model->showsClose());
    // The subscription calls back into this view, so the destructor cancels it before the view
    // goes away.
    subscription = model->subscribe([this](const StageChange& change) { onChange(change); });
}

// The bubble's shadow reaches ceil(10 + 4) = 14 points below it.
const int StageView::shadowReach = static_cast<int>(std::ceil(shadowRoom));

StageView::~StageView() {
    subscription.cancel();
}

QSize StageView::sizeHint() const {
    return {static_cast<int>(Metrics::width), static_cast<int>(Metrics::height)};
}

void StageView::setClickRegions(std::shared_ptr<ClickRegions> shared) {
    regions = std::move(shared);
    // Clearing the last state makes refreshRegions push the current rectangles to the new shared
    // object, even when they are unchanged.
    lastRegions.clear();
    lastControls = false;
    refreshRegions();
}

void StageView::setTimeSource(TimeSource source) {
    timeSource = std::move(source);
    // Refreshes at once so the drawing matches the new clock.
    advanceAnimations();
}

void StageView::setReduceMotion(bool reduce) {
    reduceMotion = reduce;
}

void StageView::setNotch(QSizeF size) {
    notch = size;
    refreshRegions();
    refreshDrawn();
    update();
}

double StageView::now() const {
    // Time is in seconds. A supplied time source replaces the view's own elapsed timer.
    return timeSource ? timeSource() : elapsed.nsecsElapsed() / 1e9;
}

double StageView::ledge() const {
    const auto& pack = model->pack();
    if (!pack)
        return defaultLedge;
    const double l = pack->expressions.ledge;
    // The pack's ledge is clamped to 0..1. A non-finite value, or a missing pack, falls back to
    // defaultLedge.
    return std::isfinite(l) ? std::clamp(l, 0.0, 1.0) : defaultLedge;
}

void StageView::animate(AnimatedValue& value, double to, const Animation& animation) {
    // The animation is retargeted from its current value at the present time, then the frame timer
    // is started if it is idle.
    value.retarget(to, animation, now());
    ensureTicking();
}

void StageView::onChange(const StageChange& change) {
    const auto flag = [&](bool v) { return v ? 1.0 : 0.0; };
    switch (change.property) {
    case StageProperty::open:
        animate(open, flag(model->open()), change.animation);
        break;
    case StageProperty::peeked:
        animate(peeked, flag(model->peeked()), change.animation);
        break;
    case StageProperty::bubble:
        animate(bubble, flag(model->bubble()), change.animation);
        break;
    case StageProperty::bounce:
        animate(bounce, flag(model->bounce()), change.animation);
        break;
    // Other properties only trigger the refreshes below.
    default:
        break;
    }
    // Every change refreshes the close fade, the click regions and the drawn region, whatever
    // property changed.
    refreshCloseButton();
    refreshRegions();
    refreshDrawn();
    update();
    if (QAccessible::isActive()) {
        // The parts offered to assistive technology follow the flags.
        QAccessibleEvent event(this, QAccessible::ObjectReorder);
        QAccessible::updateAccessibility(&event);
    }
}

void StageView::refreshCloseButton() {
    const double target = model->showsClose() ? 1.0 : 0.0;
    // Comparing with the current target keeps a running fade from restarting on each unrelated
    // change.
    if (closeVisible.to == target)
        return;
    // With reduced motion, a default Animation replaces the 0.12 s ease-out.
    animate(closeVisible, target, reduceMotion ? Animation{} : Animation::easeOut(0.12));
}

void StageView::ensureTicking() {
    if (!frameTimer.isActive())
        frameTimer.start();
}

void StageView::advanceAnimations() {
    const double t = now();
    // The timer stops only once all five values have settled. This last tick still refreshes and
    // repaints, so the final state is drawn.
    const bool settled = open.settled(t) && peeked.settled(t) && bubble.settled(t) && bounce.settled(t) &&
                         closeVisible.settled(t);
    if (settled)
        frameTimer.stop();
    refreshDrawn();
    update();
}

bool StageView::hasCharacterImage() const {
    const auto& pack = model->pack();
    const auto line = model->line();
    // A character image needs a pack, a current line and an art store. The image is looked up by
    // the line's expression.
    if (!pack || !line || !art)
        return false;
    const auto a = art->art(*pack);
    return a && a->image(line->expression).has_value();
}

std::vector<StageView::Pill> StageView::currentPills() const {
    std::vector<Pill> pills;
    // While answers show, the model's actions are replaced by fixed Later and Done pills. Their
    // ids, "later" and "done", are what pressPill recognises.
    if (model->showsAnswers()) {
        pills.push_back({QStringLiteral("Later"), false, {}, "later"});
        pills.push_back({QStringLiteral("Done"), true, {}, "done"});
    } else {
        for (const auto& a : model->actions())
            pills.push_back({QString::fromStdString(a.title), a.prominent, {}, a.id});
    }
    return pills;
}

double StageView::maxBubbleHeight() const {
    // The bubble may grow down to the panel's foot, less the room kept for its shadow.
    return Metrics::height - bubbleTop(notch) - shadowRoom;
}

QFont StageView::speakerFont() {
    QFont f = WRType::jakarta(9.5, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    f.setCapitalization(QFont::AllUppercase);
    return f;
}
QFont StageView::lineFont() {
    return WRType::jakarta(13.5, QFont::DemiBold);
}
QFont StageView::pillFont() {
    return PillButton::font();
}

StageView::BubbleLayout StageView::layoutBubble(const std::optional<std::string>& speaker,
                                                const std::string& text, const std::vector<Pill>& pillsIn,
                                                double maxHeight) {
    BubbleLayout out;
    const double inner = bubbleWidth - 2 * bubbleHPad;
    double y = bubbleVPad;
    bool first = true;
    // Spacing goes only between stacked items, never before the first one.
    const auto gap = [&] {
        if (!first)
            y += stackSpacing;
        first = false;
    };

    if (speaker) {
        gap();
        const QFontMetricsF fm(speakerFont());
        out.speakerText = QString::fromStdString(*speaker).toUpper();
        // The speaker's width is capped at the inner width, then centred in it.
        const double w = std::min(inner, fm.horizontalAdvance(out.speakerText));
        out.speaker = QRectF(bubbleHPad + (inner - w) / 2, y, w, fm.height());
        y += fm.height();
    }

    // What the pills need below the line.
    double pillsHeight = 0;
    // Pill height is measured with an empty title and used for every pill.
    const double pillHeight = PillButton::size(QString()).height();
    if (!pillsIn.empty())
        pillsHeight = stackSpacing + pillTopInset + pillHeight;

    gap();
    const QFont lf = lineFont();
    const QFontMetricsF lfm(lf);
    const double lineHeight = lfm.lineSpacing();
    // This is the room left for text. For example: maxHeight 200, y at 30, pills taking 40, and
    // padding 9 leave 121. With a line spacing of 18 and a leading of 1, floor(122 / 18) = 6 lines
    // fit. The leading is added back because the last line needs none.
    const double available = maxHeight - y - pillsHeight - bubbleVPad;
    // At least one line is kept, even when no room is left.
    const int maxLines = std::max(1, static_cast<int>(std::floor((available + lfm.leading()) / lineHeight)));
    QTextLayout layout(QString::fromStdString(text), lf);
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList lines;
    const QString all = layout.text();
    bool cut = false;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(inner);
        // A line created after maxLines is the signal that text overflows; it is laid out but not
        // kept.
        if (lines.size() == maxLines) {
            cut = true;
            break;
        }
        // Trimming drops the spaces at a wrap point.
        lines << all.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    if (cut && !lines.isEmpty()) {
        // Too long for the panel: the last line that fits ends with an ellipsis.
        const QString rest = all.mid(all.indexOf(lines.last())).simplified();
        lines.last() = lfm.elidedText(rest, Qt::ElideRight, inner);
    }
    // An empty text still gets one empty line, so the bubble keeps a line's height.
    if (lines.isEmpty())
        lines << QString();
    out.textLines = lines;
    // The height is n line spacings less one leading, matching the maxLines count above.
    const double textHeight = lines.size() * lineHeight - (lines.size() > 0 ? lfm.leading() : 0);
    out.text = QRectF(bubbleHPad, y, inner, textHeight);
    y += textHeight;

    if (!pillsIn.empty()) {
        y += stackSpacing + pillTopInset;
        double rowWidth = 0;
        std::vector<QSizeF> sizes;
        for (const auto& p : pillsIn) {
            const QSizeF s = PillButton::size(p.title);
            sizes.push_back(s);
            rowWidth += s.width();
        }
        // The row's width includes the gaps between pills. The row is centred within the inner
        // width.
        rowWidth += pillSpacing * double(pillsIn.size() - 1);
        double x = bubbleHPad + (inner - rowWidth) / 2;
        for (std::size_t i = 0; i < pillsIn.size(); ++i) {
            Pill p = pillsIn[i];
            p.rect = QRectF(QPointF(x, y), sizes[i]);
            out.pills.push_back(p);
            x += sizes[i].width() + pillSpacing;
        }
        y += pillHeight;
    }
    y += bubbleVPad;
    // The width is always bubbleWidth; only the height follows the content.
    out.size = QSizeF(bubbleWidth, y);
    return out;
}

StageView::BubbleLayout StageView::bubbleLayout() const {
    const auto line = model->line();
    return layoutBubble(model->speaker(), line ? line->text : std::string(), currentPills(),
                        maxBubbleHeight());
}

StageView::Frame StageView::frame() const {
    return frame(bubbleLayout());
}

StageView::Frame StageView::frame(const BubbleLayout& layout) const {
    const double t = now();
    const double W = notch.width(), H = notch.height();
    // All geometry here is sampled from the animated values at one instant, so parts move
    // together.
    const double o = open.value(t), p = peeked.value(t), b = bubble.value(t), k = bounce.value(t);
    const double l = ledge();
    Frame f;
    // The width mixes from notch + ears (closed) to the open width. At o = 0.5 it is halfway
    // between them.
    const double islandW = Motion::mix(W + 2 * Metrics::ear, openIslandWidth(notch), o);
    const double islandH = Motion::mix(H, openIslandHeight(notch, l), o);
    f.island = centred(islandW, 0, islandH);
    f.islandRadius = Motion::mix(Metrics::closedRadius, Metrics::openRadius, o);
    // With drawsClosedIsland the island stays fully opaque when closed; otherwise it fades with
    // the open value.
    f.islandOpacity = drawsClosedIsland ? 1.0 : clamp01(o);

    // Asking for the image cuts the character's art: a closed island at rest does not need it.
    f.drawsCharacter = (p > 0 || model->peeked()) && hasCharacterImage();
    // The character slides from 0.9 of the ledge's cell-height above its peeked top down to that
    // top, as p goes from 0 to 1.
    const double hiddenTop = peekedTop(notch) - 0.9 * l * Metrics::cell;
    f.character = centred(Metrics::cell, Motion::mix(hiddenTop, peekedTop(notch), p), Metrics::cell);
    // A bounce swells the character up to 5 %.
    f.characterScale = Motion::mix(1, 1.05, k);
    f.characterOpacity = clamp01(p);

    f.bubble = centred(bubbleWidth, bubbleTop(notch), layout.size.height());
    f.bubbleScale = Motion::mix(0.9, 1, b);
    f.bubbleOpacity = clamp01(b);
    // The close button follows the bubble's unscaled rectangle. paintBubble and drawnRegion apply
    // the bubble's scale to it.
    f.closeButton = closeButtonOf(f.bubble);
    f.closeOpacity = clamp01(closeVisible.value(t));
    return f;
}

// Click regions follow the model's flags, not the animated values, so they switch at once while
// animations still run.
std::vector<Rect> StageView::clickRects() const {
    std::vector<Rect> rects;
    const auto add = [&](const QRectF& r) { rects.push_back(Rect{r.x(), r.y(), r.width(), r.height()}); };
    if (model->open())
        add(centred(openIslandWidth(notch), 0, openIslandHeight(notch, ledge())));
    if (model->peeked() && hasCharacterImage())
        add(centred(Metrics::cell, peekedTop(notch), Metrics::cell));
    const QRectF bubbleRect = centred(bubbleWidth, bubbleTop(notch), bubbleLayout().size.height());
    if (model->bubble())
        add(bubbleRect);
    const QRectF close = closeButtonOf(bubbleRect);
    if (model->showsClose())
        add(close);
    // Right after closing, the close button's rectangle stays clickable. A click there becomes
    // hitTest's grace target, which does nothing, instead of passing through to the window below.
    if (model->justClosed())
        add(close);
    return rects;
}

bool StageView::holdsControls() const {
    return model->bubble() && !currentPills().empty();
}

void StageView::refreshRegions() {
    auto rects = clickRects();
    const bool controls = holdsControls();
    // A change is emitted only when the rectangles or the controls flag actually differ.
    if (rects == lastRegions && controls == lastControls)
        return;
    lastRegions = rects;
    lastControls = controls;
    if (regions)
        regions->set(std::move(rects), controls);
    emit clickRegionsChanged();
}

namespace {

QRegion regionOf(const QPainterPath& path) {
    // The path is flattened to a polygon, and winding fill turns it into a pixel region.
    return QRegion(path.toFillPolygon().toPolygon(), Qt::WindingFill);
}

} // namespace

QRegion StageView::drawnRegion() const {
    return drawnRegion(frame());
}

QRegion StageView::drawnRegion(const Frame& f) const {
    QRegion region;
    if (f.islandOpacity > 0)
        region += regionOf(IslandShape{Metrics::ear, f.islandRadius}.path(f.island));
    if (f.drawsCharacter && f.characterOpacity > 0) {
        // Pack and line exist here, because drawsCharacter requires hasCharacterImage.
        const auto img = art->image(*model->pack(), model->line()->expression);
        const QSizeF scaled = f.character.size() * f.characterScale;
        const QSize size(std::max(1, qRound(scaled.width())), std::max(1, qRound(scaled.height())));
        if (img && !img->isNull()) {
            // The mask is rebuilt only when the image or its pixel size changes; the size changes
            // on each frame of a bounce.
            if (characterMaskKey != img->cacheKey() || characterMaskSize != size) {
                // Half-covered pixels count as drawn: the outline keeps its antialiased edge.
                const QImage mask = img->scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                        .createAlphaMask(Qt::ThresholdAlphaDither);
                characterMask = QRegion(QBitmap::fromImage(mask));
                characterMaskKey = img->cacheKey();
                characterMaskSize = size;
            }
            // Anchored at the bottom centre, matching the scale paintEvent applies.
            const QPointF anchor(f.character.center().x(), f.character.bottom());
            const QPointF topLeft(anchor.x() - scaled.width() / 2, anchor.y() - scaled.height());
            region += characterMask.translated(topLeft.toPoint());
        }
    }
    if (f.bubbleOpacity > 0) {
        // This is the same transform paintBubble uses: scaled about the bubble's top centre.
        QTransform t;
        t.translate(f.bubble.center().x(), f.bubble.top());
        t.scale(f.bubbleScale, f.bubbleScale);
        t.translate(-f.bubble.width() / 2, 0);
        region += regionOf(t.map(BubbleShape{14, 8}.path(QRectF(QPointF(0, 0), f.bubble.size()))));
        if (f.closeOpacity > 0) {
            QPainterPath close;
            // The close circle is grown a point on each side and two below, toward its shadow.
            close.addEllipse(f.closeButton.translated(-f.bubble.topLeft()).adjusted(-1, -1, 1, 2));
            region += regionOf(t.map(close));
        }
    }
    return region;
}

void StageView::refreshDrawn() {
    QRegion drawn = drawnRegion();
    if (drawn == lastDrawn)
        return;
    lastDrawn = std::move(drawn);
    emit drawnRegionChanged();
}

// Only one shadow image is cached, keyed by size and device pixel ratio.
const QImage& StageView::shadowFor(const QSizeF& size, double radius, double blur, double dpr) {
    if (!shadow.isNull() && shadowSize == size && shadowDpr == dpr)
        return shadow;
    QImage img = SoftShadow::make(BubbleShape{radius, 8}.path(QRectF(QPointF(0, 0), size)), size, blur, dpr);
    shadow = img;
    shadowSize = size;
    shadowDpr = dpr;
    return shadow;
}

void StageView::paintBubble(QPainter& p, const Frame& f, const BubbleLayout& layout) {
    p.save();
    p.setOpacity(f.bubbleOpacity);
    // Scaled about its top centre.
    p.translate(f.bubble.center().x(), f.bubble.top());
    p.scale(f.bubbleScale, f.bubbleScale);
    p.translate(-f.bubble.width() / 2, 0);
    const QRectF local(QPointF(0, 0), f.bubble.size());

    const double dpr = devicePixelRatioF();
    const QImage& sh = shadowFor(local.size(), 14, bubbleShadowBlur, dpr);
    p.save();
    p.setOpacity(f.bubbleOpacity * bubbleShadowOpacity);
    // The image's origin is moved back by the blur and down by the offset, so the shadow falls
    // below the bubble.
    p.drawImage(QPointF(-bubbleShadowBlur, -bubbleShadowBlur + bubbleShadowOffset), sh);
    p.restore();

    p.setPen(Qt::NoPen);
    p.setBrush(Palette::white);
    p.drawPath(BubbleShape{14, 8}.path(local));

    if (layout.speaker) {
        p.setFont(speakerFont());
        p.setPen(Palette::blue);
        p.drawText(QRectF(0, layout.speaker->top(), local.width(), layout.speaker->height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, layout.speakerText);
    }
    p.setFont(lineFont());
    p.setPen(Palette::ink);
    // Lines step by the line spacing from the layout's text top, as layoutBubble counted them.
    const QFontMetricsF lfm(lineFont());
    double y = layout.text.top();
    for (const auto& line : layout.textLines) {
        p.drawText(QRectF(layout.text.left(), y, layout.text.width(), lfm.height()),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, line);
        y += lfm.lineSpacing();
    }
    for (const auto& pill : layout.pills) {
        // A pill is drawn pressed while the current press is on its action.
        const bool down = pressed.target == Target::pill && pressed.action == pill.action;
        PillButton::paint(p, pill.rect, pill.title, pill.prominent, down);
    }
    // The close button belongs to the bubble: it fades and scales with it.
    paintCloseButton(p, f.closeButton.translated(-f.bubble.topLeft()), f.bubbleOpacity * f.closeOpacity);
    p.restore();
}

void StageView::paintCloseButton(QPainter& p, const QRectF& r, double opacity) {
    if (opacity <= 0)
        return;
    p.save();
    p.setOpacity(opacity);
    // A soft shadow one point below the circle.
    for (int i = 3; i >= 1; --i) {
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 16));
        // Three rings, widening 0.6 per step at alpha 16, overlap so the shadow darkens toward the
        // circle.
        p.drawEllipse(r.translated(0, 1).adjusted(-i * 0.6, -i * 0.6, i * 0.6, i * 0.6));
    }
    p.setBrush(Palette::white);
    p.drawEllipse(r);
    const double s = 7.5;
    Symbols::paint(p, "xmark", QRectF(r.center().x() - s / 2, r.center().y() - s / 2, s, s), WRColor::slate);
    p.restore();
}

void StageView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    // Source mode clears the previous frame to full transparency; drawing then goes back to normal
    // blending.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.fillRect(rect(), Qt::transparent);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);

    const BubbleLayout layout = bubbleLayout();
    const Frame f = frame(layout);
    // Art decoded since the last change shows up here first.
    if (QRegion drawn = drawnRegion(f); drawn != lastDrawn) {
        lastDrawn = std::move(drawn);
        emit drawnRegionChanged();
    }
    if (f.islandOpacity > 0) {
        p.save();
        p.setOpacity(f.islandOpacity);
        p.setPen(Qt::NoPen);
        p.setBrush(Palette::island);
        p.drawPath(IslandShape{Metrics::ear, f.islandRadius}.path(f.island));
        p.restore();
    }
    if (f.drawsCharacter && f.characterOpacity > 0) {
        const auto img = art->image(*model->pack(), model->line()->expression);
        if (img) {
            p.save();
            p.setOpacity(f.characterOpacity);
            // The hop swells the character about its bottom centre.
            const QPointF anchor(f.character.center().x(), f.character.bottom());
            p.translate(anchor);
            p.scale(f.characterScale, f.characterScale);
            p.translate(-anchor);
            p.drawImage(f.character, *img);
            p.restore();
        }
    }
    if (f.bubbleOpacity > 0)
        paintBubble(p, f, layout);
}

StageView::Hit StageView::hitTest(QPointF point) const {
    const BubbleLayout layout = bubbleLayout();
    const Frame f = frame(layout);
    // Tests go front to back: close button, then grace, then the bubble and its pills, then the
    // character, then the island.
    if (model->showsClose() && f.closeButton.contains(point))
        return {Target::close, {}};
    if (model->justClosed() && f.closeButton.contains(point))
        return {Target::grace, {}};
    if (model->bubble() && f.bubble.contains(point)) {
        // Pill rectangles are bubble-local. The bubble's scale is ignored, matching the settled
        // layout.
        const QPointF local = point - f.bubble.topLeft();
        for (const auto& pill : layout.pills) {
            if (pill.rect.contains(local))
                return {Target::pill, pill.action};
        }
        return {Target::bubble, {}};
    }
    if (model->peeked() && f.drawsCharacter && f.character.contains(point))
        return {Target::character, {}};
    if (model->open() && f.island.contains(point))
        return {Target::island, {}};
    return {};
}

void StageView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    // The press is stored, so a release acts only on the same target and action.
    pressed = hitTest(event->position());
    update();
    event->accept();
}

void StageView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    const Hit released = hitTest(event->position());
    const Hit was = std::exchange(pressed, Hit{});
    update();
    event->accept();
    // Moving off the pressed target before release cancels the press.
    if (released != was)
        return;
    switch (released.target) {
    case Target::close:
        pressClose();
        break;
    case Target::pill:
        pressPill(released.action);
        break;
    case Target::character:
        pressCharacter();
        break;
    default:
        break;
    }
}

void StageView::pressCharacter() {
    model->poke();
}

void StageView::pressPill(const std::string& action) {
    // "later" and "done" are answers only while answers show. Any other id goes to act.
    if (model->showsAnswers() && action == "later")
        model->answer(StageModel::Answer::later);
    else if (model->showsAnswers() && action == "done")
        model->answer(StageModel::Answer::done);
    else
        model->act(action);
}

void StageView::pressClose() {
    model->close();
}

void StageView::mouseMoveEvent(QMouseEvent* event) {
    // Move, enter and leave events each report pointer movement.
    emit pointerMoved();
    event->accept();
}

void StageView::enterEvent(QEnterEvent*) {
    emit pointerMoved();
}

void StageView::leaveEvent(QEvent*) {
    emit pointerMoved();
}

} // namespace wrenlings
