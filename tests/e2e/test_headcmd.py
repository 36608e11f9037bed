"""The head manager's commands on the default (simulated) build: the 'head'
display, 'head init', 'cv2' and the RS422 gate of the programming and
hot-link commands."""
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
        out = command(fw, "head init", "*** Command Failed: 33701\n")
        assert "Error: TBD\n" in out, repr(out)
        out = command(fw, "cv2", "*** Command Complete\n")
        assert "Redirection currently DISABLED\n" in out, repr(out)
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


run_tests([head_display_and_commands, properties_over_the_head_parameters])
