"""The plenum and slipsheet-remover commands of the console on the simulated
fetcher: separator, float and its levels, the slipsheet mirror out and back
in (the cassette zone taken and given back), and the compactor; then the
load table's single moves once it is initialised, on a machine with the
autoloader and the multi-cassette unit (the default machine has neither)."""
from harness import console_command, names_code, run_tests
from test_cassette import Machine

PROMPT = "Vantor QXL AL>> "


class Fed:
    """The firmware on a machine with the feed options, at the debug level."""

    def __init__(self, exe):
        self.machine = Machine(exe)

    def __enter__(self):
        self.fw = self.machine.start()
        command(self.fw, "verbose user level debug")
        command(self.fw, "verbose level debug all")
        return self.fw

    def __exit__(self, *exc):
        self.fw.__exit__(None, None, None)
        self.machine.close()


def command(fw, line):
    return console_command(fw, line, PROMPT)


def plenum_and_remover_commands(exe):
    with Fed(exe) as fw:
        for line, text in (("plenum separator on", "Plenum separator on ( simulation )"),
                           ("plenum float high", "Plenum float high ( simulation )"),
                           ("plenum float zero", "Plenum float zero ( simulation )"),
                           ("hwconfig newfloat enable", "Hardware config set to 8"),
                           ("plenum float on", "Plenum float on ( simulation )"),
                           ("plenum float off", "Plenum float off ( simulation )"),
                           ("plenum ssmirror out", "Plenum ss mirror extended ( simulation )"),
                           ("plenum ssmirror in", "Plenum ss mirror retracted ( simulation )"),
                           ("ssr compactor on", "Slipsheet compactor on ( simulation )"),
                           ("ssr compactor off", "Slipsheet compactor off ( simulation )")):
            out, result = command(fw, line)
            assert " Complete" in result, (line, out, result)
            assert text in out, (line, out)
        # Mid is the DM picker's float level only.
        fw.line("plenum float mid")
        fw.expect("Command not supported. This command is only available with the DM picker option.")
        # The mirror went back out of the cassette, so the fetcher can take the zone again.
        out, result = command(fw, "plenum ssmirror out")
        assert " Complete" in result, (out, result)
        assert "unexpectedly owned" not in out, out
        command(fw, "plenum ssmirror in")


def loadtable_single_moves(exe):
    with Fed(exe) as fw:
        out, result = command(fw, "loadtable reg")
        assert names_code(out + result, 40508), (out, result)
        out, result = command(fw, "loadtable init")
        assert " Complete" in result, (out, result)
        for line in ("loadtable move home", "loadtable move grab", "loadtable move reg", "loadtable reg",
                     "loadtable measure"):
            out, result = command(fw, line)
            assert " Complete" in result, (line, out, result)


if __name__ == "__main__":
    run_tests([plenum_and_remover_commands, loadtable_single_moves])
