#!/usr/bin/env python3
"""Times the window against the command-line tool in one run, on Qt's offscreen platform.

1. A threaded search for *.mp3 in the 200,000-file tree of make_tree.py: the window from
   the click on "Start seaching" to its summary (zorvex-window-bench search) against the
   whole run of `zorvex-cli find --threaded` writing the same matches to a file.
2. The same search with a screen reader on: a private session bus with the AT-SPI bus,
   a stand-in for the screen reader that announces itself there and listens to every
   object, window and focus event (as a screen reader does), and the window on a virtual
   display (xvfb-run, the xcb platform, QT_ACCESSIBILITY=1); the peer runs beside it.
3. 1,000,000 rows appended to the shown list (its time, and the processor time, which a
   busy machine does not inflate), then sorted by each column in turn, with the peak
   memory of that process.
Prints medians and ratios.

usage: bench/window_bench.py [--build build/release] [--tree /tmp/zorvex-bench-tree] [--runs 7]
"""
import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The screen reader's stand-in uses Debian's D-Bus and GLib bindings (python3-dbus,
# python3-gi), which belong to the system's Python.
SYSTEM_PYTHON = "/usr/bin/python3"


def screen_reader():
    """Announces a screen reader on the session bus and listens to the events on the AT-SPI
    bus until SIGTERM; then prints how many it heard to stderr."""
    import dbus
    import dbus.mainloop.glib
    from gi.repository import GLib
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    launcher = dbus.SessionBus().get_object("org.a11y.Bus", "/org/a11y/bus")
    status = dbus.Interface(launcher, "org.freedesktop.DBus.Properties")
    status.Set("org.a11y.Status", "IsEnabled", True)
    status.Set("org.a11y.Status", "ScreenReaderEnabled", True)
    a11y = dbus.bus.BusConnection(launcher.GetAddress(dbus_interface="org.a11y.Bus"))
    registry = a11y.get_object("org.a11y.atspi.Registry", "/org/a11y/atspi/registry")
    for event in ["object:", "window:", "focus:", "document:"]:
        registry.RegisterEvent(event, dbus.Array([], signature="s"), "", dbus_interface="org.a11y.atspi.Registry")
    heard = [0]
    a11y.add_signal_receiver(lambda *args: heard.__setitem__(0, heard[0] + 1))
    loop = GLib.MainLoop()

    def stop():
        print(f"screen reader: {heard[0]} events", file=sys.stderr)
        loop.quit()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, stop)
    print("ready", flush=True)
    loop.run()


def with_screen_reader(cmd):
    """Runs `cmd` (inside dbus-run-session) while the screen reader's stand-in listens."""
    listener = subprocess.Popen([SYSTEM_PYTHON, os.path.abspath(__file__), "--screen-reader"], stdout=subprocess.PIPE,
                                text=True)
    if listener.stdout.readline().strip() != "ready":
        sys.exit("the screen reader's stand-in did not start (python3-dbus, python3-gi, at-spi2-core)")
    status = subprocess.run(cmd).returncode
    listener.send_signal(signal.SIGTERM)
    listener.wait()
    sys.exit(status)


def figures(cmd, wrap=()):
    """Runs the window driver; returns {step: seconds} and the peak memory in KiB."""
    res = subprocess.run(list(wrap) + ["/usr/bin/time", "-f", "peak %M"] + cmd, capture_output=True, text=True,
                         check=True)
    steps = {}
    for line in res.stdout.splitlines():
        # The driver's lines only: the bus's services may say something on the same output.
        if re.fullmatch(r"[a-z-]+ [0-9.]+( [0-9]+)*", line):
            name, seconds, *counts = line.split()
            steps[name] = (float(seconds), [int(c) for c in counts])
    peak = int([line for line in res.stderr.splitlines() if line.startswith("peak ")][-1].split()[1])
    for line in res.stderr.splitlines():
        if line.startswith("screen reader: "):
            steps["heard"] = (0.0, [int(line.split()[2])])
    return steps, peak


def cli_run(cmd, out_path):
    """Runs the command-line peer; returns its whole run's seconds and the seconds of its
    own summary line (the search alone, as the window's figure is)."""
    with open(out_path, "wb") as out:
        start = time.perf_counter()
        res = subprocess.run(cmd, stdout=out, stderr=subprocess.PIPE, check=True)
        wall = time.perf_counter() - start
    summary = res.stderr.decode().strip().splitlines()[-1]  # "... found - 1.234 second(s)"
    return wall, float(summary.rsplit(" - ", 1)[1].split()[0].replace(",", "."))


