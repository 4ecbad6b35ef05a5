#!/usr/bin/env python3
"""Runs the real program under Xvfb with one UI script and checks what it reports.

    run_ui_test.py --program build/app/xq-torvan --script startup.ui.js [--simulation]
                   [--expect-fail "FAIL: ..."] [--screenshot out.png]

Every run has its own HOME, XDG folders and configuration folder (WebKit keeps its website data
under the XDG data and cache folders), its own X display, and its own session bus with an
unlocked gnome-keyring, so runs never share state with each other or with the user's desktop.
The script file is lib.js followed by the named script; the program evaluates it in the main
window once the page has mounted ("script" self-test) and exits with the script's verdict.
With --simulation the test starts the program's simulation server on a free port first and
hands its endpoint to the script as window.__xqUiTest.simulationUrl.
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NATIVE_PHASES = ["event-loop-started", "native-window-created", "web-application-submitted", "webview-loaded"]
PAGE_PHASES = ["entry", "application-loaded", "mounted", "first-paint", "fonts-ready"]


def fail(message, output=""):
    if output:
        sys.stderr.write(output)
    sys.stderr.write("UI TEST FAILED: %s\n" % message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_display(folder):
    """An Xvfb server on the first free display; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1600x1000x24", "-nolisten", "tcp",
                             "-noreset"], pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                            cwd=folder)
    os.close(write_end)
    number = b""
    deadline = time.time() + 20
    while not number.endswith(b"\n") and time.time() < deadline:
        chunk = os.read(read_end, 16)
        if not chunk:
            break
        number += chunk
    os.close(read_end)
    if not number.strip():
        xvfb.kill()
        fail("Xvfb did not start")
    return xvfb, ":" + number.decode().strip()


