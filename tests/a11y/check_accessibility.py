#!/usr/bin/python3
"""check_accessibility.py VIRTUAL_BOARD MARVIK

What a screen reader such as Orca sees of Marvik, read over the real
accessibility bus: at-spi2-core's bus, which the session bus of the test
(dbus-run-session) starts on demand. Marvik runs against the virtual board on
a virtual X server with Qt's accessibility bridge on, and the tree is read
with at-spi2's own client library (gi's Atspi), as Orca reads it:

- the three LEDs, pictures named after their labels with their state
  ("Digital Input 1, on"), say "on" or "off" as their description;
- the three gauges, dials named after their labels with the percentage shown
  ("Analog Input 1, 50%"), carry the input as their value (0 to 255) and the
  percentage as their description;
- the three check boxes "Digital Output 1" to "3" carry their checked state;
- the window is a frame with its title, as an application's window is.

Then the board's inputs change and the values follow within a few poll
cycles, with the change events that make a screen reader speak; a check box
toggled through its accessible action is checked on the bus and reaches the
board.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

from xserver import start_x_server

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, GLib  # noqa: E402

# Debian 12's Atspi marks get_action_name deprecated for a successor that its
# introspection data does not have yet.
warnings.filterwarnings("ignore", message=".*get_action_name is deprecated", category=DeprecationWarning)

# Start-up of the X server and of marvik under the bridge: process starts,
# generous for a loaded machine and a sanitizer build.
STARTUP_S = 15.0
# A change on the board shows within a few poll cycles of 100 ms; a person
# would notice a longer delay.
FOLLOW_S = 1.0
QUIT_S = 5.0

FIRST_INPUTS = ([1, 0, 1], [10, 128, 255])
SECOND_INPUTS = ([0, 1, 0], [0, 3, 200])
# Within the percentages shown: 0 to 2 is still 0 %, 3 to 5 still 1 %; only
# the third gauge shows a new one (200 to 230: 78 % to 90 %).
WITHIN_PERCENT_INPUTS = ([0, 1, 0], [2, 5, 230])


def percent(value):
    """The dial's whole-number percentage of a value from 0 to 255."""
    return 100 * value // 255


class Bus:
    """The client side of the accessibility bus, with the events it saw."""

    def __init__(self):
        self.events = []
        self._listener = Atspi.EventListener.new(self._record)
        for kind in (
            "object:property-change:accessible-description",
            "object:property-change:accessible-value",
            "object:state-changed:checked",
        ):
            self._listener.register(kind)

    def _record(self, event):
        try:
            self.events.append((event.type, event.source.get_name()))
        except GLib.Error:
            pass  # the source went away meanwhile

    def pump(self, seconds):
        """Delivers the bus's events for a while."""
        context = GLib.MainContext.default()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            while context.iteration(False):
                pass
            time.sleep(0.01)

    def wait_for(self, what, seconds):
        """Pumps until what() gives a true value or the time is up."""
        end = time.monotonic() + seconds
        while True:
            result = what()
            if result or time.monotonic() >= end:
                return result
            self.pump(0.02)


def walk(node):
    yield node
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            yield from walk(child)


def find_application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_name() == name:
                return app
        except GLib.Error:
            continue  # an application that left the bus
    return None


def by_role(app, role):
    return {n.get_name(): n for n in walk(app) if n.get_role_name() == role}


def states(node):
    return {s.value_nick for s in node.get_state_set().get_states()}


class View:
    """The controls as the bus shows them, by their names."""

    def __init__(self, app):
        self.leds = by_role(app, "image")
        self.gauges = by_role(app, "dial")
        self.boxes = by_role(app, "check box")
        self.status = by_role(app, "status bar")

    @staticmethod
    def labelled(nodes, label):
        """The node named after `label`: the label, then ", " and its state."""
        found = [node for name, node in nodes.items() if name.startswith(label + ", ")]
        return found[0] if len(found) == 1 else None

    def led(self, n):
        return self.labelled(self.leds, f"Digital Input {n}")

    def gauge(self, n):
        return self.labelled(self.gauges, f"Analog Input {n}")

    def box(self, n):
        return self.boxes.get(f"Digital Output {n}")


