#pragma once

#include <QGuiApplication>

#include <xcb/xcb.h>

namespace wrenlings {

// Qt's own connection to the X server, for requests that must reach the server in order with Qt's (a window's
// properties before Qt maps it); null without an X11 application.
inline xcb_connection_t* qtX11Connection() {
    auto* native = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return native ? native->connection() : nullptr;
}

} // namespace wrenlings
