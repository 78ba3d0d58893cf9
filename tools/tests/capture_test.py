#!/usr/bin/env python3
"""End-to-end tests of ambrel-capture against the camera library stand-in.

One group per run, as ctest calls it:
  files     FITS (fitsverify, astropy: pixels and header), PNG, raw dump, trace
  script    script mode: a recorded transcript replays with the same answers
  failures  each failure path shows the plug-in's own text and exits nonzero,
            a failed readout leaves no good frame, bad values stop the tool
            before the camera is touched
  sky       the stand-in's sky scene: stars, sky, dark frames, determinism
  sequence  sequences of bias, dark, flat and light frames: names, headers,
            cooling and warm-up, the tool's own transcript replayed; plans
            whose sets keep their names apart, flats held to their target
  abort     Ctrl-C during the exposure and the readout, once and twice
  safety    nothing lost or mistaken: runs sharing a folder, a full disk, a
            readout past its time, failed frames kept from the lights, names
            and binning checked before exposing, transcripts kept
  night     the main job's plan in one run, calibrated with ccdproc: master
            bias, dark and flat by IMAGETYP, a light whose stars survive
  manual    the manual docs/capture.md against --help: --help names it, and
            its tables of options hold every option --help lists, no other

  capture_test.py GROUP --tool EXE --sim SIMDIR --work DIR [--runner WRAPPER]

The runner (scripts/wine-run.sh under the win32 build) starts the tool. Each
run gets its own settings folder natively (XDG_CONFIG_HOME); under Wine the
setup key lives in the build's prefix.
"""

import argparse
import datetime
import glob
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import time
import zlib

import numpy as np
from astropy.io import fits
from astropy.time import Time

ARGS = None
FAILURES = []
PASSED = 0


def check(condition, what):
    global PASSED
    if condition:
        PASSED += 1
    else:
        FAILURES.append(what)
        print("FAIL: " + what, flush=True)


def work(*parts):
    return os.path.join(ARGS.work, *parts)


def run_tool(arguments, env=None, vendor="full", timeout=120):
    """Runs the tool; returns (exit code, stdout, stderr)."""
    command = ([ARGS.runner] if ARGS.runner else []) + [ARGS.tool]
    if vendor is not None:
        command += ["--vendor-dir", vendor if os.path.isabs(vendor) else os.path.join(ARGS.sim, vendor)]
    command += arguments
    environment = dict(os.environ)
    for name in ("AMBREL_SIM_SCENE", "AMBREL_SIM_FAIL", "AMBREL_SIM_DEVICES", "AMBREL_SIM_DELAY",
                 "AMBREL_SIM_CRASH", "AMBREL_SIM_EXIT", "AMBREL_WORKER_DEVICE", "AMBREL_CAPTURE_TEST_INTERRUPT"):
        environment.pop(name, None)
    environment["XDG_CONFIG_HOME"] = work("config")
    environment.update(env or {})
    result = subprocess.run(command, cwd=ARGS.work, env=environment, capture_output=True,
                            text=True, timeout=timeout)
    return result.returncode, result.stdout, result.stderr


def pattern(frame, x, y):
    """The stand-in's test pattern (sim/SimControl.h)."""
    return ((x + 1031 * y + 17 * frame) % 65536).astype(np.uint16)


def fitsverify(path):
    result = subprocess.run(["fitsverify", path], capture_output=True, text=True)
    return "0 warning(s) and 0 error(s)" in result.stdout, result.stdout


def decode_png(path):
    """An 8-bit greyscale PNG as a numpy array, decoded here in full."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour = header[:4]
    assert depth == 8 and colour == 0, "not 8-bit grey"
    raw = zlib.decompress(idat)
    assert len(raw) == height * (width + 1), "image data of the wrong size"
    rows, previous = [], bytearray(width)
    for r in range(height):
        kind = raw[r * (width + 1)]
        line = bytearray(raw[r * (width + 1) + 1:(r + 1) * (width + 1)])
        for i in range(width):
            left = line[i - 1] if i > 0 else 0
            up = previous[i]
            corner = previous[i - 1] if i > 0 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else (up if pb <= pc else corner)
                line[i] = (line[i] + pred) & 0xFF
        rows.append(bytes(line))
        previous = line
    return np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width)


STAMP = re.compile(r"^\[(\d+)\] ")


def unstamped(line):
    """A transcript line without its time stamp."""
    return STAMP.sub("", line, count=1)


def transcript_exchanges(path):
    """The exchanges of a transcript: (command line, raised, count, lines);
    an @until loop counts as its command, a frame's @pixels record as none."""
    exchanges, current = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if not line.startswith("#"):
                check(STAMP.match(line) is not None, f"{path}: a line without its time: {line!r}")
            line = unstamped(line)
            if line.startswith("> ") or line.startswith("@ReturnDLLinfos") or line.startswith("@until "):
                command = line[2:] if line.startswith("> ") else line
                if line.startswith("@until "):
                    command = line.split(" ", 2)[2]
                current = [command, None, None, []]
                exchanges.append(current)
            elif line.startswith("@pixels "):
                current = [line, None, None, []]  # the frame's record: no exchange of the plug-in
            elif line.startswith("! "):
                current[1] = line[2:]
            elif line.startswith("= "):
                current[2] = int(line[2:])
            elif line.startswith("<"):
                current[3].append(line[2:])
    return exchanges


# ---------------------------------------------------------------------------

def test_files():
    now = datetime.datetime.now(datetime.timezone.utc).replace(tzinfo=None)
    prescan = (24, 16)  # the stand-in's readout mode
    cases = [
        # name, arguments, window (X1, Y1) on the readout area, binning, frame size,
        # dark, set point, XORGSUBF/YORGSUBF
        ("light", ["--window", "101,51,140,70", "--readout-origin", "--exposure", "0.1", "--cool", "19.5",
                   "--tolerance", "0.6"], (101, 51), (1, 1), (40, 20), False, 19.5, (100, 50)),
        ("dark", ["--window=1,1,21,31", "-b", "2x3", "-e", "0.2", "--dark",
                  "--high-speed"], (1 + prescan[0], 1 + prescan[1]), (2, 3), (10, 10), True, None, (0, 0)),
    ]
    for name, arguments, origin, binning, size, dark, set_point, subframe in cases:
        fits_path, png_path = work(name + ".fits"), work(name + ".png")
        raw_path, trace_path = work(name + ".raw"), work(name + ".trace")
        code, out, err = run_tool(arguments + ["--out", ARGS.work, "--name", name,
                                               "--raw", "--trace", trace_path])
        check(code == 0, f"{name}: exit code {code}, stderr {err!r}")
        if code != 0:
            continue
        check("readout: 100 %" in out, f"{name}: plain progress lines on a pipe: {out!r}")
        check(f"Frame 1 of 1: {size[0]} x {size[1]}" in out, f"{name}: headline frame size: {out!r}")

        ok, report = fitsverify(fits_path)
        check(ok, f"{name}: fitsverify reports problems:\n{report}")

        # The pixels: the stand-in's pattern of frame 1 for the window and
        # binning, exactly as the host buffer held them.
        width, height = size
        ys, xs = np.mgrid[0:height, 0:width]
        expected = pattern(1, (origin[0] - 1) + xs * binning[0], (origin[1] - 1) + ys * binning[1])
        with fits.open(fits_path) as hdul:
            header = hdul[0].header
            data = hdul[0].data
            check(data.dtype == np.uint16, f"{name}: astropy reads {data.dtype}, not uint16")
            check(data.shape == (height, width), f"{name}: shape {data.shape}")
            check(np.array_equal(data, expected), f"{name}: pixels differ from the pattern")
        raw = np.fromfile(raw_path, dtype="<u2")
        check(raw.size == width * height and np.array_equal(raw.reshape(height, width), expected),
              f"{name}: the raw host buffer differs from the pattern")
        with fits.open(fits_path, do_not_scale_image_data=True) as hdul:
            stored = hdul[0].data
            check(stored.dtype.kind == "i" and stored.dtype.itemsize == 2, f"{name}: stored {stored.dtype}")
            check(np.array_equal(stored.astype(np.int32) + 32768, expected.astype(np.int32)),
                  f"{name}: stored values are not pixel - 32768")
            header = hdul[0].header

        wanted = {
            "SIMPLE": True, "BITPIX": 16, "NAXIS": 2, "NAXIS1": width, "NAXIS2": height,
            "BZERO": 32768, "BSCALE": 1,
            "EXPTIME": float(arguments[arguments.index("-e" if "-e" in arguments else "--exposure") + 1]),
            "IMAGETYP": "Dark Frame" if dark else "Light Frame",
            "XBINNING": binning[0], "YBINNING": binning[1],
            "XORGSUBF": subframe[0], "YORGSUBF": subframe[1],
            "READOUTM": "Standard readout mode, " + ("high" if "--high-speed" in arguments else "normal") + " speed",
            "XPIXSZ": 9.0 * binning[0], "YPIXSZ": 9.0 * binning[1],
            "INSTRUME": "Ambrel Sim CCD 3072", "ROWORDER": "TOP-DOWN",
        }
        for key, value in wanted.items():
            check(header.get(key) == value, f"{name}: {key} = {header.get(key)!r}, expected {value!r}")
        check(str(header.get("SWCREATE", "")).startswith("Ambrel capture "),
              f"{name}: SWCREATE = {header.get('SWCREATE')!r}")
        check(abs(header.get("CCD-TEMP", 99) - 20.0) <= 0.6, f"{name}: CCD-TEMP {header.get('CCD-TEMP')}")
        check(header.get("SET-TEMP") == set_point, f"{name}: SET-TEMP {header.get('SET-TEMP')!r}")

        # DATE-OBS is the "TimeStamp=" Julian Date of the readout's answer.
        stamps = [line for ex in transcript_exchanges(trace_path) if ex[0].startswith("StartReadoutCCD")
                  for line in ex[3] if line.startswith("TimeStamp=")]
        check(len(stamps) == 1, f"{name}: one TimeStamp line in the trace, got {stamps}")
        if stamps:
            jd = float(stamps[0].split("=", 1)[1])
            check(header["JD"] == jd, f"{name}: JD {header['JD']} vs TimeStamp {jd}")
            iso = Time(jd, format="jd", scale="utc", precision=3).isot
            observed = datetime.datetime.fromisoformat(header["DATE-OBS"])
            check(abs((observed - datetime.datetime.fromisoformat(iso)).total_seconds()) <= 0.0011,
                  f"{name}: DATE-OBS {header['DATE-OBS']} vs {iso}")
            check(len(header["DATE-OBS"]) == 23, f"{name}: DATE-OBS {header['DATE-OBS']} lacks milliseconds")
            check(abs((observed - now).total_seconds()) < 3600, f"{name}: DATE-OBS {observed} is not now")

        # The preview: the frame's size, brighter where the frame is brighter.
        grey = decode_png(png_path)
        check(grey.shape == (height, width), f"{name}: PNG size {grey.shape}")
        order = np.argsort(expected, axis=None, kind="stable")
        check(np.all(np.diff(grey.reshape(-1)[order].astype(int)) >= 0),
              f"{name}: the preview does not keep the order of the pixel values")
        check(grey.min() == 0 and grey.max() == 255, f"{name}: preview range {grey.min()}..{grey.max()}")

        # The trace: every command of the session with its whole answer.
        exchanges = transcript_exchanges(trace_path)
        names = [ex[0].split(" ")[0] for ex in exchanges]
        steps = ["@ReturnDLLinfos", "GetDriverCCD_DLLinfos", "OPEN_Driver", "GetCCD_infos",
                 "GetClockModes", "GetCCD_tempe"] + \
                (["SetCCD_tempe", "GetCCD_tempe"] if set_point is not None else []) + \
                ["InitExposure", "CCDStatus", "StartReadoutCCD", "CCDStatus", "GetCCD_tempe", "CLOSE_Driver"]
        collapsed = [n for i, n in enumerate(names) if i == 0 or n != names[i - 1]]
        check(collapsed == steps, f"{name}: trace steps {collapsed}")
        check(all(ex[2] == len(ex[3]) for ex in exchanges), f"{name}: a trace answer lacks lines")
        open_line = [ex[0] for ex in exchanges if ex[0].startswith("OPEN_Driver")]
        check(open_line == ["OPEN_Driver ParamSetup1=" + ("TRUE" if "--high-speed" in arguments else "FALSE")],
              f"{name}: {open_line}")


