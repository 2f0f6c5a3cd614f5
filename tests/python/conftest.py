# The project's Python tests use the module's own pytest plugin: each test
# gets its virtual board from it, as a bench's own suite would.
import subprocess
import sys

import pytest

pytest_plugins = ["marvik.testing"]

# How long a script's process may take to end once its input is closed.
SCRIPT_END_DEADLINE = 30.0


@pytest.fixture
def script_process(virtual_bench):
    """Starts a Python process that runs a script on the virtual bench's
    boards, its standard input and output piped as text. At the test's end
    its input is closed and its end waited for: a script waits on its input
    to stay until the test is done with it."""
    started = []

    def start(script):
        process = subprocess.Popen(
            [sys.executable, "-c", script],
            env=virtual_bench.environment,
            stdin=subprocess.PIPE,
            stdout=subprocess.PIPE,
            text=True,
        )
        started.append(process)
        return process

    yield start
    for process in started:
        process.stdin.close()
        process.wait(timeout=SCRIPT_END_DEADLINE)
