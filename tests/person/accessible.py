#!/usr/bin/python3
"""Reads Quillery's accessible tree through AT-SPI, as a screen reader does.

  accessible.py wait NAME [--gone]   wait until a node of that name shows up (or is gone)
  accessible.py centre NAME          print the screen position of the middle of that node
  accessible.py check                check the names and descriptions of a document window's controls
  accessible.py focused              wait until the main window is active and a document's text has the focus
  accessible.py box NAME             print the screen box of that node: x y width height
  accessible.py document             print the screen box of the document window whose text has the focus
"""
import sys
import time

import pyatspi

TIMEOUT = 20


def application():
    # The newest first: a program killed a moment ago may still be listed, and answers nothing.
    for app in reversed(list(pyatspi.Registry.getDesktop(0))):
        try:
            if app is not None and app.name == "quillery" and app.childCount > 0:
                return app
        except Exception:
            continue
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


def has(node, state):
    return node.getState().contains(state)


def focused_text():
    for node in nodes(application()):
        if node.name == "Document text" and has(node, pyatspi.STATE_FOCUSED) and has(node, pyatspi.STATE_SHOWING):
            return node
    return None


def main_window():
    for node in application() or []:
        if node is not None and node.getRoleName() == "frame" and node.name.startswith("Quillery"):
            return node
    return None


def focused():
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        frame = main_window()
        if frame is not None and has(frame, pyatspi.STATE_ACTIVE) and focused_text() is not None:
            return True
        time.sleep(0.1)
    frame = main_window()
    print("FAIL: the main window is", "active" if frame is not None and has(frame, pyatspi.STATE_ACTIVE) else "not active",
          "and", "a" if focused_text() is not None else "no", "document text has the focus")
    return False


def print_box(node):
    extents = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    print(extents.x, extents.y, extents.width, extents.height)
    return 0


def document():
    # The document window is the child of the MDI area that holds the focused text.
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        area = find("Documents")
        text = focused_text()
        if area is not None and text is not None:
            for window in area:
                if any(node == text for node in nodes(window)):
                    return print_box(window)
        time.sleep(0.1)
    print("FAIL: no document window holds the focused text")
    return 1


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
    if command == "focused":
        return 0 if focused() else 1
    if command == "box":
        if not wait(sys.argv[2]):
            print(f"FAIL: accessible node {sys.argv[2]!r} never came")
            return 1
        return print_box(find(sys.argv[2]))
    if command == "document":
        return document()
    return 2


if __name__ == "__main__":
    sys.exit(main())
