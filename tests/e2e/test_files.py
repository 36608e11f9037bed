"""The file system and the firmware directory from the monitor."""
import time

from harness import Firmware, names_code, run_tests


def booted(exe):
    fw = Firmware(exe)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    return fw


def yfs_directory_listing(exe):
    with booted(exe) as fw:
        for _ in range(200):  # the simulated head's download folder comes with it
            if "is ready for plotting" in fw.output:
                break
            time.sleep(0.05)
        assert fw.command("yfs md logs")[1]
        out, ok = fw.command("yfs dir")
        assert ok, out
        assert "Direcotry of: /\n-------------------\n" in out, out
        assert "<DIR> logs" in out, out
        # Entries taken: the root, "/camera" (made by the edge detection),
        # "/Download" and "/Download/CV2" (made for the head) and "logs".
        assert "<DIR> Download" in out, out
        assert "Free directory entries: 7 (total 12)" in out, out
        assert "Free  file  data space: 5120 bytes (total 5120 bytes)" in out, out
        fw.line("yfs cd logs")
        fw.expect("Current working directory: /logs")
        fw.line("yfs cd ..")
        fw.expect("Current working directory: /")
        assert fw.command("yfs rd logs")[1]


def fwd_needs_validation_then_lists(exe):
    with booted(exe) as fw:
        out, ok = fw.command("fwd version")
        assert ok and "Directory Status: Needs Validation" in out, out
        out, ok = fw.command("fwd list")
        assert not ok and names_code(out, 46211), out
        out, ok = fw.command("fwd validate")
        assert ok and "*** FWD ROM Data Saved ***" in out, out
        assert "Directory Table is successfully validated" in out, out
        # A validated directory without entries: its own line, then 46201.
        out, ok = fw.command("fwd list")
        assert not ok and "FWD  Dir Table  0x000A0000        1  00131072         -  1.00" in out, out
        assert "*** Command Failed: 46201" in out, out
        out, ok = fw.command("fwd version")
        assert ok and "FWD Struct Rev  : 1.00" in out and "Total entries   : 0" in out, out


run_tests([yfs_directory_listing, fwd_needs_validation_then_lists])