# ---------------------------------------------------------------------------

SESSION_SCRIPT = """\
# A session without time stamps or temperatures: the same answers every time.
@ReturnDLLinfos
GetDriverCCD_DLLinfos
OPEN_Driver ParamSetup1=FALSE
GetCCD_infos CCD#=1
GetClockModes CCD#=1 ClockMode=1
GetClockModes CCD#=1 ClockMode=2
getccd_infos CCD#=1
"OPEN_Driver " ParamSetup1=FALSE
INIT_TDIMode
CCDStatus CCD#=3
Control_OPENCLOSE_Shutter ShutterCommand=TRUE
InitExposure CCD#=1 ClockMode=1 Exposure=0 BinningX=1 BinningY=1 X2=30 X1=21 Y2=12 Y1=11 ShutterOpen=1
@until EXPOSURE_COMPLETED CCDStatus CCD#=1
CCDStatus CCD#=1
AbortExposure CCD#=1
CLOSE_Driver
"""

READOUT_SCRIPT = """\
GetDriverCCD_DLLinfos
OPEN_Driver ParamSetup1=FALSE
GetCCD_infos CCD#=1
GetClockModes CCD#=1 ClockMode=1
InitExposure CCD#=1 ClockMode=1 Exposure=100 BinningX=1 BinningY=1 X2=30 X1=21 Y2=12 Y1=11 ShutterOpen=1
@until EXPOSURE_COMPLETED CCDStatus CCD#=1
@buffer 20
StartReadoutCCD CCD#=1 ImageAddress=$BUFFER
@until READOUT_COMPLETED CCDStatus CCD#=1
CLOSE_Driver
"""


def write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def answer_lines(text):
    return [unstamped(line) for line in text.splitlines() if not line.startswith("#")]


def test_script():
    script = work("session.script")
    write(script, SESSION_SCRIPT)
    # A first run leaves the setup key as the next runs find it.
    code, _, err = run_tool(["--script", script])
    check(code == 1, f"warm-up run: exit {code}, {err!r}")

    code, recorded, err = run_tool(["--script", script])
    # The script's commands that fail make the exit status nonzero.
    check(code == 1 and "commands failed" in err, f"recording run: exit {code}, {err!r}")
    transcript = work("session.transcript")
    write(transcript, recorded)
    for expected in [
        "< SystemName= flipro0",
        "< InfoCCD_NAME = Ambrel Sim CCD 3072",
        "! DLL Error : Keyword \"ClockMode\", value out of range : 2 not in Min=1.0  Max=1.0",
        "! DLL Error : Keyword \"CCD#\", value out of range : 3 not in Min=1.0  Max=2.0",
        "< FAILED Command not implemented",
        "< EXPOSURE_COMPLETED",
        "< FAILED no exposures pending",
        "< TypeDLL=200",
    ]:
        check(expected in answer_lines(recorded), f"the transcript lacks {expected!r}:\n{recorded}")

    # The transcript replays with the same answers.
    code, replayed, err = run_tool(["--script", transcript])
    check(code == 0, f"replay: exit {code}, {err!r}\n{replayed}")
    check("MISMATCH" not in replayed, f"replay reports mismatches:\n{replayed}")
    check(answer_lines(replayed) == answer_lines(recorded), "the replay's answers differ from the recording")
    check("# 16 steps, 16 compared, 0 differ, 0 failed" in replayed, f"replay summary: {replayed.splitlines()[-1:]}")

    # A transcript whose answers were changed shows each difference.
    tampered = recorded.replace("< InfoCCD_NAME = Ambrel Sim CCD 3072", "< InfoCCD_NAME = Other", 1)
    tampered = tampered.replace("< FAILED no exposures pending", "< SUCCES", 1)
    write(work("tampered.transcript"), tampered)
    code, out, err = run_tool(["--script", work("tampered.transcript")])
    check(code == 1, f"tampered replay: exit {code}")
    check(out.count("# MISMATCH") == 2, f"tampered replay: {out.count('# MISMATCH')} mismatches reported")
    check('expected "InfoCCD_NAME = Other", got "InfoCCD_NAME = Ambrel Sim CCD 3072"' in out,
          "tampered replay: the changed line is not named")
    check("2 of 16 answers differ" in err, f"tampered replay: {err!r}")

    # A whole exposure and readout in a script.
    write(work("readout.script"), READOUT_SCRIPT)
    code, out, err = run_tool(["--script", work("readout.script")])
    check(code == 0, f"readout script: exit {code}, {err!r}")
    lines = [unstamped(line) for line in out.splitlines()]
    check("< READOUT_COMPLETED" in lines, f"readout script: no completed readout:\n{out}")
    check(any(line.startswith("< TimeStamp=24") for line in lines), "readout script: no time stamp")
    check("> StartReadoutCCD CCD#=1 ImageAddress=$BUFFER" in lines, "readout script: the command as written")

    # Script errors: a buffer address without a buffer, an unknown directive.
    for text, message in [("StartReadoutCCD CCD#=1 ImageAddress=$BUFFER\n", "needs an @buffer"),
                          ("@frobnicate\n", "unknown directive")]:
        write(work("broken.script"), text)
        code, _, err = run_tool(["--script", work("broken.script")])
        check(code == 2 and message in err, f"broken script {text!r}: exit {code}, {err!r}")


# ---------------------------------------------------------------------------

