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
hands its endpoint to the script as window.__xqUiTest.simulationUrl; with --peer it starts the
node-opcua peer of peers/ui_peer.mjs (or of the peer file --peer-script names) and hands its
endpoint over as window.__xqUiTest.peerUrl (and the peer file's name as peerScript); with
--peer-check SCRIPT, once the program passed, node runs peers/SCRIPT with that endpoint and
every --peer-expect text, and the test passes only when it exits with 0 (node-opcua's own client reads back what the program wrote; what a script
had the runner save of the X clipboard, ui.saveClipboard(), lies in XQ_UI_CLIPBOARD_DIR for it);
with --structure-peer PROGRAM it starts that build of peers/structure_peer.cpp (server-defined
structures) and hands its endpoint over as window.__xqUiTest.structurePeerUrl. With --free-port
the script gets a free loopback port as window.__xqUiTest.freePort, for a server it starts; with
--silent-port it gets one that listens and never accepts as window.__xqUiTest.silentPort.
With --mcp-agent the script gets a free port as window.__xqUiTest.mcpPort; once an MCP server
listens there, the agent of peers/ui_mcp_agent.mjs (the MCP TypeScript SDK client) works against
it, and the test passes only when the agent reports OK. With --choose-folder TITLE the test
answers the program's folder chooser of that title with a fresh folder, as a user types a
location, and afterwards checks that the run wrote NodeSet2 files there that validate against
the UANodeSet schema. With --restart-script SCRIPT, once the program passed, it is started again
with the same home, configuration folder, keyring and peers and runs SCRIPT, as a user comes
back to the program; the checks of the configuration folder apply after the last run. With
--save-as TITLE=FILENAME the test answers the save dialog of that title with FILENAME in a fresh
folder (ui.waitForSavedFile() waits until the file is there), and with --save-check SCRIPT node
then runs peers/SCRIPT with the file's path and every --save-expect text, and the test passes
only when it exits with 0. With --preset-trust-list TRUSTED,REJECTED the PKI folder starts with that
many files of one server certificate among its trusted and of another among its rejected ones.
"""
import argparse
import json
import os
import queue
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
NATIVE_PHASES = ["event-loop-started", "native-window-created", "web-application-submitted", "webview-loaded"]
PAGE_PHASES = ["entry", "application-loaded", "mounted", "first-paint", "fonts-ready"]
# A script asks the runner for something (ui.request in lib.js) through the page's start-up
# diagnostics, which the program prints: a phase of this prefix names the request.
REQUEST_PREFIX = "ui-test-"


def fail(message, output=""):
    if output:
        sys.stderr.write(output)
    sys.stderr.write("UI TEST FAILED: %s\n" % message)
    sys.exit(1)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def take_screenshot(display, path, window_only):
    """Writes a PNG of the screen, or of the program's main window ("xq\\Torvan")."""
    env = dict(os.environ, DISPLAY=display)
    target = "root"
    if window_only:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^xq\\Torvan$"], env=env,
                               capture_output=True, text=True).stdout.split()
        if found:
            target = found[0]
    subprocess.run(["import", "-display", display, "-window", target, path], check=False)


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


# A free port is only free until someone binds it: another test's client may take it as its
# own end between free_port() and the child's bind. A child that ends before it is ready is
# started again on another port, a bounded number of times.
START_ATTEMPTS = 3


def start_until_ready(command, env, ready, seconds, port=None, stdin=subprocess.DEVNULL):
    """Starts command(port) on a free port (or on `port`, once) until a line of its output is
    ready(line); returns (process, port, that line), or None when it never was."""
    for _ in range(START_ATTEMPTS if port is None else 1):
        chosen = port or free_port()
        child = subprocess.Popen(command(chosen), env=env, stdin=stdin, stdout=subprocess.PIPE,
                                 stderr=subprocess.DEVNULL, text=True)
        deadline = time.time() + seconds
        while time.time() < deadline:
            line = child.stdout.readline()
            if not line:
                break
            if ready(line):
                return child, chosen, line
        child.kill()
        child.wait()
        if time.time() >= deadline:
            break
    return None


def start_simulation(program, env, process=False):
    options = ["--sim"] if process else []
    started = start_until_ready(
        lambda port: [program, "--simulation-server", *options, "--localhost-only", "--quiet", "--port", str(port)],
        env, lambda line: line.strip() == "XQ_SIMULATION_READY", 90, stdin=subprocess.PIPE)
    if not started:
        fail("the simulation server did not start")
    return started[0], "opc.tcp://127.0.0.1:%d" % started[1]


def start_peer(env, port=None, script="ui_peer.mjs"):
    """A node-opcua peer of peers/ on a free port (or on `port`); returns (process, endpoint URL)."""
    # A peer restarted on its own port is not moved to another one.
    started = start_until_ready(lambda chosen: ["node", os.path.join(HERE, "peers", script), str(chosen)], env,
                                lambda line: line.startswith("READY"), 90, port)
    if not started:
        fail("the node-opcua UI peer did not start")
    return started[0], "opc.tcp://127.0.0.1:%d" % started[1]


