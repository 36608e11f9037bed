"""The satellite-board bus end to end: a simulated board (an SCON peer
speaking DF1) on the far side of host serial port 100's pseudo-terminal,
registered with "-sifport=100"."""
import os
import time

from harness import Firmware, run_tests
from satboard import COMMAND, READ, WRITE, SatelliteBoard

PORT = 100


def started(fw, access="expert"):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")
    if access:
        out, ok = fw.command(f"access {access}")
        assert ok, out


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


def board_joins_and_answers(exe):
    with Firmware(exe, args=[f"-sifport={PORT}"]) as fw:
        started(fw)
        sat = SatelliteBoard(port_path(fw), board=0x20)
        try:
            out, ok = fw.command("sio nodes")
            assert ok, out
            assert "\nSatellite I/O Board Node List:" in out, out
            assert "\nMORVEN Board #00 Id:020h #Resets:       0 #PowerUps:       0 (SER) 100@9600" in out, out
            # The presence announcement was acknowledged with 11 on register 2036.
            assert wait_for(lambda: sat.frames(WRITE, 2036)), sat.log
            assert sat.frames(WRITE, 2036)[0][2] == b"\x0b\x00", sat.log

            out, ok = fw.command(f"sif wr {PORT} 20 100 12 34 56")
            assert ok and "\nWriting 3 Data Bytes ...  Success\n" in out, out
            assert sat.registers[0x100] == b"\x12\x34\x56"
            out, ok = fw.command(f"sif rd {PORT} 20 100")
            assert ok and "Board 0020h VRegister 0100h: 12 34 56 " in out, out
            # A register the board does not have is answered negatively.
            out, ok = fw.command(f"sif rd {PORT} 20 1FF")
            assert "SIF_SerialRegisterRead() ERROR 39102" in out, out

            # A reset announcement: counted once, acknowledged with 7, and the
            # satellite versions are read again (register 2033).
            reads_before = len(sat.frames(READ, 2033))
            sat.announce(2)
            assert wait_for(lambda: any(f[2] == b"\x07\x00" for f in sat.frames(WRITE, 2036))), sat.log
            assert wait_for(lambda: len(sat.frames(READ, 2033)) > reads_before, 8.0), sat.log
            out, ok = fw.command("sio nodes")
            assert "Id:020h #Resets:       1 #PowerUps:       0 (SER) 100@9600" in out, out
            out, ok = fw.command("list version all")
            assert ok, out
            assert "2.03" in out, out

            # A single reset goes to the board over its own port, and fails
            # when the board no longer answers.
            out, ok = fw.command("sio reset single 20")
            assert ok, out
            assert any(f[2] == b"\x01\x00" for f in sat.frames(WRITE, 2036)), sat.log
            sat.silent = True
            out, ok = fw.command("sio reset single 20")
            assert not ok and "*** Command Failed: 39103" in out, out
        finally:
            sat.close()


def remote_console(exe):
    with Firmware(exe, args=[f"-sifport={PORT}"]) as fw:
        # The board's console and its reset are every access level's.
        started(fw, access=None)
        sat = SatelliteBoard(port_path(fw), board=0x20, console_banner=b"SAT> ")
        try:
            out, ok = fw.command("sio nodes")
            assert "Id:020h" in out, out
            fw.line("sio con 20")
            fw.expect("Connecting to Remote Board Id: 0020 (use ^Z or Esc to exit)")
            fw.expect("SAT> ")
            fw.send("ab")
            fw.expect("AB", timeout=10)
            assert bytes(sat.typed) == b"ab", sat.typed
            fw.send("\x1b")
            out = fw.expect("*** Command Complete", timeout=10)
            assert "\nConnection to Remote SAT Board monitor has been disconnected\n" in out, out
            assert wait_for(lambda: any(f[2] == b"\x06\x00" for f in sat.frames(WRITE, 2036))), sat.log
            out, ok = fw.command("sio reset single 20")
            assert ok, out
            assert any(f[2] == b"\x01\x00" for f in sat.frames(WRITE, 2036)), sat.log
            out, ok = fw.command("sio reset all")
            assert ok, out
        finally:
            sat.close()


def silent_board_and_no_board(exe):
    with Firmware(exe, args=[f"-sifport={PORT}"]) as fw:
        started(fw)
        out, ok = fw.command("sio nodes")
        assert ok, out
        assert out.endswith("\nSatellite I/O Board Node List:\n"), repr(out)
        # Nothing on the bus answers: reads and writes fail after their time-out.
        out, ok = fw.command("sif read 10 100")
        assert "ERROR: 39103" in out, out
        out, ok = fw.command("sif write 10 0 1")
        assert "\nWriting 1 Data Bytes ...  ERROR: 39103\n" in out, out
        out, ok = fw.command("sif diag")
        assert "\nNAK replied received:                     0" in out, out
        assert "\nACK/NAK wait timeout errors:              0" not in out, out
        out, ok = fw.command("sio con 10")
        assert "SCON Board Id: 0010 is not responding. Operation cancelled.\n" in out, out
        out, ok = fw.command("sio reset single 10")
        assert not ok and "*** Command Failed: 39103" in out, out
        # A port never registered for SCON: the command stops after the open.
        out, ok = fw.command("sif rd 101 10 100")
        assert "SIF_SerialOpen() ERROR 39108" in out and "SIF_SerialRegisterRead" not in out, out
        # A board on the port that takes frames but never answers.
        sat = SatelliteBoard(port_path(fw), board=0x20)
        sat.silent = True
        try:
            out, ok = fw.command(f"sif wr {PORT} 20 100 1")
            assert "SIF_SerialRegisterWrite() ERROR 39103" in out, out
            assert len(sat.frames(WRITE, 0x100)) == 3, sat.log
        finally:
            sat.close()


def access_levels(exe):
    with Firmware(exe) as fw:
        started(fw, access=None)
        for line in ("sif write 10 0 1", f"sif wr {PORT} 20 100 1"):
            fw.line(line)
            out = fw.expect("Error: Access denied.", timeout=5)
            assert "*** Command" not in out, (line, out)
        out, ok = fw.command("sif")
        assert ok and "sif rd PortId <Board ID>h <Virtual Address>h\nsif diag\n" in out, out


if __name__ == "__main__":
    run_tests([board_joins_and_answers, remote_console, silent_board_and_no_board, access_levels])
