#!/usr/bin/env python3
"""Runs one of the program's built-in self-tests on the real program under Xvfb.

    run_self_test.py --program build/app/xq-torvan --mode tools
    run_self_test.py --program build/app/xq-torvan --mode simulation --simulation-port free
    run_self_test.py --program build/app/xq-torvan --mode windows
    run_self_test.py --program ... --mode simulation --simulation-port 80 \\
                     --expect-fail "Invalid simulation test port"

The mode is the value of XQ_TORVAN_SELF_TEST ("simulation", "windows", "script", or any other
name for the tools test). Every run has its own HOME, XDG folders, configuration folder, X
display and session bus with an unlocked gnome-keyring, as the UI script runs have. The run
passes when the program prints exactly one "XQ_WEBVIEW_SELF_TEST PASS mode=<mode>" line and
exits 0 (or, with --expect-fail, one FAIL line with that detail and exit status 1); with --mode
"" it passes when no self-test runs at all and the program is still up after --quiet-seconds.
Each run prints its time ("SELF TEST TIME mode=... seconds=...") so CI's log shows it.

--kill-when-child-runs ends the program with SIGKILL as soon as its simulation child runs (as a
failed self-test ends it, without an orderly shutdown) and checks that the child ends too.
--screenshot-window TITLE=FILE@SECONDS writes a PNG of that window SECONDS after it appeared.
"""
import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from run_ui_test import descendants, fail, free_port, start_display, stop_processes


def isolated_environment(folder):
    env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_") and k not in
           ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "HOME", "XQ_TORVAN_SELF_TEST",
            "XQ_TORVAN_SELF_TEST_SCRIPT", "XQ_TORVAN_CONFIG_DIR", "XQ_TORVAN_SIMULATION_TEST_PORT")}
    home = os.path.join(folder, "home")
    for sub in ("config", "data", "cache", "run"):
        os.makedirs(os.path.join(home, sub), mode=0o700)
    env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, "config"), XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CACHE_HOME=os.path.join(home, "cache"), XDG_RUNTIME_DIR=os.path.join(home, "run"),
               XQ_TORVAN_CONFIG_DIR=os.path.join(home, "config", "xqTorvan"), NO_AT_BRIDGE="1",
               GDK_BACKEND="x11", LC_ALL="C.UTF-8")
    return env


def simulation_children(program_path, env):
    """Process ids of the running simulation children of this run (they inherit its HOME)."""
    home = ("HOME=" + env["HOME"]).encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/cmdline" % entry, "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            if len(words) < 2 or words[1] != b"--simulation-server":
                continue
            if os.path.realpath(os.fsdecode(words[0])) != program_path:
                continue
            with open("/proc/%s/environ" % entry, "rb") as environ:
                if home not in environ.read().split(b"\0"):
                    continue
        except OSError:
            continue
        found.append(int(entry))
    return found


def watch_for_child(program, program_path, env, report, done):
    """Kills the program once one of its descendants is the simulation child; records the child."""
    while not done.wait(0.1):
        below = set(descendants(program.pid))
        children = [pid for pid in simulation_children(program_path, env) if pid in below]
        if not children:
            continue
        report["child"] = children[0]
        # The program itself, below dbus-run-session and the shell that exec'd it.
        for pid in below:
            try:
                with open("/proc/%d/cmdline" % pid, "rb") as cmdline:
                    words = cmdline.read().split(b"\0")
            except OSError:
                continue
            if (os.path.realpath(os.fsdecode(words[0])) == program_path and
                    (len(words) < 2 or words[1] != b"--simulation-server")):
                os.kill(pid, signal.SIGKILL)
                report["killed"] = pid
        return


def screenshot_window(display, title, path, delay, done):
    env = dict(os.environ, DISPLAY=display)
    while not done.wait(0.2):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            if done.wait(delay):
                return
            subprocess.run(["import", "-display", display, "-window", found[-1], path], env=env, check=False)
            return


