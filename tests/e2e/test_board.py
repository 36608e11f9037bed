"""The board's heartbeat LED (bit 7 of the control register) toggles every
second, as the monitor's memory display shows, and keeps the board number."""
import re
import time

from harness import Firmware, run_tests

CONTROL = "50000000"


def control(fw):
    fw.line(f"dl {CONTROL} 1")
    before = fw.expect("*** Command")
    m = re.search(CONTROL + r" - ([0-9A-F]{8})", before)
    assert m, before
    return int(m.group(1), 16), time.monotonic()


def heartbeat_toggles_every_second(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        fw.line("access expert")
        fw.expect("*** Command")
        samples = []
        end = time.monotonic() + 4.5
        while time.monotonic() < end:
            samples.append(control(fw))
            time.sleep(0.2)
        changes = [t for (a, _), (b, t) in zip(samples, samples[1:]) if (a ^ b) & 0x80]
        assert all(((a ^ b) & ~0x80) == 0 for (a, _), (b, _) in zip(samples, samples[1:])), samples
        assert 3 <= len(changes) <= 5, samples
        gaps = [b - a for a, b in zip(changes, changes[1:])]
        assert all(0.3 < g < 1.8 for g in gaps), gaps


def board_number_survives_the_heartbeat(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        fw.line("access expert")
        fw.expect("*** Command")
        fw.line(f"wl {CONTROL} 30000000")
        fw.expect("*** Command")
        time.sleep(2.2)
        value, _ = control(fw)
        assert value & ~0x80 == 0x30000000, hex(value)


def lca_irq_lists_the_slots(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        fw.line("")
        fw.expect(">> ")
        out, ok = fw.command("access dev")
        assert ok, out
        out, ok = fw.command("lca irq")
        assert ok, out
        for text in ("\nRegistered LCA CallBack Functions:\n", "==================================\n",
                     "registration(s) successful.\n", "registration(s) failed.\n",
                     "\nPri Mask  Ena     Count  Description\n", "=======================================\n"):
            assert text in out, (text, out)
        out, ok = fw.command("lca irq reset")
        assert ok and "All LCA IRQ counters reset to 0." in out, out


run_tests([heartbeat_toggles_every_second, board_number_survives_the_heartbeat, lca_irq_lists_the_slots])