def test_failures():
    empty = work("no-libfli")
    os.makedirs(empty, exist_ok=True)
    # A file of the library's name that is no library: the plug-in's answer
    # gives the system's reason after the not-found text.
    broken = work("broken-libfli")
    os.makedirs(broken, exist_ok=True)
    for name in ("libfli.dll", "libfli.so"):
        write(os.path.join(broken, name), "#" * 128)
    small = ["--window", "1,1,10,10", "--exposure", "0"]
    cases = [
        # name, environment, vendor folder, arguments, the text that must show
        ("no camera library", {}, empty, small,
         'GetDriverCCD_DLLinfos failed: FAILED-> "libfli.dll" : not found !'),
        ("camera library unloadable", {}, broken, small,
         'GetDriverCCD_DLLinfos failed: FAILED-> "libfli.dll" : not found ! ('),
        ("no camera attached", {"AMBREL_SIM_DEVICES": ""}, "full", small,
         "GetDriverCCD_DLLinfos: Warning : No FLI system attached!"),
        ("camera not connected", {"AMBREL_SIM_FAIL": "FLIOpen"}, "full", small,
         "OPEN_Driver failed: FAILED Call to FLIOpen has failed (Camera is not likely connected) !"),
        # The tool checks the window against the readout mode before the exposure.
        ("bad window", {}, "full", ["--window", "1,1,99999,10", "--readout-origin", "--exposure", "0"],
         "--window: 1,1,99999,10 reaches beyond the readout area of 3100 x 2070 pixels"),
        ("exposure refused", {"AMBREL_SIM_FAIL": "FLIExposeFrame"}, "full", small,
         "InitExposure failed: FAILED Call to FLIExposeFrame has failed !"),
        ("temperature unreadable", {"AMBREL_SIM_FAIL": "FLIGetTemperature"}, "full", small,
         "GetCCD_tempe failed: FAILED call to FLIGetTemperature has failed !"),
        ("cooling too slow", {}, "full", small + ["--cool", "-30", "--cool-timeout", "1"],
         "cooling: the sensor is at"),
        ("no plug-in", {}, "full", small + ["--plugin", work("Nothing.dll")], "cannot be loaded"),
    ]
    readout_cases = [
        # name, environment, the text that must show
        ("first row fails", {"AMBREL_SIM_FAIL": "FLIGrabRow"}, "the readout ended after 0 of 10 rows"),
        ("readout ends short", {"AMBREL_SIM_FAIL": "FLIGrabRow@4"}, "the readout ended after 4 of 10 rows"),
    ]
    for name, env, message in readout_cases:
        cases.append((name, env, "full", small, message))
    cases.append(("window beyond the visible area", {}, "full", ["--window", "1,1,3073,10", "--exposure", "0"],
                  "--window: 1,1,3073,10 reaches beyond the visible area of 3072 x 2048 pixels"))
    for name, env, vendor, arguments, message in cases:
        out_dir = work("out-" + name.replace(" ", "-"))
        shutil.rmtree(out_dir, ignore_errors=True)
        trace = work(name.replace(" ", "-") + ".trace")
        code, out, err = run_tool(arguments + ["--out", out_dir, "--trace", trace], env=env, vendor=vendor)
        check(code == 1, f"{name}: exit code {code}")
        check(message in err, f"{name}: stderr lacks {message!r}: {err!r}")
        good = [f for f in glob.glob(os.path.join(out_dir, "*.fits")) if not f.endswith("_FAILED.fits")]
        check(not good, f"{name}: a good-frame file was written: {good}")
        check(not glob.glob(os.path.join(out_dir, "*.png")), f"{name}: a preview was written")
        check(not glob.glob(os.path.join(out_dir, "*.part")), f"{name}: a temporary file was left")
        if name in ("first row fails", "readout ends short"):
            failed = glob.glob(os.path.join(out_dir, "failed", "*_FAILED.fits"))
            check(len(failed) == 1, f"{name}: the failed frame is not kept under a name that says so: {failed}")
            check(not glob.glob(os.path.join(out_dir, "*.fits")), f"{name}: a failed frame beside the good ones")
            if failed:
                with fits.open(failed[0]) as hdul:
                    check(hdul[0].header.get("READOUT") == "FAILED", f"{name}: READOUT = {hdul[0].header.get('READOUT')!r}")
            check("readout: 100 %" not in out, f"{name}: the progress claims a whole readout: {out!r}")
        if name == "no plug-in":
            continue
        names = [ex[0].split(" ")[0] for ex in transcript_exchanges(trace)]
        check(names and names[-1] == "CLOSE_Driver", f"{name}: the driver is not closed at the end: {names}")

    # Cooling that times out puts the set point back where the sensor was.
    sets = [ex[0] for ex in transcript_exchanges(work("cooling-too-slow.trace")) if ex[0].startswith("SetCCD_tempe")]
    check(sets and sets[0] == "SetCCD_tempe CCD#=1 Temperature=-30" and sets[-1] == "SetCCD_tempe CCD#=1 Temperature=20",
          f"cooling time-out: set points {sets}")

    # A sequence goes on after a failed frame only with --keep-going.
    for keep_going, frames in ((False, 1), (True, 2)):
        out_dir = work(f"out-keep-going-{keep_going}")
        code, out, err = run_tool(small + ["--count", "2", "--out", out_dir] + (["--keep-going"] if keep_going else []),
                                  env={"AMBREL_SIM_FAIL": "FLIGrabRow"})
        failed = glob.glob(os.path.join(out_dir, "failed", "*_FAILED.fits"))
        check(code == 1 and len(failed) == frames, f"--keep-going {keep_going}: exit {code}, failed files {failed}")

    # A close the camera refuses once no readout can still write a buffer
    # (it completed, or none began) is sent once and said plainly.
    refused_close = "ambrel-capture: CLOSE_Driver failed: FAILED call to FLICLOSE has failed !; the driver is not closed\n"
    close_cases = [
        # name, arguments, the good frames written
        ("close refused after a whole readout", small, 1),
        ("close refused before any frame", ["--window", "1,1,3073,10", "--exposure", "0"], 0),
    ]
    for name, arguments, frames in close_cases:
        out_dir = work("out-" + name.replace(" ", "-"))
        trace = work(name.replace(" ", "-") + ".trace")
        code, out, err = run_tool(arguments + ["--out", out_dir, "--trace", trace], env={"AMBREL_SIM_FAIL": "FLIClose"})
        closes = [ex for ex in transcript_exchanges(trace) if ex[0] == "CLOSE_Driver"]
        check(code == 1 and err.endswith(refused_close), f"{name}: exit {code}, {err!r}")
        check(len(closes) == 1, f"{name}: CLOSE_Driver sent {len(closes)} times")
        written = glob.glob(os.path.join(out_dir, "*.fits"))
        check(len(written) == frames, f"{name}: frames written {written}")

    # Bad values and a bad folder are refused before the camera is touched:
    # no trace is even begun.
    blocker = work("a-file")
    write(blocker, "not a folder")
    before = [
        (["--cool", "200"], 2, "--cool: 200 C is out of range: -100 C to 50 C"),
        (["--exposure", "-5"], 2, "--exposure: -5 s is out of range: 0 s to 3600 s"),
        (["--count", "0"], 2, "--count: 0 is out of range"),
        (["--frobnicate"], 2, "not expected: --frobnicate"),
        (["--exposure", "long"], 2, "--exposure = long"),
        (["--plan", work("no-such.plan")], 2, "no-such.plan: cannot be read"),
        (["--script", work("no-such.script")], 2, "cannot read"),
        (["--out", os.path.join(blocker, "frames")], 1, "the output folder"),
    ]
    for arguments, status, message in before:
        trace = work("before.trace")
        if os.path.exists(trace):
            os.remove(trace)
        code, _, err = run_tool(arguments + ["--trace", trace])
        check(code == status and message in err, f"{arguments}: exit {code}, {err!r}")
        check(not os.path.exists(trace), f"{arguments}: the camera was touched before the refusal")


# ---------------------------------------------------------------------------

def sky_frame(name, arguments, seed="sky:7"):
    code, out, err = run_tool(["--window", "401,301,800,600", "--readout-origin", "--out", ARGS.work, "--name", name,
                               "--no-png"] + arguments, env={"AMBREL_SIM_SCENE": seed})
    check(code == 0, f"{name}: exit {code}, {err!r}")
    with fits.open(work(name + ".fits")) as hdul:
        return hdul[0].data.astype(np.int32)


def blob_pixels(frame, threshold):
    """Pixels above the threshold with at least four neighbours above it too."""
    above = (frame > threshold).astype(np.int32)
    padded = np.pad(above, 1)
    neighbours = sum(padded[1 + dy:padded.shape[0] - 1 + dy, 1 + dx:padded.shape[1] - 1 + dx]
                     for dy in (-1, 0, 1) for dx in (-1, 0, 1) if (dy, dx) != (0, 0))
    return int(((above == 1) & (neighbours >= 4)).sum())


def test_sky():
    light = sky_frame("sky-light", ["--exposure", "1"])
    again = sky_frame("sky-again", ["--exposure", "1"])
    short_dark = sky_frame("sky-dark-short", ["--exposure", "0.5", "--dark"])
    dark = sky_frame("sky-dark", ["--exposure", "1.5", "--dark"])
    check(light.shape == (300, 400), f"sky frame shape {light.shape}")
    check(np.array_equal(light, again), "the same seed gave a different frame")

    background = np.median(light)
    # Bias 1000 ADU, about 25 e-/s of sky and a little dark current at 1.5 e-/ADU.
    check(1012 <= background <= 1025, f"sky background {background}")
    # Stars spread over neighbouring pixels; hot pixels stand alone.
    stars = blob_pixels(light, background + 50)
    check(stars >= 20, f"too few star pixels: {stars}")

    level = np.median(dark)
    check(998 <= level <= 1006, f"dark frame level {level}")
    check(level < background - 8, "the dark frame holds sky light")
    check(blob_pixels(dark, level + 50) == 0, "a dark frame shows stars")
    hot = dark > level + 100
    check(10 <= hot.sum() <= 0.002 * dark.size, f"hot pixels in the dark frame: {hot.sum()}")
    # Dark current grows with the exposure time, in hot pixels and in the rest.
    check(np.all(short_dark[hot] < dark[hot]), "hot pixels do not grow with the exposure time")
    ordinary = ~hot & (short_dark < level + 100)
    growth = dark[ordinary].mean() - short_dark[ordinary].mean()
    check(0.5 <= growth <= 1.5, f"ordinary pixels grow by {growth:.3f} ADU from 0.5 s to 1.5 s")


def header_of(path):
    with fits.open(path) as hdul:
        return hdul[0].header.copy()


def stamped_exchanges(path):
    """The plug-in calls of a transcript: (milliseconds, command line, answer lines)."""
    calls = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            match = STAMP.match(line)
            text = unstamped(line)
            if match and text.startswith("> "):
                calls.append((int(match.group(1)), text[2:], []))
            elif text.startswith("< ") and calls:
                calls[-1][2].append(text[2:])
    return calls


def test_ramp_reaches_its_target():
    # A target already within the tolerance of the sensor: the ramp still
    # sends its set point step by step to the target, and only then does the
    # sensor's settling count. 0.5 C at 12 C a minute takes 2.5 s.
    trace = work("near-target.trace")
    code, out, err = run_tool(["-t", "dark", "-e", "0", "--window", "1,1,16,16", "--cool", "19.5",
                               "--cool-rate", "12", "--tolerance", "0.6", "--settle", "0.2",
                               "--out", work("out-near-target"), "--trace", trace, "--progress", "lines"])
    check(code == 0, f"ramp to a near target: exit {code}, {err!r}")
    calls = stamped_exchanges(trace)
    first_exposure = next((k for k, call in enumerate(calls) if call[1].startswith("InitExposure")), len(calls))
    points = [(ms, float(command.split("Temperature=")[1])) for ms, command, _ in calls[:first_exposure]
              if command.startswith("SetCCD_tempe")]
    values = [value for _, value in points]
    check(len(values) >= 3 and values[-1] == 19.5 and all(a > b for a, b in zip(values, values[1:])),
          f"ramp to a near target: the set points sent before the exposure {values}")
    if points and first_exposure < len(calls):
        took = calls[first_exposure][0] - points[0][0]
        check(took >= 2400, f"ramp to a near target: exposed {took} ms after the ramp began, before it could end")


