#!/usr/bin/env python3
"""The setup page of ambrel-alpaca in Debian's chromium, headless: the page
as the browser built it holds no script and shows the plug-in's
identification, the camera, the connection and the temperature, and its
form offers the high-speed readout and the language; with scripts turned
off a screenshot of it is drawn.

  setup_page_test.py --server EXE --sim SIMDIR --work DIR --chromium EXE [--runner WRAPPER]
"""

import argparse
import os
import shutil
import subprocess
import sys
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from check_tally import TALLY, check  # noqa: E402
from alpaca_client import Server, kill_left_over  # noqa: E402



class Page(HTMLParser):
    """The cells by id, the form's inputs and options, any script."""

    def __init__(self):
        super().__init__()
        self.cells, self.inputs, self.options, self.forms, self.scripts = {}, [], [], [], 0
        self._cell = None

    def handle_starttag(self, tag, attrs):
        attributes = dict(attrs)
        if tag == "td" and "id" in attributes:
            self._cell = attributes["id"]
            self.cells[self._cell] = ""
        elif tag == "input":
            self.inputs.append(attributes)
        elif tag == "option":
            self.options.append(attributes)
        elif tag == "form":
            self.forms.append(attributes)
        elif tag == "script":
            self.scripts += 1

    def handle_endtag(self, tag):
        if tag == "td":
            self._cell = None

    def handle_data(self, data):
        if self._cell:
            self.cells[self._cell] += data


def chromium(args, *options):
    command = [args.chromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run", "--no-proxy-server",
               "--user-data-dir=" + os.path.join(args.work, "profile")]
    return subprocess.run(command + list(options), capture_output=True, text=True, timeout=120)


def main():
    parser = argparse.ArgumentParser()
    for name in ("--server", "--sim", "--work", "--chromium"):
        parser.add_argument(name, required=True)
    parser.add_argument("--runner", default="")
    args = parser.parse_args()
    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    server = Server(args)
    try:
        server.client.connect()
        url = "http://127.0.0.1:%d/setup/v1/camera/0/setup" % server.port
        result = chromium(args, "--dump-dom", url)
        check(result.returncode == 0, "chromium ran: %s" % result.stderr[-500:])
        page = Page()
        page.feed(result.stdout)
        check(page.scripts == 0, "the page holds no script")
        check("Ambrel 1.10 FLI Library" in page.cells.get("plugin", ""), "the plug-in: %r" % page.cells)
        check("flipro0" in page.cells.get("camera", "") and "Ambrel Sim CCD 3072" in page.cells.get("camera", ""),
              "the camera: %r" % page.cells.get("camera"))
        check(page.cells.get("connection") == "connected", "the connection: %r" % page.cells.get("connection"))
        check(page.cells.get("temperature", "").startswith("20"), "the temperature: %r" % page.cells.get("temperature"))
        check(len(page.forms) == 1 and page.forms[0].get("method") == "post", "one POST form: %r" % page.forms)
        names = {entry.get("name") for entry in page.inputs}
        check("fastreadout" in names and any(e.get("type") == "submit" for e in page.inputs),
              "a high-speed readout box and a submit button: %r" % page.inputs)
        check({"1033", "1031"} <= {entry.get("value") for entry in page.options}, "English and German offered")
        shot = os.path.join(args.work, "setup.png")
        # Drawn with scripts turned off (--dump-dom itself needs them to write the DOM out).
        result = chromium(args, "--disable-javascript", "--screenshot=" + shot,
                          "--window-size=900,600", url)
        check(os.path.isfile(shot) and os.path.getsize(shot) > 2000, "the page is drawn: %s" % result.stderr[-300:])
    finally:
        code, _, err = server.stop()
        check(code == 130, "the server stops with 130 on Ctrl-C, got %r %s" % (code, err[-300:]))
        kill_left_over()
    return TALLY.summary("setup page")


if __name__ == "__main__":
    sys.exit(main())
