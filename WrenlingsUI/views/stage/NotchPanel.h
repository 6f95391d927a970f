#pragma once

#include <QRegion>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

#ifndef Q_MOC_RUN
#include "WrenlingsUI/models/stage/Rect.h"
#endif

namespace wrenlings {

// The one transparent panel at the top centre of the screen that hosts the stage (or setup): frameless,
// translucent, an override-redirect tool window above other windows on every workspace, never taking
// focus unless `allowsKey` says so, and click-through everywhere outside its click regions.
class NotchPanel : public QWidget {
    Q_OBJECT
  public:
    NotchPanel();
    ~NotchPanel() override;

    // Whether the panel may take keyboard focus (setup needs it); answers false by default.
    std::function<bool()> allowsKey = [] { return false; };

    // Whether the panel may become the focused window now; it never becomes a main window.
    bool canBecomeKey() const { return allowsKey && allowsKey(); }
    bool canBecomeMain() const { return false; }
    // Takes the keyboard focus when `allowsKey` allows it (setup's controls); answers whether it asked. A
    // click on the panel asks too, while `allowsKey` allows it.
    bool requestKey();
    // Stops taking the keyboard focus; when the panel had asked for it, `didResignKey` hands it back.
    void resignKey();
    // Called before the panel takes the keyboard from another window, and after it let go of it.
    std::function<void()> willTakeKey;
    std::function<void()> didResignKey;

    // A Wayland compositor gives the keyboard only to a window it manages, and gives it back to the window
    // that had it once that one goes: with this on, the panel shows as a managed window, of a fixed size,
    // while `allowsKey` allows it, and bypasses the window manager otherwise. Read at each show.
    bool managedWhileKey = false;
    // Whether the panel shows as a window the window manager manages (see `managedWhileKey`).
    bool isManaged() const { return managed; }

    // sway and KWin on Wayland give an X window every click in its box, whatever its input shape. With this
    // on, the native window covers only what the content draws (and `drawnReach` past it, its soft shadows)
    // and its click regions, and is not mapped while there are none: at once where it must grow, and once the
    // content has held still where it may shrink. Content read from its pixels, and a managed panel, keep the
    // whole panel.
    bool fitsToDrawn = false;
    int drawnReach = 0;
    // Whether the panel is shown, and where it is placed (Qt's global coordinates): while fitted, its native
    // window may cover less of it, or nothing.
    bool isShown() const { return fitted ? shown : isVisible(); }
    QRect frame() const { return fitted ? placed : geometry(); }
    // The part of the panel its native window covers, in the panel's own space (logical pixels).
    QRect covered() const { return fitted ? box : rect(); }

    // True: every click passes through. False: clicks on the click regions reach the panel, the rest
    // still passes through. The panel starts click-through.
    void setIgnoresMouseEvents(bool ignores);
    bool ignoresMouseEvents() const { return ignoring; }

    // The clickable rectangles, in the panel's own space (origin top-left, y down, logical pixels).
    void setClickRegions(std::vector<Rect> rects);
    const std::vector<Rect>& clickRegions() const { return regions; }

    // Places the panel at a rectangle given in Qt's global coordinates, as proposed, only cut at the foot of
    // its screen's work area: no window manager keeps this window off the desktop's panels.
    void place(const QRect& frame);
    // `frame` cut at the foot of `area` (the work area), less the device pixel or two that rounding the
    // window's place and size each on its own can add at a fractional scale.
    static QRect keptInArea(const QRect& frame, const QRect& area, double devicePixelRatio);
    // Makes `content` the panel's only child, filling it.
    void setContent(QWidget* content);
    QWidget* content() const { return contentWidget; }

    // The input shape the X server should use now, in device pixels (empty: click-through).
    std::vector<QRect> inputShape() const;

    // Whether a compositing manager blends the panel's translucent pixels with the desktop. Without one
    // the X server shows them as they are (black where nothing is drawn), so the window is cut to what its
    // content draws. The panel starts as composited.
    void setComposited(bool composited);
    bool isComposited() const { return composited; }
    // What the content draws now, in the panel's own space (logical pixels).
    void setDrawnRegion(const QRegion& region);
    // For content that cannot say what it draws: after each repaint the panel takes the drawn region from
    // the painted pixels themselves (those at least half opaque).
    void setDrawnFromPixels(bool fromPixels);
    const QRegion& drawnRegion() const { return drawn; }
    // The window's outline the X server should use now, in device pixels; nothing: the whole window.
    std::optional<std::vector<QRect>> boundingShape() const;

    // Whether the native window asked the X server to bypass the window manager.
    bool isOverrideRedirect() const;

    void setVisible(bool visible) override;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void applyInputShape();
    void applyBoundingShape();
    void readDrawnPixels();
    void readDrawnPixelsSoon();
    bool fitting() const;
    // What the native window must cover now, in the panel's own space.
    QRect toCover() const;
    void fitSoon();
    void fit(bool shrink);
    // Maps or unmaps the native window.
    void showNative(bool visible);
    QRect contentFrame() const;

    bool ignoring = true;
    std::vector<Rect> regions;
    bool composited = true;
    QRegion drawn;
    bool fromPixels = false;
    bool readPending = false;
    bool tookKey = false;
    bool managed = false;
    // Whether the native window there is was made as a managed one.
    bool madeManaged = false;
    QWidget* contentWidget = nullptr;
    bool shown = false;
    bool fitted = false;
    bool fitPending = false;
    QRect placed;
    QRect box;
    QTimer shrinkTimer;
};

} // namespace wrenlings
