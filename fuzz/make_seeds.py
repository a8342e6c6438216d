#!/usr/bin/env python3
"""Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/.

The targets read their input with libFuzzer's FuzzedDataProvider: texts and
byte strings from the front, numbers and choices from the back (last byte
first). Encoder mirrors that layout, so each seed below reads as the
operations written next to it. Rerun after changing the order in which a
target consumes its input.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))


class Encoder:
    def __init__(self):
        self.front = bytearray()
        self.back = []  # bytes in the order the target consumes them

    def number(self, value, low, high):
        span = high - low
        width = 0
        while width < 8 and (span >> (8 * width)) > 0:
            width += 1
        raw = value - low
        for shift in reversed(range(width)):
            self.back.append((raw >> (8 * shift)) & 0xFF)

    def flag(self, value):
        self.back.append(1 if value else 0)

    def pick(self, index, count):
        self.number(index, 0, count - 1)

    def text(self, data):
        """A random-length string: backslashes doubled, ended by "\\" and another byte."""
        data = data.encode("latin-1") if isinstance(data, str) else bytes(data)
        self.front += data.replace(b"\\", b"\\\\") + b"\\."

    def raw(self, data):
        self.front += data.encode("latin-1") if isinstance(data, str) else bytes(data)

    def bytes(self):
        return bytes(self.front) + bytes(reversed(self.back))


def write(target, name, data):
    directory = os.path.join(HERE, "corpus", target)
    os.makedirs(directory, exist_ok=True)
    with open(os.path.join(directory, name), "wb") as out:
        out.write(data)


# value_syntax: the value text, then (from the back) capacity 0..512 and the
# separator of the dump text (none, space, tab, ".", ":").
def value_syntax():
    for name, text, capacity in [
        ("pairs", "0102FF", 256),
        ("separators", "01 02:03.04\t05", 256),
        ("leading", "=: 0102", 256),
        ("raw", "=@12 AB", 256),
        ("odd-digits", "010 0x10 AB-CD zz", 3),
    ]:
        e = Encoder()
        e.raw(text)
        e.number(capacity, 0, 512)
        e.pick(1, 5)
        write("value_syntax", name, e.bytes())


# enum_text: the text, then one byte for the output capacity (even: that
# many bytes, odd: 512 more).
def enum_text():
    pcsc = ("[Norvane TV-42 00 00]\nSystemName=Norvane TV-42 00 00\n"
            "FriendlyName=Norvane TV-42 00 00\nManufacturer=Norvane\nProduct=TV-42\n"
            "SerialNumber=TV42-000123\nProductVersion=0105000C\nChannelID=00200000\n")
    usb = ("[/devices/pci0000:00/0000:00:14.0/usb1/1-2]\nIdentifier=USB\\VID_D2A5&PID_0042\\TV42\n"
           "SerialNumber=TV42\nLocation=1-2\nLocationInformation=1-2\nClass=SmartCardReader\n"
           "HardwareID=USB\\VID_D2A5&PID_0042&REV_0105\nService=usbfs\n")
    tricky = ("  [dup]\nKey = = word  \t\nKey=2\nKeyLonger=3\nbare\n[dup]\nKey=4\n[]\n"
              "\xe9Val=\xe9x\xe9\n[cut]\nLast=" + "v" * 300 + "\nAfter=ok")
    for name, text, capacity in [("pcsc", pcsc, 128), ("usb", usb, 255), ("tricky", tricky, 16)]:
        write("enum_text", name, text.encode("latin-1") + bytes([capacity]))


# config_store: whether there is a file and its content, then operations:
# 0 find, 1 get, 2 set, 3 delete key, 4 delete line, 5 section end.
COMMON = ["raw", "01", "0A", "FE", "other"]


def name(e, value):
    if value in COMMON:
        e.flag(True)
        e.pick(COMMON.index(value), len(COMMON))
    else:
        e.flag(False)
        e.text(value)


def config_store():
    seeds = {
        "new-file": (None, [(2, "raw", "01", "AABB"), (2, "raw", "0A", "CC"), (0, "raw", "01", 640)]),
        "comments": ("; head\n[raw]\n01=AABB # note\n0A : CC\n\n# tail\n[other]\nx=1\n",
                     [(1, "raw", "0A", 16), (3, "raw", "01"), (2, "raw", "FE", "@a b"),
                      (5, "raw", "")]),
        "crlf": ("[raw]\r\n01=11\r\n[raw]\r\nFE=22\r\n",
                 [(2, "raw", "01", "33"), (0, "raw", "FE", 8), (4, "", "", 1)]),
        "long-line": ("[raw]\n01=" + "AB" * 400 + "\n0A=1\n",
                      [(2, "raw", "0A", "22"), (3, "raw", "01"), (0, "raw", "0A", 640)]),
        "no-newline": ("[other]\nx=1\n[raw]", [(2, "raw", "01", "AA"), (2, "other", "y", "2")]),
    }
    for seed, (content, operations) in seeds.items():
        e = Encoder()
        if content is None:
            e.number(0, 0, 7)
        else:
            e.number(1, 0, 7)
            e.text(content)
        for operation in operations:
            kind, section, key = operation[:3]
            e.number(kind, 0, 5)
            name(e, section)
            name(e, key)
            if kind == 0:
                e.number(operation[3], 0, 648)
            elif kind == 1:
                e.number(operation[3], 0, 640)
                e.text("default")
            elif kind == 2:
                e.text(operation[3])
            elif kind == 4:
                e.number(operation[3], -1, 64)
        write("config_store", seed, e.bytes())


# vendor_commands: verbose, code preference, the reader's script (PC/SC
# results as indexes into RESULTS), whether a reader is made current, then
# the commands.
RESULTS = ["ok", 1, 50, 1783, "unsupported", "not-transacted", "insufficient", "unavailable",
           "internal", "sharing", "no-service", "comm"]
OPERATIONS = ["firmware", "rc", "write", "read", "string", "buffer", "slot", "leds", "buzzer",
              "check", "escape", "escape", "exchange", "exchange", "device"]


def vendor_commands():
    probe = [0x00, 0x00, 0x40, 0x00, 0x00]
    ident = [0x00] + list(b"TV42") + [0x01, 0x05, 0x0C, 1, 2, 3, 4, 5, 0x0A, 0x0B, 0x0C, 0x0D]
    seeds = {
        "firmware": (False, [], None, [("ok", probe), ("ok", ident)], True,
                     [("firmware", 2, 256)]),
        "register-read": (False, ["sharing", "internal"], None,
                          [("ok", probe), ("ok", [0x16, 1, 2, 3])], True,
                          [("read", 0x0A, 256, True)]),
        "ccid-fallback": (True, [], "unsupported", [("ok", probe), ("ok", [0x00] + list(b"Norvane"))],
                          True, [("string", 1, 256)]),
        "short-answers": (True, [], None, [("ok", [0x00, 0x00]), ("ok", [0x00] * 7),
                                           ("not-transacted", None)], True,
                          [("rc", 0, 0, True), ("slot", 0, 3)]),
        "escape": (False, [], None, [("ok", [0x00] + [0x41] * 20)], False,
                   [("escape", 0, 10, [0x58, 0x21], False)]),
    }
    for seed, (verbose, connects, refused, answers, current, commands) in seeds.items():
        e = Encoder()
        e.flag(verbose)
        e.flag(False)
        e.number(1, 0, 15)
        e.number(len(connects), 0, 6)
        for result in connects:
            e.pick(RESULTS.index(result), len(RESULTS))
        e.flag(refused is not None)
        if refused is not None:
            e.pick(RESULTS.index(refused), len(RESULTS))
        e.number(len(answers), 0, 6)
        for result, data in answers:
            e.pick(RESULTS.index(result), len(RESULTS))
            if result == "ok":
                e.number(len(data), 0, 270)
                e.raw(bytes(data))
                if data:
                    e.flag(False)
        e.number(1 if current else 0, 0, 7)
        e.number(len(commands), 1, 3)
        for command in commands:
            operation, address, capacity = command[:3]
            e.number(address, -2**31, 2**31 - 1)
            e.number(capacity, -1, 300)
            e.number(OPERATIONS.index(operation), 0, 14)
            if operation == "rc":
                e.flag(command[3])
            elif operation == "read":
                e.flag(command[3])
            elif operation == "escape":
                e.number(len(command[3]), 0, 270)
                e.raw(bytes(command[3]))
                e.flag(command[4])  # current reader, or the reader named
        write("vendor_commands", seed, e.bytes())


def hardware_id():
    for name, text in [("reader", "USB\\VID_D2A5&PID_0042&REV_0105"),
                       ("lower-short", "usb\\vid1234pid5678"), ("word-first", "AVIDxPID_12"),
                       ("few-digits", "VID_1")]:
        write("hardware_id", name, text.encode())


if __name__ == "__main__":
    value_syntax()
    enum_text()
    config_store()
    vendor_commands()
    hardware_id()
    sys.exit(0)
