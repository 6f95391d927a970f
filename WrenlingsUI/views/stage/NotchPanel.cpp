#include "NotchPanel.h"

#include "WrenlingsUI/views/kit/QtX11.h"

#include <QBackingStore>
#include <QBitmap>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include <xcb/shape.h>
#include <xcb/xcb.h>

namespace wrenlings {

NotchPanel::NotchPanel()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint |
                           Qt::NoDropShadowWindowHint) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_X11DoNotAcceptFocus);
    setAttribute(Qt::WA_X11NetWmWindowTypeNotification);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle(QStringLiteral("Wrenlings"));
    // Long enough to outlast the frames of a motion, so that a window that may shrink does so once.
    shrinkTimer.setSingleShot(true);
    shrinkTimer.setInterval(150);
    connect(&shrinkTimer, &QTimer::timeout, this, [this] { fit(true); });
}

NotchPanel::~NotchPanel() = default;

bool NotchPanel::requestKey() {
    if (!canBecomeKey() || !windowHandle())
        return false;
    // A managed window's keyboard is the compositor's to give back: nothing is noted to hand back.
    if (!isActiveWindow() && willTakeKey && !managed)
        willTakeKey();
    tookKey = true;
    windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, false);
    // The window manager passes over a window that bypasses it: Qt sets the X input focus itself then.
    windowHandle()->requestActivate();
    return true;
}

void NotchPanel::resignKey() {
    if (!tookKey)
        return;
    tookKey = false;
    if (windowHandle())
        windowHandle()->setFlag(Qt::WindowDoesNotAcceptFocus, true);
    if (didResignKey && !managed)
        didResignKey();
}

void NotchPanel::setIgnoresMouseEvents(bool ignores) {
    if (ignoring == ignores)
        return;
    ignoring = ignores;
    applyInputShape();
}

void NotchPanel::setClickRegions(std::vector<Rect> rects) {
    if (rects == regions)
        return;
    regions = std::move(rects);
    applyInputShape();
    fitSoon();
}

QRect NotchPanel::keptInArea(const QRect& frame, const QRect& area, double devicePixelRatio) {
    if (area.isEmpty() || frame.top() > area.bottom())
        return frame;
    const int foot = area.bottom() - (qFuzzyCompare(devicePixelRatio, 1.0) ? 0 : 2);
    QRect kept = frame;
    kept.setBottom(std::max(frame.top(), std::min(frame.bottom(), foot)));
    return kept;
}

void NotchPanel::place(const QRect& frame) {
    QScreen* screen = QGuiApplication::screenAt(QPoint(frame.center().x(), frame.top()));
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect kept =
        screen ? keptInArea(frame, screen->availableGeometry(), screen->devicePixelRatio()) : frame;
    placed = kept;
    if (fitting() || fitted) {
        fit(false);
        return;
    }
    if (managed)
        setFixedSize(kept.size());
    setGeometry(kept);
    if (contentWidget)
        contentWidget->setGeometry(rect());
}

void NotchPanel::setContent(QWidget* content) {
    if (contentWidget == content)
        return;
    if (contentWidget) {
        contentWidget->hide();
        contentWidget->deleteLater();
    }
    contentWidget = content;
    if (contentWidget) {
        contentWidget->setParent(this);
        contentWidget->setGeometry(contentFrame());
        contentWidget->show();
    }
}

std::vector<QRect> NotchPanel::inputShape() const {
    std::vector<QRect> shape;
    if (ignoring)
        return shape;
    const double dpr = devicePixelRatioF();
    const QPoint at = covered().topLeft();
    for (const auto& r : regions) {
        if (r.isEmpty())
            continue;
        // Whole device pixels covering the region.
        const int x0 = static_cast<int>(std::floor((r.minX() - at.x()) * dpr));
        const int y0 = static_cast<int>(std::floor((r.minY() - at.y()) * dpr));
        const int x1 = static_cast<int>(std::ceil((r.maxX() - at.x()) * dpr));
        const int y1 = static_cast<int>(std::ceil((r.maxY() - at.y()) * dpr));
        shape.emplace_back(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    }
    return shape;
}

void NotchPanel::setComposited(bool value) {
    if (composited == value)
        return;
    composited = value;
    applyBoundingShape();
    if (fromPixels && !composited)
        update();
}

void NotchPanel::setDrawnRegion(const QRegion& region) {
    if (drawn == region)
        return;
    drawn = region;
    if (!composited)
        applyBoundingShape();
    fitSoon();
}

void NotchPanel::setDrawnFromPixels(bool value) {
    fromPixels = value;
    if (fromPixels && !composited)
        update();
    fitSoon();
}

bool NotchPanel::fitting() const {
    return fitsToDrawn && !fromPixels && !managed && !(managedWhileKey && canBecomeKey());
}

QRect NotchPanel::toCover() const {
    QRect want;
    if (!drawn.isEmpty())
        want = drawn.boundingRect().adjusted(-drawnReach, -drawnReach, drawnReach, drawnReach);
    for (const auto& r : regions) {
        if (!r.isEmpty())
            want |= QRectF(r.minX(), r.minY(), r.width, r.height).toAlignedRect();
    }
    return want & QRect(QPoint(0, 0), placed.size());
}

QRect NotchPanel::contentFrame() const {
    return fitted ? QRect(-box.topLeft(), placed.size()) : rect();
}

void NotchPanel::fitSoon() {
    // The content may say what it draws while it paints, when the window must not change under it.
    if (!fitsToDrawn || fitPending)
        return;
    fitPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            fitPending = false;
            if (fitting() || fitted)
                fit(false);
        },
        Qt::QueuedConnection);
}

