#!/usr/bin/env python3
"""Writes the signed-file fixtures under tests/fixtures/signature with the development key.

  data.txt          text with CR LF line ends, a 0x1A byte and bytes above 0x7F (hashed as bytes)
  data.txt.sig      its signature, upper-case hex and LF            (verifies)
  lower.sig         lower-case hex                                 (verifies)
  crlf.sig          CR LF after the hex, then a second line        (verifies)
  no_newline.sig    hex with nothing after it                      (verifies)
  space.sig         a space before the LF                          (fails)
  plus_n.sig        S + n, the same value modulo n                 (fails)
  flipped.txt       data.txt with one byte changed                 (fails against data.txt.sig)
  empty.txt         empty file, and empty.txt.sig2 for it          (verifies)
"""
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, here)
import sign  # noqa: E402

KEY = os.path.join(here, "..", "keys", "development.key")
OUT = os.path.join(here, "..", "fixtures", "signature")


def write(name, data):
    with open(os.path.join(OUT, name), "wb") as f:
        f.write(data)


def main():
    os.makedirs(OUT, exist_ok=True)
    n = sign.read_key_file(KEY)["n"]
    data = (b"<Properties>\r\n  <String id=\"Name\">signed \xe9\xff\x1a data</String>\r\n"
            b"</Properties>\r\n" + bytes(range(256)))
    s = sign.sign_bytes(KEY, data)
    write("data.txt", data)
    write("data.txt.sig", s.encode() + b"\n")
    write("lower.sig", s.lower().encode() + b"\n")
    write("crlf.sig", s.encode() + b"\r\nignored second line\r\n")
    write("no_newline.sig", s.encode())
    write("space.sig", s.encode() + b" \n")
    write("plus_n.sig", ("%X" % (int(s, 16) + n)).encode() + b"\n")
    flipped = bytearray(data)
    flipped[20] ^= 0x01
    write("flipped.txt", bytes(flipped))
    write("empty.txt", b"")
    write("empty.txt.sig2", sign.sign_bytes(KEY, b"").encode() + b"\n")


if __name__ == "__main__":
    main()
