"""The feed and exit-side devices' bare words on a simulated machine with the
autoloader, the punch and the MCU: each prints its status display; the punch
commands run under the punch subsystem's own word and need the punch option,
while the subsystem's own commands do not."""
import shutil
import tempfile

from harness import Firmware, run_tests
from test_cassette import command as typed

PROMPT = "Vantor QXL CL>> "
MCU_PROMPT = "Vantor QXL AL>> "


def command(fw, line):
    return typed(fw, line, fw.prompt)


class Machine:
    """A working directory whose machine has the given options (autoloader first)."""

    def __init__(self, exe, options):
        self.exe = exe
        self.options = options
        self.work = tempfile.mkdtemp(prefix="tarn-e2e-")
        prompt = "Vantor QXL>> "
        for option in options:
            with Firmware(exe, workdir=self.work) as fw:
                fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
                typed(fw, "access expert", prompt)
                typed(fw, "option %s enable" % option, prompt)
            prompt = PROMPT

    def __enter__(self):
        self.fw = Firmware(self.exe, workdir=self.work)
        self.fw.__enter__()
        self.fw.prompt = MCU_PROMPT if "mcu" in self.options else PROMPT
        self.fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        command(self.fw, "access dev")
        return self.fw

    def __exit__(self, *exc):
        self.fw.__exit__(None, None, None)
        shutil.rmtree(self.work, ignore_errors=True)


def displays_and_punch_tree(exe):
    with Machine(exe, ("autoloader", "punch", "mcu")) as fw:
        out, result = command(fw, "ejector")
        assert " Complete" in result, (out, result)
        assert "Ejector status:" in out and "Ejector stepper position: UNKNOWN (Not Initialized)" in out, out
        assert "Processor Interface status:" not in out, out
        out, result = command(fw, "unloadtable")
        assert "\nUloadTb " in out and "Unloadtable status:" in out and "\nTable status:\n" in out and " Complete" in result, (out, result)
        out, result = command(fw, "punch")
        assert "Punch stepper position: UNKNOWN (Not Initialized)" in out and " Complete" in result, (out, result)
        assert "Registration bar cups up drive" in out, out
        for line, words in (("fetcher", "Fetcher status:"), ("loadtable", "Pull-out load table position:"),
                            ("plenum", "Slipsheet sensor is "), ("ssr", "Slipsheet remover status:"),
                            ("cassette", "MCU motor is not moving"), ("picker", "Arm down drive")):
            out, result = command(fw, line)
            assert words in out and " Complete" in result, (line, out, result)
        out, result = command(fw, "ssr")
        assert "Bin level:" in out and "percent full" in out, out
        out, result = command(fw, "unloadtable init")
        assert " Complete" in result, (out, result)
        for line in ("punch deflector up", "punch bar forward 3", "punch debris run"):
            out, result = command(fw, line)
            assert " Complete" in result, (line, out, result)
        out, result = command(fw, "punch jog 5 2")
        assert "Punch jog 5.000 mm at 2.000 mm/s" in out and " Complete" in result, (out, result)
        out, result = command(fw, "cassette move 7")
        assert "Invalid cassette number... valid numbers are 0..4" in out, out


def punch_tree_needs_the_option(exe):
    with Machine(exe, ("autoloader",)) as fw:
        fw.line("punch deflector up")
        fw.expect("This command is only available with the Punch option.")
        out, result = command(fw, "punch init")
        assert "Command not supported" not in out + result, (out, result)


if __name__ == "__main__":
    run_tests([displays_and_punch_tree, punch_tree_needs_the_option])