def peer_workspace_profiles(url, items, missing=0):
    """A connections.json holding one saved connection to the peer at `url` (no security) whose
    workspace monitors the first `items` variables of the peer's Changing folder at 100 ms in one
    subscription publishing every 100 ms, as the program itself saves a workspace, and then
    `missing` variables the peer lacks (ns=1;s=Missing0000...)."""
    profile_id = str(uuid.uuid4())
    workspace = {
        "schemaVersion": 1,
        "shortcuts": [],
        "subscriptions": [{"publishingEnabled": True, "publishingInterval": 100, "lifetimeCount": 10000,
                           "maxKeepAliveCount": 10, "maxNotificationsPerPublish": 0, "priority": 0}],
        "defaultSubscription": 0,
        "dataChanges": [{"subscription": 0, "nodeId": "ns=1;s=Changing%04d" % i, "indexRange": "",
                         "browseName": "Changing%04d" % i, "label": "Changing%04d" % i, "nodeClass": 2,
                         "attributeId": 13, "samplingInterval": 100, "queueSize": 1, "discardOldest": True,
                         "deadbandType": 0, "deadbandValue": 0, "timestampsToReturn": 2, "monitoringMode": 2}
                        for i in range(items)] +
                       [{"subscription": 0, "nodeId": "ns=1;s=Missing%04d" % i, "indexRange": "",
                         "browseName": "Missing%04d" % i, "label": "Missing%04d" % i, "nodeClass": 2,
                         "attributeId": 13, "samplingInterval": 100, "queueSize": 1, "discardOldest": True,
                         "deadbandType": 0, "deadbandValue": 0, "timestampsToReturn": 2, "monitoringMode": 2}
                        for i in range(missing)],
        "events": [],
        "namespaceColors": [],
    }
    profile = {"id": profile_id, "name": url, "endpointUrl": url, "lastConnectedAt": "",
               "security": {"messageSecurityMode": "None",
                            "securityPolicyUri": "http://opcfoundation.org/UA/SecurityPolicy#None"},
               "workspace": workspace}
    return json.dumps({"schemaVersion": 1, "recentProfileIds": [profile_id], "lastSelectedProfileId": profile_id,
                       "profiles": [profile]})


def preset_trust_list(store, folder, trusted, rejected):
    """Copies of one self-signed server certificate as `trusted` files of store/trusted/certs and
    of another as `rejected` files of store/rejected/certs, as a PKI folder looks after many
    servers were met; the program makes the rest of the layout."""
    for kind, count in (("trusted", trusted), ("rejected", rejected)):
        certs = os.path.join(store, kind, "certs")
        os.makedirs(certs, mode=0o700)
        der = os.path.join(folder, kind + ".der")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", der + ".key", "-outform",
                        "DER", "-out", der, "-days", "30", "-subj", "/CN=%s server/O=xq UI test" % kind.capitalize()],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        with open(der, "rb") as source:
            certificate = source.read()
        for number in range(count):
            with open(os.path.join(certs, "%s-%05d.der" % (kind, number)), "wb") as out:
                out.write(certificate)


def check_peer(script, url, expectations, env, output, checked="the peer holds"):
    """Runs peers/SCRIPT against the peer (or the saved file); its lines are printed, a non-zero
    exit fails the test."""
    try:
        finished = subprocess.run(["node", os.path.join(HERE, "peers", script), url] + expectations, env=env,
                                  stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    except subprocess.TimeoutExpired:
        fail("%s did not finish within 120 s" % script, output)
    if finished.returncode != 0:
        fail("%s found what %s wrong:\n%s" % (script, checked, finished.stdout), output)
    return finished.stdout


def start_structure_peer(program, env):
    """The structure peer (peers/structure_peer.cpp) on a free port; returns (process, endpoint URL)."""
    started = start_until_ready(lambda port: [program, str(port)], env, lambda line: line.startswith("READY "), 90)
    if not started:
        fail("the structure peer did not start")
    return started[0], started[2].split(None, 1)[1].strip()


# The alternating agent's input, for the page's "agent-go-<n>-<open|closed>" requests.
mcp_agent_input = []


def run_mcp_agent(port, env, done, report, mode=None, display=None):
    """Waits until something listens on the port, then runs the MCP agent against it once. In
    the alternating mode the page and the agent take turns: each "block <n>" the agent prints goes on
    the clipboard as xq-runner-agent-block-<n> (ui.mcpAgentSays), each agent-go request of the
    page to the agent's input, and its result line on as xq-runner-agent-end."""
    while not done.wait(0.1):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                break
        except OSError:
            continue
    else:
        return
    agent_env = dict(env, MCP_NODE_MODULES=os.path.join(HERE, "..", "..", "test-peers", "node_modules"))
    command = ["node", os.path.join(HERE, "peers", "ui_mcp_agent.mjs"),
               "http://127.0.0.1:%d/mcp" % port] + ([mode] if mode else [])
    if mode != "alternating":
        finished = subprocess.run(command, env=agent_env, capture_output=True, text=True, timeout=300)
        report.append(finished.stdout.strip() or finished.stderr.strip() or "the agent printed nothing")
        return
    agent = subprocess.Popen(command, env=agent_env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.PIPE, text=True, bufsize=1)
    mcp_agent_input.append(agent.stdin)

    def tell_page(text):
        subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=text.encode(),
                       env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=30, check=False)
    said = []
    for line in agent.stdout:
        line = line.strip()
        block = re.match(r"block (\d+)$", line)
        if block:
            tell_page("xq-runner-agent-block-" + block.group(1))
        elif line:
            said.append(line)
    agent.wait()
    report.append("\n".join(said) or agent.stderr.read().strip() or "the agent printed nothing")
    tell_page("xq-runner-agent-end")


def tell_mcp_agent(name):
    """"agent-go-<n>-<open|closed>": the page has set up block n; the agent times it now."""
    number, state = name[len("agent-go-"):].split("-")
    for pipe in mcp_agent_input:
        pipe.write("go %s %s\n" % (number, state))
        pipe.flush()


