"""The media slots as the console shows them: the fresh store's listings,
naming a slot, the LRU order over a restart, making a medium current, the
proof listing refused and the subsystem's version and descriptor pool."""
import shutil
import tempfile

from harness import Firmware, run_tests, console_command, console_ready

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
            assert "44613" in out + rest, out + rest
            out, rest = console_command(fw, "media 2")
            assert "44610" in out + rest, out + rest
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


run_tests([fresh_store_lists_sixteen_empty_slots, named_slot_leads_the_lru_over_a_restart])