def test_flat_follows_the_level_above_the_bias():
    # Each next flat exposure is the last one scaled by (target - bias) /
    # (median - bias), the bias being the median of the run's last bias
    # frame, within the set's limits, in whole milliseconds.
    plan = work("flats.plan")
    target, shortest, longest = 9000.0, 0.01, 1.0
    write(plan, f"bias count=2\nflat exposure=0.05 count=4 target={target:g} min={shortest:g} max={longest:g}\n")
    out_dir = work("out-flats")
    code, out, err = run_tool(["--plan", plan, "--window", "1,1,64,64", "--out", out_dir, "--no-png",
                               "--progress", "none", "--name", "{type}_{n:04}"], env={"AMBREL_SIM_SCENE": "flat:3"})
    check(code == 0, f"flats after a bias: exit {code}, {err!r}")
    # The trials kept apart belong to the chain of exposures as well.
    frames = sorted(glob.glob(os.path.join(out_dir, "*.fits")) + glob.glob(os.path.join(out_dir, "rejected", "*.fits")),
                    key=lambda f: fits.getheader(f)["JD"])
    kinds = [fits.getheader(f)["IMAGETYP"] for f in frames]
    good = kinds[:2] == ["Bias Frame"] * 2 and kinds.count("Flat Field") == 4 and \
        set(kinds[2:]) <= {"Flat Field", "Rejected Flat Field"}
    check(good, f"flats after a bias: frames {kinds}")
    if not good:
        return

    def median(path):
        # The tool's median: the middle value, the upper one of an even count.
        values = np.sort(fits.getdata(path).astype(np.int64), axis=None)
        return float(values[values.size // 2])

    bias = median(frames[1])
    flats = frames[2:]
    exposures = [int(round(fits.getheader(f)["EXPTIME"] * 1000)) for f in flats]
    check(exposures[0] == 50, f"the first flat takes the plan's exposure: {exposures}")
    for k in range(1, len(flats)):
        level = median(flats[k - 1]) - bias
        seconds = exposures[k - 1] / 1000.0
        if level > 1.0:
            seconds *= (target - bias) / level
        seconds = min(max(seconds, shortest), longest)
        expected = max(1, int(math.floor(seconds * 1000.0 + 0.5)))
        check(exposures[k] == expected,
              f"flat {k + 1}: {exposures[k]} ms after a median {median(flats[k - 1]):.0f} over a bias {bias:.0f}, "
              f"expected {expected} ms")
    check(abs(median(flats[-1]) - target) < 0.03 * target,
          f"the last flat's median {median(flats[-1]):.0f} is near the target {target:.0f}")


def test_sequence():
    out_dir = work("night")
    long_object = "Orion Nebula M42 with the Trapezium cluster and the Running Man nebula nearby"
    facts = ["--object", long_object, "--filter", "Ha", "--telescope", "Newton 200/800",
             "--observer", "The Observatory Club", "--focal-length", "800", "--aperture", "200",
             "--site-lat", "48.25", "--site-long=-3.5", "--ra", "05:35:17.3", "--dec", "-05:23:28",
             "--egain", "1.5"]
    window = ["--window", "1,1,64,48"]
    runs = [
        # label, arguments, frames, type word, IMAGETYP, EXPTIME
        ("bias", ["-t", "bias", "-n", "2"], 2, "bias", "Bias Frame", 0.0),
        ("dark", ["-t", "dark", "-e", "0.3"], 1, "dark", "Dark Frame", 0.3),
        ("flat", ["-t", "flat", "-e", "0.1"], 1, "flat", "Flat Field", 0.1),
        ("light", ["-e", "0.2", "-n", "2", "-d", "0.3"], 2, "light", "Light Frame", 0.2),
    ]
    files = {}
    for label, arguments, frames, word, title, seconds in runs:
        trace = work(label + ".trace")
        code, out, err = run_tool(arguments + window + facts + ["--out", out_dir, "--raw", "--trace", trace,
                                                                "--name", "{object}_{type}_{exp}s_{n:04}"])
        check(code == 0, f"{label}: exit {code}, {err!r}")
        pattern_ = os.path.join(out_dir, f"Orion_Nebula_M42_*_{word}_*s_*.fits")
        written = sorted(glob.glob(pattern_))
        files[label] = written
        check(len(written) == frames, f"{label}: files {written}")
        numbers = [int(re.search(r"_(\d{4})\.fits$", f).group(1)) for f in written]
        check(numbers == list(range(1, frames + 1)), f"{label}: counters {numbers}")
        check(all(os.path.exists(f[:-5] + ".png") and os.path.exists(f[:-5] + ".raw") for f in written),
              f"{label}: a preview or raw buffer is missing")
        for path in written:
            ok, report = fitsverify(path)
            check(ok, f"{label}: fitsverify on {path}:\n{report}")
            header = header_of(path)
            wanted = {"IMAGETYP": title, "EXPTIME": seconds, "EXPOSURE": seconds, "OBJECT": long_object,
                      "FILTER": "Ha", "TELESCOP": "Newton 200/800", "OBSERVER": "The Observatory Club",
                      "FOCALLEN": 800.0, "APTDIA": 200.0, "SITELAT": 48.25, "SITELONG": -3.5,
                      "OBJCTRA": "05 35 17.30", "OBJCTDEC": "-05 23 28.0", "EGAIN": 1.5,
                      "XORGSUBF": 0, "YORGSUBF": 0, "LONGSTRN": "OGIP 1.0",
                      "READOUTM": "Standard readout mode, normal speed"}
            for key, value in wanted.items():
                check(header.get(key) == value, f"{label}: {key} = {header.get(key)!r}, expected {value!r}")
            check(abs(header["MJD-OBS"] - (header["JD"] - 2400000.5)) < 1e-9, f"{label}: MJD-OBS {header['MJD-OBS']}")
            check("CCD-TEMP" in header and "CCDTEMP2" in header, f"{label}: the start and end temperatures")
            check("SET-TEMP" not in header, f"{label}: SET-TEMP without cooling")
            # astropy's pixels are the host buffer as received.
            raw = np.fromfile(path[:-5] + ".raw", dtype="<u2").reshape(48, 64)
            check(np.array_equal(fits.getdata(path), raw), f"{label}: {path} differs from the host buffer")
        # Shutter and exposure time as the plug-in was asked.
        inits = [ex[0] for ex in transcript_exchanges(trace) if ex[0].startswith("InitExposure")]
        shutter = "ShutterOpen=1" if word in ("light", "flat") else "ShutterOpen=0"
        check(len(inits) == frames and all(shutter in i and f"Exposure={round(seconds * 1000)} " in i for i in inits),
              f"{label}: {inits}")
    # The delay between two lights shows in the transcript's times.
    stamps = []
    for line in open(work("light.trace"), encoding="utf-8").read().splitlines():
        m = STAMP.match(line)
        if m and unstamped(line).startswith("> InitExposure"):
            stamps.append(int(m.group(1)))
    check(len(stamps) == 2 and stamps[1] - stamps[0] >= 300 + 200, f"--delay: InitExposure at {stamps}")

    # Names never collide: the same bias run again takes numbers 3 and 4,
    # --overwrite replaces 1 and 2.
    first = {f: os.path.getmtime(f) for f in files["bias"]}
    code, _, err = run_tool(["-t", "bias", "-n", "2"] + window + facts + ["--out", out_dir])
    biases = sorted(glob.glob(os.path.join(out_dir, "*_bias_*.fits")))
    check(code == 0 and [b[-9:-5] for b in biases] == ["0001", "0002", "0003", "0004"], f"second bias run: {biases}")
    check(all(os.path.getmtime(f) == t for f, t in first.items()), "the second run changed earlier files")
    time.sleep(1.1)
    code, _, err = run_tool(["-t", "bias", "-n", "2", "--overwrite"] + window + facts + ["--out", out_dir])
    biases = sorted(glob.glob(os.path.join(out_dir, "*_bias_*.fits")))
    check(code == 0 and len(biases) == 4 and all(os.path.getmtime(f) > t for f, t in first.items()),
          f"--overwrite: {biases}")
    check(not glob.glob(os.path.join(out_dir, "*.part")), "a temporary file was left")

    # A full visible frame, binned, starts at the first visible pixel.
    code, _, err = run_tool(["-t", "bias", "-b", "4", "--out", out_dir, "--name", "full", "--no-png"])
    header = header_of(os.path.join(out_dir, "full.fits")) if code == 0 else {}
    check(code == 0 and header.get("NAXIS1") == 768 and header.get("NAXIS2") == 512 and
          header.get("XORGSUBF") == 0 and header.get("YORGSUBF") == 0, f"full frame: exit {code}, {err!r}")

    # Gentle cooling and the warm-up: the set point moves in steps, the
    # sensor settles, and at the end the set point is back at ambient.
    trace = work("cooling.trace")
    code, out, err = run_tool(["-t", "dark", "-e", "0.1", "--cool", "17", "--cool-rate", "90", "--settle", "1",
                               "--tolerance", "0.3", "--warm-up", "--warm-rate", "120", "--out", out_dir,
                               "--name", "cooled"] + window + ["--trace", trace])
    check(code == 0, f"cooling and warm-up: exit {code}, {err!r}")
    points = [float(ex[0].split("Temperature=")[1]) for ex in transcript_exchanges(trace)
              if ex[0].startswith("SetCCD_tempe")]
    down = points[:points.index(17.0) + 1] if 17.0 in points else []
    check(len(down) >= 3 and all(a > b for a, b in zip(down, down[1:])), f"cooling steps: {points}")
    check(points and points[-1] == 20.0 and len(points) > len(down) + 2, f"warm-up steps: {points}")
    # The warm-up says so, with its own target; no cooling line names ambient.
    check(re.search(r"^warm-up: [\d.-]+ C, warming to 20\.0 C", out, re.MULTILINE) is not None and
          re.search(r"^cooling: .*set point 20\.0 C", out, re.MULTILINE) is None,
          f"the warm-up's wording: {[l for l in out.splitlines() if 'C, ' in l][-3:]}")
    header = header_of(os.path.join(out_dir, "cooled.fits")) if code == 0 else {}
    check(header.get("SET-TEMP") == 17.0 and abs(header.get("CCD-TEMP", 99) - 17.0) <= 0.3,
          f"cooled frame: SET-TEMP {header.get('SET-TEMP')}, CCD-TEMP {header.get('CCD-TEMP')}")

    # The tool's own transcript replays with its waits and no difference
    # once the volatile keys are left out.
    code, replayed, err = run_tool(["--script", work("light.trace"), "--ignore-volatile"])
    check(code == 0 and "MISMATCH" not in replayed, f"replay of the light transcript: exit {code}, {err!r}")
    check(re.search(r"# \d+ steps, \d+ compared, 0 differ, 0 failed", replayed) is not None,
          f"replay summary: {replayed.splitlines()[-1:]}")
    code, replayed, err = run_tool(["--script", work("light.trace")])
    check(code == 1 and "TimeStamp" in replayed, f"replay without --ignore-volatile: exit {code}")
    test_plans()


def table_rows(out):
    """The rows of the summary table: set, type, wanted, written, failed, apart, saturated, files."""
    return re.findall(r"^(\d+) +(\w+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  (.+)$", out, re.MULTILINE)


def test_set_names():
    # Sets of another binning or filter never share a file sequence: the
    # default template carries {filter} and {bin}, each set counts from 1.
    plan = work("sets.plan")
    write(plan, "bias count=2 bin=1 delay=1\nbias count=2 bin=2 delay=1\nflat exposure=0.1 count=1 filter=L\n"
                "flat exposure=0.1 count=1 filter=R\n")
    out_dir = work("out-sets")
    code, out, err = run_tool(["--plan", plan, "--window", "1,1,16,16", "--out", out_dir, "--progress", "none",
                               "--no-png"])
    names = sorted(os.path.basename(f) for f in glob.glob(os.path.join(out_dir, "*.fits")))
    check(code == 0 and names == ["frame_bias_none_1x1_0s_0001.fits", "frame_bias_none_1x1_0s_0002.fits",
                                  "frame_bias_none_2x2_0s_0001.fits", "frame_bias_none_2x2_0s_0002.fits",
                                  "frame_flat_L_1x1_0.1s_0001.fits", "frame_flat_R_1x1_0.1s_0001.fits"],
          f"set names: exit {code}, {names}, {err!r}")
    # What is left of the set and of the night after each frame, down to nothing.
    left = re.findall(r"^Left: +(\d+):(\d\d) in the set, (\d+):(\d\d) in the night$", out, re.MULTILINE)
    nights = [int(m) * 60 + int(s) for _, _, m, s in left]
    check(len(left) == 6 and nights == sorted(nights, reverse=True) and left[-1] == ("0", "00", "0", "00") and
          nights[0] >= 2 and left[0][:2] == ("0", "01"), f"time left: {left}")
    # Paths as the system writes them: "\" under Windows, "/" natively.
    wrote = [line.split("Wrote:", 1)[1].strip() for line in out.splitlines() if line.startswith("Wrote:")]
    foreign = "/" if ARGS.runner else "\\"
    check(len(wrote) == 6 and not any(foreign in path for path in wrote), f"printed paths: {wrote}")

    # A template of the user's that would mix such sets is refused before the camera is touched.
    cases = [
        # label, template, exit, words in the message
        ("neither", "{type}_{n:04}", 2, "add {filter} and {bin}"),
        ("no filter", "{type}_{bin}_{n:04}", 2, "(filter L and R) one sequence of names; add {filter}"),
        ("both", "{type}_{filter}_{bin}_{n:04}", 0, ""),
    ]
    for label, template, status, words in cases:
        trace = work(f"sets-{label.replace(' ', '-')}.trace")
        code, out, err = run_tool(["--plan", plan, "--window", "1,1,16,16", "--out", work("out-sets-" + label),
                                   "--name", template, "--progress", "none", "--trace", trace])
        check(code == status and words in err and os.path.exists(trace) == (status == 0),
              f"--name {template}: exit {code}, {err!r}")


def test_flat_targets():
    # A flat set with a target keeps only flats near it as Flat Field; its
    # trials, flats beyond its limits and saturated ones go apart, reported
    # and retaken, at most ten; a saturated frame is flagged where it is
    # reported and counted in the table.
    sky = "sky:2026:flats-under=1.5"
    cases = [
        # label, scene, plan line, options, exit, written, failed, apart (at least), saturated (at least), tolerance %
        ("saturated first", "sky:2026:flats-under=5", "flat exposure=3 count=3 bin=2 target=20000 max=4", [],
         0, 3, 0, 1, 1, 10),
        ("tight tolerance", sky, "flat exposure=0.3 count=2 bin=2 target=20000 max=1.4", ["--flat-tolerance", "2"],
         0, 2, 0, 1, 0, 2),
        ("beyond max", sky, "flat exposure=0.02 count=2 bin=2 target=20000 min=0.01 max=0.02", [], 1, 0, 2, 10, 0, 10),
    ]
    for label, scene, line, options, status, written, failed, apart, saturated, tolerance in cases:
        name = label.replace(" ", "-")
        plan = work(name + ".plan")
        write(plan, line + "\n")
        out_dir = work("out-" + name)
        code, out, err = run_tool(["--plan", plan, "--out", out_dir, "--progress", "none", "--no-png"] + options,
                                  env={"AMBREL_SIM_SCENE": scene})
        rows = table_rows(out)
        check(code == status and len(rows) == 1, f"{label}: exit {code}, {rows}, {err!r}")
        if len(rows) != 1:
            continue
        row = rows[0]
        check(int(row[3]) == written and int(row[4]) == failed and int(row[5]) >= apart and int(row[6]) >= saturated,
              f"{label}: table {row}")
        flats = sorted(glob.glob(os.path.join(out_dir, "*.fits")))
        medians = [float(np.median(fits.getdata(f))) for f in flats]
        check(len(flats) == written and all(fits.getheader(f)["IMAGETYP"] == "Flat Field" for f in flats) and
              all(abs(m - 20000) <= tolerance / 100 * 20000 for m in medians), f"{label}: flats {medians}")
        # The set's own flats are numbered from 1 without gaps; those kept apart have their own numbers.
        counters = sorted(f[-9:-5] for f in flats)
        check(counters == ["%04d" % n for n in range(1, written + 1)], f"{label}: the flats' numbers {counters}")
        kept = sorted(glob.glob(os.path.join(out_dir, "rejected", "*_REJECTED.fits")), key=lambda f: fits.getheader(f)["JD"])
        check(len(kept) == int(row[5]) and all(fits.getheader(f)["IMAGETYP"] == "Rejected Flat Field" for f in kept),
              f"{label}: kept apart {kept}")
        flagged = re.findall(r"^Pixels: .*; SATURATED: [\d.]+ % of the pixels at full scale$", out, re.MULTILINE)
        check(len(flagged) == int(row[6]), f"{label}: {len(flagged)} frames flagged, the table says {row[6]}")
        check(err.count("kept apart (") == int(row[5]), f"{label}: frames kept apart not reported: {err!r}")
        if label == "saturated first" and kept:
            history = str(fits.getheader(kept[0]).get("HISTORY", ""))
            check("saturated" in history, f"{label}: the first flat's reason {history!r}")
        if label == "beyond max":
            check("10 flats kept apart, none near the target" in err, f"{label}: the bound {err!r}")


def test_plans():
    test_set_names()
    test_flat_targets()

    test_ramp_reaches_its_target()
    test_flat_follows_the_level_above_the_bias()


# ---------------------------------------------------------------------------

def interrupted_run(name, arguments, phases, env=None):
    trace = work(name + ".trace")
    out_dir = work("out-" + name)
    environment = {"AMBREL_CAPTURE_TEST_INTERRUPT": phases}
    environment.update(env or {})
    code, out, err = run_tool(arguments + ["--out", out_dir, "--trace", trace, "--name", "frame"], env=environment)
    print(f"{name}: " + " / ".join(line for line in err.splitlines() if "test hook" in line), flush=True)
    exchanges = transcript_exchanges(trace)
    return code, out, err, exchanges, out_dir


def test_abort():
    long_exposure = ["--window", "1,1,40,40", "--exposure", "20", "--progress", "bar"]
    slow_readout = ["--window", "1,1,40,60", "--exposure", "0", "--progress", "bar"]
    slow = {"AMBREL_SIM_DELAY": "FLIGrabRow:40"}
    interrupted = (130, "interrupted (Ctrl-C)")
    closed = (143, "stopped (the console closed, or the system ends the session)")
    cases = [
        # name, arguments, phases, environment, aborted exposure, frame kept, exit and words
        ("exposure", long_exposure, "exposure", {}, True, False, interrupted),
        ("readout", slow_readout, "readout", slow, False, True, interrupted),
        ("readout twice", slow_readout, "readout,readout", slow, False, False, interrupted),
        ("cooling", long_exposure + ["--cool", "-20"], "cooling", {}, False, False, interrupted),
        # A console close leaves seconds: the exposure aborted, the readout not waited for.
        ("close in the exposure", long_exposure, "close:exposure", {}, True, False, closed),
        ("close in the readout", slow_readout, "close:readout", slow, False, False, closed),
    ]
    for name, arguments, phases, env, aborted, kept, (status, words) in cases:
        code, out, err, exchanges, out_dir = interrupted_run(name.replace(" ", "-"), arguments, phases, env)
        names = [ex[0].split(" ")[0] for ex in exchanges]
        check(code == status, f"{name}: exit {code}, {err!r}")
        check(words in err and "the driver is closed" in err, f"{name}: message {err!r}")
        check(names and names[-1] == "CLOSE_Driver", f"{name}: the driver is not closed last: {names[-3:]}")
        check(("AbortExposure" in names) == aborted, f"{name}: AbortExposure in {names}")
        check(out.endswith("\n") and not out.endswith("\r"), f"{name}: the progress bar is left mid-line: {out[-80:]!r}")
        frames = glob.glob(os.path.join(out_dir, "*.fits"))
        check(bool(frames) == kept, f"{name}: frames {frames}")
        if kept and frames:
            check(fits.getdata(frames[0]).shape == (60, 40), f"{name}: the waited-out frame")
        if name == "cooling":
            sets = [ex[0] for ex in exchanges if ex[0].startswith("SetCCD_tempe")]
            check(sets[-1:] == ["SetCCD_tempe CCD#=1 Temperature=20"], f"{name}: set point left at {sets}")

    # Real signals from outside, natively (under Wine the test hook above
    # generates the console events instead): each aborts the exposure and
    # closes the driver.
    if not ARGS.runner:
        for sent, status, words in ((signal.SIGINT, 130, "interrupted (Ctrl-C)"),
                                    (signal.SIGTERM, 143, "stopped (the console closed"),
                                    (signal.SIGHUP, 143, "stopped (the console closed")):
            trace = work(f"signal-{sent.name}.trace")
            command = [ARGS.tool, "--vendor-dir", os.path.join(ARGS.sim, "full"), "--out", work("out-signal"),
                       "--trace", trace] + long_exposure
            environment = dict(os.environ, XDG_CONFIG_HOME=work("config"))
            process = subprocess.Popen(command, cwd=ARGS.work, env=environment, stdout=subprocess.PIPE,
                                       stderr=subprocess.PIPE, text=True)
            time.sleep(1.5)
            process.send_signal(sent)
            out, err = process.communicate(timeout=60)
            names = [ex[0].split(" ")[0] for ex in transcript_exchanges(trace)]
            check(process.returncode == status and names[-2:] == ["AbortExposure", "CLOSE_Driver"] and words in err,
                  f"{sent.name}: exit {process.returncode}, {names[-3:]}, {err!r}")


# ---------------------------------------------------------------------------

def shown_path(text):
    """A path as the tool printed it, with "/" (Windows prints "\\" after the folder)."""
    return text.strip().replace("\\", "/")


def wrote_lines(out):
    return [shown_path(line.split("Wrote:", 1)[1]) for line in out.splitlines() if line.startswith("Wrote:")]


def frame_reports(out):
    """(JD printed in the frame summary, files written) for each frame."""
    frames = []
    for line in out.splitlines():
        match = re.match(r"Start: .*\(JD ([\d.]+)\)", line)
        if match:
            frames.append([float(match.group(1)), []])
        elif line.startswith("Wrote:") and frames:
            frames[-1][1].append(shown_path(line.split("Wrote:", 1)[1]))
    return frames


def tool_command(arguments, env=None):
    command = ([ARGS.runner] if ARGS.runner else []) + [ARGS.tool, "--vendor-dir", os.path.join(ARGS.sim, "full")]
    environment = dict(os.environ, XDG_CONFIG_HOME=work("config"))
    for name in ("AMBREL_SIM_SCENE", "AMBREL_SIM_FAIL", "AMBREL_SIM_DEVICES", "AMBREL_SIM_DELAY",
                 "AMBREL_SIM_CRASH", "AMBREL_SIM_EXIT", "AMBREL_WORKER_DEVICE", "AMBREL_CAPTURE_TEST_INTERRUPT"):
        environment.pop(name, None)
    environment.update(env or {})
    return command + arguments, environment


def crashed(code, err):
    return code < 0 or code > 130 or "Sanitizer" in err or "page fault" in err.lower()


def test_concurrent():
    # Three runs write one folder at the same moment, with the same names:
    # every "Wrote" line is a file of that run, and none is lost.
    out_dir = work("together")
    arguments = ["--window", "1,1,16,16", "--exposure", "0", "--count", "8", "--object", "both", "--out", out_dir,
                 "--progress", "none"]
    runs = []
    for index in range(3):
        # Each run its own settings folder: only the output folder is shared.
        command, environment = tool_command(arguments, {"XDG_CONFIG_HOME": work(f"config-{index}")})
        runs.append(subprocess.Popen(command, cwd=ARGS.work, env=environment, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True))
    outcomes = [(run.wait(timeout=180), run.stdout.read(), run.stderr.read()) for run in runs]
    claimed = []
    for index, (code, out, err) in enumerate(outcomes):
        check(code == 0, f"concurrent run {index}: exit {code}, {err!r}")
        for julian, files in frame_reports(out):
            claimed += files
            for path in files:
                check(os.path.exists(path), f"concurrent run {index}: wrote {path}, which is not there")
                if path.endswith(".fits") and os.path.exists(path):
                    with fits.open(path) as hdul:
                        check(abs(hdul[0].header["JD"] - julian) < 1e-7,
                              f"concurrent run {index}: {path} holds another run's frame")
    check(len(claimed) == 3 * 8 * 2, f"concurrent runs: {len(claimed)} files reported")
    check(len(set(claimed)) == len(claimed), f"concurrent runs: one file reported twice: {sorted(claimed)}")
    present = sorted(glob.glob(os.path.join(out_dir, "*")))
    check(len(present) == len(claimed), f"concurrent runs: {len(present)} files in the folder, {len(claimed)} reported")


def mount_tmpfs(path, size):
    os.makedirs(path, exist_ok=True)
    result = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size}", "tmpfs", path], capture_output=True,
                            text=True)
    return result.returncode == 0


