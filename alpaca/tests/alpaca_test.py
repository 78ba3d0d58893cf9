#!/usr/bin/env python3
"""End-to-end tests of ambrel-alpaca through HTTP, against the camera stand-in.

One group per run, as ctest calls it:
  management   the management API, the common members, UniqueID across runs,
               Connect/Connecting, disconnect and reconnect, the setup page
               form, the transcript
  exposure     a full frame and a binned sub-frame checked pixel by pixel in
               [x][y] order as ImageBytes and JSON, abort then a new exposure,
               the exposure members
  cooling      set point, cooler on and off, the temperature moving
  errors       the error numbers, transaction ids, case-insensitive GET names,
               exact PUT names, HTTP 400s
  clients      two clients at once, disconnect and reconnect between frames
  faults       a plug-in failure as a driver error with its message, the
               camera vanishing mid-readout, no camera attached, Ctrl-C
               during an exposure
  reliability  a client leaving mid-download, a slow reader, 100 connections
               at once, malformed requests, a status poll flood during a
               readout
  bounds       a flood of Connect coalesced, reads answered while PUTs wait on
               a busy owner, the end within 5 s of Ctrl-C whatever clients
               and the plug-in do, the memory of images being sent
  console      the --trace file never replaced, the stop line, the ready
               line's URL with --listen 0.0.0.0, the end of the standard
               input as a close with --stop-on-input-end (and nothing without)
  log          the log's lines of a short night, GET polls only at debug, the
               default file, the setup page's last lines
  connections  the bounds of a connection: the next request's bytes buffered
               behind an answer (pipelined, past a Content-Length), a client
               that stops reading an image, 503 past the connection limit
  guard        Host names (DNS rebinding), Origins of other sites on PUT and
               the setup form's POST, the setup form's token
  strict       lower-case URLs, bad ClientID/ClientTransactionID values, Value
               in GET errors, malformed requests to members not offered,
               Accept weights, ImageArray errors as JSON
  workers      a crash, a hang and an exit in the vendor library during the
               owner's calls: the device reads lost with what happened, the
               server goes on, a new worker connects, the kept image stays;
               the growing delay of a worker that keeps failing
  devices      two devices of one plug-in: their numbers, UniqueIDs stable
               across runs, --camera, both exposing at once, one lost while
               the other goes on, the setup page of both

  alpaca_test.py GROUP --server EXE --sim SIMDIR --work DIR [--runner WRAPPER]
"""

import argparse
import datetime
import glob
import json
import math
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time
import urllib.parse

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tally import TALLY, check  # noqa: E402
from alpaca_client import (ACTION_NOT_IMPLEMENTED, kill_left_over, DRIVER_FAILURE, INVALID_OPERATION,  # noqa: E402
                           INVALID_VALUE, NOT_CONNECTED, NOT_IMPLEMENTED, VALUE_NOT_SET, Client, Poller,
                           Server, raw_exchange, server_environment, status_of)

ARGS = None

# The stand-in's visible area starts at column 24, row 16 of its array.
VISIBLE_X, VISIBLE_Y = 24, 16
WIDTH, HEIGHT = 3072, 2048


def expected_frame(frame, start_x, start_y, num_x, num_y, bin_x, bin_y):
    """The stand-in's test pattern of a frame in [x][y] order (sim/SimControl.h)."""
    xs = VISIBLE_X + (start_x + np.arange(num_x, dtype=np.int64)) * bin_x
    ys = VISIBLE_Y + (start_y + np.arange(num_y, dtype=np.int64)) * bin_y
    return ((xs[:, None] + 1031 * ys[None, :] + 17 * frame) % 65536).astype(np.uint16)


def image_bytes_array(client, what):
    fields, payload = client.image_bytes()
    check(fields["ErrorNumber"] == 0, what + ": ImageBytes without error (%d)" % fields["ErrorNumber"])
    check(fields["MetadataVersion"] == 1 and fields["DataStart"] == 44 and fields["Rank"] == 2,
          what + ": ImageBytes header version 1, data at 44, rank 2: %r" % fields)
    check(fields["ImageElementType"] == 2 and fields["TransmissionElementType"] == 8,
          what + ": Int32 elements sent as UInt16: %r" % fields)
    check(fields["ClientTransactionID"] == client.transaction, what + ": the header echoes the transaction")
    width, height = fields["Dimension1"], fields["Dimension2"]
    check(len(payload) == width * height * 2, what + ": %d payload bytes for %dx%d" % (len(payload), width, height))
    return np.frombuffer(payload, dtype="<u2").reshape(width, height)


def compare(actual, expected, what):
    if actual.shape != expected.shape:
        check(False, what + ": shape %r, expected %r" % (actual.shape, expected.shape))
        return
    wrong = np.argwhere(actual != expected)
    check(len(wrong) == 0, what + ": %d pixels differ, the first at [x][y] = %r: %r, expected %r" % (
        len(wrong), tuple(wrong[0]) if len(wrong) else None,
        actual[tuple(wrong[0])] if len(wrong) else None, expected[tuple(wrong[0])] if len(wrong) else None))


def set_frame(client, bin_x, bin_y, start_x, start_y, num_x, num_y):
    for member, name, value in (("binx", "BinX", bin_x), ("biny", "BinY", bin_y), ("startx", "StartX", start_x),
                                ("starty", "StartY", start_y), ("numx", "NumX", num_x), ("numy", "NumY", num_y)):
        client.put_ok(member, {name: value})


