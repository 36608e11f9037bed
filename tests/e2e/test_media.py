"""The media slots as the console shows them: the fresh store's listings,
naming a slot, the LRU order over a restart, making a medium current, the
proof listing refused and the subsystem's version and descriptor pool; and
media data blocks over the workstation link in MIMID mode."""
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, names_code, run_tests, console_command, console_ready  # noqa: E402
from wsclient import WsClient, link_port, parse_error_payload  # noqa: E402

EMPTY_LIST = "".join("  %2d: <Empty> \n" % n for n in range(1, 17))


def fresh_store_lists_sixteen_empty_slots(exe):
    with Firmware(exe) as fw:
        console_ready(fw, "access expert")
        out, rest = console_command(fw, "list media")
        assert out.endswith(" \n---------------\nAvailable Media\n---------------\n \n" + EMPTY_LIST), repr(out)
        assert rest == " Complete", rest
        out, _ = console_command(fw, "media lru")
        assert out.endswith("Media LRU Table listing\nfrom most to least recent:\n==========================\n" +
                            "".join("  %2d: <Empty>\n" % n for n in range(1, 17))), repr(out)
        out, _ = console_command(fw, "mpi")
        assert out.endswith("MPI subsystem\nVersion 1.46\n"), repr(out)
        out, _ = console_command(fw, "mpi diag")
        assert out.endswith("MPI Diagnostic Information\nMedia Descriptors Currently Allocated: 0\n"
                            "Media Descriptors Currently Available: 5\n"), repr(out)
        out, _ = console_command(fw, "media types")
        assert "   9: Plate\n" in out and "  19: Flexo Manual Load\n" in out and "Unknown" not in out, out
        # Without the proofing option the proof listing is refused.
        fw.line("list proof")
        fw.expect("Valid only with Zephral option")


