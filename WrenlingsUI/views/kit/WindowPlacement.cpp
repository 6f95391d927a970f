#include "WrenlingsUI/views/kit/WindowPlacement.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QMargins>
#include <QPointer>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

namespace wrenlings::WindowPlacement {

namespace {

int fitted(int wanted, int minimum, int room) {
    return std::max(minimum, std::min(wanted, room));
}

// Where the area leaves the frame's start on one axis: centred, or at the area's start when it is larger.
int centred(int start, int room, int length) {
    return start + std::max(0, (room - length) / 2);
}

QMargins frameMargins(const QWidget& window) {
    const QRect outer = window.frameGeometry();
    const QRect inner = window.geometry();
    return {inner.left() - outer.left(), inner.top() - outer.top(), outer.right() - inner.right(),
            outer.bottom() - inner.bottom()};
}

QSize grown(QSize size, const QMargins& margins) {
    return {size.width() + margins.left() + margins.right(),
            size.height() + margins.top() + margins.bottom()};
}

// One axis of the room a frame may take: where it may start and where it must end, in logical pixels from
// the screen's start.
struct Span {
    int start = 0, end = 0;
};

// Qt turns device pixels into logical ones by rounding each place and each length on its own (to the
// nearest, halves up), and back the same way, so a frame that ends at the area's logical end can end a
// device pixel or two past the area's real end. The room keeps to what any device pixels that round to
// these logical ones allow: the first start whose frame cannot begin before the area, the last end whose
// frame cannot end past it. A window is placed by its frame's corner or by its own (the frame then around
// it), each rounded: both are allowed for. On this axis the area runs from `start` for `length`, and the
// frame has `before` and `after` the window.
Span deviceSafe(int start, int length, int before, int after, qreal scale) {
    const auto up = [](qreal v) { return static_cast<int>(std::ceil(v - 1e-9)); };
    const auto rounded = [](qreal v) { return static_cast<int>(std::floor(v + 0.5)); };
    const auto roundedSum = [](qreal v) { return static_cast<int>(std::floor(v + 1)); };
    const int areaStartMost = up((start + 0.5) * scale) - 1;
    const int areaEndLeast = std::max(0, up((start - 0.5) * scale)) + up((length - 0.5) * scale);
    const int beforeMost = up((before + 0.5) * scale) - 1;
    const int afterMost = up((after + 0.5) * scale) - 1;
    const auto firstPixel = [&](int frameStart) {
        return std::min(rounded(frameStart * scale), rounded((frameStart + before) * scale) - beforeMost);
    };
    const auto lastPixelEnd = [&](int frameEnd) {
        const int inner = frameEnd - before - after;
        return std::max(roundedSum(inner * scale) + beforeMost, roundedSum((inner + before) * scale)) +
               afterMost;
    };
    Span span{start, start + length};
    // A few pixels at most either way; bounded all the same.
    for (int i = 0; i < 4 && firstPixel(span.start) < areaStartMost; ++i)
        ++span.start;
    for (int i = 0; i < 4 && lastPixelEnd(span.end) > areaEndLeast; ++i)
        --span.end;
    return span;
}

// The window's minimum where nothing is cut from its content, and the content that scrolls, if any.
std::pair<QSize, ScrollingContent*> naturalMinimum(QWidget& window) {
    const QSize minimum = window.minimumSize().expandedTo(window.minimumSizeHint());
    auto* content = window.findChild<ScrollingContent*>();
    if (!content)
        return {minimum, nullptr};
    return {minimum + content->cut(), content};
}

// Cuts from the content's minimum what the window's frame lacks to fit `area`, and answers the window's
// minimum after that.
QSize cutToFit(QWidget& window, const QMargins& margins, const QRect& area) {
    const auto [minimum, content] = naturalMinimum(window);
    if (!content)
        return minimum;
    const QSize frame = grown(minimum, margins);
    const QSize lack(std::max(0, frame.width() - area.width()), std::max(0, frame.height() - area.height()));
    if (lack != content->cut()) {
        content->setCut(lack);
        // The window's minimum follows its layout now, not at the next turn of the event loop.
        if (QLayout* layout = window.layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
    return window.minimumSize().expandedTo(window.minimumSizeHint());
}

void fitNow(QWidget& window);

// Fits a window again on its next exposure: before a window is first on screen in its window manager's
// frame the frame's size is unknown, so one that fitted without it may still run past the work area, and a
// dialog settles its own size only as it shows. Once only, so a window the user moved stays where it is.
class RefitWhenShown final : public QObject {
  public:
    static constexpr const char* name = "wrenlingsRefitWhenShown";

    explicit RefitWhenShown(QWidget& window) : QObject(&window), window(window) {
        setObjectName(QLatin1String(name));
        window.installEventFilter(this);
        watchHandle();
    }

    void arm() {
        armed = true;
        watchHandle();
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &window && event->type() == QEvent::Show)
            watchHandle();
        if (armed && watched == handle && event->type() == QEvent::Expose && handle->isExposed()) {
            armed = false;
            // After the widget has handled the exposure.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (window.isVisible())
                        fitNow(window);
                },
                Qt::QueuedConnection);
        }
        return false;
    }

