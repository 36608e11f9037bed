"""Stepper motors and the punch as a person at the console sees them: the smc
commands against a simulated stepper board (a satellite board on host
serial port 100's pseudo-terminal whose channel 1 moves a motor and reports
the end of each move unsolicited), and the punch commands with and without
the punch option."""
import os
import shutil
import struct
import tempfile
import threading
import time

from harness import Firmware, run_tests
from satboard import UNSOLICITED, WRITE, SatelliteBoard

PORT = 100
PROMPT = ">> "
BASE = 0x720          # ZStage: channel 1 of board 30h
STATUS = BASE + 10
COMMAND = BASE + 14


class StepperSat(SatelliteBoard):
    """A stepper board: the channel's registers answer reads, the command
    register is always ready, a go command ends the move after a moment with
    an unsolicited status report (done), unless the motor is blocked."""

    def __init__(self, path, board=0x30):
        super().__init__(path, board=board)
        for reg in range(BASE + 1, BASE + 16):
            self.registers[reg] = b"\x00\x00\x00\x00"
        self.blocked = False
        self.commands = []

    def _frame(self, data):
        reg, board, kind = struct.unpack("<I", data[:4])[0] & 0x1FFF, 0, 0
        ident = struct.unpack("<I", data[:4])[0]
        board, kind = (ident >> 13) & 0xFFF, (ident >> 25) & 7
        if kind == WRITE and board == self.board and reg == COMMAND:
            code = struct.unpack("<I", data[4:8])[0]
            with self._lock:
                self.log.append((kind, reg, bytes(data[4:]), board))
            self.commands.append(code)
            self.send(reg, 2)  # positive answer; the register stays 0 (ready)
            if code == 17 and not self.blocked:
                threading.Timer(0.3, self._done).start()
            return
        super()._frame(data)

    def _done(self):
        status = struct.pack("<I", 0x8 | 0x1 | (1 << 31))
        self.registers[STATUS] = status
        self.send(STATUS, UNSOLICITED, status)


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(PROMPT)


def typed(fw, line, until, timeout=10.0):
    """A command whose handler prints its own result (no result line)."""
    fw.line(line)
    fw.expect(line)
    return fw.expect(until, timeout)


def port_path(fw):
    with open(os.path.join(fw.workdir, "URTports.txt")) as f:
        return {int(n): p for n, p in (line.split() for line in f)}[PORT]


def wait_for(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False


def smc_lists_and_checks_names(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = typed(fw, "smc", "720h     No \n\n")
        assert out.endswith("------------------------------------------------------\n"
                            "ZStage          0       30h       1       "), out
        typed(fw, "smc bogus status", "ERROR 40014: Stepper motor name not found\n")
        typed(fw, "smc zstage move 7000 100 5", "ERROR 40008: Invalid velocity value specified [ZStage]\n")


def move_completes_and_blocked_move_fails(exe):
    with Firmware(exe, args=[f"-sifport={PORT}"]) as fw:
        started(fw)
        sat = StepperSat(port_path(fw))
        try:
            sat.announce(5)
            assert wait_for(lambda: sat.frames(WRITE, 2036)), sat.log
            out, ok = fw.command("verbose level exp all")
            assert ok, out
            out, ok = fw.command("verbose user level exp")
            assert ok, out
            out = typed(fw, "smc zstage status", "Normal Relative Mode\n")
            assert "\nMOTOR 0 STATUS\n---------------\n\nDirection mode:\n" in out, out
            assert "Motor NOT Running\n" in out and "No Error\n" in out, out
            typed(fw, "smc zstage micro 8", "Micro Step Rate written\n")
            typed(fw, "smc zstage stepsperunit 100", "Steps per real unit written\n")
            typed(fw, "smc zstage gain 1.5", "Output gain written\n")
            assert sat.registers[BASE + 13] == struct.pack("<I", 1500), sat.registers[BASE + 13]

            out = typed(fw, "smc zstage move 1000 5000 400", "Command sent to motor 0\n")
            assert "Command launched successfully\n" in out, out
            assert sat.registers[BASE + 7] == struct.pack("<I", 400), sat.registers
            out = typed(fw, "smc zstage start full 5000 zero", "Command (motor number 0) complete\n")
            assert "Command launched successfully\n" in out, out
            assert "Command (motor number 0) recevied\n" in out, out
            assert 17 in sat.commands and 37 in sat.commands, sat.commands  # go, acknowledge
            assert sat.commands[-1] == 22, sat.commands  # zero current at the end

            # A blocked motor never reports the end of its move: the time-out
            # ends it with an emergency stop.
            sat.blocked = True
            typed(fw, "smc zstage jog 1000 5000 -100", "Command sent to motor 0\n")
            out = typed(fw, "smc zstage start half 1000", "Stepper command timed out [ZStage]\n")
            assert "Motor 0:  ERROR 40017: " in out, out
            assert 16 in sat.commands, sat.commands
            typed(fw, "smc zstage", "720h     No \n")
        finally:
            sat.close()


def punch_without_the_option(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, ok = fw.command("punch init")
        assert not ok and "47010" in out, out
        out, ok = fw.command("punch group")
        assert not ok and "47010" in out, out


def punch_init_groups_and_motors(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            assert fw.command("access expert")[1]
            assert fw.command("option punch enable")[1]
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            time.sleep(1.5)  # the punch task's own start-up
            out, ok = fw.command("punch init")
            assert ok, out
            assert "Starting punch system initialization\n" in out, out
            assert "Punch: no motors connected -- nothing to do\n" in out, out
            assert "Operation complete\n" in out, out
            out, ok = fw.command("punch group 3 name Foo")
            assert ok, out
            out, ok = fw.command("punch group 3 motors 1 16")
            assert ok, out
            out, ok = fw.command("punch group 33 offset 5")
            assert not ok and "47008" in out, out
            out, ok = fw.command("punch motor")
            assert ok, out
            assert "PUN Subsystem version 1.06\nCurrent punching system state is: [2] Ready\n" in out, out
            assert " 1: .  .  .      .         .        .      ...            0\n" in out, out
            out, ok = fw.command("punch motor 1 activate")
            assert not ok and "47011" in out or "Operation failed" in out, out
            assert fw.command("access dev")[1]
            # Switching simulation off is taken and changes nothing.
            out, ok = fw.command("punch sim disable")
            assert ok, out
            out, ok = fw.command("punch sim")
            assert ok and "Punch simulation disabled\n" in out, out
            out, ok = fw.command("prm punch copy 1 ActuatorExtend SAF_LockSolenoidClosed")
            assert ("Refused I/O name \"SAF_LockSolenoidClosed\" for 'ActuatorExtend': only punch actuator "
                    "outputs are accepted; \"\" is kept\n") in out, out
            out, ok = fw.command("prm punch copy 1 ActuatorExtend")
            assert "SAF_LockSolenoidClosed" not in out, out
            out, ok = fw.command("prm punch copy 1 ActuatorExtend PNCH_VarPunchPos1Drive")
            assert ok and "Refused" not in out, out
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            time.sleep(1.5)
            out, ok = fw.command("punch group")
            assert ok, out
            assert " 3: Foo                             X..............X  ................      0\n" in out, out
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


run_tests([smc_lists_and_checks_names, move_completes_and_blocked_move_fails, punch_without_the_option,
           punch_init_groups_and_motors])
