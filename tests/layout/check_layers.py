#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Checks the folders' one-way rule on the #include lines of the product's sources.

  core < image, files < grid < job < window < cli, ui/qt, ui/win

A folder includes only its own headers and those of the layers below it, so the two
shells (ui/qt, ui/win), being siblings, never include each other; the system's own
headers appear only under posix/ and win/ folders, as do tests of the system in the
preprocessor; Qt's headers only under ui/qt/. Prints each breach as file:line and exits 1.
"""
import re
import sys
from pathlib import Path

RANK = {"core": 0, "image": 1, "files": 1, "grid": 2, "job": 3, "window": 4, "cli": 5, "ui/qt": 5, "ui/win": 5}
QT_LAYER = "ui/qt"
OS_HEADERS = re.compile(
    r"^(windows|winbase|shellapi|shlobj|commctrl|commdlg|io|direct|unistd|fcntl|dirent|pthread|"
    r"signal|termios|langinfo|iconv|libintl|locale|sys/.*|linux/.*)\.h$")
OS_TEST = re.compile(r"^\s*#\s*(if|ifdef|ifndef|elif)\b.*\b(_WIN32|_WIN64|__linux__|__unix__|__APPLE__|__MINGW32__)\b")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def layer_of(include: str) -> str:
    """The layer an include names: its first folder, or its first two under ui/."""
    parts = include.split("/")
    if parts[0] == "ui" and len(parts) > 2:
        return "/".join(parts[:2])
    return parts[0]


def main(root: Path) -> int:
    breaches = []
    for layer in RANK:
        for path in sorted((root / layer).rglob("*")):
            if path.suffix not in (".h", ".cpp"):
                continue
            rel = path.relative_to(root)
            system_folder = any(part in ("posix", "win") for part in rel.parts[1:-1])
            for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
                where = f"{rel}:{number}"
                if OS_TEST.match(line) and not system_folder:
                    breaches.append(f"{where}: a test of the system outside posix/ or win/")
                m = INCLUDE.match(line)
                if not m:
                    continue
                kind, name = m.groups()
                if kind == "<":
                    if OS_HEADERS.match(name) and not system_folder:
                        breaches.append(f"{where}: <{name}> outside posix/ or win/")
                    if re.match(r"^Q[A-Za-z]", name) and layer != QT_LAYER:
                        breaches.append(f"{where}: <{name}>: Qt outside {QT_LAYER}/")
                    continue
                target = layer_of(name)
                if target not in RANK or target == layer:
                    continue
                if RANK[target] >= RANK[layer]:
                    breaches.append(f"{where}: {layer}/ includes {name}, which is not below it")
    for b in breaches:
        print(b)
    return 1 if breaches else 0


if __name__ == "__main__":
    sys.exit(main(Path(sys.argv[1] if len(sys.argv) > 1 else ".")))
