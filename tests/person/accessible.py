#!/usr/bin/python3
"""Reads Quillery's accessible tree through AT-SPI, as a screen reader does.

  accessible.py wait NAME [--gone]   wait until a node of that name shows up (or is gone)
  accessible.py centre NAME          print the screen position of the middle of that node
  accessible.py check                check the names and descriptions of a document window's controls
"""
import sys
import time

import pyatspi

TIMEOUT = 20


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "quillery":
            return app
    return None


def nodes(root, depth=0):
    if root is None or depth > 20:
        return
    yield root
    for child in root:
        yield from nodes(child, depth + 1)


def find(name):
    app = application()
    for node in nodes(app):
        if node.name == name:
            return node
    return None


def wait(name, gone=False):
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        if (find(name) is None) == gone:
            return True
        time.sleep(0.1)
    return False


EXPECTED = {
    "Document text": ("text", "The document, edited as plain text"),
    "Bold": ("push button", "Bold: wrap the selection in <b> </b>"),
    "Italic": ("push button", "Italic: wrap the selection in <i> </i>"),
    "Line break": ("push button", "Line break: insert <BR> at the caret"),
    "Table cell": ("push button", "Table cell: wrap the selection in <TD> </TD>"),
    "Save": ("push button", "Save: save the document to its file"),
}
BARS = {"Tag bar": 19, "File bar": 8}


def check():
    failures = []
    for name, (role, description) in EXPECTED.items():
        node = find(name)
        if node is None:
            failures.append(f"no accessible node named {name!r}")
            continue
        if node.getRoleName() != role:
            failures.append(f"{name!r} is a {node.getRoleName()}, not a {role}")
        if node.description != description:
            failures.append(f"{name!r} is described as {node.description!r}, not {description!r}")
    for bar, count in BARS.items():
        node = find(bar)
        if node is None:
            failures.append(f"no accessible node named {bar!r}")
            continue
        buttons = [b for b in node if b.getRoleName() == "push button"]
        if len(buttons) != count:
            failures.append(f"{bar!r} holds {len(buttons)} buttons, not {count}")
        for b in buttons:
            if not b.name.strip() or not b.description.startswith(b.name + ": "):
                failures.append(f"a button of {bar!r} reads {b.name!r}, {b.description!r}")
    for failure in failures:
        print("FAIL:", failure)
    return not failures


def main():
    command = sys.argv[1]
    if command == "wait":
        ok = wait(sys.argv[2], gone="--gone" in sys.argv)
        if not ok:
            print(f"FAIL: accessible node {sys.argv[2]!r} {'still there' if '--gone' in sys.argv else 'never came'}")
        return 0 if ok else 1
    if command == "centre":
        if not wait(sys.argv[2]):
            print(f"FAIL: accessible node {sys.argv[2]!r} never came")
            return 1
        box = find(sys.argv[2]).queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        print(box.x + box.width // 2, box.y + box.height // 2)
        return 0
    if command == "check":
        return 0 if check() else 1
    return 2


if __name__ == "__main__":
    sys.exit(main())
