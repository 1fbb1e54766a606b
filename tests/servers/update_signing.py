"""Signing with the development key for the update servers' routes (test-only key)."""
import hashlib
import os
import threading

KEY = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), 'keys', 'development.key')
_lock = threading.Lock()
_key = None


def private_key():
    """(n, d) of the development key."""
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
    """The signature text of the SHA-256 digest of the bytes."""
    n, d = private_key()
    return '%X' % pow(int.from_bytes(hashlib.sha256(data).digest(), 'big'), d, n)


def escape(text):
    return text.replace('&', '&amp;').replace('<', '&lt;').replace('>', '&gt;').replace('"', '&quot;')
