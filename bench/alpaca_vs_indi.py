"""ambrel-alpaca beside INDI: a frame from the end of its exposure to every
pixel in a numpy array of a Python client, for each server in the same run.

Contenders, each driven from outside through its own protocol:
  floor        a plain loopback socket carrying the frame's bytes (Python to Python)
  indi         indiserver with indi_simulator_ccd: FITS BLOB, no compression
  alpaca       ambrel-alpaca natively, ImageBytes, against the camera stand-in
  alpaca-wine  the win32 ambrel-alpaca under Wine, ImageBytes
  alpaca-json  ambrel-alpaca natively, the JSON array (a few rounds only)

For each exposure: the ready lag (the exposure's nominal end, taken as the
moment the start was sent plus its duration, to the moment the client knows
the image is ready: ImageReady read true, or the BLOB's first bytes), the
transfer (from then to the numpy array) and the end-to-end time (both). The
rounds are interleaved (one exposure of each contender, then the next round);
medians are printed with their ratios to INDI. Then: a first ImageBytes
request against a repeated one of the same image; the server's own lag from
the last "CCDStatus" that saw the readout running to the one that saw it
complete (read from its --trace); and the CPU an idle, connected server uses
(with its wineserver under Wine) against indiserver and its driver.

  python3 bench/alpaca_vs_indi.py --native build/bench-native --win32 build/bench-win32

Standard library and numpy only.
"""

import argparse
import binascii
import os
import re
import socket
import statistics
import subprocess
import sys
import threading
import time
import urllib.parse

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
READY = re.compile(r"ambrel-alpaca ready at http://([0-9.]+):(\d+)/")
INDI_DEVICE = "CCD Simulator"
TAG_END = re.compile(rb"[\s/>]")


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def receive_exactly(sock, view):
    """Fills the memoryview from the socket."""
    got = 0
    while got < len(view):
        n = sock.recv_into(view[got:])
        if n == 0:
            raise ConnectionError("the peer closed the connection")
        got += n


def cpu_seconds(pids):
    """The time on a processor of the processes' live threads, in seconds
    (the scheduler's own count, in nanoseconds)."""
    total = 0
    for pid in pids:
        for task in os.listdir("/proc/%d/task" % pid) if os.path.isdir("/proc/%d/task" % pid) else []:
            try:
                with open("/proc/%d/task/%s/schedstat" % (pid, task)) as stat:
                    total += int(stat.read().split()[0])
            except (OSError, IndexError, ValueError):
                pass
    return total / 1e9


def descendants(pid):
    """The process and every process below it."""
    found = [pid]
    for child in subprocess.run(["pgrep", "-P", str(pid)], capture_output=True, text=True).stdout.split():
        found += descendants(int(child))
    return found


# ---------------------------------------------------------------------------
# Alpaca over plain HTTP/1.1, keep-alive.

