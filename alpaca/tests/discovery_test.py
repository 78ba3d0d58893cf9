#!/usr/bin/env python3
"""Alpaca discovery of ambrel-alpaca, in a network namespace of its own.

  discovery_test.py --server EXE --sim SIMDIR --work DIR [--runner WRAPPER]

Runs itself again under `unshare -n` (as root), brings the loopback up there
and starts the server inside, so that nothing else on the machine answers or
listens on UDP port 32227. Under Wine a process's sockets are made by its
wineserver, so the server runs in a Wine prefix of its own, whose wineserver
starts inside the namespace too (and is ended there).
"""

import argparse
import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tally import TALLY, check  # noqa: E402
from alpaca_client import Client, Server, kill_left_over  # noqa: E402



def link_or_copy(source, target):
    """Hard links for the prefix's files, which Wine does not rewrite in place;
    real copies of the registry files, which it does."""
    if not source.endswith(".reg"):
        try:
            os.link(source, target)
            return target
        except OSError:
            pass
    return shutil.copy2(source, target)


def discover(address, broadcast=False, timeout=3.0):
    """Sends the discovery request; returns the answers as (sender, decoded JSON)."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as sock:
        if broadcast:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
        sock.settimeout(timeout)
        answers = []
        for _ in range(3):  # UDP: a lost datagram is tried again
            sock.sendto(b"alpacadiscovery1", (address, 32227))
            try:
                data, sender = sock.recvfrom(1024)
                answers.append((sender, json.loads(data)))
                break
            except socket.timeout:
                continue
        sock.sendto(b"not a discovery", (address, 32227))
        try:
            data, _ = sock.recvfrom(1024)
            answers.append(("unexpected", data))
        except socket.timeout:
            pass
        return answers


def inner(args):
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    if args.runner:
        prefix = os.path.join(args.work, "wine-prefix")
        os.environ["AMBREL_WINEPREFIX"] = prefix
        os.environ["WINEPREFIX"] = prefix
    try:
        for listen, targets in (("0.0.0.0", [("127.0.0.1", False), ("127.255.255.255", True)]),
                                ("127.0.0.1", [("127.0.0.1", False)])):
            server = Server(args, discovery=True, listen=listen)
            for address, broadcast in targets:
                answers = discover(address, broadcast)
                label = "listening on %s, asked at %s" % (listen, address)
                check(len(answers) == 1, label + ": one answer, nothing for other datagrams: %r" % answers)
                if answers and answers[0][0] != "unexpected":
                    sender, answer = answers[0]
                    check(answer == {"AlpacaPort": server.port}, label + ": the HTTP port: %r" % answer)
                    found = Client(sender[0], answer.get("AlpacaPort", 0)).management("v1/configureddevices")
                    check(found["Value"][0]["DeviceType"] == "Camera", label + ": the server found serves a camera")
            if listen == "127.0.0.1":
                # Bound to the loopback address, it answers datagrams sent to
                # that address only: a broadcast search does not find it.
                check(discover("127.255.255.255", True, timeout=1.0) == [],
                      "listening on 127.0.0.1: a broadcast finds nothing")
            code, _, err = server.interrupt()
            check(code == 130, "stops cleanly (%r) %s" % (code, err[-300:]))
        # Without discovery nothing answers.
        server = Server(args, discovery=False)
        check(discover("127.0.0.1", timeout=1.0) == [], "--no-discovery: no answer")
        code, _, err = server.stop()
        check(code == 130, "--no-discovery: stops with 130 on Ctrl-C, got %r %s" % (code, err[-300:]))
    finally:
        kill_left_over()
        if args.runner:
            subprocess.run(["wineserver", "-k"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    return TALLY.summary("discovery")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", default="")
    parser.add_argument("--inside", action="store_true")
    args = parser.parse_args()
    if args.inside:
        return inner(args)
    if os.geteuid() != 0:
        print("discovery: needs root for its own network namespace (unshare -n)")
        return 1
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    if args.runner:
        # A prefix of its own, copied from the build's (a new one would take a minute to make).
        source = os.environ.get("AMBREL_WINEPREFIX") or os.path.join(
            os.path.dirname(os.path.dirname(os.path.abspath(args.runner))), "build", "wine-prefix")
        if os.path.isfile(os.path.join(source, "system.reg")):
            shutil.copytree(source, os.path.join(args.work, "wine-prefix"), symlinks=True, copy_function=link_or_copy)
    command = ["unshare", "-n", "--", sys.executable, os.path.abspath(__file__), "--inside",
               "--server", args.server, "--sim", args.sim, "--work", args.work, "--runner", args.runner]
    return subprocess.run(command, timeout=600).returncode


if __name__ == "__main__":
    sys.exit(main())
