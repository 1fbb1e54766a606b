"""Signing with the development key for the local servers' routes (never a real key)."""
import hashlib
import os
import threading

KEY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'keys', 'development.key')

_lock = threading.Lock()
_key = None


def _private_key():
    global _key
    with _lock:
        if _key is None:
            values = {}
            with open(KEY, 'r', encoding='ascii') as f:
                for line in f:
                    line = line.split('#', 1)[0].strip()
                    if line:
                        name, _, value = line.partition('=')
                        values[name.strip()] = int(value.strip(), 16)
            _key = (values['n'], values['d'])
        return _key


def sign(data):
    """The hexadecimal signature of data's SHA-256, as a ".sig" file's first line holds it."""
    n, d = _private_key()
    return '%X' % pow(int.from_bytes(hashlib.sha256(data).digest(), 'big'), d, n)


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')
