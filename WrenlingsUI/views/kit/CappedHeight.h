#pragma once

#include "ItemLayout.h"

#include <QSizeF>

#include <functional>
#include <optional>

namespace wrenlings {

// A layout that lets its one child take its natural height up to `maxHeight` (further children are ignored).
class CappedHeight : public ItemLayout {
    Q_OBJECT
  public:
    explicit CappedHeight(double maxHeight, QWidget* parent = nullptr);

    // The size for a proposed width (absent: none proposed), given how the child measures itself for a
    // width; no child gives zero by zero.
    static QSizeF sizeThatFits(double maxHeight, std::optional<double> proposedWidth,
                               const std::function<QSizeF(std::optional<double>)>& child);

    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

  private:
    QSizeF measure(std::optional<double> width) const;

    double maxHeight;
};

} // namespace wrenlings
