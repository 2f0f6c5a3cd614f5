#!/usr/bin/python3
"""check_screen_reader.py VIRTUAL_BOARD MARVIK

What a blind user at the bench hears: Orca, the screen reader, reading
Marvik against the virtual board on a virtual X server. Orca speaks through
speech-dispatcher and espeak-ng (to a silent audio device); what it said is
read from its debug log, one "SPEECH OUTPUT" line per utterance.

- Each change of the status line is heard once: the board answers short,
  "Hardware Error or no Hardware detected!"; it answers again, "Quenta
  Hardware found.". A cycle that repeats the text says nothing.
- While the inputs move, nothing is said of the gauges or the LEDs: they are
  read when the user asks, not announced on every change.
- Flat review, line by line, reads each LED by its label with its state,
  once ("Digital Input 2, on"), and the gauges by their names with the
  percentage shown, left to right ("Analog Input 1, 0% Analog Input 2, ...").
- A silent board, which holds every cycle for a time-out: the change is
  heard while the board is still silent, within STATUS_S of the first
  failed cycle, and its answer within STATUS_S of its first answer. Flat
  review reads the window as usual meanwhile.

Every wait has a deadline. What the board did, and when, is read from the
virtual board's event log as it grows: a cancelled read ends a failed cycle
of the silent board, and a report read back is its first answer.
"""

import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

from xserver import start_x_server

# Process starts (X server, marvik under the accessibility bridge, Orca):
# generous for a loaded machine and a sanitizer build.
STARTUP_S = 20.0
# What Orca says after a key press or a change on the board: a person would
# notice a longer delay.
SPEAK_S = 3.0
QUIT_S = 5.0

# From a change on the board to what a sighted user sees within a second: a
# blind user hears of it within this.
STATUS_S = 2.0
# Orca does not start while another Orca runs for the same user (it looks
# with pgrep, machine-wide, and exits): runs of this check from other build
# trees on this machine take turns, waiting at most this long for theirs.
TURN_S = 120.0
# ctest's code for a check that could not run here.
SKIPPED = 77
# A key for the window while the board is silent: the window takes it at a
# cycle's end, asks the screen reader whether it wants the key, and handles
# it at the next cycle's end; two cycles' time-outs, and Orca's speech.
KEY_WHILE_SILENT_S = 5.0
# How long the silent board stays silent after its first failed cycle: long
# enough for the announcement and a flat review, several cycles.
SILENT_CYCLES_S = 4.0

FIRST_INPUTS = "1 0 1 10 128 255"
# A sweep of the analog inputs, each step a new percentage on every gauge,
# then where they rest: 0, 3 and 200 show 0 %, 1 % and 78 %.
SWEEP = [f"0 1 0 {v} {v + 40} {v + 80}" for v in range(10, 170, 16)]
RESTING_INPUTS = "0 1 0 0 3 200"

FOUND = "Quenta Hardware found."
ERROR = "Hardware Error or no Hardware detected!"
# An utterance, then the voice it was spoken in: "SPEECH OUTPUT: 'text'{...}"
# or "...'text'[{...}]"; the text may hold quotes itself.
SPEECH = re.compile(r"SPEECH OUTPUT: '(.*)'\s*\[?\{")


class Log:
    """Orca's debug log, read as it grows: what it said, in order."""

    def __init__(self, path):
        self.path = path

    def said(self):
        try:
            with open(self.path, encoding="utf-8", errors="replace") as log:
                return [m.group(1) for m in map(SPEECH.search, log) if m]
        except FileNotFoundError:
            return []

    def wait_for(self, predicate, seconds, start=0):
        """The utterances from `start` on once predicate(them) holds, or None."""
        end = time.monotonic() + seconds
        while True:
            said = self.said()[start:]
            if predicate(said):
                return said
            if time.monotonic() >= end:
                return None
            time.sleep(0.02)

    def heard_within(self, text, since, seconds, start):
        """How long after `since` (time.monotonic()) `text` was first said,
        counting the utterances from `start` on, or None if not within
        `seconds` of `since`."""
        if self.wait_for(lambda s: text in s, since + seconds - time.monotonic(), start) is None:
            return None
        return time.monotonic() - since