def named_slot_leads_the_lru_over_a_restart(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            # Names are hazardous-media parameters.
            console_ready(fw, "access expert", "prm hazardous media enable")
            console_command(fw, "prm media copy 3 Name Foo")
            out, _ = console_command(fw, "list media")
            assert "   3: Foo  \n" in out and "   2: <Empty> \n" in out, repr(out)
        with Firmware(exe, workdir=workdir) as fw:
            console_ready(fw, "access expert")
            out, _ = console_command(fw, "media lru")
            order = [n for n in range(1, 17) if True]
            order = [3] + [n for n in order if n != 3]
            expected = "".join(("  %2d: Foo  \n" % n) if n == 3 else ("  %2d: <Empty>\n" % n) for n in order)
            assert out.endswith(expected), repr(out)
            out, rest = console_command(fw, "media 17")
            assert names_code(out + rest, 44613), out + rest
            out, rest = console_command(fw, "media 2")
            assert names_code(out + rest, 44610), out + rest
            out, rest = console_command(fw, "media 3")
            assert 'Current Media set to 3 ("Foo")\n' in out, out
            assert rest == " Complete", rest
            out, rest = console_command(fw, "media")
            assert "Current Media = 3\n" in out and "Name                = Foo\n" in out, out
            assert "Type                = Plate (9)\n" in out and "   3: Foo  \n" in out, out
            assert rest == " Complete", rest
            out, _ = console_command(fw, "media lru reset")
            out, _ = console_command(fw, "media lru")
            assert out.endswith("".join(("  %2d: Foo  \n" % n) if n == 3 else ("  %2d: <Empty>\n" % n)
                                        for n in range(1, 17))), repr(out)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


# A piece of "Media Data Write" starts at packet byte 24: at most 231 bytes.
PIECE_MAX = 231


def answer_of(packet):
    """The write's one-byte answer, or the error code."""
    assert packet.kind == 2, packet
    return packet.payload[0] if packet.code == 0 else parse_error_payload(packet.payload)["code"]


def read_block(c, mimid):
    """"Media Data Read" piece by piece: the block, or the error code."""
    block, total = b"", 1
    while len(block) < total:
        r = c.command(1346, struct.pack(">HI", mimid, len(block)))
        assert r.kind == 2, r
        if r.code != 0:
            return parse_error_payload(r.payload)["code"]
        piece, total, offset = struct.unpack(">IIH", r.payload[:10])
        assert piece <= 235 and offset == 10 and len(r.payload) == 10 + piece, r
        block += r.payload[10:10 + piece]
    return block


def write_block(c, mimid, block, sizes):
    """"Media Data Write" in pieces of the given sizes: the answer of each."""
    answers, at = [], 0
    for size in sizes:
        piece = block[at:at + size]
        r = c.command(1347, struct.pack(">HIIIH", mimid, at, len(piece), len(block), 24) + piece)
        answers.append(answer_of(r))
        at += size
    assert at == len(block)
    return answers


def media_data_blocks_over_the_link(exe):
    """MIMID mode (option 517; the proofing option 267 lies outside this
    product's options) with a simulated head of type 1, whose firmware 1.95
    has a media data block layout: a block read from a named slot goes back
    under a new MIMID and name, lands in a slot of its own and reads back
    equal; a block whose header points past its end is refused."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            console_ready(fw, "access expert", "prm hazardous media enable", "prm prd PRDOPT2 16",
                          "prm hmgr Type 1", "prm media copy 1 Name Plate", "prm media copy 1 MIMID 40")
        with Firmware(exe, workdir=workdir) as fw:
            port = link_port(fw)
            fw.expect("version 1.95 Release is ready for plotting", 30)
            with WsClient(port) as c:
                # The media task takes the head's block size once the head is on line.
                deadline = time.monotonic() + 20
                block = read_block(c, 40)
                while block == 44614 and time.monotonic() < deadline:
                    time.sleep(0.2)
                    block = read_block(c, 40)
                assert isinstance(block, bytes), block
                # Header (49), device section (21), the head's layout-6 section (487).
                assert len(block) == 49 + 21 + 487, len(block)
                assert block[:5] == bytes.fromhex("0200310046") and block[6:8] == b"\x00\x28", block[:8].hex()
                assert block[18:23] == b"Plate" and block[70] == 6, block.hex()

                film = bytearray(block)
                film[6:8] = struct.pack(">H", 41)
                film[18:38] = b"Film".ljust(20, b"\0")
                film = bytes(film)
                sizes = [PIECE_MAX, PIECE_MAX, len(film) - 2 * PIECE_MAX]
                assert write_block(c, 41, film, sizes) == [0, 0, 1]
                assert read_block(c, 41) == film
                assert read_block(c, 40) == block

                # The head section's offset past the block's end: refused, nothing stored.
                bad = bytearray(film)
                bad[6:8] = struct.pack(">H", 42)
                bad[18:38] = b"Foil".ljust(20, b"\0")
                bad[3:5] = struct.pack(">H", len(bad) + 1)
                assert write_block(c, 42, bytes(bad), sizes) == [0, 0, 44612]
                assert read_block(c, 42) == 44605
                # Reading at the block's end is refused too.
                r = c.command(1346, struct.pack(">HI", 41, len(film)))
                assert answer_of(r) == 44612, r

                # A name that fills the header's 20 bytes does not fit a slot
                # (19 characters): refused whole, so the head is never given a
                # name the slot does not hold. One of 19 goes to both and the
                # head finds it again by the slot's name.
                for mimid, name, answers in ((43, b"L" * 20, [0, 0, 44610]), (44, b"L" * 19, [0, 0, 1])):
                    named = bytearray(film)
                    named[6:8] = struct.pack(">H", mimid)
                    named[18:38] = name.ljust(20, b"\0")
                    assert write_block(c, mimid, bytes(named), sizes) == answers, (mimid, answers)
                assert read_block(c, 43) == 44605
            out, _ = console_command(fw, "list media")
            assert "   1 (   40): Plate  \n" in out and "(   41): Film  \n" in out and "Foil" not in out, out
            assert "(   44): " + "L" * 19 + "  \n" in out and "(   43)" not in out, out
            out, rest = console_command(fw, "media 44")
            assert "Current Media set to" in out and "L" * 19 in out and "Complete" in rest, (out, rest)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


run_tests([fresh_store_lists_sixteen_empty_slots, named_slot_leads_the_lru_over_a_restart,
           media_data_blocks_over_the_link])