def fill(folder, leave):
    """Fills the file system of `folder` until `leave` bytes stay free."""
    stat = os.statvfs(folder)
    free = stat.f_bavail * stat.f_frsize
    with open(os.path.join(folder, "filler"), "wb") as f:
        f.write(b"\0" * max(0, free - leave))


def test_disk_full():
    if os.geteuid() != 0:
        print("disk full: skipped, a small tmpfs needs root to be mounted", flush=True)
        return
    disk_reasons = ("No space left on device", "not enough space on the disk", "Disk full")
    # 300 x 300 pixels: a FITS file of 183 KB, a preview of up to 92 KB.
    frame = ["--window", "1,1,300,300", "--progress", "none", "--name", "full_{n:04}"]
    cases = [
        # label, bytes left free once the exposure runs, the files that stay
        ("no room for the FITS file", 100_000, []),
        ("no room for the preview", 200_000, ["full_0001.fits"]),
    ]
    for label, leave, kept in cases:
        disk = work("disk-" + label.replace(" ", "-"))
        if not mount_tmpfs(disk, "1m"):
            print(f"{label}: skipped, tmpfs not mounted", flush=True)
            return
        try:
            # The sky's noise makes a preview that does not pack small.
            command, environment = tool_command(frame + ["--exposure", "6", "--out", disk],
                                                {"AMBREL_SIM_SCENE": "sky:3"})
            run = subprocess.Popen(command, cwd=ARGS.work, env=environment, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, text=True)
            time.sleep(3)  # the checks before the exposure are done
            fill(disk, leave)
            out, err = run.communicate(timeout=120)
            names = sorted(os.path.relpath(p, disk) for p in glob.glob(os.path.join(disk, "**"), recursive=True)
                           if os.path.isfile(p) and not p.endswith("filler"))
            check(run.returncode == 1, f"{label}: exit {run.returncode}, {err!r}")
            check(any(reason in err for reason in disk_reasons) and "cannot write" in err,
                  f"{label}: the system's reason is not said: {err!r}")
            check(names == kept, f"{label}: files left {names}, expected {kept}")
            check([os.path.relpath(p, disk) for p in wrote_lines(out)] == kept,
                  f"{label}: Wrote lines {wrote_lines(out)}")
            if kept:
                ok, report = fitsverify(os.path.join(disk, kept[0]))
                check(ok, f"{label}: the FITS file written is not whole:\n{report}")
                check("is in " in err, f"{label}: the frame's file is not named: {err!r}")
            # The next run finds the disk full before it exposes.
            trace = work(label.replace(" ", "-") + ".trace")
            command, environment = tool_command(frame + ["--exposure", "1", "--out", disk, "--trace", trace])
            result = subprocess.run(command, cwd=ARGS.work, env=environment, capture_output=True, text=True,
                                    timeout=120)
            exchanges = [ex[0].split(" ")[0] for ex in transcript_exchanges(trace)]
            check(result.returncode == 1 and "not enough free space" in result.stderr,
                  f"{label}, next run: exit {result.returncode}, {result.stderr!r}")
            check("InitExposure" not in exchanges and exchanges[-1:] == ["CLOSE_Driver"],
                  f"{label}, next run: exposed on a full disk: {exchanges}")
        finally:
            subprocess.run(["umount", disk], capture_output=True)


