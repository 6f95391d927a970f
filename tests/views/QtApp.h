#pragma once

#include "LeakSuppressions.h"

#include <QApplication>
#include <QColor>
#include <QImage>
#include <QThreadPool>

#include <gtest/gtest.h>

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

// The application's destructor would drain the thread pool; as it never runs, the end of the tests does,
// so no image decode is still running while the process exits and Qt's statics are destroyed.
class DrainThreadPool : public ::testing::Environment {
  public:
    void TearDown() override {
        if (QCoreApplication::instance() != nullptr)
            QThreadPool::globalInstance()->waitForDone();
    }
};
inline ::testing::Environment* const drainThreadPool =
    ::testing::AddGlobalTestEnvironment(new DrainThreadPool);

// The colour of one pixel, unpremultiplied.
inline QColor pixel(const QImage& image, int x, int y) {
    return QColor::fromRgba(image.convertToFormat(QImage::Format_ARGB32).pixel(x, y));
}

} // namespace wrenlings::testing
