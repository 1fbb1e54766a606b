#!/usr/bin/env python3
"""Signing tool for tests and the demo (Python standard library only).

Signatures are textbook RSA over a SHA-256 digest: S = D^d mod n, where D is the digest read as a
256-bit big-endian number. A signature file holds S as upper-case hexadecimal on its first line.

  sign.py keygen --private K.key --public K.pub [--bits 3072]
      New key pair. K.pub is a launcher key file naming this key for every role.
  sign.py keyfile --data A.key --source B.key --file C.key > launcher.pub
      A launcher key file from separate keys (private or public key files).
  sign.py sign --key K.key DATA [--out SIG] [--ext .sig|.sig2]
      Writes the signature file of DATA (default DATA + ".sig").
  sign.py hash-signature --key K.key (--file F | --text T)
      Prints the signature of the SHA-256 digest of a file, or of a text reduced to one byte per
      character (its low byte), as the update manifests' Hash elements hold it.
  sign.py verify --key K (.key or .pub) DATA [SIG] [--role data]
      Checks a signature file; exit code 0 when it verifies.

Key files are "name = value" lines with hexadecimal values ('#' starts a comment):
  private key: n, e, d.   launcher key file: data, source, file (one modulus each; e = 65537).
"""
import argparse
import hashlib
import secrets
import sys

E = 65537
ROLES = ("data", "source", "file")


def read_key_file(path):
    values = {}
    with open(path, "r", encoding="ascii") as f:
        for line in f:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            name, _, value = line.partition("=")
            values[name.strip()] = int(value.strip(), 16)
    return values


def modulus_of(path, role="data"):
    values = read_key_file(path)
    return values["n"] if "n" in values else values[role]


def is_probable_prime(n, rounds=40):
    if n < 2:
        return False
    for p in (2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37):
        if n % p == 0:
            return n == p
    d, s = n - 1, 0
    while d % 2 == 0:
        d //= 2
        s += 1
    for _ in range(rounds):
        a = secrets.randbelow(n - 3) + 2
        x = pow(a, d, n)
        if x in (1, n - 1):
            continue
        for _ in range(s - 1):
            x = pow(x, 2, n)
            if x == n - 1:
                break
        else:
            return False
    return True


def random_prime(bits):
    while True:
        candidate = secrets.randbits(bits) | (3 << (bits - 2)) | 1
        if candidate % E != 1 and is_probable_prime(candidate):
            return candidate


def keygen(bits):
    while True:
        p, q = random_prime(bits // 2), random_prime(bits - bits // 2)
        n = p * q
        phi = (p - 1) * (q - 1)
        if p != q and n.bit_length() == bits and phi % E != 0:
            return n, pow(E, -1, phi)


def digest_number(data):
    return int.from_bytes(hashlib.sha256(data).digest(), "big")


def sign_bytes(key, data):
    values = read_key_file(key)
    if "d" not in values:
        sys.exit("%s holds no private key" % key)
    return "%X" % pow(digest_number(data), values["d"], values["n"])


def write_key_file(path, header, pairs):
    with open(path, "w", encoding="ascii", newline="\n") as f:
        f.write(header)
        for name, value in pairs:
            f.write("%s = %X\n" % (name, value))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    k = sub.add_parser("keygen")
    k.add_argument("--private", required=True)
    k.add_argument("--public", required=True)
    k.add_argument("--bits", type=int, default=3072)
    kf = sub.add_parser("keyfile")
    for role in ROLES:
        kf.add_argument("--" + role, required=True)
    s = sub.add_parser("sign")
    s.add_argument("--key", required=True)
    s.add_argument("data")
    s.add_argument("--out")
    s.add_argument("--ext", default=".sig")
    h = sub.add_parser("hash-signature")
    h.add_argument("--key", required=True)
    g = h.add_mutually_exclusive_group(required=True)
    g.add_argument("--file")
    g.add_argument("--text")
    v = sub.add_parser("verify")
    v.add_argument("--key", required=True)
    v.add_argument("--role", default="data", choices=ROLES)
    v.add_argument("data")
    v.add_argument("sig", nargs="?")
    args = ap.parse_args()

    if args.command == "keygen":
        if args.bits < 2048:
            sys.exit("keys have at least 2048 bits")
        n, d = keygen(args.bits)
        write_key_file(args.private, "# RSA private key: keep it secret.\n", [("n", n), ("e", E), ("d", d)])
        write_key_file(args.public, "# Public keys built into the launcher (RSA, e = 10001 hex).\n",
                       [(role, n) for role in ROLES])
    elif args.command == "keyfile":
        sys.stdout.write("# Public keys built into the launcher (RSA, e = 10001 hex).\n")
        for role in ROLES:
            sys.stdout.write("%s = %X\n" % (role, modulus_of(getattr(args, role), role)))
    elif args.command == "sign":
        with open(args.data, "rb") as f:
            signature = sign_bytes(args.key, f.read())
        with open(args.out or args.data + args.ext, "w", encoding="ascii", newline="\n") as f:
            f.write(signature + "\n")
    elif args.command == "hash-signature":
        if args.file is not None:
            with open(args.file, "rb") as f:
                data = f.read()
        else:
            # One byte per UTF-16 code unit, its low byte, as the launcher digests a URL.
            units = args.text.encode("utf-16-le", "surrogatepass")
            data = units[0::2]
        print(sign_bytes(args.key, data))
    elif args.command == "verify":
        n = modulus_of(args.key, args.role)
        with open(args.data, "rb") as f:
            d = digest_number(f.read())
        with open(args.sig or args.data + ".sig", "rb") as f:
            line = f.read().split(b"\n", 1)[0].decode("latin-1")
        if line.endswith("\r"):
            line = line[:-1]
        hex_digits = set("0123456789abcdefABCDEF")
        ok = (line != "" and set(line) <= hex_digits and len(line) <= (n.bit_length() + 3) // 4
              and 1 < int(line, 16) < n and pow(int(line, 16), E, n) == d)
        print("OK" if ok else "BAD")
        sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
