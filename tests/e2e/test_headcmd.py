"""The head manager's commands on the default (simulated) build: the 'head'
display, 'head init', 'cv2' and the RS422 gate of the programming and
hot-link commands."""
import shutil
import tempfile

from harness import Firmware, run_tests


def command(fw, line, end="*** Command"):
    """Output of a command line up to `end` (its end line by default)."""
    fw.line(line)
    fw.expect(line + "\n\r")
    return fw.expect(end)


def head_display_and_commands(exe):
    with Firmware(exe) as fw:
        fw.expect("CV2 version 1.04 Release is ready for plotting\n")
        assert "Access level is: field" in command(fw, "access field")
        out = command(fw, "head", "*** Command Complete\n")
        for line in ("The exposure head is online (simulation mode)\n", "Head firmware version: 1.04 detected\n",
                     "Head link type      = Autodetect\n", "Head protocol       = AP0\n",
                     "Head type           = CV2\n", "Media datablock     = 0 bytes\n"):
            assert line in out, repr(out)
        # A simulated head loads no parameters and nothing was unreadable.
        assert "!!" not in out and "NVS parameters loaded" not in out, repr(out)
        command(fw, "head init", "Error: TBD\n")
        out = command(fw, "cv2", "*** Command Complete\n")
        assert "Redirection currently DISABLED\n" in out, repr(out)
        assert "*** Command Failed" not in fw.output, fw.output
        for line in ("head program", "head boot brate 57600", "hotlink status", "fload binary head code"):
            command(fw, line, "Error: Command not supported. Valid only for heads with RS422 link type\n")


def properties_over_the_head_parameters(exe):
    with Firmware(exe) as fw:
        fw.expect("CV2 version 1.04 Release is ready for plotting\n")
        command(fw, "access dev")
        assert command(fw, "yeh property write 1007 1.25 2", "*** Command Complete\n") == ""
        out = command(fw, "yeh property read 1007 2", "*** Command Complete\n")
        assert out == "Value for property 1007 (index 2) = '1.250'\n", repr(out)
        # Slot 1 kept its own value.
        out = command(fw, "yeh property read 1007 1", "*** Command Complete\n")
        assert "= '1.250'" not in out, repr(out)
        for line in ("yeh property write 1007 1.25x", "yeh property write 16 -3", "yeh property read 1024"):
            command(fw, line, "*** Command Failed: 44525\n")
        # The simulated head's firmware predates every data block layout.
        command(fw, "yeh media block read 0", "*** Command Failed: 44517\n")


def diagnostics_on_the_simulated_head(exe):
    with Firmware(exe) as fw:
        fw.expect("CV2 version 1.04 Release is ready for plotting\n")
        command(fw, "access field")
        # A simulated head is not on line as a real one: the type-0/1 commands refuse.
        command(fw, "head status", "*** Command Failed: 44532\n")
        command(fw, "shutter open hw", "*** Command Complete\n")
        command(fw, "focus laser on", "*** Command Complete\n")
        # A range error is a command error: its line and no result line.
        for line in ("focus lpos on 501", "head mask on 3 25", "scorr init scorr value 40",
                     "head interval 256", "stroke init stroke value 34", "spot 0 pixel width 3"):
            out = command(fw, line, "Error: Parameter out of range\n")
            assert "*** Command" not in out, (line, out)
        command(fw, "access field")
        assert "*** Command Failed: 33701" not in fw.output, fw.output
        command(fw, "head mask on 3 24", "*** Command Failed: 44532\n")
        for line in ("head bp bp current 5.001", "laser current 60.001", "spot 10 pixel width 3",
                     "head stats media init slots 3 2", "head status lvd io register 18"):
            out = command(fw, line, "Error: Parameter out of range\n")
            assert "*** Command" not in out, (line, out)
        command(fw, "access field")
        assert "*** Command Failed: 33701" not in fw.output, fw.output
        for line in ("head power sum", "stroke config", "scorr", "head sample lpos", "focus cal reflect"):
            command(fw, line, "*** Command Failed: 44532\n")
        # 'head reset' alone resets the head as 'reset head' does.
        out = command(fw, "head reset", "Datalink: exposure head coming online")
        assert "Datalink: exposure head going offline\n" in out, out


def rs422_link_commands(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect("CV2 version 1.04 Release is ready for plotting\n")
            command(fw, "access field")
            command(fw, "prm hmgr LinkType 1", "*** Command Complete\n")
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect("CV2 version 1.04 Release is ready for plotting\n")
            command(fw, "access field")
            out = command(fw, "head", "*** Command Complete\n")
            assert "Head link type      = RS422\n" in out, repr(out)
            # Refusals are the error line alone: the command neither starts nor ends.
            refusals = [("head boot brate 4800", "Error: Specified baud rate is not supported!\n")]
            refusals += [(line, "Error: Head is not in program mode!\n")
                         for line in ("head boot", "head end", "head test", "head read offset 0 size 0", "fload head code")]
            for line, error in refusals:
                out = command(fw, line, error)
                assert "*** Command" not in out, (line, out)
            command(fw, "head", "*** Command Complete\n")
            assert "*** Command Failed" not in fw.output, fw.output
            # The counter reset after 'enable' comes from the head manager task.
            command(fw, "hotlink endis enable", "*** Command Complete\n")
            # Two enables typed in one write: each ends once the counters are reset.
            fw.send("hotlink endis enable\rhotlink endis enable\r")
            for _ in range(2):
                found, out = fw.expect_any(["*** Command Complete\n", "*** Command Failed"])
                assert found == "*** Command Complete\n", repr(out + found)
            out = command(fw, "hotlink status", "*** Command Complete\n")
            assert "Data State      = " in out and "Fault Count = " in out, repr(out)
            command(fw, "hotlink endis disable", "*** Command Complete\n")
            command(fw, "hotlink reset", "*** Command Complete\n")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


run_tests([head_display_and_commands, properties_over_the_head_parameters, diagnostics_on_the_simulated_head,
           rs422_link_commands])
