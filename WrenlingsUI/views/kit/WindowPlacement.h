#pragma once

#include <QPoint>
#include <QRect>
#include <QScrollArea>
#include <QSize>

#include <optional>

class QMargins;
class QScreen;
class QWidget;

namespace wrenlings::WindowPlacement {

// A window's content that scrolls where the work area is smaller than the content's minimum: the window's
// minimum is the content's, less what the placement cuts for the work area it is in (nothing where it fits).
// It takes no keyboard focus of its own; the focus moving by Tab scrolls to the focused control.
class ScrollingContent final : public QScrollArea {
  public:
    explicit ScrollingContent(QWidget* content, QWidget* parent = nullptr);

    QSize minimumSizeHint() const override;
    QSize cut() const { return cutBy; }
    void setCut(QSize cut);

  private:
    QSize cutBy{0, 0};
};

// Where a window's frame goes in `available` (a screen's work area, panels excluded): its wanted size,
// shrunk to the area but never below `minimum`; kept at `topLeft` when it fits there whole, else centred in
// the area. A frame larger than the area starts at the area's top-left, so its title bar stays reachable.
QRect frame(QSize wanted, QSize minimum, std::optional<QPoint> topLeft, const QRect& available);

// The part of a work area `available` a window's frame may take on a screen whose corner is `screenCorner`
// at `scale` device pixels a logical one, the frame having `margins` around the window. At a scale other than
// 1 places and lengths are rounded to device pixels each on their own, so a frame flush with the area's
// logical edge could reach a device pixel or two past its real one: the room keeps the frame inside
// whatever device pixels round to these logical ones.
QRect room(const QRect& available, QPoint screenCorner, qreal scale, const QMargins& margins);

// The screen a window is on: the one under its centre once it has a place, else the one with the pointer,
// else the primary one.
QScreen* screenOf(const QWidget& window);

// Fits a top-level window into the work area of its screen now and, when it is hidden, once more as it
// shows (with its window manager's frame around it, unknown before that). Where its minimum does not fit,
// its scrolling content, if it has one, gives up what is missing.
void fit(QWidget& window);

// Fits a window that places and sizes itself as it shows (a dialog) once it is on screen.
void keepOnScreen(QWidget& window);

// Opens a top-level window that may exist already: restored when minimised, fitted, shown, raised and
// activated.
void present(QWidget& window);

} // namespace wrenlings::WindowPlacement