def mismatches(view, digital, analog):
    """What the bus shows differently from these inputs, as text lines."""
    found = []
    for n in (1, 2, 3):
        led = view.led(n)
        want = "on" if digital[n - 1] else "off"
        if led is None:
            found.append(f"no picture named 'Digital Input {n}, ...'")
        elif (led.get_description(), led.get_name()) != (want, f"Digital Input {n}, {want}"):
            found.append(f"Digital Input {n}: says {led.get_name()!r}, {led.get_description()!r}, not {want!r}")
        gauge = view.gauge(n)
        value = analog[n - 1]
        if gauge is None:
            found.append(f"no dial named 'Analog Input {n}, ...'")
            continue
        if gauge.get_name() != f"Analog Input {n}, {percent(value)}%":
            found.append(f"Analog Input {n}: named {gauge.get_name()!r}")
        if "Value" not in gauge.get_interfaces():
            found.append(f"Analog Input {n}: no value")
            continue
        shown = (
            Atspi.Value.get_current_value(gauge),
            Atspi.Value.get_minimum_value(gauge),
            Atspi.Value.get_maximum_value(gauge),
            gauge.get_description(),
        )
        if shown != (value, 0, 255, f"{percent(value)}%"):
            found.append(
                f"Analog Input {n}: value {shown[0]} of {shown[1]}..{shown[2]}, "
                f"{shown[3]!r}; not {value} of 0..255, '{percent(value)}%'"
            )
    return found


def wait_inputs(bus, view, inputs, seconds):
    bus.wait_for(lambda: not mismatches(view, *inputs), seconds)
    return mismatches(view, *inputs)


def outputs_seen(log_path):
    """The output reports the board received, oldest first."""
    reports = []
    with open(log_path, encoding="utf-8") as log:
        for line in log:
            try:
                entry = json.loads(line)
            except ValueError:
                continue  # a line still being written
            if entry.get("kind") == "out":
                reports.append(entry.get("data", []))
    return reports