void NotchPanel::fit(bool shrink) {
    if (!fitting()) {
        // Back to the whole panel.
        if (std::exchange(fitted, false)) {
            shrinkTimer.stop();
            box = QRect();
            if (!placed.isNull())
                setGeometry(placed);
            if (contentWidget)
                contentWidget->setGeometry(rect());
            applyInputShape();
            applyBoundingShape();
            showNative(shown);
        }
        return;
    }
    fitted = true;
    const QRect want = toCover();
    if (want != box) {
        const bool grows = !want.isEmpty() && !box.contains(want);
        if (grows || shrink) {
            shrinkTimer.stop();
            box = want;
        } else {
            shrinkTimer.start();
        }
    }
    const QRect native = box.translated(placed.topLeft());
    if (!box.isEmpty() && geometry() != native) {
        setGeometry(native);
        if (contentWidget)
            contentWidget->setGeometry(contentFrame());
        // The shapes are given in the window's own space, which moved.
        applyInputShape();
        applyBoundingShape();
    }
    const bool maps = shown && !box.isEmpty();
    if (maps != isVisible()) {
        showNative(maps);
        if (maps)
            raise();
    }
}

void NotchPanel::readDrawnPixelsSoon() {
    if (readPending)
        return;
    readPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            readPending = false;
            if (fromPixels && !composited)
                readDrawnPixels();
        },
        Qt::QueuedConnection);
}

bool NotchPanel::eventFilter(QObject* watched, QEvent* event) {
    // An exposure repaints without an update request of the widget's own.
    if (watched == windowHandle() && event->type() == QEvent::Expose && fromPixels && !composited)
        readDrawnPixelsSoon();
    // Nothing gives a window that bypasses the window manager the focus on a click: it asks for it.
    if (watched == windowHandle() && event->type() == QEvent::MouseButtonPress && !isActiveWindow())
        requestKey();
    return QWidget::eventFilter(watched, event);
}

void NotchPanel::readDrawnPixels() {
    QBackingStore* store = backingStore();
    QPaintDevice* device = store ? store->paintDevice() : nullptr;
    if (!device || device->devType() != QInternal::Image)
        return;
    const auto* image = static_cast<const QImage*>(device);
    if (image->isNull() || !image->hasAlphaChannel())
        return;
    QRegion region(QBitmap::fromImage(image->createAlphaMask(Qt::ThresholdAlphaDither)));
    const double dpr = devicePixelRatioF();
    if (dpr != 1) {
        // Logical pixels covering the device pixels.
        QRegion logical;
        for (const QRect& r : region) {
            const QRectF scaled(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr);
            logical += scaled.toAlignedRect();
        }
        region = logical;
    }
    // A panel that shows nothing gets no more repaints from the X server: keep the clickable parts.
    if (region.isEmpty()) {
        for (const auto& r : regions)
            region += QRectF(r.minX(), r.minY(), r.width, r.height).toAlignedRect();
    }
    setDrawnRegion(region);
}

std::optional<std::vector<QRect>> NotchPanel::boundingShape() const {
    if (composited)
        return std::nullopt;
    const double dpr = devicePixelRatioF();
    std::vector<QRect> shape;
    for (const QRect& r : drawn.translated(-covered().topLeft())) {
        // Whole device pixels covering the part.
        const int x0 = static_cast<int>(std::floor(r.x() * dpr));
        const int y0 = static_cast<int>(std::floor(r.y() * dpr));
        const int x1 = static_cast<int>(std::ceil((r.x() + r.width()) * dpr));
        const int y1 = static_cast<int>(std::ceil((r.y() + r.height()) * dpr));
        shape.emplace_back(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    }
    return shape;
}

bool NotchPanel::isOverrideRedirect() const {
    auto* conn = qtX11Connection();
    if (!conn || !windowHandle())
        return false;
    const auto cookie = xcb_get_window_attributes(conn, static_cast<xcb_window_t>(windowHandle()->winId()));
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(conn, cookie, nullptr);
    if (!reply)
        return false;
    const bool result = reply->override_redirect != 0;
    free(reply);
    return result;
}

void NotchPanel::applyInputShape() {
    QWindow* window = windowHandle();
    if (!window)
        return;
    auto* conn = qtX11Connection();
    if (!conn) {
        // Without X11 only the whole-window switch exists.
        window->setFlag(Qt::WindowTransparentForInput, ignoring);
        return;
    }
    std::vector<xcb_rectangle_t> rects;
    for (const QRect& r : inputShape()) {
        rects.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                                        static_cast<uint16_t>(r.width()), static_cast<uint16_t>(r.height())});
    }
    xcb_shape_rectangles(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED,
                         static_cast<xcb_window_t>(window->winId()), 0, 0,
                         static_cast<uint32_t>(rects.size()), rects.data());
    xcb_flush(conn);
}

