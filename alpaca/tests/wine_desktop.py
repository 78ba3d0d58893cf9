"""What the tests of Windows GUI programs under Wine share: an X server of
the test's own, and the end of a prefix's Wine server."""

import os
import subprocess


def start_display(screen="1024x768x24"):
    """An X server of the test's own (Xvfb); its process and display name."""
    read, write = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-nolisten", "tcp", "-screen", "0", screen],
                            pass_fds=(write,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read, 16)
        if not chunk:
            break
        number += chunk
    os.close(read)
    return xvfb, ":" + number.decode().strip()


def stop_wineserver(env):
    """Ends the Wine server of ENV's prefix and waits until it has gone."""
    quiet = {"env": env, "stdin": subprocess.DEVNULL, "stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    subprocess.run(["wineserver", "-k"], **quiet)
    subprocess.run(["wineserver", "-w"], timeout=60, **quiet)
