#!/usr/bin/env python3
"""Times whole editor processes on the same files under Xvfb and one window manager.

Every editor runs on one Xvfb display under openbox, its window maximised and mapped without focus, so that
a blinking caret's work does not count as loading. For each file, each editor first gets one untimed
warm-up run; then the timed runs go round the editors, one run each per repetition, the first editor moving
one place on every repetition. A run starts the editor with the file, waits until one of its windows is
mapped and the process has gone idle (under a quarter of a core for --quiet seconds), and records the time
from start to the last busy moment, and the peak resident size (VmHWM) at that point. Then it activates the
window and types --keys characters into the text at a known place (the start of a line-broken page; near
the end of a page on one line) and takes, for each, the time from the key press to the first repaint of the
editor's window (an X DAMAGE event) that changed more than a caret's width of it. An editor that lets a key
change nothing (a read-only page) is reported so. The editor is then killed: nothing is saved.

Windows are watched through events on one X connection (python3-xlib): no process is started per poll.
Prints two Markdown tables on stdout, progress on stderr.
"""
import argparse
import glob
import os
import select
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

from Xlib import X, XK
from Xlib import display as xdisplay
from Xlib import error as xerror
from Xlib.ext import damage, xtest
from Xlib.protocol import event

TICK = os.sysconf("SC_CLK_TCK")
POLL = 0.01  # seconds between CPU samples
WINDOW = 0.2  # seconds over which CPU use is judged
BUSY = 0.25  # share of a core above which the process counts as busy
WIDE = 24  # pixels: a repaint at least this wide and high is text; a blinking caret is narrower
SETTLE = 0.25  # seconds without a text repaint before the next key
KEY_TIMEOUT = 6.0  # seconds to wait for the repaint of one key
MISSES = 2  # keys in a row without a repaint after which the editor counts as not taking keys

OPENBOX_RC = """<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>no</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy></placement>
  <desktops><number>1</number></desktops>
  <applications>
    <application class="*" type="normal"><maximized>yes</maximized><focus>no</focus></application>
  </applications>
</openbox_config>
"""


def cpu_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime of all threads
    except (OSError, IndexError):
        return None


