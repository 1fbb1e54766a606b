#!/usr/bin/env python3
"""CPU share of the launcher idling on the demo's home screen (nothing moving, no input), beside
the launcher with no screen (the demo staged to start its game at once and watch it), measured from
outside: user + system time of the launcher process, of the wineserver and of the X server, over a
window of seconds, in alternating rounds.

Run from the repository after a build (tools/build); it needs no display (it starts Xvfb):
    python3 bench/idle_cpu_bench.py [--build build] [--seconds 10] [--rounds 3]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
TICKS = os.sysconf('SC_CLK_TCK')


def cpu_seconds(pid):
    try:
        with open('/proc/%d/stat' % pid) as f:
            fields = f.read().rsplit(')', 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except (OSError, IndexError, ValueError):
        return None


def pids_of(needle):
    found = []
    for name in os.listdir('/proc'):
        if not name.isdigit():
            continue
        try:
            with open('/proc/%s/cmdline' % name, 'rb') as f:
                cmd = f.read().replace(b'\0', b' ').decode('utf-8', 'replace')
        except OSError:
            continue
        if needle in cmd:
            found.append(int(name))
    return found


def cwd(pid):
    try:
        return os.readlink('/proc/%d/cwd' % pid)
    except OSError:
        return ''


def in_prefix(pid, prefix):
    # Other launchers may run on the machine (tests): only those of this prefix count.
    try:
        with open('/proc/%d/environ' % pid, 'rb') as f:
            return ('WINEPREFIX=' + prefix).encode() in f.read().split(b'\0')
    except OSError:
        return False


def comm(pid):
    try:
        with open('/proc/%d/comm' % pid) as f:
            return f.read().strip()
    except OSError:
        return ''


def stage(build, out, home_screen):
    subprocess.check_call([sys.executable, os.path.join(ROOT, 'tools', 'stage_demo.py'), '--build', build,
                           '--out', out], stdout=subprocess.DEVNULL)
    if not home_screen:
        drm = os.path.join(out, 'drm.xml')
        with open(drm, encoding='utf-8') as f:
            text = f.read()
        text = text.replace('<Boolean id="HasHomeScreen">true</Boolean>', '<Boolean id="HasHomeScreen">false</Boolean>')
        with open(drm, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)
        subprocess.check_call([sys.executable, os.path.join(ROOT, 'tests', 'tools', 'sign.py'), 'sign', '--key',
                               os.path.join(ROOT, 'tests', 'keys', 'development.key'), drm])


def measure(folder, seconds, env, xvfb_pid):
    launcher = subprocess.Popen(['wine', os.path.join(folder, 'launcher.exe'), '-exitafter=%d' % ((seconds + 20) * 1000)],
                                cwd=folder, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        # Settle: start-up, the first frames and the loading thread are not idling.
        deadline = time.time() + 30
        pids = []
        while time.time() < deadline and not pids:
            pids = [p for p in pids_of('launcher.exe') if comm(p) == 'launcher.exe' and in_prefix(p, env['WINEPREFIX'])]
            time.sleep(0.2)
        time.sleep(4)
        # The wineserver of this prefix works in a folder named after the prefix's device and inode.
        st = os.stat(env['WINEPREFIX'])
        folder_of_server = '/server-%x-%x' % (st.st_dev, st.st_ino)
        server = [p for p in pids_of('wineserver') if cwd(p).endswith(folder_of_server)]
        watched = {'launcher': pids, 'wineserver': server, 'X server': [xvfb_pid] if xvfb_pid else []}
        before = {k: sum(cpu_seconds(p) or 0 for p in v) for k, v in watched.items()}
        t0 = time.time()
        time.sleep(seconds)
        elapsed = time.time() - t0
        after = {k: sum(cpu_seconds(p) or 0 for p in v) for k, v in watched.items()}
        return {k: 100.0 * (after[k] - before[k]) / elapsed for k in watched}
    finally:
        for p in pids_of(folder):
            try:
                os.kill(p, 9)
            except OSError:
                pass
        launcher.kill()
        launcher.wait()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', default=os.path.join(ROOT, 'build'))
    ap.add_argument('--seconds', type=float, default=10)
    ap.add_argument('--rounds', type=int, default=3)
    a = ap.parse_args()
    build = os.path.abspath(a.build)
    # A prefix of its own: the tests' wineserver may be busy with other work.
    env = dict(os.environ, WINEPREFIX=os.path.join(build, 'bench-wineprefix'), WINEDEBUG='-all',
               HOME=os.path.join(build, 'home'))
    for k in ('http_proxy', 'https_proxy', 'no_proxy'):
        env.pop(k, None)
    xvfb = None
    if not env.get('DISPLAY'):
        for n in range(140, 180):
            if not os.path.exists('/tmp/.X11-unix/X%d' % n):
                xvfb = subprocess.Popen(['Xvfb', ':%d' % n, '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                env['DISPLAY'] = ':%d' % n
                time.sleep(1)
                break
    work = tempfile.mkdtemp(prefix='idle-bench-', dir=build)
    try:
        home, plain = os.path.join(work, 'home'), os.path.join(work, 'noscreen')
        stage(build, home, True)
        stage(build, plain, False)
        if not os.path.exists(os.path.join(env['WINEPREFIX'], 'system.reg')):
            subprocess.call(['wineboot', '-i'], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            subprocess.call(['wineserver', '-w'], env=env)
        subprocess.call(['wine', 'reg', 'add', 'HKCU\\Software\\Wine\\X11 Driver', '/v', 'Managed', '/d', 'N', '/f'],
                        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.call(['wineserver', '-p'], env=env)
        results = {'home screen': [], 'no screen (game watched)': []}
        for _ in range(a.rounds):
            results['home screen'].append(measure(home, a.seconds, env, xvfb.pid if xvfb else None))
            results['no screen (game watched)'].append(measure(plain, a.seconds, env, xvfb.pid if xvfb else None))
        print('%% of one core over %.0f s, %d alternating rounds (median)' % (a.seconds, a.rounds))
        print('%-26s %10s %12s %10s %10s' % ('', 'launcher', 'wineserver', 'X server', 'all told'))
        for name, rows in results.items():
            med = lambda k: sorted(r[k] for r in rows)[len(rows) // 2]
            total = sorted(sum(r.values()) for r in rows)[len(rows) // 2]
            print('%-26s %10.2f %12.2f %10.2f %10.2f' % (name, med('launcher'), med('wineserver'), med('X server'), total))
    finally:
        subprocess.call(['wineserver', '-k'], env=env)
        shutil.rmtree(work, ignore_errors=True)
        if xvfb:
            xvfb.kill()
    return 0


if __name__ == '__main__':
    sys.exit(main())
