#!/usr/bin/env python3
"""A tray's menu drawn by another program, as a panel's toolkit draws it on X11: a window that bypasses the
window manager, mapped over the desktop, which grabs the keyboard ("grab") or also takes the input focus
("focus"). It watches the root window for requests to the window manager to activate a window, and for the
input focus falling to the root window (or to none) while it holds the keyboard: a window manager such as KWin
then gives the focus to the window it last activated, and a toolkit such as Qt hands the menu's keys to that
window when it is one of the menu's program.

    grabbing_menu.py grab|focus

It prints its window's id once it holds the keyboard. Commands come one a line on standard input; each answer
is one line of JSON:

    told    {"activations": the windows asked to be activated since it opened,
             "fell": how many times the focus fell to the root window or to none since it opened}
    close   {}, once it let go of the keyboard and took its window away, as a menu that closes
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


class FocusChange(ctypes.Structure):  # XFocusChangeEvent
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", Display), ("window", Window), ("mode", ctypes.c_int), ("detail", ctypes.c_int)]


class Event(ctypes.Union):
    _fields_ = [("message", ClientMessage), ("focus", FocusChange), ("pad", ctypes.c_long * 24)]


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
X.XUngrabKeyboard.argtypes = [Display, ctypes.c_ulong]
X.XUnmapWindow.argtypes = [Display, Window]
X.XPending.argtypes = [Display]
X.XNextEvent.argtypes = [Display, ctypes.POINTER(Event)]

SUBSTRUCTURE_NOTIFY, FOCUS_CHANGE, OVERRIDE_REDIRECT, CLIENT_MESSAGE, FOCUS_IN = 1 << 19, 1 << 21, 1 << 9, 33, 9
# The focus left a window for the root window itself, for the pointer's root, or for none.
FELL = {2, 6, 7}  # NotifyInferior, NotifyPointerRoot, NotifyDetailNone
GRAB_SUCCESS, GRAB_MODE_ASYNC, REVERT_TO_PARENT = 0, 1, 2


def main():
    mode = sys.argv[1]
    display = X.XOpenDisplay(None)
    root = X.XDefaultRootWindow(display)
    active = X.XInternAtom(display, b"_NET_ACTIVE_WINDOW", 0)
    # Requests to the window manager are sent to the root window for its substructure: a watcher sees them too.
    X.XSelectInput(display, root, SUBSTRUCTURE_NOTIFY | FOCUS_CHANGE)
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
    fell = 0
    for line in sys.stdin:
        if line.strip() == "told":
            X.XSync(display, 0)  # every event the server sent until now is queued
            event = Event()
            while X.XPending(display):
                X.XNextEvent(display, ctypes.byref(event))
                if event.message.type == CLIENT_MESSAGE and event.message.message_type == active:
                    activations.append(event.message.window)
                elif event.focus.type == FOCUS_IN and event.focus.window == root and event.focus.detail in FELL:
                    fell += 1
            print(json.dumps({"activations": activations, "fell": fell}), flush=True)
        elif line.strip() == "close":
            X.XUngrabKeyboard(display, 0)
            X.XUnmapWindow(display, window)
            X.XSync(display, 0)
            print("{}", flush=True)


if __name__ == "__main__":
    main()
