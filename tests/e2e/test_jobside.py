"""The job side over the workstation link: the queries of a fresh device,
image starts and their status, latches, groups and the device state, the
lockout, and a flush on the default machine."""
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import console_command, link_booted, run_tests  # noqa: E402
from wsclient import WsClient, error_code  # noqa: E402


# Img Start entries of a manual plate: media type 1, mainscan 1030 mm,
# subscan 800 mm, thickness 300 um.
PLATE = "2001 01 2902 0406 2A02 0320 1E02 012C"


def status(c, kind, extra=b""):
    return c.command(4, struct.pack(">H", kind) + extra)


def img_start(image_id, interval, params=b""):
    """Img Start: id, interval, count, offset from the packet's start (8 + 5)."""
    count = 0
    at = 0
    while at + 2 <= len(params):
        count += 1
        at += 2 + params[at + 1]
    return struct.pack(">HBBB", image_id, interval, count, 13) + params


def drop_status(c):
    """Forgets the image statuses received so far."""
    with c.cond:
        c.unsolicited[:] = [p for p in c.unsolicited if p.code != 256]


def connect(c):
    assert c.command(16).code == 0  # WS Shutdown: the link counts as connected


def fresh_device_queries(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        assert status(c, 1).payload == b"\x03"
        assert status(c, 3).payload == bytes(6)
        assert status(c, 257).payload == bytes.fromhex("030010")
        assert error_code(status(c, 264)) == 34812
        assert error_code(status(c, 258)) == 34810
        assert error_code(status(c, 0x7777)) == 34812
        assert status(c, 261, b"\x03").payload == bytes.fromhex("030200000000")
        assert error_code(status(c, 261, b"\x10")) == 39420
        assert error_code(status(c, 256, b"\x00\x07")) == 39400
        # Query Error. by type.
        assert error_code(c.command(1318, b"\x00\x01")) == 39406
        assert error_code(c.command(1318, b"\x00\x63")) == 39423
        assert c.command(1318, b"\x01\x08").payload[:2] == b"\x00\x00"
        # Availability, groups, multiple, geometry before any protocol version.
        assert c.command(1305).payload == b"\x01"
        assert c.command(1336).payload == b"\x01"
        assert c.command(1334).payload == b"\x01\x01"
        geometry = c.command(6).payload
        assert len(geometry) == 20, geometry.hex()
        assert error_code(c.command(1335, b"\x05")) == 39434
        # Flush End before any flush.
        assert error_code(c.command(18)) == 39408


def image_starts_and_refusals(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        # An unknown tag first, then Invert: 39403, the task freed again.
        r = c.command(1280, img_start(5, 0, bytes.fromhex("5001 01 0101 01")))
        assert error_code(r) == 39403, r
        assert c.command(1305).payload == b"\x01"
        fw.expect("Unknown Image parameter 50 received from workstation")
        # A list that claims more entries than the packet holds.
        r = c.command(1280, struct.pack(">HBBB", 6, 0, 3, 13) + bytes.fromhex("0101 01"))
        assert error_code(r) == 39403, r
        # Before a flush, main image control refuses the start.
        assert error_code(c.command(1280, img_start(7, 0, bytes.fromhex("0101 01")))) == 38208
        assert c.command(1305).payload == b"\x01"
        assert error_code(c.command(1282, bytes.fromhex("0007 00 0C"))) == 39400
        assert error_code(c.command(1281, b"\x00\x07")) == 39400
        assert error_code(c.command(1283, b"\x00\x07")) == 39400
        # Latches.
        assert error_code(c.command(1317, bytes.fromhex("10 0001 01 01"))) == 39420
        assert error_code(c.command(1317, bytes.fromhex("02 0020 01 01"))) == 39421
        assert error_code(c.command(1317, bytes.fromhex("02 0001 03 01"))) == 39422
        assert c.command(1317, bytes.fromhex("02 0001 02 01")).code == 0
        assert status(c, 261, b"\x02").payload == bytes.fromhex("020300000000")


def groups_state_and_lockout(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        # Plate 0: refused, no task left reserved.
        r = c.command(1321, bytes.fromhex("0009 01 04 0D") + bytes.fromhex("0011 01 00"))
        assert error_code(r) == 39439, r
        assert c.command(1305).payload == b"\x01"
        # An entry past the packet's end.
        assert error_code(c.command(1321, bytes.fromhex("0009 01 04 0D") + b"\x00\x11")) == 39439
        r = c.command(1321, bytes.fromhex("0009 01 04 0D") + bytes.fromhex("0011 01 01"))
        assert r.payload == b"\x00", r
        assert c.wait_unsolicited(1, lambda p: p.payload == b"\x04").payload == b"\x04"
        assert c.command(1336).payload == b"\x00"
        assert error_code(c.command(1321, bytes.fromhex("000A 01 04 0D") + bytes.fromhex("0012 01 01"))) == 39433
        assert error_code(c.command(1322, b"\x00\x0A")) == 39430
        assert c.command(1322, b"\x00\x09").payload == b"\x01"
        assert c.wait_unsolicited(1, lambda p: p.payload == b"\x01").payload == b"\x01"
        console_command(fw, "access field")
        console_command(fw, "lockout enable")
        c.wait_unsolicited(1, lambda p: p.payload == b"\x07")
        assert error_code(c.command(1280, img_start(3, 0))) == 39455
        assert error_code(c.command(17)) == 39455
        assert error_code(c.command(10, b"\x01")) == 38821
        assert status(c, 1).payload == b"\x07"


def flush_and_periodic_status(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        assert c.command(17).payload in (b"\x01", b"\x02")
        assert c.wait_unsolicited(1, lambda p: p.payload == b"\x02").payload == b"\x02"
        assert c.wait_unsolicited(257).payload == bytes.fromhex("010010")
        assert c.wait_unsolicited(257).payload == bytes.fromhex("020160")
        assert status(c, 257).payload == bytes.fromhex("020160")
        assert c.command(18).code == 0
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01")
        assert status(c, 257).payload == bytes.fromhex("030010")
        # Without its sizes and thickness main image control cannot start it.
        r = c.command(1280, img_start(0x20, 1, bytes.fromhex("0101 01 2902 0258")))
        assert error_code(r) == 38206, r
        assert c.command(1305).payload == b"\x01"
        # A manual plate (type 1, 1030 x 800 mm, 300 um) with interval 1.
        r = c.command(1280, img_start(0x21, 1, bytes.fromhex(PLATE)))
        # The default machine has one image task: none is left.
        assert r.code == 0 and r.payload == b"\x00", r
        assert c.command(1305).payload == b"\x00"
        fw.expect("PARAM: Media Len ( MScan ) = 1030000")
        first = c.wait_unsolicited(256)
        assert len(first.payload) == 12 and first.payload[:4] == bytes.fromhex("0021 0030"), first
        # The media slot of a fresh store is empty: the image suspends for
        # the operator and stays so; from then on only the periodic status
        # comes, each second.
        suspended = c.wait_unsolicited(256, lambda p: p.payload[2:4] == bytes.fromhex("1000"))
        drop_status(c)
        start = time.monotonic()
        for _ in range(3):
            assert c.wait_unsolicited(256, timeout=10).payload == suspended.payload
        assert time.monotonic() - start >= 1.5
        assert status(c, 256, b"\x00\x21").payload == suspended.payload
        # An image still running cannot end (38227), and its status goes on.
        assert error_code(c.command(1281, b"\x00\x21")) == 38227
        drop_status(c)
        assert c.wait_unsolicited(256, timeout=10).payload == suspended.payload

if __name__ == "__main__":
    run_tests([fresh_device_queries, image_starts_and_refusals, groups_state_and_lockout,
               flush_and_periodic_status])
