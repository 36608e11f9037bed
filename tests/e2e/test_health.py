"""Health monitor and statistics as a person at the console sees them: hlt
uptime, status, the system state through a shutdown, list stats and the
statistic report of `event hello`; and the firmware stays idle meanwhile."""
import os
import re
import time

from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "
DASHES = "-" * 79 + "\n"


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")


def command(fw, line):
    fw.line(line)
    fw.expect(PROMPT + line)
    return fw.expect("*** Command").lstrip("\r\n")


def hlt_commands_show_uptime_elements_and_states(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = command(fw, "hlt uptime")
        assert re.fullmatch(r"System Uptime \(Hours:Minutes:Seconds\) - 0:00:0\d\n", out), repr(out)
        out = command(fw, "hlt status")
        assert out == ("Id    Element Description       Code  Status Description                   \n" + DASHES +
                       " 1000 Board Temperature             0 Success                                 \n"
                       " 1001 MSG/RIF Resources             0 Success                                 \n"
                       " 1003 Stack Resources               0 Success                                 \n" +
                       DASHES + "No more health entries.\n"), repr(out)
        assert command(fw, "hlt status ws") == "HLT Firmware Error - ErrorCode = 36815\n"
        assert command(fw, "hlt status system") == "System Status:  Ready\n"
        fw.line("hlt status 300")
        fw.expect("*** Command Failed: 36801\n   [Invalid Parameters Sent to HLT Function]")
        out = command(fw, "hlt shutdown system")
        assert "System shutdown is in progress...\n" in out, out
        assert "-- All Registered Subsystems have shutdown--\n" in out, out
        assert out.endswith("-- All Registered Subsystems have shutdown--\n"), repr(out)
        assert command(fw, "hlt status system") == "System Status:  Shutdown Occurring\n"
        assert command(fw, "hlt uptime").startswith("System Uptime")


def list_stats_and_event_hello(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = command(fw, "list stats")
        assert out.startswith("-" * 40 + "\n  ID   Type  Units  Period   Description\n" + "-" * 40 + "\n"
                              "   1   ?             0   User defined statistic\n"
                              "   2   Time              0   Generic time statistic\n"
                              "  13   Time           3600   Power on time total\n"
                              "  14   Time              0   Write laser on time\n"
                              "  20   ASens           300   Ball screw temperature\n"
                              "  21   ASens           300   Frame temperature\n"
                              "  22   ASens           300   Carriage amplifier temperature\n"
                              "  24   ASens           300   System air pressure\n"
                              "  62   Count             0   Head unexpectedly reset\n"
                              "  71   Count             0   Mechanical override switch on\n"
                              "  72   Count             0   Mechanical override switch off\n"
                              " 200   Time              0   Time required for laser setup during plot\n"
                              " 201   Time              0   Time required for edge detection during plot\n"
                              " 202   Time              0   Time required for focus learn during plot\n"
                              " 203   Time              0   Time required to start data transfer during plot\n"
                              " 204   Time              0   Time required for media exposure during plot\n"
                              " 205   Time              0   Time required to shut down plot\n"
                              " 207   Count             0   PLL warning while plotting\n"
                              " 209   Count             0   False edge found during edge detect\n"
                              " 210   Count             0   Failed to find edge during plot\n"
                              " 211   Count             0   Double edge found during edge detect\n"
                              " 212   Time              0   Time required for media to load on drum\n"
                              " 213   Time              0   Time required for media to unload from drum\n"
                              " 300   Time      ms      0   Leading edge clamp off\n"), repr(out)
        # The media handler's actuation and cycle times run up to 706; the
        # product's bypass statistics stand among them in id order.
        assert " 600   ?             0   I/O bit bypassed\n 601   ?             0   I/O bit un-bypassed\n" in out, out
        assert out.endswith(" 706   Time      ms      0   Unload table unload end to unload table unload end\n"), repr(out)
        command(fw, "verbose user level debug")
        command(fw, "verbose level debug all")
        out = command(fw, "event hello")
        fw.expect("D STA:")
        fw.expect("Statistic event report, ID=1\n")
        assert "FAILED" not in fw.output
        command(fw, "access dev")
        assert command(fw, "stats disable") == "Statistics reports are disabled\n"
        command(fw, "event hello")
        assert command(fw, "stats") == "Statistics reports are disabled\n"
        assert fw.output.count("Statistic event report, ID=1") == 1, fw.output


def idle_firmware_stays_idle(exe):
    with Firmware(exe) as fw:
        started(fw)
        command(fw, "hlt status")
        ticks = os.sysconf("SC_CLK_TCK")

        def cpu():
            with open(f"/proc/{fw.proc.pid}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
            return (int(fields[11]) + int(fields[12])) / ticks

        before, t0 = cpu(), time.monotonic()
        time.sleep(3)
        used, wall = cpu() - before, time.monotonic() - t0
        assert used < 0.1 * wall, f"{used:.2f} s of CPU in {wall:.1f} s idle"


run_tests([hlt_commands_show_uptime_elements_and_states, list_stats_and_event_hello, idle_firmware_stays_idle])