class BoardLog:
    """The virtual board's event log, read as it grows: one JSON object a
    line with its "kind"."""

    def __init__(self, path):
        self.path = path

    def kinds(self):
        try:
            with open(self.path, encoding="utf-8") as log:
                lines = [line for line in log if line.endswith("\n")]
        except FileNotFoundError:
            return []
        return [json.loads(line).get("kind") for line in lines]

    def wait_for(self, kind, seconds, start=0):
        """When (time.monotonic()) the first event of `kind` from the
        `start`-th on was seen, or None once `seconds` passed without it."""
        end = time.monotonic() + seconds
        while True:
            if kind in self.kinds()[start:]:
                return time.monotonic()
            if time.monotonic() >= end:
                return None
            time.sleep(0.02)


def quiet_speech(home, config):
    """speech-dispatcher with espeak-ng, playing to libao's silent device."""
    os.makedirs(os.path.join(config, "speech-dispatcher"), exist_ok=True)
    with open(os.path.join(config, "speech-dispatcher", "speechd.conf"), "w") as conf:
        conf.write('AudioOutputMethod "libao"\nDefaultModule "espeak-ng"\n')
    with open(os.path.join(home, ".libao"), "w") as conf:
        conf.write("default_driver=null\n")


def orca_preferences(folder):
    """Orca's preferences: its own defaults, with its debug log written line
    by line (Orca loads this file from its preferences after opening the
    log), so that the test reads what was said while Orca runs."""
    os.makedirs(folder)
    with open(os.path.join(folder, "orca-customizations.py"), "w") as custom:
        custom.write("import orca.debug\n"
                     "if orca.debug.debugFile:\n"
                     "    orca.debug.debugFile.reconfigure(line_buffering=True)\n")


def window_of(title, env, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{re.escape(title)}$"],
                               env=env, capture_output=True, text=True, timeout=5)
        if found.stdout.split():
            return found.stdout.split()[0]
        time.sleep(0.1)
    return None


def key(name, env):
    subprocess.run(["xdotool", "key", name], env=env, check=True, timeout=5)


