"""The 1-Wire bus commands against a simulated serial adapter with simulated
iButtons on the other side of host port 100's pseudo-terminal: a search
finds the devices, a written page reads back, a bad ROM CRC and the empty
direct-connect bus answer their errors, the iButton manager lists
the same bus, the adapter sees the expected exchanges, and each answer of
a bus reset means what the adapter says it means."""
import os

from harness import Firmware, names_code, run_tests
from owbpeer import Adapter, Button, rom


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")


def port_path(fw, n):
    with open(os.path.join(fw.workdir, "URTports.txt")) as f:
        for line in f:
            parts = line.split()
            if parts and parts[0] == str(n):
                return parts[1]
    raise AssertionError("no host port %d" % n)


def ids(r):
    """The ROM as `owb nodes` prints it and `owb read/write` take it."""
    return [r[7]] + list(reversed(r[1:7])) + [r[0]]


def nodes_read_write_against_a_simulated_adapter(exe):
    with Firmware(exe) as fw:
        started(fw)
        a = rom(0x04, 0x0000012345AB)
        b = rom(0x0C, 0x00000000BEEF)
        adapter = Adapter(port_path(fw, 100), [Button(a), Button(b)])
        try:
            fw.command("access dev")
            out, ok = fw.command("owb nodes 100")
            assert ok, out
            assert "Dallas 1-Wire-Bus Nodes Found: [2 total]\n" in out, out
            for r in (a, b):
                i = ids(r)
                line = "%02X%02X %02X%02X %02X%02X %02X%02X" % tuple(i)
                assert line in out, (line, out)
            # The adapter was reset (timing byte, calibrating reset), then
            # the bus reset, the search command and the accelerator.
            log = bytes(adapter.log)
            assert log.startswith(bytes([0x00, 0xC1, 0xC1, 0xE1, 0xF0, 0xE3, 0xB1, 0xE1])), log[:12].hex()
            idtext = " ".join("%x" % v for v in ids(a))
            # Seven bytes (all a command line holds) from 0x1D cross the
            # page end at 0x20: two pieces.
            data = [0x1D, 0xE3, 0x1F, 0x20, 0x21, 0x22, 0x23]
            # The data bytes are decimal; the address is hexadecimal.
            out, ok = fw.command("owb write 100 %s 1d %s" % (idtext, " ".join("%d" % v for v in data)))
            assert ok, out
            assert "Memory Write to Node: %02X%02X %02X%02X %02X%02X %02X%02X @0x001Dh\n" % tuple(ids(a)) in out, out
            assert bytes(adapter.buttons[0].memory[0x1D:0x24]) == bytes(data), (adapter.buttons[0].memory[0x18:0x28].hex(), out)
            assert bytes(adapter.buttons[1].memory[0x1D:0x24]) == bytes(7)
            out, ok = fw.command("owb read 100 %s 1e 4" % idtext)
            assert ok, out
            assert "\n0x001E: E31F \n0x0020: 2021 \n" in out, out
            # The empty direct-connect bus: its count, then the search's status.
            out, ok = fw.command("owb nodes 1000")
            assert not ok and names_code(out, 41504), out
            assert "Dallas 1-Wire-Bus Nodes Found: [0 total]\n" in out, out
            # A byte above 255 is refused before anything is written.
            fw.line("owb write 100 %s 1d 256" % idtext)
            out = fw.expect("Valid range is 0 to 255\n")
            assert "Memory Write" not in out, out
            # Reading a node checks it first: the direct port answers its
            # own status, a search that ends without the node 41501.
            out, ok = fw.command("owb read 1000 %s 1e 4" % idtext)
            assert not ok and names_code(out, 41504), out
            other = idtext.split()
            other[1] = "77"
            out, ok = fw.command("owb read 100 %s 1e 4" % " ".join(other))
            assert not ok and names_code(out, 41501), out
            # The iButton manager's node list on the same local bus: the
            # first device carries a filter header (version 0, reserved 0,
            # own family 1, number 0), the second an unreadable one.
            adapter.buttons[0].memory[0:6] = bytes([0, 0, 1, 0, 0, 0])
            out, ok = fw.command("ibm nodes 100 0")
            assert ok, out
            assert "   1 0x0000012345AB 100  0x4    0x%-1x 0       0x0      1      0      \n" % a[7] in out, out
            assert "   2 0x00000000BEEF 100  0xc    0x%-1x 0       0x0      0      0      \n" % b[7] in out, out
            out, ok = fw.command("ibm scan")
            assert ok and out.count("** not available **") == 16, out
        finally:
            adapter.close()


def bad_rom_crc_is_refused(exe):
    with Firmware(exe) as fw:
        started(fw)
        adapter = Adapter(port_path(fw, 100), [Button(rom(0x04, 0x777, bad_crc=True))])
        try:
            fw.command("access dev")
            out, ok = fw.command("owb nodes 100")
            assert not ok and names_code(out, 41506), out
        finally:
            adapter.close()


def bus_reset_answers(exe):
    """A shorted bus and an alarm presence fail with their own errors; a byte
    the adapter never answers to a reset has the adapter reset and the bus
    reset tried once more, whose answer counts."""
    with Firmware(exe) as fw:
        started(fw)
        adapter = Adapter(port_path(fw, 100), [Button(rom(0x04, 0x0000012345AB))])
        try:
            fw.command("access dev")
            shorted = "The 1-Wire-Bus appears to be shorted."
            cases = [
                ([0xCC], 41502, shorted),
                ([0xEC], 41502, shorted),
                ([0xCE], 41503, "An Alarm presence pulse was found on the 1-Wire-Bus."),
                ([0xEE], 41503, "An Alarm presence pulse was found on the 1-Wire-Bus."),
                ([0x42, 0xEC], 41502, shorted),
                ([0x42, 0x42], 41501, "OWB General Failure"),
            ]
            for answers, code, text in cases:
                adapter.reset_answers = list(answers)
                out, ok = fw.command("owb nodes 100")
                assert not ok and "*** Command Failed: %d" % code in out, (answers, out)
                fw.expect("   [%s]\n" % text)
                assert not adapter.reset_answers, (answers, adapter.reset_answers)
            # One unexpected answer: the port's own adapter reset (timing
            # byte, calibrating reset), the bus reset answered 0x42, the
            # adapter reset again, and the bus reset that finds the button.
            adapter.reset_answers = [0x42]
            start = len(adapter.log)
            out, ok = fw.command("owb nodes 100")
            assert ok and "Dallas 1-Wire-Bus Nodes Found: [1 total]\n" in out, out
            log = bytes(adapter.log[start:])
            assert log.startswith(bytes([0x00, 0xC1, 0xC1, 0x00, 0xC1, 0xC1, 0xE1, 0xF0])), log[:12].hex()
        finally:
            adapter.close()


run_tests([nodes_read_write_against_a_simulated_adapter, bad_rom_crc_is_refused, bus_reset_answers])