def start_simulation(program, env):
    port = free_port()
    child = subprocess.Popen([program, "--simulation-server", "--localhost-only", "--quiet", "--port", str(port)],
                             env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    deadline = time.time() + 30
    while time.time() < deadline:
        line = child.stdout.readline()
        if not line:
            break
        if line.strip() == "XQ_SIMULATION_READY":
            return child, "opc.tcp://127.0.0.1:%d" % port
    child.kill()
    fail("the simulation server did not start")


def check_startup(output):
    """The start-up lines in their order, elapsed times never decreasing."""
    native = [(m.group(1), int(m.group(2))) for m in re.finditer(r"^XQ_STARTUP phase=(\S+) elapsed_ms=(\d+)$", output, re.M)]
    page = []
    for m in re.finditer(r'^XQ_STARTUP browser=(.*) native_elapsed_ms=(\d+)$', output, re.M):
        phase = re.search(r'"phase":"([^"]+)"', m.group(1))
        page.append((phase.group(1) if phase else "?", int(m.group(2))))
    names = [name for name, _ in native]
    missing = [p for p in NATIVE_PHASES if p not in names]
    if missing:
        fail("missing native start-up phases %s" % missing, output)
    if [p for p in names if p in NATIVE_PHASES] != NATIVE_PHASES:
        fail("native start-up phases out of order: %s" % names, output)
    windows = names.count("native-window-created") + names.count("detached-window-created")
    if len([n for n in names if n.startswith("frame-shown-")]) != windows:
        fail("expected one frame-shown phase per window: %s" % names, output)
    # Pages of several windows interleave their lines: every page reports each phase once, and
    # the phases first appear in their order.
    page_names = [name for name, _ in page]
    first_seen = sorted(set(page_names), key=page_names.index)
    if first_seen != PAGE_PHASES or any(page_names.count(p) != windows for p in PAGE_PHASES):
        fail("page start-up phases %s, expected %s once per window" % (page_names, PAGE_PHASES), output)
    times = [t for _, t in native]
    if times != sorted(times):
        fail("native elapsed times decrease: %s" % native, output)
    page_times = [t for _, t in page]
    if page_times != sorted(page_times):
        fail("page elapsed times decrease: %s" % page, output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--simulation", action="store_true")
    parser.add_argument("--expect-fail", help="the run must fail with a result line that begins with this detail")
    parser.add_argument("--missing-script", action="store_true", help="name a script file that does not exist")
    parser.add_argument("--screenshot", help="write a PNG of the screen when the script asks for it")
    parser.add_argument("--screenshot-delay", type=float, default=1.5,
                        help="seconds after the page's fonts-ready phase to take the screenshot")
    parser.add_argument("--expect-output", action="append", default=[],
                        help="a text the program's output must contain (repeatable)")
    parser.add_argument("--expect-detached", type=int, default=0,
                        help="how many detached windows must mount and reach fonts-ready")
    parser.add_argument("--expect-window", action="append", default=[],
                        help="TITLE=WIDTHxHEIGHT: a window the program must show with that size")
    parser.add_argument("--timeout", type=float, default=120)
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="xq-ui-test-")
    processes = []
    try:
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in
               ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME", "XQ_TORVAN_SELF_TEST",
                "XQ_TORVAN_SELF_TEST_SCRIPT", "XQ_TORVAN_CONFIG_DIR")}
        home = os.path.join(folder, "home")
        for sub in ("config", "data", "cache", "run"):
            os.makedirs(os.path.join(home, sub), mode=0o700)
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
                   XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
                   XQ_TORVAN_CONFIG_DIR=os.path.join(home, "config", "xqTorvan"), NO_AT_BRIDGE="1",
                   GDK_BACKEND="x11", LC_ALL="C.UTF-8")

        xvfb, display = start_display(folder)
        processes.append(xvfb)
        env["DISPLAY"] = display

        prelude = {}
        if args.simulation:
            simulation, url = start_simulation(args.program, env)
            processes.append(simulation)
            prelude["simulationUrl"] = url
        if args.screenshot:
            prelude["screenshotRequest"] = True

        script_path = os.path.join(folder, "missing.js")
        if not args.missing_script:
            script_path = os.path.join(folder, "ui-script.js")
            with open(script_path, "w") as out:
                out.write("window.__xqUiTest = %s;\n" % repr_json(prelude))
                with open(os.path.join(HERE, "lib.js")) as lib:
                    out.write(lib.read())
                with open(os.path.join(HERE, args.script) if not os.path.isabs(args.script) else args.script) as body:
                    out.write("\n" + body.read())
        env.update(XQ_TORVAN_SELF_TEST="script", XQ_TORVAN_SELF_TEST_SCRIPT=script_path)

        # One session bus for the program with a login keyring unlocked on it.
        inner = ("printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                 "exec \"$0\"")
        command = ["dbus-run-session", "--", "sh", "-c", inner, os.path.abspath(args.program)]
        program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, cwd=folder)
        processes.append(program)
        output_lines = []
        shot_taken = False
        seen_windows = {}
        watching = threading.Event()
        if args.expect_window:
            watcher = threading.Thread(target=watch_windows, args=(display, seen_windows, watching), daemon=True)
            watcher.start()
        deadline = time.time() + args.timeout
        for line in program.stdout:
            output_lines.append(line)
            if args.screenshot and not shot_taken and '"phase":"fonts-ready"' in line:
                # The script holds the window for 2.5 s after it passed (lib.js); a later
                # screenshot needs a script that takes that long.
                threading.Timer(args.screenshot_delay, lambda: subprocess.run(
                    ["import", "-display", display, "-window", "root", args.screenshot], check=False)).start()
                shot_taken = True
            if time.time() > deadline:
                program.kill()
                fail("the program did not finish within %d s" % args.timeout, "".join(output_lines))
        status = program.wait()
        watching.set()
        output = "".join(output_lines)

        result = re.search(r"^XQ_WEBVIEW_SELF_TEST (PASS|FAIL) mode=script (.*)$", output, re.M)
        if not result:
            fail("no self-test result line (exit status %d)" % status, output)
        if args.expect_fail is not None:
            if result.group(1) != "FAIL" or not result.group(2).startswith(args.expect_fail) or status != 1:
                fail("expected a failure with %r and exit status 1, got %s %r and %d" %
                     (args.expect_fail, result.group(1), result.group(2), status), output)
        else:
            if result.group(1) != "PASS" or status != 0:
                fail("the script did not pass (exit status %d): %s" % (status, result.group(2)), output)
            check_startup(output)
            if "xq\\Torvan frontend error:" in output:
                fail("the page reported a frontend error", output)
            if args.expect_detached:
                mounted = output.count("XQ_STARTUP phase=detached-react-mounted ")
                fonts = output.count('"phase":"fonts-ready"')
                if mounted != args.expect_detached or fonts != args.expect_detached + 1:
                    fail("%d detached windows mounted and %d pages reached fonts-ready, expected %d and %d" %
                         (mounted, fonts, args.expect_detached, args.expect_detached + 1), output)
            for expected in args.expect_window:
                title, size = expected.rsplit("=", 1)
                if seen_windows.get(title) != size:
                    fail("window %r: expected %s, saw %s (all: %s)" % (title, size, seen_windows.get(title), seen_windows),
                         output)
        for expected in args.expect_output:
            if expected not in output:
                fail("the output lacks %r" % expected, output)
        sys.stdout.write(output)
        print("UI TEST PASSED: %s" % (args.script if not args.missing_script else "missing script"))
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    process.kill()
        shutil.rmtree(folder, ignore_errors=True)


def watch_windows(display, seen, done):
    """Records the title and size of every visible top-level window until done is set."""
    env = dict(os.environ, DISPLAY=display)
    while not done.wait(0.3):
        listing = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "."], env=env,
                                 capture_output=True, text=True).stdout.split()
        for window in listing:
            name = subprocess.run(["xdotool", "getwindowname", window], env=env, capture_output=True,
                                  text=True).stdout.strip()
            geometry = subprocess.run(["xdotool", "getwindowgeometry", window], env=env, capture_output=True,
                                      text=True).stdout
            size = re.search(r"Geometry: (\d+x\d+)", geometry)
            if name and size:
                seen[name] = size.group(1)


def repr_json(value):
    import json
    return json.dumps(value)


if __name__ == "__main__":
    main()
