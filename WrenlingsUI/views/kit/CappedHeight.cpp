/*
 * Sizes its first item to that item's natural height, capped at maxHeight. sizeThatFits holds the
 * pure rule. measure feeds the first layout item into it, using heightForWidth when a width is
 * given and the size hint otherwise. setGeometry hands the whole rectangle to that one item.
 */
#include "CappedHeight.h"

#include <algorithm>
#include <cmath>

namespace wrenlings {

CappedHeight::CappedHeight(double maxHeight, QWidget* parent) : ItemLayout(parent), maxHeight(maxHeight) {}

QSizeF CappedHeight::sizeThatFits(double maxHeight, std::optional<double> proposedWidth,
                                  const std::function<QSizeF(std::optional<double>)>& child) {
    if (!child)
        return {0, 0};
    const QSizeF natural = child(proposedWidth);
    // With no width proposed, the child's natural width is used. For example, maxHeight 200 and a
    // child of 300 x 500 give 300 x 200.
    const double width = proposedWidth.value_or(natural.width());
    return {width, std::min(maxHeight, natural.height())};
}

QSizeF CappedHeight::measure(std::optional<double> width) const {
    if (items.isEmpty())
        return {0, 0};
    QLayoutItem* item = items.first();
    return sizeThatFits(maxHeight, width, [item](std::optional<double> w) {
        const QSize hint = item->sizeHint();
        // The proposed width is truncated to an int for the item's heightForWidth.
        if (w && item->hasHeightForWidth())
            return QSizeF(*w, item->heightForWidth(static_cast<int>(*w)));
        return QSizeF(hint);
    });
}

QSize CappedHeight::sizeHint() const {
    return measure(std::nullopt).toSize();
}

QSize CappedHeight::minimumSize() const {
    // A zero minimum lets the layout shrink below its child.
    return {0, 0};
}

int CappedHeight::heightForWidth(int width) const {
    // Rounding up keeps a fractional capped height from cutting off a pixel.
    return static_cast<int>(std::ceil(measure(static_cast<double>(width)).height()));
}

void CappedHeight::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    // Only the first item is ever given a geometry.
    if (!items.isEmpty())
        items.first()->setGeometry(rect);
}

} // namespace wrenlings
