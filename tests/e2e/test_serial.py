"""Serial ports end to end: the host ports' pseudo-terminals, the urt test
commands, a port mapped to a missing device, and the DF1 link against an
independent endpoint on the other side of a pseudo-terminal."""
import os
import time
import tty

from df1peer import ACK, DLE, ENQ, NAK, Port, frame
from harness import Firmware, run_tests


def started(fw):
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.line("")
    fw.expect(">> ")
    out, ok = fw.command("access expert")
    assert ok, out


def port_paths(fw):
    with open(os.path.join(fw.workdir, "URTports.txt")) as f:
        return {int(n): p for n, p in (line.split() for line in f)}


def urt_lists_the_pseudo_terminals(exe):
    with Firmware(exe) as fw:
        started(fw)
        out, ok = fw.command("urt")
        assert ok, out
        assert "URT console commands: Ports->(1-49:CPU 50-99:BRD)\n" in out, out
        paths = port_paths(fw)
        assert sorted(paths) == list(range(100, 110)), paths
        for n, p in paths.items():
            assert f"Host port {n}: {p}\n" in out, (n, p, out)
            assert os.path.exists(p), p


def urt_rx_and_tx_over_a_pseudo_terminal(exe):
    with Firmware(exe) as fw:
        started(fw)
        peer = Port(port_paths(fw)[100])
        fw.line("urt Rx 100")
        fw.expect("Waiting for next 10 input bytes from serial port\n")
        peer.write(b"0123456789")
        out = fw.expect("*** Command Complete")
        assert "0123456789" in out and "\n10 input characters received\n" in out, out

        out, ok = fw.command("urt Tx 100")
        assert ok, out
        assert "Serial Port opened OK\nThis is the test string being sent out\nTest string sent out OK\n" in out, out
        text = b"\r\nThis is the test string being sent out"
        assert peer.read(len(text)) == text

        out, ok = fw.command("urt open 100")
        assert ok, out
        out, ok = fw.command("urt reset 100")
        assert ok, out
        out, ok = fw.command("urt transmit 100 41 10 43")
        assert ok, out
        assert "  Attempting to write 3 bytes of data to port 100\n  3 bytes send to port 100\n" in out, out
        assert peer.read(3) == b"A\x10C"
        peer.write(bytes(range(1, 11)))
        time.sleep(0.3)
        out, ok = fw.command("urt receive 100 80")
        assert ok, out
        assert ("Number of bytes changed to maximum of 50\n  10 bytes received from serial port 100\n"
                "  Data: 01 02 03 04 05 06 07 08\n  Data: 09 0a\n") in out, out
        out, ok = fw.command("urt diag 100")
        assert "Tx Characters             3    Rx Characters            10" in out, out
        peer.close()


def urt_rx_leaves_with_escape(exe):
    with Firmware(exe) as fw:
        started(fw)
        fw.line("urt Rx 101")
        fw.expect("Waiting for next 10 input bytes from serial port\n")
        time.sleep(0.2)
        fw.send("\x1b")
        out = fw.expect("*** Command Complete", timeout=5)
        assert "Receive test stopped: 0 input characters received" in out, out
        fw.line("urt Rx 101")
        fw.expect("Waiting for next 10 input bytes from serial port\n")
        fw.send("\x03")
        fw.expect("Receive test stopped", timeout=5)
        fw.expect("*** Command Complete")
        out, ok = fw.command("urt diag 101")
        assert "Port Opens                2    Port Closes               2" in out, out


def missing_device_is_an_error_not_an_end(exe):
    with Firmware(exe, args=["-urt103=/nonexistent/ttyUSB9"]) as fw:
        started(fw)
        out, ok = fw.command("urt")
        assert "Host port 103: /nonexistent/ttyUSB9\n" in out, out
        for line in ("urt open 103", "urt open 55", "urt open 110"):
            out, ok = fw.command(line)
            assert not ok, (line, out)
        assert "[serial device could not be opened]" in fw.output
        assert "[invalid serial port ID specified]" in fw.output
        out, ok = fw.command("urt open 104")
        assert ok, out
        assert fw.proc.poll() is None