def answer_folder_chooser(display, title, done):
    """Accepts the folder chooser of that title each time it shows. The chooser opens in the
    program's working folder (the runner's file-chooser settings), so accepting chooses that
    folder."""
    env = dict(os.environ, DISPLAY=display)
    search = ["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)]
    while not done.wait(0.2):
        found = subprocess.run(search, env=env, capture_output=True, text=True).stdout.split()
        if not found:
            continue
        time.sleep(1)
        subprocess.run(["xdotool", "windowfocus", "--sync", found[-1]], env=env, check=False)
        subprocess.run(["xdotool", "key", "alt+e"], env=env, check=False)
        # The next export asks again once this chooser has gone.
        while not done.wait(0.2) and subprocess.run(search, env=env, capture_output=True, text=True).stdout.split():
            pass


def answer_save_chooser(display, title, path, done):
    """Types the full file path into the name field of the save dialog of that title, and saves."""
    env = dict(os.environ, DISPLAY=display)
    while not done.wait(0.2):
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)], env=env,
                               capture_output=True, text=True).stdout.split()
        if not found:
            continue
        window = found[-1]
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
        subprocess.run(["xdotool", "key", "--window", window, "ctrl+a"], env=env, check=False)
        subprocess.run(["xdotool", "type", "--window", window, "--delay", "5", path], env=env, check=False)
        time.sleep(0.3)
        subprocess.run(["xdotool", "key", "Return"], env=env, check=False)
        return


def check_saved_file(path, output):
    """The file the program saved exists and starts as its kind (by extension) must."""
    magic = {".svg": b"<svg", ".png": b"\x89PNG", ".pdf": b"%PDF"}
    if not os.path.exists(path):
        fail("nothing was saved as %s" % os.path.basename(path), output)
    with open(path, "rb") as saved:
        head = saved.read(4096)
    wanted = magic.get(os.path.splitext(path)[1])
    if wanted and wanted not in head[:1024]:
        fail("%s does not hold what its name says: %r" % (os.path.basename(path), head[:40]), output)
    if path.endswith(".svg"):
        check_svg_outside_the_browser(path, output)
    return os.path.getsize(path)


def check_svg_outside_the_browser(path, output):
    """librsvg draws the saved sheet's reference lines and arrows: a sheet whose colours come
    from CSS variables draws them in a browser only. The sheet is drawn twice, as saved and with
    the strokes of its line colour taken away; the lines are what differs."""
    with open(path, encoding="utf-8") as saved:
        svg = saved.read()
    line = re.search(r'<path d="M8 12 H86" fill="none" stroke="(#[0-9a-fA-F]{6})"', svg)
    if not line:
        fail("the saved sheet's legend names no line colour", output)
    bare = path + ".without-lines.svg"
    with open(bare, "w", encoding="utf-8") as out:
        out.write(svg.replace('stroke="%s"' % line.group(1), 'stroke="none"'))
    pictures = []
    for source in (path, bare):
        picture = source + ".rsvg.png"
        drawn = subprocess.run(["rsvg-convert", "-o", picture, source], capture_output=True, text=True)
        if drawn.returncode != 0:
            fail("rsvg-convert could not draw the saved sheet: %s" % drawn.stderr[-2000:], output)
        pictures.append(picture)
    compared = subprocess.run(["compare", "-metric", "AE", pictures[0], pictures[1], "null:"],
                              capture_output=True, text=True)
    pixels = float((compared.stderr.strip().split() or ["0"])[0])
    # The legend alone draws eight lines of 78 pixels with their arrows.
    if pixels < 400:
        fail("librsvg drew only %d pixels of the sheet's lines" % pixels, output)
    print("librsvg drew %d pixels of the sheet's lines" % pixels)


def check_nodesets(folder, output):
    """Every file the export wrote validates against the UANodeSet schema; at least one exists."""
    schema = os.path.join(HERE, "..", "..", "test-peers", "node_modules", "node-opcua-nodesets", "nodesets",
                          "UANodeSet.xsd")
    files = sorted(os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(".xml"))
    if not files:
        fail("the export wrote no NodeSet2 file into %s" % folder, output)
    # A value of 16 MiB is one text node, beyond the 10 MB that xmllint takes by default.
    checked = subprocess.run(["xmllint", "--huge", "--noout", "--schema", schema] + files, capture_output=True,
                             text=True)
    if checked.returncode != 0:
        fail("exported files do not validate: %s" % checked.stderr[-2000:], output)
    return files


