"""A small Alpaca client for the tests of ambrel-alpaca, on Python's standard
library only: starts the server against the camera stand-in, reads its ready
line, and speaks HTTP to it (JSON members, PUT forms, ImageBytes)."""

import http.client
import json
import os
import re
import signal
import socket
import struct
import subprocess
import threading
import time
import urllib.parse

READY = re.compile(r"ambrel-alpaca ready at http://([0-9.]+):(\d+)/ (.*)")

NOT_IMPLEMENTED = 0x400
INVALID_VALUE = 0x401
VALUE_NOT_SET = 0x402
NOT_CONNECTED = 0x407
INVALID_OPERATION = 0x40B
ACTION_NOT_IMPLEMENTED = 0x40C
DRIVER_FAILURE = 0x500

SIM_VARIABLES = ("AMBREL_SIM_SCENE", "AMBREL_SIM_FAIL", "AMBREL_SIM_DEVICES", "AMBREL_SIM_DELAY", "AMBREL_SIM_CRASH",
                 "AMBREL_SIM_EXIT", "AMBREL_WORKER_DEVICE")


STARTED = []


def kill_left_over():
    """Ends every server a test started and left running (a test that stopped
    half-way); returns how many there were."""
    left = [server for server in STARTED if server.alive()]
    for server in left:
        server.process.kill()
        server.process.communicate()
    return len(left)


def server_environment(args, env=None):
    """The environment of a server the tests start: the stand-in's defaults,
    the settings and the default log inside the test's folder (under Wine
    the log is in the prefix's local application data folder, inside build/)."""
    environment = dict(os.environ)
    for name in SIM_VARIABLES:
        environment.pop(name, None)
    environment["XDG_CONFIG_HOME"] = os.path.join(args.work, "config")
    environment["XDG_STATE_HOME"] = os.path.join(args.work, "state")
    if not args.runner:
        environment.pop("LOCALAPPDATA", None)
    environment.update(env or {})
    return environment


