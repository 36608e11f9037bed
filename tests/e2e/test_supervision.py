"""Machine supervision as a person at the console sees it: the start-up's CAN
line, the abort table, a stored flyoff raised again after a restart and
cleared from the console (also by a command file run at start, while the
start settles), and the product's supervision commands."""
import os
import re
import shutil
import tempfile

from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")


def command(fw, line):
    fw.line(line)
    fw.expect(PROMPT + line)
    return fw.expect("*** Command").lstrip("\r\n")


def abort_table_and_user_abort(exe):
    with Firmware(exe) as fw:
        started(fw)
        command(fw, "access dev")
        out = command(fw, "safety abortfn")
        assert out.startswith("Abort functions registered\n--------------------------\n"), repr(out)
        # Every line of the table names a registrant, its type and its routine.
        for line in out.splitlines()[2:]:
            assert " registered type " in line and "(function pointer 0x" in line, repr(line)
        command(fw, "abort")
        out = command(fw, "abort faults")
        assert "User issued abort:  35779 (Id = 35779)\n" in out, repr(out)
        command(fw, "abort clear")
        out = command(fw, "abort faults")
        assert "User issued abort:  none\n" in out, repr(out)


def flyoff_stays_cleared_over_a_restart(exe, workdir):
    with Firmware(exe, workdir=workdir) as fw:
        started(fw)
        out = command(fw, "flyoff")
        assert out == "Flyoff detected:        False\n", repr(out)
        assert "Flyoff detected!" not in fw.output


def stored_flyoff_is_raised_after_a_restart_and_cleared(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            out = command(fw, "flyoff")
            assert out == "Flyoff detected:        False\n", repr(out)
            command(fw, "prm prd copy 1 Flyoff all value 1")
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            fw.expect("***Flyoff detected!***")
            out = command(fw, "flyoff")
            assert out == "Flyoff detected:        True\nFlyoff detected, open back panel and remove media\n", \
                repr(out)
            out = command(fw, "flyoff clear")
            assert out == "Flyoff cleared\n", repr(out)
            out = command(fw, "flyoff")
            assert out == "Flyoff detected:        False\n", repr(out)
        flyoff_stays_cleared_over_a_restart(exe, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def flyoff_clear_run_at_start_holds(exe):
    """A stored flyoff raised at start and cleared by a command file run at
    start, while the start still settles before it stores the latch: the
    clear holds, the flyoff's abort ends, and it stays cleared over a
    restart."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            command(fw, "prm prd copy 1 Flyoff all value 1")
        # The product layer's debug lines on, so that the end of the start's
        # settling is seen.
        with open(os.path.join(workdir, "clear.cmd"), "w") as f:
            f.write("access dev\nverbose user level debug\nverbose level debug all PRD\nflyoff clear\n")
        with Firmware(exe, args=["-run=clear.cmd"], workdir=workdir) as fw:
            started(fw)
            fw.expect("***Flyoff detected!***")
            fw.expect("Flyoff cleared\n")
            # The flyoff's abort ends once its wait sees the clear; a latch
            # stored over the clear would hold it until a panel is opened.
            fw.expect("Cleared FLYOFF_DETECTED Abort\n", 60.0)
            assert "Set 'prd flyoff' NVS to TRUE" not in fw.output, fw.output
            if "Keyboard input is re-enabled....\n" not in fw.output:
                fw.expect("Keyboard input is re-enabled....\n")
            out = command(fw, "flyoff")
            assert out == "Flyoff detected:        False\n", repr(out)
        flyoff_stays_cleared_over_a_restart(exe, workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def supervision_commands_print_their_texts(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = command(fw, "brake")
        assert out.startswith("Drum Brake Status\n-----------------\n\nDrum brake is:          "), repr(out)
        assert "Drum brake power:       " in out, repr(out)
        out = command(fw, "door")
        assert out.startswith("Panel Status\n------------\n\n"), repr(out)
        out = command(fw, "door lock")
        assert out == "The panel locks are now on\n", repr(out)
        out = command(fw, "safety")
        assert out.startswith("Safety Loop Status\n------------------\n\nEmergency Stop Switch:             "), \
            repr(out)
        assert "Center Panels:                     " in out and "Safety Override (Key Switch):      " in out
        out = command(fw, "safety spin")
        assert out.startswith("Drum Spin Safe Current Status\n-----------------------------\n"), repr(out)
        assert "Plate door" not in out, repr(out)
        out = command(fw, "safety move")
        assert out.startswith("Drum Move Safe Current Status\n"), repr(out)
        out = command(fw, "safety events")
        assert out == "", repr(out)
        out = command(fw, "fans")
        assert out.startswith("The fans are:           "), repr(out)
        out = command(fw, "system")
        assert out.startswith("System Pressure  : 0.00 kPa     ( 0.00 PSI 0.00 \"HG )\n"), repr(out)
        fw.line("chiller")
        fw.expect("The chiller option is not enabled on this device")
        out = command(fw, "analog")
        assert out.startswith("Analog Input             I/O Name              Value      Valid Range      Units\n"), \
            repr(out)
        # Each thermistor's range runs from 3068 counts (0.2 C) down to 1108 (49.0 C).
        for name in ("AI_EngineTemp", "AI_BallScrewTemp"):
            assert re.search(name + r" +\d+     3068 \.\.  1108     ADC\n {46} *\d+\.\d      0\.2 \.\.  49\.0     C\n",
                             out), repr(out)
        out = command(fw, "statuslights")
        assert out == "Status Light State: OFF\n", repr(out)
        command(fw, "statuslights yellowf")
        command(fw, "statuslights blue")
        out = command(fw, "statuslights")
        assert out == "Status Light State: Blue Solid (WAITING FOR MEDIA)\n", repr(out)
        command(fw, "access expert")
        out = command(fw, "tac")
        assert out == "TACH Simulator disabled\n", repr(out)
        out = command(fw, "list serial")
        assert out == "Machine Serial Number: **Not Available**\n", repr(out)
        # The first panel that reads open is named, in the order checked.
        command(fw, "access dev")
        for force, first_open in ((None, "A panel on the away side is open."),
                                  ("SAF_PanelAwaySideClosed", "The rear hood is open."),
                                  ("SAF_PanelRearHoodClosed", "The lock solenoid is not activated.")):
            if force:
                command(fw, "scan %s force 1" % force)
            out = command(fw, "door")
            assert out == "Panel Status\n------------\n\n%s\n\n" % first_open, repr(out)


if __name__ == "__main__":
    run_tests([abort_table_and_user_abort, stored_flyoff_is_raised_after_a_restart_and_cleared,
               flyoff_clear_run_at_start_holds,
               supervision_commands_print_their_texts])
