#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace wrenlings {

// Wrapped plain text (never rich text) with an exact extra line spacing, as tall as its lines for the
// width it gets. With `maxLines` set, the last line that fits ends in an ellipsis.
class TextBlock : public QWidget {
    Q_OBJECT
  public:
    struct Style {
        QFont font;
        QColor color;
        Qt::Alignment alignment = Qt::AlignHCenter;
        double lineSpacing = 0; // extra space between lines
        int maxLines = 0;       // 0: as many as the text needs
        double minHeight = 0;
    };

    // The app's typeface at `size` and `weight`, in `color`.
    static Style style(double size, QFont::Weight weight, const QColor& color,
                       Qt::Alignment alignment = Qt::AlignHCenter, int maxLines = 0, double minHeight = 0);

    TextBlock(const QString& text, Style style, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return content; }
    void setStyle(const Style& style);
    const Style& style() const { return textStyle; }
    void setOpacity(double opacity);

    // The lines as they are drawn at `width`.
    QStringList lines(double width) const;
    // The height of the text at `width`, before `minHeight`.
    double textHeight(double width) const;
    // One laid-out paragraph: its lines at `width` and its height, shared with the speech card.
    static QStringList wrap(const QString& text, const QFont& font, double width, int maxLines);
    static double linesHeight(int lineCount, const QFont& font, double lineSpacing);
    static void paint(QPainter& painter, const QRectF& rect, const QStringList& lines, const QFont& font,
                      const QColor& color, Qt::Alignment alignment, double lineSpacing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    QString content;
    Style textStyle;
    double opacity = 1;
};

} // namespace wrenlings
