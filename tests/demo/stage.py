#!/usr/bin/env python3
"""Finishes the demo's staging: with DEMO_UPDATE_SITE_PREFIX and DEMO_CONTENT_SITE_PREFIX set
(tools/demo sets them to the local server it starts), the staged drm.xml names that server for
updates and content and is signed again with the development key, so the demo's run shows a real
update check and a real content update."""
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')


def main():
    out = sys.argv[1]
    lines = ''
    for name, variable in (('UpdateSitePrefix', 'DEMO_UPDATE_SITE_PREFIX'),
                           ('ContentUpdateSitePrefix', 'DEMO_CONTENT_SITE_PREFIX')):
        prefix = os.environ.get(variable, '')
        if prefix:
            lines += '  <String id="%s">%s</String>\n' % (name, escape(prefix))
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
