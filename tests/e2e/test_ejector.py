"""The ejector on a simulated machine with the autoloader, driven from the
console by a service engineer: the init gate, Ejector Init's rows, the
eject sequences, a jog and a named move, and MediaOnEjector across a
restart."""
import shutil
import tempfile

from harness import Firmware, console_command, run_tests

PLAIN = "Vantor QXL>> "
PROMPT = "Vantor QXL CL>> "


def command(fw, line, prompt=PROMPT):
    return console_command(fw, line, prompt)


def rows(out, prefix):
    return [line.split(prefix, 1)[1] for line in out.splitlines() if prefix in line]


class Machine:
    """A working directory whose machine has the autoloader option."""

    def __init__(self, exe):
        self.exe = exe
        self.work = tempfile.mkdtemp(prefix="tarn-e2e-")
        with Firmware(exe, workdir=self.work) as fw:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            command(fw, "access expert", PLAIN)
            command(fw, "option autoloader enable", PLAIN)

    def start(self):
        fw = Firmware(self.exe, workdir=self.work)
        fw.__enter__()
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        for line in ("access expert", "verbose user level expert", "verbose level expert all"):
            command(fw, line)
        return fw

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


def gate_init_and_ejects(exe):
    m = Machine(exe)
    try:
        fw = m.start()
        try:
            out, result = command(fw, "ejector ejectstart")
            description = fw.expect("\n")
            assert "*** Command Failed: 45905" in "*** Command" + result, (out, result)
            assert "[Cannot move the ejector, it has not been initialized]" in description, description

            out, result = command(fw, "ejector init")
            assert " Complete" in result, (out, result)
            init = rows(out, "(ID:0) Ejector Init: ")
            assert init == ["Stepper direction set", "Stepper hardware Reset", "Check for plate on ejector",
                            "Start next sequence", "Pusher 1 up", "Pusher 2 up", "Ejector Home", "End"], init

            for line, name, last in (("ejector ejectprepare", "Ejector Eject Prepare: ", "Prepare for eject"),
                                     ("ejector ejectstart", "Ejector Eject: ",
                                      "Turn off the \"device processing jobs\" status lights"),
                                     ("ejector ejecthome", "Ejector Eject: ",
                                      "Turn off the \"device processing jobs\" status lights")):
                out, result = command(fw, line)
                assert " Complete" in result, (line, out, result)
                # The eject commands carry the drum plate's arguments and its job id.
                seen = rows(out, ") " + name)
                assert seen[-2:] == [last, "End"], (line, seen)
            assert "Delay until the first plate has exited the processor (if required)" in out, out

            out, result = command(fw, "ejector jog 10")
            assert "Ejector jog 10.000 mm\n" in out and " Complete" in result, (out, result)
            out, result = command(fw, "ejector move homepush")
            assert "PushPositionMm = " in out and " Complete" in result, (out, result)
            out, result = command(fw, "ejector pusher2 dn")
            assert "(ID:0) Ejector side pusher 2 down" in out and " Complete" in result, (out, result)

            out, result = command(fw, "set mhauto MediaOnEjector 1")
        finally:
            fw.__exit__(None, None, None)
        fw = m.start()
        try:
            out, result = command(fw, "set mhauto MediaOnEjector")
            value = [l.split() for l in out.splitlines() if "MediaOnEjector" in l]
            assert value and value[0][1:3] == ["MediaOnEjector", "1"], out
        finally:
            fw.__exit__(None, None, None)
    finally:
        m.close()


def ejector_needs_the_autoloader(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        command(fw, "access expert", PLAIN)
        fw.line("ejector init")
        out = fw.expect("Command not supported")
        assert "Ejector command received" not in out, out


if __name__ == "__main__":
    run_tests([gate_init_and_ejects, ejector_needs_the_autoloader])
