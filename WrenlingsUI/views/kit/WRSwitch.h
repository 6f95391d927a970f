#pragma once

#include <QCheckBox>

namespace wrenlings {

// An on/off switch: a check box (same signals, same accessibility) drawn as a rounded track with a knob,
// in the accent colour while on.
class WRSwitch : public QCheckBox {
    Q_OBJECT
  public:
    static constexpr int trackWidth = 34;
    static constexpr int trackHeight = 20;

    explicit WRSwitch(QWidget* parent = nullptr);

    QSize sizeHint() const override { return {trackWidth, trackHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The track's colour for a state.
    static QColor trackColor(bool on, bool enabled);

  protected:
    void paintEvent(QPaintEvent*) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
};

} // namespace wrenlings
