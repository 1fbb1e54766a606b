#!/usr/bin/env python3
"""The demo's whole flow against local servers, step by step: stages the demo installation, offers
it a signed update of the demo game whose installer really changes the installed version, runs the
launcher twice and saves a screenshot of every step in --shots (NN-step.png).

  demo_flow.py --build BUILD --port-file PORTFILE [--stage DIR] [--shots DIR] [--token T]
               [--person] [--check]

The local server (tests/servers/http_server.py, its port in PORTFILE) serves the update and
receives the metrics posts. Wine's environment (WINEPREFIX, DISPLAY) comes from the caller
(tools/demo, tools/test). Without --person the driver clicks itself; with it a person clicks and
the driver follows what the screen shows. With --check every step's outcome is also asserted from
outside the launcher (files, the game's argument log, the servers' records); the exit code is 1
when one fails. It waits for windows, pixels and files, never for fixed times."""
import argparse
import json
import os
import re
import shutil
import struct
import subprocess
import sys
import time
import urllib.error
import urllib.request

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DEMO = os.path.join(ROOT, 'tests', 'demo')
PRODUCT = 'DemoGame'
REGISTRY_KEY = 'HKCU\\Software\\Tarvel Games\\' + PRODUCT
FRAME_CLASS = 'DRMFrameWindow'
GAME_CLASS = 'DemoGameWindow'
GAME_COLOUR = (20, 60, 120)  # what the demo game paints
NEW_VERSION = '1.1'
BROKEN_VERSION = '1.2'
# The launcher's own arguments, which it hands to the game: the game ends by itself at the latest
# then, should a run be left behind.
LAUNCHER_ARGUMENTS = ['-exitafter=120000']
# Points of the frame's client area that tell the screens apart (see the layout's comment).
SCREEN_PROBE = (8, 8)
DIALOG_PROBE = (88, 158)
# The launch screen's preview area, in the frame's client area; the demo game's preview frames are
# blue 0x40 throughout (red and green vary).
PREVIEW = (160, 92, 320, 240)
PREVIEW_BLUE = 0x40
# Where the dialogs show their progress value, in the frame's client area.
PROGRESS_VALUE = (230, 210, 120, 20)
# Button centres in the frame's client area.
YES, NO, DIALOG_OK = (204, 302), (436, 302), (320, 302)
PLAY, QUIT, START = (160, 392), (480, 392), (320, 412)


class StepFailed(Exception):
    pass


def screen_colours():
    """Each screen's background colour from the demo layout, as (r, g, b)."""
    with open(os.path.join(DEMO, 'drm', 'layout.xml'), encoding='utf-8') as f:
        text = f.read()
    colours = {}
    for name, colour in re.findall(r'<Screen name="(\w+)" background="[0-9A-Fa-f]{2}([0-9A-Fa-f]{6})"', text):
        colours[name] = tuple(int(colour[i:i + 2], 16) for i in (0, 2, 4))
    return colours


