#!/usr/bin/env python3
"""A tray's menu drawn by another program, as a panel's toolkit draws it on X11: a window that bypasses the
window manager, mapped over the desktop, which grabs the keyboard ("grab") or also takes the input focus
("focus"). It watches the root window for requests to the window manager to activate a window.

    grabbing_menu.py grab|focus

It prints its window's id once it holds the keyboard. Commands come one a line on standard input; each answer
is one line of JSON:

    told    {"activations": the windows asked to be activated since it opened}
"""

import ctypes
import json
import sys
import time

X = ctypes.cdll.LoadLibrary("libX11.so.6")
Display, Window = ctypes.c_void_p, ctypes.c_ulong


class Attributes(ctypes.Structure):  # XSetWindowAttributes
    _fields_ = [("background_pixmap", ctypes.c_ulong), ("background_pixel", ctypes.c_ulong),
                ("border_pixmap", ctypes.c_ulong), ("border_pixel", ctypes.c_ulong), ("bit_gravity", ctypes.c_int),
                ("win_gravity", ctypes.c_int), ("backing_store", ctypes.c_int), ("backing_planes", ctypes.c_ulong),
                ("backing_pixel", ctypes.c_ulong), ("save_under", ctypes.c_int), ("event_mask", ctypes.c_long),
                ("do_not_propagate_mask", ctypes.c_long), ("override_redirect", ctypes.c_int),
                ("colormap", ctypes.c_ulong), ("cursor", ctypes.c_ulong)]


class ClientMessage(ctypes.Structure):  # XClientMessageEvent, the head of XEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", Display), ("window", Window), ("message_type", ctypes.c_ulong), ("format", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("pad", ctypes.c_long * 24)]


X.XOpenDisplay.restype = Display
X.XOpenDisplay.argtypes = [ctypes.c_char_p]
X.XDefaultRootWindow.restype = Window
X.XDefaultRootWindow.argtypes = [Display]
X.XCreateSimpleWindow.restype = Window
X.XCreateSimpleWindow.argtypes = [Display, Window, ctypes.c_int, ctypes.c_int, ctypes.c_uint, ctypes.c_uint,
                                  ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
X.XChangeWindowAttributes.argtypes = [Display, Window, ctypes.c_ulong, ctypes.POINTER(Attributes)]
X.XSelectInput.argtypes = [Display, Window, ctypes.c_long]
X.XMapRaised.argtypes = [Display, Window]
X.XSync.argtypes = [Display, ctypes.c_int]
X.XGrabKeyboard.argtypes = [Display, Window, ctypes.c_int, ctypes.c_int, ctypes.c_int, ctypes.c_ulong]
X.XSetInputFocus.argtypes = [Display, Window, ctypes.c_int, ctypes.c_ulong]
X.XInternAtom.restype = ctypes.c_ulong
X.XInternAtom.argtypes = [Display, ctypes.c_char_p, ctypes.c_int]
X.XPending.argtypes = [Display]
X.XNextEvent.argtypes = [Display, ctypes.POINTER(Event)]

SUBSTRUCTURE_NOTIFY, OVERRIDE_REDIRECT, CLIENT_MESSAGE = 1 << 19, 1 << 9, 33
GRAB_SUCCESS, GRAB_MODE_ASYNC, REVERT_TO_PARENT = 0, 1, 2


def main():
    mode = sys.argv[1]
    display = X.XOpenDisplay(None)
    root = X.XDefaultRootWindow(display)
    active = X.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    # Requests to the window manager are sent to the root window for its substructure: a watcher sees them too.
    X.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY)
    window = X.XCreateSimpleWindow(display, root, 900, 30, 160, 120, 1, 0, 0xffffff)
    attributes = Attributes(override_redirect=1)
    X.XChangeWindowAttributes(display, window, OVERRIDE_REDIRECT, ctypes.byref(attributes))
    X.XMapRaised(display, window)
    X.XSync(display, 0)
    deadline = time.monotonic() + 10
    while X.XGrabKeyboard(display, window, 0, GRAB_MODE_ASYNC, GRAB_MODE_ASYNC, 0) != GRAB_SUCCESS:
        if time.monotonic() > deadline:
            sys.exit("the keyboard stayed grabbed by another client")
        time.sleep(0.05)
    if mode == "focus":
        X.XSetInputFocus(display, window, REVERT_TO_PARENT, 0)
    X.XSync(display, 0)
    print(window, flush=True)
    activations = []
    for line in sys.stdin:
        if line.strip() == "told":
            X.XSync(display, 0)  # every event the server sent until now is queued
            event = Event()
            while X.XPending(display):
                X.XNextEvent(display, ctypes.byref(event))
                if event.message.type == CLIENT_MESSAGE and event.message.message_type == active:
                    activations.append(event.message.window)
            print(json.dumps({"activations": activations}), flush=True)


if __name__ == "__main__":
    main()
