#!/usr/bin/env python3
"""Quick check of the built-in data: every pack in resources/Packs against resources/moments.json.

Mirrors the rules the app applies when it loads packs (frames, grid, theme, moment coverage, line
counts, line texts, atlas size) plus house style: every line is plain ASCII and has no hyphen.
Exits 1 and prints the problems when anything is wrong.
"""
import json
import struct
import sys
from pathlib import Path

EXPRESSIONS = ["happy", "curious", "caring", "sleepy", "annoyed", "angry", "proud", "love"]
MINIMUM_CELL = 128


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if len(head) < 24 or head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    width, height = struct.unpack(">II", head[16:24])
    return (width, height) if width > 0 and height > 0 else None


def line_problems(line, moment, frames):
    problems = []
    text = line.get("text", "")
    if line.get("expression") not in frames:
        problems.append(f"{moment}: expression {line.get('expression')} has no frame")
    if not text.strip():
        return problems + [f"{moment}: empty text"]
    if len(text.encode("utf-16-le")) // 2 > 80:
        problems.append(f"{moment}: over 80 chars: {text}")
    if "\u2013" in text or "\u2014" in text or "-" in text:
        problems.append(f"{moment}: dash: {text}")
    if not all(32 <= ord(c) < 127 for c in text):
        problems.append(f"{moment}: not plain text: {text}")
    return problems


def pack_problems(pack, folder, catalog):
    problems = []
    atlas = pack["expressions"]
    frames = atlas["frames"]
    if len(frames) != 8 or set(frames) != set(EXPRESSIONS):
        problems.append(f"expressions: frames must hold each of {', '.join(EXPRESSIONS)} once, got {len(frames)}")
    columns, rows = atlas["columns"], atlas["rows"]
    if columns <= 0 or rows <= 0 or columns * rows < len(frames):
        problems.append(f"expressions: a {columns}x{rows} grid cannot hold {len(frames)} frames")
    universal = catalog["universal"]
    theme = catalog["themes"].get(pack["theme"])
    required = set(universal) | (set(theme["moments"]) if theme else set())
    lines = pack["lines"]
    if theme is None:
        problems.append(f'unknown theme "{pack["theme"]}"')
    else:
        problems += [f"{m}: missing" for m in sorted(required - set(lines))]
        problems += [f"{m}: not a moment of theme {pack['theme']}" for m in sorted(set(lines) - required)]
    for moment in sorted(required & set(lines)):
        n = catalog["linesPerMoment"].get("universal" if moment in universal else "theme")
        if n is None or len(lines[moment]) != n:
            problems.append(f"{moment}: needs exactly {'?' if n is None else n} lines")
            continue
        for line in lines[moment]:
            problems += line_problems(line, moment, set(frames))
    texts = [line["text"] for entries in lines.values() for line in entries]
    if len(texts) != len(set(texts)):
        problems.append("lines: a text is used twice, so the two share their repeat history")
    image = folder / atlas["file"]
    if "/" in atlas["file"] or not image.is_file():
        return problems + [f"{atlas['file']} is missing"]
    size = png_size(image)
    if size is None:
        return problems + [f"{atlas['file']} is not a readable image"]
    width, height = size
    cell = width // columns if columns > 0 else 0
    rows_needed = (len(frames) + columns - 1) // columns if columns > 0 else 0
    if cell <= 0 or height < rows_needed * cell:
        problems.append(f"{atlas['file']} is {width}x{height} px, too small for {columns}x{rows_needed} square cells")
    elif cell < MINIMUM_CELL:
        problems.append(f"{atlas['file']} has {cell} px cells, under the {MINIMUM_CELL} px minimum")
    return problems


def main():
    resources = Path(sys.argv[1]) if len(sys.argv) > 1 else Path(__file__).resolve().parents[2] / "resources"
    catalog = json.loads((resources / "moments.json").read_text(encoding="utf-8"))
    failed = False
    ids, themes = set(), set()
    for folder in sorted(p for p in (resources / "Packs").iterdir() if p.is_dir() and not p.name.startswith(".")):
        try:
            pack = json.loads((folder / "pack.json").read_text(encoding="utf-8"))
            problems = pack_problems(pack, folder, catalog)
        except (OSError, ValueError, KeyError, TypeError) as error:
            problems, pack = [f"pack.json could not be read ({error})"], {}
        if pack.get("id") in ids:
            problems.append(f"id {pack.get('id')} is already loaded")
        else:
            ids.add(pack.get("id"))
            themes.add(pack.get("theme"))
        count = sum(len(v) for v in pack.get("lines", {}).values())
        print(f"{folder.name}: {pack.get('theme')}, {count} lines, " + ("ok" if not problems else "; ".join(problems)))
        failed = failed or bool(problems)
    missing = sorted(set(catalog["themes"]) - themes)
    if missing:
        print("themes without a pack: " + ", ".join(missing))
        failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
