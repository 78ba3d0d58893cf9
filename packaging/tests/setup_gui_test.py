#!/usr/bin/env python3
"""The setup program under Wine as a user goes through it, page by page, in
an X server of the test's own (Xvfb) and a fresh prefix of the test's own:
the welcome page (with the note on libfli.dll), the components, the camera
plug-in folder typed in, the program folder, the installation (which goes on
to the finish page by itself), the finish page; then the uninstaller's
pages. What lands where is checked as in the
silent test (setup_test.py). The pages are driven through their windows by
setup_driver (packaging/tests/SetupDriver_win32.cpp); each page's screenshot
is kept in the work folder.

  setup_gui_test.py --setup EXE --driver EXE --stage DIR --sim SIMDIR --work DIR --root SOURCE
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import setup_test as silent  # noqa: E402

FOLDER_FIELD = 1019  # a directory page's folder field


def driver(title, *arguments):
    return silent.output_of(silent.wine(ARGS.driver, title, *arguments), silent.ENV, 120)


def screenshot(name):
    try:
        from PIL import ImageGrab
        ImageGrab.grab(xdisplay=silent.ENV["DISPLAY"]).save(os.path.join(ARGS.work, name + ".png"))
    except Exception as failure:  # noqa: BLE001 (a picture is a help, not a check)
        print("no screenshot %s: %r" % (name, failure))


def wait_page(title, pattern, what, timeout=60):
    deadline = time.time() + timeout
    page = None
    while time.time() < deadline:
        code, out = driver(title, "page")
        if code == 0:
            page = out
            if re.search(pattern, page):
                return True
        time.sleep(0.3)
    silent.check(False, "%s: the page %r never matched %r" % (what, page, pattern))
    return False


def go_through(title, pages):
    """Each page in turn: wait for it, do its action, press its button."""
    for pattern, action, what in pages:
        if not wait_page(title, pattern, what):
            return False
        time.sleep(0.5)  # the page drawn
        screenshot(re.sub(r"[^a-z]+", "-", what.lower()).strip("-"))
        if action:
            action()
        silent.check(driver(title, "next")[0] == 0, "%s: its button is pressed" % what)
    return True


def case_install():
    setup = subprocess.Popen(silent.wine(ARGS.setup), cwd=ARGS.work, env=silent.ENV, stdin=subprocess.DEVNULL,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    title = "Ambrel 1.10 Setup"
    welcome_text = []

    def read_welcome():
        welcome_text.append(driver(title, "page")[1])

    pages = [
        (r"^Welcome to Ambrel 1\.10 Setup", read_welcome, "the welcome page"),
        (r"^Choose Components$", None, "the components page"),
        (r"^Camera plug-in folder$", lambda: driver(title, "text", str(FOLDER_FIELD), silent.PLUGIN_DIR),
         "the plug-in folder page"),
        (r"^Program folder$", None, "the program folder page"),
        (r"^Completing Ambrel 1\.10 Setup", None, "the finish page"),
    ]
    if go_through(title, pages):
        try:
            status = setup.wait(timeout=60)
        except subprocess.TimeoutExpired:
            setup.kill()
            status = None
        silent.check(status == 0, "the setup program ends with 0 after its finish page: %r" % status)
    else:
        setup.kill()
    silent.installed_files_check("interactive install")
    for entry in silent.MENU_ENTRIES:
        silent.check(os.path.isfile(silent.host_path(silent.MENU + "\\" + entry)), "the Start menu entry %s" % entry)
    listed = silent.registry(silent.UNINSTALL_KEY) or {}
    silent.check(listed.get("DisplayVersion") == ("REG_SZ", "1.10"), "the list's entry: %r" % (listed,))
    silent.check(silent.RUN_VALUE not in (silent.registry(silent.RUN_KEY) or {}),
                 "no autostart entry when it was not chosen (the default)")


def case_uninstall():
    # It goes on in a copy of itself, which would hold a pipe of its output open.
    code = subprocess.run(silent.wine(silent.host_path(silent.PROGRAM_DIR + "\\uninstall.exe")), cwd=ARGS.work,
                          env=silent.ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=120).returncode
    silent.check(code == 0, "the uninstaller starts: %r" % code)
    title = "Ambrel 1.10 Uninstall"
    pages = [
        (r"^Uninstall Ambrel 1\.10$", None, "the uninstaller's first page"),
        (r"^Choose Components$", None, "the uninstaller's components page"),
        (r"^Uninstallation Complete$", None, "the uninstallation"),
    ]
    go_through(title, pages)
    gone = silent.wait_for(lambda: silent.registry(silent.PRODUCT_KEY) is None and
                           not os.path.exists(silent.host_path(silent.PROGRAM_DIR)))
    silent.check(gone, "uninstalled: the program folder and the product's key are gone")
    silent.check(not os.path.exists(silent.host_path(silent.MENU)), "the Start menu folder is gone")
    silent.check(silent.registry(silent.UNINSTALL_KEY) is None, "the list's entry is gone")
    left = [name for name in silent.PLUGIN_FILES
            if os.path.exists(silent.host_path(silent.PLUGIN_DIR + "\\" + name))]
    silent.check(not left, "nothing left in the plug-in folder: %r" % left)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    for name in ("--setup", "--driver", "--stage", "--sim", "--work", "--root"):
        parser.add_argument(name, required=True)
    ARGS = parser.parse_args()
    silent.ARGS = ARGS
    silent.load_helpers(ARGS.root)
    from wine_desktop import start_display
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    env = dict(os.environ)
    env.setdefault("AMBREL_WINEPREFIX", ARGS.work.rstrip("/") + "-prefix")
    env["WINEPREFIX"] = env["AMBREL_WINEPREFIX"]
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
    silent.ENV = env
    silent.fresh_prefix()
    xvfb, display = start_display("800x600x24")
    env["DISPLAY"] = display
    try:
        # The prefix made and its server and desktop started on this display,
        # once, before anything is timed.
        silent.run("reg", "query", r"HKCU\Software", timeout=300)
        for case in (case_install, case_uninstall):
            try:
                case()
            except Exception as failure:  # noqa: BLE001
                import traceback
                traceback.print_exc()
                silent.TALLY.fail("%s stopped: %r" % (case.__name__, failure))
    finally:
        subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        xvfb.terminate()
        xvfb.wait(timeout=30)
    return silent.TALLY.summary("setup_interactive")


if __name__ == "__main__":
    sys.exit(main())