def test_readout_timeout():
    # The readout outlasts --timeout and then the close's own wait: the
    # buffer stays until a close succeeds, and nothing faults.
    out_dir = work("out-readout-timeout")
    trace = work("readout-timeout.trace")
    code, out, err = run_tool(["--window", "1,1,40,300", "--exposure", "0", "--timeout", "1", "--out", out_dir,
                               "--trace", trace, "--progress", "none"], env={"AMBREL_SIM_DELAY": "FLIGrabRow:45"})
    check(not crashed(code, err) and code == 1, f"readout time-out: exit {code}, {err[-600:]!r}")
    check("the readout has not completed within 1 s" in err, f"readout time-out: reason {err!r}")
    check("CLOSE_Driver failed" in err and "sent again" in err, f"readout time-out: the close {err!r}")
    closes = [ex for ex in transcript_exchanges(trace) if ex[0] == "CLOSE_Driver"]
    check(len(closes) >= 2 and closes[-1][3][:1] == ["SUCCES"],
          f"readout time-out: closes {[(c[3][:2]) for c in closes]}")
    failed = glob.glob(os.path.join(out_dir, "failed", "*_FAILED.fits"))
    check(len(failed) == 1, f"readout time-out: failed frame {failed}")

    # Ctrl-C twice during that readout: the close is sent at once and fails;
    # the message says so, and the buffer the readout writes stays.
    code, out, err, exchanges, _ = interrupted_run(
        "readout-timeout-twice", ["--window", "1,1,40,300", "--exposure", "0", "--progress", "none"],
        "readout,readout", {"AMBREL_SIM_DELAY": "FLIGrabRow:45"})
    check(not crashed(code, err) and code == 130, f"Ctrl-C twice, long readout: exit {code}, {err[-600:]!r}")
    check("CLOSE_Driver failed" in err and "the driver is closed" not in err,
          f"Ctrl-C twice, long readout: message {err!r}")