def check_startup(output):
    """The start-up lines in their order, elapsed times never decreasing. The session bus writes
    to the same pipe, so a line of ours may follow the start of one of its lines."""
    native = [(m.group(1), int(m.group(2))) for m in re.finditer(r"XQ_STARTUP phase=(\S+) elapsed_ms=(\d+)$", output, re.M)]
    page = []
    for m in re.finditer(r'XQ_STARTUP browser=(.*) native_elapsed_ms=(\d+)$', output, re.M):
        phase = re.search(r'"phase":"([^"]+)"', m.group(1))
        if phase and phase.group(1).startswith(REQUEST_PREFIX):
            continue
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
    # A detached window shown again after it was closed loads its page anew in the same window.
    pages = names.count("native-window-created") + max(names.count("detached-window-created"),
                                                       names.count("detached-web-submitted"))
    page_names = [name for name, _ in page]
    first_seen = sorted(set(page_names), key=page_names.index)
    if first_seen != PAGE_PHASES or any(page_names.count(p) != pages for p in PAGE_PHASES):
        fail("page start-up phases %s, expected %s once per page load" % (page_names, PAGE_PHASES), output)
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
    parser.add_argument("--simulation-process", action="store_true",
                        help="with --simulation, run the distillery process so that its values change")
    parser.add_argument("--peer", action="store_true", help="start the node-opcua UI peer (peers/ui_peer.mjs)")
    parser.add_argument("--peer-workspace", type=int, metavar="ITEMS",
                        help="start with a saved connection to the peer monitoring ITEMS of its Changing variables")
    parser.add_argument("--peer-workspace-missing", type=int, default=0, metavar="ITEMS",
                        help="the saved connection also monitors ITEMS variables the peer lacks")
    parser.add_argument("--peer-script", default="ui_peer.mjs", help="the peer file of peers/ that --peer starts")
    parser.add_argument("--peer-check", metavar="SCRIPT", help="a node script of peers/ run against the peer afterwards")
    parser.add_argument("--peer-expect", action="append", default=[], help="an argument of the --peer-check script")
    parser.add_argument("--structure-peer", metavar="PROGRAM",
                        help="start this build of peers/structure_peer.cpp (server-defined structures)")
    parser.add_argument("--free-port", action="store_true",
                        help="hand the script a free loopback port as window.__xqUiTest.freePort")
    parser.add_argument("--silent-port", action="store_true",
                        help="hand the script a loopback port that listens but never accepts as window.__xqUiTest.silentPort")
    parser.add_argument("--mcp-agent", action="store_true", help="run the MCP agent against the port the script gets")
    parser.add_argument("--mcp-agent-mode", help="the agent's mode (see peers/ui_mcp_agent.mjs)")
    parser.add_argument("--choose-folder", metavar="TITLE",
                        help="answer the folder chooser of this title with a fresh folder; validate the NodeSet2 files")
    parser.add_argument("--expect-fail", help="the run must fail with a result line that begins with this detail")
    parser.add_argument("--missing-script", action="store_true", help="name a script file that does not exist")
    parser.add_argument("--screenshot", help="write a PNG of the screen when the script asks for it")
    parser.add_argument("--screenshot-when-asked", action="store_true",
                        help="take the screenshot only when the script calls ui.screenshot()")
    parser.add_argument("--screenshot-window", action="store_true",
                        help="photograph the program's main window only, not the whole screen")
    parser.add_argument("--screenshot-delay", type=float, default=1.5,
                        help="seconds after the page's fonts-ready phase to take the screenshot")
    parser.add_argument("--expect-output", action="append", default=[],
                        help="a text the program's output must contain (repeatable)")
    parser.add_argument("--expect-detached", type=int, default=0,
                        help="how many detached windows must mount and reach fonts-ready")
    parser.add_argument("--expect-window", action="append", default=[],
                        help="TITLE=WIDTHxHEIGHT: a window the program must show with that size")
    parser.add_argument("--expect-config-lacks", action="append", default=[], metavar="FILE=TEXT",
                        help="a file of the configuration folder that must exist and must not contain TEXT")
    parser.add_argument("--expect-config-has", action="append", default=[], metavar="FILE=TEXT",
                        help="a file of the configuration folder that must contain TEXT at the end (repeatable)")
    parser.add_argument("--preset-config", action="append", default=[], metavar="FILE=TEXT",
                        help="a file written into the configuration folder before the start; it must be unchanged after")
    parser.add_argument("--preset-trust-list", metavar="TRUSTED,REJECTED",
                        help="start with that many files of one server certificate in the PKI folder's trusted "
                             "certificates and that many of another one in its rejected certificates")
    parser.add_argument("--save-as", metavar="TITLE=FILENAME",
                        help="answer the save dialog of this title with FILENAME in a fresh folder; check the file")
    parser.add_argument("--restart-script", action="append", default=[], metavar="SCRIPT",
                        help="once the program passed, start it again with the same home, configuration folder, "
                             "keyring and peers, running SCRIPT (repeatable)")
    parser.add_argument("--save-check", metavar="SCRIPT",
                        help="with --save-as, a node script of peers/ run with the saved file's path afterwards")
    parser.add_argument("--save-expect", action="append", default=[], help="an argument of the --save-check script")
    # Above the program's own limit on a script's verdict (420 s), which names the wait a
    # stuck script was in; this one ends a program that stopped answering altogether.
    parser.add_argument("--timeout", type=float, default=450)
    parser.add_argument("--print-result", action="store_true", help="print the text the script passed with")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="xq-ui-test-")
    processes = []
    started_programs = []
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
                   GDK_BACKEND="x11", LC_ALL="C.UTF-8", GSETTINGS_BACKEND="keyfile")
        # File choosers open in the program's working folder, not in "Recent".
        settings_folder = os.path.join(home, "config", "glib-2.0", "settings")
        os.makedirs(settings_folder)
        with open(os.path.join(settings_folder, "keyfile"), "w") as keyfile:
            keyfile.write("[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n")

        presets = {}
        for preset in args.preset_config:
            name, content = preset.split("=", 1)
            presets[name] = content.encode()
            os.makedirs(env["XQ_TORVAN_CONFIG_DIR"], mode=0o700, exist_ok=True)
            with open(os.path.join(env["XQ_TORVAN_CONFIG_DIR"], name), "wb") as out:
                out.write(presets[name])

        if args.preset_trust_list:
            trusted, rejected = (int(count) for count in args.preset_trust_list.split(","))
            preset_trust_list(os.path.join(env["XQ_TORVAN_CONFIG_DIR"], "pki", "ApplCerts"), folder, trusted, rejected)

        xvfb, display = start_display(folder)
        processes.append(xvfb)
        env["DISPLAY"] = display

        prelude = {}
        if args.simulation:
            simulation, url = start_simulation(args.program, env, args.simulation_process)
            processes.append(simulation)
            prelude["simulationUrl"] = url
        peer_control = None
        if args.peer:
            peer, url = start_peer(env, script=args.peer_script)
            processes.append(peer)
            prelude["peerUrl"] = url
            prelude["peerScript"] = args.peer_script
            peer_control = PeerControl(env, url, peer, processes, args.peer_script)
            if args.peer_workspace or args.peer_workspace_missing:
                os.makedirs(env["XQ_TORVAN_CONFIG_DIR"], mode=0o700, exist_ok=True)
                with open(os.path.join(env["XQ_TORVAN_CONFIG_DIR"], "connections.json"), "w") as out:
                    out.write(peer_workspace_profiles(url, args.peer_workspace or 0, args.peer_workspace_missing))
        if args.structure_peer:
            peer, url = start_structure_peer(args.structure_peer, env)
            processes.append(peer)
            prelude["structurePeerUrl"] = url
        if args.free_port:
            prelude["freePort"] = free_port()
        silent = None
        if args.silent_port:
            # The kernel completes the handshake into the backlog, and nothing ever reads: a
            # server that takes the connection and never says a word.
            silent = socket.socket()
            silent.bind(("127.0.0.1", 0))
            silent.listen(8)
            prelude["silentPort"] = silent.getsockname()[1]
        if args.screenshot:
            prelude["screenshotRequest"] = True
        if args.expect_window:
            prelude["windowsLooked"] = True
        agent_done = threading.Event()
        agent_report = []
        if args.mcp_agent:
            prelude["mcpPort"] = free_port()
            threading.Thread(target=run_mcp_agent,
                             args=(prelude["mcpPort"], env, agent_done, agent_report, args.mcp_agent_mode, display),
                             daemon=True).start()

        def write_script(name):
            """The file the program runs: the prelude, lib.js and the named script."""
            path = os.path.join(folder, "missing.js")
            if not args.missing_script:
                path = os.path.join(folder, "ui-script.js")
                with open(path, "w") as out:
                    out.write("window.__xqUiTest = %s;\n" % repr_json(prelude))
                    with open(os.path.join(HERE, "lib.js")) as lib:
                        out.write(lib.read())
                    with open(os.path.join(HERE, name) if not os.path.isabs(name) else name) as body:
                        out.write("\n" + body.read())
            return path
        chosen_folder = os.path.join(folder, "chosen")
        saved_path = os.path.join(chosen_folder, args.save_as.rsplit("=", 1)[1]) if args.save_as else None
        if args.save_as:
            save_title, save_name = args.save_as.rsplit("=", 1)
            os.makedirs(chosen_folder, exist_ok=True)
            threading.Thread(target=answer_save_chooser,
                             args=(display, save_title, os.path.join(chosen_folder, save_name), agent_done),
                             daemon=True).start()
        program_folder = folder
        if args.choose_folder:
            os.makedirs(chosen_folder, exist_ok=True)
            program_folder = chosen_folder
            threading.Thread(target=answer_folder_chooser, args=(display, args.choose_folder, agent_done),
                             daemon=True).start()

        # The first run, then each --restart-script in the same home, configuration folder and
        # keyring, against the same peers: what a user finds after starting the program again.
        output = ""
        runs = [args.script] + args.restart_script
        for run_number, script_name in enumerate(runs):
            env.update(XQ_TORVAN_SELF_TEST="script", XQ_TORVAN_SELF_TEST_SCRIPT=write_script(script_name))
            # One session bus for the program with a login keyring unlocked on it.
            inner = ("printf test-keyring | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; "
                     "exec \"$0\"")
            command = ["dbus-run-session", "--", "sh", "-c", inner, os.path.abspath(args.program)]
            program = subprocess.Popen(command, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, cwd=program_folder)
            processes.append(program)
            started_programs.append(program)
            output_lines = []
            shot_taken = False
            screenshot_timer = threading.Timer(0, lambda: None)
            timer_started = False
            seen_windows = {}
            watching = threading.Event()
            if args.expect_window:
                watcher = threading.Thread(target=watch_windows, args=(display, seen_windows, watching), daemon=True)
                watcher.start()
            # A program that prints nothing more is ended at the deadline too.
            overdue = threading.Timer(args.timeout, kill_tree, (program.pid,))
            overdue.start()
            deadline = time.time() + args.timeout
            # XQ_UI_PROGRAM_LOG: every line the program prints, with the time it came, for a
            # benchmark that reads what the engine reports (its collections, with JSC_logGC).
            program_log = open(os.environ["XQ_UI_PROGRAM_LOG"], "a") if os.environ.get("XQ_UI_PROGRAM_LOG") else None
            for line in program.stdout:
                output_lines.append(line)
                if program_log:
                    program_log.write("%.3f %s" % (time.time(), line))
                request = re.search(r'"phase":"%s([a-z0-9-]+)"' % REQUEST_PREFIX, line)
                if request:
                    handle_request(request.group(1), peer_control, args.screenshot, display, output_lines, folder,
                                   saved_path, agent_done, seen_windows)
                if args.screenshot and not shot_taken and line.startswith("XQ_SELF_TEST_SCREENSHOT "):
                    # The script chose the moment (ui.screenshot()) and holds still for it.
                    screenshot_timer.cancel()
                    take_screenshot(display, args.screenshot, args.screenshot_window)
                    shot_taken = True
                if (args.screenshot and not args.screenshot_when_asked and not shot_taken and not timer_started and
                        '"phase":"fonts-ready"' in line):
                    # The script holds the window for 2.5 s after it passed (lib.js); a later
                    # screenshot needs a script that takes that long, or ui.screenshot().
                    screenshot_timer = threading.Timer(args.screenshot_delay, take_screenshot,
                                                       (display, args.screenshot, args.screenshot_window))
                    screenshot_timer.start()
                    timer_started = True
                if time.time() > deadline:
                    break
            if program_log:
                program_log.close()
            if time.time() > deadline:
                kill_tree(program.pid)
                fail("the program did not finish within %d s" % args.timeout, "".join(output_lines))
            overdue.cancel()
            status = program.wait()
            watching.set()
            agent_done.set()
            output = "".join(output_lines)

            result = re.search(r"XQ_WEBVIEW_SELF_TEST (PASS|FAIL) mode=script (.*)$", output, re.M)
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
            if run_number + 1 < len(runs):
                sys.stdout.write(output)
                print("UI RUN PASSED: %s; starting the program again" % script_name)
        if args.choose_folder and args.expect_fail is None:
            written = check_nodesets(chosen_folder, output)
            print("NodeSet2 files written and valid: %s" % ", ".join(os.path.basename(name) for name in written))
        if args.save_as and args.expect_fail is None:
            size = check_saved_file(os.path.join(chosen_folder, args.save_as.rsplit("=", 1)[1]), output)
            print("Saved %s: %d bytes" % (args.save_as.rsplit("=", 1)[1], size))
            if args.save_check:
                print(check_peer(args.save_check, saved_path, args.save_expect, env, output, "the saved file holds"),
                      end="")
        for name, content in presets.items():
            with open(os.path.join(env["XQ_TORVAN_CONFIG_DIR"], name), "rb") as kept:
                if kept.read() != content:
                    fail("%s was changed" % name, output)
        for expected in args.expect_config_lacks:
            name, secret = expected.split("=", 1)
            path = os.path.join(env["XQ_TORVAN_CONFIG_DIR"], name)
            if not os.path.exists(path):
                fail("the configuration folder has no %s" % name, output)
            with open(path, encoding="utf-8", errors="replace") as stored:
                if secret in stored.read():
                    fail("%s holds the secret in the clear" % name, output)
        for expected in args.expect_config_has:
            name, wanted = expected.split("=", 1)
            path = os.path.join(env["XQ_TORVAN_CONFIG_DIR"], name)
            if not os.path.exists(path):
                fail("the configuration folder has no %s" % name, output)
            with open(path, encoding="utf-8", errors="replace") as stored:
                if wanted not in stored.read():
                    fail("%s does not hold %s" % (name, wanted), output)
        if args.peer_check and args.expect_fail is None:
            print(check_peer(args.peer_check, prelude["peerUrl"], args.peer_expect,
                             dict(env, XQ_UI_CLIPBOARD_DIR=folder), output), end="")
        if args.mcp_agent and (len(agent_report) != 1 or not agent_report[0].startswith("OK")):
            fail("the MCP agent did not report OK: %s" % (agent_report or "it never ran"), output)
        if args.mcp_agent:
            print("MCP agent: %s" % agent_report[0])
        for expected in args.expect_output:
            if expected not in output:
                fail("the output lacks %r" % expected, output)
        sys.stdout.write(output)
        if args.print_result:
            print("UI RESULT: %s" % result.group(2))
        print("UI TEST PASSED: %s" % (args.script if not args.missing_script else "missing script"))
    finally:
        for started in started_programs:
            # Not yet waited for, so its process number is still its own.
            if started.poll() is None:
                kill_tree(started.pid)
        stop_processes(processes)
        shutil.rmtree(folder, ignore_errors=True)


