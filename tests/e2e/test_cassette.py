"""The cassette unit and the picker on a machine with the autoloader and the
multi-cassette unit, simulated, as a service engineer drives them from the
console."""
import shutil
import tempfile
import time

from harness import Firmware, names_code, run_tests

PROMPT = "Vantor QXL AL>> "


def command(fw, line, prompt=PROMPT):
    fw.line(line)
    fw.expect(prompt + line)
    out = fw.expect("*** Command")
    rest = fw.expect("\n")
    return out.lstrip("\r\n"), rest


class Machine:
    """A working directory whose machine has options 274 and 519 switched on."""

    def __init__(self, exe):
        self.exe = exe
        self.work = tempfile.mkdtemp(prefix="tarn-e2e-")
        for prompt, option in (("Vantor QXL>> ", "autoloader"), ("Vantor QXL CL>> ", "mcu")):
            with Firmware(exe, workdir=self.work) as fw:
                fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
                command(fw, "access expert", prompt)
                command(fw, "option %s enable" % option, prompt)

    def start(self):
        fw = Firmware(self.exe, workdir=self.work)
        fw.__enter__()
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        command(fw, "access dev")
        command(fw, "verbose user level debug")
        command(fw, "verbose level debug all")
        return fw

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def rows(out, prefix):
    return [line.split(prefix, 1)[1] for line in out.splitlines() if prefix in line]


def console_commands(exe):
    m = Machine(exe)
    try:
        fw = m.start()
        try:
            out, result = command(fw, "cassette init")
            assert " Complete" in result, (out, result)
            init = rows(out, "(ID:0) Cassette Init: ")
            assert init[0] == "Check for cassette partly out" and init[-1] == "End", init
            # Rows 0, 4-23, then the empty-cart decision answers TRUE like
            # every simulated decision: the push-in rows 24-33 and End.
            assert len(init) == 32, init
            assert init[20:22] == ["Check if an empty cart needs to be returned to the MCU", "Disable status checking"], init
            assert "Cassette always locked during simulation ( simulation )\n" in out, out
            assert "Cassette door open ( simulation )\n" in out and "MCU at pick position ( simulation )\n" in out, out

            out, result = command(fw, "cassette position 1")
            assert " Complete" in result, (out, result)
            # The positioning command carries the drum's media record, whose
            # instance a fresh store holds as 32768.
            position = rows(out, "(ID:32768) Cassette Position: ")
            assert position == [
                "Initialize inter-task state machine triggers", "Start next sequence", "Obtain cassette control",
                "Prepare for position", "Move to pick position", "Release cassette control", "Trigger picker pick",
                "Verify no slipsheet in cassette", "Check if slipsheet disposal required", "Wait for trigger",
                "Check for position trigger", "End"], position
            assert "Obtaining cassette control for cassette 1\n" in out, out

            out, result = command(fw, "picker init")
            assert " Complete" in result and "Picker Init: End" in out, (out, result)

            # The picker picks from the bay of the drum's media record: the
            # plate last loaded came from bay 1, which holds no plates.
            assert command(fw, "set mds LastBay 1")[1].endswith("Complete"), fw.output
            out, result = command(fw, "picker pickstart")
            assert names_code(result, 40302), (out, result)
            assert "Picker Release: End" in out, out

            command(fw, "set bay MediaQuantity 5")
            out, result = command(fw, "picker pickstart")
            assert " Complete" in result, (out, result)
            assert "Plate lifted ( simulation )\n" in out, out
            assert "Picker Pick: Trigger fetcher to begin fetch" in out, out
        finally:
            fw.__exit__(None, None, None)
    finally:
        m.close()


def forced_failure_suspends_init(exe):
    m = Machine(exe)
    try:
        fw = m.start()
        try:
            command(fw, 'cassette fail "Cassette Init: Obtain cassette control"')
            fw.line("cassette init")
            fw.expect("Task suspended\n")
            time.sleep(0.5)
            assert "*** Command" not in fw.output.split("Task suspended", 1)[1], fw.output
        finally:
            fw.__exit__(None, None, None)
    finally:
        m.close()


if __name__ == "__main__":
    run_tests([console_commands, forced_failure_suspends_init])