def test_failed_frame_is_no_light():
    import ccdproc
    out_dir = work("out-short")
    small = ["--window", "1,1,10,10", "--exposure", "0", "--out", out_dir, "--progress", "none"]
    code, _, err = run_tool(small + ["--name", "good"])
    check(code == 0, f"good light: exit {code}, {err!r}")
    code, out, err = run_tool(small + ["--name", "short"], env={"AMBREL_SIM_FAIL": "FLIGrabRow@4"})
    check(code == 1, f"short light: exit {code}, {err!r}")
    failed = os.path.join(out_dir, "failed", "short_FAILED.fits")
    check(os.path.exists(failed), f"short light: {failed} missing")
    lights = ccdproc.ImageFileCollection(out_dir).files_filtered(imagetyp="Light Frame")
    check(list(lights) == ["good.fits"], f"lights of the folder: {list(lights)}")
    inside = ccdproc.ImageFileCollection(os.path.join(out_dir, "failed"))
    check(list(inside.files_filtered(imagetyp="Light Frame")) == [], "the failed frame is taken for a light")
    header = header_of(failed)
    check(header.get("IMAGETYP") == "Failed Light Frame" and header.get("GOODROWS") == 4 and
          header.get("BLANK") == -32768, f"failed frame header: {dict(header)}")
    ok, report = fitsverify(failed)
    check(ok, f"failed frame: fitsverify\n{report}")
    with fits.open(failed, do_not_scale_image_data=True) as hdul:
        stored = hdul[0].data
        check((stored[4:] == -32768).all(), "rows never received are not blank")
        rows = stored[:4].astype(np.int64) + 32768
    # The printed statistics are of the four rows received.
    match = re.search(r"Pixels: +min (\d+), median (\d+), mean [\d.]+, max (\d+) \(of the 4 rows received\)", out)
    upper_median = int(np.sort(rows, axis=None)[rows.size // 2])
    check(match is not None and [int(g) for g in match.groups()] == [int(rows.min()), upper_median, int(rows.max())],
          f"statistics of the short frame: {out!r}")


def test_checked_before_exposing():
    # Names the system refuses and values the camera cannot take are found
    # before the first exposure, before any cooling wait.
    cases = [
        # label, arguments, exit status, message, camera touched
        ("device name", ["--object", "CON", "--name", "{object}"], 1, "is the name of a device", False),
        ("name too long", ["--object", "x" * 300], 1, "bytes long", False),
        ("exposure below a millisecond", ["--exposure", "0.0001"], 2, "--exposure: 0.0001 s is shorter than", False),
        ("binning the camera refuses", ["--bin", "20", "--cool", "-5"], 1, "binning 20x20 tried before", True),
    ]
    for label, arguments, status, message, touched in cases:
        trace = work(label.replace(" ", "-") + ".trace")
        out_dir = work("out-" + label.replace(" ", "-"))
        code, _, err = run_tool(["--window", "1,1,64,64"] + arguments +
                                ["--out", out_dir, "--trace", trace])
        check(code == status and message in err, f"{label}: exit {code}, {err!r}")
        names = [ex[0].split(" ")[0] for ex in transcript_exchanges(trace)] if os.path.exists(trace) else []
        check(bool(names) == touched, f"{label}: the camera was touched: {names}")
        check("SetCCD_tempe" not in names and names.count("InitExposure") <= 1,
              f"{label}: exposed or cooled before the refusal: {names}")
        check(not glob.glob(os.path.join(out_dir, "**", "*.fits"), recursive=True), f"{label}: a frame was written")


def test_keep_going_retries():
    trace = work("retry.trace")
    code, _, err = run_tool(["--window", "1,1,10,10", "--exposure", "0", "--count", "2", "--keep-going",
                             "--out", work("out-retry"), "--trace", trace],
                            env={"AMBREL_SIM_FAIL": "FLIExposeFrame"})
    names = [ex[0].split(" ")[0] for ex in transcript_exchanges(trace)]
    check(code == 1 and "going on with the next" in err, f"--keep-going retry: exit {code}, {err!r}")
    check(names.count("InitExposure") == 6 and names.count("OPEN_Driver") == 3,
          f"--keep-going retry: each frame once, again, and after reopening: {names}")
    check(names[-1:] == ["CLOSE_Driver"], f"--keep-going retry: not closed last: {names[-3:]}")


def test_transcripts_kept():
    trace = work("kept.trace")
    out_dir = work("out-kept")
    small = ["--window", "1,1,10,10", "--exposure", "0", "--out", out_dir, "--trace", trace]
    first = run_tool(small)
    second = run_tool(small)
    check(first[0] == 0 and second[0] == 0, f"reruns: exits {first[0]}, {second[0]}")
    check(os.path.exists(work("kept_0002.trace")) and "kept_0002.trace" in second[2],
          f"rerun: the transcript is not numbered: {second[2]!r}")
    for path, (_, out, _) in ((trace, first), (work("kept_0002.trace"), second)):
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for written in wrote_lines(out):
            check("# wrote " + written in text.replace("\\", "/"), f"{path} does not name {written}")
        check(re.search(r"\] @pixels 10\n\[\d+\] = 2\n\[\d+\] < Rows=10\n\[\d+\] < CRC32=[0-9A-F]{8}\n", text),
              f"{path}: the frame's rows and checksum are not recorded")
    # A replay sees a frame that comes back short, and one whose pixels differ.
    code, replayed, _ = run_tool(["--script", trace, "--ignore-volatile"])
    check(code == 0 and "MISMATCH" not in replayed, f"replay of a good frame: exit {code}")
    code, replayed, _ = run_tool(["--script", trace, "--ignore-volatile"], env={"AMBREL_SIM_FAIL": "FLIGrabRow@4"})
    check(code == 1 and re.search(r"MISMATCH .*expected \"Rows=10\", got \"Rows=4\"", replayed),
          f"replay of a short frame: exit {code}, {[l for l in replayed.splitlines() if 'MISMATCH' in l]}")
    code, replayed, _ = run_tool(["--script", trace, "--ignore-volatile"], env={"AMBREL_SIM_SCENE": "sky:5"})
    check(code == 1 and re.search(r"MISMATCH .*expected \"CRC32=", replayed) and "Rows=" not in
          "".join(l for l in replayed.splitlines() if "MISMATCH" in l),
          f"replay of other pixels: exit {code}, {[l for l in replayed.splitlines() if 'MISMATCH' in l]}")


def test_plan_interrupted():
    # Ctrl-C in the pause of a plan's second set: the table still says what
    # was written, and the driver is closed.
    plan = work("short.plan")
    write(plan, "bias count=1\nlight exposure=0 count=3 delay=2\n")
    code, out, err, exchanges, out_dir = interrupted_run(
        "plan-interrupted", ["--plan", plan, "--window", "1,1,10,10", "--progress", "none"], "delay")
    names = [ex[0].split(" ")[0] for ex in exchanges]
    rows = re.findall(r"^(\d+) +(\w+) +(\d+) +(\d+) +(\d+)  ", out, re.MULTILINE)
    check(code == 130 and "the driver is closed" in err and names[-1:] == ["CLOSE_Driver"],
          f"plan interrupted: exit {code}, {err!r}, {names[-2:]}")
    check(rows == [("1", "bias", "1", "1", "0"), ("2", "light", "3", "1", "0")], f"plan interrupted: table {rows}")


def test_safety():
    test_plan_interrupted()
    test_checked_before_exposing()
    test_failed_frame_is_no_light()
    test_transcripts_kept()
    test_keep_going_retries()
    test_concurrent()
    test_disk_full()
    test_readout_timeout()


# ---------------------------------------------------------------------------

MAIN_JOB_PLAN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "main-job.plan")


def peaks(data, background, noise, sigmas=5.0):
    """Pixels above background + sigmas * noise that are the highest of the
    5 x 5 around them, with 3 of their 8 neighbours above 2.5 noise, 8
    pixels from the edge: (y, x) pairs."""
    core = data[8:-8, 8:-8]
    highest = np.ones(core.shape, dtype=bool)
    for dy in range(-2, 3):
        for dx in range(-2, 3):
            if dy or dx:
                highest &= core >= data[8 + dy:data.shape[0] - 8 + dy, 8 + dx:data.shape[1] - 8 + dx]
    # A star lights its neighbours; a hot pixel stands alone.
    lit = np.zeros(core.shape, dtype=int)
    for dy in range(-1, 2):
        for dx in range(-1, 2):
            if dy or dx:
                lit += data[8 + dy:data.shape[0] - 8 + dy, 8 + dx:data.shape[1] - 8 + dx] > background + 2.5 * noise
    found = np.argwhere(highest & (core > background + sigmas * noise) & (lit >= 3))
    return {(int(y) + 8, int(x) + 8) for y, x in found}


def robust(data):
    median = float(np.median(data))
    return median, 1.4826 * float(np.median(np.abs(data - median)))


def test_night():
    # The main job's plan in one run: cooled once, the flats following
    # their target, the summary table; then a calibration with ccdproc.
    import astropy.units as u
    import ccdproc
    from astropy.nddata import CCDData

    # A plan that cannot be read stops the tool before the camera is touched.
    bad_plan = work("bad.plan")
    write(bad_plan, "bias count=2\nlight exposure=2 count=0\n")
    code, _, err = run_tool(["--plan", bad_plan, "--trace", work("bad-plan.trace")])
    check(code == 2 and "line 2: count: 0 is out of range" in err and not os.path.exists(work("bad-plan.trace")),
          f"bad plan: exit {code}, {err!r}")

    out_dir = work("night")
    trace = work("night.trace")
    code, out, err = run_tool(["--plan", MAIN_JOB_PLAN, "--cool", "10", "--cool-rate", "60", "--tolerance", "0.5",
                               "--warm-up", "--warm-rate", "60", "--object", "sky", "--out", out_dir,
                               "--trace", trace, "--progress", "lines"],
                              env={"AMBREL_SIM_SCENE": "sky:2026:flats-under=1.5"}, timeout=600)
    check(code == 0, f"night: exit {code}, {err!r}")
    exchanges = transcript_exchanges(trace)
    names = [ex[0].split(" ")[0] for ex in exchanges]
    first_frame = names.index("StartReadoutCCD") if "StartReadoutCCD" in names else len(names)
    last_frame = len(names) - 1 - names[::-1].index("StartReadoutCCD") if "StartReadoutCCD" in names else 0
    between = [n for n in names[first_frame:last_frame] if n == "SetCCD_tempe"]
    check(between == [], f"night: the set point moved between frames: {between}")
    check("SetCCD_tempe" in names[:first_frame] and "SetCCD_tempe" in names[last_frame:],
          "night: no cooling before the first frame or no warm-up after the last")
    # The summary table: each set wanted 3, wrote 3, none failed; only the
    # flats' trials are kept apart.
    rows = re.findall(r"^(\d+) +(\w+) +(\d+) +(\d+) +(\d+) +(\d+) +(\d+)  (.+)$", out, re.MULTILINE)
    check([r[:5] for r in rows] == [("1", "bias", "3", "3", "0"), ("2", "dark", "3", "3", "0"),
                                   ("3", "flat", "3", "3", "0"), ("4", "light", "3", "3", "0")],
          f"night: summary {rows} in {out[-800:]!r}")
    apart = sum(int(r[5]) for r in rows)
    check(len(rows) == 4 and [r[5] for r in rows if r[1] != "flat"] == ["0", "0", "0"] and apart <= 4,
          f"night: frames kept apart {rows}")
    check(names.count("StartReadoutCCD") == 12 + apart, f"night: {names.count('StartReadoutCCD')} readouts")
    check("(set 2, frame 3 of 3)" in out and "Set 4, frame 1 of 3:" in out, "night: frames not named in the progress")
    check(re.search(r"cooling: .*\(sending [\d.-]+ C\)", out) is not None, "night: the ramp's set point is not shown")
    # Lights report their stars; every frame its background and noise.
    skies = re.findall(r"^Sky: +background ([\d.]+) ADU, noise ([\d.]+) ADU(?:, (\d+) stars?, median HFR ([\d.]+) px)?",
                       out, re.MULTILINE)
    check(len(skies) == 12 + apart, f"night: {len(skies)} Sky lines")
    lights_feedback = [s for s in skies if s[2]]
    check(len(lights_feedback) == 3 and all(int(s[2]) > 20 and 0.9 < float(s[3]) < 1.7 for s in lights_feedback),
          f"night: the lights' stars {lights_feedback}")

    collection = ccdproc.ImageFileCollection(out_dir)
    files = {kind: sorted(collection.files_filtered(imagetyp=title, include_path=True))
             for kind, title in (("bias", "Bias Frame"), ("dark", "Dark Frame"), ("flat", "Flat Field"),
                                 ("light", "Light Frame"))}
    check(all(len(f) == 3 for f in files.values()), f"night: files by IMAGETYP {files}")
    for path in sum(files.values(), []):
        ok, report = fitsverify(path)
        check(ok, f"night: fitsverify {path}\n{report}")
    # In the order taken: the names hold each flat's own exposure time.
    files["flat"].sort(key=lambda f: fits.getheader(f)["JD"])
    flat_medians = [float(np.median(fits.getdata(f))) for f in files["flat"]]
    check(all(abs(m - 20000) <= 0.1 * 20000 for m in flat_medians),
          f"night: flats far from their target: medians {flat_medians}")
    flat_times = [fits.getheader(f)["EXPTIME"] for f in files["flat"]]
    check(all(0.01 <= t <= 1.4 for t in flat_times), f"night: flat exposures beyond their limits {flat_times}")

    def read(path):
        # The unit comes from BUNIT.
        frame = CCDData.read(path)
        assert frame.unit == u.adu, f"{path}: unit {frame.unit}"
        return frame

    master_bias = ccdproc.combine([read(f) for f in files["bias"]], method="median")
    darks = [ccdproc.subtract_bias(read(f), master_bias) for f in files["dark"]]
    master_dark = ccdproc.combine(darks, method="median")
    flats = []
    for path in files["flat"]:
        flat = ccdproc.subtract_bias(read(path), master_bias)
        flat = ccdproc.subtract_dark(flat, master_dark, exposure_time="EXPTIME", exposure_unit=u.second, scale=True)
        flats.append(flat)
    master_flat = ccdproc.combine(flats, method="median", scale=lambda a: 1.0 / np.median(a))
    raw = read(files["light"][0])
    calibrated = ccdproc.ccd_process(raw, master_bias=master_bias, dark_frame=master_dark, master_flat=master_flat,
                                     exposure_key="EXPTIME", exposure_unit=u.second, dark_scale=True)
    flat = master_flat.data
    check(np.isfinite(calibrated.data).all(), "night: the calibrated light has holes")
    height, width = flat.shape
    middle = flat[height // 2 - 20:height // 2 + 20, width // 2 - 20:width // 2 + 20]
    corner = flat[5:45, 5:45]
    check(float(np.median(corner)) < 0.85 * float(np.median(middle)),
          f"night: the master flat shows no vignetting: {np.median(corner)} / {np.median(middle)}")
    # Flat-fielding evens the sky: corner and middle agree after it, not before.
    before = ccdproc.subtract_bias(raw, master_bias).data
    after = calibrated.data

    def ratio(data):
        return float(np.median(data[5:45, 5:45])) / float(np.median(
            data[height // 2 - 20:height // 2 + 20, width // 2 - 20:width // 2 + 20]))
    # What stays is the sky's own gradient: 0.89 between that corner and the middle.
    check(ratio(before) < 0.75 and abs(ratio(after) - 0.89) < 0.03,
          f"night: sky corner/middle {ratio(before):.3f} before, {ratio(after):.3f} after the flat")
    # The stars survive: those of the raw light are in the calibrated one.
    raw_stars = peaks(before, *robust(before))
    kept = peaks(after, *robust(after))
    near = sum(1 for (y, x) in raw_stars if any((y + dy, x + dx) in kept for dy in (-1, 0, 1) for dx in (-1, 0, 1)))
    print(f"night: {near} of {len(raw_stars)} stars of the raw light found in the calibrated one", flush=True)
    # Their light is kept: the brightest stars come out of the flat-fielding
    # with their peaks divided by the flat's gentle level only.
    brightest = sorted(raw_stars, key=lambda p: -before[p])[:30]
    ratios = [after[p] / before[p] for p in brightest if before[p] < 60000]
    check(ratios and min(ratios) > 0.7 and max(ratios) < 1.5,
          f"night: the brightest stars lost their light: peak ratios {[round(r, 2) for r in ratios]}")
    check(float(flat.max()) < 1.3, f"night: the master flat holds stars: its maximum is {flat.max():.2f} of its median")
    check(len(raw_stars) > 20 and near >= 0.9 * len(raw_stars),
          f"night: {near} of {len(raw_stars)} stars of the raw light in the calibrated one")


MANUAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "capture.md")


def long_options(text):
    return set(re.findall(r"(?<![\w-])--[a-z][a-z-]*[a-z]", text))


def test_manual():
    code, out, err = run_tool(["--help"], vendor=None)
    check(code == 0, f"--help: exit {code}, {err!r}")
    check("The manual: capture.md" in out, "--help names the manual capture.md")
    helped = long_options(out)
    check(len(helped) > 40, f"--help lists the options: {sorted(helped)}")
    with open(MANUAL, encoding="utf-8") as manual:
        text = manual.read()
    check("\n## Options\n" in text, "the manual has its section of options")
    section = text.split("\n## Options\n", 1)[-1].split("\n## ", 1)[0]
    # Each option is a row of its group's table: "| `-e`, `--exposure SECONDS` | ...".
    documented = set()
    for row in section.splitlines():
        if row.startswith("| `"):
            documented |= long_options(row.split(" | ")[0])
    check(helped - documented == set(), f"options of --help missing in the manual: {sorted(helped - documented)}")
    check(documented - helped == set(), f"options in the manual that --help lacks: {sorted(documented - helped)}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("group", choices=["files", "script", "failures", "sky", "sequence", "abort", "safety", "night",
                                          "manual"])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sim", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--runner", default="")
    ARGS = parser.parse_args()
    ARGS.tool, ARGS.sim, ARGS.work = (os.path.abspath(p) for p in (ARGS.tool, ARGS.sim, ARGS.work))
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    {"files": test_files, "script": test_script, "failures": test_failures, "sky": test_sky,
     "sequence": test_sequence, "abort": test_abort, "safety": test_safety,
     "night": test_night, "manual": test_manual}[ARGS.group]()
    print(f"capture {ARGS.group}: {PASSED} passed, {len(FAILURES)} failed")
    return 1 if FAILURES or PASSED == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