def run_server_once(arguments, timeout=60):
    """Runs the server with ARGUMENTS to its end: (exit status, stdout, stderr)."""
    command = ([ARGS.runner] if ARGS.runner else []) + [ARGS.server] + arguments
    result = subprocess.run(command, cwd=ARGS.work, env=server_environment(ARGS), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def stop(server, what):
    """Ctrl-C: the server stops cleanly with 130."""
    code, _, err = server.stop()
    check(code == 130, "%s: the server stops with 130 on Ctrl-C, got %r %s" % (what, code, err[-300:]))


def setup_token(client):
    """The token of the setup form the server gives out in this run."""
    _, _, body = client.request("GET", "/setup")
    match = re.search(r'name="token" value="([0-9a-f]+)"', body.decode("utf-8"))
    check(match is not None, "the setup form carries a token")
    return match.group(1) if match else ""


def read_until_closed(sock, timeout):
    """Everything the server sends until it closes (or `timeout` passes:
    then None is given as the end); returns (bytes, how it ended, seconds)."""
    sock.settimeout(timeout)
    t0 = time.time()
    chunks = []
    try:
        while True:
            chunk = sock.recv(1 << 20)
            if not chunk:
                return b"".join(chunks), "closed", time.time() - t0
            chunks.append(chunk)
    except socket.timeout:
        return b"".join(chunks), None, time.time() - t0
    except ConnectionResetError:
        return b"".join(chunks), "reset", time.time() - t0


def trace_text(name):
    with open(os.path.join(ARGS.work, name), encoding="utf-8") as handle:
        return handle.read()


def trace_exchanges(name):
    """The plug-in calls of a transcript in order: (command line, answer lines)."""
    exchanges = []
    for line in trace_text(name).splitlines():
        line = re.sub(r"^\[\d+\] ", "", line)
        if line.startswith("> "):
            exchanges.append((line[2:], []))
        elif line.startswith("< ") and exchanges:
            exchanges[-1][1].append(line[2:])
    return exchanges


# ---------------------------------------------------------------------------

def group_management():
    server = Server(ARGS, extra=["--trace", "management.trace"])
    client = server.client
    check("plug-in Ambrel 1.10 FLI Library" in server.about and "camera flipro0" in server.about,
          "the ready line names the plug-in and the camera: " + server.ready)
    versions = client.management("apiversions")
    check(versions["Value"] == [1], "apiversions is [1]: %r" % versions)
    check(versions["ClientTransactionID"] == client.transaction, "management echoes the transaction")
    description = client.management("v1/description")["Value"]
    check(set(description) == {"ServerName", "Manufacturer", "ManufacturerVersion", "Location"},
          "description has the four fields: %r" % description)
    devices = client.management("v1/configureddevices")["Value"]
    check(len(devices) == 1 and devices[0]["DeviceType"] == "Camera" and devices[0]["DeviceNumber"] == 0,
          "one camera, device 0: %r" % devices)
    unique = devices[0]["UniqueID"]
    check(re.fullmatch(r"[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}", unique) is not None,
          "UniqueID is GUID-shaped: " + unique)

    # Common members answer before any connection.
    check(client.value("connected") is False, "not connected at start")
    check(client.value("interfaceversion") == 4, "InterfaceVersion 4")
    check(client.value("supportedactions") == [], "no actions")
    check("Ambrel" in client.value("name") and "flipro0" in client.value("description"),
          "Name and Description name the plug-in and the camera")
    check(client.value("driverversion") == "1.10", "DriverVersion is the server's version")
    check("Ambrel 1.10 FLI Library" in client.value("driverinfo"), "DriverInfo names the plug-in")
    check(client.get("camerastate")["ErrorNumber"] == NOT_CONNECTED, "CameraState needs a connection")

    # Connect runs in the background.
    client.put_ok("connect")
    seen_connecting = client.value("connecting")
    client.wait_state(lambda: client.value("connected"), "Connect to finish", timeout=30)
    check(client.value("connecting") is False, "Connecting is false once connected")
    print("Connecting right after Connect: %r" % seen_connecting)
    check(client.value("cameraxsize") == WIDTH and client.value("cameraysize") == HEIGHT,
          "the visible area's size")
    check(client.value("pixelsizex") == 9.0 and client.value("pixelsizey") == 9.0, "9 um pixels")
    check(client.value("sensorname") == "Ambrel Sim CCD 3072", "SensorName is the model")
    check(client.value("sensortype") == 0, "a monochrome sensor")
    check(client.value("readoutmodes") == ["Standard readout mode"] and client.value("readoutmode") == 0,
          "the readout modes from GetClockModes")
    check(client.value("maxadu") == 65535, "MaxADU from 16 bits")
    check(client.value("exposuremax") == 3600.0 and client.value("exposuremin") == 0.0, "the exposure range")
    check(client.value("hasshutter") is True and client.value("canabortexposure") is True,
          "shutter and abort")
    check(client.value("canstopexposure") is False and client.value("canpulseguide") is False,
          "no stop, no pulse guiding")
    check(client.value("numx") == WIDTH and client.value("numy") == HEIGHT and client.value("startx") == 0,
          "the frame is the whole visible area after connecting")
    # The binning: up to the camera library's 16 on each axis, each axis its own.
    for member, expected in (("maxbinx", 16), ("maxbiny", 16), ("canasymmetricbin", True)):
        value = client.value(member)
        check(value == expected, "%s is %r: %r" % (member, expected, value))
    for form, number in (({"BinX": 16}, 0), ({"BinX": 17}, INVALID_VALUE), ({"BinY": 16}, 0),
                         ({"BinY": 17}, INVALID_VALUE)):
        member = next(iter(form)).lower()
        answer = client.put(member, form)
        check(answer["ErrorNumber"] == number, "PUT %r: error 0x%X, got 0x%X %s" % (
            form, number, answer["ErrorNumber"], answer["ErrorMessage"]))
    check(client.value("binx") == 16 and client.value("biny") == 16, "binned 16x16 after the PUTs")
    client.put_ok("binx", {"BinX": 1})
    client.put_ok("biny", {"BinY": 1})
    state = client.value("devicestate")
    names = {entry["Name"] for entry in state}
    check({"CameraState", "ImageReady", "PercentCompleted", "TimeStamp"} <= names, "DeviceState: %r" % state)

    # Disconnect and reconnect.
    client.put_ok("connected", {"Connected": "false"})
    check(client.value("connected") is False, "disconnected")
    client.put_ok("connected", {"Connected": "true"})
    check(client.value("connected") is True, "connected again")

    # The setup page: no scripts; the form switches the high-speed readout.
    for path in ("/setup", "/setup/v1/camera/0/setup"):
        status, headers, body = client.request("GET", path)
        page = body.decode("utf-8")
        check(status == 200 and headers["content-type"].startswith("text/html"), path + " is an HTML page")
        check("<script" not in page.lower(), path + " holds no script")
        check("Ambrel 1.10 FLI Library" in page and "flipro0" in page and "connected" in page,
              path + " shows the plug-in, the camera and the connection")
        check("20" in page and "C" in page, path + " shows the temperature")
    form = {"Content-Type": "application/x-www-form-urlencoded"}
    token = setup_token(client)
    status, _, body = client.request("POST", "/setup/v1/camera/0/setup",
                                     body="token=%s&fastreadout=on&language=0" % token, headers=form)
    page = body.decode("utf-8")
    check(status == 200 and "Applied." in page, "the setup form applies: " + page[:300])
    check(client.value("fastreadout") is True, "FastReadout is on after the form")
    # Language modules beside the plug-in exist in the Windows build only.
    status, _, body = client.request("POST", "/setup/v1/camera/0/setup",
                                     body="token=%s&fastreadout=on&language=1031" % token, headers=form)
    page = body.decode("utf-8")
    if ARGS.runner:
        check("Applied." in page and 'value="1031" selected' in page, "the page switches the language")
    else:
        check("Not applied: the plug-in has no language module for 0x0407" in page,
              "a language without a module is refused on the page")
    client.put_ok("fastreadout", {"FastReadout": "false"})
    check(client.value("fastreadout") is False and client.value("connected") is True,
          "FastReadout off through Alpaca, still connected")

    code, out, err = server.interrupt()
    check(code == 130, "Ctrl-C ends with 130 (%r) %s" % (code, err))
    check("stopped (interrupted)" in out, "the server says it stopped: " + out)
    trace = trace_text("management.trace")
    opens = re.findall(r"> OPEN_Driver ParamSetup1=(\w+)", trace)
    check(opens == ["FALSE", "FALSE", "TRUE", "FALSE"],
          "the camera reconnects when FastReadout changes: %r" % opens)
    check(trace.rstrip().endswith("< SUCCES") and "> CLOSE_Driver" in trace.splitlines()[-3],
          "the transcript ends with CLOSE_Driver answered")
    check("ActivateLang_DLL(0x0407)" in trace, "the language switch is in the transcript")


    # The same plug-in and camera give the same UniqueID in another run.
    again = Server(ARGS)
    check(again.client.management("v1/configureddevices")["Value"][0]["UniqueID"] == unique,
          "UniqueID is stable across runs")
    stop(again, "the second run")


def group_exposure():
    server = Server(ARGS, extra=["--trace", "exposure.trace"])
    client = server.client
    client.connect()
    check(client.get("lastexposureduration")["ErrorNumber"] == VALUE_NOT_SET, "no last duration yet")
    check(client.get("imagearray")["ErrorNumber"] == INVALID_OPERATION, "no image before an exposure")
    frame = 0

    # A full frame.
    client.put_ok("startexposure", {"Duration": 1.0, "Light": "true"})
    frame += 1
    check(client.value("camerastate") == 2, "exposing")
    # PercentCompleted counts from the exposure's start, LastExposureStartTime
    # (UTC, to the millisecond), as of the server's last poll (every 50 ms,
    # 100 ms allowed).
    started = datetime.datetime.fromisoformat(client.value("lastexposurestarttime")).replace(
        tzinfo=datetime.timezone.utc).timestamp()
    time.sleep(max(0.0, started + 0.5 - time.time()))
    before_read = time.time()
    percent = client.value("percentcompleted")
    after_read = time.time()
    low = max(0, math.floor(100 * (before_read - started - 0.1)))
    high = min(99, math.ceil(100 * (after_read - started)))
    check(after_read - started < 1.0 and low <= percent <= high,
          "about half done 0.5 s into 1 s: %d, expected %d to %d" % (percent, low, high))
    client.wait_state(lambda: client.value("imageready"), "the full frame")
    check(client.value("camerastate") == 0 and client.value("percentcompleted") == 100, "idle with the image")
    check(client.value("lastexposureduration") == 1.0, "LastExposureDuration")
    start = client.value("lastexposurestarttime")
    check(re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{1,3})?", start) is not None,
          "LastExposureStartTime is ISO 8601: " + start)
    full = image_bytes_array(client, "full frame")
    compare(full, expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1), "full frame")
    # The same image again, to a second reader, shares the same bytes.
    compare(image_bytes_array(Client(server.host, server.port, 2), "full frame again"),
            expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1), "full frame to a second client")

    # The first request of the next image, sent the moment ImageReady reads
    # true, while the server may still be making its ImageBytes form: it gets
    # the whole frame. The JSON array, written while it is sent, holds it too.
    client.put_ok("startexposure", {"Duration": 0.1, "Light": "true"})
    frame += 1
    deadline = time.time() + 60
    while not client.value("imageready") and time.time() < deadline:
        pass
    compare(image_bytes_array(client, "full frame asked for at once"),
            expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1), "full frame asked for the moment it is ready")
    answer = client.get("imagearray")
    check(answer["ErrorNumber"] == 0 and answer["Type"] == 2 and answer["Rank"] == 2, "JSON full frame envelope")
    compare(np.array(answer["Value"], dtype=np.uint16), expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1),
            "full frame as JSON")

    # A binned sub-frame, asymmetric, through ImageBytes and JSON.
    set_frame(client, 2, 3, 10, 5, 300, 200)
    client.expose(0.2)
    frame += 1
    sub = image_bytes_array(client, "binned sub-frame")
    expected = expected_frame(frame, 10, 5, 300, 200, 2, 3)
    compare(sub, expected, "binned sub-frame as ImageBytes")
    answer = client.get("imagearray")
    check(answer["ErrorNumber"] == 0 and answer["Type"] == 2 and answer["Rank"] == 2, "JSON image envelope")
    compare(np.array(answer["Value"], dtype=np.uint16), expected, "binned sub-frame as JSON")
    check(client.get("imagearray", CLIENTTRANSACTIONID=77)["ClientTransactionID"] == 77,
          "the JSON image echoes the transaction")

    # A frame that reaches past the visible area is refused before the camera is asked.
    set_frame(client, 4, 4, 700, 0, 100, 10)
    answer = client.put("startexposure", {"Duration": 0.1, "Light": "true"})
    check(answer["ErrorNumber"] == INVALID_VALUE and "StartX" in answer["ErrorMessage"],
          "a frame past the edge is InvalidValue: %r" % answer)
    check(client.value("imageready") is True, "a refused exposure keeps the last image")

    # Abort, then a new exposure.
    set_frame(client, 1, 1, 100, 200, 64, 48)
    client.put_ok("startexposure", {"Duration": 30, "Light": "false"})
    frame += 1
    check(client.value("imageready") is False, "the last image goes when the next exposure starts")
    answer = client.put("startexposure", {"Duration": 1, "Light": "true"})
    check(answer["ErrorNumber"] == INVALID_OPERATION, "no second exposure while one runs: %r" % answer)
    time.sleep(0.3)
    client.put_ok("abortexposure")
    check(client.value("camerastate") == 0 and client.value("imageready") is False,
          "idle without an image after the abort")
    check(client.get("imagearray")["ErrorNumber"] == INVALID_OPERATION, "no image after an abort")
    client.put_ok("abortexposure")  # nothing running: nothing to do
    client.expose(0.1)
    frame += 1
    compare(image_bytes_array(client, "after the abort"), expected_frame(frame, 100, 200, 64, 48, 1, 1),
            "the frame after an abort")
    code, _, _ = server.interrupt()
    check(code == 130, "stopped with 130")
    trace = trace_text("exposure.trace")
    check("> AbortExposure CCD#=1" in trace, "the abort reached the plug-in")
    # The plug-in's status after the abort: "EXPOSURE_COMPLETED", collected at
    # once, as a host does, so that the plug-in is idle again.
    exchanges = trace_exchanges("exposure.trace")
    aborts = [k for k, (command, answer) in enumerate(exchanges)
              if command == "AbortExposure CCD#=1" and answer[:1] == ["SUCCES"]]
    check(len(aborts) == 1, "one abort that succeeded: %r" % [exchanges[k] for k in aborts])
    if aborts:
        after = exchanges[aborts[0] + 1:aborts[0] + 2]
        check(after == [("CCDStatus CCD#=1", ["SUCCES", "EXPOSURE_COMPLETED"])],
              "the abort's completion is collected at once: %r" % after)
    check(re.search(r"> InitExposure CCD#=1 ClockMode=1 Exposure=200 BinningX=2 BinningY=3 "
                    r"X2=644 X1=45 Y2=631 Y1=32 ShutterOpen=1", trace) is not None,
          "the sub-frame's window in unbinned pixels from the readout area's origin")


