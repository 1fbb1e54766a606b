#!/usr/bin/env python3
"""Finishes the demo's staging: with DEMO_UPDATE_SITE_PREFIX set (tools/demo sets it to the local
update server it starts), the staged drm.xml names that server and is signed again with the
development key, so the demo's run shows a real update check."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def main():
    out = sys.argv[1]
    prefix = os.environ.get('DEMO_UPDATE_SITE_PREFIX', '')
    if not prefix:
        return 0
    drm = os.path.join(out, 'drm.xml')
    with open(drm, 'r', encoding='utf-8') as f:
        text = f.read()
    line = '  <String id="UpdateSitePrefix">%s</String>\n' % escape(prefix)
    text = text.replace('</Properties>', line + '</Properties>', 1)
    with open(drm, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)
    subprocess.check_call([sys.executable, os.path.join(ROOT, 'tests', 'tools', 'sign.py'), 'sign', '--key',
                           os.path.join(ROOT, 'tests', 'keys', 'development.key'), drm])
    return 0


if __name__ == '__main__':
    sys.exit(main())
