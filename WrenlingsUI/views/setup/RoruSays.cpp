/*
 * Draws the guide's speech in the onboarding card: a centred speaker label, the current line
 * wrapped to the width, and an optional smaller note beneath it. layoutFor stacks these parts top
 * to bottom, and both heightForWidth and paintEvent use it, so the measured height and the drawing
 * always agree. setContent and setSkip keep the accessible name and the optional skip action in
 * step with what is shown. CardBubble paints the white bubble behind the card and keeps its soft
 * shadow cached between paints.
 */
#include "RoruSays.h"

#include "WrenlingsUI/views/stage/BubbleShape.h"
#include "WrenlingsUI/views/kit/Palette.h"
#include "WrenlingsUI/views/kit/SoftShadow.h"
#include "WrenlingsUI/views/kit/TextBlock.h"
#include "WrenlingsUI/views/kit/WRType.h"
#include "WrenlingsUI/views/kit/WidgetAccessible.h"

#include "WrenlingsUI/models/setup/OnboardingModel.h"

#include <QFontMetricsF>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace wrenlings {

namespace {
const QString speakerName = QStringLiteral("Roru");
} // namespace

// Height-for-width lets layouts ask for the height the wrapped text needs at the width they give;
// describe sets an accessible name even before any content arrives.
RoruSays::RoruSays(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    describe();
}

QFont RoruSays::speakerFont() {
    QFont f = WRType::jakarta(9.5, QFont::Bold);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    f.setCapitalization(QFont::AllUppercase);
    return f;
}

QFont RoruSays::lineFont() {
    return WRType::jakarta(15.5, QFont::DemiBold);
}

QFont RoruSays::noteFont() {
    return WRType::jakarta(12, QFont::Normal);
}

// Identical content returns early, so nothing is relaid out or repainted; otherwise updateGeometry
// makes the parent layout ask for the new height.
void RoruSays::setContent(const QString& text, std::optional<QString> note, QStringList reserving) {
    if (text == lineText && note == noteText && reserving == reserved)
        return;
    lineText = text;
    noteText = std::move(note);
    reserved = std::move(reserving);
    describe();
    updateGeometry();
    update();
}

// Only the presence of a skip action changes the description, so swapping one action for another
// skips describe.
void RoruSays::setSkip(std::function<void()> skip) {
    const bool changed = static_cast<bool>(skip) != static_cast<bool>(skipAction);
    skipAction = std::move(skip);
    if (changed)
        describe();
}

void RoruSays::setOpacity(double value) {
    if (value == opacity)
        return;
    opacity = value;
    update();
}

// The name reads as the speaker, a colon, the line, then the note, and the goodbye title is listed
// as an action only while a skip is set.
void RoruSays::describe() {
    QString name = speakerName + QStringLiteral(": ") + lineText;
    if (noteText)
        name += QLatin1Char(' ') + *noteText;
    setAccessibleName(name);
    WidgetAccessible::Description d;
    d.role = QAccessible::StaticText;
    if (skipAction)
        d.actions = {QString::fromUtf8(OnboardingModel::skipGoodbyeTitle.data(),
                                       qsizetype(OnboardingModel::skipGoodbyeTitle.size()))};
    WidgetAccessible::describe(this, d);
    // The NameChanged event is only built when an assistive client is listening.
    if (QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&event);
    }
}

void RoruSays::accessibleAction(const QString& name) {
    if (skipAction && name == QString::fromUtf8(OnboardingModel::skipGoodbyeTitle.data(),
                                                qsizetype(OnboardingModel::skipGoodbyeTitle.size()))) {
        // A copy is called so the action survives if running it replaces skipAction through
        // setSkip.
        auto skip = skipAction;
        skip();
    }
}

