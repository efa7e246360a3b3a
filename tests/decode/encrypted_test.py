#!/usr/bin/env python3
"""Encrypted answers (security mode 5, EN 13757-7): telegrams encrypted here
with Python's cryptography, an AES independent of the program's, decoded by
mbus-decode --keys. Usage: encrypted_test.py MBUS_DECODE SCHEMA"""
import json
import os
import subprocess
import sys
import tempfile
import unittest

import jsonschema
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

DECODE = sys.argv[1]
with open(sys.argv[2], encoding="utf-8") as f:
    SCHEMA = jsonschema.Draft202012Validator(json.load(f))

KEY = bytes(range(0x10, 0x20))
OTHER_KEY = bytes(range(0x20, 0x30))
RECORDS = bytes.fromhex("0C1378563412" "046D2A0B711C" "02FD170000")  # volume, date, flags


def frame(body):
    return bytes([0x68, len(body), len(body), 0x68]) + body + bytes([sum(body) & 0xFF, 0x16])


def header(access=0x2A, word=0, ci=0x72):
    """Address 5, ID 12345678, manufacturer KAM, version 1, medium water."""
    return bytes([0x08, 0x05, ci]) + bytes.fromhex("78563412" "2D2C" "01" "07") + bytes(
        [access, 0x00, word & 0xFF, word >> 8])


def encrypted(records, key=KEY, access=0x2A, mode=5, tail=b""):
    """2Fh 2Fh, the records and fillers to whole blocks, encrypted; then
    tail unencrypted. The IV: manufacturer, ID, version, medium, 8 x access."""
    plain = b"\x2f\x2f" + records
    plain += b"\x2f" * (-len(plain) % 16)
    blocks = len(plain) // 16
    iv = bytes.fromhex("2D2C" "78563412" "01" "07") + bytes([access] * 8)
    enc = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    data = enc.update(plain) + enc.finalize()
    return frame(header(access, mode << 8 | blocks << 4) + data + tail)


