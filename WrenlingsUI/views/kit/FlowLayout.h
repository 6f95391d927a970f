#pragma once

#include "ItemLayout.h"

#include <QPointF>
#include <QRectF>
#include <QSizeF>

#include <optional>
#include <span>
#include <vector>

namespace wrenlings {

// Wraps its children into rows like words in a paragraph; children are never reordered.
class FlowLayout : public ItemLayout {
    Q_OBJECT
  public:
    struct Row {
        std::vector<std::size_t> indices;
        double width = 0;
        double height = 0;
        friend bool operator==(const Row&, const Row&) = default;
    };

    FlowLayout(double spacing, double lineSpacing, bool centred, QWidget* parent = nullptr);

    // Splits children of the given ideal sizes into rows at most `width` wide (a wider child gets a row
    // of its own).
    static std::vector<Row> arrange(std::span<const QSizeF> sizes, double width, double spacing);
    // The size for a proposed width (absent: one unbounded row).
    static QSizeF sizeThatFits(std::span<const QSizeF> sizes, std::optional<double> proposedWidth,
                               double spacing, double lineSpacing);
    // Top-left corner of each child placed in `bounds`, each centred vertically in its row.
    static std::vector<QPointF> place(std::span<const QSizeF> sizes, const QRectF& bounds, double spacing,
                                      double lineSpacing, bool centred);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

  private:
    std::vector<QSizeF> childSizes() const;

    double hSpacing;
    double lineSpacing;
    bool centred;
};

} // namespace wrenlings
