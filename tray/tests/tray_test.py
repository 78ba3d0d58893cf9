#!/usr/bin/env python3
"""The tray launcher under Wine, in an X server of the test's own (Xvfb),
against the camera stand-in: its icon is added, its tooltip (its hidden
window's text) follows the device's state and temperature, Quit from its
menu ends the server cleanly (the input's end: the driver closed, exit 0),
and a server that ends on its own is shown so and can be started again.
The window is driven through tray_probe (tray/tests/TrayProbe_win32.cpp).

  tray_test.py --tray EXE --probe EXE --sim SIMDIR --work DIR --root SOURCE
"""

import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

ARGS = None
ENV = None

# The menu's commands (tray/TrayCommands.h).
START_AGAIN, QUIT = 103, 104


def load_helpers(root):
    sys.path.insert(0, os.path.join(root, "alpaca", "tests"))
    global TALLY, check, Client
    from check_tally import TALLY, check  # noqa: F401
    global SIM_VARIABLES
    from alpaca_client import Client, SIM_VARIABLES  # noqa: F401
    global start_display, stop_wineserver
    from wine_desktop import start_display, stop_wineserver  # noqa: F401


def wine(*command, **options):
    return [os.path.join(ARGS.root, "scripts", "wine-run.sh")] + list(command)


def probe(*arguments):
    """(exit status, output) of tray_probe."""
    # Through a file, not a pipe: a process the probe's start brings up in
    # the prefix (its desktop) would hold a pipe open after the probe ends.
    with tempfile.TemporaryFile() as output:
        code = subprocess.run(wine(ARGS.probe, *arguments), env=ENV, stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.DEVNULL, timeout=60).returncode
        output.seek(0)
        return code, output.read().decode("utf-8", "replace").replace("\r\n", "\n")


def wait_text(pattern, what, timeout=40):
    """The launcher's text once it matches PATTERN (a regular expression), or
    the last text seen after a failed check."""
    deadline = time.time() + timeout
    text = None
    while time.time() < deadline:
        code, out = probe("text")
        if code == 0:
            text = out
            if re.search(pattern, text):
                return text
        time.sleep(0.3)
    check(False, "%s: the tooltip %r never matched %r" % (what, text, pattern))
    return text


def start_tray(*arguments):
    log = os.path.join(ARGS.work, "server.log")
    command = wine(ARGS.tray, "--vendor-dir", os.path.join(ARGS.sim, "full"), "--no-discovery", "--log", log,
                   *arguments)
    return subprocess.Popen(command, cwd=ARGS.work, env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def quit_tray(tray, what):
    """Quit from the menu: the launcher ends with 0, within the server's stop bound."""
    code, _ = probe("command", str(QUIT))
    check(code == 0, "%s: the Quit command was posted (%r)" % (what, code))
    try:
        status = tray.wait(timeout=20)
    except subprocess.TimeoutExpired:
        tray.kill()
        status = None
    check(status == 0, "%s: the launcher ends with 0 after Quit, got %r" % (what, status))


def address_of(text):
    match = re.match(r"Ambrel Alpaca server (127\.0\.0\.1):(\d+)\n", text or "")
    return (match.group(1), int(match.group(2))) if match else (None, None)


def answers(host, port):
    try:
        with socket.create_connection((host, port), timeout=2):
            return True
    except OSError:
        return False


def case_states_and_quit():
    # Rows of 5 ms: the readout lasts long enough for the poll to see it.
    tray = start_tray("--port", "0")
    text = wait_text(r"\nCamera 0: disconnected$", "a server with one camera")
    code, icon = probe("icon")
    check(code == 0 and icon.strip() == "1", "the icon is in the notification area: %r %r" % (code, icon))
    host, port = address_of(text)
    check(port is not None, "the tooltip's first line names the server's address: %r" % text)
    if port is None:
        tray.kill()
        return
    client = Client(host, port)
    client.put_ok("connected", {"Connected": "true"})
    wait_text(r"\nCamera 0: idle, -?\d+\.\d C$", "connected: idle with the temperature")
    client.put_ok("startexposure", {"Duration": 3, "Light": "true"})
    wait_text(r"\nCamera 0: exposing, -?\d+\.\d C$", "an exposure of 3 s")
    wait_text(r"\nCamera 0: reading out, -?\d+\.\d C$", "its readout")
    wait_text(r"\nCamera 0: idle, -?\d+\.\d C$", "the image ready")
    client.put_ok("connected", {"Connected": "false"})
    wait_text(r"\nCamera 0: disconnected$", "disconnected again")
    client.put_ok("connected", {"Connected": "true"})
    wait_text(r"\nCamera 0: idle", "connected again, then Quit")
    quit_tray(tray, "connected")
    with open(os.path.join(ARGS.work, "server.log"), encoding="utf-8") as handle:
        stops = [line for line in handle if "stopped (" in line]
    check(len(stops) == 1 and "stopped (closed): the driver is closed" in stops[0],
          "Quit stops the server as a console close does, the driver closed: %r" % stops)
    check(not answers(host, port), "the server no longer answers after Quit")


def case_ended_and_started_again():
    # A port another program holds: the server ends on its own at once.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    port = holder.getsockname()[1]
    tray = start_tray("--port", str(port))
    text = wait_text(r"^Ambrel Alpaca server has stopped \(exit 1\)\nambrel-alpaca: ", "the port in use")
    code, icon = probe("icon")
    check(code == 0 and icon.strip() == "1", "the icon stays when the server has ended: %r" % icon)
    check(tray.poll() is None, "the launcher stays when the server has ended: %r" % text)
    holder.close()
    probe("command", str(START_AGAIN))
    wait_text(r"^Ambrel Alpaca server 127\.0\.0\.1:%d\nCamera 0: disconnected$" % port, "started again")
    check(answers("127.0.0.1", port), "the server started again answers on its port")
    quit_tray(tray, "started again")


def main():
    global ARGS, ENV
    parser = argparse.ArgumentParser()
    for name in ("--tray", "--probe", "--sim", "--work", "--root"):
        parser.add_argument(name, required=True)
    ARGS = parser.parse_args()
    load_helpers(ARGS.root)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    ENV = dict(os.environ)
    for name in SIM_VARIABLES:
        ENV.pop(name, None)
    ENV["AMBREL_SIM_DELAY"] = "FLIGrabRow:3"
    # The test's own prefix (cmake/TestIsolation.cmake), or one beside its folder.
    ENV.setdefault("AMBREL_WINEPREFIX", ARGS.work.rstrip("/") + "-prefix")
    ENV["WINEPREFIX"] = ENV["AMBREL_WINEPREFIX"]
    # The prefix's server and desktop must start on this display: one that
    # runs already (without it) is ended first.
    stop_wineserver(ENV)
    xvfb, display = start_display("1024x768x24")
    ENV["DISPLAY"] = display
    try:
        # The prefix made and its server and desktop started on this display,
        # once, before anything is timed.
        subprocess.run(wine("reg", "query", r"HKCU\Software"), env=ENV, stdin=subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
        for case in (case_states_and_quit, case_ended_and_started_again):
            try:
                case()
            except Exception as failure:  # noqa: BLE001
                import traceback
                traceback.print_exc()
                TALLY.fail("%s stopped: %r" % (case.__name__, failure))
    finally:
        stop_wineserver(ENV)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    return TALLY.summary("tray_icon")


if __name__ == "__main__":
    sys.exit(main())