def peak_kb(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


class CpuWatch:
    """CPU use of one process from /proc: when it was last busy."""

    def __init__(self, pid, start):
        self.pid = pid
        self.history = []  # (time, CPU ticks)
        self.last_increase = self.last_busy = start

    def sample(self, now):
        ticks = cpu_ticks(self.pid)
        if ticks is None:
            return False
        if self.history and ticks > self.history[-1][1]:
            self.last_increase = now
        self.history.append((now, ticks))
        # Busy: more than a quarter of a core over the last WINDOW seconds. A blinking caret or a message
        # bar's animation stays far below that.
        old = next((h for h in reversed(self.history) if now - h[0] >= WINDOW), None)
        if old and (ticks - old[1]) / TICK > BUSY * (now - old[0]):
            self.last_busy = self.last_increase
        return True


class Screen:
    """One connection to the display: the windows the window manager manages, their repaints, fake keys."""

    def __init__(self, name):
        self.x = xdisplay.Display(name)
        for ext in ("DAMAGE", "XTEST"):
            if not self.x.has_extension(ext):
                sys.exit(f"the X server has no {ext} extension")
        self.x.damage_query_version()
        self.damage_event = self.x.extension_event.DamageNotify
        self.root = self.x.screen().root
        self.root.change_attributes(event_mask=X.PropertyChangeMask)
        self.atom_clients = self.x.intern_atom("_NET_CLIENT_LIST")
        self.atom_pid = self.x.intern_atom("_NET_WM_PID")
        self.atom_active = self.x.intern_atom("_NET_ACTIVE_WINDOW")
        self.clients_changed = True
        self.known = {}  # window id -> pid, for every client seen
        self.mapped = set()  # ids of client windows mapped now
        self.repaints = []  # (time read, window id, x, y, width, height) of DAMAGE events
        self.damages = {}  # window id -> damage id
        self.x.sync()

    def wait(self, timeout):
        """Reads what the server sends for up to timeout seconds (less when something comes)."""
        # Events read along with a reply are queued already, and the socket would not wake select for them.
        if not self.x.pending_events():
            select.select([self.x], [], [], max(timeout, 0))
        now = time.monotonic()
        while self.x.pending_events():
            ev = self.x.next_event()
            if ev.type == self.damage_event:
                area = ev.area
                self.repaints.append((now, ev.drawable.id, area.x, area.y, area.width, area.height))
            elif ev.type == X.PropertyNotify and ev.atom == self.atom_clients:
                self.clients_changed = True
            elif ev.type == X.MapNotify:
                self.mapped.add(ev.window.id)
            elif ev.type == X.UnmapNotify:
                self.mapped.discard(ev.window.id)
            elif ev.type == X.DestroyNotify:  # the server may give its id to a later window
                self.mapped.discard(ev.window.id)
                self.known.pop(ev.window.id, None)
        self._update_clients()

    def _update_clients(self):
        if not self.clients_changed:
            return
        self.clients_changed = False
        prop = self.root.get_full_property(self.atom_clients, X.AnyPropertyType)
        listed = list(prop.value) if prop else []
        self.known = {wid: pid for wid, pid in self.known.items() if wid in listed}
        self.mapped &= set(listed)
        for wid in listed:
            if wid in self.known:
                continue
            window = self.x.create_resource_object("window", wid)
            try:
                window.change_attributes(event_mask=X.StructureNotifyMask)
                pid = window.get_full_property(self.atom_pid, X.AnyPropertyType)
                self.known[wid] = pid.value[0] if pid else None
                if window.get_attributes().map_state == X.IsViewable:
                    self.mapped.add(wid)
            except xerror.XError:
                self.known[wid] = None  # gone already

    def windows_of(self, pid):
        """Mapped client windows of the process, largest first."""
        found = []
        for wid in self.mapped:
            if self.known.get(wid) != pid:
                continue
            window = self.x.create_resource_object("window", wid)
            try:
                geometry = window.get_geometry()
            except xerror.XError:
                continue
            found.append((geometry.width * geometry.height, wid))
        return [wid for _, wid in sorted(found, reverse=True)]

    def activate(self, wid):
        """Asks the window manager to raise and focus the window, and gives it the keyboard."""
        window = self.x.create_resource_object("window", wid)
        message = event.ClientMessage(window=window, client_type=self.atom_active,
                                      data=(32, [2, X.CurrentTime, 0, 0, 0]))
        mask = X.SubstructureRedirectMask | X.SubstructureNotifyMask
        self.root.send_event(message, event_mask=mask)
        window.set_input_focus(X.RevertToParent, X.CurrentTime)
        self.x.sync()

    def watch_repaints(self, wid):
        if wid not in self.damages:
            window = self.x.create_resource_object("window", wid)
            self.damages[wid] = window.damage_create(damage.DamageReportRawRectangles)
            self.x.sync()
        self.repaints.clear()

    def forget(self):
        # The server frees a window's damage object with the window.
        self.damages.clear()
        self.repaints.clear()

    def keys(self, *names, modifier=None):
        """Presses and releases each key, holding the modifier; returns the time the first press was sent."""
        code = lambda name: self.x.keysym_to_keycode(XK.string_to_keysym(name))
        if modifier:
            xtest.fake_input(self.x, X.KeyPress, code(modifier))
        sent = None
        for name in names:
            xtest.fake_input(self.x, X.KeyPress, code(name))
            if sent is None:
                sent = time.monotonic()
                self.x.flush()
            xtest.fake_input(self.x, X.KeyRelease, code(name))
        if modifier:
            xtest.fake_input(self.x, X.KeyRelease, code(modifier))
        self.x.flush()
        return sent

    def text_repaint(self, wid, since):
        """Time of the first repaint of the window after since that is wider and higher than a caret."""
        for when, drawable, _, _, width, height in self.repaints:
            if drawable == wid and when > since and width >= WIDE and height >= WIDE // 2:
                return when
        return None

    def settle(self, wid, limit):
        """Waits until the window has had no text repaint for SETTLE seconds (at most limit seconds)."""
        start = last = time.monotonic()
        while True:
            now = time.monotonic()
            last = self.text_repaint(wid, last) or last
            if now - last >= SETTLE or now - start >= limit:
                break
            self.wait(SETTLE / 5)
        self.repaints.clear()

    def image(self, wid, x=0, y=0, width=None, height=None):
        """The window's pixels (4 bytes each, rows one after another) in the rectangle; all of it by default."""
        window = self.x.create_resource_object("window", wid)
        if width is None:
            geometry = window.get_geometry()
            width, height = geometry.width, geometry.height
        return width, window.get_image(x, y, width, height, X.ZPixmap, 0xFFFFFFFF).data

    def changed_text(self, wid, before, rect):
        """Whether the rectangle now differs from the image before over more than a caret's width."""
        x, y, width, height = rect
        try:
            _, after = self.image(wid, x, y, width, height)
        except xerror.XError:
            return False
        stride, pixels = before
        left, right = width, -1
        for row in range(height):
            old = pixels[((y + row) * stride + x) * 4:((y + row) * stride + x + width) * 4]
            new = after[row * width * 4:(row + 1) * width * 4]
            if old != new:
                left = min(left, first_difference(old, new) // 4)
                right = max(right, (len(new) - 1 - first_difference(old[::-1], new[::-1])) // 4)
        return right - left + 1 >= WIDE

    def key_repaint(self, wid, since, before):
        """Time of the first repaint after since that changed the text (not only the caret), or None."""
        for when, drawable, x, y, width, height in self.repaints:
            if drawable == wid and when > since and width >= WIDE and height >= WIDE // 2:
                if self.changed_text(wid, before, (x, y, width, height)):
                    return when
        self.repaints.clear()
        return None


def first_difference(a, b):
    """Index of the first byte where a and b differ (they do somewhere), by halving."""
    same, differs = 0, min(len(a), len(b))
    while differs - same > 1:
        middle = (same + differs) // 2
        if a[:middle] == b[:middle]:
            same = middle
        else:
            differs = middle
    return same


def typing(screen, wid, proc, one_line, count):
    """Latencies in ms of typed characters, and whether any key changed no text within KEY_TIMEOUT."""
    screen.activate(wid)
    screen.watch_repaints(wid)
    screen.settle(wid, 2)
    # A known place: the start of the page, or near the end of the one line (no key goes to the middle of a
    # 2 MB line in every editor, and these editors lay out the whole line, or its piece, wherever it is).
    screen.keys("Home", modifier="Control_L")
    screen.settle(wid, 5)
    if one_line:
        screen.keys("End", modifier="Control_L")
        screen.settle(wid, 5)
        screen.keys(*["Left"] * 100)
        screen.settle(wid, 5)
    latencies, misses = [], 0
    while len(latencies) + misses < count and misses < MISSES and proc.poll() is None:
        before = screen.image(wid)
        sent = screen.keys("x")
        repainted = None
        while repainted is None and time.monotonic() - sent < KEY_TIMEOUT:
            screen.wait(KEY_TIMEOUT / 100)
            repainted = screen.key_repaint(wid, sent, before)
        if repainted is None:
            misses += 1
        else:
            latencies.append((repainted - sent) * 1000)
        screen.settle(wid, 3)
    return latencies, misses > 0


def run_once(screen, command, home, quiet, timeout, keys, one_line):
    run_env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_DATA_HOME=f"{home}/.local/share")
    start = time.monotonic()
    # Started in its home folder, which nothing else touches: a file dialog made at start lists and
    # watches the working folder, and a busy one (say /tmp) would keep it working.
    proc = subprocess.Popen(command, cwd=home, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    cpu = CpuWatch(proc.pid, start)
    shown_at = None
    result, peak, typed = "timeout", None, None
    try:
        while time.monotonic() - start < timeout:
            if proc.poll() is not None:
                result = "exited"
                break
            screen.wait(POLL)
            now = time.monotonic()
            peak = peak_kb(proc.pid) or peak
            if not cpu.sample(now):
                result = "exited"
                break
            if shown_at is None:
                if screen.windows_of(proc.pid):
                    shown_at = now
            elif now - max(cpu.last_busy, shown_at) >= quiet:
                result = max(cpu.last_busy, shown_at) - start
                break
        peak = peak_kb(proc.pid) or peak
        windows = screen.windows_of(proc.pid)
        if isinstance(result, float) and keys and windows:
            typed = typing(screen, windows[0], proc, one_line, keys)
    finally:
        try:
            os.killpg(proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        proc.wait()
        screen.forget()
    return result, peak, typed


def start_display(scratch):
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f":{f.readline().strip()}"
    rc = os.path.join(scratch, "openbox-rc.xml")
    with open(rc, "w") as f:
        f.write(OPENBOX_RC)
    env = dict(os.environ, DISPLAY=display, HOME=scratch)
    wm = subprocess.Popen(["openbox", "--sm-disable", "--config-file", rc], env=env,
                          stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    screen = Screen(display)
    check = screen.x.intern_atom("_NET_SUPPORTING_WM_CHECK")
    deadline = time.monotonic() + 10
    while not screen.root.get_full_property(check, X.AnyPropertyType):
        if time.monotonic() > deadline or wm.poll() is not None:
            sys.exit("openbox did not start")
        time.sleep(0.05)
    return xvfb, wm, screen, display


def remove_swap_files(path):
    # An editor killed with a file open may leave a swap file beside it, which the next start would offer
    # to recover.
    folder, name = os.path.split(path)
    for leftover in glob.glob(os.path.join(folder, f".{name}.kate-swp")):
        os.remove(leftover)


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


class Cell:
    """What the timed runs of one editor on one file gave."""

    def __init__(self):
        self.times, self.peaks, self.keys, self.failures = [], [], [], []
        self.runs = self.ignored = 0  # runs, and those in which a key changed no text

    def add(self, result, peak, typed):
        self.runs += 1
        if isinstance(result, float):
            self.times.append(result)
        else:
            self.failures.append(result)
        if peak:
            self.peaks.append(peak / 1024)
        if typed:
            self.keys.extend(typed[0])
            self.ignored += typed[1]

    def time(self):
        return statistics.median(self.times) if self.times else None

    def peak(self):
        return max(self.peaks, default=None)

    def key_p99(self):
        return percentile(self.keys, 0.99) if self.keys and not self.ignored else None

    def open_text(self, size):
        text = f"{self.time():.2f} s" if self.times else "failed: " + ", ".join(sorted(set(self.failures)))
        return text + (f", {self.peak():.0f} MB ({self.peak() / size:.1f}x)" if self.peaks else "")

    def key_text(self):
        if self.ignored:
            return f"keys ignored ({self.ignored} of {self.runs} runs)"
        if not self.keys:
            return "not measured"
        return f"{statistics.median(self.keys):.1f} / {self.key_p99():.1f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--ours", required=True, metavar="NAME=COMMAND", help="the editor measured")
    parser.add_argument("--peer", action="append", default=[], metavar="NAME=COMMAND", help="an editor compared with")
    parser.add_argument("--floor", action="append", default=[], metavar="NAME=COMMAND",
                        help="shown in the tables, never compared with")
    parser.add_argument("--repeat", type=int, default=3, help="timed runs per editor and file")
    parser.add_argument("--keys", type=int, default=20, help="characters typed per timed run")
    parser.add_argument("--quiet", type=float, default=1.0, help="seconds without CPU use that count as idle")
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    editors = [spec.split("=", 1) for spec in [args.ours] + args.peer + args.floor]
    names = [name for name, _ in editors]
    ours, peers, floors = names[0], names[1:1 + len(args.peer)], names[1 + len(args.peer):]
    scratch = tempfile.mkdtemp(prefix="quillery-peers.")
    xvfb, wm, screen, display = start_display(scratch)
    os.environ["DISPLAY"] = display
    os.environ.pop("QT_QPA_PLATFORM", None)
    os.environ.pop("WAYLAND_DISPLAY", None)
    # One home per editor for the whole run, so that the warm-up leaves what a second start finds (caches,
    # first-start configuration) and every timed run starts alike.
    homes = {name: os.path.join(scratch, f"home-{i}") for i, name in enumerate(names)}
    for home in homes.values():
        os.makedirs(home)
    cells = {(name, path): Cell() for name in names for path in args.files}
    one_lines = {}
    for path in args.files:
        with open(path, "rb") as f:
            one_lines[path] = b"\n" not in f.read(1 << 16)
    try:
        for path in args.files:
            one_line = one_lines[path]
            for name, command in editors:
                run_once(screen, command.split() + [path], homes[name], args.quiet, args.timeout, 0, one_line)
                remove_swap_files(path)
            for rep in range(args.repeat):
                for name, command in editors[rep % len(editors):] + editors[:rep % len(editors)]:
                    result, peak, typed = run_once(screen, command.split() + [path], homes[name], args.quiet,
                                                   args.timeout, args.keys, one_line)
                    remove_swap_files(path)
                    cells[(name, path)].add(result, peak, typed)
                    shown = f"{result:.2f} s" if isinstance(result, float) else result
                    keys = "keys not typed"
                    if typed:
                        keys = "a key changed nothing" if typed[1] else f"key {statistics.median(typed[0]):.1f} ms"
                    print(f"{name} {os.path.basename(path)} run {rep + 1}: {shown}, peak {(peak or 0) // 1024} MB,"
                          f" {keys}", file=sys.stderr)
    finally:
        wm.terminate()
        xvfb.terminate()
        wm.wait()
        xvfb.wait()
        shutil.rmtree(scratch, ignore_errors=True)

    sizes = {p: os.path.getsize(p) / 2**20 for p in args.files}
    head = "| editor | " + " | ".join(f"{sizes[p]:.0f} MB" + (", one line" if one_lines[p] else "")
                                      for p in args.files) + " |"
    rule = "|---|" + "---:|" * len(args.files)

    def rows(text):
        for name in names:
            label = f"{name} (floor, not a peer)" if name in floors else name
            print(f"| {label} | " + " | ".join(text(cells[(name, p)], p) for p in args.files) + " |")

    def ratio(label, measure):
        # Ours against the best of the peers only: the floor is never a peer.
        values = []
        for p in args.files:
            mine = measure(cells[(ours, p)])
            best = [v for v in (measure(cells[(o, p)]) for o in peers) if v]
            values.append(f"{mine / min(best):.2f}" if mine and best else "")
        print(f"| {ours} {label} | " + " | ".join(values) + " |")

    print("Time to shown and idle (median), peak resident size (largest) and its ratio to the file's size:\n")
    print(head)
    print(rule)
    rows(lambda cell, p: cell.open_text(sizes[p]))
    ratio("time / fastest peer", Cell.time)
    ratio("memory / leanest peer", Cell.peak)
    print("\nKey press to repaint of the text, ms (median / 99th percentile):\n")
    print(head)
    print(rule)
    rows(lambda cell, p: cell.key_text())
    ratio("p99 / fastest peer's p99", Cell.key_p99)


if __name__ == "__main__":
    main()
