"""The workstation's own media commands and direct plots over the TCP link on
the default machine: a manual plate loaded under the workstation's media
instance, a test pattern plotted on it, the plate unloaded again, and the
refusals of the media and plot commands."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, console_command, run_tests  # noqa: E402
from wsclient import WsClient, error_code, link_port, parse_error_payload, tlv  # noqa: E402

# Slot 1 of a fresh store has no name: the load and the plot need its media.
SETUP = ("access dev", "prm hazardous media enable", "prm media copy 1 Name Plate",
         "set carriage Mspeed 250", "set carriage Accel 5000", "set drum MaxAcc 60", "set drum MaxPacc 60",
         "verbose level exp all GIM")


def booted(exe):
    fw = Firmware(exe)
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")
    port = link_port(fw)
    for line in SETUP:
        _, result = console_command(fw, line)
        assert "Complete" in result, (line, result)
    return fw, port


def media(instance, state):
    return struct.pack(">HH", instance, state)


def flushed(c):
    assert c.command(16).code == 0  # the link counts as connected
    assert c.command(17).code == 0
    c.wait_unsolicited(257, lambda p: p.payload[0] == 2, timeout=60)
    assert c.command(18).code == 0


def plate_loaded(c, instance):
    assert error_code(c.command(1339, tlv([(1, instance, 2), (3, 9, 1)]))) == 0
    assert c.wait_unsolicited(267, timeout=30).payload == media(instance, 1)
    assert c.wait_unsolicited(267, timeout=60).payload == media(instance, 2)
    assert error_code(c.command(1340, tlv([(1, instance, 2)]))) == 0
    assert c.wait_unsolicited(267).payload == media(instance, 3)


# Master test pattern (flag word 0xBF): one inch of mainscan at 2400 dpi,
# 10 mm of subscan, pattern 12, a status every 500 ms while imaging.
def test_pattern(image, instance):
    return tlv([(1, instance, 2), (2, image, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 10000, 4),
                (19, 12, 2), (23, 500, 2)])


def load_plot_unload(exe):
    fw, port = booted(exe)
    with fw, WsClient(port) as c:
        flushed(c)
        plate_loaded(c, 5)
        assert error_code(c.command(1343, test_pattern(7, 5))) == 0
        statuses = []
        while not statuses or statuses[-1] not in (0x80, 0x1010):
            p = c.wait_unsolicited(256, timeout=120)
            assert p.payload[:2] == b"\x00\x07", p
            statuses.append(struct.unpack(">H", p.payload[2:4])[0])
        assert statuses[0] == 0x30 and statuses[-1] == 0x80, statuses
        assert 0x50 in statuses and 0x60 in statuses, statuses
        fw.expect("Plot: Command Parameter Flags = 000000BF")
        assert error_code(c.command(1344, tlv([(2, 7, 2)]))) == 0
        # The plate is unloaded under its instance. No device of this machine
        # reports an unload start: the record goes from 3 to 5.
        assert error_code(c.command(1341, tlv([(1, 5, 2)]))) == 0
        assert c.wait_unsolicited(267, timeout=60).payload == media(5, 5)
        assert error_code(c.command(1342, tlv([(1, 5, 2)]))) == 0
        assert error_code(c.command(1342, tlv([(1, 5, 2)]))) == 39448
        fw.expect("Changing state of media 5 from 3 to 5")


def refusals(exe):
    fw, port = booted(exe)
    with fw, WsClient(port) as c:
        flushed(c)
        # Only the instance, mainscan without the rest: no accepted combination.
        assert error_code(c.command(1339, tlv([(1, 5, 2)]))) == 39457
        assert error_code(c.command(1339, tlv([(1, 5, 2), (3, 9, 1), (6, 600000, 4)]))) == 39457
        # Proof receiver and donor need a carrier on the drum.
        assert error_code(c.command(1339, tlv([(1, 5, 2), (3, 10, 1)]))) == 38339
        assert error_code(c.command(1339, tlv([(1, 5, 2), (3, 12, 1)]))) == 38339
        # Events a media state does not take change nothing.
        r = c.command(1340, tlv([(3, 9, 1)]))
        error = parse_error_payload(r.payload)
        assert error["code"] == 39442 and error["params"] == ["VA_MEDIA_INSTANCE_ID"], error
        plate_loaded(c, 5)
        assert error_code(c.command(1340, tlv([(1, 5, 2)]))) == 39424
        # The drum holds instance 5: it cannot be loaded again, nor another
        # instance plotted, nor a plot started without an image.
        assert error_code(c.command(1339, tlv([(1, 5, 2), (3, 9, 1)]))) == 39448
        assert error_code(c.command(1343, test_pattern(7, 6))) == 39448
        assert error_code(c.command(1343, tlv([(1, 5, 2), (25, 2400, 2)]))) == 39457
        # A refused plot keeps no image task: Query Img Avail still says yes.
        assert c.command(1305).payload == b"\x01"
        assert error_code(c.command(1344, tlv([(2, 7, 2)]))) == 39400
        # Six instances at once at most.
        for instance in range(11, 16):
            assert error_code(c.command(1339, tlv([(1, instance, 2), (3, 9, 1)]))) == 0, instance
        assert error_code(c.command(1339, tlv([(1, 16, 2), (3, 9, 1)]))) == 39449


if __name__ == "__main__":
    run_tests([load_plot_unload, refusals])
