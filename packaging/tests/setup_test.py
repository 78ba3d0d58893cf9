#!/usr/bin/env python3
"""The setup program under Wine, silently, in a fresh prefix of the test's
own (a copy of the build's prefix, made by wineboot), one prefix for every
case, in order:
  refused     a first silent install without /PLUGINDIR= installs nothing
  install     /PLUGINDIR= and /AUTOSTART=1: every file of the release where
              it belongs, byte for byte, the Start menu entries, the entry of
              the system's list (version, size, publisher), the autostart
              entry of the tray launcher
  server      the installed server starts, answers and stops on its input's
              end with the driver closed
  upgrade     a second install over the first keeps the plug-in folder, the
              autostart choice and the user's camera settings; /AUTOSTART=0
              takes the autostart entry back
  uninstall   a silent uninstall leaves nothing it made (files, folders,
              shortcuts, the list's entry, the autostart entry), leaves
              another plug-in of the host's folder and the camera settings
  settings    /REMOVESETTINGS=1 removes the camera settings too

  setup_test.py --setup EXE --stage DIR --sim SIMDIR --work DIR --root SOURCE
"""

import argparse
import filecmp
import os
import re
import shutil
import subprocess
import sys
import time

ARGS = None
ENV = None

PLUGIN_DIR = r"C:\Host\Camera plug-ins"
PROGRAM_DIR = r"C:\Program Files\Ambrel"
PLUGIN_FILES = ["Ambrel.dll", "Ambrel.ENU", "Ambrel.DEU"]
PROGRAM_FILES = ["ambrel-alpaca.exe", "ambrel-alpaca-tray.exe", "ambrel-capture.exe", "ambrel-conform.exe",
                 "alpaca.md", "capture.md", "protocol.md", "INSTALL.txt"]
MENU = r"C:\ProgramData\Microsoft\Windows\Start Menu\Programs\Ambrel"
MENU_ENTRIES = ["Ambrel Alpaca server.lnk", "Ambrel Alpaca setup page.url", "Ambrel Alpaca server manual.lnk",
                "Ambrel capture tool manual.lnk", "Ambrel protocol reference.lnk", "Ambrel installation notes.lnk",
                "Uninstall Ambrel.lnk"]
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Ambrel"
PRODUCT_KEY = r"HKLM\Software\Ambrel"
RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
RUN_VALUE = "Ambrel Alpaca server"
SETTINGS_KEY = r"HKCU\Software\FLI_Cam\Setup"
AUTOSTART = ('"%s\\ambrel-alpaca-tray.exe" --plugin "%s\\Ambrel.dll" --vendor-dir "%s"'
             % (PROGRAM_DIR, PLUGIN_DIR, PLUGIN_DIR))


def load_helpers(root):
    sys.path.insert(0, os.path.join(root, "alpaca", "tests"))
    global TALLY, check, Client
    from check_tally import TALLY, check  # noqa: F401
    global SIM_VARIABLES
    from alpaca_client import Client, SIM_VARIABLES  # noqa: F401
    global stop_wineserver
    from wine_desktop import stop_wineserver  # noqa: F401


def wine(*command):
    return [os.path.join(ARGS.root, "scripts", "wine-run.sh")] + list(command)


def run(*command, timeout=120):
    return output_of(wine(*command), ENV, timeout, cwd=ARGS.work)


def output_of(command, env, timeout, cwd=None):
    """(exit status, output) of COMMAND. The output goes through a file, not a
    pipe: a process the command starts in the prefix (its desktop, a copy
    of an uninstaller) would hold a pipe open after the command has ended."""
    import tempfile
    with tempfile.TemporaryFile() as output:
        code = subprocess.run(command, cwd=cwd, env=env, stdin=subprocess.DEVNULL, stdout=output,
                              stderr=subprocess.STDOUT, timeout=timeout).returncode
        output.seek(0)
        return code, output.read().decode("utf-8", "replace").replace("\r\n", "\n")


