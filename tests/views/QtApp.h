#pragma once

#include "LeakSuppressions.h"

#include <QApplication>
#include <QColor>
#include <QImage>

namespace wrenlings::testing {

// The one QApplication of a view test process (offscreen under ctest), created on first use and kept
// until the process ends.
inline QApplication& qtApp() {
    static int argc = 1;
    static char name[] = "wrenlings-views-test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

// The colour of one pixel, unpremultiplied.
inline QColor pixel(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

} // namespace wrenlings::testing
