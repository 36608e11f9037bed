"""The fetcher and the load table driven from the console on the simulated
media handler: the load table's init gate, its init rows, a jog with its
speed, the fetcher's init halves and the simulated feed from the fetcher's
prepare to the load table's handoff."""
from harness import Firmware, console_command, console_ready, names_code, run_tests
from test_cassette import Machine

PROMPT = "Vantor QXL>> "
FED_PROMPT = "Vantor QXL AL>> "


def started(fw):
    console_ready(fw, "access expert", "verbose user level expert", "verbose level expert all")


class Fed:
    """The firmware on a machine with the autoloader and the multi-cassette
    unit, at the expert verbose level."""

    def __init__(self, exe):
        self.machine = Machine(exe)

    def __enter__(self):
        self.fw = self.machine.start()
        return self.fw

    def __exit__(self, *exc):
        self.fw.__exit__(None, None, None)
        self.machine.close()


def command(fw, line):
    return console_command(fw, line, FED_PROMPT)


def refused_without_the_options(exe):
    """The default machine has neither the autoloader nor the cassette unit:
    their trees are refused with the reason."""
    with Firmware(exe) as fw:
        started(fw)
        for line, reason in (("loadtable init", "Autoloader"), ("fetcher initstart", "MCU"), ("plenum separator on", "MCU"),
                             ("ssr roller on", "MCU")):
            fw.line(line)
            fw.expect("Error: Command not supported. This command is only available with the %s option.\n" % reason)


def loadtable_gate_init_and_jog(exe):
    with Fed(exe) as fw:
        out, result = command(fw, "loadtable grab")
        assert names_code(out + result, 40508), (out, result)
        # The failure names the load table's own text, not a missing one.
        text = fw.expect("\n")
        assert "[Cannot move the load table, it has not been initialized]" in text, repr(text)
        out, result = command(fw, "fetcher grab")
        assert names_code(result, 45801), (out, result)
        text = fw.expect("\n")
        assert "[Cannot move the fetcher, it has not been initialized]" in text, repr(text)
        out, result = command(fw, "loadtable init")
        assert " Complete" in result, (out, result)
        assert "Loadtable Init: Stepper hardware Reset" in out, out
        assert "Loadtable Init: Move to fetcher center position" in out, out
        out, result = command(fw, "loadtable jog 10 20")
        assert "Load table jog 10.000 mm at 20.000 mm/s\n" in out, out
        assert " Complete" in result, (out, result)


def fetcher_feed_to_the_load_table(exe):
    with Fed(exe) as fw:
        for line in ("loadtable init", "fetcher initstart", "fetcher initend", "fetcher prepare", "fetcher ssgrab",
                     "fetcher grab", "fetcher ssdisposal", "fetcher fetchstart", "loadtable handoffstart"):
            out, result = command(fw, line)
            assert " Complete" in result, (line, out, result)
        assert "Loadtable Handoff: Set media on load table" in out, out
        out, result = command(fw, "fetcher fetchend")
        assert " Complete" in result, (out, result)
        out, result = command(fw, "fetcher jog 10 20")
        assert "Fetcher jog 10.000 mm at 20.000 mm/s\n" in out and " Complete" in result, (out, result)
        out, result = command(fw, "fetcher move homepark")
        assert " Complete" in result, (out, result)


def feed_after_a_pick(exe):
    """On a machine with the autoloader and the multi-cassette unit: the
    cassette brings bay 1 to its pick position, the picker lifts a plate, and
    the fetcher carries it to the load table, which then holds it."""
    prompt = "Vantor QXL AL>> "

    def run(fw, line):
        return console_command(fw, line, prompt)

    m = Machine(exe)
    try:
        fw = m.start()
        try:
            out, result = run(fw, "loadtable grab")
            assert names_code(out + result, 40508), (out, result)
            run(fw, "set bay MediaQuantity 5")
            for line in ("loadtable init", "fetcher initstart", "fetcher initend", "cassette init", "cassette position 1",
                         "picker init", "picker pickstart", "fetcher prepare", "fetcher ssgrab", "fetcher grab",
                         "fetcher ssdisposal", "fetcher fetchstart", "loadtable handoffstart"):
                out, result = run(fw, line)
                assert " Complete" in result, (line, out, result)
            assert "Loadtable Handoff: Set media on load table" in out, out
            out, result = run(fw, "set mhauto MediaOnLoadTable")
            value = [l.split() for l in out.splitlines() if "MediaOnLoadTable" in l]
            assert value and value[0][1:3] == ["MediaOnLoadTable", "1"], out
        finally:
            fw.__exit__(None, None, None)
    finally:
        m.close()


if __name__ == "__main__":
    run_tests([refused_without_the_options, loadtable_gate_init_and_jog, fetcher_feed_to_the_load_table, feed_after_a_pick])