def main():
    virtual_board, marvik = sys.argv[1], sys.argv[2]
    # The bus of this test's session, not a desktop's that the environment
    # may name: Qt and at-spi2's client look here first.
    os.environ.pop("AT_SPI_BUS_ADDRESS", None)
    failures = []
    work = tempfile.mkdtemp(prefix="marvik-a11y-")
    log_path = os.path.join(work, "board.log")
    server, display = start_x_server(work)
    # Both sides find the accessibility bus alike: at-spi2 looks on the
    # display first, then asks the session bus.
    os.environ["DISPLAY"] = display
    bus = Bus()
    board = None
    try:
        env = dict(os.environ)
        env.update(QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        digital, analog = FIRST_INPUTS
        board = subprocess.Popen(
            [virtual_board, "--headless", "--log", log_path,
             "--inputs", " ".join(map(str, digital + analog)), marvik],
            env=env, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, text=True)

        app = bus.wait_for(lambda: find_application("Marvik"), STARTUP_S)
        if app is None:
            print(f"no application 'Marvik' on the accessibility bus within {STARTUP_S} s")
            return 1
        # The window as a screen reader presents it: a frame with its title.
        frames = [n for n in walk(app) if n.get_role_name() == "frame"]
        if [f.get_name() for f in frames] != ["Marvik (USB)"]:
            shown = [f"{n.get_role_name()} {n.get_name()!r}" for n in walk(app)][1:2]
            failures.append(f"the window is not one frame 'Marvik (USB)' on the bus: {shown}")
        view = bus.wait_for(lambda: (lambda v: v if v.status and len(v.gauges) == 3 else None)(View(app)),
                            STARTUP_S)
        if view is None:
            print("Marvik's window has no status bar and three gauges on the bus:")
            for node in walk(app):
                print(f"  {node.get_role_name()}: {node.get_name()!r}")
            return 1

        # The first answers of the board, as the window shows them.
        failures += wait_inputs(bus, view, FIRST_INPUTS, STARTUP_S)
        status = next(iter(view.status.values()))
        if status.get_name() != "Quenta Hardware found.":
            failures.append(f"the status bar says {status.get_name()!r}")
        for n in (1, 2, 3):
            box = view.box(n)
            if box is None:
                failures.append(f"no check box named 'Digital Output {n}'")
            elif "checked" in states(box):
                failures.append(f"Digital Output {n} is checked at start")

        # The inputs change: the values follow, with the events that make a
        # screen reader speak them.
        bus.events.clear()
        digital, analog = SECOND_INPUTS
        board.stdin.write("inputs " + " ".join(map(str, digital + analog)) + "\n")
        board.stdin.flush()
        failures += wait_inputs(bus, view, SECOND_INPUTS, FOLLOW_S)
        bus.pump(0.1)
        for n in (1, 2, 3):
            if not any(kind == "object:property-change:accessible-description" and name.startswith(f"Digital Input {n},")
                       for kind, name in bus.events):
                failures.append(f"no description change for Digital Input {n}")
            if not any(kind == "object:property-change:accessible-value" and name.startswith(f"Analog Input {n},")
                       for kind, name in bus.events):
                failures.append(f"no value change for Analog Input {n}")

        # Values that leave the percentages shown as they are: nothing is
        # told of those gauges, so that a screen reader is not kept busy.
        bus.events.clear()
        digital, analog = WITHIN_PERCENT_INPUTS
        board.stdin.write("inputs " + " ".join(map(str, digital + analog)) + "\n")
        board.stdin.flush()
        failures += wait_inputs(bus, view, WITHIN_PERCENT_INPUTS, FOLLOW_S)
        bus.pump(0.3)
        told = {n: sum(1 for kind, name in bus.events
                       if kind == "object:property-change:accessible-value" and name.startswith(f"Analog Input {n},"))
                for n in (1, 2, 3)}
        if told != {1: 0, 2: 0, 3: 1}:
            failures.append(f"value changes told per gauge: {told}, not only for the new percentage of gauge 3")

        # A check box toggled as a screen reader's user does: its action.
        box = view.box(2)
        if box is not None:
            actions = [Atspi.Action.get_action_name(box, i) for i in range(Atspi.Action.get_n_actions(box))]
            if "Toggle" not in actions:
                failures.append(f"Digital Output 2 has no Toggle action: {actions}")
            else:
                Atspi.Action.do_action(box, actions.index("Toggle"))
                if not bus.wait_for(lambda: "checked" in states(box), FOLLOW_S):
                    failures.append("Digital Output 2 is not checked on the bus after its Toggle")
                if not bus.wait_for(lambda: any(r[:3] == [0, 1, 0] for r in outputs_seen(log_path)), FOLLOW_S):
                    failures.append("the board did not receive Digital Output 2 on after its Toggle")
                if ("object:state-changed:checked", "Digital Output 2") not in bus.events:
                    failures.append("no checked-state change for Digital Output 2")
            for n in (1, 3):
                if view.box(n) is not None and "checked" in states(view.box(n)):
                    failures.append(f"Digital Output {n} is checked, but only 2 was toggled")

        board.stdin.write("quit\n")
        board.stdin.flush()
        try:
            # The tool ends marvik as a session's end would (SIGTERM), which
            # closes its window; the tool's status is marvik's.
            code = board.wait(QUIT_S)
            if code != 0:
                failures.append(f"marvik ended with status {code} after the accessibility bus was on")
        except subprocess.TimeoutExpired:
            failures.append(f"marvik did not end within {QUIT_S} s of the board's quit")
    finally:
        if board is not None and board.poll() is None:
            board.kill()
            board.wait()
        server.kill()
        server.wait()

    for line in failures:
        print(line)
    if failures:
        print(f"board log: {log_path}")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    print("the accessibility bus shows the LEDs, gauges and check boxes as the window does")
    return 0


if __name__ == "__main__":
    sys.exit(main())