class PeerControl:
    """Stops, resumes, kills and starts again the UI peer on a script's request, at one address."""

    def __init__(self, env, url, process, processes, script="ui_peer.mjs"):
        self.env, self.port, self.process, self.processes = env, int(url.rsplit(":", 1)[1]), process, processes
        self.script = script

    def stop(self):
        self.process.send_signal(signal.SIGSTOP)

    def resume(self):
        self.process.send_signal(signal.SIGCONT)

    def end_sessions(self):
        # The UI peer ends every session on SIGUSR1 (peers/ui_peer.mjs).
        self.process.send_signal(signal.SIGUSR1)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def start(self):
        # The same peer file as the one killed.
        fresh, _ = start_peer(self.env, self.port, self.script)
        self.processes[self.processes.index(self.process)] = fresh
        self.process = fresh


CLIPBOARD_SAVED = "xq-clipboard-saved"
CLIPBOARD_TARGETS = {"bytes": "application/octet-stream", "text": "UTF8_STRING", "xml": "UTF8_STRING"}


def save_clipboard(display, kind, folder):
    """"clipboard-save-bytes" / "clipboard-save-text" / "clipboard-save-xml": what the X clipboard
    holds as binary data or as text goes to clipboard-<kind> in the run's folder (handed to --peer-check scripts as
    XQ_UI_CLIPBOARD_DIR); then the clipboard holds the text CLIPBOARD_SAVED, which the script waits
    for, so it knows the program may end."""
    env = dict(os.environ, DISPLAY=display)
    target = os.path.join(folder, "clipboard-" + kind)
    with open(target + ".part", "wb") as out:
        subprocess.run(["xclip", "-selection", "clipboard", "-t", CLIPBOARD_TARGETS[kind], "-o"], env=env,
                       stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL, timeout=60, check=False)
    os.replace(target + ".part", target)
    # xclip stays in the background as the clipboard's owner until the page or the display's end
    # takes it over.
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=CLIPBOARD_SAVED.encode(), env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)


