#!/usr/bin/env python3
"""Starts a program and prints the milliseconds until a colour shows on the X
screen: the page of the start-up document is filled with it, so the first
time it covers a patch of the screen is when the program first shows the
page, whatever the program. The screen is read a few rows at a time (every
ROW_STEP-th row), which costs the programs being timed little.

    first_colour.py RRGGBB TIMEOUT_S -- COMMAND [ARG...]

Prints "shown after <ms> ms" or "not shown after <s> s"; ends the program's
process group either way."""
import os
import signal
import subprocess
import sys
import time

from Xlib import X, display

ROW_STEP = 32
# The patch: at least this many pixels of the colour on at least MIN_ROWS rows.
MIN_PIXELS_PER_ROW = 100
MIN_ROWS = 3


def colour_rows(screen, width, height, pixels):
    rows = 0
    for y in range(0, height, ROW_STEP):
        data = screen.get_image(0, y, width, 1, X.ZPixmap, 0xFFFFFFFF).data
        row = memoryview(data).cast("I").tolist()
        if sum(row.count(pixel) for pixel in pixels) >= MIN_PIXELS_PER_ROW:
            rows += 1
    return rows


def main():
    colour, timeout_s = sys.argv[1], float(sys.argv[2])
    command = sys.argv[sys.argv.index("--") + 1 :]
    red, green, blue = (int(colour[i : i + 2], 16) for i in (0, 2, 4))
    # 32 bits a pixel, blue in the lowest byte; the highest is padding, 0 or 255.
    colour_bits = (red << 16) | (green << 8) | blue
    pixels = (colour_bits, 0xFF000000 | colour_bits)
    connection = display.Display()
    root = connection.screen().root
    geometry = root.get_geometry()
    started = time.monotonic()
    program = subprocess.Popen(command, start_new_session=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while time.monotonic() - started < timeout_s:
            if colour_rows(root, geometry.width, geometry.height, pixels) >= MIN_ROWS:
                print(f"shown after {(time.monotonic() - started) * 1000:.0f} ms", flush=True)
                return 0
            if program.poll() is not None:
                print(f"ended with status {program.returncode} before showing the page", flush=True)
                return 1
            time.sleep(0.005)
        print(f"not shown after {timeout_s:.0f} s", flush=True)
        return 1
    finally:
        try:
            os.killpg(program.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        program.wait()


if __name__ == "__main__":
    sys.exit(main())