RoruSays::Layout RoruSays::layoutFor(double width) const {
    Layout out;
    const QFontMetricsF sfm(speakerFont());
    out.speaker = QRectF(0, 0, width, sfm.height());
    double y = out.speaker.bottom() + spacing;

    const QFont lf = lineFont();
    out.lineLines = TextBlock::wrap(lineText, lf, width, 0);
    double lineHeight = TextBlock::linesHeight(int(out.lineLines.size()), lf, lineSpacing);
    // Each reserved string is wrapped at the same width and the tallest wins. If the line wraps to
    // one row but a reserved string wraps to three, the line's box stays three rows tall, so the
    // card keeps its height between lines.
    for (const QString& r : reserved)
        lineHeight = std::max(lineHeight, TextBlock::linesHeight(int(TextBlock::wrap(r, lf, width, 0).size()),
                                                                 lf, lineSpacing));
    out.line = QRectF(0, y, width, lineHeight);
    y = out.line.bottom();

    if (noteText) {
        // The note sits below the line with the normal spacing plus its own extra padding.
        y += spacing + notePadding;
        const QFont nf = noteFont();
        out.noteLines = TextBlock::wrap(*noteText, nf, width, 0);
        const double h = TextBlock::linesHeight(int(out.noteLines.size()), nf, noteLineSpacing);
        out.note = QRectF(0, y, width, h);
        y += h;
    }
    out.height = y;
    return out;
}

QSize RoruSays::sizeHint() const {
    return {286, heightForWidth(286)};
}

int RoruSays::heightForWidth(int width) const {
    // Rounding up keeps the last text row from being clipped by a fractional height.
    return static_cast<int>(std::ceil(layoutFor(width).height));
}

void RoruSays::paintEvent(QPaintEvent*) {
    // A fully transparent card paints nothing.
    if (opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(opacity);
    const Layout l = layoutFor(width());
    p.setFont(speakerFont());
    p.setPen(Palette::blue);
    p.drawText(l.speaker, Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, speakerName);
    // The line sits centred in the space the reserved lines keep.
    const double used = TextBlock::linesHeight(int(l.lineLines.size()), lineFont(), lineSpacing);
    const QRectF line(l.line.left(), l.line.top() + (l.line.height() - used) / 2, l.line.width(), used);
    TextBlock::paint(p, line, l.lineLines, lineFont(), Palette::ink, Qt::AlignHCenter, lineSpacing);
    if (l.note)
        TextBlock::paint(p, *l.note, l.noteLines, noteFont(), Palette::body, Qt::AlignHCenter,
                         noteLineSpacing);
}

void CardBubble::paint(QPainter& p, const QRectF& rect, double dpr) {
    const BubbleShape shape{cornerRadius, tail};
    // The shadow is rebuilt only when the bubble's size or the device pixel ratio changes.
    if (shadow.isNull() || shadowSize != rect.size() || shadowDpr != dpr) {
        shadow =
            SoftShadow::make(shape.path(QRectF(QPointF(0, 0), rect.size())), rect.size(), shadowRadius, dpr);
        // The mask is black; the shadow's colour (10, 20, 60) is laid over it once.
        QPainter t(&shadow);
        // SourceIn keeps the mask's alpha and replaces only its colour; the fill uses logical
        // units because the image's pixel size is scaled by dpr.
        t.setCompositionMode(QPainter::CompositionMode_SourceIn);
        t.fillRect(QRectF(QPointF(0, 0), QSizeF(shadow.size()) / dpr), QColor(10, 20, 60));
        shadowSize = rect.size();
        shadowDpr = dpr;
    }
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.save();
    // The shadow's own opacity multiplies the painter's, so a fading card fades its shadow with
    // it.
    p.setOpacity(p.opacity() * shadowOpacity);
    // The shadow is drawn up and left by shadowRadius and moved down by shadowOffset.
    p.drawImage(rect.topLeft() + QPointF(-shadowRadius, -shadowRadius + shadowOffset), shadow);
    p.restore();
    p.setPen(Qt::NoPen);
    p.setBrush(Palette::white);
    p.drawPath(shape.path(rect));
    p.restore();
}

} // namespace wrenlings
