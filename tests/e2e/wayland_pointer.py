#!/usr/bin/env python3
"""A pointer for a headless wlroots compositor, which has no input device of its own: a virtual pointer
(wlr-virtual-pointer-unstable-v1) made through libwayland-client, moved and clicked as a mouse would be.

    pointer = VirtualPointer(wayland_display_path, runtime_dir)
    pointer.move(x, y, extent)   # layout pixels; extent is the layout's (width, height)
    pointer.click(BUTTON_LEFT)
    pointer.close()
"""

import ctypes
import os
import time

BUTTON_LEFT = 0x110
BUTTON_RIGHT = 0x111


class _Message(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("signature", ctypes.c_char_p), ("types", ctypes.c_void_p)]


class _Interface(ctypes.Structure):
    _fields_ = [("name", ctypes.c_char_p), ("version", ctypes.c_int), ("method_count", ctypes.c_int),
                ("methods", ctypes.POINTER(_Message)), ("event_count", ctypes.c_int),
                ("events", ctypes.POINTER(_Message))]


_GLOBAL = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32, ctypes.c_char_p,
                           ctypes.c_uint32)
_GLOBAL_REMOVE = ctypes.CFUNCTYPE(None, ctypes.c_void_p, ctypes.c_void_p, ctypes.c_uint32)


class _RegistryListener(ctypes.Structure):
    _fields_ = [("global_", _GLOBAL), ("global_remove", _GLOBAL_REMOVE)]


def _interface(name, methods):
    """A protocol interface with requests only, each (name, signature, number of arguments)."""
    keep = []
    messages = (_Message * len(methods))()
    for i, (method, signature, count) in enumerate(methods):
        types = (ctypes.c_void_p * max(count, 1))()
        keep.append(types)
        messages[i] = _Message(method.encode(), signature.encode(), ctypes.cast(types, ctypes.c_void_p))
    interface = _Interface(name.encode(), 1, len(methods), messages, 0, None)
    interface._keep = (keep, messages)
    return interface


class VirtualPointer:
    def __init__(self, display, runtime):
        self.lib = lib = ctypes.CDLL("libwayland-client.so.0")
        lib.wl_display_connect.restype = ctypes.c_void_p
        lib.wl_display_connect.argtypes = [ctypes.c_char_p]
        lib.wl_proxy_marshal_constructor.restype = ctypes.c_void_p
        lib.wl_proxy_marshal_constructor_versioned.restype = ctypes.c_void_p
        lib.wl_proxy_add_listener.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        lib.wl_display_roundtrip.argtypes = [ctypes.c_void_p]
        lib.wl_display_flush.argtypes = [ctypes.c_void_p]
        lib.wl_display_disconnect.argtypes = [ctypes.c_void_p]
        os.environ.setdefault("XDG_RUNTIME_DIR", runtime)
        self.display = lib.wl_display_connect(display.encode())
        if not self.display:
            raise RuntimeError(f"no Wayland compositor answers at {display}")
        self.pointer_interface = _interface("zwlr_virtual_pointer_v1", [
            ("motion", "uff", 3), ("motion_absolute", "uuuuu", 5), ("button", "uuu", 3), ("axis", "uuf", 3),
            ("frame", "", 0), ("axis_source", "u", 1), ("axis_stop", "uu", 2), ("axis_discrete", "uufi", 4),
            ("destroy", "", 0)])
        self.manager_interface = _interface("zwlr_virtual_pointer_manager_v1", [
            ("create_virtual_pointer", "?on", 2), ("destroy", "", 0)])
        # The manager's request makes a virtual pointer: its second argument's type.
        types = ctypes.cast(self.manager_interface.methods[0].types, ctypes.POINTER(ctypes.c_void_p))
        types[1] = ctypes.cast(ctypes.pointer(self.pointer_interface), ctypes.c_void_p)
        registry_interface = ctypes.c_void_p.in_dll(lib, "wl_registry_interface")
        self.registry = lib.wl_proxy_marshal_constructor(
            ctypes.c_void_p(self.display), ctypes.c_uint32(1),
            ctypes.c_void_p(ctypes.addressof(registry_interface)), ctypes.c_void_p(None))
        found = {}

        def on_global(_data, _registry, name, interface, version):
            if interface == b"zwlr_virtual_pointer_manager_v1":
                found["manager"] = name

        self.listener = _RegistryListener(_GLOBAL(on_global), _GLOBAL_REMOVE(lambda *_: None))
        lib.wl_proxy_add_listener(self.registry, ctypes.addressof(self.listener), None)
        lib.wl_display_roundtrip(self.display)
        if "manager" not in found:
            raise RuntimeError("the compositor offers no virtual pointer")
        manager = lib.wl_proxy_marshal_constructor_versioned(
            ctypes.c_void_p(self.registry), ctypes.c_uint32(0), ctypes.byref(self.manager_interface),
            ctypes.c_uint32(1), ctypes.c_uint32(found["manager"]), ctypes.c_char_p(b"zwlr_virtual_pointer_manager_v1"),
            ctypes.c_uint32(1), ctypes.c_void_p(None))
        self.pointer = lib.wl_proxy_marshal_constructor(
            ctypes.c_void_p(manager), ctypes.c_uint32(0), ctypes.byref(self.pointer_interface),
            ctypes.c_void_p(None), ctypes.c_void_p(None))
        lib.wl_display_roundtrip(self.display)

    def _send(self, opcode, *values):
        self.lib.wl_proxy_marshal(ctypes.c_void_p(self.pointer), ctypes.c_uint32(opcode),
                                  *[ctypes.c_uint32(v) for v in values])

    def _now(self):
        return int(time.monotonic() * 1000) & 0xffffffff

    def _frame(self):
        self._send(4)
        self.lib.wl_display_roundtrip(self.display)

    def move(self, x, y, extent):
        self._send(1, self._now(), int(x), int(y), int(extent[0]), int(extent[1]))
        self._frame()

    def click(self, button=BUTTON_LEFT):
        self._send(2, self._now(), button, 1)
        self._frame()
        time.sleep(0.05)
        self._send(2, self._now(), button, 0)
        self._frame()

    def close(self):
        if self.display:
            self.lib.wl_display_disconnect(ctypes.c_void_p(self.display))
            self.display = None
