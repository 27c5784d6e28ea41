#!/usr/bin/python3
"""How long Alt+Shift+3 takes to start the capture tool in the running application: the delay from
starting `xdotool key` to the tool's first command, over several presses, beside xdotool's own
start-up for a key nobody grabs. Run it through bench/hotkey_latency, which starts the X server and
session bus it needs.

usage: hotkey_latency.py --vemo build/release/app/vemo [--presses N]"""

import argparse
import os
import statistics
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "app", "tests"))

import vemo_harness as harness  # noqa: E402
from vemo_harness import Vemo, wait_for  # noqa: E402


def xdotool(*arguments):
    subprocess.run(["timeout", "10", "xdotool", *arguments], check=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--vemo", required=True)
    parser.add_argument("--presses", type=int, default=8)
    harness.options = options = parser.parse_args()
    # The harness reports to a test case; this one only collects its clean-ups.
    run = unittest.TestCase()
    vemo = Vemo(run, tool=f"""date +%s%N >> "$HOME/tool-starts"
printf '{harness.PNG_BYTES}' > "$2" """).start()
    vemo.command("link")
    starts_file = os.path.join(vemo.home, "tool-starts")
    delays = []
    try:
        for press in range(1, options.presses + 1):
            pressed = time.time_ns()
            xdotool("key", "--delay", "0", "alt+shift+3")
            wait_for(lambda: len(vemo.captures()) >= press, timeout=15)
            with open(starts_file, encoding="ascii") as starts:
                delays.append((int(starts.read().split()[-1]) - pressed) / 1e6)
            time.sleep(0.2)
    finally:
        vemo.quit()
        run.doCleanups()

    own = []
    for _ in range(options.presses):
        started = time.time_ns()
        xdotool("key", "--delay", "0", "F12")
        own.append((time.time_ns() - started) / 1e6)
    print(f"hot key -> capture tool started: median {statistics.median(delays):.1f} ms "
          f"(min {min(delays):.1f}, max {max(delays):.1f}, {len(delays)} presses); "
          f"xdotool key alone: median {statistics.median(own):.1f} ms")


if __name__ == "__main__":
    main()
