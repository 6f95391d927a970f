/*
 * Converts rectangles and points between Qt's global coordinates (y down) and the stage's space (y
 * up, origin at the primary screen's bottom-left corner), and lists the attached screens in that
 * space with the primary one first.
 */
#include "ScreenSpace.h"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace wrenlings::ScreenSpace {

Rect fromQt(const QRectF& rect, const QRect& primary) {
    // The y axis flips against the primary screen's bottom edge. With primary (0,0,1920,1080), the
    // Qt rect (100,30,200,50) has its bottom at 80, so its stage y is 1080 − 80 = 1000.
    return Rect{rect.x() - primary.x(), (primary.y() + primary.height()) - (rect.y() + rect.height()),
                rect.width(), rect.height()};
}

Point fromQt(const QPointF& point, const QRect& primary) {
    return Point{point.x() - primary.x(), primary.y() + primary.height() - point.y()};
}

QRect toQt(const Rect& rect, const QRect& primary) {
    const double x = rect.minX() + primary.x();
    const double y = primary.y() + primary.height() - rect.maxY();
    // Each coordinate is rounded on its own, and the size is taken as an absolute value, so a
    // negative width or height still gives a non-negative QRect.
    return QRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                 static_cast<int>(std::lround(std::abs(rect.width))),
                 static_cast<int>(std::lround(std::abs(rect.height))));
}

QRect primaryGeometry() {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? primary->geometry() : QRect();
}

std::vector<ScreenInfo> live() {
    std::vector<ScreenInfo> screens;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary)
        return screens;
    const QRect p = primary->geometry();
    QList<QScreen*> ordered{primary};
    for (QScreen* s : QGuiApplication::screens()) {
        if (s != primary)
            ordered << s;
    }
    for (int i = 0; i < ordered.size(); ++i) {
        QScreen* s = ordered[i];
        ScreenInfo info;
        // Ids count from 1 in list order, so the primary screen is always 1.
        info.id = static_cast<std::uint32_t>(i + 1);
        info.frame = fromQt(QRectF(s->availableGeometry()), p);
        const QString name = s->name();
        // A screen counts as built in when its connector name has one of these internal-panel
        // prefixes.
        info.isBuiltIn = name.startsWith(QLatin1String("eDP")) || name.startsWith(QLatin1String("LVDS")) ||
                         name.startsWith(QLatin1String("DSI"));
        info.isMain = i == 0;
        screens.push_back(info);
    }
    return screens;
}

} // namespace wrenlings::ScreenSpace
