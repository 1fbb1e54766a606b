#!/usr/bin/env python3
"""Stages a demo installation: the launcher, its DLLs, the demo game and the demo
configuration (tests/demo/), in one folder that the launcher runs from."""
import argparse
import os
import shutil
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROGRAMS = ['launcher.exe', 'Pallon.dll', 'Ferrow.dll', 'j2k-codec.dll', 'fakegame.exe']


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    ap.add_argument('--out', required=True)
    a = ap.parse_args()
    if os.path.isdir(a.out):
        shutil.rmtree(a.out)
    os.makedirs(a.out)
    for name in PROGRAMS:
        src = os.path.join(a.build, 'bin', name)
        if not os.path.exists(src):
            sys.exit('missing %s: build first' % src)
        shutil.copy2(src, a.out)
    demo = os.path.join(ROOT, 'tests', 'demo')
    if os.path.isdir(demo):
        shutil.copytree(demo, a.out, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns('stage.py', 'content_offer.json', '__pycache__'))
        # The demo folder may finish its own staging (signing its files, for example).
        hook = os.path.join(demo, 'stage.py')
        if os.path.exists(hook):
            subprocess.check_call([sys.executable, hook, a.out])
    print('demo staged in %s' % a.out)


if __name__ == '__main__':
    main()
