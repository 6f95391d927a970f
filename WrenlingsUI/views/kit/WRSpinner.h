#pragma once

#include <QTimer>
#include <QWidget>

namespace wrenlings {

// A small indeterminate progress spinner: twelve ticks, one highlighted, turning while it is shown.
class WRSpinner : public QWidget {
    Q_OBJECT
  public:
    static constexpr int side = 16;
    static constexpr int ticks = 12;
    static constexpr int stepMilliseconds = 80;

    explicit WRSpinner(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {side, side}; }
    int phase() const { return phase_; }
    bool isTurning() const { return timer_.isActive(); }

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QTimer timer_;
    int phase_ = 0;
};

} // namespace wrenlings