def kill_group(group):
    try:
        os.killpg(group, signal.SIGKILL)
    except OSError:
        pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mode", required=True, help='the value of XQ_TORVAN_SELF_TEST ("" runs none)')
    parser.add_argument("--simulation-port", help='"free" for a free port, or the literal value to set')
    parser.add_argument("--expect-fail", help="the run must fail with a result line that begins with this detail")
    parser.add_argument("--expect-output", action="append", default=[], help="a text the output must contain")
    parser.add_argument("--kill-when-child-runs", action="store_true")
    parser.add_argument("--quiet-seconds", type=float, default=8, help='with --mode "": how long nothing may happen')
    parser.add_argument("--screenshot-window", action="append", default=[], metavar="TITLE=FILE@SECONDS")
    # Above the program's own limit on a self-test's verdict (420 s), which names what a stuck
    # one waited for.
    parser.add_argument("--timeout", type=float, default=450)
    args = parser.parse_args()

    program_path = os.path.realpath(args.program)
    folder = tempfile.mkdtemp(prefix="xq-self-test-")
    processes = []
    groups = []
    began = time.time()
    try:
        env = isolated_environment(folder)
        xvfb, display = start_display(folder)
        processes.append(xvfb)
        env["DISPLAY"] = display
        env["XQ_TORVAN_SELF_TEST"] = args.mode
        if args.simulation_port is not None:
            env["XQ_TORVAN_SIMULATION_TEST_PORT"] = (str(free_port()) if args.simulation_port == "free"
                                                     else args.simulation_port)

        inner = ("printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                 "exec \"$0\"")
        command = ["dbus-run-session", "--", "sh", "-c", inner, program_path]
        # A group of its own: the session bus, the program and its children end together.
        program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, cwd=folder, start_new_session=True)
        groups.append(program.pid)
        done = threading.Event()
        child_report = {}
        if args.kill_when_child_runs:
            threading.Thread(target=watch_for_child, args=(program, program_path, env, child_report, done),
                             daemon=True).start()
        for request in args.screenshot_window:
            title, rest = request.rsplit("=", 1)
            path, delay = rest.rsplit("@", 1)
            threading.Thread(target=screenshot_window, args=(display, title, path, float(delay), done),
                             daemon=True).start()
        output_lines = []
        timer = threading.Timer(args.quiet_seconds if args.mode == "" else args.timeout,
                                lambda: kill_group(program.pid))
        timer.start()
        for line in program.stdout:
            output_lines.append(line)
        status = program.wait()
        timer.cancel()
        done.set()
        output = "".join(output_lines)
        seconds = time.time() - began
        print("SELF TEST TIME mode=%s seconds=%.1f" % (args.mode or '""', seconds))

        results = re.findall(r"^XQ_WEBVIEW_SELF_TEST (PASS|FAIL) mode=(\S*) ?(.*)$", output, re.M)
        if args.kill_when_child_runs:
            child = child_report.get("child")
            if not child:
                fail("the simulation child never ran", output)
            deadline = time.time() + 5
            while time.time() < deadline and child in simulation_children(program_path, env):
                time.sleep(0.1)
            if child in simulation_children(program_path, env):
                os.kill(child, signal.SIGKILL)
                fail("the simulation child %d outlived its killed parent" % child, output)
            print("SELF TEST PASSED: the simulation child ended with its parent")
            return
        if args.mode == "":
            if results:
                fail("an empty mode ran a self-test", output)
            if status != -signal.SIGKILL:
                fail("the program ended by itself (exit status %d) although no self-test ran" % status, output)
            print("SELF TEST PASSED: no self-test ran")
            return
        if len(results) != 1:
            fail("expected one result line, found %d (exit status %d)" % (len(results), status), output)
        verdict, mode, detail = results[0]
        if mode != args.mode:
            fail("the result line names mode %r" % mode, output)
        if args.expect_fail is not None:
            if verdict != "FAIL" or not detail.startswith(args.expect_fail) or status != 1:
                fail("expected a failure with %r and exit status 1, got %s %r and %d" %
                     (args.expect_fail, verdict, detail, status), output)
        elif verdict != "PASS" or status != 0:
            fail("the self-test did not pass (exit status %d): %s" % (status, detail), output)
        for expected in args.expect_output:
            if expected not in output:
                fail("the output lacks %r" % expected, output)
        if args.expect_fail is None and simulation_children(program_path, env):
            # A pass quits in order: the controllers' destructors stop the child.
            fail("a simulation child still runs after the program quit", output)
        sys.stdout.write(output)
        print("SELF TEST PASSED: mode=%s in %.1f s" % (args.mode, seconds))
    finally:
        for group in groups:
            kill_group(group)
        stop_processes(processes)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
