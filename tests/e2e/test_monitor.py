"""The command monitor as a service engineer uses it on the console."""
import os
import sys

from harness import Firmware, link_booted, names_code, run_tests

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from wsclient import WsClient  # noqa: E402

READY = "*** Firmware Subsystems Init Complete ***"


def booted(exe):
    fw = Firmware(exe)
    fw.expect(READY)
    fw.expect("Machine Serial Number:")
    fw.line("")  # the monitor shows its prompt at the first key
    fw.expect(">> ", timeout=20)
    return fw


def help_lists_commands_and_unknown_is_refused(exe):
    with booted(exe) as fw:
        listing, ok = fw.command("help")
        assert ok, listing
        for word in ("access", "fwd", "macro", "msg", "prm", "tud", "yfs"):
            assert word in listing, word
        fw.line("frobnicate")
        fw.expect("Invalid command")


def access_levels_guard_commands(exe):
    with booted(exe) as fw:
        fw.line("db 0")
        fw.expect("Error: Access denied.")
        out, ok = fw.command("access expert")
        assert ok and "Access level is: expert" in out, out
        out, ok = fw.command("db 0 4")
        assert ok and "Display memory bytes:" in out and "00000000 -" in out, out
        out, ok = fw.command("access field")
        assert ok and "Access level is: field" in out, out
        fw.line("db 0")
        fw.expect("Error: Access denied.")


def macro_records_and_replays(exe):
    with booted(exe) as fw:
        out, ok = fw.command("macro create sh yfs #")
        assert ok and "Macro 'sh' has been created" in out, out
        out, ok = fw.command("sh dir")
        assert ok and "Direcotry of: /" in out, out
        fw.line("sh")
        fw.expect("Too few parameters entered for user defined macro")
        out, ok = fw.command("macro")
        assert ok and "sh -> yfs #" in out, out


def timed_update_repeats(exe):
    with booted(exe) as fw:
        fw.line("tud create 0.5 yfs version")
        fw.expect("Timed Update #1 has been created.  Update period = 0.500 seconds.")
        for _ in range(3):
            fw.expect("YFS Ver 1.6", timeout=5)
        fw.line("tud delete all")
        fw.expect("All Timed Updates have been deleted.")


def msg_and_error_commands_print_tables(exe):
    with booted(exe) as fw:
        out, ok = fw.command("msg res")
        assert ok and "Messages Pool Total:  150" in out and "Strings  Pool Total:  100" in out, out
        out, ok = fw.command("list error 46501")
        assert ok and "  46501 YFS: Invalid Path\n" in out, out
        out, ok = fw.command("list error", timeout=30)
        assert ok and "Media Is Full" in out and "Directory table need to be validated" in out, out[-2000:]


def error_reserve_leaves_a_handle(exe):
    """A developer reserving every parameterized error: the last free handle
    is refused, and the errors the monitor and the link make go on."""
    fw, port = link_booted(exe)
    with fw:
        fw.line("")
        fw.expect(">> ", timeout=20)
        out, ok = fw.command("access dev")
        assert ok, out
        # The firmware holds reservations of its own: which handle is the
        # last free one depends on them, but exactly one is refused.
        refused = []
        for handle in range(1, 101):
            out, ok = fw.command(f"error reserve {handle}")
            if not ok:
                assert names_code(out, 33908), out
                fw.expect("   [Parameterized error table is full, all indexes are reserved]\n")
                refused.append(handle)
        assert len(refused) == 1, refused
        out, ok = fw.command("error test")
        assert ok, out
        out, ok = fw.command("error param")
        assert ok and f"{refused[0]}: 33904\n" in out, out[-500:]
        with WsClient(port) as c:
            assert c.command(16).code == 0
            answer = c.command(1292, bytes(8))  # a Bay Open Start of bay 0, type 0
            assert answer is not None
            assert c.command(11).code == 0  # the link still answers
        out, ok = fw.command("error param")
        # The link's refusal took the one free handle after the test error.
        assert ok and f"{refused[0]}: 40301\n" in out, out[-500:]
        assert fw.proc.poll() is None, "the firmware ended"


run_tests([help_lists_commands_and_unknown_is_refused, access_levels_guard_commands, macro_records_and_replays,
           timed_update_repeats, msg_and_error_commands_print_tables, error_reserve_leaves_a_handle])
