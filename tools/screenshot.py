#!/usr/bin/env python3
"""Runs a command on the current (virtual) display, waits, saves a screenshot of the screen
to a PNG and ends the command."""
import argparse
import subprocess
import sys
import time


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--out', required=True)
    ap.add_argument('--wait', type=float, default=8)
    ap.add_argument('command', nargs=argparse.REMAINDER)
    a = ap.parse_args()
    cmd = a.command[1:] if a.command and a.command[0] == '--' else a.command
    proc = subprocess.Popen(cmd)
    deadline = time.time() + a.wait
    while time.time() < deadline and proc.poll() is None:
        time.sleep(0.2)
    subprocess.check_call(['import', '-window', 'root', a.out])
    code = proc.poll()
    if code is None:
        proc.terminate()
        try:
            proc.wait(5)
        except subprocess.TimeoutExpired:
            proc.kill()
    else:
        print('the program ended before the screenshot (exit code %d)' % code)
    return 0


if __name__ == '__main__':
    sys.exit(main())
