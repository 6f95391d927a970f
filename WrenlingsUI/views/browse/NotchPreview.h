#pragma once

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/views/kit/AnimatedValue.h"
#include "WrenlingsCore/Pack.h"
#include "WrenlingsUI/models/stage/Motion.h"
#endif

namespace wrenlings {

class ArtStore;

// The picture at the top of the Browse detail pane: the top of a screen with its menu bar and camera
// notch, an island that opens out of the notch, the character peeking out below it and its line in a
// bubble. A new character plays a short entrance; a new face cross-fades. Without a character it shows
// the closed notch only.
class NotchPreview : public QWidget {
    Q_OBJECT
  public:
    using TimeSource = std::function<double()>;

    struct Scene {
        std::string id;
        std::string name;
        Line line;
        std::optional<Pack> pack;
        std::optional<QImage> thumbnail;
        Expression face = Expression::happy;
        std::int64_t cycle = 0;
    };

    // The lengths of one drawing at scale s, in points from the preview's top left.
    struct Geometry {
        double scale = 1;
        double width = 0;
        double height = 0;
        double ledge = 0.9;
        double cell = 150;
        double notchWidth = 185, notchHeight = 32;
        double ear = 10;
        double openWidth = 190, openHeight = 0;
        double side = 0;
        QRectF bezel, screen, menuBar, notch;
        // The island at a point of its opening (0 closed, 1 open).
        QRectF island(double open) const;
        double islandRadius(double open) const;
        QRectF character(double peeked) const;
        double bubbleTop() const;
    };

    // What the menu bar's two pieces show at a width: the titles kept from the right, the icons kept.
    struct MenuBarFit {
        int titles = 2; // 2: "Edit" and "Window"; 1: "Window"
        int icons = 3;  // 3: eyes, wifi, battery; 2: eyes and wifi; 1: eyes
    };

    NotchPreview(std::shared_ptr<ArtStore> art, double scale, QWidget* parent = nullptr);

    // A scene with another id (or a change of motion) restarts the entrance; the same id only redraws.
    void setScene(std::optional<Scene> scene);
    const std::optional<Scene>& scene() const { return current; }
    void setScale(double scale);
    double scale() const { return s; }
    void setReduceMotion(bool reduce);
    void setTimeSource(TimeSource source);

    bool open() const { return openFlag; }
    bool peeked() const { return peekedFlag; }
    bool bubble() const { return bubbleFlag; }
    // Moves every animation and pending step to its end, as if the entrance had finished.
    void settle();
    bool animating() const;

    Geometry geometry() const;
    static Geometry geometry(double width, double scale, bool hasScene, double ledge);
    static MenuBarFit fit(double side, double scale);
    // "The notch, empty" or "<name> peeking from the notch: <line>".
    static QString accessibleLabel(const std::optional<Scene>& scene);
    // The bubble's text area for a line at scale s: its size including margins.
    static QSizeF bubbleSize(const QString& text, double scale);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    using Animated = AnimatedValue;

    void play();
    void set(Animated& value, bool& flag, bool on, Animation animation);
    void step(std::uint64_t generation, double delay, std::function<void()> body);
    double now() const;
    void tick();
    bool motion() const;
    std::optional<QImage> faceImage(Expression face) const;
    void paintMenuBar(QPainter& p, const Geometry& g);
    void paintCharacter(QPainter& p, const Geometry& g, double peeked);
    void paintBubble(QPainter& p, const Geometry& g, double shown);

    std::shared_ptr<ArtStore> art;
    double s;
    bool reduceMotion = false;
    std::optional<Scene> current;
    std::optional<std::string> playedID;
    bool playedMotion = true;
    bool openFlag = false, peekedFlag = false, bubbleFlag = false;
    Animated openValue, peekedValue, bubbleValue;
    // The face cross-fade.
    std::optional<Expression> previousFace;
    double faceChange = -1e9;
    bool fadeFace = false;
    std::uint64_t generation = 0;
    TimeSource timeSource;
    QElapsedTimer elapsed;
    QTimer frame;
    std::vector<std::pair<double, std::function<void()>>> pending;
    QImage shadow;
    QSizeF shadowSize;
};

} // namespace wrenlings