def announce_saved_file(display, path, done):
    """"saved-file": once the file the --save-as dialog was answered with exists (the program
    writes it whole, then renames it into place), the clipboard holds the text CLIPBOARD_SAVED,
    which the script waits for, so it knows the program may end."""
    env = dict(os.environ, DISPLAY=display)
    while not os.path.exists(path):
        if done.wait(0.2):
            return
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=CLIPBOARD_SAVED.encode(), env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=30, check=False)


class InOrder:
    """Runs the requests given to it one after another, in the order asked, on a thread of its
    own, so that the output's reader goes on meanwhile: two resizes on threads of their own
    could overtake one another, and the window would end at the size asked first."""

    def __init__(self):
        self.jobs = queue.Queue()
        threading.Thread(target=self.work, daemon=True).start()

    def work(self):
        while True:
            job, args = self.jobs.get()
            job(*args)

    def run(self, job, *args):
        self.jobs.put((job, args))


in_order = None


def handle_request(name, peer_control, screenshot, display, output_lines, folder, saved_path=None, done=None,
                   seen_windows=None):
    """One request of the script: peer-stop, peer-continue, peer-kill, peer-start, peer-end-sessions, saved-file (see
    announce_saved_file), screenshot-<name>,
    drag-<x>-<y>[-<view>] (see drag_to_detached), pointer-<x>-<y> (see move_pointer), type-<hex> (see type_into_main),
    key-<hex>[-<window>] (see press_keys), agent-go-<n>-<open|closed> (see tell_mcp_agent),
    resize-<width>-<height>[-<view>] (see resize_main), clipboard-save-bytes,
    clipboard-save-text or clipboard-save-xml (see save_clipboard), windows-look (the windows' titles
    and sizes recorded for --expect-window now), ack-<n> (see acknowledge)."""
    global in_order
    if in_order is None:
        in_order = InOrder()
    peer_actions = {"peer-stop": "stop", "peer-continue": "resume", "peer-kill": "kill", "peer-start": "start",
                    "peer-end-sessions": "end_sessions"}
    if name in peer_actions:
        if peer_control is None:
            fail("the script asked for %s without --peer" % name)
        getattr(peer_control, peer_actions[name])()
    elif name == "saved-file":
        if saved_path is None:
            fail("the script asked for saved-file without --save-as")
        threading.Thread(target=announce_saved_file, args=(display, saved_path, done), daemon=True).start()
    elif re.match(r"agent-go-\d+-(open|closed)$", name):
        tell_mcp_agent(name)
    elif name == "windows-look":
        # Before the acknowledgement that follows it.
        look_at_windows(display, seen_windows if seen_windows is not None else {})
    elif re.match(r"ack-\d+$", name):
        # After the resizes and typing asked before it.
        in_order.run(acknowledge, display, name)
    elif name.startswith("resize-"):
        in_order.run(resize_main, display, name)
    elif name.startswith("type-"):
        in_order.run(type_into_main, display, name)
    elif name.startswith("key-"):
        # In the order asked, as pointer moves are.
        press_keys(display, name)
    elif name.startswith("clipboard-save-") and name[len("clipboard-save-"):] in CLIPBOARD_TARGETS:
        # Apart from the output's reader: the program answers xclip from its main loop meanwhile.
        threading.Thread(target=save_clipboard, args=(display, name[len("clipboard-save-"):], folder),
                         daemon=True).start()
    elif name.startswith("drag-"):
        threading.Thread(target=drag_to_detached, args=(display, name, output_lines), daemon=True).start()
    elif name.startswith("pointer-"):
        # In the order asked: moves on threads of their own could overtake one another.
        move_pointer(display, name)
    elif name.startswith("screenshot-") and screenshot:
        target = re.sub(r"\.png$", "", screenshot) + "-" + name[len("screenshot-"):] + ".png"
        # The window shows a change a few frames after the page made it; the script holds still
        # for 1.5 s after asking.
        threading.Timer(0.7, lambda: subprocess.run(["import", "-display", display, "-window", "root", target],
                                                    check=False)).start()