def group_cooling():
    server = Server(ARGS, extra=["--trace", "cooling.trace", "--warm-rate", "60"])
    client = server.client
    client.connect()
    check(client.value("cansetccdtemperature") is True, "the camera can cool")
    check(client.value("cooleron") is False, "the cooler is off after connecting")
    ambient = client.value("ccdtemperature")
    check(abs(ambient - 20) < 0.5, "the sensor starts at ambient: %r" % ambient)
    check(client.value("setccdtemperature") == ambient, "the set point reads as the temperature at connection")
    answer = client.put("setccdtemperature", {"SetCCDTemperature": -200})
    check(answer["ErrorNumber"] == INVALID_VALUE, "-200 C is out of range: %r" % answer)
    client.put_ok("setccdtemperature", {"SetCCDTemperature": 14})
    time.sleep(2.5)
    check(client.value("ccdtemperature") > 19.4, "a set point with the cooler off changes nothing")
    client.put_ok("cooleron", {"CoolerOn": "true"})
    check(client.value("cooleron") is True and client.value("setccdtemperature") == 14, "cooler on at 14 C")
    client.wait_state(lambda: client.value("ccdtemperature") <= 17, "the sensor to cool", timeout=30)
    client.put_ok("cooleron", {"CoolerOn": "false"})
    low = client.value("ccdtemperature")
    check(client.value("setccdtemperature") == ambient,
          "after CoolerOn=false the set point reads ambient: %r" % client.value("setccdtemperature"))
    client.wait_state(lambda: client.value("ccdtemperature") >= low + 1.5, "the sensor to warm back", timeout=30)
    client.wait_state(lambda: client.value("ccdtemperature") >= ambient - 0.5, "the sensor at ambient", timeout=30)
    check(client.get("coolerpower")["ErrorNumber"] == NOT_IMPLEMENTED, "no cooler power")
    check(client.get("heatsinktemperature")["ErrorNumber"] == NOT_IMPLEMENTED, "no heat sink temperature")
    check(client.value("cangetcoolerpower") is False, "CanGetCoolerPower false")
    stop(server, "cooling")
    # The warm-up went through the ramp: from the cold sensor up to ambient
    # in steps of at most 1.5 C at 60 C/min, never one jump.
    points = [float(m) for m in re.findall(r"> SetCCD_tempe CCD#=1 Temperature=([-\d.]+)", trace_text("cooling.trace"))]
    warm = points[points.index(14.0) + 1:] if 14.0 in points else []
    steps = [b - a for a, b in zip(warm, warm[1:])]
    check(len(warm) >= 4 and all(0 < step <= 1.5 for step in steps) and warm[0] < 18,
          "the warm-up's set points rise in small steps: %r" % warm)
    check(warm and abs(warm[-1] - ambient) < 1e-9, "the warm-up ends at ambient %r: %r" % (ambient, warm[-1:]))


def group_errors():
    server = Server(ARGS)
    client = server.client
    for member in ("camerastate", "ccdtemperature", "binx", "imageready", "devicestate"):
        check(client.get(member)["ErrorNumber"] == NOT_CONNECTED, member + " before connecting: NotConnected")
    answer = client.put("startexposure", {"Duration": 1, "Light": "true"})
    check(answer["ErrorNumber"] == NOT_CONNECTED, "StartExposure before connecting: NotConnected")
    client.connect()
    cases = [
        ("GET", "coolerpower", None, NOT_IMPLEMENTED),
        ("GET", "gain", None, NOT_IMPLEMENTED),
        ("GET", "offsets", None, NOT_IMPLEMENTED),
        ("GET", "bayeroffsetx", None, NOT_IMPLEMENTED),
        ("GET", "electronsperadu", None, NOT_IMPLEMENTED),
        ("GET", "fullwellcapacity", None, NOT_IMPLEMENTED),
        ("PUT", "stopexposure", {}, NOT_IMPLEMENTED),
        ("PUT", "pulseguide", {"Direction": 0, "Duration": 10}, NOT_IMPLEMENTED),
        ("PUT", "commandstring", {"Command": "x", "Raw": "true"}, NOT_IMPLEMENTED),
        ("PUT", "action", {"Action": "x", "Parameters": ""}, ACTION_NOT_IMPLEMENTED),
        ("PUT", "binx", {"BinX": 0}, INVALID_VALUE),
        ("PUT", "binx", {"BinX": 17}, INVALID_VALUE),
        ("PUT", "readoutmode", {"ReadoutMode": 1}, INVALID_VALUE),
        ("PUT", "startexposure", {"Duration": -1, "Light": "true"}, INVALID_VALUE),
        ("PUT", "startexposure", {"Duration": 4000, "Light": "true"}, INVALID_VALUE),
        ("GET", "lastexposureduration", None, VALUE_NOT_SET),
        ("GET", "lastexposurestarttime", None, VALUE_NOT_SET),
        ("GET", "imagearray", None, INVALID_OPERATION),
    ]
    for method, member, form, number in cases:
        answer = client.get(member) if method == "GET" else client.put(member, form)
        check(answer["ErrorNumber"] == number and answer["ErrorMessage"],
              "%s %s: error 0x%X with a message, got 0x%X %r" % (method, member, number, answer["ErrorNumber"],
                                                              answer["ErrorMessage"]))

    # Transaction ids: the client's echoed, the server's increasing.
    last = 0
    for k in range(5):
        answer = client.get("camerastate", ClientTransactionID=1000 + k)
        check(answer["ClientTransactionID"] == 1000 + k, "ClientTransactionID echoed")
        check(answer["ServerTransactionID"] > last, "ServerTransactionID increases")
        last = answer["ServerTransactionID"]
    check(client.get("camerastate")["ClientTransactionID"] == client.transaction, "a GET echoes its transaction")
    answer = client.put("binx", {"BinX": 2, "ClientTransactionID": 4242})
    check(answer["ClientTransactionID"] == 4242, "a PUT echoes its transaction")

    # GET names are case-insensitive; PUT form names are exact.
    for name in ("clienttransactionid", "CLIENTTRANSACTIONID", "ClientTransactionId"):
        status, _, data = client.request("GET", "/api/v1/camera/0/binx?%s=55&clientid=3" % name)
        check(status == 200 and json.loads(data)["ClientTransactionID"] == 55, "GET name " + name)
    check(client.value("binx") == 2, "the PUT of BinX took")
    text = client.put("binx", {"binx": 3}, expect_status=400)
    check("BinX" in text, "a PUT with a lower-case form name is a 400 naming the parameter: " + text)

    # HTTP 400s.
    bad = [
        ("PUT", "/api/v1/camera/0/startexposure", "Light=true", "no Duration"),
        ("PUT", "/api/v1/camera/0/startexposure", "Duration=abc&Light=true", "Duration not a number"),
        ("PUT", "/api/v1/camera/0/startexposure", "Duration=1&Light=maybe", "Light not Boolean"),
        ("PUT", "/api/v1/camera/0/binx", "BinX=1.5", "BinX not an integer"),
        ("PUT", "/api/v1/camera/0/connected", "Connected=yes", "Connected not Boolean"),
        ("PUT", "/api/v1/camera/0/binx", "BinX=%zz", "a bad escape"),
        ("GET", "/api/v1/camera/1/binx", None, "no camera 1"),
        ("GET", "/api/v1/telescope/0/binx", None, "no telescope"),
        ("GET", "/api/v1/camera/0/nosuchmember", None, "no such member"),
        ("GET", "/api/v1/camera/0/binx?a=%C0%AF", None, "a query that is not UTF-8"),
    ]
    for method, path, body, label in bad:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
        status, _, data = client.request(method, path, body=body, headers=headers)
        check(status == 400 and data, label + ": HTTP 400 with a text, got %d %r" % (status, data[:100]))
    status, _, _ = client.request("PUT", "/api/v1/camera/0/camerastate", body="",
                                  headers={"Content-Type": "application/x-www-form-urlencoded"})
    check(status in (400, 405), "a PUT of a read-only member is refused: %d" % status)
    status, _, _ = client.request("GET", "/api/v1/camera/0/startexposure")
    check(status in (400, 405), "a GET of a method is refused: %d" % status)
    status, _, _ = client.request("GET", "/nothing/here")
    check(status == 404, "an unknown path is 404")
    stop(server, "errors")


def group_clients():
    server = Server(ARGS)
    first = server.client
    second = Client(server.host, server.port, client_id=2)
    first.connect()
    check(second.value("connected") is True, "a second client sees the connection")
    poller = Poller(server.host, server.port, "camerastate", 3)
    poller.start()
    set_frame(first, 1, 1, 0, 0, 512, 256)
    first.expose(0.5)
    frame = 1
    compare(image_bytes_array(second, "the first client's frame, read by the second"),
            expected_frame(frame, 0, 0, 512, 256, 1, 1), "a frame read by another client")
    # The second client takes the next frame with the first one's settings.
    second.expose(0.2)
    frame += 1
    compare(image_bytes_array(first, "the second client's frame"), expected_frame(frame, 0, 0, 512, 256, 1, 1),
            "the second client's frame")
    poller.stop()
    check(not poller.errors and poller.count > 10 and poller.ids_increasing,
          "a poller beside them: %d answers, errors %r" % (poller.count, poller.errors[:3]))

    # Disconnect and reconnect between frames.
    second.put_ok("connected", {"Connected": "false"})
    check(first.get("camerastate")["ErrorNumber"] == NOT_CONNECTED, "the other client sees the disconnection")
    first.connect()
    set_frame(first, 2, 2, 0, 0, 100, 100)
    first.expose(0.1)
    frame = 1  # the camera library is loaded afresh by each connection: its frame count starts again
    compare(image_bytes_array(second, "after reconnecting"), expected_frame(frame, 0, 0, 100, 100, 2, 2),
            "a frame after reconnecting")
    stop(server, "clients")


