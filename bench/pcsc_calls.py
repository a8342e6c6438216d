#!/usr/bin/env python3
"""Lists the PC/SC calls a process made, from its strace output.

    strace -e trace=sendto -s 4096 -xx -o TRACE COMMAND
    pcsc_calls.py TRACE

Decodes what the pcsc-lite client library sends to pcscd (a header of size
and command, then the command's record; a control call's data follows its
record) and prints one line per call with the arguments that matter, leaving
out handles, which differ from run to run. Two processes that make the same
calls give the same listing.
"""
import re
import struct
import sys

COMMANDS = {
    1: "EstablishContext", 2: "ReleaseContext", 4: "Connect", 5: "Reconnect",
    6: "Disconnect", 7: "BeginTransaction", 8: "EndTransaction", 9: "Transmit",
    10: "Control", 11: "Status", 12: "GetStatusChange", 13: "Cancel",
    14: "CancelTransaction", 15: "GetAttrib", 16: "SetAttrib", 17: "Version",
    18: "GetReadersState", 19: "WaitReaderStateChange",
    20: "StopWaitingReaderStateChange",
}


def sent_bytes(path):
    data = bytearray()
    pattern = re.compile(r'sendto\(\d+, "((?:\\x[0-9a-f]{2})*)"')
    with open(path, errors="replace") as trace:
        for line in trace:
            match = pattern.search(line)
            if match:
                data += bytes.fromhex(match.group(1).replace("\\x", ""))
    return bytes(data)


def describe(command, record, rest):
    """One call as text; gives the number of bytes of `rest` it used."""
    name = COMMANDS.get(command, "command %d" % command)
    if command == 1 and len(record) >= 4:
        return "%s scope=%d" % (name, struct.unpack_from("<I", record)[0]), 0
    if command == 4 and len(record) >= 136:
        reader = record[4:132].split(b"\0")[0].decode("latin-1")
        share, protocols = struct.unpack_from("<II", record, 132)
        return "%s '%s' share=%d protocols=%d" % (name, reader, share, protocols), 0
    if command == 6 and len(record) >= 8:
        return "%s disposition=%d" % (name, struct.unpack_from("<I", record, 4)[0]), 0
    if command == 15 and len(record) >= 276:
        attribute = struct.unpack_from("<I", record, 4)[0]
        length = struct.unpack_from("<I", record, 272)[0]
        return "%s %08X length=%d" % (name, attribute, length), 0
    if command == 10 and len(record) >= 16:
        code, send_length, receive_length = struct.unpack_from("<III", record, 4)
        data = rest[:send_length]
        return "%s %08X [%s] capacity=%d" % (name, code, data.hex(" ").upper(),
                                             receive_length), send_length
    return name, 0


def main():
    if len(sys.argv) != 2:
        sys.stderr.write("usage: pcsc_calls.py TRACE\n")
        return 2
    data = sent_bytes(sys.argv[1])
    offset = 0
    while offset + 8 <= len(data):
        size, command = struct.unpack_from("<II", data, offset)
        offset += 8
        record = data[offset:offset + size]
        offset += size
        text, used = describe(command, record, data[offset:])
        offset += used
        print(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