  private:
    void watchHandle() {
        QWindow* now = window.windowHandle();
        if (now == handle)
            return;
        if (handle)
            handle->removeEventFilter(this);
        handle = now;
        if (handle)
            handle->installEventFilter(this);
    }

    QWidget& window;
    QPointer<QWindow> handle;
    bool armed = true;
};

void fitNow(QWidget& window) {
    if (!window.isWindow() || window.windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return;
    QScreen* screen = screenOf(window);
    if (!screen)
        return;
    const QMargins margins = frameMargins(window);
    const bool placed = window.isVisible() || window.testAttribute(Qt::WA_Moved);
    const QRect area =
        room(screen->availableGeometry(), screen->geometry().topLeft(), screen->devicePixelRatio(), margins);
    const QSize minimum = cutToFit(window, margins, area);
    const QRect target = frame(grown(window.size(), margins), grown(minimum, margins),
                               placed ? std::optional(window.frameGeometry().topLeft()) : std::nullopt, area);
    const QSize inner(target.width() - margins.left() - margins.right(),
                      target.height() - margins.top() - margins.bottom());
    if (window.isVisible() && window.windowHandle()) {
        // A framed window is placed by its frame's corner as such: a widget's move would send the inner
        // corner, which a window manager honouring north-west gravity takes for the frame's.
        if (inner != window.size())
            window.resize(inner);
        if (target.topLeft() != window.frameGeometry().topLeft())
            window.windowHandle()->setFramePosition(target.topLeft());
        return;
    }
    if (inner != window.size())
        window.resize(inner);
    if (!placed || target.topLeft() != window.frameGeometry().topLeft())
        window.move(target.topLeft());
}

} // namespace

QRect room(const QRect& available, QPoint screenCorner, qreal scale, const QMargins& margins) {
    if (qFuzzyCompare(scale, 1.0) || scale <= 0)
        return available;
    const Span x = deviceSafe(available.left() - screenCorner.x(), available.width(), margins.left(),
                              margins.right(), scale);
    const Span y = deviceSafe(available.top() - screenCorner.y(), available.height(), margins.top(),
                              margins.bottom(), scale);
    return QRect(QPoint(screenCorner.x() + x.start, screenCorner.y() + y.start),
                 QPoint(screenCorner.x() + x.end - 1, screenCorner.y() + y.end - 1));
}

ScrollingContent::ScrollingContent(QWidget* content, QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    setWidgetResizable(true);
    // The content paints its own background.
    viewport()->setAutoFillBackground(false);
    setWidget(content);
}

QSize ScrollingContent::minimumSizeHint() const {
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::minimumSizeHint();
    const QSize natural = content->minimumSize().expandedTo(content->minimumSizeHint());
    return {std::max(0, natural.width() - cutBy.width()), std::max(0, natural.height() - cutBy.height())};
}

void ScrollingContent::setCut(QSize cut) {
    if (cut == cutBy)
        return;
    cutBy = cut;
    updateGeometry();
}

QRect frame(QSize wanted, QSize minimum, std::optional<QPoint> topLeft, const QRect& available) {
    const QSize size(fitted(wanted.width(), minimum.width(), available.width()),
                     fitted(wanted.height(), minimum.height(), available.height()));
    if (topLeft) {
        const QRect there(*topLeft, size);
        if (available.contains(there))
            return there;
    }
    return {QPoint(centred(available.left(), available.width(), size.width()),
                   centred(available.top(), available.height(), size.height())),
            size};
}

QScreen* screenOf(const QWidget& window) {
    const bool placed = window.isVisible() || window.testAttribute(Qt::WA_Moved);
    if (placed)
        if (QScreen* screen = QGuiApplication::screenAt(window.frameGeometry().center()))
            return screen;
    if (QScreen* screen = QGuiApplication::screenAt(QCursor::pos()))
        return screen;
    return QGuiApplication::primaryScreen();
}

void fit(QWidget& window) {
    fitNow(window);
    if (!window.isVisible())
        keepOnScreen(window);
}

void keepOnScreen(QWidget& window) {
    if (auto* refit = window.findChild<RefitWhenShown*>(QLatin1String(RefitWhenShown::name),
                                                        Qt::FindDirectChildrenOnly))
        refit->arm();
    else
        new RefitWhenShown(window);
}

void present(QWidget& window) {
    if (window.isMinimized())
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    fit(window);
    window.show();
    window.raise();
    window.activateWindow();
}

} // namespace wrenlings::WindowPlacement