def stop(process, seconds):
    if process is None or process.poll() is not None:
        return
    process.terminate()
    try:
        process.wait(seconds)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def start_speech_dispatcher(env, runtime, seconds):
    """The speech server, started before Orca so that Orca's client finds it
    (a server that the client starts itself may miss the client's first
    request, and the client then waits for ever)."""
    server = subprocess.Popen(
        ["speech-dispatcher", "--run-single", "--communication-method", "unix_socket",
         "--socket-path", "default", "--timeout", "0"],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = os.path.join(runtime, "speech-dispatcher", "speechd.sock")
    end = time.monotonic() + seconds
    while not os.path.exists(socket):
        if server.poll() is not None or time.monotonic() >= end:
            stop(server, QUIT_S)
            return None
        time.sleep(0.05)
    return server


def flat_review_lines(log, env, count):
    """What flat review reads for the current line and the `count` - 1 below it."""
    lines = []
    for i in range(count):
        start = len(log.said())
        key("KP_Up" if i == 0 else "KP_Prior", env)
        said = log.wait_for(lambda s: len(s) > 0, SPEAK_S, start)
        lines.append(said[0] if said else None)
    return lines


def check_flat_review(log, env, status, failures, when):
    """Flat review from the focused check box's line down: the LEDs, the
    gauges and the status line as RESTING_INPUTS and `status` show them."""
    lines = flat_review_lines(log, env, 5)
    for n, state in ((1, "off"), (2, "on"), (3, "off")):
        line = lines[n - 1] or ""
        if not line.startswith(f"Digital Input {n}, {state} ") or line.count(f"Digital Input {n}") != 1:
            failures.append(f"{when}: flat review line {n} reads {line!r}, not 'Digital Input {n}, {state}' once")
    gauges = "Analog Input 1, 0% Analog Input 2, 1% Analog Input 3, 78%"
    if lines[3] != gauges:
        failures.append(f"{when}: flat review reads the gauges as {lines[3]!r}, not {gauges!r}")
    if lines[4] != status:
        failures.append(f"{when}: flat review reads {lines[4]!r} under the gauges, not {status!r}")


def refocus(log, env, failures, when):
    """Focus moved to the next check box and back, as a user would: Orca
    leaves flat review for the new focus, and the next flat review starts
    afresh from the first check box's line."""
    for keys, box in (("Tab", "Digital Output 2"), ("shift+Tab", "Digital Output 1")):
        start = len(log.said())
        key(keys, env)
        if log.wait_for(lambda s: any(u.startswith(f"{box} check box") for u in s), KEY_WHILE_SILENT_S,
                        start) is None:
            failures.append(f"{when}: {keys} was not followed by {box!r} within {KEY_WHILE_SILENT_S} s: "
                            f"{log.said()[start:]}")


def change_announced(log, board_log, command, fault, event, text, what, failures):
    """Puts the board into `fault` and checks that `text` is heard within
    STATUS_S of the board's first `event` after it. Returns where the
    speech log stood at the change and when the event came (None when it
    did not come)."""
    start = len(log.said())
    events = len(board_log.kinds())
    command(f"fault {fault}")
    came = board_log.wait_for(event, STARTUP_S, events)
    if came is None:
        failures.append(f"{what}: no {event!r} on the board within {STARTUP_S} s")
        return start, None
    took = log.heard_within(text, came, STATUS_S, start)
    if took is None:
        failures.append(f"{what} was not announced within {STATUS_S} s: {log.said()[start:]}")
    else:
        print(f"{what}: announced {took:.2f} s after it")
    return start, came


def check_silent_board(log, board_log, command, env, failures):
    """The board falls silent, then answers again: each change heard in
    time, the first while the board is still silent; keys and flat review
    work while it is."""
    start, failed = change_announced(log, board_log, command, "silent", "cancel", ERROR,
                                     "the silent board's first failed cycle", failures)
    if failed is None:
        return
    announced = log.said()[start:]
    if announced.count(ERROR) != 1 or FOUND in announced:
        failures.append(f"the silent board was announced as {announced}, not once")
    refocus(log, env, failures, "while the board is silent")
    check_flat_review(log, env, ERROR, failures, "while the board is silent")
    silent_for = time.monotonic() - failed
    if silent_for < SILENT_CYCLES_S:
        time.sleep(SILENT_CYCLES_S - silent_for)  # more failed cycles, the same text
    refocus(log, env, failures, "while the board is silent")
    answering, answered = change_announced(log, board_log, command, "answer", "in", FOUND,
                                           "the board's first answer after silence", failures)
    if answered is None:
        return
    time.sleep(1.0)  # more answering cycles, the same text
    heard = log.said()[answering:]
    if heard != [FOUND]:
        failures.append(f"the board's answer after silence was heard as {heard}, not once")


def orca_turn():
    """The lock that gives this run its turn with Orca (held while the file
    stays open), or None when other runs held it for TURN_S."""
    turn = open(os.path.join(tempfile.gettempdir(), f"marvik-orca-{os.getuid()}.lock"), "a")
    end = time.monotonic() + TURN_S
    while True:
        try:
            fcntl.flock(turn, fcntl.LOCK_EX | fcntl.LOCK_NB)
            return turn
        except BlockingIOError:
            if time.monotonic() >= end:
                turn.close()
                return None
            time.sleep(0.1)


def other_orcas():
    """Orca processes of this user that are not ours: the user's own screen reader."""
    found = subprocess.run(["pgrep", "-u", str(os.getuid()), "-x", "orca"],
                           capture_output=True, text=True, timeout=5)
    return found.stdout.split()


def main():
    virtual_board, marvik = sys.argv[1], sys.argv[2]
    turn = orca_turn()
    if turn is None:
        print(f"other runs of this check held Orca for {TURN_S} s")
        return 1
    others = other_orcas()
    if others:
        print(f"not run: Orca runs for this user already (process {', '.join(others)}), "
              "and a second one does not start beside it")
        return SKIPPED
    work = tempfile.mkdtemp(prefix="marvik-orca-")
    home = os.path.join(work, "home")
    runtime = os.path.join(work, "runtime")
    config = os.path.join(home, ".config")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    quiet_speech(home, config)
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    server, display = start_x_server(work)
    env = dict(os.environ)
    env.update(DISPLAY=display, HOME=home, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=config,
               XDG_DATA_HOME=os.path.join(home, ".local", "share"), XDG_CACHE_HOME=os.path.join(home, ".cache"))
    marvik_env = dict(env, QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
    log = Log(os.path.join(work, "orca.log"))
    failures = []
    board = orca = speech = None
    try:
        board_log = BoardLog(os.path.join(work, "board.log"))
        board = subprocess.Popen(
            [virtual_board, "--headless", "--log", board_log.path, "--inputs", FIRST_INPUTS,
             marvik], env=marvik_env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)

        def command(line):
            board.stdin.write(line + "\n")
            board.stdin.flush()

        window = window_of("Marvik (USB)", env, STARTUP_S)
        if window is None:
            print(f"no window 'Marvik (USB)' within {STARTUP_S} s")
            return 1
        speech = start_speech_dispatcher(env, runtime, STARTUP_S)
        if speech is None:
            print(f"speech-dispatcher did not start within {STARTUP_S} s")
            return 1
        orca_preferences(os.path.join(work, "orca-prefs"))
        orca = subprocess.Popen(
            ["orca", "--debug-file", log.path, "--user-prefs", os.path.join(work, "orca-prefs")],
            env=env, stdout=open(os.path.join(work, "orca.out"), "w"), stderr=subprocess.STDOUT)
        if log.wait_for(lambda s: "Screen reader on." in s, STARTUP_S) is None:
            print(f"Orca did not start within {STARTUP_S} s: {log.said()}")
            return 1
        subprocess.run(["xdotool", "windowfocus", window], env=env, check=True, timeout=5)
        if log.wait_for(lambda s: any(u.startswith("Digital Output 1 check box") for u in s), STARTUP_S) is None:
            print(f"Orca did not read the focused check box: {log.said()}")
            return 1

        # The inputs move for a while: nothing is announced of them.
        start = len(log.said())
        for inputs in SWEEP + [RESTING_INPUTS]:
            command("inputs " + inputs)
            time.sleep(0.2)
        time.sleep(1.0)
        moving = log.said()[start:]
        if moving:
            failures.append(f"while the inputs moved Orca said {moving}")

        # The board answers short, then answers again: each change once.
        start = len(log.said())
        command("fault short 3")
        if log.wait_for(lambda s: ERROR in s, SPEAK_S, start) is None:
            failures.append(f"the failing board was not announced within {SPEAK_S} s: {log.said()[start:]}")
        time.sleep(1.0)  # more failed cycles, the same text
        command("fault answer")
        if log.wait_for(lambda s: FOUND in s, SPEAK_S, start) is None:
            failures.append(f"the board's answer was not announced within {SPEAK_S} s: {log.said()[start:]}")
        time.sleep(1.0)  # more answering cycles, the same text
        heard = log.said()[start:]
        if heard != [ERROR, FOUND]:
            failures.append(f"the status changes were heard as {heard}, not once each")

        check_flat_review(log, env, FOUND, failures, "while the board answers")
        check_silent_board(log, board_log, command, env, failures)

        command("quit")
        try:
            code = board.wait(QUIT_S)
            if code != 0:
                failures.append(f"marvik ended with status {code} with a screen reader on")
        except subprocess.TimeoutExpired:
            failures.append(f"marvik did not end within {QUIT_S} s of the board's quit")
    finally:
        stop(orca, QUIT_S)
        stop(board, QUIT_S)
        stop(speech, QUIT_S)
        server.kill()
        server.wait()

    for line in failures:
        print(line)
    if failures:
        print(f"Orca's log: {log.path}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("Orca hears each status change once, in time with a silent board too, "
          "and reads the LEDs and gauges by their labels")
    return 0


if __name__ == "__main__":
    sys.exit(main())
