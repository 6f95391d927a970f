#pragma once

#include <QColor>
#include <QTimer>
#include <QWidget>

class QPainter;

namespace wrenlings {

// The brand creature with blinking eyes. Keeps the 648 : 452 aspect ratio, top centre in its bounds.
class CreatureView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int blinkInterval = 5000; // ms

    CreatureView(bool eyesOpen, const QColor& ink, bool active, QWidget* parent = nullptr);

    // Blinking runs only for an active creature while motion is not reduced.
    static bool blinks(bool reduceMotion, bool active) { return active && !reduceMotion; }

    // Paints the creature fitted to the top centre of `bounds`; eyes drawn shut unless `eyesOpen`.
    static void paint(QPainter& painter, const QRectF& bounds, bool eyesOpen, const QColor& ink);

    void setActive(bool active);
    void setReduceMotion(bool reduce);
    bool isBlinking() const { return blinking; }
    bool blinkLoopRunning() const { return blinkTimer.isActive(); }

    QSize sizeHint() const override { return {162, 113}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void restartBlinking();

    bool eyesOpen;
    QColor ink;
    bool active;
    bool reduceMotion = false;
    bool blinking = false;
    QTimer blinkTimer;
    QTimer reopenTimer;
};

} // namespace wrenlings
