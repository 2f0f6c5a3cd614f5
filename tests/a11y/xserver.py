"""The virtual X server that the desktop checks run marvik on."""

import os
import subprocess


def start_x_server(work):
    """Starts Xvfb on a display it picks itself; returns it and ":N"."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
        pass_fds=(write_end,),
        stdout=subprocess.DEVNULL,
        stderr=open(os.path.join(work, "xvfb.log"), "w"),
    )
    os.close(write_end)
    with os.fdopen(read_end) as numbers:
        display = numbers.readline().strip()
    if not display:
        server.kill()
        raise RuntimeError("the X server did not start")
    return server, ":" + display
