"""The workstation link over TCP: framing, packets, the built-in commands,
unsolicited traffic, prompts, lockout, the link's console commands and a
restart asked for by the workstation."""
import os
import re
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, console_command, link_booted, names_code, run_tests  # noqa: E402
from wsclient import WsClient, build_packet, encode_frame, error_of, parse_error_payload  # noqa: E402


def expert(fw):
    console_command(fw, "access expert")


def wire_bytes_and_builtins(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        # The raw frame of "WS Shutdown" and its answer, byte for byte.
        c.send_raw(bytes.fromhex("7E07004010050100107E"))
        assert c.wait_response(5).raw == bytes.fromhex("0700104005020000")
        fw.expect("Connection established between device and workstation\n")
        # Unknown code 0x0099, sequence 5.
        c.send(0x99, seq=5)
        r = c.wait_response(5)
        text = b"Received invalid command code from workstation"
        assert r.raw == bytes.fromhex("3B00104005 0287FA 87FAFFFF87") + bytes((len(text),)) + text, r
        # Configuration before negotiation: 9 bytes, the model in byte 0.
        conf = c.command(14).payload
        assert len(conf) == 9 and conf[0] & 0xE0 == 0x20 and 39 <= 32 + (conf[0] & 0x1F) <= 43, conf.hex()
        assert conf[1:4] == bytes.fromhex("011402") and conf[6:9] == bytes.fromhex("000101"), conf.hex()
        # Protocol version: capped at 76; byte 0 must be 3.
        assert c.command(15, b"\x03\x00\x64").payload == bytes.fromhex("00004C")
        assert error_of(c.command(15, b"\x02\x00\x10"))["code"] == 38810
        # Configuration after version 76: 11 bytes, model in 9-10.
        conf = c.command(14).payload
        assert len(conf) == 11 and conf[0] == 0x20 and conf[1:4] == bytes.fromhex("011402"), conf.hex()
        assert conf[6:9] == bytes.fromhex("000101") and 39 <= int.from_bytes(conf[9:11], "big") <= 43, conf.hex()
        # Registration: six zero values; out of range is the plain code 2.
        assert c.command(13, b"\x03").payload == bytes.fromhex("0300000000")
        r = c.command(13, b"\x07")
        assert r.code == 2 and r.payload == bytes.fromhex("0002FFFF03"), r
        # Loopbacks echo 0 to 247 bytes; escapes on the wire both ways.
        for code in (11, 19):
            for data in (b"", bytes(range(247)), b"\x7e\x7d\x7e"):
                assert c.command(code, data).payload == data
        # Kind 7 is dispatched as a command; kind 4 answers status 259.
        assert c.command(16, kind=7).payload == b""
        c.send_raw(encode_frame(bytes.fromhex("0700401001041234")))
        assert c.wait_stream(1).raw == bytes.fromhex("09001040010412341234")[:8] + bytes.fromhex("0103")
        # Query Status: 260 answers the prompt status; others 34812.
        assert c.command(4, b"\x01\x04").payload == bytes.fromhex("000A")
        assert error_of(c.command(4, b"\x01\x08"))["code"] == 34812
        # Memory inside the firmware's own RAM, size 4 count 100 cut to 60.
        r = c.command(1360, bytes.fromhex("00 00001000 04 64"))
        assert len(r.payload) == 246 and r.payload[:6] == bytes.fromhex("00001000043C"), r
        # Writes go only to the device windows: the mailbox RAM takes one.
        w = c.command(1361, bytes.fromhex("00 500027F0 02 02 BEEF 1234"))
        assert w.payload == bytes.fromhex("500027F00202"), w
        assert c.command(1360, bytes.fromhex("00 500027F0 02 02")).payload[6:] == bytes.fromhex("BEEF1234")
        # Refused: bad unit size, a range outside owned memory, a short write.
        assert error_of(c.command(1360, bytes.fromhex("00 00001000 03 01")))["code"] == 38824
        assert error_of(c.command(1360, bytes.fromhex("00 FFFFFF00 04 10")))["code"] == 34811
        assert error_of(c.command(1360, bytes.fromhex("00 007A11FC 04 02")))["code"] == 34811
        assert error_of(c.command(1361, bytes.fromhex("00 500027F0 04 02 01020304")))["code"] == 34811
        assert error_of(c.command(1361, bytes.fromhex("00 500027FE 02 02 AAAA BBBB")))["code"] == 34811
        # Nothing of a refused write was written.
        assert c.command(1360, bytes.fromhex("00 500027F0 02 02")).payload[6:] == bytes.fromhex("BEEF1234")
        # Generic tests.
        r = c.command(1362, bytes.fromhex("00 00 01 02 02AABB 01 7E"))
        assert r.payload == bytes.fromhex("00 01 00 02 02AABB 017E"), r
        assert c.command(1363, bytes.fromhex("00 00 01 00")).payload == bytes.fromhex("0001FE00")
        r = c.command(1362, bytes.fromhex("00 00 02 01 02 0005"))
        assert r.payload == bytes.fromhex("00 02 02 02 02 0005 02 0005"), r
        assert c.command(1363, bytes.fromhex("00 05 07 00")).payload == bytes.fromhex("0507FF00")
        # Prompt commands name a prompt id: none is posted on a fresh device.
        for code, payload in ((1301, b"\x05"), (1302, b"\x05\x01"), (1303, b"\x05")):
            assert error_of(c.command(code, payload))["code"] == 38808
        assert error_of(c.command(1302, b""))["code"] == 34811
        # Reset 5: an empty response and nothing else.
        assert c.command(10, b"\x05").payload == b""
        assert c.command(11, b"\x01").payload == b"\x01"


def unsolicited_and_console(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        fw.expect(" Connected\n")
        expert(fw)
        # Before the first command the link is not marked connected, but
        # errors still go out.
        console_command(fw, "wmd uerr 38822")
        e = c.wait_unsolicited(0)
        assert e.raw[:8] == bytes([e.raw[0], 0, 0x10, 0x40, 0, 3, 0, 0])
        err = parse_error_payload(e.payload)
        assert err["code"] == 38822 and err["cls"] == 3 and err["text"] == "Service lockout", err
        c.command(16)
        fw.expect("Workstation Command: h=00 0010h 'WS Shutdown'\n")
        # Query Status is never announced; other commands are.
        c.command(4, b"\x01\x04")
        c.command(11, b"")
        before = fw.expect("Workstation Command: h=00 000Bh 'Loopback'\n")
        assert "Query Status" not in before, before
        out, _ = console_command(fw, "wmd")
        assert "  Current System Status is:               'Startup'" in out, out
        assert "  Application Protocol Version:      Not negotiated yet" in out, out
        assert "  Maximum available command handles: 20" in out, out
        assert "  Workstation connection state:      Connected" in out, out
        out, _ = console_command(fw, "wmd listcmd")
        assert "0010h WS Shutdown          ENABLED" in out, out
        out, rest = console_command(fw, "wmd cmd 9999")
        assert "The command code 9999h is invalid" in out and "Failed: 38812" in rest, (out, rest)
        out, _ = console_command(fw, "rif res")
        assert "  # Buffers:         40" in out and "     In Use:          0" in out, out
        out, _ = console_command(fw, "rif ver")
        assert "03-Apr-2006 Recorder Interface Subsystem [2.96]" in out, out
        # Lockout at start-up: the device is not idle.
        out, rest = console_command(fw, "lockout enable")
        assert "Lockout failed: device is not idle" in out and "Failed" in rest, (out, rest)
        out, _ = console_command(fw, "lockout")
        assert "Workstation lockout is DISabled" in out, out
        # The trace of a 17-byte packet: two data lines.
        console_command(fw, "verbose user level srv")
        console_command(fw, "wmd diag enable")
        c.command(11, bytes(range(9)))
        fw.expect("CMD:  t=")
        trace = fw.expect("RESP: t=") + fw.expect("\n") + fw.expect(" Data [08h]: ") + fw.expect("\n")
        assert " Data [00h]: 00 01 02 03 04 05 06 07 \n" in trace and "'Loopback'" in trace, trace
        console_command(fw, "wmd diag disable")
        # Unsolicited messages off: a report no longer arrives.
        console_command(fw, "wmd umsg disable")
        console_command(fw, "wmd uerr 38822")
        console_command(fw, "wmd umsg enable")
        console_command(fw, "wmd uerr 38821")
        e = c.wait_unsolicited(0)
        assert parse_error_payload(e.payload)["code"] == 38821, e


def second_client_waits(exe):
    fw, port = link_booted(exe)
    with fw:
        first = WsClient(port)
        assert first.command(16).payload == b""
        second = WsClient(port)
        seq = second.send(16)
        assert second.no_response(seq, 1.5)
        first.close()
        assert second.wait_response(seq, 30).payload == b""
        second.close()
        fw.expect("Disconnected\n")


def reset_restarts_on_the_same_port(exe):
    fw, port = link_booted(exe)
    with fw:
        with WsClient(port) as c:
            assert c.command(10, b"\x01").payload == b""
            c.wait_closed()
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n", 60)
        line = fw.expect("ZEDA TCP/IP Server = ", 30) + fw.expect("\n")
        assert f":{port})" in line, line
        deadline = time.monotonic() + 20
        while True:
            try:
                c = WsClient(port)
                break
            except OSError:
                assert time.monotonic() < deadline
                time.sleep(0.2)
        with c:
            assert c.command(11, b"\x42").payload == b"\x42"


def unresolvable_server_fails_to_bind(exe):
    for args in (["-server=no-such-host.invalid"], ["-port=98x"]):
        fw = Firmware(exe, args)
        with fw:
            status = fw.wait_exit(30)
            assert status != 0 and names_code(fw.errors + fw.output, 38814), (args, status, fw.errors)


def kernel_memory_is_not_written(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        # From address 0 on, the kernel's own pools, stacks and messages: a
        # write is refused whole and leaves every byte as it was.
        for address in (0x0, 0x1000, 0x7A11F0):
            before = c.command(1360, bytes((0,)) + address.to_bytes(4, "big") + bytes((1, 200))).payload
            zeros = bytes((0,)) + address.to_bytes(4, "big") + bytes((1, 200)) + bytes(200)
            assert error_of(c.command(1361, zeros))["code"] == 34811
            after = c.command(1360, bytes((0,)) + address.to_bytes(4, "big") + bytes((1, 200))).payload
            assert after == before, hex(address)
        assert c.command(11, b"\x5A").payload == b"\x5A"
        assert fw.proc.poll() is None


def answered(c, count, timeout):
    """Waits until `count` responses have come; answers them in arrival order."""
    deadline = time.monotonic() + timeout
    with c.cond:
        while len(c.responses) < count:
            left = deadline - time.monotonic()
            assert left > 0 and not c.closed, (len(c.responses), c.closed)
            c.cond.wait(min(left, 0.5))
        return list(c.responses)


def flood_is_answered_in_order(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        count = 10000
        frames = bytearray()
        for i in range(count):
            data = i.to_bytes(4, "big") + bytes(12 if i % 2 else 236)
            frames += encode_frame(build_packet(11, data, seq=i & 0xFF))
        c.send_raw(frames)  # one write; the reader takes the answers meanwhile
        got = answered(c, count, 240)
        assert len(got) == count, len(got)
        for i, p in enumerate(got):
            assert p.code == 0 and p.seq == i & 0xFF and p.payload[:4] == i.to_bytes(4, "big"), (i, p)
        time.sleep(0.5)
        with c.cond:
            assert len(c.responses) == count  # nothing answered twice
            c.responses.clear()
        assert c.command(11, b"\x01").payload == b"\x01"
        assert fw.proc.poll() is None


def silent_client_is_dropped(exe):
    fw, port = link_booted(exe)
    with fw:
        silent = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        silent.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        silent.connect(("127.0.0.1", port))
        frame = encode_frame(build_packet(11, bytes(240), seq=1))

        def flood():
            try:
                silent.sendall(frame * 5000)
            except OSError:
                pass  # the firmware gave up on this client
        sender = threading.Thread(target=flood, daemon=True)
        sender.start()
        # The second client waits its turn meanwhile.
        with WsClient(port) as second:
            seq = second.send(11, b"\x22")
            start = time.monotonic()
            fw.expect("workstation does not take its answers ... closing socket\n", 60)
            assert second.wait_response(seq, 60).payload == b"\x22"
            assert time.monotonic() - start < 60
        sender.join(30)
        silent.close()
        assert fw.proc.poll() is None


def fifty_clients_are_served_in_turn(exe):
    fw, port = link_booted(exe)
    with fw:
        clients = [WsClient(port, timeout=30) for _ in range(50)]
        seqs = [c.send(11, i.to_bytes(2, "big")) for i, c in enumerate(clients)]
        for i, (c, seq) in enumerate(zip(clients, seqs)):
            assert c.wait_response(seq, 60).payload == i.to_bytes(2, "big"), i
            c.close()
        assert fw.proc.poll() is None


def disconnect_mid_job_lets_it_go_on(exe):
    fw, port = link_booted(exe)
    with fw:
        with WsClient(port) as c:
            assert c.command(16).code == 0
            assert c.command(17).payload in (b"\x01", b"\x02")  # a flush starts
            c.wait_unsolicited(1, lambda p: p.payload == b"\x02")
        fw.expect("Disconnected\n")
        # The flush goes on without a workstation (its status, 257, reaches
        # the wait for its end) and the next workstation ends it.
        with WsClient(port) as c:
            deadline = time.monotonic() + 60
            while c.command(4, b"\x01\x01").payload != bytes.fromhex("020160"):
                assert time.monotonic() < deadline
                time.sleep(0.2)
            assert c.command(18).code == 0
            c.wait_unsolicited(1, lambda p: p.payload == b"\x01")


def taken_port_is_named_and_ends_start_up(exe):
    taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    taken.bind(("127.0.0.1", 0))
    taken.listen(1)
    port = taken.getsockname()[1]
    with taken, Firmware(exe, [f"-port={port}"]) as fw:
        status = fw.wait_exit(60)
        out = fw.output + fw.errors
        line = (f"ZEDA TCP/IP Server: could not listen on 127.0.0.1:{port}: Address already in use - "
                "choose another port with -port=<n> (0 takes a free one)\n")
        assert status == 3 and line in out, (status, out[-2000:])
        assert out.index(line) < out.index("38814 (bind() call has failed)"), out[-2000:]


def service_ports(fw, since):
    """The FTP and telnet ports the firmware names after output offset `since`."""
    deadline = time.monotonic() + 60
    while True:
        text = fw.output[since:]
        found = [re.search(rf"NET: {name} server on [\d.]+:(\d+)\n", text) for name in ("FTP", "telnet")]
        if all(found):
            return [int(m.group(1)) for m in found]
        assert time.monotonic() < deadline, text[-2000:]
        time.sleep(0.2)


def free_ports_stay_across_a_restart(exe):
    fw, port = link_booted(exe)
    with fw:
        first = service_ports(fw, 0)
        restart = len(fw.output)
        with WsClient(port) as c:
            assert c.command(10, b"\x01").payload == b""
            c.wait_closed()
        assert service_ports(fw, restart) == first


if __name__ == "__main__":
    run_tests([wire_bytes_and_builtins, unsolicited_and_console, second_client_waits,
               reset_restarts_on_the_same_port, unresolvable_server_fails_to_bind, kernel_memory_is_not_written,
               flood_is_answered_in_order, silent_client_is_dropped, fifty_clients_are_served_in_turn,
               disconnect_mid_job_lets_it_go_on, taken_port_is_named_and_ends_start_up,
               free_ports_stay_across_a_restart])