def search_against_cli(title, win_cmd, cli_cmd, runs, mp3, folders, wrap=()):
    """The window's search against the peer's, interleaved so that drift hits both alike."""
    out = os.path.join(tempfile.mkdtemp(prefix="zorvex-bench-out-"), "out.txt")
    steps, _ = figures(win_cmd, wrap)  # warm the cache and check the counts
    assert steps["search"][1] == [mp3, folders], steps
    cli_run(cli_cmd, out)
    assert sum(1 for _ in open(out, "rb")) == mp3
    win_times, cli_times, cli_summaries, win_peaks, heard = [], [], [], [], []
    for _ in range(runs):
        steps, peak = figures(win_cmd, wrap)
        win_times.append(steps["search"][0])
        win_peaks.append(peak)
        heard += steps.get("heard", (0, []))[1]
        wall, summary = cli_run(cli_cmd, out)
        cli_times.append(wall)
        cli_summaries.append(summary)
    os.remove(out)
    w, c, s = statistics.median(win_times), statistics.median(cli_times), statistics.median(cli_summaries)
    print(f"{title:<34}{'median s':>10}{'ratio':>8}")
    print(f"{'zorvex-cli find --threaded, summary':<34}{s:>10.3f}{1.0:>8.2f}   (the search alone, by its own summary)")
    print(f"{'window, click to summary':<34}{w:>10.3f}{w / s:>8.2f}   (goal <= 1.20; "
          f"peak {statistics.median(win_peaks) / 1024:.0f} MiB)")
    print(f"{'zorvex-cli find --threaded, whole':<34}{c:>10.3f}{c / s:>8.2f}   (process start and exit included)")
    if heard:
        print(f"(the screen reader heard {statistics.median(heard):.0f} events a run)")


def main():
    if sys.argv[1:2] == ["--screen-reader"]:
        return screen_reader()
    if sys.argv[1:2] == ["--with-screen-reader"]:
        return with_screen_reader(sys.argv[2:])
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(HERE, "..", "build", "release"))
    ap.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "zorvex-bench-tree"))
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--rows", type=int, default=1_000_000)
    args = ap.parse_args()
    window = os.path.join(args.build, "ui", "zorvex-window-bench")
    cli = os.path.join(args.build, "cli", "zorvex-cli")

    subprocess.run([sys.executable, os.path.join(HERE, "make_tree.py"), args.tree], check=True)
    manifest = dict(kv.split("=") for kv in open(os.path.join(args.tree, ".manifest")).read().split())
    mp3, folders = int(manifest["mp3"]), int(manifest["folders"])
    print(f"tree: {args.tree}: {folders} folders, {manifest['files']} files, {mp3} *.mp3")

    os.environ["QT_QPA_PLATFORM"] = "offscreen"
    win_cmd = [window, "search", args.tree, "*.mp3"]
    cli_cmd = [cli, "find", "--threaded", "-m", "*.mp3", args.tree]
    # 1. The search.
    search_against_cli("threaded search", win_cmd, cli_cmd, args.runs, mp3, folders)
    # 2. The search with a screen reader on.
    wrap = ["dbus-run-session", "--", sys.executable, os.path.abspath(__file__), "--with-screen-reader",
            "xvfb-run", "-a", "env", "QT_QPA_PLATFORM=xcb", "QT_ACCESSIBILITY=1"]
    print()
    search_against_cli("threaded search, screen reader on", win_cmd, cli_cmd, args.runs, mp3, folders, wrap)

    # 3. A million rows.
    runs = [figures([window, "rows", str(args.rows)]) for _ in range(3)]
    for steps, _ in runs:
        assert steps["append"][1] == [args.rows], steps
    print(f"\n{args.rows:,} rows{'':<20}{'median s':>10}   (goal: append <= 0.30, a sort <= 1.00)")
    for name in ["append", "append-processor", "sort-name", "sort-location", "sort-size", "sort-modified"]:
        print(f"{name:<30}{statistics.median(s[name][0] for s, _ in runs):>10.3f}")
    print(f"{'peak memory':<30}{statistics.median(p for _, p in runs) / 1024:>10.0f} MiB   (goal < 400; "
          f"includes the generated input rows)")


if __name__ == "__main__":
    main()