class Flow:
    def __init__(self, a):
        self.a = a
        self.build = os.path.abspath(a.build)
        self.bin = os.path.join(self.build, 'bin')
        self.stage = os.path.abspath(a.stage or os.path.join(self.build, 'demo'))
        self.shots = os.path.abspath(a.shots or os.path.join(self.build, 'demo-shots'))
        with open(a.port_file) as f:
            self.server = 'http://127.0.0.1:%d' % int(f.read().strip())
        self.token = a.token or 'demo-%d' % os.getpid()
        self.colours = screen_colours()
        prefix = os.environ.get('WINEPREFIX') or os.path.expanduser('~/.wine')
        self.data = os.path.join(prefix, 'drive_c', 'ProgramData', 'Tarvel Games', PRODUCT)
        self.launcher = None
        self.work = self.stage + '-update'
        self.shot_number = 0
        self.results = []
        self.timeout = 600 if a.person else 60
        self.content_offer = None
        self.served = b''

    # --- plumbing ------------------------------------------------------------------------------
    def wine(self, *args, check=False, capture=False):
        run = subprocess.run(['wine'] + list(args), cwd=self.stage, stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE if capture else subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL, timeout=120)
        if check and run.returncode != 0:
            raise StepFailed('%s ended with %d' % (os.path.basename(args[0]), run.returncode))
        return run.stdout.decode('ascii', 'replace') if capture else run.returncode

    def http(self, method, path, body=None):
        request = urllib.request.Request(self.server + path, data=body, method=method)
        with urllib.request.urlopen(request, timeout=30) as answer:
            return answer.read()

    def wait(self, what, test, timeout=None):
        deadline = time.time() + (timeout or self.timeout)
        while True:
            value = test()
            if value:
                return value
            if time.time() > deadline:
                raise StepFailed('timed out waiting for ' + what)
            time.sleep(0.1)

    def client_area(self, window_class):
        out = self.wine(os.path.join(self.bin, 'window_tool.exe'), 'where', window_class, '-wait=500',
                        capture=True)
        numbers = out.split()
        return tuple(int(n) for n in numbers) if len(numbers) == 4 else None

    def grab(self, area):
        x, y, w, h = area
        raw = subprocess.run(['import', '-window', 'root', '-crop', '%dx%d+%d+%d' % (w, h, x, y), '-depth', '8',
                              'rgb:-'], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=60).stdout
        return raw if len(raw) == w * h * 3 else None

    def pixel(self, raw, area, point):
        offset = (point[1] * area[2] + point[0]) * 3
        return tuple(raw[offset:offset + 3])

    def shown(self):
        """The frame's screen (a screen or dialog name, or "HomeScreen"), "game" for the game's
        window, None for nothing known."""
        area = self.client_area(FRAME_CLASS)
        if area:
            raw = self.grab(area)
            if raw:
                names = {colour: name for name, colour in self.colours.items()}
                dialog = names.get(self.pixel(raw, area, DIALOG_PROBE))
                screen = names.get(self.pixel(raw, area, SCREEN_PROBE))
                if dialog and dialog != screen:
                    return dialog
                return screen
        area = self.client_area(GAME_CLASS)
        if area:
            raw = self.grab((area[0] + area[2] // 2, area[1] + 8, 1, 1))
            if raw and tuple(raw) == GAME_COLOUR:
                return 'game'
        return None

    def wait_for(self, *names, again=None):
        """Waits for one of the screens `names`. `again` = (click point, screen): a click that the
        screen shown before it has not answered within a few seconds is repeated (a click can be
        lost while the screen is still starting)."""
        seen = []
        retry = self.retry(again)

        def test():
            name = self.shown()
            if name and (not seen or seen[-1] != name):
                seen.append(name)
                if os.environ.get('DEMO_TRACE'):
                    print('      shown: %s' % name)
            retry(name)
            return name if name in names else None
        try:
            return self.wait(' or '.join(names), test)
        except StepFailed:
            raise StepFailed('%s never came (shown: %s)' % (' or '.join(names), ', '.join(seen) or 'nothing'))

    def retry(self, again):
        """A check to run with each look at the screen: it repeats the click of `again` while the
        screen it was made on stays unanswered."""
        clicked = [time.time()]

        def check(name):
            if again and name == again[1] and time.time() - clicked[0] > 5:
                self.click(again[0])
                clicked[0] = time.time()
        return check

    def wait_until_ended(self, again):
        retry = self.retry(again)
        self.wait('the launcher to end', lambda: self.launcher.poll() is not None or retry(self.shown()))

    def click(self, point):
        if self.a.person:
            return
        self.wine(os.path.join(self.bin, 'window_tool.exe'), 'click', FRAME_CLASS, str(point[0]), str(point[1]),
                  check=True)

    def screenshot(self, name):
        self.shot_number += 1
        path = os.path.join(self.shots, '%02d-%s.png' % (self.shot_number, name))
        subprocess.run(['import', '-window', 'root', path], stderr=subprocess.DEVNULL, check=True, timeout=60)
        return path

    # --- set-up --------------------------------------------------------------------------------
    def set_up(self):
        if os.path.isdir(self.shots):
            shutil.rmtree(self.shots)
        os.makedirs(self.shots)
        env = dict(os.environ,
                   DEMO_UPDATE_SITE_PREFIX='%s/signed-update/%s/' % (self.server, self.token),
                   DEMO_METRICS_URL='%s/metrics/accept/%s' % (self.server, self.token))
        # A newer promo package, when the demo has one and the server has a content route.
        offer = os.path.join(DEMO, 'content_offer.json')
        if os.path.exists(offer):
            with open(offer, 'rb') as f:
                body = f.read()
            try:
                self.http('PUT', '/content/%s/spec' % self.token, body)
                self.content_offer = json.loads(body.decode('utf-8'))
                env['DEMO_CONTENT_SITE_PREFIX'] = '%s/content/%s/' % (self.server, self.token)
            except urllib.error.HTTPError:
                pass
        subprocess.run([sys.executable, os.path.join(ROOT, 'tools', 'stage_demo.py'), '--build', self.build,
                        '--out', self.stage], env=env, check=True, stdout=subprocess.DEVNULL)
        for name in ('window_tool.exe', 'demoinstaller.exe'):
            if not os.path.exists(os.path.join(self.bin, name)):
                raise StepFailed('missing %s: build first' % name)
        # A fresh installation (staging starts its folder afresh): no data folder (the content is
        # copied again), no schedule. The content library's own list stays, as on a reinstall.
        shutil.rmtree(self.data, ignore_errors=True)
        if os.path.exists(os.path.join(os.path.dirname(self.stage), 'outside.txt')):
            os.remove(os.path.join(os.path.dirname(self.stage), 'outside.txt'))
        self.wine('reg', 'delete', REGISTRY_KEY, '/f')
        shutil.rmtree(self.work, ignore_errors=True)
        os.makedirs(self.work)
        self.offer(NEW_VERSION, self.new_version_installer())

    def version(self):
        with open(os.path.join(self.stage, 'properties', 'partner.xml'), encoding='utf-8') as f:
            return re.search(r'<String id="ProdVersion">([^<]*)</String>', f.read()).group(1)

    def make_installer(self, version, files):
        """The demo installer with `files` ((name in the game's folder, local path)) appended."""
        payload = b''
        pace = b'1500' if self.a.person else b'800'  # slow enough to see the progress move
        for name, data in [(name, open(path, 'rb').read()) for name, path in files] + [('pace', pace)]:
            payload += struct.pack('<I', len(name)) + name.encode() + struct.pack('<I', len(data)) + data
        with open(os.path.join(self.bin, 'demoinstaller.exe'), 'rb') as f:
            installer = f.read() + payload + struct.pack('<I', len(payload)) + b'DEMOPKG1'
        with open(os.path.join(self.work, 'DemoGame-%s.exe' % version), 'wb') as f:
            f.write(installer)
        return installer

    def offer(self, version, installer):
        """The server offers `version` to the installed version only; its download is paced so
        that its progress can be seen."""
        self.http('PUT', '/signed-update/%s/file' % self.token, installer)
        self.served = installer
        self.http('PUT', '/signed-update/%s/offer' % self.token, ('version=%s\nfor=%s\npace=%d\n' % (
            version, self.version(), 600 if self.a.person else 200)).encode())

    def new_version_installer(self):
        """Installs the new version's signed partner.xml."""
        partner = os.path.join(self.work, 'partner.xml')
        with open(os.path.join(self.stage, 'properties', 'partner.xml'), encoding='utf-8') as f:
            text = f.read()
        text = re.sub(r'(<String id="ProdVersion">)[^<]*(</String>)', r'\g<1>%s\g<2>' % NEW_VERSION, text)
        with open(partner, 'w', encoding='utf-8', newline='\n') as f:
            f.write(text)
        subprocess.run([sys.executable, os.path.join(ROOT, 'tests', 'tools', 'sign.py'), 'sign', '--key',
                        os.path.join(ROOT, 'tests', 'keys', 'development.key'), partner, '--ext', '.sig2'],
                       check=True, stdout=subprocess.DEVNULL)
        return self.make_installer(NEW_VERSION, [('properties\\partner.xml', partner),
                                                 ('properties\\partner.xml.sig2', partner + '.sig2')])

    def offer_broken_update(self):
        """The next version's installer names a file outside the game's folder, which the
        installer refuses: the launcher reports a failed installation."""
        self.offer(BROKEN_VERSION, self.make_installer(BROKEN_VERSION, [
            ('..\\outside.txt', os.path.join(self.work, 'partner.xml'))]))
        self.wine('reg', 'delete', REGISTRY_KEY, '/v', 'NextUpdateCheck', '/f')
        self.start_launcher()

    # --- what the steps do and check -----------------------------------------------------------
    def start_launcher(self):
        self.launcher = subprocess.Popen(['wine', os.path.join(self.stage, 'launcher.exe')] + LAUNCHER_ARGUMENTS,
                                         cwd=self.stage, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)

    def launcher_ended(self):
        try:
            code = self.launcher.wait(self.timeout)
        except subprocess.TimeoutExpired:
            raise StepFailed('the launcher did not end')
        if code != 0:
            raise StepFailed('the launcher ended with %d' % code)
        return 'the launcher ended with 0'

    def progress_moved(self, dialog):
        """Waits a little for the dialog's progress value to change from what it showed at first, so
        that the screenshot shows progress; a step that is over by then is not a failure."""
        area = self.client_area(FRAME_CLASS)
        if not area:
            return
        region = (area[0] + PROGRESS_VALUE[0], area[1] + PROGRESS_VALUE[1], PROGRESS_VALUE[2], PROGRESS_VALUE[3])
        first = self.grab(region)
        try:
            self.wait('the progress to move', lambda: self.grab(region) != first, timeout=10)
        except StepFailed:
            pass

    def close_game(self):
        if not self.a.person:
            self.wine(os.path.join(self.bin, 'window_tool.exe'), 'close', GAME_CLASS, check=True)

    def read(self, *parts):
        path = os.path.join(*parts)
        if not os.path.exists(path):
            return None
        with open(path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def check_installed(self):
        log = self.wait('the installer to finish', lambda: (self.read(self.stage, 'demoinstaller.log') or '')
                        if 'done' in (self.read(self.stage, 'demoinstaller.log') or '') else None)
        reports = re.findall(r'^progress (\d+)$', log, re.M)
        if reports[-1:] != ['100']:
            raise StepFailed('the installer reported %s' % reports)
        if self.version() != NEW_VERSION:
            raise StepFailed('installed version is %s' % self.version())
        return 'installed version %s; the installer reported %s%%' % (self.version(), ', '.join(reports))

    def wait_for_preview(self):
        """The game's own frames fill the middle of the preview area."""
        def frames():
            area = self.client_area(FRAME_CLASS)
            if not area:
                return None
            x, y, w, h = PREVIEW
            raw = self.grab((area[0] + x + w // 4, area[1] + y + h // 2, w // 2, 1))
            if not raw:
                return None
            pixels = [tuple(raw[i:i + 3]) for i in range(0, len(raw), 3)]
            framed = [p for p in pixels if abs(p[2] - PREVIEW_BLUE) <= 4 and p != (0, 0, 0)]
            return len(framed) * 2 > len(pixels) and len(set(p[0] for p in framed)) > 8 and pixels
        self.wait('the game\'s preview frames', frames)
        return self.screenshot('preview')

    def check_preview(self):
        return 'the preview area shows the game\'s frames (%s)' % os.path.relpath(self.wait_for_preview(), self.build)

    def check_downloaded(self):
        folder = os.path.join(os.path.dirname(self.data), '.system')

        def found():
            for where, _, names in os.walk(folder):
                for name in names:
                    path = os.path.join(where, name)
                    if os.path.getsize(path) == len(self.served):
                        with open(path, 'rb') as f:
                            if f.read() == self.served:
                                return os.path.relpath(path, folder)
            return None
        name = self.wait('the download in the shared folder', found)
        return 'the shared folder holds the served installer as %s' % name

    def check_failed_install(self):
        self.wait('the installer to fail', lambda: 'failed: ' in (self.read(self.stage, 'demoinstaller.log') or ''))
        if self.version() != NEW_VERSION:
            raise StepFailed('installed version is %s' % self.version())
        if os.path.exists(os.path.join(os.path.dirname(self.stage), 'outside.txt')):
            raise StepFailed('the broken installer wrote outside the game\'s folder')
        return 'installed version still %s; nothing written outside the game\'s folder' % self.version()

    def check_game_arguments(self):
        """The first start of the game carries the launcher's arguments (they are passed on once);
        the game that runs was started for the preview at the preview's size."""
        log = self.wait('the game\'s argument log', lambda: self.read(self.stage, 'fakegame.log'))
        starts = log.strip().splitlines()
        if not all(argument in starts[0] for argument in LAUNCHER_ARGUMENTS):
            raise StepFailed('the game was first started with %r' % starts[0])
        preview = ',%d,%d"' % (PREVIEW[2], PREVIEW[3])
        if '-shmvideo="' not in starts[-1] or preview not in starts[-1]:
            raise StepFailed('the running game was started with %r' % starts[-1])
        return 'the game was started %d time(s), first with: %s' % (len(starts), starts[0])

    def check_states(self):
        states = self.read(self.data, 'updates.xml')
        if states is None or '<UpdateStates>' not in states:
            raise StepFailed('no update-states file in %s' % self.data)
        pending = re.findall(r'<State>(\w+)</State>', states)
        if pending:
            raise StepFailed('update states left: %s' % pending)
        return 'update-states file holds no pending update (each result was reported and removed)'

    def check_content(self):
        version = self.content_version()
        if version is None:
            raise StepFailed('no content database in %s' % self.data)
        return 'content folder in the data folder, database version %s' % version

    def content_version(self):
        database = self.read(self.data, 'drm', 'content', 'contentdb.xml')
        found = re.search(r'<ContentDatabase\b[^>]*\bversion="([^"]*)"', database or '')
        return found.group(1) if found else None

    def check_content_installed(self):
        wanted = str(self.content_offer.get('database', {}).get('version', ''))
        self.wait('the content database of version %s' % wanted, lambda: self.content_version() == wanted)
        return 'the content server\'s newer package is installed: content database version %s' % wanted

    def check_promo_files(self):
        """The packages of the content offer are in the data folder as the server sent them."""
        shown = []
        for content in self.content_offer.get('contents', []):
            for package in content.get('packages', []):
                for name, text in package.get('files', {}).items():
                    installed = self.read(self.data, 'drm', 'content', content['contentID'], package['packageID'], name)
                    if installed != text:
                        raise StepFailed('%s.%s %s is not the one the server sent' % (
                            content['contentID'], package['packageID'], name))
                shown.append('%s.%s %s' % (content['contentID'], package['packageID'], package.get('version', '')))
        return 'the home screen\'s panel comes from %s as the content server sent it' % ', '.join(shown)

    def metrics_summary(self):
        def received():
            text = self.http('GET', '/metrics/received/%s' % self.token).decode('utf-8', 'replace')
            return text if text.strip() else None
        text = self.wait('the metrics server to receive a post', received)
        counts = {}
        for attributes in re.findall(r'<Event ([^>]*)>', text):
            action = re.search(r'\baction="([^"]*)"', attributes)
            name = action.group(1) if action else '?'
            counts[name] = counts.get(name, 0) + 1
        for needed in ('updatedownload', 'updateinstall', 'play'):
            if needed not in counts:
                raise StepFailed('the metrics server has no %r event (it has %s)' % (needed, counts))
        posts = len([line for line in text.splitlines() if line.strip()])
        return 'metrics server received %d events in %d post(s): %s' % (
            sum(counts.values()), posts, ', '.join('%s %d' % item for item in sorted(counts.items())))

    # --- the steps -----------------------------------------------------------------------------
    def steps(self):
        """(name, what the step shows, what a person does, action, the screen it ends on, check); a
        step whose screen may pass quickly names the alternatives that follow it."""
        return [
            ('home-offer', 'home screen; the update check offers the signed update', None,
             self.start_launcher, 'UpdateAvailableDialog', None),
            ('download-progress', 'the update downloads', 'click Yes',
             ('click', YES), ('UpdateDownloadingDialog', 'UpdateDownloadedDialog'), None),
            ('verified', 'downloaded and verified against its signed digests', None,
             None, 'UpdateDownloadedDialog', self.check_downloaded),
            ('install-progress', 'the demo installer runs and reports its progress', 'click Install',
             ('click', YES), ('UpdateInstallingDialog', 'UpdateInstallationSuccess'), None),
            ('result', 'the installation succeeded', None,
             None, 'UpdateInstallationSuccess', self.check_installed),
            ('home', 'back on the home screen', 'click OK',
             ('click', DIALOG_OK), 'HomeScreen', None),
            ('content-installed', 'the content server\'s newer promo package installs while the home screen is up',
             None, None if self.content_offer else 'not available yet', None, self.check_content_installed),
            ('launch-screen', 'the launch screen', 'click Play',
             ('click', PLAY), 'LaunchScreen', None),
            ('preview', 'the game\'s preview frames on the launch screen', None, None, None, self.check_preview),
            ('game-window', 'the game runs with the launcher\'s arguments', 'click Start',
             ('click', START), 'game', self.check_game_arguments),
            ('end-screen', 'the game has exited: the end screen', 'close the game\'s window',
             self.close_game, 'EndScreen', None),
            ('quit', 'the launcher has ended', 'click Quit',
             ('click', QUIT), None, lambda: self.launcher_ended() + '; ' + self.check_states()),
            ('second-run', 'the second run shows the new game version and content version', None,
             self.start_launcher, 'HomeScreen', self.check_content),
            ('promo-refreshed', 'the refreshed promo panel', None,
             None if self.content_offer else 'not available yet', None, self.check_promo_files),
            ('metrics', 'the metrics server\'s summary', None, None, None, self.metrics_summary),
            ('second-quit', 'the launcher has ended', 'click Quit',
             ('click', QUIT), None, self.launcher_ended),
            ('broken-offer', 'a third run: the server offers %s, whose installer is broken' % BROKEN_VERSION, None,
             self.offer_broken_update, 'UpdateAvailableDialog', None),
            ('broken-downloaded', 'downloaded and verified', 'click Yes',
             ('click', YES), 'UpdateDownloadedDialog', None),
            ('install-failed', 'the installer refuses its files: the failure dialog', 'click Install',
             ('click', YES), 'UpdateInstallationFailed', self.check_failed_install),
            ('third-home', 'back on the home screen, the game still at %s' % NEW_VERSION, 'click OK',
             ('click', DIALOG_OK), 'HomeScreen', None),
            ('third-quit', 'the launcher has ended', 'click Quit',
             ('click', QUIT), None, lambda: self.launcher_ended() + '; ' + self.check_states()),
        ]

    def run(self):
        self.set_up()
        print('demo: installed version %s; the local server offers %s (%s)' % (self.version(), NEW_VERSION, self.server))
        for name, shows, person, action, screen, check in self.steps():
            if action == 'not available yet':
                self.results.append((name, 'not available yet'))
                print('  --  %-18s %s: not available yet' % (name, shows))
                continue
            if person and self.a.person:
                print('      now: %s' % person)
            again = None
            if isinstance(action, tuple):
                again = (action[1], self.shown())
                self.click(action[1])
            elif callable(action):
                action()
            note = ''
            if again and not screen:
                self.wait_until_ended(again)
            if screen:
                came = self.wait_for(*((screen,) if isinstance(screen, str) else screen), again=again)
                if came in ('UpdateDownloadingDialog', 'UpdateInstallingDialog'):
                    self.progress_moved(came)
                note = self.screenshot(name)
            if check:
                outcome = check()
                if screen:
                    note = '%s  (%s)' % (outcome, os.path.relpath(note, self.build))
                else:
                    note = outcome
            elif note:
                note = os.path.relpath(note, self.build)
            self.results.append((name, note))
            print('  ok  %-18s %s: %s' % (name, shows, note))

    def stop(self):
        """A run left behind by a failed step is asked to close (game first), then ended."""
        if not self.launcher or self.launcher.poll() is not None:
            return
        for window_class in (GAME_CLASS, FRAME_CLASS, FRAME_CLASS):
            self.wine(os.path.join(self.bin, 'window_tool.exe'), 'close', window_class, '-wait=500')
        try:
            self.launcher.wait(20)
        except subprocess.TimeoutExpired:
            self.launcher.terminate()
            try:
                self.launcher.wait(10)
            except subprocess.TimeoutExpired:
                self.launcher.kill()


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--build', required=True)
    ap.add_argument('--port-file', required=True)
    ap.add_argument('--stage')
    ap.add_argument('--shots')
    ap.add_argument('--token')
    ap.add_argument('--person', action='store_true')
    ap.add_argument('--check', action='store_true')
    a = ap.parse_args()
    flow = Flow(a)
    started = time.time()
    try:
        flow.run()
    except StepFailed as e:
        print('FAILED: %s' % e)
        return 1
    finally:
        flow.stop()
    done = [name for name, note in flow.results if note != 'not available yet']
    waiting = [name for name, note in flow.results if note == 'not available yet']
    print('demo: %d steps done in %.0f s; screenshots in %s' % (len(done), time.time() - started, flow.shots))
    if waiting:
        print('demo: not available yet: %s' % ', '.join(waiting))
    return 0


if __name__ == '__main__':
    sys.exit(main())
