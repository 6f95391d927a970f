#pragma once

#include <QApplication>
#include <QImage>
#include <QWidget>

namespace wrenlings::testing {

// Whether a pixel reads as the focus ring's blue (the accent over the light paper of the windows).
inline bool ringBlue(QRgb c) {
    return qBlue(c) >= 200 && qBlue(c) - qRed(c) >= 60;
}

// How many pixels in and just around `control` turn to the ring's blue when the control takes the keyboard
// focus from the keyboard: its window is drawn before and after.
inline int ringPixels(QWidget* control) {
    QWidget* window = control->window();
    QApplication::setActiveWindow(window);
    if (QWidget* focused = QApplication::focusWidget())
        focused->clearFocus();
    QCoreApplication::processEvents();
    const QImage before = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    control->setFocus(Qt::TabFocusReason);
    QCoreApplication::processEvents();
    const QImage after = window->grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (!control->hasFocus() || before.size() != after.size())
        return 0;
    const QRect band =
        QRect(control->mapTo(window, QPoint(0, 0)), control->size()).adjusted(-6, -6, 6, 6) & before.rect();
    int count = 0;
    for (int y = band.top(); y <= band.bottom(); ++y)
        for (int x = band.left(); x <= band.right(); ++x)
            if (after.pixel(x, y) != before.pixel(x, y) && ringBlue(after.pixel(x, y)))
                ++count;
    return count;
}

// The ring shows: a blue band all around the control, some pixels deep (a hairline, or a ring cut off at the
// control's edges, is too faint to see).
inline bool showsRing(QWidget* control) {
    const int perimeter = 2 * (control->width() + control->height());
    return ringPixels(control) >= perimeter;
}

} // namespace wrenlings::testing
