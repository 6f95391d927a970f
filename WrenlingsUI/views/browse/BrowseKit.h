#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QObject>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#ifndef Q_MOC_RUN
#include "WrenlingsCore/RgbaImage.h"
#endif

class QPainter;
class QScrollBar;
class QTimer;

namespace wrenlings {

// Small pieces the Browse window's views share: text and image conversion, cached symbols, wrapped
// text that never reads markup, and a coalescing refresh.
namespace BrowseKit {

QString text(std::string_view utf8);

// A copy of a decoded picture; null for an empty or inconsistent one.
QImage image(const RgbaImage& picture);

// The symbol drawn into `target` in `color`, from a cache of rendered symbols.
void drawSymbol(QPainter& painter, std::string_view name, const QRectF& target, const QColor& color);

// A character's face in a circle: `frame` clipped to its circle, with a `disc` of the frame's size at the
// top of a picture `overhang` larger on every side and drawn one point lower; without a picture the disc
// fills the circle.
void paintFace(QPainter& painter, const QRectF& frame, const std::optional<QImage>& picture, double overhang,
               const QColor& disc);
// The accent ring around a face: a 1.5-point circle of `radius` (to the middle of its line).
void paintRing(QPainter& painter, const QPointF& centre, double radius, double opacity = 1);

// A slim scroll bar in the window's colours, without arrows.
void styleScrollBar(QScrollBar* bar);

// One run of a styled text; a run without a colour takes the text's colour.
struct Run {
    QString text;
    std::optional<QColor> color;
};

// Lines of `text` wrapped to `width`; with `maxLines`, the last kept line is elided.
QStringList wrap(const QString& text, const QFont& font, double width, int maxLines = 0);
// The height of wrapped text: each line's height plus `extraSpacing` between lines.
double wrappedHeight(const std::vector<Run>& runs, const QFont& font, double width, double extraSpacing,
                     int maxLines = 0);
// Draws wrapped runs from `origin`, each line `alignment`-aligned within `width`.
void drawWrapped(QPainter& painter, const std::vector<Run>& runs, const QFont& font, const QColor& color,
                 const QPointF& origin, double width, double extraSpacing, Qt::Alignment alignment,
                 int maxLines = 0);

// Catalog thumbnails as images, each converted once while the model holds it.
class Thumbnails {
  public:
    std::optional<QImage> get(const std::shared_ptr<const RgbaImage>& picture);
    std::size_t size() const { return cache.size(); }

  private:
    struct Entry {
        std::weak_ptr<const RgbaImage> source;
        QImage image;
    };
    std::map<const RgbaImage*, Entry> cache;
};

// Runs `body` once on a later turn of the event loop, however often it is asked for in this one. The
// models announce some changes before their values change, so views read them on that later turn.
class Later : public QObject {
    Q_OBJECT
  public:
    Later(std::function<void()> body, QObject* parent);
    void operator()();
    bool pending() const { return isPending; }
    // Runs a pending body now.
    void flush();

  private:
    std::function<void()> body;
    bool isPending = false;
};

// A text that wraps to its width and is drawn as plain text, with extra line spacing and coloured runs.
class WrappedText : public QWidget {
    Q_OBJECT
  public:
    WrappedText(QFont font, QColor color, double lineSpacing, QWidget* parent = nullptr);

    void setRuns(std::vector<Run> runs);
    void setText(const QString& text) { setRuns({Run{text, std::nullopt}}); }
    QString plainText() const;
    void setAlignment(Qt::Alignment alignment);
    void setMaxLines(int lines);
    void setTextColor(const QColor& color);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::vector<Run> runs;
    QFont font;
    QColor color;
    double lineSpacing;
    Qt::Alignment alignment = Qt::AlignLeft;
    int maxLines = 0;
};

// A small indeterminate progress indicator: a turning arc.
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(QColor color, double side = 14, QWidget* parent = nullptr);
    void setColor(const QColor& color);
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QColor color;
    double side;
    QTimer* timer;
    int step = 0;
};

} // namespace BrowseKit

} // namespace wrenlings