class Decoding(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.keys = self.write("keys", "# meters of the test\n12345678 %s\n" % KEY.hex(), 0o600)

    def tearDown(self):
        self.dir.cleanup()

    def write(self, name, text, mode=0o600):
        path = os.path.join(self.dir.name, name)
        with open(path, "w", encoding="ascii") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def decode(self, telegram, *options):
        path = self.write("t.hex", telegram.hex(" "))
        text = subprocess.run([DECODE, *options, path], capture_output=True, text=True)
        js = subprocess.run([DECODE, "--json", *options, path], capture_output=True, text=True)
        obj = json.loads(js.stdout)
        faults = [e.message for e in SCHEMA.iter_errors(obj)]
        self.assertEqual(faults, [])
        return text, obj

    def test_key_decrypts_the_records(self):
        text, obj = self.decode(encrypted(RECORDS), "--keys", self.keys)
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertIn("volume =  12345678 l", text.stdout)
        self.assertIn("error flags = $0000", text.stdout)
        self.assertEqual([r["number"] for r in obj["records"]], [12345.678, None, None])
        self.assertEqual(obj["records"][0]["raw"], "0C1378563412")
        self.assertEqual(obj["errors"], [])
        self.assertEqual(text.stderr, "")

    def test_header_sent_most_significant_byte_first(self):
        # CI-field 76h: identification number, manufacturer and the
        # configuration word most significant byte first; the vector is the
        # same as for 72h.
        lsb = encrypted(RECORDS)
        body = bytearray(lsb[4:-2])
        body[2] = 0x76
        body[3:7] = body[3:7][::-1]
        body[7:9] = body[7:9][::-1]
        body[13:15] = body[13:15][::-1]
        text, _ = self.decode(frame(bytes(body)), "--keys", self.keys)
        self.assertIn("ID: 12345678  Man: KAM", text.stdout)
        self.assertIn("error flags = $0000", text.stdout)

    def test_the_access_number_is_part_of_the_vector(self):
        text, _ = self.decode(encrypted(RECORDS, access=0x99), "--keys", self.keys)
        self.assertIn("volume =  12345678 l", text.stdout)

    def test_no_key_shows_no_values(self):
        for options in ([], ["--keys", self.write("none", "# nobody\n")]):
            text, obj = self.decode(encrypted(RECORDS), *options)
            self.assertIn("encrypted (mode 5), no key for this meter", text.stdout)
            self.assertNotIn("volume", text.stdout)
            self.assertEqual(text.returncode, 1)
            self.assertEqual(obj["records"], [])
            self.assertEqual(obj["errors"], [
                {"type": "security", "text": "encrypted (mode 5), no key for this meter"}])

    def test_wrong_key_is_an_error_never_a_readout(self):
        wrong = self.write("wrong", "12345678 %s\n" % OTHER_KEY.hex(), 0o600)
        text, obj = self.decode(encrypted(RECORDS), "--keys", wrong)
        self.assertIn("wrong key or corrupted data", text.stdout)
        self.assertNotIn("volume", text.stdout)
        self.assertEqual(obj["records"], [])
        self.assertEqual(obj["errors"][0]["text"], "encrypted (mode 5), wrong key or corrupted data")

    def test_partly_encrypted_telegram(self):
        # One encrypted block, then records in the clear up to the checksum.
        tail = bytes.fromhex("0413E8030000")
        text, obj = self.decode(encrypted(bytes.fromhex("04061027") + b"\x00\x00", tail=tail),
                                "--keys", self.keys)
        self.assertIn("energy = 10000 kWh", text.stdout)
        self.assertIn("volume = 1000 l", text.stdout)
        self.assertEqual([r["quantity"] for r in obj["records"]], ["energy", "volume"])

    def test_key_file_readable_by_others_gives_a_warning(self):
        os.chmod(self.keys, 0o644)
        text, _ = self.decode(encrypted(RECORDS), "--keys", self.keys)
        self.assertIn("readable by others", text.stderr)
        self.assertIn("volume =  12345678 l", text.stdout)
        self.assertNotIn(KEY.hex(), text.stderr + text.stdout)

    def test_malformed_key_line_is_named_not_shown(self):
        bad = self.write("bad", "1234567 %s\n12345678 %s\n" % (KEY.hex(), KEY.hex()))
        text, _ = self.decode(encrypted(RECORDS), "--keys", bad)
        self.assertIn(bad + ":1:", text.stderr)
        self.assertNotIn(KEY.hex(), text.stderr)
        self.assertIn("volume =  12345678 l", text.stdout)

    def test_other_modes_are_named(self):
        telegram = frame(header(word=7 << 8 | 2 << 4) + bytes(32))
        text, obj = self.decode(telegram, "--keys", self.keys)
        self.assertIn("encrypted (mode 7, AES-128-CBC with a derived key), not supported",
                      text.stdout)
        self.assertEqual(obj["records"], [])

    def test_short_header_is_decoded(self):
        body = bytes([0x08, 0x05, 0x7A, 0x2A, 0x00, 0x00, 0x00]) + RECORDS
        text, obj = self.decode(frame(body))
        self.assertEqual(text.returncode, 0, text.stdout)
        self.assertIn("TC: 42", text.stdout)
        self.assertIn("volume =  12345678 l", text.stdout)
        self.assertEqual(obj["accessNumber"], "42")
        # Encrypted behind a short header: no identification, so no key.
        body = bytes([0x08, 0x05, 0x7A, 0x2A, 0x00, 0x10, 0x05]) + bytes(16)
        text, _ = self.decode(frame(body), "--keys", self.keys)
        self.assertIn("encrypted (mode 5), no key for this meter", text.stdout)

    def test_published_oms_vector(self):
        # The mode 5 example telegram of OMS Vol. 2: gas meter ELS,
        # ID 12345678, version 33h, access number 2Ah, configuration word 2520h,
        # key 0102..0F11; its header fields put into a long header.
        body = bytes.fromhex("080172" "78563412" "9315" "33" "03" "2A" "00" "2025"
                             "5923C95AAA26D1B2E7493B013EC4A6F6"
                             "D3529B520EDFF0EA6DEFC99D6D69EBF3")
        keys = self.write("oms", "12345678 0102030405060708090A0B0C0D0E0F11\n")
        text, obj = self.decode(frame(body), "--keys", keys)
        self.assertIn("volume =  028504.27 m^3", text.stdout)
        self.assertEqual(obj["records"][1]["iso8601"], "2008-05-31T23:50")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