def group_faults():
    # A failing camera call reaches the client as a driver error with the plug-in's text.
    server = Server(ARGS, env={"AMBREL_SIM_FAIL": "FLIExposeFrame"})
    client = server.client
    client.connect()
    answer = client.put("startexposure", {"Duration": 0.1, "Light": "true"})
    check(answer["ErrorNumber"] == DRIVER_FAILURE and "FLIExposeFrame" in answer["ErrorMessage"],
          "a failed InitExposure is a driver error with its message: %r" % answer)
    check(client.value("camerastate") == 0, "the camera stays idle")
    stop(server, "a failing camera call")

    # The camera vanishes mid-readout: rows stop after 100.
    server = Server(ARGS, env={"AMBREL_SIM_FAIL": "FLIGrabRow@100"})
    client = server.client
    client.connect()
    client.expose(0.1)
    check(client.value("camerastate") == 5 and client.value("imageready") is False,
          "a short readout is an error state, no image")
    answer = client.get("imagearray")
    check(answer["ErrorNumber"] == INVALID_OPERATION and "100 of 2048 rows" in answer["ErrorMessage"],
          "the image request says how far the readout came: %r" % answer)
    status, headers, data = client.request("GET", "/api/v1/camera/0/imagearray?ClientTransactionID=31",
                                           headers={"Accept": "application/imagebytes"})
    answer = json.loads(data) if headers.get("content-type", "").startswith("application/json") else {}
    check(status == 200 and answer.get("ErrorNumber") == INVALID_OPERATION and "100 of 2048" in
          answer.get("ErrorMessage", "") and answer.get("ClientTransactionID") == 31,
          "asked as ImageBytes, the error comes as JSON: %r %r" % (headers.get("content-type"), data[:120]))
    # The server goes on: a small frame within the rows left fails the same way, then it stops cleanly.
    check(server.alive(), "the server survives the vanished camera")
    code, _, _ = server.interrupt()
    check(code == 130, "and stops cleanly")

    # No camera attached.
    server = Server(ARGS, env={"AMBREL_SIM_DEVICES": ""})
    check("no camera" in server.ready, "the ready line says no camera: " + server.ready)
    answer = server.client.put("connected", {"Connected": "true"})
    check(answer["ErrorNumber"] == DRIVER_FAILURE and "No FLI system attached" in answer["ErrorMessage"],
          "connecting without a camera is a driver error: %r" % answer)
    check(server.client.value("connected") is False, "still not connected")
    stop(server, "no camera attached")

    # A bad command line ends the server with 2, a plug-in that cannot be
    # loaded or a port that cannot be listened on with 1, at once.
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as taken:
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        full = ["--vendor-dir", os.path.join(ARGS.sim, "full"), "--no-discovery"]
        for label, arguments, status, message in (
                ("an unknown option", ["--frobnicate"], 2, "frobnicate"),
                ("a port that is not a number", ["--port", "eleven"], 2, "--port"),
                ("a port out of range", ["--port", "65536"], 2, "--port"),
                ("a plug-in that cannot be loaded", ["--plugin", "nosuch.dll", "--port", "0"], 1, "nosuch.dll"),
                ("a port already listened on", ["--listen", "127.0.0.1", "--port", str(taken.getsockname()[1])],
                 1, "ambrel-alpaca: ")):
            code, out, err = run_server_once(full + arguments)
            check(code == status and message in err and "ready" not in out,
                  "%s: exit %r (expected %d), %r" % (label, code, status, err[-300:]))

    # A plug-in call that outlasts the bound: the request gets a driver error in
    # time, a request queued behind it is dropped, reads answer meanwhile.
    server = Server(ARGS, env={"AMBREL_SIM_DELAY": "FLIExposeFrame:7000"})
    client = server.client
    client.connect()
    set_point = client.value("setccdtemperature")
    outcomes = {}

    def put(name, member, form):
        t0 = time.time()
        outcomes[name] = (Client(server.host, server.port, 9).put(member, form), time.time() - t0)

    first = threading.Thread(target=put, args=("exposure", "startexposure", {"Duration": 1, "Light": "true"}))
    first.start()
    time.sleep(0.5)
    second = threading.Thread(target=put, args=("cooling", "setccdtemperature", {"SetCCDTemperature": 5}))
    second.start()
    time.sleep(0.3)
    t0 = time.time()
    check(client.value("camerastate") == 0 and time.time() - t0 < 1.0, "a read answers while the plug-in is busy")
    first.join(30)
    second.join(30)
    answer, took = outcomes["exposure"]
    check(answer["ErrorNumber"] == 0x501 and "still running" in answer["ErrorMessage"] and took < 6.5,
          "a started request past its bound: a driver error in %.1f s: %r" % (took, answer))
    answer, took = outcomes["cooling"]
    check(answer["ErrorNumber"] == 0x501 and "not started" in answer["ErrorMessage"] and took < 6.5,
          "a request queued past its bound is dropped in %.1f s: %r" % (took, answer))
    client.wait_state(lambda: client.value("camerastate") == 2, "the slow exposure to start", timeout=20)
    check(client.value("setccdtemperature") == set_point, "the dropped request changed nothing")
    client.put_ok("abortexposure")
    stop(server, "a call past its bound")

    # Connecting that outlasts the bound goes on in the background.
    server = Server(ARGS, env={"AMBREL_SIM_DELAY": "FLIOpen:9500"})
    client = server.client
    t0 = time.time()
    answer = client.put("connected", {"Connected": "true"})
    took = time.time() - t0
    check(answer["ErrorNumber"] == 0x501 and took < 9.0, "PUT Connected answers within its bound: %.1f s %r" %
          (took, answer))
    check(client.value("connecting") is True, "still connecting")
    client.wait_state(lambda: client.value("connected"), "the connection to finish", timeout=20)
    check(client.value("connecting") is False, "connected in the end")
    stop(server, "connecting past its bound")

    # Ctrl-C during an exposure: the exposure aborted, the driver closed, 130.
    server = Server(ARGS, extra=["--trace", "interrupt.trace"])
    server.client.connect()
    server.client.put_ok("startexposure", {"Duration": 30, "Light": "true"})
    time.sleep(0.3)
    code, out, _ = server.interrupt()
    check(code == 130, "Ctrl-C during an exposure ends with 130: %r" % code)
    trace = trace_text("interrupt.trace")
    after = trace[trace.rfind("> InitExposure"):]
    check("> AbortExposure" in after and "> CLOSE_Driver" in after, "the exposure was aborted, the driver closed")

    # Natively SIGTERM and SIGHUP close it as the console's closing does, with 0.
    if not ARGS.runner:
        for name in ("SIGTERM", "SIGHUP"):
            server = Server(ARGS)
            server.client.connect()
            server.process.send_signal(getattr(signal, name))
            out, err = server.process.communicate(timeout=60)
            check(server.process.returncode == 0 and "stopped (closed)" in out,
                  "%s: exit %r (expected 0), %r %r" % (name, server.process.returncode, out[-200:], err[-300:]))