# How long a request waits for the window it acts on to show: a loaded machine takes a while to
# map one; the script's own wait for the effect is the one that counts.
WINDOW_WAIT = 120


def window_of(env, pattern, deadline):
    """The X window of the visible top-level window whose title matches, waiting for it to show.
    GTK also names windows of its own after a top-level window (a tooltip's, say), which keys
    sent to them would be lost in: of several, the largest is the top-level window."""
    while time.time() < deadline:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", pattern], env=env,
                               capture_output=True, text=True).stdout.split()
        if len(found) == 1:
            return found[0]
        if found:
            sizes = []
            for window in found:
                try:
                    _, _, width, height = window_geometry(env, window)
                except (KeyError, ValueError):
                    continue  # gone meanwhile
                sizes.append((width * height, window))
            if sizes:
                return max(sizes)[1]
        time.sleep(0.2)
    return None


def window_geometry(env, window):
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, capture_output=True,
                         text=True).stdout
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


# The detached windows a resize may name, by view, and the start of their titles.
RESIZE_WINDOWS = {"log": "Log History", "simulation": "Simulation Server", "datachange": "Data Changes",
                  "event-history": "Event History"}


def resize_main(display, name):
    """"resize-<width>-<height>[-<view>]": the main window, or the detached window of that view
    (moved to the screen's top left, over the main window), set to that size."""
    env = dict(os.environ, DISPLAY=display)
    parts = name.split("-", 3)
    width, height = int(parts[1]), int(parts[2])
    if len(parts) > 3:
        title = RESIZE_WINDOWS.get(parts[3])
        window = window_of(env, "^%s " % title, time.time() + WINDOW_WAIT) if title else None
        if not window:
            print("resize: no window for %s" % name, flush=True)
            return
        subprocess.run(["xdotool", "windowmove", "--sync", window, "0", "0"], env=env, check=False)
        subprocess.run(["xdotool", "windowsize", "--sync", window, str(width), str(height)], env=env, check=False)
        return
    main_window = window_of(env, r"^xq\\Torvan$", time.time() + WINDOW_WAIT)
    if main_window:
        subprocess.run(["xdotool", "windowsize", "--sync", main_window, str(width), str(height)], env=env, check=False)


def type_into_main(display, name):
    """"type-<hex>": the UTF-8 text of those hex digits typed into the main window's focused
    field with the real keyboard, key by key 10 ms apart, as a fast typist's burst."""
    env = dict(os.environ, DISPLAY=display)
    text = bytes.fromhex(name[len("type-"):]).decode("utf-8")
    main_window = window_of(env, r"^xq\\Torvan$", time.time() + WINDOW_WAIT)
    if not main_window:
        print("type: no main window", flush=True)
        return
    # Focused once: giving the window the focus again would move the page's focus as well.
    focused = subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True).stdout.strip()
    if focused != main_window:
        subprocess.run(["xdotool", "windowfocus", "--sync", main_window], env=env, check=False)
    if text:
        subprocess.run(["xdotool", "type", "--delay", "10", "--", text], env=env, check=False)