def host_port_mapped_to_a_device(exe):
    master, slave = os.openpty()
    tty.setraw(master)
    try:
        with Firmware(exe, args=[f"-urt106={os.ttyname(slave)}"]) as fw:
            started(fw)
            out, ok = fw.command("urt open 106 9600")
            assert ok, out
            os.write(master, bytes([0xFF, 0x00, 0x41, 0xFF, 0xFF]))
            time.sleep(0.3)
            out, ok = fw.command("urt receive 106 5")
            assert ok and "  5 bytes received from serial port 106\n  Data: ff 00 41 ff ff\n" in out, out
            out, ok = fw.command("urt transmit 106 ff 10")
            assert ok, out
            time.sleep(0.2)
            assert os.read(master, 16) == bytes([0xFF, 0x10])
            out, ok = fw.command("urt close 106")
            assert ok, out
    finally:
        os.close(master)
        os.close(slave)


def df1_frames_with_a_python_endpoint(exe):
    with Firmware(exe) as fw:
        started(fw)
        peer = Port(port_paths(fw)[105])
        out, ok = fw.command("df1 open 105")
        assert ok and "DF1 test link open on port 105, 57600 baud, CRC check" in out, out

        # A good frame is acknowledged and delivered; DLE inside is unstuffed.
        data = bytes([0x01, 0x10, 0x02, 0xFF, 0x03])
        peer.write(frame(data))
        assert peer.read(2) == bytes([DLE, ACK])
        out, ok = fw.command("df1 frames")
        assert "Frame 1: 5 bytes\n  Data: 01 10 02 ff 03\n" in out, out

        # A bad check is refused; an ENQ then gets the NAK again.
        peer.write(frame(b"\x11\x22", corrupt=True))
        assert peer.read(2) == bytes([DLE, NAK])
        peer.write(bytes([DLE, ENQ]))
        assert peer.read(2) == bytes([DLE, NAK])

        # 264 data bytes fit, 265 are refused whole.
        peer.write(frame(bytes(range(256)) + bytes(8)))
        assert peer.read(2) == bytes([DLE, ACK])
        peer.write(frame(bytes(265)))
        assert peer.read(2) == bytes([DLE, NAK])
        out, ok = fw.command("df1 frames")
        assert "Frame 1: 264 bytes\n" in out and "Frame 2" not in out, out

        # A frame from the firmware: escaped on the wire, checked, acknowledged.
        fw.line("df1 send 10 20 10")
        got, good = peer.read_frame()
        assert got == bytes([0x10, 0x20, 0x10]) and good, got
        peer.write(bytes([DLE, ACK]))
        out = fw.expect("*** Command Complete")
        assert "DF1 frame of 3 bytes acknowledged" in out, out

        # No answer: the sender enquires, then gives the frame up and says so.
        fw.line("df1 send 42")
        got, good = peer.read_frame()
        assert got == b"\x42" and good
        assert peer.read(2, timeout=3) == bytes([DLE, ENQ])
        assert peer.read(2, timeout=3) == bytes([DLE, ENQ])
        found, out = fw.expect_any(["*** Command Complete", "*** Command Failed"], timeout=5)
        assert found.endswith("Failed"), out
        out, ok = fw.command("df1 diag")
        assert "\nDF1 Subsystem Version 1.20" in out, out
        for text in ("\nRx Buffer Overflow:   1", "\nTx NAK Count:         3", "\nTx ENQ Count:         2",
                     "\nRx ENQ Count:         1", "\nRx Bad CRC Count:     1", "\nACK Timeout Count:    3",
                     "\nTx Failure Count:     1"):
            assert text in out, (text, out)
        peer.close()


def board_uart_far_end_on_a_pseudo_terminal(exe):
    with Firmware(exe, args=["-urt50=pty"]) as fw:
        started(fw)
        paths = port_paths(fw)
        assert 50 in paths, paths
        out, ok = fw.command("urt")
        assert f"Board UART 50 far end: {paths[50]}\n" in out, out
        line = Port(paths[50])
        out, ok = fw.command("urt Tx 50")
        assert ok, out
        text = b"\r\nThis is the test string being sent out"
        assert line.read(len(text)) == text
        fw.line("urt Rx 50")
        fw.expect("Waiting for next 10 input bytes from serial port\n")
        line.write(b"board UART")
        out = fw.expect("*** Command Complete")
        assert "board UART\n10 input characters received\n" in out, out
        line.close()


if __name__ == "__main__":
    run_tests([urt_lists_the_pseudo_terminals, urt_rx_and_tx_over_a_pseudo_terminal, urt_rx_leaves_with_escape,
               missing_device_is_an_error_not_an_end, host_port_mapped_to_a_device, df1_frames_with_a_python_endpoint,
               board_uart_far_end_on_a_pseudo_terminal])
