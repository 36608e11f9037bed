"""Input is never lost or glued: long and fast console input, and peers on the
named pipe that stop reading, leave mid-line or come while another is there."""
import os
import socket
import time

from harness import Firmware, run_tests

OWN_END = "ZUL_WS-ASCII"
BUSY_LINE = b"The monitor pipe is in use by another program: connection refused\n"


def ready(fw):
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    time.sleep(0.3)


def connect(fw, rcvbuf=None):
    path = os.path.join(fw.workdir, "pipe", OWN_END)
    deadline = time.monotonic() + 10
    while True:
        s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        if rcvbuf:
            s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        try:
            s.connect(path)
            return s
        except OSError:
            s.close()
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def read_until(sock, needle, timeout=10.0):
    sock.settimeout(timeout)
    got = b""
    while needle not in got:
        chunk = sock.recv(65536)
        if not chunk:
            break
        got += chunk
    return got


def pipe_state(fw):
    fw.line("ntpipe")
    block = fw.expect("End of list\n")
    return block.splitlines()[-2].split()[1]


def wait_state(fw, state):
    deadline = time.monotonic() + 10
    while pipe_state(fw) != state:
        assert time.monotonic() < deadline, f"the pipe never became {state}"
        time.sleep(0.1)


def long_input_then_a_command_runs_it_once(exe):
    with Firmware(exe) as fw:
        ready(fw)
        # 80 characters and a return, then a command, in one write: the long
        # line is dropped up to its return, the command runs on its own.
        fw.send("A" * 80 + "\r" + "opt nothere\r")
        before = fw.expect("Option token not found.\n*** Command Complete\n")
        assert "Keyboard buffer overflow!" in before, before
        assert "Invalid command" not in before, before
        # 100,000 characters then a command in one write: every byte is
        # taken, the command runs exactly once, nothing is glued to it.
        start = time.monotonic()
        fw.send("B" * 100000 + "\r" + "opt nothere\r" + "access dev\r")
        fw.expect("Option token not found.\n*** Command Complete\n", timeout=30)
        fw.expect("*** Command Complete\n", timeout=30)  # "access dev" after it
        took = time.monotonic() - start
        tail = fw.output[-4000:]
        assert fw.output.count("Option token not found.") == 2, tail
        assert "Invalid command" not in fw.output, tail
        assert "BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBopt" not in fw.output
        print(f"  100,000 characters and a command: {took:.2f} s")
        # The same through the named pipe.
        peer = connect(fw)
        peer.sendall(b"C" * 100000 + b"\ropt nothere\r")
        got = read_until(peer, b"Option token not found.\n*** Command Complete\n", timeout=30)
        time.sleep(0.2)
        peer.settimeout(0.2)
        try:
            got += peer.recv(65536)
        except socket.timeout:
            pass
        assert got.count(b"Option token not found.") == 1, got[-300:]
        assert b"Invalid command" not in got, got[-300:]
        peer.close()


def peer_that_stops_reading_does_not_stop_the_console(exe):
    with Firmware(exe) as fw:
        ready(fw)
        fw.line("access dev")
        fw.expect("*** Command Complete")
        peer = connect(fw, rcvbuf=4096)
        wait_state(fw, "Connected")
        # About a megabyte of output: far more than the peer (which never
        # reads) and the link's backlog can hold.
        peer.sendall(b"db 0 200000\r")
        fw.expect("Display memory bytes:", timeout=10)
        fw.expect("*** Command Complete\n", timeout=30)
        start = time.monotonic()
        fw.line("opt nothere")
        fw.expect("Option token not found.\n*** Command Complete\n", timeout=5)
        answered = time.monotonic() - start
        assert answered < 1.0, f"the console answered after {answered:.2f} s"
        # The peer was cut off: what it gets ends, and the end is served again.
        wait_state(fw, "Connecting")
        got = read_until(peer, b"never there")
        assert 0 < len(got) < 1000000, len(got)
        peer.close()
        again = connect(fw)
        again.sendall(b"opt nothere\r")
        # The end of the last console command may still be on its way to the
        # pipe when this peer comes: read on to this command's own answer.
        answer = b"Option token not found.\n*** Command Complete\n"
        got = read_until(again, answer)
        assert answer in got, got
        again.close()


def departed_peer_half_line_and_second_peer(exe):
    with Firmware(exe) as fw:
        ready(fw)
        fw.line("access dev")
        fw.expect("*** Command Complete")
        first = connect(fw)
        wait_state(fw, "Connected")
        # A second peer while one is connected: one clear line, then the close.
        second = connect(fw)
        assert read_until(second, b"\n") == BUSY_LINE
        assert second.recv(100) == b""
        second.close()
        # The first peer leaves mid-line; the next one's keys start afresh.
        first.sendall(b"opt no")
        time.sleep(0.3)
        first.close()
        # (Keys typed on the console before the firmware saw the peer go
        # would join its line like any two keyboards: wait a moment first.)
        time.sleep(0.5)
        wait_state(fw, "Connecting")
        third = connect(fw)
        third.sendall(b"there\r")
        got = read_until(third, b"Invalid command\n")
        assert b"Invalid command\n" in got, got
        assert b"Option token not found." not in got, got
        third.close()
        assert "Option token not found." not in fw.output


if __name__ == "__main__":
    import sys
    only = sys.argv[2:]
    run_tests([t for t in (
        long_input_then_a_command_runs_it_once,
        peer_that_stops_reading_does_not_stop_the_console,
        departed_peer_half_line_and_second_peer,
    ) if not only or t.__name__ in only])
