#pragma once

#include <QColor>
#include <QImage>
#include <QWidget>

#include <optional>

namespace wrenlings {

// A rounded tile with a character standing on its lower edge.
class PeekTile : public QWidget {
    Q_OBJECT
  public:
    PeekTile(std::optional<QImage> image, double ledge, const QColor& fill, double corner, double cellShare,
             QWidget* parent = nullptr);

    // Where the image goes in a tile of `tile` size: a square of side cellShare x width, centred, whose
    // standing line (`ledge` of its height from the top) lies on the tile's bottom edge.
    static QRectF imageRect(const QSizeF& tile, double ledge, double cellShare);

    void setImage(std::optional<QImage> image, double ledge);

    QSize sizeHint() const override { return {120, 120}; }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::optional<QImage> image;
    double ledge;
    QColor fill;
    double corner;
    double cellShare;
};

} // namespace wrenlings
