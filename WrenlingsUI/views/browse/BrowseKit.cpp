/*
 * Converts catalog text and pictures into Qt values and paints the pieces the Browse views share:
 * symbols through a process-wide cache, circular faces with an accent ring, and plain text laid
 * out by one private helper. wrap, wrappedHeight and drawWrapped all go through layOut, so a
 * measured height and the painted lines come from the same line breaks. Thumbnails keeps one
 * converted image per live picture. Later folds any number of requests in one event-loop turn into
 * a single call on a later turn. WrappedText and Spinner are small widgets built on these helpers.
 */
#include "BrowseKit.h"

#include "WrenlingsUI/views/kit/Symbols.h"
#include "WrenlingsUI/views/kit/WRColor.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTextLayout>
#include <QTimer>

#include <cmath>
#include <tuple>

namespace wrenlings::BrowseKit {

QString text(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QImage image(const RgbaImage& picture) {
    // The buffer must hold exactly width × height × 4 bytes. A 2×3 picture needs 24, and any other
    // size gives a null image.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.pixels.size() != static_cast<std::size_t>(picture.width) * picture.height * 4)
        return {};
    // The first QImage only wraps the picture's buffer. convertToFormat builds a new image that
    // owns its pixels, so the result does not depend on `picture` staying alive.
    return QImage(picture.pixels.data(), picture.width, picture.height, picture.width * 4,
                  QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

void drawSymbol(QPainter& painter, std::string_view name, const QRectF& target, const QColor& color) {
    if (target.isEmpty())
        return;
    // A painter with no device falls back to a ratio of 1.
    const double dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    using Key = std::tuple<std::string, int, QRgb, int>;
    static std::map<Key, QImage> cache;
    // The side is kept in quarter points, so a 13×13 target gives 52, and the ratio is kept in
    // hundredths, so 2.0 gives 200. Sizes and ratios that round the same share one cache entry.
    const int side = static_cast<int>(std::lround(std::max(target.width(), target.height()) * 4));
    const Key key{std::string(name), side, color.rgba(), static_cast<int>(std::lround(dpr * 100))};
    auto it = cache.find(key);
    if (it == cache.end()) {
        // The whole cache is dropped once it passes 256 entries rather than evicting one at a
        // time.
        if (cache.size() > 256)
            cache.clear();
        auto rendered = Symbols::image(name, side / 4.0, color, dpr);
        // A failed render is cached as a null image, so it is not retried, and the check below
        // then draws nothing.
        it = cache.emplace(key, rendered.value_or(QImage())).first;
    }
    if (it->second.isNull())
        return;
    const double s = std::max(target.width(), target.height());
    // The image fills a square on the target's centre with the target's larger side, so a
    // non-square target is overrun along its shorter side.
    const QRectF square(target.center().x() - s / 2, target.center().y() - s / 2, s, s);
    painter.save();
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(square, it->second);
    painter.restore();
}

void paintFace(QPainter& p, const QRectF& frame, const std::optional<QImage>& picture, double overhang,
               const QColor& disc) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPainterPath clip;
    clip.addEllipse(frame);
    // Intersecting keeps any clip the caller already set.
    p.setClipPath(clip, Qt::IntersectClip);
    p.setPen(Qt::NoPen);
    p.setBrush(disc);
    if (picture && !picture->isNull()) {
        // With a 22-point frame at y 0 and an overhang of 6, the overlay spans −6 to 28. The disc
        // is 22 wide, spanning −6 to 16, and the picture is drawn from −5 to 29. The ellipse clip
        // keeps only the frame's circle of both.
        const QRectF overlay = frame.adjusted(-overhang, -overhang, overhang, overhang);
        p.drawEllipse(QRectF(frame.left(), overlay.top(), frame.width(), frame.height()));
        p.drawImage(overlay.translated(0, 1), *picture);
    } else {
        p.drawEllipse(frame);
    }
    p.restore();
}

void paintRing(QPainter& p, const QPointF& centre, double radius, double opacity) {
    if (opacity <= 0)
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    // Multiplies rather than replaces, so a faded painter fades the ring too.
    p.setOpacity(p.opacity() * opacity);
    p.setPen(QPen(WRColor::accent, 1.5));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(centre, radius, radius);
    p.restore();
}

void styleScrollBar(QScrollBar* bar) {
    if (!bar)
        return;
    // The zero-height add-line and sub-line parts remove the arrow buttons, and the transparent
    // pages let the background show around the handle.
    bar->setStyleSheet(QStringLiteral(
        "QScrollBar:vertical { width: 10px; background: transparent; margin: 0; }"
        "QScrollBar::handle:vertical { background: #d3d8e0; border-radius: 3px; min-height: 28px; margin: "
        "2px 2px; }"
        "QScrollBar::handle:vertical:hover { background: #b9c0cb; }"
        "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
        "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: transparent; }"));
}

namespace {

// Owns the layout so callers can read its lines after layOut returns. `text` is kept because each
// line's textStart indexes into it.
struct Laid {
    QString text;
    std::unique_ptr<QTextLayout> layout;
    double height = 0;
    int lines = 0;
};

Laid layOut(const std::vector<Run>& runs, const QFont& font, double width, double extraSpacing,
            Qt::Alignment alignment, const QColor& color) {
    Laid laid;
    QList<QTextLayout::FormatRange> formats;
    for (const auto& run : runs) {
        if (run.color) {
            QTextLayout::FormatRange range;
            // Each coloured run's range starts at the length of the text joined so far. A run
            // without a colour gets no range and draws in the pen's colour.
            range.start = static_cast<int>(laid.text.size());
            range.length = static_cast<int>(run.text.size());
            range.format.setForeground(*run.color);
            formats.append(range);
        }
        laid.text += run.text;
    }
    // Line breaks inside catalog text are shown as spaces: the layout draws one paragraph.
    laid.text.replace(QChar('\n'), QChar(' '));
    // Each replacement swaps one character for one, so the format ranges' offsets stay valid.
    laid.text.replace(QChar::LineSeparator, QChar(' '));
    laid.layout = std::make_unique<QTextLayout>(laid.text, font);
    QTextOption option(alignment);
    // A word wider than the line is broken inside the word instead of overflowing.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    laid.layout->setTextOption(option);
    laid.layout->setFormats(formats);
    (void)color;
    laid.layout->beginLayout();
    double y = 0;
    // Clamped to at least 1 so a zero or negative width still gives a layout.
    const double w = std::max(1.0, width);
    for (;;) {
        QTextLine line = laid.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(w);
        // Spacing is added only between lines. Three 16-point lines with 4 extra give 16 + 4 + 16
        // + 4 + 16 = 56.
        if (laid.lines > 0)
            y += extraSpacing;
        line.setPosition(QPointF(0, y));
        y += line.height();
        ++laid.lines;
    }
    laid.layout->endLayout();
    laid.height = laid.lines == 0 ? 0 : y;
    return laid;
}

} // namespace

QStringList wrap(const QString& text, const QFont& font, double width, int maxLines) {
    Laid laid = layOut({Run{text, std::nullopt}}, font, width, 0, Qt::AlignLeft, Qt::black);
    QStringList lines;
    for (int i = 0; i < laid.layout->lineCount(); ++i) {
        const QTextLine line = laid.layout->lineAt(i);
        if (maxLines > 0 && i == maxLines - 1 && laid.layout->lineCount() > maxLines) {
            lines << QFontMetricsF(font).elidedText(laid.text.mid(line.textStart()), Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space left at each wrap point.
        lines << laid.text.mid(line.textStart(), line.textLength()).trimmed();
    }
    return lines;
}

double wrappedHeight(const std::vector<Run>& runs, const QFont& font, double width, double extraSpacing,
                     int maxLines) {
    Laid laid = layOut(runs, font, width, extraSpacing, Qt::AlignLeft, Qt::black);
    if (maxLines > 0 && laid.lines > maxLines) {
        // The height stops at the bottom of the last allowed line and includes the spacing before
        // it.
        const QTextLine last = laid.layout->lineAt(maxLines - 1);
        return last.position().y() + last.height();
    }
    return laid.height;
}

void drawWrapped(QPainter& painter, const std::vector<Run>& runs, const QFont& font, const QColor& color,
                 const QPointF& origin, double width, double extraSpacing, Qt::Alignment alignment,
                 int maxLines) {
    Laid laid = layOut(runs, font, width, extraSpacing, alignment, color);
    painter.save();
    painter.setPen(color);
    painter.setFont(font);
    const int count = laid.layout->lineCount();
    const bool cut = maxLines > 0 && count > maxLines;
    for (int i = 0; i < count; ++i) {
        const QTextLine line = laid.layout->lineAt(i);
        // The last allowed line is drawn as one elided single line in the pen's colour. Earlier
        // lines are drawn by QTextLine with their run colours.
        if (cut && i == maxLines - 1) {
            const QString rest =
                QFontMetricsF(font).elidedText(laid.text.mid(line.textStart()), Qt::ElideRight, width);
            painter.drawText(QRectF(origin.x(), origin.y() + line.position().y(), width, line.height()),
                             static_cast<int>(alignment | Qt::AlignTop | Qt::TextSingleLine), rest);
            break;
        }
        line.draw(&painter, origin);
    }
    painter.restore();
}

std::optional<QImage> Thumbnails::get(const std::shared_ptr<const RgbaImage>& picture) {
    if (!picture)
        return std::nullopt;
    // Above 96 entries, entries whose picture has been released are purged before the lookup.
    if (cache.size() > 96)
        std::erase_if(cache, [](const auto& entry) { return entry.second.source.expired(); });
    auto it = cache.find(picture.get());
    // Entries are keyed by address. One counts only if its weak pointer still locks to this same
    // picture, so a new picture at a reused address is converted afresh and replaces the stale
    // entry.
    if (it != cache.end() && it->second.source.lock() == picture)
        return it->second.image;
    QImage converted = image(*picture);
    // A failed conversion is not cached and yields no image.
    if (converted.isNull())
        return std::nullopt;
    cache[picture.get()] = Entry{picture, converted};
    return converted;
}

Later::Later(std::function<void()> body, QObject* parent) : QObject(parent), body(std::move(body)) {}

void Later::operator()() {
    if (isPending)
        return;
    // The flag is set before scheduling, so later calls in the same turn return early and only one
    // timer is queued.
    isPending = true;
    // With `this` as the timer's context, the call is dropped if the Later is destroyed first.
    QTimer::singleShot(0, this, [this] { flush(); });
}

void Later::flush() {
    if (!isPending)
        return;
    // The flag is cleared before the body runs, so the body can schedule another run. A queued
    // timer that fires after an explicit flush finds nothing pending.
    isPending = false;
    body();
}

WrappedText::WrappedText(QFont font, QColor color, double lineSpacing, QWidget* parent)
    : QWidget(parent), font(std::move(font)), color(std::move(color)), lineSpacing(lineSpacing) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height-for-width lets layouts ask heightForWidth for the wrapped height at the width they
    // offer.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void WrappedText::setRuns(std::vector<Run> value) {
    runs = std::move(value);
    // The accessible name is the runs' joined plain text.
    setAccessibleName(plainText());
    updateGeometry();
    update();
}

QString WrappedText::plainText() const {
    QString all;
    for (const auto& run : runs)
        all += run.text;
    return all;
}

void WrappedText::setAlignment(Qt::Alignment value) {
    alignment = value;
    update();
}

void WrappedText::setMaxLines(int lines) {
    maxLines = lines;
    updateGeometry();
    update();
}

void WrappedText::setTextColor(const QColor& value) {
    color = value;
    update();
}

int WrappedText::heightForWidth(int width) const {
    return static_cast<int>(std::ceil(wrappedHeight(runs, font, width, lineSpacing, maxLines)));
}

QSize WrappedText::sizeHint() const {
    const double natural = QFontMetricsF(font).horizontalAdvance(plainText());
    // The natural one-line width is capped at 320, so a 500-point text hints 320 wide with its
    // wrapped height at that width.
    const int w = static_cast<int>(std::ceil(std::min(natural, 320.0)));
    return {w, heightForWidth(std::max(w, 1))};
}

QSize WrappedText::minimumSizeHint() const {
    // A zero minimum lets layouts shrink the text freely, and it wraps or elides to fit.
    return {0, 0};
}

void WrappedText::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    drawWrapped(p, runs, font, color, QPointF(0, 0), width(), lineSpacing, alignment, maxLines);
}

Spinner::Spinner(QColor color, double side, QWidget* parent)
    : QWidget(parent), color(std::move(color)), side(side), timer(new QTimer(this)) {
    timer->setInterval(80);
    // At 80 ms per step and 12 steps of 30 degrees, the arc makes one turn every 960 ms.
    connect(timer, &QTimer::timeout, this, [this] {
        step = (step + 1) % 12;
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QStringLiteral("In progress"));
    setFixedSize(sizeHint());
}

void Spinner::setColor(const QColor& value) {
    color = value;
    update();
}

QSize Spinner::sizeHint() const {
    const int s = static_cast<int>(std::ceil(side));
    return {s, s};
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const double inset = 1.5;
    QPen pen(color, 1.8, Qt::SolidLine, Qt::RoundCap);
    p.setPen(pen);
    const QRectF r(inset, inset, side - 2 * inset, side - 2 * inset);
    // Qt angles are in sixteenths of a degree. The arc starts at the top, moves 30 degrees
    // clockwise per step and spans 270 degrees clockwise, leaving a 90-degree gap.
    p.drawArc(r, (90 - step * 30) * 16, -270 * 16);
}

void Spinner::showEvent(QShowEvent*) {
    // The timer runs only while the spinner is shown.
    timer->start();
}

void Spinner::hideEvent(QHideEvent*) {
    timer->stop();
}

} // namespace wrenlings::BrowseKit
