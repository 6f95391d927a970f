/*
 * Implements a widget that shows plain text wrapped to its own width. The static functions wrap,
 * linesHeight and paint do the layout and drawing without needing a widget: wrap breaks text into
 * lines, linesHeight measures them and paint draws one per row. The widget's size hints,
 * heightForWidth and paintEvent all call wrap at a width, so the height that layouts ask for and
 * the lines that are painted come from the same breaking.
 */
#include "TextBlock.h"

#include "WRType.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace wrenlings {

TextBlock::TextBlock(const QString& text, Style style, QWidget* parent)
    : QWidget(parent), content(text), textStyle(std::move(style)) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets a layout give the block more height when it is made narrower.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
    setAttribute(Qt::WA_TranslucentBackground);
}

TextBlock::Style TextBlock::style(double size, QFont::Weight weight, const QColor& color,
                                  Qt::Alignment alignment, int maxLines, double minHeight) {
    Style s;
    s.font = WRType::jakarta(size, weight);
    s.color = color;
    s.alignment = alignment;
    s.maxLines = maxLines;
    s.minHeight = minHeight;
    return s;
}

void TextBlock::setText(const QString& text) {
    // Unchanged text skips the relayout and repaint.
    if (text == content)
        return;
    content = text;
    setAccessibleName(text);
    // The line count, and so the height, may change, so the layout is told to ask for the hints
    // again.
    updateGeometry();
    update();
}

void TextBlock::setStyle(const Style& style) {
    textStyle = style;
    updateGeometry();
    update();
}

void TextBlock::setOpacity(double value) {
    opacity = value;
    // Only how the block is drawn changes, so no geometry update is needed.
    update();
}

QStringList TextBlock::wrap(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList out;
    const QFontMetricsF fm(font);
    for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
        // A paragraph whose advance fits stays whole: the line breaker also counts the last glyph's overhang.
        if (fm.horizontalAdvance(paragraph) <= width) {
            out << paragraph;
            continue;
        }
        QTextLayout layout(paragraph, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            // A width of zero or less is laid out as 1.
            line.setLineWidth(std::max(1.0, width));
            // Trimmed so the space at a break does not start or end a line.
            out << paragraph.mid(line.textStart(), line.textLength()).trimmed();
        }
        layout.endLayout();
        if (paragraph.isEmpty())
            out << QString();
    }
    if (maxLines > 0 && out.size() > maxLines) {
        // The remaining text is squeezed into the last line that is allowed.
        QString rest = out.mid(maxLines - 1).join(QLatin1Char(' '));
        out = out.mid(0, maxLines - 1);
        out << fm.elidedText(rest.simplified(), Qt::ElideRight, width);
    }
    return out;
}

double TextBlock::linesHeight(int lineCount, const QFont& font, double lineSpacing) {
    if (lineCount <= 0)
        return 0;
    const QFontMetricsF fm(font);
    // Spacing falls only between lines: 3 lines of height 20 with spacing 4 give 3 * 20 + 2 * 4 =
    // 68.
    return lineCount * fm.height() + (lineCount - 1) * lineSpacing;
}

void TextBlock::paint(QPainter& p, const QRectF& rect, const QStringList& lines, const QFont& font,
                      const QColor& color, Qt::Alignment alignment, double lineSpacing) {
    const QFontMetricsF fm(font);
    p.setFont(font);
    p.setPen(color);
    double y = rect.top();
    // Vertical flags are dropped: each line gets a top-aligned row one font height tall, and rows
    // step down by that height plus the spacing.
    const Qt::Alignment horizontal = alignment & Qt::AlignHorizontal_Mask;
    for (const QString& line : lines) {
        p.drawText(QRectF(rect.left(), y, rect.width(), fm.height()),
                   horizontal | Qt::AlignTop | Qt::TextSingleLine, line);
        y += fm.height() + lineSpacing;
    }
}

QStringList TextBlock::lines(double width) const {
    return wrap(content, textStyle.font, width, textStyle.maxLines);
}

double TextBlock::textHeight(double width) const {
    return linesHeight(static_cast<int>(lines(width).size()), textStyle.font, textStyle.lineSpacing);
}

QSize TextBlock::sizeHint() const {
    const QFontMetricsF fm(textStyle.font);
    double widest = 0;
    for (const QString& paragraph : content.split(QLatin1Char('\n')))
        widest = std::max(widest, fm.horizontalAdvance(paragraph));
    // One more pixel for the overhang of a last glyph such as "y".
    const int w = static_cast<int>(std::ceil(widest)) + 1;
    // At this width every paragraph fits on one line, so the hint's height counts one line per
    // paragraph unless maxLines or minHeight changes it.
    return {w, heightForWidth(std::max(w, 1))};
}

QSize TextBlock::minimumSizeHint() const {
    // No minimum width: the block shrinks and wraps instead, and its minimum height follows the
    // current width.
    return {0, heightForWidth(std::max(width(), 1))};
}

int TextBlock::heightForWidth(int w) const {
    // Rounded up so a fractional last line is not cut off; minHeight acts as a floor.
    return static_cast<int>(std::ceil(std::max(textStyle.minHeight, textHeight(w))));
}

void TextBlock::paintEvent(QPaintEvent*) {
    if (opacity <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(opacity);
    const QStringList shown = lines(width());
    const double h = linesHeight(static_cast<int>(shown.size()), textStyle.font, textStyle.lineSpacing);
    // Vertically centred when the block is taller than its text (a minimum height).
    const double top = std::max(0.0, (height() - h) / 2);
    paint(p, QRectF(0, top, width(), h), shown, textStyle.font, textStyle.color, textStyle.alignment,
          textStyle.lineSpacing);
}

} // namespace wrenlings