def move_pointer(display, name):
    """"pointer-<x>-<y>": the real pointer moved to the point (x, y) of the main window, in one
    step, as a hand puts it there; nothing is pressed."""
    env = dict(os.environ, DISPLAY=display)
    x, y = (int(part) for part in name.split("-")[1:3])
    # GTK also names windows of its own after the main window (a tooltip's, say): the largest
    # one is the main window.
    found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", r"^xq\\Torvan$"], env=env,
                           capture_output=True, text=True).stdout.split()
    if not found:
        print("pointer: no main window", flush=True)
        return
    main_x, main_y, _, _ = max((window_geometry(env, window) for window in found), key=lambda box: box[2] * box[3])
    subprocess.run(["xdotool", "mousemove", "--sync", str(main_x + x), str(main_y + y)], env=env, check=False)


# The windows a key press may go to besides the main window, by the name a request gives.
KEY_WINDOWS = {"simulation": r"^Simulation Server "}


def press_keys(display, name):
    """"key-<hex>[-<window>]": the keys the hex digits spell in UTF-8 pressed with the real
    keyboard, as xdotool names them, "+" joining a chord and "," between presses ("Tab",
    "shift+Tab,Escape"), 30 ms apart, in the main window or in the window named (KEY_WINDOWS)."""
    env = dict(os.environ, DISPLAY=display)
    parts = name.split("-")
    pattern = KEY_WINDOWS.get(parts[2]) if len(parts) > 2 else r"^xq\\Torvan$"
    window = pattern and window_of(env, pattern, time.time() + WINDOW_WAIT)
    if not window:
        print("key: no window for %s" % name, flush=True)
        return
    focused = subprocess.run(["xdotool", "getwindowfocus"], env=env, capture_output=True, text=True).stdout.strip()
    if focused != window:
        subprocess.run(["xdotool", "windowfocus", "--sync", window], env=env, check=False)
    subprocess.run(["xdotool", "key", "--delay", "30", *bytes.fromhex(parts[1]).decode("utf-8").split(",")], env=env,
                   check=False)


# The detached windows a drag may end on, by view, and the start of their titles.
DROP_WINDOWS = {"datachange": "Data Changes", "node-shortcuts": "Node Shortcuts"}


def drag_to_detached(display, name, output_lines):
    """"drag-<x>-<y>[-<view>]": a user's drag from the main window's point (x, y) onto the
    detached window of that view (the Data Changes window when none is named), with the real
    pointer: press, move in steps across the windows, release."""
    env = dict(os.environ, DISPLAY=display)
    parts = name.split("-", 3)
    x, y = int(parts[1]), int(parts[2])
    title = DROP_WINDOWS.get(parts[3] if len(parts) > 3 else "datachange")
    if title is None:
        print("drag: no drop window for %s" % name, flush=True)
        return
    deadline = time.time() + WINDOW_WAIT
    while time.time() < deadline and not any("phase=detached-react-mounted" in line for line in output_lines):
        time.sleep(0.1)
    main_window = window_of(env, r"^xq\\Torvan$", deadline)
    detached = window_of(env, "^%s " % title, deadline)
    if not main_window or not detached:
        print("drag: no window (main %s, %s %s)" % (main_window, title, detached), flush=True)
        return
    # Without a window manager both open at the top left: the detached window goes to the
    # bottom right, off the tree.
    _, _, width, height = window_geometry(env, detached)
    subprocess.run(["xdotool", "windowmove", "--sync", detached, str(1600 - width), str(1000 - height)], env=env)
    main_x, main_y, _, _ = window_geometry(env, main_window)
    target_x, target_y, width, height = window_geometry(env, detached)
    start = (main_x + x, main_y + y)
    end = (target_x + width // 2, target_y + height * 2 // 3)
    run = lambda *args: subprocess.run(["xdotool"] + [str(arg) for arg in args], env=env, check=False)
    run("mousemove", *start)
    run("mousedown", 1)
    # The pointer moves as a hand does: past the drag threshold first, then across in steps.
    steps = 30
    for step in range(1, steps + 1):
        run("mousemove", start[0] + (end[0] - start[0]) * step // steps, start[1] + (end[1] - start[1]) * step // steps)
        time.sleep(0.03)
    run("mouseup", 1)


def descendants(pid):
    """Every process below pid, those nearer it first."""
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as stat:
                parent = int(stat.read().rsplit(")", 1)[1].split()[1])
        except (OSError, IndexError, ValueError):
            continue
        children.setdefault(parent, []).append(int(entry))
    found, queue = [], [pid]
    while queue:
        for child in children.get(queue.pop(), []):
            found.append(child)
            queue.append(child)
    return found


def kill_tree(pid):
    """Ends the process and every process below it (the session bus and the program under
    dbus-run-session), the children first found, so that none is left holding the output."""
    for member in [pid] + descendants(pid):
        try:
            os.kill(member, signal.SIGKILL)
        except OSError:
            pass


def stop_processes(processes):
    """Ends the started processes, the last started first: politely, then for good."""
    for process in reversed(processes):
        if process.poll() is None:
            process.send_signal(signal.SIGCONT)  # a peer a script stopped
            process.terminate()
            try:
                process.wait(timeout=5)
            except subprocess.TimeoutExpired:
                process.kill()


def look_at_windows(display, seen):
    """Records the title and size of every visible top-level window."""
    env = dict(os.environ, DISPLAY=display)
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


def watch_windows(display, seen, done):
    """Records the windows' titles and sizes until done is set."""
    while not done.wait(0.3):
        look_at_windows(display, seen)


def acknowledge(display, name):
    """"ack-<n>": the clipboard holds the text xq-runner-ack-<n>, which the script
    (ui.runnerCaughtUp() in lib.js) waits for: every request read before it has been done but
    the drags and clipboard saves, which run on threads of their own."""
    subprocess.run(["xclip", "-selection", "clipboard", "-i"], input=("xq-runner-" + name).encode(),
                   env=dict(os.environ, DISPLAY=display), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=30, check=False)


def repr_json(value):
    return json.dumps(value)


if __name__ == "__main__":
    main()
