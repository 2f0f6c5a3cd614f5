"""The virtual X server that the desktop checks run marvik on, and the one
way they end a process they started."""

import os
import select
import subprocess
import time

# How long Xvfb may take to accept clients, and a process to end on
# SIGTERM, on a loaded machine (seconds).
START_DEADLINE_S = 60
STOP_DEADLINE_S = 15


def stop_process(process, seconds=STOP_DEADLINE_S):
    """SIGTERM, a wait of at most `seconds`, then SIGKILL; reaped either
    way. True when it ended on the SIGTERM (or had ended already)."""
    if process.poll() is not None:
        return True
    process.terminate()
    try:
        process.wait(seconds)
        return True
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return False


def start_x_server(work):
    """Starts Xvfb on a display it picks itself and names once it accepts
    clients (-displayfd); returns it and ":N". Raises RuntimeError with
    Xvfb's log when it ends or names none within the deadline."""
    log_path = os.path.join(work, "xvfb.log")
    read_end, write_end = os.pipe()
    with open(log_path, "w") as log:
        server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1024x768x24",
             "-nolisten", "tcp"],
            pass_fds=(write_end,),
            stdout=subprocess.DEVNULL,
            stderr=log,
        )
    os.close(write_end)
    display = b""
    end = time.monotonic() + START_DEADLINE_S
    with os.fdopen(read_end, "rb", buffering=0) as numbers:
        # The line comes when the server is ready; the pipe ends with it.
        while not display.endswith(b"\n"):
            left = end - time.monotonic()
            if left <= 0 or not select.select([numbers], [], [], left)[0]:
                break
            chunk = numbers.read(16)
            if not chunk:
                break
            display += chunk
    number = display.strip().decode()
    if not number:
        stop_process(server)
        with open(log_path) as log:
            raise RuntimeError("the X server gave no display; its log:\n" + log.read())
    return server, ":" + number
