#pragma once

#include <QAbstractButton>
#include <QColor>

namespace wrenlings {

// A text link: accent-coloured semibold label, no underline, no background.
struct WRLinkStyle {
    double size = 13;

    // The label colour, dimmed while pressed.
    static QColor labelColor(bool pressed);
};

class WRLinkButton : public QAbstractButton {
    Q_OBJECT
  public:
    WRLinkButton(const QString& title, WRLinkStyle style, QWidget* parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    WRLinkStyle linkStyle;
};

} // namespace wrenlings
