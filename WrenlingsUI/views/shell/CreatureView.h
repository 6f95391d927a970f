#pragma once

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <memory>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/stage/StageClock.h"
#endif

class QPainter;

namespace wrenlings {

// The brand creature with blinking eyes. Keeps the 648 : 452 aspect ratio, top centre in its bounds.
class CreatureView : public QWidget {
    Q_OBJECT
  public:
    static constexpr double blinkInterval = 5;    // seconds with the eyes open between blinks
    static constexpr double blinkDuration = 0.14; // seconds with the eyes shut

    // Without a clock the blinks run on the main queue.
    CreatureView(bool eyesOpen, const QColor& ink, bool active, QWidget* parent = nullptr,
                 std::shared_ptr<StageClock> clock = nullptr);

    // Blinking runs only for an active creature while motion is not reduced.
    static bool blinks(bool reduceMotion, bool active) { return active && !reduceMotion; }

    // Paints the creature fitted to the top centre of `bounds`; eyes drawn shut unless `eyesOpen`.
    static void paint(QPainter& painter, const QRectF& bounds, bool eyesOpen, const QColor& ink);

    void setActive(bool active);
    void setReduceMotion(bool reduce);
    bool isBlinking() const { return blinking; }
    bool blinkLoopRunning() const { return looping; }

    QSize sizeHint() const override { return {162, 113}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    void restartBlinking();
    void waitThenBlink();

    bool eyesOpen;
    QColor ink;
    bool active;
    bool reduceMotion = false;
    bool blinking = false;
    bool looping = false;
    // Advanced whenever the loop restarts; a wait of an older loop then does nothing.
    std::uint64_t loopToken = 0;
    std::shared_ptr<StageClock> clock;
};

} // namespace wrenlings