def host_path(windows_path):
    """The Linux path of a C: path of the prefix."""
    return os.path.join(ENV["WINEPREFIX"], "drive_c", *windows_path[3:].split("\\"))


def registry(key):
    """The values of a key as {name: (type, data)}; None when the key does not exist."""
    code, out = run("reg", "query", key)
    if code != 0:
        return None
    values = {}
    for line in out.splitlines():
        match = re.match(r"^\s+(.*?)\s+(REG_[A-Z_]+)\s*(.*)$", line)
        if match and line.startswith("    ") and not line.startswith("HKEY"):
            values[match.group(1)] = (match.group(2), match.group(3).rstrip("\r"))
    return values


def install(*options):
    code, out = run(ARGS.setup, "/S", *options, timeout=180)
    return code, out


def wait_for(predicate, timeout=90):
    deadline = time.time() + timeout
    while time.time() < deadline:
        if predicate():
            return True
        time.sleep(0.5)
    return predicate()


def uninstall(*options):
    """The uninstaller runs from a copy of itself in the temporary folder and
    returns at once: wait until its last step, the product's key, is done."""
    code, out = run(host_path(PROGRAM_DIR + "\\uninstall.exe"), "/S", *options)
    check(code == 0, "the uninstaller starts: %r %s" % (code, out[-300:]))
    settings_gone = "/REMOVESETTINGS=1" in options
    done = wait_for(lambda: registry(PRODUCT_KEY) is None and not os.path.exists(host_path(PROGRAM_DIR)) and
                    (not settings_gone or registry(SETTINGS_KEY) is None))
    check(done, "the uninstall finishes within 90 s")
    time.sleep(1)  # the copy's own end


def installed_files_check(what):
    for folder, names in ((PLUGIN_DIR, PLUGIN_FILES), (PROGRAM_DIR, PROGRAM_FILES)):
        for name in names:
            path = host_path(folder + "\\" + name)
            check(os.path.isfile(path) and filecmp.cmp(path, os.path.join(ARGS.stage, name), shallow=False),
                  "%s: %s\\%s is the release's file" % (what, folder, name))
    released = sorted(os.listdir(ARGS.stage))
    check(released == sorted(PLUGIN_FILES + PROGRAM_FILES),
          "%s: the release's files are the ones installed: %r" % (what, released))
    check(os.path.isfile(host_path(PROGRAM_DIR + "\\uninstall.exe")), "%s: the uninstaller" % what)


def case_refused():
    code, _ = install()
    check(code == 2, "a first silent install without /PLUGINDIR= ends with 2, got %r" % code)
    check(not os.path.exists(host_path(PROGRAM_DIR)) and registry(UNINSTALL_KEY) is None,
          "it installs nothing")


