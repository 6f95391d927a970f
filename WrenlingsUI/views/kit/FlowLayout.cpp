/*
 * Lays out items in rows from left to right, wrapping when the next item would pass the width.
 * arrange is the shared rule that splits the sizes into rows. sizeThatFits adds up the row heights
 * and the line spacing. place turns the rows into top-left points, optionally centring each row,
 * and centres each item vertically in its row. The QLayout overrides feed the items' size hints
 * through these statics.
 */
#include "FlowLayout.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace wrenlings {

FlowLayout::FlowLayout(double spacing, double lineSpacing, bool centred, QWidget* parent)
    : ItemLayout(parent), hSpacing(spacing), lineSpacing(lineSpacing), centred(centred) {}

std::vector<FlowLayout::Row> FlowLayout::arrange(std::span<const QSizeF> sizes, double width,
                                                 double spacing) {
    std::vector<Row> rows;
    Row current;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        const QSizeF size = sizes[i];
        // An item never wraps onto an empty row, so an item wider than the width gets a row of its
        // own. For example, with width 100, spacing 10 and three items 40 wide, the rows are {0,
        // 1} (width 90) and {2}.
        if (!current.indices.empty() && current.width + spacing + size.width() > width) {
            rows.push_back(std::move(current));
            current = Row{};
        }
        // A row's width counts the spacing between items only, never at either end.
        current.width = current.indices.empty() ? size.width() : current.width + spacing + size.width();
        current.height = std::max(current.height, size.height());
        current.indices.push_back(i);
    }
    if (!current.indices.empty())
        rows.push_back(std::move(current));
    return rows;
}

QSizeF FlowLayout::sizeThatFits(std::span<const QSizeF> sizes, std::optional<double> proposedWidth,
                                double spacing, double lineSpacing) {
    // With no proposed width the width is infinite, so every item lands in a single row.
    const double width = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    const auto rows = arrange(sizes, width, spacing);
    double height = 0;
    double widest = 0;
    for (const auto& row : rows) {
        height += row.height;
        widest = std::max(widest, row.width);
    }
    if (!rows.empty())
        height += lineSpacing * static_cast<double>(rows.size() - 1);
    // A proposed width is reported as given; otherwise the widest row's width is reported.
    return {proposedWidth.value_or(widest), height};
}

std::vector<QPointF> FlowLayout::place(std::span<const QSizeF> sizes, const QRectF& bounds, double spacing,
                                       double lineSpacing, bool centred) {
    std::vector<QPointF> points(sizes.size());
    double y = bounds.top();
    for (const auto& row : arrange(sizes, bounds.width(), spacing)) {
        // When centring, the offset is negative for an item wider than the bounds, which makes it
        // overhang on both sides.
        double x = bounds.left() + (centred ? (bounds.width() - row.width) / 2 : 0);
        for (std::size_t i : row.indices) {
            // A shorter item is centred vertically within its row's height.
            points[i] = QPointF(x, y + (row.height - sizes[i].height()) / 2);
            x += sizes[i].width() + spacing;
        }
        y += row.height + lineSpacing;
    }
    return points;
}

std::vector<QSizeF> FlowLayout::childSizes() const {
    std::vector<QSizeF> sizes;
    sizes.reserve(static_cast<std::size_t>(items.size()));
    for (auto* item : items)
        sizes.emplace_back(item->sizeHint());
    return sizes;
}

QSize FlowLayout::sizeHint() const {
    const auto sizes = childSizes();
    const QSizeF s = sizeThatFits(sizes, std::nullopt, hSpacing, lineSpacing);
    return {static_cast<int>(std::ceil(s.width())), static_cast<int>(std::ceil(s.height()))};
}

QSize FlowLayout::minimumSize() const {
    QSize widest(0, 0);
    // The minimum is the widest and the tallest single-item minimum, which may come from different
    // items.
    for (auto* item : items)
        widest = widest.expandedTo(item->minimumSize());
    return widest;
}

int FlowLayout::heightForWidth(int width) const {
    const auto sizes = childSizes();
    return static_cast<int>(std::ceil(sizeThatFits(sizes, double(width), hSpacing, lineSpacing).height()));
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    const auto sizes = childSizes();
    const auto points = place(sizes, QRectF(rect), hSpacing, lineSpacing, centred);
    for (std::size_t i = 0; i < sizes.size(); ++i)
        items[static_cast<qsizetype>(i)]->setGeometry(QRectF(points[i], sizes[i]).toRect());
}

} // namespace wrenlings
