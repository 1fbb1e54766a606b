#!/usr/bin/env python3
"""Finishes the demo's staging: with DEMO_UPDATE_SITE_PREFIX, DEMO_METRICS_URL or
DEMO_CONTENT_SITE_PREFIX set (the demo's driver sets them to the local servers it uses), the staged
drm.xml names those servers and is signed again with the development key, so the demo's run shows a
real update check, real metrics posts and a real content update."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def main():
    out = sys.argv[1]
    values = [(name, os.environ.get(variable, '')) for name, variable in
              (('UpdateSitePrefix', 'DEMO_UPDATE_SITE_PREFIX'), ('MetricsURL', 'DEMO_METRICS_URL'),
               ('ContentUpdateSitePrefix', 'DEMO_CONTENT_SITE_PREFIX'))]
    lines = ''.join('  <String id="%s">%s</String>\n' % (name, escape(value)) for name, value in values if value)
    if not lines:
        return 0
    drm = os.path.join(out, 'drm.xml')
    with open(drm, 'r', encoding='utf-8') as f:
        text = f.read()
    text = text.replace('</Properties>', lines + '</Properties>', 1)
    with open(drm, 'w', encoding='utf-8', newline='\n') as f:
        f.write(text)
    subprocess.check_call([sys.executable, os.path.join(ROOT, 'tests', 'tools', 'sign.py'), 'sign', '--key',
                           os.path.join(ROOT, 'tests', 'keys', 'development.key'), drm])
    return 0


if __name__ == '__main__':
    sys.exit(main())