class Server:
    """One ambrel-alpaca process, started with --port 0."""

    def __init__(self, args, env=None, extra=(), discovery=False, listen="127.0.0.1", stdin=subprocess.DEVNULL):
        command = ([args.runner] if args.runner else []) + [args.server]
        command += ["--vendor-dir", os.path.join(args.sim, "full"), "--port", "0", "--listen", listen]
        if not discovery:
            command.append("--no-discovery")
        command += list(extra)
        environment = server_environment(args, env)
        self.process = subprocess.Popen(command, cwd=args.work, env=environment, stdin=stdin,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        STARTED.append(self)
        self.lines = []
        self.ready = None
        deadline = time.time() + 60
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            self.lines.append(line.rstrip("\n"))
            match = READY.search(line)
            if match:
                self.ready = line.rstrip("\n")
                self.host, self.port, self.about = match.group(1), int(match.group(2)), match.group(3)
                break
        if self.ready is None:
            self.process.kill()
            raise RuntimeError("the server did not get ready: " + "\n".join(self.lines) +
                               self.process.stderr.read())
        self.client = Client(self.host if self.host != "0.0.0.0" else "127.0.0.1", self.port)

    def alive(self):
        return self.process.poll() is None

    def interrupt(self, timeout=60):
        """Ctrl-C; returns (exit status, the rest of stdout, stderr)."""
        self.process.send_signal(signal.SIGINT)
        return self.wait_end(timeout)

    def wait_end(self, timeout):
        """(exit status, the rest of stdout, stderr) once the server has ended;
        None for the status when it has not within TIMEOUT (it is then killed)."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            out, err = self.process.communicate()
            return None, out, err
        return self.process.returncode, out, err

    def close_input(self):
        """Closes the server's standard input (a PIPE)."""
        self.process.stdin.close()
        self.process.stdin = None  # communicate() has nothing more to close

    def end_input(self, timeout=60):
        """Closes the server's standard input (a PIPE); returns (exit status, the
        rest of stdout, stderr), or None for the status when it does not end."""
        self.close_input()
        return self.wait_end(timeout)

    def stop(self):
        if self.alive():
            return self.interrupt()
        out, err = self.process.communicate()
        return self.process.returncode, out, err


class Client:
    """One keep-alive HTTP connection to the server."""

    def __init__(self, host, port, client_id=1, device=0):
        self.host, self.port, self.client_id, self.device = host, port, client_id, device
        self.transaction = 0
        self.connection = None

    def _connection(self):
        if self.connection is None:
            self.connection = http.client.HTTPConnection(self.host, self.port, timeout=30)
        return self.connection

    def request(self, method, path, body=None, headers=None):
        """Returns (status, headers dict (lower-case names), body bytes)."""
        for attempt in (1, 2):
            connection = self._connection()
            try:
                connection.request(method, path, body=body, headers=headers or {})
                response = connection.getresponse()
                data = response.read()
                result = (response.status, {k.lower(): v for k, v in response.getheaders()}, data)
                if response.getheader("Connection", "").lower() == "close":
                    self.close()
                return result
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                self.close()
                if attempt == 2:
                    raise

    def close(self):
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def next_transaction(self):
        self.transaction += 1
        return self.transaction

    def get(self, member, device=None, **query):
        """A GET of a member: the decoded JSON answer (HTTP 200 expected)."""
        query.setdefault("ClientID", self.client_id)
        query.setdefault("ClientTransactionID", self.next_transaction())
        path = "/api/v1/%s/%s?%s" % (device or "camera/%d" % self.device, member, urllib.parse.urlencode(query))
        status, _, data = self.request("GET", path)
        if status != 200:
            raise AssertionError("GET %s: HTTP %d %r" % (member, status, data[:200]))
        return json.loads(data)

    def value(self, member, **query):
        answer = self.get(member, **query)
        if answer["ErrorNumber"] != 0:
            raise AssertionError("GET %s: error 0x%X %s" % (member, answer["ErrorNumber"], answer["ErrorMessage"]))
        return answer["Value"]

    def put(self, member, form=None, expect_status=200):
        form = dict(form or {})
        form.setdefault("ClientID", self.client_id)
        form.setdefault("ClientTransactionID", self.next_transaction())
        status, _, data = self.request("PUT", "/api/v1/camera/%d/%s" % (self.device, member),
                                       body=urllib.parse.urlencode(form),
                                       headers={"Content-Type": "application/x-www-form-urlencoded"})
        if status != expect_status:
            raise AssertionError("PUT %s: HTTP %d %r" % (member, status, data[:200]))
        return json.loads(data) if status == 200 else data.decode("utf-8", "replace")

    def put_ok(self, member, form=None):
        answer = self.put(member, form)
        if answer["ErrorNumber"] != 0:
            raise AssertionError("PUT %s: error 0x%X %s" % (member, answer["ErrorNumber"], answer["ErrorMessage"]))
        return answer

    def management(self, path):
        status, _, data = self.request("GET", "/management/" + path + "?ClientTransactionID=" +
                                       str(self.next_transaction()))
        if status != 200:
            raise AssertionError("GET /management/%s: HTTP %d" % (path, status))
        return json.loads(data)

    def image_bytes(self):
        """ImageArray as ImageBytes: (header fields dict, payload bytes)."""
        status, headers, data = self.request("GET", "/api/v1/camera/%d/imagearray?ClientTransactionID=%d" %
                                             (self.device, self.next_transaction()),
                                             headers={"Accept": "application/imagebytes"})
        if status != 200:
            raise AssertionError("imagearray: HTTP %d" % status)
        if headers.get("content-type") != "application/imagebytes":
            raise AssertionError("imagearray: content type %r" % headers.get("content-type"))
        names = ("MetadataVersion", "ErrorNumber", "ClientTransactionID", "ServerTransactionID", "DataStart",
                 "ImageElementType", "TransmissionElementType", "Rank", "Dimension1", "Dimension2", "Dimension3")
        fields = dict(zip(names, struct.unpack("<iiIIiiiiiii", data[:44])))
        return fields, data[fields["DataStart"]:]

    def connect(self):
        self.put_ok("connected", {"Connected": "true"})

    def wait_state(self, predicate, what, timeout=60, period=0.05):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if predicate():
                return True
            time.sleep(period)
        raise AssertionError("timed out waiting for " + what)

    def expose(self, duration, light=True, timeout=120):
        """Starts an exposure and waits for ImageReady; returns the seconds it took."""
        started = time.time()
        self.put_ok("startexposure", {"Duration": duration, "Light": "true" if light else "false"})
        self.wait_state(lambda: self.value("imageready") or self.value("camerastate") == 5, "the image",
                        timeout=timeout)
        return time.time() - started


def raw_exchange(host, port, data, timeout=10, read=True):
    """Sends raw bytes on a new connection; returns what came back: the whole
    answer (its header and the body its Content-Length gives), or what came
    before the connection closed or the time ran out. A server that keeps the
    connection open after a whole answer is not waited for."""
    with socket.create_connection((host, port), timeout=timeout) as sock:
        sock.sendall(data)
        if not read:
            return b""
        received = b""
        try:
            while not whole_answer(received):
                chunk = sock.recv(65536)
                if not chunk:
                    break
                received += chunk
        except socket.timeout:
            pass
        return received


def whole_answer(received):
    """Whether RECEIVED holds an HTTP answer's header and all of its body."""
    end = received.find(b"\r\n\r\n")
    if end < 0:
        return False
    length = re.search(rb"\r\ncontent-length: *(\d+)\r\n", received[:end + 2], re.IGNORECASE)
    return length is not None and len(received) >= end + 4 + int(length.group(1))


def status_of(raw):
    match = re.match(rb"HTTP/1\.1 (\d+)", raw)
    return int(match.group(1)) if match else None


class Poller(threading.Thread):
    """Polls one member as fast as it can on its own connection until stopped."""

    def __init__(self, host, port, member, client_id):
        super().__init__(daemon=True)
        self.client = Client(host, port, client_id)
        self.member = member
        self.stopped = threading.Event()
        self.count = 0
        self.errors = []
        self.ids_increasing = True

    def run(self):
        last = -1
        while not self.stopped.is_set():
            try:
                answer = self.client.get(self.member)
                if answer["ServerTransactionID"] <= last:
                    self.ids_increasing = False
                last = answer["ServerTransactionID"]
                if answer["ClientTransactionID"] != self.client.transaction:
                    self.errors.append("transaction %d answered as %d" % (self.client.transaction,
                                                                           answer["ClientTransactionID"]))
                self.count += 1
            except Exception as failure:  # noqa: BLE001 - every failure is a finding
                self.errors.append(repr(failure))
                time.sleep(0.05)
        self.client.close()

    def stop(self):
        self.stopped.set()
        self.join(30)