class Http:
    """One kept-alive connection; reads an answer's body straight into a buffer."""

    def __init__(self, host, port):
        self.sock = socket.create_connection((host, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.pending = b""

    def exchange(self, method, path, body=b"", headers=()):
        lines = ["%s %s HTTP/1.1" % (method, path), "Host: 127.0.0.1"]
        lines += ["%s: %s" % pair for pair in headers]
        if body:
            lines += ["Content-Type: application/x-www-form-urlencoded", "Content-Length: %d" % len(body)]
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode() + body)
        data = self.pending
        while b"\r\n\r\n" not in data:
            more = self.sock.recv(65536)
            if not more:
                raise ConnectionError("the server closed the connection")
            data += more
        head, rest = data.split(b"\r\n\r\n", 1)
        length = int(re.search(rb"(?i)content-length: *(\d+)", head).group(1))
        body = bytearray(length)
        taken = min(length, len(rest))
        body[:taken] = rest[:taken]
        self.pending = rest[taken:]
        receive_exactly(self.sock, memoryview(body)[taken:])
        return head, body

    def close(self):
        self.sock.close()


class AlpacaServer:
    def __init__(self, label, command, work, env=None):
        self.label = label
        os.makedirs(work, exist_ok=True)
        environment = dict(os.environ)
        environment["XDG_CONFIG_HOME"] = os.path.join(work, "config")
        environment["XDG_STATE_HOME"] = os.path.join(work, "state")
        environment.update(env or {})
        self.trace = os.path.join(work, "bench.trace")
        if os.path.exists(self.trace):
            os.remove(self.trace)
        self.process = subprocess.Popen(command + ["--trace", "bench.trace"], cwd=work, env=environment,
                                        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True)
        deadline = time.time() + 120
        while time.time() < deadline:
            line = self.process.stdout.readline()
            if not line:
                break
            match = READY.search(line)
            if match:
                self.port = int(match.group(2))
                break
        else:
            raise RuntimeError(label + ": the server did not get ready")
        if not hasattr(self, "port"):
            raise RuntimeError(label + ": the server did not get ready: " + self.process.stderr.read())
        threading.Thread(target=self.process.stdout.read, daemon=True).start()
        threading.Thread(target=self.process.stderr.read, daemon=True).start()
        self.http = Http("127.0.0.1", self.port)
        self.transaction = 0
        self.put("connected", Connected="true")

    def url(self, member, **query):
        self.transaction += 1
        query.update(ClientID=1, ClientTransactionID=self.transaction)
        return "/api/v1/camera/0/%s?%s" % (member, urllib.parse.urlencode(query))

    def get(self, member):
        _, body = self.http.exchange("GET", self.url(member))
        return body

    def put(self, member, **form):
        self.transaction += 1
        form.update(ClientID=1, ClientTransactionID=self.transaction)
        _, body = self.http.exchange("PUT", "/api/v1/camera/0/" + member, urllib.parse.urlencode(form).encode())
        if b'"ErrorNumber":0' not in body:
            raise RuntimeError(self.label + ": PUT " + member + ": " + body[:200].decode())

    def set_binning(self, binning, width, height):
        self.put("binx", BinX=binning)
        self.put("biny", BinY=binning)
        self.put("startx", StartX=0)
        self.put("starty", StartY=0)
        self.put("numx", NumX=width // binning)
        self.put("numy", NumY=height // binning)

    def image(self, json_form=False):
        if json_form:
            import json
            _, body = self.http.exchange("GET", self.url("imagearray"))
            return np.array(json.loads(bytes(body))["Value"], dtype=np.uint16)
        _, body = self.http.exchange("GET", self.url("imagearray"), headers=[("Accept", "application/imagebytes")])
        width, height = np.frombuffer(body, dtype="<i4", count=11)[8:10]
        return np.frombuffer(body, dtype="<u2", offset=44).reshape(width, height)

    def expose(self, duration, json_form=False):
        """(ready lag, transfer, end to end, the image) of one exposure."""
        sent = time.perf_counter()
        self.put("startexposure", Duration=duration, Light="true")
        nominal_end = sent + duration
        time.sleep(max(0.0, nominal_end - time.perf_counter() - 0.005))
        while b'"Value":true' not in self.get("imageready"):
            time.sleep(0.001)
        ready = time.perf_counter()
        image = self.image(json_form)
        done = time.perf_counter()
        return ready - nominal_end, done - ready, done - nominal_end, image

    def repeated_request(self):
        started = time.perf_counter()
        self.image()
        return time.perf_counter() - started

    def readout_detection_lags(self):
        """For each readout of the trace: milliseconds from the last poll that
        saw it running to the one that saw it complete (an upper bound on how
        late its end was seen)."""
        lags, last_running, current = [], None, None
        with open(self.trace, errors="replace") as trace:
            for line in trace:
                match = re.match(r"\[(\d+)\] ([<>=]) ?(.*)", line)
                if not match:
                    continue
                at, kind, text = int(match.group(1)), match.group(2), match.group(3)
                if kind == ">":
                    current = text
                elif current and current.startswith("CCDStatus"):
                    if text.startswith("READOUT_in_PROGRESS"):
                        last_running = at
                    elif text.startswith("READOUT_COMPLETED") and last_running is not None:
                        lags.append(at - last_running)
                        last_running = None
        return lags

    def pids(self):
        return descendants(self.process.pid)

    def stop(self):
        self.http.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


# ---------------------------------------------------------------------------
# INDI over its XML socket.

class IndiServer:
    """indiserver with indi_simulator_ccd, and one client connection to it."""

    def __init__(self, work):
        os.makedirs(work, exist_ok=True)
        self.port = free_port()
        self.process = subprocess.Popen(["indiserver", "-p", str(self.port), "-u", os.path.join(work, "indi.socket"),
                                         "-m", "512", "indi_simulator_ccd"],
                                        cwd=work, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        deadline = time.time() + 30
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", self.port))
                break
            except OSError:
                if time.time() > deadline:
                    raise RuntimeError("indiserver did not listen")
                time.sleep(0.1)
        self.buffer = bytearray()
        self.properties = {}
        self.send('<getProperties version="1.7"/>')
        self.wait_property("CONNECTION")
        self.switch("CONNECTION", CONNECT="On", DISCONNECT="Off")
        self.wait_property("CCD_EXPOSURE")
        self.wait_property("SIMULATOR_SETTINGS")
        self.send('<enableBLOB device="%s">Also</enableBLOB>' % INDI_DEVICE)
        self.switch("CCD_COMPRESSION", CCD_COMPRESS="Off", CCD_RAW="On")
        self.switch("UPLOAD_MODE", UPLOAD_CLIENT="On", UPLOAD_LOCAL="Off", UPLOAD_BOTH="Off")
        self.drain(0.5)

    def send(self, text):
        self.sock.sendall(text.encode())

    def numbers(self, name, **values):
        members = "".join('<oneNumber name="%s">%s</oneNumber>' % pair for pair in values.items())
        self.send('<newNumberVector device="%s" name="%s">%s</newNumberVector>' % (INDI_DEVICE, name, members))

    def switch(self, name, **values):
        members = "".join('<oneSwitch name="%s">%s</oneSwitch>' % pair for pair in values.items())
        self.send('<newSwitchVector device="%s" name="%s">%s</newSwitchVector>' % (INDI_DEVICE, name, members))

    def next_element(self, timeout):
        """(the time its first bytes arrived, the element's tag, its bytes) of
        the next top-level element, or None after `timeout` seconds."""
        deadline = time.perf_counter() + timeout
        first_seen = self.first_seen
        scanned = 0  # where the search for the closing tag goes on
        while True:
            start = self.buffer.find(b"<")
            if start >= 0:
                if first_seen is None:
                    first_seen = self.first_seen = time.perf_counter()
                tag_end = TAG_END.search(self.buffer, start + 1)
                head_end = self.buffer.find(b">", start)
                if tag_end and head_end >= 0:
                    tag = bytes(self.buffer[start + 1:tag_end.start()])
                    end = None
                    if self.buffer[head_end - 1:head_end] == b"/":
                        end = head_end + 1
                    else:
                        close = b"</" + tag + b">"
                        found = self.buffer.find(close, max(head_end, scanned - len(close)))
                        if found >= 0:
                            end = found + len(close)
                        scanned = len(self.buffer)
                    if end is not None:
                        element = bytes(self.buffer[start:end])
                        del self.buffer[:end]
                        self.first_seen = None
                        return first_seen, tag, element
            left = deadline - time.perf_counter()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                more = self.sock.recv(1 << 20)
            except socket.timeout:
                return None
            if not more:
                raise ConnectionError("indiserver closed the connection")
            if first_seen is None and b"<" in more:
                first_seen = self.first_seen = time.perf_counter()
            self.buffer += more

    first_seen = None

    def note(self, element):
        match = re.search(rb'name="([^"]+)"', element)
        if match:
            self.properties[match.group(1).decode()] = element

    def drain(self, seconds):
        while True:
            item = self.next_element(seconds)
            if item is None:
                return
            self.note(item[2])

    def wait_property(self, name, timeout=30):
        deadline = time.time() + timeout
        while name not in self.properties:
            item = self.next_element(max(0.01, deadline - time.time()))
            if item is None:
                raise RuntimeError("INDI: no property " + name)
            self.note(item[2])

    def set_frame(self, binning, width, height):
        self.numbers("SIMULATOR_SETTINGS", SIM_XRES=width, SIM_YRES=height)
        self.drain(1.0)
        self.numbers("CCD_BINNING", HOR_BIN=binning, VER_BIN=binning)
        self.drain(0.3)
        self.numbers("CCD_FRAME", X=0, Y=0, WIDTH=width, HEIGHT=height)
        self.drain(0.3)

    def expose(self, duration):
        sent = time.perf_counter()
        self.numbers("CCD_EXPOSURE", CCD_EXPOSURE_VALUE=duration)
        nominal_end = sent + duration
        while True:
            item = self.next_element(60)
            if item is None:
                raise RuntimeError("INDI: no image")
            first_seen, tag, element = item
            if tag == b"setBLOBVector" and b"<oneBLOB" in element:
                break
            self.note(element)
        image = fits_pixels(element)
        done = time.perf_counter()
        return first_seen - nominal_end, done - first_seen, done - nominal_end, image

    def pids(self):
        return descendants(self.process.pid)

    def stop(self):
        self.sock.close()
        self.process.terminate()
        try:
            self.process.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def fits_pixels(element):
    """The 16-bit image of the FITS file a setBLOBVector carries, as native
    unsigned values, rows of NAXIS1 pixels."""
    open_end = element.index(b">", element.index(b"<oneBLOB")) + 1
    close = element.rindex(b"</oneBLOB>")
    fits = binascii.a2b_base64(element[open_end:close])
    cards, at = {}, 0
    while True:
        block = fits[at:at + 2880]
        at += 2880
        done = False
        for k in range(0, 2880, 80):
            card = block[k:k + 80].decode("ascii", "replace")
            key = card[:8].strip()
            if key == "END":
                done = True
                break
            if card[8:10] == "= ":
                cards[key] = card[10:].split("/")[0].strip()
        if done:
            break
    width, height = int(cards["NAXIS1"]), int(cards["NAXIS2"])
    raw = np.frombuffer(fits, dtype=">i2", count=width * height, offset=at)
    # BZERO 32768: the unsigned value is the signed one with its top bit flipped.
    return (raw.view(">u2") ^ np.uint16(0x8000)).astype(np.uint16).reshape(height, width)


# ---------------------------------------------------------------------------
# The plain-socket floor: the frame's bytes from one Python socket to another.

class Floor:
    def __init__(self):
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        self.sender_end = None
        self.ready = threading.Event()
        self.go = threading.Semaphore(0)
        self.payload = b""

        def serve():
            self.sender_end, _ = listener.accept()
            listener.close()
            while True:
                self.go.acquire()
                if self.payload is None:
                    return
                self.sender_end.sendall(self.payload)

        threading.Thread(target=serve, daemon=True).start()
        self.sock = socket.create_connection(listener.getsockname())

    def expose(self, duration, width, height):
        self.payload = np.zeros(width * height, dtype="<u2").tobytes()
        started = time.perf_counter()
        self.go.release()
        body = bytearray(len(self.payload))
        receive_exactly(self.sock, memoryview(body))
        image = np.frombuffer(body, dtype="<u2").reshape(width, height)
        done = time.perf_counter()
        return 0.0, done - started, done - started, image

    def stop(self):
        self.payload = None
        self.go.release()
        self.sock.close()


# ---------------------------------------------------------------------------

def median_ms(values):
    return 1000 * statistics.median(values) if values else float("nan")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--native", help="the native build tree (bin/ambrel-alpaca, sim/)")
    parser.add_argument("--win32", help="the win32 build tree, run under Wine")
    parser.add_argument("--work", default=os.path.join(ROOT, "build", "bench-alpaca-indi"))
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--json-rounds", type=int, default=2)
    parser.add_argument("--duration", type=float, default=1.0)
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    args = parser.parse_args()
    args.native = args.native and os.path.abspath(args.native)
    args.win32 = args.win32 and os.path.abspath(args.win32)

    contenders = []
    try:
        run(args, contenders)
    finally:
        for _, server in contenders:
            server.stop()


def run(args, contenders):
    width, height = 3072, 2048
    indi = IndiServer(os.path.join(args.work, "indi"))
    contenders.append(("indi", indi))
    if args.native:
        native = AlpacaServer("alpaca", [os.path.join(args.native, "bin", "ambrel-alpaca"), "--vendor-dir",
                                          os.path.join(args.native, "sim", "full"), "--port", "0",
                                          "--no-discovery"], os.path.join(args.work, "native"))
        contenders.append(("alpaca", native))
    if args.win32:
        wine = AlpacaServer("alpaca-wine", [os.path.join(ROOT, "scripts", "wine-run.sh"),
                                            os.path.join(args.win32, "bin", "ambrel-alpaca.exe"), "--vendor-dir",
                                            os.path.join(args.win32, "sim", "full"), "--port", "0",
                                            "--no-discovery"], os.path.join(args.work, "win32"))
        contenders.append(("alpaca-wine", wine))
    floor = Floor()

    print("A %dx%d 16-bit frame, %.1f s exposures, medians of %d interleaved rounds, milliseconds" % (
        width, height, args.duration, args.rounds))
    results = {}
    first_vs_repeat = {}
    for binning in (1, 2):
        w, h = width // binning, height // binning
        for name, server in contenders:
            server.set_frame(binning, width, height) if name == "indi" else server.set_binning(binning, width, height)
        rows = {name: [] for name, _ in contenders + [("floor", floor)]}
        repeats = {name: [] for name, _ in contenders if name != "indi"}
        for round_ in range(args.rounds):
            for name, server in contenders:
                lag, transfer, total, image = server.expose(args.duration)
                if image.size != w * h:
                    raise RuntimeError("%s: %d pixels, expected %d" % (name, image.size, w * h))
                rows[name].append((lag, transfer, total))
                if name in repeats:
                    repeats[name].append((transfer, server.repeated_request()))
            rows["floor"].append(floor.expose(0, w, h)[:3])
        results[binning] = rows
        first_vs_repeat[binning] = repeats
        indi_total = median_ms([r[2] for r in rows["indi"]])
        print("\n%dx%d (binning %d)        ready lag   transfer   end to end   vs INDI" % (w, h, binning, ))
        for name in ["floor"] + [name for name, _ in contenders]:
            lag = median_ms([r[0] for r in rows[name]])
            transfer = median_ms([r[1] for r in rows[name]])
            total = median_ms([r[2] for r in rows[name]])
            print("  %-20s %9.1f %10.1f %12.1f %8.2fx" % (name, lag, transfer, total, total / indi_total))
        for name, pairs in repeats.items():
            first = median_ms([p[0] for p in pairs])
            again = median_ms([p[1] for p in pairs])
            print("  %-20s first ImageBytes request %.1f, repeated %.1f: %.2fx" % (name, first, again, first / again))

    if args.native and args.json_rounds:
        native.set_binning(1, width, height)
        runs = [native.expose(args.duration, json_form=True) for _ in range(args.json_rounds)]
        total = median_ms([r[2] for r in runs])
        indi_total = median_ms([r[2] for r in results[1]["indi"]])
        print("\n  %-20s %9.1f %10.1f %12.1f %8.2fx  (JSON array, %d rounds)" % (
            "alpaca-json", median_ms([r[0] for r in runs]), median_ms([r[1] for r in runs]), total,
            total / indi_total, args.json_rounds))

    print("\nThe server's own readout end: from the last poll that saw it running to the one that saw it done")
    for name, server in contenders:
        if name != "indi":
            lags = server.readout_detection_lags()
            if lags:
                print("  %-20s median %.0f ms, at most %d ms (%d readouts)" % (
                    name, statistics.median(lags), max(lags), len(lags)))

    print("\nIdle and connected, %.0f s: CPU in percent of one core" % args.idle_seconds)
    wineserver = int(os.environ.get("AMBREL_WINESERVER_PID") or 0)
    groups = [(name, server.pids()) for name, server in contenders]
    if wineserver:
        groups.append(("wineserver", [wineserver]))
    before = {name: cpu_seconds(pids) for name, pids in groups}
    time.sleep(args.idle_seconds)
    after = {name: cpu_seconds(pids) for name, pids in groups}
    idle = {name: 100 * (after[name] - before[name]) / args.idle_seconds for name, _ in groups}
    for name, _ in groups:
        print("  %-20s %6.3f %%" % (name + (" (indiserver and driver)" if name == "indi" else ""), idle[name]))
    if "alpaca-wine" in idle and "wineserver" in idle:
        print("  %-20s %6.3f %%" % ("alpaca-wine + wineserver", idle["alpaca-wine"] + idle["wineserver"]))
    print("  (the wineserver also serves every other program of its prefix)" if wineserver else "")

    floor.stop()


if __name__ == "__main__":
    sys.exit(main())
