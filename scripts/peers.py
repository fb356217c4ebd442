#!/usr/bin/env python3
"""Times whole editor processes on the same files under Xvfb.

For each editor and file: start the editor with the file, wait until one of its windows is shown and the
process has gone idle (under a quarter of a core for --quiet seconds), and record the time from start to
the last CPU activity before that quiet spell, and the peak resident size (VmHWM). Each run is repeated; the table
gives the median time and the largest peak. Prints a Markdown table on stdout.
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

TICK = os.sysconf("SC_CLK_TCK")
WINDOW = 0.2
BUSY = 0.25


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


def window_shown(pid, env):
    out = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid", str(pid)], env=env,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    return bool(out.stdout.strip())


def run_once(command, env, quiet, timeout):
    home = tempfile.mkdtemp(prefix="peer-home.")
    run_env = dict(env, HOME=home, XDG_CONFIG_HOME=f"{home}/.config", XDG_CACHE_HOME=f"{home}/.cache",
                   XDG_DATA_HOME=f"{home}/.local/share")
    start = time.monotonic()
    proc = subprocess.Popen(command, env=run_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            start_new_session=True)
    shown_at = None
    history = []  # (time, CPU ticks)
    last_increase = last_busy = start
    peak = None
    result = None
    try:
        while time.monotonic() - start < timeout:
            if proc.poll() is not None:
                result = "exited"
                break
            now = time.monotonic()
            ticks = cpu_ticks(proc.pid)
            peak = peak_kb(proc.pid) or peak
            if ticks is None:
                break
            if history and ticks > history[-1][1]:
                last_increase = now
            history.append((now, ticks))
            # Busy: more than a quarter of a core over the last WINDOW seconds. A blinking caret or a
            # message bar's animation stays far below that.
            old = next((h for h in reversed(history) if now - h[0] >= WINDOW), None)
            if old and (ticks - old[1]) / TICK > BUSY * (now - old[0]):
                last_busy = last_increase
            if shown_at is None:
                if window_shown(proc.pid, run_env):
                    shown_at = now
            elif now - max(last_busy, shown_at) >= quiet:
                result = max(last_busy, shown_at) - start
                break
            time.sleep(0.01)
        else:
            result = "timeout"
        peak = peak_kb(proc.pid) or peak
    finally:
        try:
            os.killpg(proc.pid, signal.SIGTERM)
            proc.wait(timeout=10)
        except (ProcessLookupError, subprocess.TimeoutExpired):
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            proc.wait()
        shutil.rmtree(home, ignore_errors=True)
    return result, peak


def start_xvfb():
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(write,), stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as f:
        display = f.readline().strip()
    return xvfb, f":{display}"


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--editor", action="append", required=True,
                        help="NAME=COMMAND ...; the file's path is appended to COMMAND")
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quiet", type=float, default=1.0, help="seconds without CPU use that count as idle")
    parser.add_argument("--timeout", type=float, default=180)
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("QT_QPA_PLATFORM", None)
    env.pop("WAYLAND_DISPLAY", None)
    results = {}
    try:
        for spec in args.editor:
            name, command = spec.split("=", 1)
            for path in args.files:
                times, peaks, failures = [], [], []
                for _ in range(args.repeat):
                    result, peak = run_once(command.split() + [path], env, args.quiet, args.timeout)
                    if isinstance(result, float):
                        times.append(result)
                    else:
                        failures.append(result)
                    if peak:
                        peaks.append(peak)
                results[(name, path)] = (times, peaks, failures)
                shown = f"{statistics.median(times):.2f} s" if times else ", ".join(failures)
                print(f"{name} {os.path.basename(path)}: {shown}, peak {max(peaks, default=0) // 1024} MB",
                      file=sys.stderr)
    finally:
        xvfb.terminate()
        xvfb.wait()

    names = [spec.split("=", 1)[0] for spec in args.editor]
    sizes = {p: os.path.getsize(p) / 2**20 for p in args.files}
    print("| editor | " + " | ".join(f"{os.path.basename(p)} ({sizes[p]:.0f} MB)" for p in args.files) + " |")
    print("|---|" + "---:|" * len(args.files))
    for name in names:
        cells = []
        for p in args.files:
            times, peaks, failures = results[(name, p)]
            peak = max(peaks, default=0) / 1024
            cell = f"{statistics.median(times):.2f} s" if times else "failed: " + ", ".join(sorted(set(failures)))
            cells.append(f"{cell}, {peak:.0f} MB ({peak / sizes[p]:.1f}x)")
        print(f"| {name} | " + " | ".join(cells) + " |")
    # The first editor is ours: its time against the fastest of the others on each file.
    ours, others = names[0], names[1:]
    ratios = []
    for p in args.files:
        mine = results[(ours, p)][0]
        best = [statistics.median(results[(o, p)][0]) for o in others if results[(o, p)][0]]
        ratios.append(f"{statistics.median(mine) / min(best):.2f}" if mine and best else "")
    print(f"| {ours} time / fastest other | " + " | ".join(ratios) + " |")


if __name__ == "__main__":
    main()