def case_install():
    os.makedirs(host_path(PLUGIN_DIR), exist_ok=True)
    with open(host_path(PLUGIN_DIR + "\\Other.dll"), "wb") as other:
        other.write(b"another camera's plug-in")
    code, out = install("/AUTOSTART=1", "/PLUGINDIR=" + PLUGIN_DIR)
    check(code == 0, "the silent install ends with 0: %r %s" % (code, out[-300:]))
    installed_files_check("install")
    for entry in MENU_ENTRIES:
        check(os.path.isfile(host_path(MENU + "\\" + entry)), "the Start menu entry %s" % entry)
    with open(host_path(MENU + "\\Ambrel Alpaca server.lnk"), "rb") as link:
        data = link.read()
    tray = "ambrel-alpaca-tray.exe"
    check(tray.encode() in data or tray.encode("utf-16-le") in data, "the server's entry starts the tray launcher")
    with open(host_path(MENU + "\\Ambrel Alpaca setup page.url"), encoding="utf-8", errors="replace") as page:
        check("URL=http://127.0.0.1:11111/setup" in page.read(), "the setup page's entry")

    listed = registry(UNINSTALL_KEY) or {}
    expected = {
        "DisplayVersion": ("REG_SZ", "1.10"),
        "Publisher": ("REG_SZ", "The Ambrel project"),
        "InstallLocation": ("REG_SZ", PROGRAM_DIR),
        "UninstallString": ("REG_SZ", '"%s\\uninstall.exe"' % PROGRAM_DIR),
        "QuietUninstallString": ("REG_SZ", '"%s\\uninstall.exe" /S' % PROGRAM_DIR),
    }
    for name, value in expected.items():
        check(listed.get(name) == value, "the list's entry %s: %r, expected %r" % (name, listed.get(name), value))
    check(listed.get("DisplayName", ("", ""))[1].startswith("Ambrel 1.10"), "its name: %r" % (listed.get("DisplayName"),))
    size = sum(os.path.getsize(os.path.join(ARGS.stage, name)) for name in os.listdir(ARGS.stage)) // 1024
    kind, text = listed.get("EstimatedSize", ("", "0"))
    shown = int(text, 0) if text else 0
    check(kind == "REG_DWORD" and size <= shown <= size + 2048,
          "the list's size: %r %r KB, the files hold %d KB" % (kind, text, size))
    check((registry(RUN_KEY) or {}).get(RUN_VALUE) == ("REG_SZ", AUTOSTART),
          "the autostart entry: %r" % ((registry(RUN_KEY) or {}).get(RUN_VALUE),))


def case_server():
    program = host_path(PROGRAM_DIR + "\\ambrel-alpaca.exe")
    command = wine(program, "--plugin", PLUGIN_DIR + "\\Ambrel.dll", "--vendor-dir", os.path.join(ARGS.sim, "full"),
                   "--port", "0", "--no-discovery", "--stop-on-input-end")
    server = subprocess.Popen(command, cwd=ARGS.work, env=ENV, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True)
    ready = None
    deadline = time.time() + 60
    while time.time() < deadline and ready is None:
        line = server.stdout.readline()
        if not line:
            break
        ready = re.search(r"ready at http://127\.0\.0\.1:(\d+)/", line)
    check(ready is not None, "the installed server gets ready")
    if ready:
        client = Client("127.0.0.1", int(ready.group(1)))
        devices = client.management("v1/configureddevices")["Value"]
        check([d.get("DeviceType") for d in devices] == ["Camera"], "it serves one camera: %r" % devices)
        client.put_ok("connected", {"Connected": "true"})  # the plug-in records its readout modes
        check(client.get("connected")["Value"] is True, "its camera connects")
    try:
        out, _ = server.communicate(timeout=30)  # closes the server's input first
    except subprocess.TimeoutExpired:
        server.kill()
        out, _ = server.communicate()
    check(server.returncode == 0 and "stopped (closed): the driver is closed" in out,
          "it stops on its input's end: %r %r" % (server.returncode, out[-200:]))
    check(bool(registry(SETTINGS_KEY)), "the plug-in wrote its settings: %r" % registry(SETTINGS_KEY))


def case_upgrade():
    run("reg", "add", SETTINGS_KEY, "/v", "HighSpeedMode_requested", "/d", "Yes", "/f")
    before = registry(SETTINGS_KEY)
    code, out = install()
    check(code == 0, "the second install ends with 0: %r %s" % (code, out[-300:]))
    installed_files_check("upgrade")
    check(registry(SETTINGS_KEY) == before, "the camera settings are kept: %r, before %r"
          % (registry(SETTINGS_KEY), before))
    check((registry(RUN_KEY) or {}).get(RUN_VALUE) == ("REG_SZ", AUTOSTART),
          "the autostart choice is kept: %r" % ((registry(RUN_KEY) or {}).get(RUN_VALUE),))
    check(registry(PRODUCT_KEY).get("PluginDir") == ("REG_SZ", PLUGIN_DIR), "the plug-in folder is kept")
    code, _ = install("/AUTOSTART=0")
    check(code == 0 and RUN_VALUE not in (registry(RUN_KEY) or {}), "/AUTOSTART=0 takes the autostart entry back")
    check(all(os.path.isfile(host_path(MENU + "\\" + e)) for e in MENU_ENTRIES), "the Start menu entries stay")
    code, _ = install("/AUTOSTART=1")
    check(code == 0 and RUN_VALUE in (registry(RUN_KEY) or {}), "/AUTOSTART=1 gives it again")


