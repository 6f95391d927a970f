#!/usr/bin/python3
"""Reads or acts on the accessible tree of the application named "Wrenlings" through AT-SPI.

Runs under the system Python, which has pyatspi; the bus comes from DBUS_SESSION_BUS_ADDRESS.

    atspi_probe.py tree              prints every node as JSON: name, role, screen extents
    atspi_probe.py act ROLE NAME     runs the first action of the first node with that role and name
"""

import json
import sys

import pyatspi


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        if app is not None and app.name == "Wrenlings":
            return app
    return None


def nodes(acc):
    yield acc
    for i in range(acc.childCount):
        child = acc.getChildAtIndex(i)
        if child is not None:
            yield from nodes(child)


def describe(acc):
    try:
        e = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        extents = [e.x, e.y, e.width, e.height]
    except NotImplementedError:
        extents = None
    return {"name": acc.name, "role": acc.getRoleName(), "extents": extents}


def main():
    app = application()
    if app is None:
        print("null")
        return 0
    if sys.argv[1] == "tree":
        print(json.dumps([describe(n) for n in nodes(app)]))
        return 0
    role, name = sys.argv[2], sys.argv[3]
    for n in nodes(app):
        if n.name == name and n.getRoleName() == role:
            n.queryAction().doAction(0)
            print("true")
            return 0
    print("false")
    return 0


if __name__ == "__main__":
    sys.exit(main())