void NotchPanel::applyBoundingShape() {
    QWindow* window = windowHandle();
    auto* conn = qtX11Connection();
    if (!window || !conn)
        return;
    const auto id = static_cast<xcb_window_t>(window->winId());
    const auto shape = boundingShape();
    if (!shape) {
        xcb_shape_mask(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, id, 0, 0, XCB_NONE);
    } else {
        std::vector<xcb_rectangle_t> rects;
        for (const QRect& r : *shape) {
            rects.push_back(xcb_rectangle_t{static_cast<int16_t>(r.x()), static_cast<int16_t>(r.y()),
                                            static_cast<uint16_t>(r.width()),
                                            static_cast<uint16_t>(r.height())});
        }
        xcb_shape_rectangles(conn, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED, id, 0,
                             0, static_cast<uint32_t>(rects.size()), rects.data());
    }
    xcb_flush(conn);
}

void NotchPanel::setVisible(bool visible) {
    shown = visible;
    if (fitting() || fitted)
        fit(false);
    else
        showNative(visible);
}

void NotchPanel::showNative(bool visible) {
    if (visible && !isVisible()) {
        const bool wanted = managedWhileKey && canBecomeKey();
        // weston reads whether a window bypasses it only when the window is made: one made as the other kind
        // is made anew, from the widget's flags.
        if (testAttribute(Qt::WA_WState_Created) && wanted != madeManaged)
            destroy();
        if (!testAttribute(Qt::WA_WState_Created)) {
            setWindowFlag(Qt::X11BypassWindowManagerHint, !wanted);
            setWindowFlag(Qt::WindowDoesNotAcceptFocus, !wanted);
            madeManaged = wanted;
        }
    }
    QWidget::setVisible(visible);
}

void NotchPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Decided before the native window maps, which is when the window manager reads it.
    managed = managedWhileKey && canBecomeKey();
    if (QWindow* window = windowHandle()) {
        // Qt names its hidden leader window as the owner (WM_TRANSIENT_FOR) of a tool window that has none,
        // which window managers reject as no window they know. The island has no owner: its native window is
        // a plain one, while the widget stays a tool window, whose showing leaves an open menu open.
        Qt::WindowFlags flags = (window->flags() & ~Qt::WindowType_Mask) | Qt::Window;
        flags.setFlag(Qt::X11BypassWindowManagerHint, !managed);
        // A window manager gives no focus to a window that asks for none, nor on a show that says so.
        if (managed)
            flags.setFlag(Qt::WindowDoesNotAcceptFocus, false);
        setAttribute(Qt::WA_ShowWithoutActivating, !managed);
        window->setProperty("_q_showWithoutActivating", !managed);
        if (flags != window->flags())
            window->setFlags(flags);
        // Qt spells the window's types anew from its flags, without the one the widget asked for: asked
        // again. sway gives the keyboard to a window that bypasses it unless its type says it is a
        // notification, and keeps it from every window; a managed window that said so would get none.
        setAttribute(Qt::WA_X11NetWmWindowTypeNotification, false);
        if (!managed)
            setAttribute(Qt::WA_X11NetWmWindowTypeNotification, true);
        // A tiling compositor floats a window of a fixed size rather than tile it over the screen.
        if (managed)
            setFixedSize(size());
    }
    applyInputShape();
    applyBoundingShape();
}

void NotchPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (std::exchange(managed, false)) {
        setMinimumSize(0, 0);
        setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
}

void NotchPanel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (contentWidget)
        contentWidget->setGeometry(contentFrame());
}

bool NotchPanel::event(QEvent* event) {
    // A native window made anew (first show, screen change) starts without our input shape.
    if (event->type() == QEvent::WinIdChange || event->type() == QEvent::ScreenChangeInternal) {
        applyInputShape();
        applyBoundingShape();
        if (QWindow* window = windowHandle()) {
            window->removeEventFilter(this);
            window->installEventFilter(this);
        }
    }
    const bool repaint = event->type() == QEvent::UpdateRequest;
    const bool handled = QWidget::event(event);
    // The backing store holds the new pixels once the repaint is done.
    if (repaint && fromPixels && !composited)
        readDrawnPixels();
    return handled;
}

} // namespace wrenlings