def case_uninstall():
    settings = registry(SETTINGS_KEY)
    uninstall()
    for folder, names in ((PLUGIN_DIR, PLUGIN_FILES), (PROGRAM_DIR, PROGRAM_FILES + ["uninstall.exe"])):
        left = [name for name in names if os.path.exists(host_path(folder + "\\" + name))]
        check(not left, "uninstalled: nothing left in %s: %r" % (folder, left))
    check(not os.path.exists(host_path(PROGRAM_DIR)), "the program folder is gone")
    check(sorted(os.listdir(host_path(PLUGIN_DIR))) == ["Other.dll"],
          "the host's plug-in folder keeps only the other plug-in: %r" % os.listdir(host_path(PLUGIN_DIR)))
    check(not os.path.exists(host_path(MENU)), "the Start menu folder is gone")
    check(registry(UNINSTALL_KEY) is None, "the list's entry is gone")
    check(registry(PRODUCT_KEY) is None, "the product's key is gone")
    check(RUN_VALUE not in (registry(RUN_KEY) or {}), "the autostart entry is gone")
    check(registry(SETTINGS_KEY) == settings and settings, "the camera settings are kept: %r" % registry(SETTINGS_KEY))


def case_settings():
    code, _ = install("/PLUGINDIR=" + PLUGIN_DIR)
    check(code == 0 and RUN_VALUE not in (registry(RUN_KEY) or {}),
          "installed again, without autostart after its uninstall: %r" % code)
    uninstall("/REMOVESETTINGS=1")
    check(registry(SETTINGS_KEY) is None, "/REMOVESETTINGS=1 removes the camera settings")
    check(registry(UNINSTALL_KEY) is None and not os.path.exists(host_path(PROGRAM_DIR)), "and the rest")


def fresh_prefix():
    """The test's own prefix, made anew: its server ended, its folder removed;
    wine-run.sh copies it from the build's prefix at the first command."""
    stop_wineserver(ENV)
    shutil.rmtree(ENV["WINEPREFIX"], ignore_errors=True)


def main():
    global ARGS, ENV
    parser = argparse.ArgumentParser()
    for name in ("--setup", "--stage", "--sim", "--work", "--root"):
        parser.add_argument(name, required=True)
    ARGS = parser.parse_args()
    load_helpers(ARGS.root)
    shutil.rmtree(ARGS.work, ignore_errors=True)
    os.makedirs(ARGS.work)
    ENV = dict(os.environ)
    for name in SIM_VARIABLES:
        ENV.pop(name, None)
    ENV.setdefault("AMBREL_WINEPREFIX", ARGS.work.rstrip("/") + "-prefix")
    ENV["WINEPREFIX"] = ENV["AMBREL_WINEPREFIX"]
    # Shortcuts stay inside the prefix: no menu entries of the Linux desktop.
    ENV["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d"
    ENV.pop("DISPLAY", None)
    fresh_prefix()
    try:
        for case in (case_refused, case_install, case_server, case_upgrade, case_uninstall, case_settings):
            try:
                case()
            except Exception as failure:  # noqa: BLE001
                import traceback
                traceback.print_exc()
                TALLY.fail("%s stopped: %r" % (case.__name__, failure))
    finally:
        subprocess.run(["wineserver", "-k"], env=ENV, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    return TALLY.summary("setup_install")


if __name__ == "__main__":
    sys.exit(main())
