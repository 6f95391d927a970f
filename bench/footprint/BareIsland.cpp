// The smallest program that does what Wrenlings does at rest: a translucent island window at the top
// centre, a tray icon and a 30-second timer. The footprint script measures the app against it.
#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWidget>

namespace {

class Island : public QWidget {
  public:
    Island() {
        setWindowFlags(Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint |
                       Qt::BypassWindowManagerHint);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        resize(185, 32);
        const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
        move(area.center().x() - width() / 2, area.top());
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(rect(), 12, 12);
        p.fillPath(path, Qt::black);
    }
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    Island island;
    island.show();
    QPixmap pixmap(22, 22);
    pixmap.fill(Qt::black);
    QSystemTrayIcon tray{QIcon(pixmap)};
    tray.show();
    QTimer tick;
    tick.setTimerType(Qt::CoarseTimer);
    tick.setInterval(30'000);
    QObject::connect(&tick, &QTimer::timeout, [] {});
    tick.start();
    return app.exec();
}
