#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/kit/AnimatedValue.h"
#include "ArtStore.h"

#include "WrenlingsCore/Pack.h"
#include "WrenlingsUI/models/stage/StageClock.h"
#endif

namespace wrenlings {

// The drawn island with the setup's guide hanging out of it. It drops in when it first appears,
// crossfades between faces, hops while `bounce` holds, and when `leaving` turns true it waves (when asked
// to), slides back up and closes the island to the notch's size. Each pack gets its own peek: the owner
// replaces the widget when the pack changes.
class GuidePeek : public QWidget {
    Q_OBJECT
  public:
    struct Inputs {
        std::optional<Pack> pack;
        Expression face = Expression::happy;
        QSizeF notch{185, 32};
        double cell = 150;
        bool dropsIn = false;
        bool bounce = false;
        bool leaving = false;
        bool waves = false;
    };

    static constexpr double defaultLedge = 0.93;
    static constexpr double dropDelay = 0.25;
    static constexpr double waveDuration = 0.38;

    GuidePeek(std::shared_ptr<ArtStore> art, std::shared_ptr<StageClock> clock, Inputs inputs,
              QWidget* parent = nullptr);

    // Called when the guide has arrived or started to arrive; a tap anywhere in the frame.
    std::function<void()> onDropped;
    std::function<void()> onTap;

    // The appearance, once, after the callbacks are set.
    void appear();
    void setInputs(const Inputs& inputs);
    const Inputs& inputs() const { return in; }
    // "none" without a pack.
    std::string identity() const { return in.pack ? in.pack->id : std::string("none"); }

    void setReduceMotion(bool reduce);
    void setTimeSource(TimeSource source);
    void advanceAnimations();
    bool isAnimating() const { return frameTimer.isActive(); }

    // The whole peek's opacity, for the owner's crossfade between peeks.
    void fade(double to, const Animation& animation);

    bool peeked() const { return peekedTarget; }
    bool closed() const { return closedTarget; }

    // The settled size of a peek.
    static QSizeF sizeFor(const QSizeF& notch, double cell);
    // The angle of the wave `t` seconds after it started, in degrees.
    static double waveAngle(double t);

    // One redraw's geometry, at the current point of every animation.
    struct Frame {
        QRectF island;
        double islandRadius = 28;
        bool drawsFace = false;
        QRectF face;
        double faceOpacity = 0;
        double scale = 1;
        double angle = 0;
        QPointF pivot;
        double opacity = 1;
    };
    Frame frame() const;
    double ledge() const;

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    double now() const;
    void animate(AnimatedValue& value, double to, const Animation& animation);
    void leave();
    std::optional<QImage> faceImage(Expression face) const;
    void describe();

    std::shared_ptr<ArtStore> art;
    std::shared_ptr<StageClock> clock;
    Inputs in;
    bool reduceMotion = false;
    bool appeared = false;
    bool peekedTarget = false;
    bool closedTarget = false;
    AnimatedValue peekedValue, closedValue, bounceValue, faceBlend, presence = AnimatedValue::at(1);
    std::optional<Expression> previousFace;
    std::optional<double> waveStart;
    TimeSource timeSource;
    QElapsedTimer elapsed;
    QTimer frameTimer;
};

// A still picture of a character hanging out of the drawn island: the guide's resting pose without its
// animations, for the Settings pane's crew tiles.
class IslandPortrait : public QWidget {
    Q_OBJECT
  public:
    IslandPortrait(std::optional<QImage> image, QSizeF notch, double cell, double ledge,
                   QWidget* parent = nullptr);

    // The island's rectangle and the image's, in the widget.
    QRectF islandRect() const;
    QRectF imageRect() const;
    bool hasImage() const { return image.has_value(); }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    std::optional<QImage> image;
    QSizeF notch;
    double cell;
    double ledge;
};

} // namespace wrenlings
