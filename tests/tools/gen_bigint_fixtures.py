#!/usr/bin/env python3
"""Writes tests/fixtures/bigint/cases.txt: big-integer results computed by Python's own integers.

One case per line, values in hexadecimal ("-" in front when negative):
  add A B SUM | sub A B DIFFERENCE | mul A B PRODUCT | divmod A D QUOTIENT REMAINDER
  | modpow BASE EXPONENT MODULUS RESULT
Division truncates towards zero (the remainder has the dividend's sign). Fixed seed: the output
only changes when this script does.
"""
import os
import random

SIZES = (64, 512, 2048, 3072)
rng = random.Random(20261218)


def h(v):
    return ("-%X" % -v) if v < 0 else "%X" % v


def shaped(bits):
    """Random values plus the shapes that stress carries and normalisation."""
    kind = rng.randrange(6)
    if kind == 0:
        return (1 << bits) - 1
    if kind == 1:
        return 1 << (bits - 1)
    if kind == 2:
        return ((1 << bits) - 1) ^ (1 << rng.randrange(bits))
    return rng.getrandbits(bits) | (1 << (bits - 1))


def limbs(*words):
    return sum(w << (32 * i) for i, w in enumerate(words))


def divmod_trunc(a, d):
    q = abs(a) // abs(d)
    if (a < 0) != (d < 0):
        q = -q
    return q, a - q * d


def main():
    lines = []
    for bits in SIZES:
        for _ in range(8):
            a = shaped(bits) * rng.choice((1, -1))
            b = shaped(rng.randrange(1, bits + 1)) * rng.choice((1, -1))
            lines.append("add %s %s %s" % (h(a), h(b), h(a + b)))
            lines.append("sub %s %s %s" % (h(a), h(b), h(a - b)))
        for _ in range(12):
            a, b = shaped(bits), shaped(rng.randrange(1, bits + 1))
            lines.append("mul %s %s %s" % (h(a), h(b), h(a * b)))
        for _ in range(16):
            a = shaped(2 * bits) if rng.randrange(2) else shaped(bits)
            d = shaped(rng.randrange(1, bits + 1))
            q, r = divmod_trunc(a, d)
            lines.append("divmod %s %s %s %s" % (h(a), h(d), h(q), h(r)))
        for i in range(3):
            m = shaped(bits) | (1 if i < 2 else 0)
            base = rng.getrandbits(bits + 8)
            e = 65537 if i == 0 else rng.getrandbits(bits)
            lines.append("modpow %s %s %s %s" % (h(base), h(e), h(m), h(pow(base, e, m))))
    # Quotient digits that need the correction steps of long division.
    for a, d in ((limbs(0, 0, 0x80000000, 0x7FFFFFFF), limbs(1, 0, 0x80000000)),
                 (limbs(3, 0, 0x80000000), limbs(1, 0, 0x20000000)),
                 (limbs(0, 0xFFFE, 0x8000), limbs(0xFFFF, 0x8000)),
                 (limbs(0, 0xFFFFFFFE, 0x80000000), limbs(0xFFFFFFFF, 0x80000000)),
                 (limbs(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), limbs(0xFFFFFFFF, 0xFFFFFFFF)),
                 (limbs(0, 0, 0, 1), limbs(1, 0, 1)),
                 ((1 << 3072) - 1, (1 << 1536) + 1)):
        q, r = divmod_trunc(a, d)
        lines.append("divmod %s %s %s %s" % (h(a), h(d), h(q), h(r)))
        q, r = divmod_trunc(-a, d)
        lines.append("divmod %s %s %s %s" % (h(-a), h(d), h(q), h(r)))
    out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "bigint", "cases.txt")
    with open(out, "w", encoding="ascii", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