def group_reliability():
    server = Server(ARGS, env={"AMBREL_SIM_DELAY": "FLIGrabRow:2"})
    client = server.client
    host, port = server.host, server.port
    client.connect()
    client.expose(0.1, timeout=120)
    frame = 1
    expected = expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1)

    # A client that leaves in the middle of a download.
    for _ in range(3):
        with socket.create_connection((host, port), timeout=10) as sock:
            sock.sendall(b"GET /api/v1/camera/0/imagearray HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                         b"Accept: application/imagebytes\r\n\r\n")
            sock.recv(200000)
    check(client.value("imageready") is True, "the server answers after clients left mid-download")

    # A slow reader: it takes its frame at 256 KB/s while others are answered at once.
    slow = socket.create_connection((host, port), timeout=30)
    slow.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    slow.sendall(b"GET /api/v1/camera/0/imagearray HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/imagebytes\r\n\r\n")
    received = slow.recv(65536)
    started = time.time()
    quick = []
    while time.time() - started < 3:
        t0 = time.time()
        client.value("camerastate")
        quick.append(time.time() - t0)
        received += slow.recv(65536)
        time.sleep(0.25)
    check(max(quick) < 1.0, "others are answered while a reader is slow: slowest %.3f s" % max(quick))
    slow.settimeout(60)
    while len(received) < 12 * 1024 * 1024 + 44:
        chunk = slow.recv(1 << 20)
        if not chunk:
            break
        received += chunk
    slow.close()
    header_end = received.find(b"\r\n\r\n") + 4
    body = received[header_end + 44:]
    check(len(body) == WIDTH * HEIGHT * 2, "the slow reader got the whole frame: %d bytes" % len(body))
    if len(body) == WIDTH * HEIGHT * 2:
        compare(np.frombuffer(body, dtype="<u2").reshape(WIDTH, HEIGHT), expected, "the slow reader's frame")

    # 100 connections at once.
    results = []
    lock = threading.Lock()

    def one(k):
        try:
            answer = Client(host, port, 100 + k).get("camerastate", ClientTransactionID=k)
            ok = answer["ErrorNumber"] == 0 and answer["ClientTransactionID"] == k
        except Exception as failure:  # noqa: BLE001
            ok = repr(failure)
        with lock:
            results.append(ok)

    sockets = [socket.create_connection((host, port), timeout=30) for _ in range(100)]
    threads = [threading.Thread(target=one, args=(k,)) for k in range(100)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    for sock in sockets:
        sock.close()
    check(results.count(True) == 100, "100 clients at once beside 100 idle connections: %r" %
          [r for r in results if r is not True][:3])

    # Malformed requests.
    malformed = [
        (b"GET /api/v1/camera/0/binx HTTP/1.1\r\nX: " + b"a" * 20000 + b"\r\n\r\n", 431, "an oversized header"),
        (b"PUT /api/v1/camera/0/binx HTTP/1.1\r\nContent-Length: 10000000\r\n\r\nBinX=1", 413, "an oversized body"),
        (b"PUT /api/v1/camera/0/binx HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\nBinX=1", 411, "a PUT without a length"),
        (b"PUT /api/v1/camera/0/binx HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nB\r\n0\r\n\r\n", 501,
         "a chunked body"),
        (b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03 hello\r\n\r\n", 400, "TLS bytes"),
        (b"GET /api/v1/camera/0/binx?x=%FF HTTP/1.1\r\n\r\n", 400, "a query that is not UTF-8"),
        (b"GET /api/v1/camera/0/b\xc3\xa9 HTTP/1.1\r\n\r\n", 400, "a raw non-ASCII target"),
        (b"GET /api/v1/camera/0/binx HTTP/9.9\r\n\r\n", 505, "an unknown version"),
        (b"PUT /api/v1/camera/0/binx HTTP/1.1\r\nContent-Length: 6\r\nContent-Type: text/plain\r\n\r\nBinX=1",
         400, "a PUT body that is not a form"),
    ]
    for data, status, label in malformed:
        raw = raw_exchange(host, port, data)
        check(status_of(raw) == status, label + ": HTTP %d, got %r" % (status, raw[:60]))
    # A request that never ends is cut off, and so is a body that never comes.
    with socket.create_connection((host, port), timeout=30) as sock:
        sock.sendall(b"PUT /api/v1/camera/0/binx HTTP/1.1\r\nContent-Length: 10\r\n\r\nBin")
        sock.settimeout(40)
        t0 = time.time()
        try:
            end = sock.recv(100)
        except socket.timeout:
            end = b"(still open)"
        check(end == b"" and time.time() - t0 < 30, "a stalled body is dropped: %r after %.1f s" %
              (end, time.time() - t0))

    # A flood of status polls during a (slow) readout loses no frame.
    pollers = [Poller(host, port, member, 200 + k)
               for k, member in enumerate(["camerastate", "percentcompleted", "imageready", "devicestate"] * 2)]
    for poller in pollers:
        poller.start()
    set_frame(client, 1, 1, 0, 0, WIDTH, HEIGHT)
    took = client.expose(0.1, timeout=120)
    frame += 1
    for poller in pollers:
        poller.stop()
    polls = sum(p.count for p in pollers)
    errors = [e for p in pollers for e in p.errors]
    check(not errors, "the pollers saw no error: %r" % errors[:3])
    check(polls > 200, "%d status polls in %.1f s of exposure and readout" % (polls, took))
    compare(image_bytes_array(client, "the frame read during the flood"), expected_frame(frame, 0, 0, WIDTH, HEIGHT, 1, 1),
            "the frame read during the flood")
    check(server.alive(), "the server is still running")
    code, _, _ = server.interrupt()
    check(code == 130, "and stops cleanly: %r" % code)


def stalled_download(host, port):
    """A client that asks for the ImageBytes frame and then reads nothing."""
    sock = socket.create_connection((host, port), timeout=30)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.sendall(b"GET /api/v1/camera/0/imagearray HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: application/imagebytes\r\n\r\n")
    return sock


def timed_interrupt(server):
    t0 = time.time()
    code, out, err = server.interrupt(timeout=30)
    return code, out, time.time() - t0


def group_bounds():
    # A flood of PUT Connect while the listing is slow and no camera is
    # attached: one attempt at a time, the flood joins it.
    server = Server(ARGS, env={"AMBREL_SIM_DEVICES": "", "AMBREL_SIM_DELAY": "FLIList:300"},
                    extra=["--trace", "flood.trace"])
    sent, refused = [], []

    def flood(k):
        client, count, until = Client(server.host, server.port, 300 + k), 0, time.time() + 2.0
        while time.time() < until:
            answer = client.put("connect")
            if answer["ErrorNumber"] != 0:
                refused.append(answer)
            count += 1
        sent.append(count)

    floods = [threading.Thread(target=flood, args=(k,)) for k in range(4)]
    for thread in floods:
        thread.start()
    for thread in floods:
        thread.join(30)
    server.client.wait_state(lambda: server.client.value("connecting") is False, "the flood's attempts to end",
                             timeout=10)
    check(not refused, "every PUT Connect of the flood is accepted: %r" % refused[:2])
    attempts = trace_text("flood.trace").count("> GetDriverCCD_DLLinfos") - 1  # the listing at start
    check(sum(sent) > 100 and 1 <= attempts <= 12,
          "%d PUT Connect in 2 s made %d connection attempts (each 0.3 s at least)" % (sum(sent), attempts))
    t0 = time.time()
    answer = server.client.put("connected", {"Connected": "true"})
    check(answer["ErrorNumber"] == DRIVER_FAILURE and "no camera attached" in answer["ErrorMessage"] and
          time.time() - t0 < 3, "PUT Connected after the flood gets its own attempt's answer in %.1f s: %r" %
          (time.time() - t0, answer))
    code, _, took = timed_interrupt(server)
    check(code == 130 and took < 5, "Ctrl-C after the flood ends the server in %.1f s: %r" % (took, code))

    # Twelve PUTs while the owner is busy in a slow InitExposure: at most half
    # the HTTP threads wait, the rest are refused at once, a GET is answered.
    server = Server(ARGS, env={"AMBREL_SIM_DELAY": "FLIExposeFrame:6000"})
    client = server.client
    client.connect()
    outcomes = []
    lock = threading.Lock()

    def put(k, member, form):
        t0 = time.time()
        answer = Client(server.host, server.port, 400 + k).put(member, form)
        with lock:
            outcomes.append((answer, time.time() - t0))

    threads = [threading.Thread(target=put, args=(0, "startexposure", {"Duration": 1, "Light": "true"}))]
    threads[0].start()
    time.sleep(0.5)
    threads += [threading.Thread(target=put, args=(k, "setccdtemperature", {"SetCCDTemperature": 5}))
                for k in range(1, 13)]
    for thread in threads[1:]:
        thread.start()
    time.sleep(0.5)
    reads = []
    for _ in range(5):
        t0 = time.time()
        state = Client(server.host, server.port, 499).value("camerastate")
        reads.append(time.time() - t0)
    check(max(reads) < 0.5 and state == 0, "GET camerastate while 12 PUTs wait on a busy owner: slowest %.2f s" %
          max(reads))
    for thread in threads:
        thread.join(30)
    refused = [(a, t) for a, t in outcomes if "requests wait for the plug-in already" in a["ErrorMessage"]]
    check(len(refused) >= 8 and all(a["ErrorNumber"] == 0x501 and t < 1.5 for a, t in refused),
          "PUTs past the waiting bound answered at once with 0x501: %d, slowest %.1f s: %r" % (
              len(refused), max([t for _, t in refused] or [0]), refused[:1]))
    check(len(outcomes) == 13 and all(t < 6.5 for _, t in outcomes),
          "every PUT answered within its bound: %r" % sorted(round(t, 1) for _, t in outcomes))
    code, _, took = timed_interrupt(server)
    check(code == 130 and took < 5, "Ctrl-C with the slow exposure ends the server in %.1f s: %r" % (took, code))

    # The end within 5 s of Ctrl-C, whatever clients and the plug-in do.
    cases = [
        ("three stalled downloads", {}, True, "the driver is closed"),
        ("a CLOSE_Driver that hangs", {"AMBREL_SIM_DELAY": "FLIClose:9000"}, False, "did not end within 4 s"),
    ]
    for label, env, stall, said in cases:
        if os.path.exists(os.path.join(ARGS.work, "stop.log")):
            os.remove(os.path.join(ARGS.work, "stop.log"))
        server = Server(ARGS, env=env, extra=["--log", "stop.log"])
        server.client.connect()
        sockets = []
        if stall:
            set_frame(server.client, 1, 1, 0, 0, WIDTH, HEIGHT)
            server.client.expose(0.1)
            sockets = [stalled_download(server.host, server.port) for _ in range(3)]
            time.sleep(0.5)
        code, out, took = timed_interrupt(server)
        check(code == 130 and took < 5 and said in out, "%s: Ctrl-C ends the server in %.1f s with %r: %r" % (
            label, took, code, out))
        logged = log_lines(os.path.join(ARGS.work, "stop.log"))
        check(logged and logged[-1].startswith("stopped (interrupted): ") and said in logged[-1],
              "%s: the log's last line is the stop line: %r" % (label, logged[-1:]))
        for sock in sockets:
            sock.close()

    # Images being sent hold at most --image-memory MB: a full ImageBytes frame
    # is 12 MB, two stalled downloads of two frames hold 24 of 30 MB, the third
    # frame is refused until they go.
    server = Server(ARGS, extra=["--image-memory", "30"])
    client = server.client
    client.connect()
    sockets = []
    for frame in (1, 2):
        client.expose(0.1)
        sockets.append(stalled_download(server.host, server.port))
        time.sleep(0.5)
    client.expose(0.1)
    # Refused as a JSON error, which every client reads, though ImageBytes was asked for.
    status, headers, data = client.request("GET", "/api/v1/camera/0/imagearray?ClientTransactionID=%d" %
                                           client.next_transaction(), headers={"Accept": "application/imagebytes"})
    json_answer = headers.get("content-type", "").startswith("application/json")
    answer = json.loads(data) if json_answer else {}
    check(status == 200 and answer.get("ErrorNumber") == DRIVER_FAILURE and
          "the limit is 30 MB" in answer.get("ErrorMessage", ""),
          "a third frame past the images' memory is refused: %r %r %r" % (status, headers.get("content-type"),
                                                                           data[:160]))
    answer = client.get("imageready")
    check(answer["Value"] is True, "the image stays ready")
    for sock in sockets:
        sock.close()
    time.sleep(1.0)
    compare(image_bytes_array(client, "the third frame once the stalled clients left"),
            expected_frame(3, 0, 0, WIDTH, HEIGHT, 1, 1), "the third frame once the stalled clients left")
    server.stop()


def group_console():
    # --trace never replaces a file: the server refuses to start.
    path = os.path.join(ARGS.work, "kept.trace")
    with open(path, "w") as kept:
        kept.write("an earlier night\n")
    command = ([ARGS.runner] if ARGS.runner else []) + [ARGS.server, "--vendor-dir", os.path.join(ARGS.sim, "full"),
                                                        "--port", "0", "--no-discovery", "--trace", "kept.trace"]
    process = subprocess.Popen(command, cwd=ARGS.work, env=server_environment(ARGS), stdin=subprocess.DEVNULL,
                               stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, text=True)
    try:
        _, err = process.communicate(timeout=20)
    except subprocess.TimeoutExpired:
        process.kill()
        _, err = process.communicate()
    with open(path) as kept:
        text = kept.read()
    check(process.returncode == 2 and "kept.trace exists already" in err and text == "an earlier night\n",
          "an existing --trace file is refused with 2 and kept: %r %r %r" % (process.returncode, err, text))

    # The stop line says what happened to the driver.
    cases = [
        ("connected, closed", {}, True, "ambrel-alpaca stopped (interrupted): the driver is closed"),
        ("never connected", {}, False, "ambrel-alpaca stopped (interrupted): no camera was connected"),
        ("a close that fails", {"AMBREL_SIM_FAIL": "FLIClose"}, True,
         "ambrel-alpaca stopped (interrupted): the driver did not close: "),
    ]
    for label, env, connect, said in cases:
        server = Server(ARGS, env=env)
        if connect:
            server.client.connect()
        code, out, _ = server.interrupt()
        line = [l for l in out.splitlines() if l.startswith("ambrel-alpaca stopped")]
        check(code == 130 and len(line) == 1 and line[0].startswith(said),
              "%s: the stop line %r, expected %r" % (label, line, said))

    # --stop-on-input-end: the input's end stops the server as a console close
    # does (exit 0, the driver closed, an exposure aborted); without it the
    # input's end changes nothing.
    cases = [
        ("connected", False, "ambrel-alpaca stopped (closed): the driver is closed"),
        ("exposing", True, "ambrel-alpaca stopped (closed): the driver is closed"),
    ]
    for label, exposing, said in cases:
        server = Server(ARGS, extra=["--stop-on-input-end"], stdin=subprocess.PIPE)
        server.client.connect()
        if exposing:
            server.client.put_ok("startexposure", {"Duration": 30, "Light": "true"})
        began = time.time()
        code, out, _ = server.end_input()
        line = [l for l in out.splitlines() if l.startswith("ambrel-alpaca stopped")]
        check(code == 0 and len(line) == 1 and line[0].startswith(said) and time.time() - began < 5,
              "the input's end, %s: exit %r, the stop line %r, expected %r within 5 s" % (label, code, line, said))
    server = Server(ARGS, stdin=subprocess.PIPE)
    server.close_input()
    time.sleep(2)
    status, _, _ = server.client.request("GET", "/management/apiversions")
    check(server.alive() and status == 200,
          "without --stop-on-input-end the input's end changes nothing: alive %r, status %r" % (server.alive(), status))
    stop(server, "without --stop-on-input-end")

    # --listen 0.0.0.0: the ready line names a URL a client can use.
    server = Server(ARGS, listen="0.0.0.0")
    urls = re.findall(r"http://([^/ ]+)/", server.ready)
    check(len(urls) == 2 and urls[0] == "127.0.0.1:%d" % server.port and
          urls[1].lower() == "%s:%d" % (socket.gethostname().lower(), server.port),
          "the ready line's URLs with --listen 0.0.0.0: this computer's and the host name's: %r" % urls)
    status, _, body = Client("127.0.0.1", server.port).request("GET", "/management/apiversions")
    check(status == 200 and b"1" in body, "the first URL answers: %d" % status)
    server.stop()


def log_lines(path):
    """The log's lines without their times."""
    with open(path, encoding="utf-8") as handle:
        return [line.rstrip("\n").split(" ", 1)[1] for line in handle]


def group_log():
    # A short night: a connection, a failed exposure, a refused value, an
    # error answer, polls, the setup page, Ctrl-C.
    server = Server(ARGS, env={"AMBREL_SIM_FAIL": "FLIExposeFrame"}, extra=["--log", "night.log"])
    client = server.client
    client.connect()
    client.put("startexposure", {"Duration": 0.1, "Light": "true"})
    client.put("binx", {"BinX": 99})
    client.get("imagearray")
    for _ in range(5):
        client.value("camerastate")
    status, _, page = client.request("GET", "/setup")
    server.interrupt()
    lines = log_lines(os.path.join(ARGS.work, "night.log"))
    expected = [
        ("the start", r"ambrel-alpaca \S+ ready at http://127\.0\.0\.1:%d/ plug-in Ambrel " % server.port),
        ("a client's connection", r"a connection from 127\.0\.0\.1:\d+$"),
        ("the connection made", r"connected: camera FLICCD_USB \(Ambrel Sim CCD 3072\)$"),
        ("the PUT Connected", r"PUT /api/v1/camera/0/connected Connected=true&ClientID=1&ClientTransactionID=\d+: OK$"),
        ("the plug-in's FAILED line", r"plug-in: InitExposure failed: .*FLIExposeFrame"),
        ("the failed PUT", r"PUT /api/v1/camera/0/startexposure Duration=0\.1&Light=true&ClientID=1&"
                           r"ClientTransactionID=\d+: error 0x500 InitExposure failed: "),
        ("the refused value", r"PUT /api/v1/camera/0/binx BinX=99&ClientID=1&ClientTransactionID=\d+: error 0x401 "),
        ("the error answer to a GET", r"GET /api/v1/camera/0/imagearray\?ClientID=1&ClientTransactionID=\d+: "
                                      r"error 0x40B no image is ready"),
        ("the disconnection", r"disconnected: the driver is closed$"),
        ("the stop", r"stopped \(interrupted\): the driver is closed$"),
    ]
    at = 0
    for label, pattern in expected:
        found = next((k for k in range(at, len(lines)) if re.search(pattern, lines[k])), None)
        check(found is not None, "the log has %s after line %d: %r in %r" % (label, at, pattern, lines))
        at = found + 1 if found is not None else at
    check(not [line for line in lines if "camerastate" in line], "no GET poll at the level info: %r" % lines)
    check(status == 200 and b'<pre id="log">' in page and b"error 0x401" in page,
          "the setup page shows the log's last lines: %r" % page[-300:])

    # --log-level debug: the polls too.
    server = Server(ARGS, extra=["--log", "debug.log", "--log-level", "debug"])
    server.client.value("connected")
    server.stop()
    lines = log_lines(os.path.join(ARGS.work, "debug.log"))
    check(any(re.match(r"debug GET /api/v1/camera/0/connected\?ClientID=1&ClientTransactionID=\d+: OK$", line)
              for line in lines), "a GET poll at the level debug: %r" % lines)

    # Without --log: the user's local application data folder (the test's own).
    server = Server(ARGS)
    server.stop()
    if ARGS.runner:
        prefix = os.environ.get("AMBREL_WINEPREFIX") or os.environ.get("WINEPREFIX", "")
        found = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local", "Ambrel",
                                       "ambrel-alpaca.log"))
    else:
        found = glob.glob(os.path.join(ARGS.work, "state", "ambrel", "ambrel-alpaca.log"))
    check(len(found) == 1 and any("stopped (interrupted)" in line for line in log_lines(found[0])),
          "the default log file: %r" % found)


def group_connections():
    # Short bounds for the test: a request must arrive in 2 s, an answer the
    # client takes nothing of is dropped after 2 s; idle connections wait 60 s.
    server = Server(ARGS, extra=["--request-timeout", "2", "--write-timeout", "2", "--idle-timeout", "60",
                                 "--max-connections", "12"])
    client = server.client
    host, port = server.host, server.port
    h = b"Host: 127.0.0.1\r\n"

    # The next request's bytes already buffered behind an answer: its bound
    # runs from them, not the idle one.
    buffered = [
        ("a partial request behind a GET",
         b"GET /api/v1/camera/0/connected HTTP/1.1\r\n" + h + b"\r\nGET /api/v1/cam"),
        ("a PUT body running past its Content-Length",
         b"PUT /api/v1/camera/0/connected HTTP/1.1\r\n" + h + b"Content-Type: application/x-www-form-urlencoded\r\n"
         b"Content-Length: 15\r\n\r\nConnected=falseGET /"),
        ("a whole head behind a GET whose body never comes",
         b"GET /api/v1/camera/0/connected HTTP/1.1\r\n" + h + b"\r\nPUT /api/v1/camera/0/binx HTTP/1.1\r\n" + h +
         b"Content-Length: 10\r\n\r\n"),
    ]
    for label, data in buffered:
        with socket.create_connection((host, port), timeout=30) as sock:
            sock.sendall(data)
            received, end, took = read_until_closed(sock, 20)
            check(status_of(received) == 200 and received.count(b"HTTP/1.1 ") == 1,
                  label + ": the first request answered once: %r" % received[:80])
            check(end == "closed" and took < 8, label + ": closed by the request bound: %r after %.1f s" % (end, took))

    # A client that stops reading an image is dropped within the write bound.
    client.connect()
    client.expose(0.1)
    stalled = socket.create_connection((host, port), timeout=30)
    stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    stalled.sendall(b"GET /api/v1/camera/0/imagearray HTTP/1.1\r\n" + h + b"\r\n")
    head = stalled.recv(4096)
    length = int(re.search(rb"Content-Length: (\d+)", head).group(1)) if b"Content-Length" in head else 0
    time.sleep(6)
    received, end, took = read_until_closed(stalled, 20)
    stalled.close()
    check(length > 20 * 1024 * 1024, "the JSON image is large: %d bytes" % length)
    check(end in ("closed", "reset") and len(head) + len(received) < length,
          "a client that stopped reading was dropped: %d of %d bytes, %r" % (len(head) + len(received), length, end))
    check(client.value("imageready") is True, "others are served after the drop")

    # Past the connection limit: 503 with Retry-After, not silence.
    idle = [socket.create_connection((host, port), timeout=30) for _ in range(12)]
    time.sleep(0.5)
    try:
        raw = raw_exchange(host, port, b"GET /api/v1/camera/0/camerastate HTTP/1.1\r\n" + h + b"\r\n")
    except ConnectionResetError:
        raw = b"(reset)"
    check(status_of(raw) == 503 and re.search(rb"\r\nRetry-After: \d+\r\n", raw) is not None,
          "past the limit a 503 with Retry-After: %r" % raw[:160])
    for sock in idle:
        sock.close()
    time.sleep(0.5)
    check(Client(host, port, 5).value("camerastate") == 0, "served again once connections closed")
    server.stop()


def group_guard():
    server = Server(ARGS, extra=["--allow-host", "camera.example"])
    client = server.client
    host, port = server.host, server.port
    p = str(port)

    def answer(method, path, headers, body=b""):
        lines = [method + " " + path + " HTTP/1.1"] + ["%s: %s" % item for item in headers]
        if method != "GET":
            lines += ["Content-Type: application/x-www-form-urlencoded", "Content-Length: %d" % len(body)]
        return status_of(raw_exchange(host, port, ("\r\n".join(lines) + "\r\nConnection: close\r\n\r\n").encode()
                                      + body))

    hosts = [
        ("127.0.0.1:" + p, 200, "the address served"),
        ("localhost:" + p, 200, "localhost"),
        ("LocalHost", 200, "localhost in capitals, no port"),
        ("[::1]:" + p, 200, "the IPv6 loopback"),
        ("camera.example:" + p, 200, "a name given with --allow-host"),
        ("camera.example.", 200, "that name with its final dot"),
        ("attacker.example:" + p, 403, "a rebound DNS name"),
        ("localhost.attacker.example", 403, "a name that only begins with localhost"),
        ("192.168.77.5:" + p, 403, "an address not served"),
        ("", 403, "an empty Host"),
    ]
    for value, status, label in hosts:
        got = answer("GET", "/api/v1/camera/0/connected", [("Host", value)])
        check(got == status, "Host %r (%s): HTTP %d, got %r" % (value, label, status, got))
    check(answer("GET", "/api/v1/camera/0/connected", []) == 200, "no Host (HTTP/1.0 style): served")

    origins = [
        ("http://127.0.0.1:" + p, 200, "this server"),
        ("http://localhost:" + p, 200, "this server by name"),
        ("http://attacker.example", 403, "another site"),
        ("http://127.0.0.1:8080", 403, "another port of this computer"),
        ("https://127.0.0.1:" + p, 403, "another scheme"),
        ("null", 403, "an opaque origin"),
    ]
    for value, status, label in origins:
        got = answer("PUT", "/api/v1/camera/0/connected", [("Host", "127.0.0.1:" + p), ("Origin", value)],
                     b"Connected=false")
        check(got == status, "PUT with Origin %r (%s): HTTP %d, got %r" % (value, label, status, got))
    check(answer("GET", "/api/v1/camera/0/connected", [("Host", "127.0.0.1:" + p), ("Origin", "http://x.example")])
          == 200, "a GET with another Origin reads")

    # The setup form: a page of another site cannot post it, nor a form
    # without this run's token.
    client.connect()
    token = setup_token(client)
    form = ("token=%s&fastreadout=on&language=0" % token).encode()
    posts = [
        ([("Origin", "http://attacker.example")], form, 403, "a cross-site post with the token"),
        ([], b"fastreadout=on&language=0", 403, "a post without the token"),
        ([], b"token=0123&fastreadout=on&language=0", 403, "a post with a wrong token"),
    ]
    for headers, body, status, label in posts:
        got = answer("POST", "/setup/v1/camera/0/setup", [("Host", "127.0.0.1:" + p)] + headers, body)
        check(got == status, label + ": HTTP %d, got %r" % (status, got))
    check(client.value("fastreadout") is False, "no refused post changed FastReadout")
    got = answer("POST", "/setup/v1/camera/0/setup", [("Host", "127.0.0.1:" + p), ("Origin", "http://127.0.0.1:" + p)],
                 form)
    check(got == 200 and client.value("fastreadout") is True, "the page's own post applies: %r" % got)
    # The plug-in keeps the setting for the next run (under Wine in the shared prefix).
    client.put_ok("fastreadout", {"FastReadout": "false"})
    server.stop()
    again = Server(ARGS)
    check(setup_token(again.client) != token, "each run has a token of its own")
    again.stop()


def group_strict():
    server = Server(ARGS)
    client = server.client
    # URL elements are lower case.
    for path, label in (("/api/v1/CAMERA/0/description", "the device type in capitals"),
                        ("/api/v1/Camera/0/description", "the device type capitalised"),
                        ("/api/v1/camera/0/Description", "the member capitalised"),
                        ("/api/V1/camera/0/description", "the version in capitals")):
        status, _, _ = client.request("GET", path + "?ClientID=1&ClientTransactionID=2")
        check(400 <= status < 500, label + ": a 4xx, got %d" % status)

    # ClientID and ClientTransactionID: a value that is not a uint32 is a bad request.
    bad_ids = [("", "empty"), ("     ", "blank"), ("-12345", "negative"), ("NASDAQ", "not a number"),
               ("4294967296", "past uint32"), ("1.5", "not an integer")]
    for name in ("ClientID", "ClientTransactionID"):
        for value, label in bad_ids:
            other = "ClientTransactionID" if name == "ClientID" else "ClientID"
            query = urllib.parse.urlencode({name: value, other: 7})
            status, _, _ = client.request("GET", "/api/v1/camera/0/description?" + query)
            check(status == 400, "GET %s %s: 400, got %d" % (name, label, status))
            status, _, _ = client.request("PUT", "/api/v1/camera/0/connected", body=query + "&Connected=false",
                                          headers={"Content-Type": "application/x-www-form-urlencoded"})
            check(status == 400, "PUT %s %s: 400, got %d" % (name, label, status))
    status, _, data = client.request("GET", "/management/v1/configureddevices?ClientTransactionID=-1")
    check(status == 400, "management: a negative ClientTransactionID is 400, got %d" % status)
    for value in ("0", "4294967295"):
        answer = client.get("description", ClientID=value, ClientTransactionID=value)
        check(answer["ClientTransactionID"] == int(value), "the id %s is served and echoed" % value)
    # A PUT's names are exact: a lower-case one is not the parameter, and is ignored.
    answer = client.put("connected", {"Connected": "false", "clientid": "x", "clienttransactionid": "y",
                                      "ClientTransactionID": 12})
    check(answer["ErrorNumber"] == 0 and answer["ClientTransactionID"] == 12,
          "a PUT ignores lower-case id names: %r" % answer)

    # Every GET answer has a Value, an error answer too.
    for member in ("camerastate", "imagearray", "gain", "lastexposureduration"):
        answer = client.get(member)
        check(answer["ErrorNumber"] != 0 and "Value" in answer, "GET %s as an error has Value: %r" % (member, answer))
    status, headers, data = client.request("GET", "/api/v1/camera/0/imagearray?ClientTransactionID=9",
                                           headers={"Accept": "application/imagebytes"})
    answer = json.loads(data) if headers.get("content-type", "").startswith("application/json") else {}
    check(answer.get("ErrorNumber") == NOT_CONNECTED and "Value" in answer and answer["ClientTransactionID"] == 9,
          "an ImageArray error asked as ImageBytes comes as JSON: %r %r" % (headers.get("content-type"), data[:80]))

    # Members not offered read their parameters: a malformed request is a 400.
    client.connect()
    not_offered = [
        ("gain", {"Gain": "asduio6fghZZ"}), ("offset", {"Offset": "asduio6fghZZ"}),
        ("subexposureduration", {"SubExposureDuration": "asduio6fghZZ"}),
        ("pulseguide", {"Direction": "asduio6fghZZ", "Duration": 10}), ("pulseguide", {"Direction": 0}),
        ("commandblind", {"Command": "x", "Raw": "asduio6fghZZ"}), ("commandstring", {"Raw": "true"}),
        ("action", {"Parameters": ""}),
    ]
    for member, form in not_offered:
        form = dict(form, ClientID=1, ClientTransactionID=client.next_transaction())
        status, _, data = client.request("PUT", "/api/v1/camera/0/" + member, body=urllib.parse.urlencode(form),
                                         headers={"Content-Type": "application/x-www-form-urlencoded"})
        check(status == 400 and data, "PUT %s %r: 400 with a text, got %d %r" % (member, form, status, data[:80]))
    for member, form, number in (("gain", {"Gain": 5}, NOT_IMPLEMENTED), ("offset", {"Offset": 1}, NOT_IMPLEMENTED),
                                 ("subexposureduration", {"SubExposureDuration": 1.5}, NOT_IMPLEMENTED),
                                 ("commandbool", {"Command": "x", "Raw": "false"}, NOT_IMPLEMENTED)):
        check(client.put(member, form)["ErrorNumber"] == number, "PUT %s well formed: 0x%X" % (member, number))

    # Accept: a weight of 0 is "not acceptable".
    set_frame(client, 1, 1, 0, 0, 64, 32)
    client.expose(0.1)
    accepts = [
        ("application/imagebytes", "application/imagebytes"),
        ("application/json, application/imagebytes", "application/imagebytes"),
        ("application/imagebytes; q=0.5, application/json", "application/imagebytes"),
        ("application/imagebytes;q=0", "application/json"),
        ("application/imagebytes; q=0.000, application/json", "application/json"),
        ("application/json", "application/json"),
    ]
    for accept, form in accepts:
        status, headers, _ = client.request("GET", "/api/v1/camera/0/imagearray", headers={"Accept": accept})
        check(status == 200 and headers.get("content-type", "").startswith(form),
              "Accept %r: %s, got %r" % (accept, form, headers.get("content-type")))
    server.stop()


def plugin_path():
    """The plug-in beside the server, as --plugin names it."""
    if ARGS.runner:
        return "Ambrel.dll"  # found beside the program
    return os.path.join(os.path.dirname(os.path.abspath(ARGS.server)), "libAmbrel.so")


def crash_code():
    """How a crash of the stand-in's access violation reads in a loss message."""
    return "0xC0000005" if ARGS.runner else "signal 11"


def lost(client, what, timeout=30):
    """Waits until the device reads lost; returns the driver error a member gives."""
    client.wait_state(lambda: client.value("connected") is False, what, timeout=timeout, period=0.2)
    check(client.value("camerastate") == 5, what + ": CameraState reads 5 (error)")
    answer = client.get("ccdtemperature")
    check(answer["ErrorNumber"] == DRIVER_FAILURE, what + ": a member answers a driver error: %r" % answer)
    return answer["ErrorMessage"]


def wake_ups(pid):
    """The times the threads of a native process have gone to sleep and woken so far (Linux /proc)."""
    total = 0
    for task in glob.glob("/proc/%d/task/*/status" % pid):
        try:
            with open(task) as handle:
                for line in handle:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass  # a thread that ended meanwhile
    return total


def group_workers():
    # A crash in the vendor library on the worker's main thread (the owner's
    # temperature read every 2 s; the fourth call, some 6 s after the
    # connection, crashes): the server goes on.
    server = Server(ARGS, env={"AMBREL_SIM_CRASH": "FLIGetTemperature@3"}, extra=["--log", "crash.log"])
    client = server.client
    client.connect()
    client.expose(0.05)
    before = image_bytes_array(client, "the image before the crash").copy()
    message = lost(client, "a crash in GetCCD_tempe")
    check('crashed during "GetCCD_tempe"' in message and crash_code() in message,
          "the loss names the call and the crash: %r" % message)
    check(client.management("v1/configureddevices")["ErrorNumber"] == 0 and server.alive(),
          "the management API answers, the server lives")
    client.connect()  # a new worker, whose stand-in counts its calls from 0 again
    check(client.value("connected") is True and client.value("camerastate") == 0,
          "connected again through a new worker, idle")
    compare(image_bytes_array(client, "the image after the crash"), before, "the image kept through the crash")
    stop(server, "a crash in the vendor library")
    log = log_lines(os.path.join(ARGS.work, "crash.log"))
    started = [line for line in log if "the plug-in's worker started" in line]
    check(len(started) == 2 and any('crashed during "GetCCD_tempe"' in line for line in log),
          "the log tells of both workers and the crash: %r" % log[-12:])

    # A call that hangs: past --call-limit the worker is ended; reads answer meanwhile.
    server = Server(ARGS, env={"AMBREL_SIM_DELAY": "FLIGetTemperature@1:600000"}, extra=["--call-limit", "3"])
    client = server.client
    client.connect()
    message = lost(client, "a hang in GetCCD_tempe")
    check('"GetCCD_tempe" did not return within 3 s' in message, "the loss names the call and the limit: %r" % message)
    client.connect()
    check(client.value("connected") is True, "connected again after the hang")
    stop(server, "a hang in the vendor library")

    # The vendor library ends the process during InitExposure.
    server = Server(ARGS, env={"AMBREL_SIM_EXIT": "FLIExposeFrame@0:7"})
    client = server.client
    client.connect()
    answer = client.put("startexposure", {"Duration": 0.1, "Light": "true"})
    check(answer["ErrorNumber"] == DRIVER_FAILURE and '"InitExposure"' in answer["ErrorMessage"] and
          "exit status 7" in answer["ErrorMessage"], "the exposure's answer says the worker exited: %r" % answer)
    message = lost(client, "an exit in InitExposure")
    check("exit status 7" in message, "the device keeps saying why: %r" % message)
    stop(server, "an exit in the vendor library")

    # A worker that fails at every connection: the first new worker starts at
    # once, the next ones after a growing delay.
    server = Server(ARGS, env={"AMBREL_SIM_CRASH": "FLIOpen"})
    client = server.client
    answers = [client.put("connected", {"Connected": "true"}) for _ in range(3)]
    check(all(a["ErrorNumber"] == DRIVER_FAILURE for a in answers), "every attempt fails: %r" % answers)
    check('crashed during "OPEN_Driver"' in answers[0]["ErrorMessage"] and
          'crashed during "OPEN_Driver"' in answers[1]["ErrorMessage"],
          "the first two attempts reach the plug-in: %r" % answers[:2])
    check("starts again in" in answers[2]["ErrorMessage"],
          "the third waits for the worker's delay: %r" % answers[2]["ErrorMessage"])
    check(server.alive(), "the server lives")
    if not ARGS.runner:
        # Waiting out the delay and after it, the owner sleeps until it is
        # asked something: an idle server's threads wake a few times a
        # second, one that polled for the restart would wake a thousand.
        before = wake_ups(server.process.pid)
        time.sleep(3)
        woken = wake_ups(server.process.pid) - before
        check(woken < 300, "the server sleeps after a refused connection: its threads woke %d times in 3 s" % woken)
    stop(server, "a worker that keeps failing")


def group_devices():
    plugin = plugin_path()
    arguments = ["--plugin", plugin, "--plugin", plugin, "--camera", "2", "--trace", "device1.txt"]
    # Device 1's seventh temperature read, some 12 s after its connection, crashes its worker.
    server = Server(ARGS, env={"AMBREL_SIM_CRASH": "FLIGetTemperature@6#1"}, extra=arguments)
    client = server.client
    check("device 0: plug-in Ambrel" in server.ready and "device 1: plug-in Ambrel" in server.ready,
          "the ready line names both devices: " + server.ready)
    devices = client.management("v1/configureddevices")["Value"]
    check([d["DeviceNumber"] for d in devices] == [0, 1] and all(d["DeviceType"] == "Camera" for d in devices),
          "two cameras, 0 and 1: %r" % devices)
    ids = [d["UniqueID"] for d in devices]
    check(len(set(ids)) == 2, "their UniqueIDs differ: %r" % ids)
    status, _, _ = client.request("GET", "/api/v1/camera/2/connected")
    check(status == 400, "there is no camera 2: HTTP %d" % status)
    status, _, body = client.request("GET", "/setup")
    page = body.decode("utf-8")
    check(status == 200 and 'action="/setup/v1/camera/0/setup"' in page and 'action="/setup/v1/camera/1/setup"' in page,
          "the setup page shows both devices")

    first, second = Client(server.host, server.port, 1, device=0), Client(server.host, server.port, 2, device=1)
    first.connect()
    second.connect()
    set_frame(second, 2, 2, 10, 20, 300, 200)
    first.put_ok("startexposure", {"Duration": 0.5, "Light": "true"})
    second.put_ok("startexposure", {"Duration": 0.5, "Light": "true"})
    for client_, label in ((first, "device 0"), (second, "device 1")):
        client_.wait_state(lambda: client_.value("imageready"), label + "'s image")
    compare(image_bytes_array(first, "device 0"), expected_frame(1, 0, 0, WIDTH, HEIGHT, 1, 1),
            "device 0's full frame, exposed beside device 1")
    compare(image_bytes_array(second, "device 1"), expected_frame(1, 10, 20, 300, 200, 2, 2),
            "device 1's binned frame, exposed beside device 0")
    trace = trace_text("device1.txt")
    check("CCD#=2" in trace and "CCD#=1" not in trace, "--camera 2 names the second record in every command")

    message = lost(second, "device 1's crash")
    check('crashed during "GetCCD_tempe"' in message, "device 1 says why: %r" % message)
    check(first.value("connected") is True, "device 0 is still connected")
    first.expose(0.05)
    compare(image_bytes_array(first, "device 0 after"), expected_frame(2, 0, 0, WIDTH, HEIGHT, 1, 1),
            "device 0 exposes on while device 1 is lost")
    stop(server, "two devices")

    # The same command line names the same devices in the next run.
    server = Server(ARGS, extra=["--plugin", plugin, "--plugin", plugin, "--camera", "2"])
    again = [d["UniqueID"] for d in server.client.management("v1/configureddevices")["Value"]]
    check(again == ids, "the UniqueIDs are the same in the next run: %r %r" % (ids, again))
    stop(server, "two devices again")

    for label, extra, message in (
            ("--camera out of range", ["--camera", "3"], "--camera"),
            ("--camera twice for a device", ["--plugin", plugin, "--camera", "1", "--camera", "2"], "twice"),
            ("one --trace for two devices", ["--plugin", plugin, "--trace", "t.txt", "--plugin", plugin,
                                            "--trace", "t.txt"], "two devices")):
        code, out, err = run_server_once(["--vendor-dir", os.path.join(ARGS.sim, "full"), "--no-discovery"] + extra)
        check(code == 2 and message in err and "ready" not in out, "%s: exit %r, %r" % (label, code, err[-200:]))


GROUPS = {name[len("group_"):]: function for name, function in globals().items() if name.startswith("group_")}


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=sorted(GROUPS))
    parser.add_argument("--server", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", default="")
    ARGS = parser.parse_args()
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    try:
        GROUPS[ARGS.group]()
    except Exception as failure:  # noqa: BLE001
        import traceback
        traceback.print_exc()
        TALLY.fail("the group stopped: %r" % failure)
    finally:
        left = kill_left_over()
        if left and not TALLY.failures:
            TALLY.fail("%d server(s) left running" % left)
    return TALLY.summary(ARGS.group)


if __name__ == "__main__":
    sys.exit(main())
