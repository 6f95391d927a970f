#!/usr/bin/env python3
"""Checks the includes of the product's modules against the table of who may include whom.

The CMake targets link only the modules each may use, but every target sees the whole source tree as its
include path, so a header-only use of a forbidden module (or one that the linker happens to find through
another path) would build. This catches those edges. Usage: include_rules.py [source root]
"""

import re
import sys
from pathlib import Path

# The modules, longest prefix first where one folder lies inside another.
MODULES = [
    "WrenlingsCore",
    "WrenlingsData",
    "system",
    "net",
    "catalog",
    "updates",
    "WrenlingsUI/models",
    "WrenlingsUI/views",
    "Wrenlings",
]

# module: (project modules it may include, single headers of other modules it may include, Qt allowed)
RULES = {
    "WrenlingsCore": ({"WrenlingsCore"}, set(), False),
    "WrenlingsData": ({"WrenlingsCore", "WrenlingsData"}, set(), False),
    "system": ({"WrenlingsCore", "system"}, set(), False),
    "net": ({"WrenlingsCore", "net"}, set(), False),
    "catalog": ({"WrenlingsCore", "WrenlingsData", "net", "catalog"}, set(), False),
    "updates": ({"WrenlingsCore", "net", "updates"}, set(), False),
    # Of the services, the models see only the updater's value types; everything else reaches them
    # through their own ports, which the application implements.
    "WrenlingsUI/models": (
        {"WrenlingsCore", "WrenlingsData", "WrenlingsUI/models"},
        {"updates/UpdateState.h", "updates/AppcastItem.h"},
        False,
    ),
    "WrenlingsUI/views": ({"WrenlingsCore", "WrenlingsData", "WrenlingsUI/models", "WrenlingsUI/views"}, set(), True),
    "Wrenlings": (set(MODULES), set(), True),
}

QUOTED = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)
ANGLED = re.compile(r"^\s*#\s*include\s*<(Q[A-Za-z]*(?:/[^>]*)?)>", re.M)
SOURCES = (".h", ".hpp", ".cpp", ".cc")


def module_of(path: str):
    for module in sorted(MODULES, key=len, reverse=True):
        if path == module or path.startswith(module + "/"):
            return module
    return None


def violations(root: Path):
    found = []
    for module in MODULES:
        may, headers, qt = RULES[module]
        for file in sorted((root / module).rglob("*")):
            if file.suffix not in SOURCES or module_of(file.relative_to(root).as_posix()) != module:
                continue
            text = file.read_text(encoding="utf-8", errors="replace")
            where = file.relative_to(root).as_posix()
            for name in QUOTED.findall(text):
                local = (file.parent / name).resolve()
                target = local.relative_to(root.resolve()).as_posix() if local.is_file() else name
                other = module_of(target)
                if other is None or other in may or target in headers:
                    continue
                found.append(f"{where}: {module} may not include {target}")
            if not qt:
                for name in ANGLED.findall(text):
                    found.append(f"{where}: {module} may not include the Qt header <{name}>")
    return found


def main():
    root = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parents[2])
    found = violations(root)
    for line in found:
        print(line)
    if found:
        print(f"{len(found)} include(s) break the module rules (docs/architecture.md)")
        return 1
    print("every include keeps to the module rules")
    return 0


if __name__ == "__main__":
    sys.exit(main())
