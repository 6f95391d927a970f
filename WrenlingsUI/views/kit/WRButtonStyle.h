#pragma once

#include <QAbstractButton>
#include <QColor>

namespace wrenlings {

// The filled rounded button of the windows, in three kinds.
struct WRButtonStyle {
    enum class Kind { primary, secondary, done };

    Kind kind = Kind::primary;
    bool wide = false;
    double height = 34;

    static constexpr double horizontalPadding = 16;
    static constexpr double cornerRadius = 10;

    struct Colors {
        QColor label;
        QColor fill;
    };
    // Label and fill for a state. A `done` button looks the same enabled, disabled or pressed.
    static Colors colors(Kind kind, bool enabled, bool pressed);
};

// A push button drawn with `WRButtonStyle`; the whole rounded rectangle takes clicks.
class WRButton : public QAbstractButton {
    Q_OBJECT
  public:
    WRButton(const QString& title, WRButtonStyle style, QWidget* parent = nullptr);

    const WRButtonStyle& style() const { return buttonStyle; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override;

  private:
    WRButtonStyle buttonStyle;
};

} // namespace wrenlings
