#!/usr/bin/env python3
"""Writes the update fixtures under tests/fixtures/update/ with the signing tool (sign.py):

  signatures.txt            name = signature lines the update tests read
  server/<product>/<version>/<language>/updates.xml
                            manifests the local test server offers at the check URLs

Run from anywhere; the output is committed. A throwaway key (never kept) signs the wrong-key case.
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SIGN = os.path.join(HERE, "sign.py")
KEY = os.path.join(ROOT, "tests", "keys", "development.key")
OUT = os.path.join(ROOT, "tests", "fixtures", "update")

GAME_URL = "https://updates.example.com/TestGame/setup-1.1.exe"
GAME_URL_2 = "https://updates.example.com/TestGame/setup-1.2.exe"
SYSTEM_URL = "https://updates.example.com/SYSTEM/launcher-3.1.exe"
WIDE_URL = "https://updates.example.com/\u0141.exe"  # digested through its low byte (0x41)
BODY_SIZE = 100000  # the local server's generated installer body: byte i is i % 251


def run(*args):
    return subprocess.run([sys.executable, SIGN] + list(args), check=True, capture_output=True,
                          text=True).stdout.strip()


def text_signature(key, text):
    return run("hash-signature", "--key", key, "--text", text)


def main():
    sigs = {}
    sigs["game_url"] = text_signature(KEY, GAME_URL)
    sigs["game_url_2"] = text_signature(KEY, GAME_URL_2)
    sigs["system_url"] = text_signature(KEY, SYSTEM_URL)
    sigs["wide_url"] = text_signature(KEY, WIDE_URL)
    with tempfile.TemporaryDirectory() as tmp:
        body = os.path.join(tmp, "body.bin")
        with open(body, "wb") as f:
            f.write(bytes(i % 251 for i in range(BODY_SIZE)))
        sigs["body"] = run("hash-signature", "--key", KEY, "--file", body)
        other_private = os.path.join(tmp, "other.key")
        run("keygen", "--private", other_private, "--public", os.path.join(tmp, "other.pub"))
        sigs["game_url_other_key"] = text_signature(other_private, GAME_URL)
        sigs["body_other_key"] = run("hash-signature", "--key", other_private, "--file", body)

    os.makedirs(OUT, exist_ok=True)
    with open(os.path.join(OUT, "signatures.txt"), "w", newline="\n") as f:
        f.write("# Written by tests/tools/make_update_fixtures.py with the development key.\n")
        for name in sorted(sigs):
            f.write("%s = %s\n" % (name, sigs[name]))

    manifests = {
        ("TestGame", "1.0", "en"): (GAME_URL, sigs["game_url"], "1.1"),
        ("SYSTEM", "3.0", "en"): (SYSTEM_URL, sigs["system_url"], "3.1"),
    }
    for (prod, version, language), (url, url_sig, offer) in manifests.items():
        folder = os.path.join(OUT, "server", prod, version, language)
        os.makedirs(folder, exist_ok=True)
        with open(os.path.join(folder, "updates.xml"), "w", newline="\n") as f:
            f.write('<?xml version="1.0" encoding="UTF-8" ?>\n'
                    "<UpdateManifest>\n"
                    "\t<ProdName>%s</ProdName>\n\t<Version>%s</Version>\n\t<Language>%s</Language>\n"
                    '\t<Platform name="Windows">\n'
                    '\t\t<VersionInformation version="%s" installTag="retail">\n'
                    "\t\t\t<Details>Fixes.</Details>\n"
                    "\t\t\t<Source><URI>%s</URI><Hash>%s</Hash></Source>\n"
                    "\t\t\t<File><Size>%d</Size><Hash>%s</Hash></File>\n"
                    "\t\t</VersionInformation>\n\t</Platform>\n</UpdateManifest>\n"
                    % ("!SYSTEM!" if prod == "SYSTEM" else prod, version, language, offer, url, url_sig,
                       BODY_SIZE, sigs["body"]))


if __name__ == "__main__":
    main()
