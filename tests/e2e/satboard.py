"""A simulated satellite board for the tests: an SCON peer speaking DF1 (BCC
check) on the far side of a serial pseudo-terminal, written from the wire
format alone. An SCON frame is the 4-byte identifier (little-endian: bits
0-12 register, 13-24 board, 25-27 kind, bit 28 set) followed by at most 8
data bytes. The board announces itself, answers register reads and writes
from its register table, reports its console output as unsolicited messages
on register 2039 and takes typed characters on register 2040."""
import struct
import threading
import time

from df1peer import ACK, DLE, ENQ, ETX, NAK, STX, Port, bcc, frame

COMMAND, UNSOLICITED, POS, NEG, WRITE, READ = range(6)


def frame_id(board, reg, kind):
    return (reg & 0x1FFF) | ((board & 0xFFF) << 13) | ((kind & 7) << 25) | (1 << 28)


def split_id(value):
    return value & 0x1FFF, (value >> 13) & 0xFFF, (value >> 25) & 7


class SatelliteBoard:
    def __init__(self, path, board=0x20, version=0x01200000, console_banner=b"SAT> "):
        self.port = Port(path)
        self.board = board
        self.registers = {2032: struct.pack("<I", version), 2033: struct.pack("<I", 0x23),
                          2040: b"\x00\x00"}
        self.banner = console_banner
        self.log = []             # (kind, register, data) of every frame the firmware sent
        self.typed = bytearray()  # characters taken on register 2040
        self.console_open = False
        self.ignore_writes = False
        self.silent = False
        self._seq = 0
        self._lock = threading.Lock()
        self._out = []
        self._stop = False
        self._buf = bytearray()
        self._thread = threading.Thread(target=self._run, daemon=True)
        self._thread.start()

    # -- sending ---------------------------------------------------------------------
    def send(self, reg, kind, data=b""):
        with self._lock:
            self._out.append(struct.pack("<I", frame_id(self.board, reg, kind)) + bytes(data))

    def announce(self, reg):
        """Register 1: powered up; 2: reset; 5: present."""
        self.send(reg, COMMAND)

    def console_print(self, text):
        data = bytes(text)
        for i in range(0, len(data), 7):
            part = data[i:i + 7]
            self._seq = (self._seq + 1) & 0x1F
            self.send(2039, UNSOLICITED, bytes([(len(part) << 5) | self._seq]) + part)

    def frames(self, kind=None, reg=None):
        with self._lock:
            return [f for f in self.log if (kind is None or f[0] == kind) and (reg is None or f[1] == reg)]

    def close(self):
        self._stop = True
        self._thread.join(2)
        self.port.close()

    # -- link ------------------------------------------------------------------------
    def _run(self):
        pending = None      # frame sent, waiting for the firmware's DLE ACK
        sent_at = 0.0
        state = "idle"
        data = bytearray()
        while not self._stop:
            if pending is None:
                with self._lock:
                    if self._out:
                        pending = self._out.pop(0)
                if pending is not None:
                    self.port.write(frame(pending, "bcc"))
                    sent_at = time.monotonic()
            elif time.monotonic() - sent_at > 1.0:
                self.port.write(frame(pending, "bcc"))
                sent_at = time.monotonic()
            chunk = self.port.read(1, 0.01)
            if not chunk:
                continue
            c = chunk[0]
            if state == "idle":
                state = "dle" if c == DLE else "idle"
            elif state == "dle":
                state = "idle"
                if c == ACK:
                    pending = None
                elif c == NAK and pending is not None:
                    self.port.write(frame(pending, "bcc"))
                    sent_at = time.monotonic()
                elif c == ENQ:
                    self.port.write(bytes([DLE, ACK]))
                elif c == STX:
                    data = bytearray()
                    state = "data"
            elif state == "data":
                state = "data_dle" if c == DLE else "data"
                if c != DLE:
                    data.append(c)
            elif state == "data_dle":
                if c == DLE:
                    data.append(DLE)
                    state = "data"
                elif c == ETX:
                    state = "check"
                else:
                    state = "idle"
            elif state == "check":
                state = "idle"
                if c != bcc(data):
                    self.port.write(bytes([DLE, NAK]))
                    continue
                self.port.write(bytes([DLE, ACK]))
                self._frame(bytes(data))

    def _frame(self, data):
        if len(data) < 4:
            return
        reg, board, kind = split_id(struct.unpack("<I", data[:4])[0])
        body = data[4:]
        with self._lock:
            self.log.append((kind, reg, bytes(body), board))
        if self.silent:
            return
        if kind == COMMAND:
            if reg == 4 and board in (self.board, 0xFFF):
                self.announce(5)
            return
        if board != self.board:
            return
        if kind == READ:
            value = self.registers.get(reg)
            if value is None:
                self.send(reg, NEG)
            else:
                self.send(reg, POS, value[:8])
        elif kind == WRITE:
            if self.ignore_writes:
                return
            self.registers[reg] = bytes(body)
            self.send(reg, POS)
            if reg == 2036 and body[:2] == b"\x05\x00":
                self.console_open = True
                self.console_print(self.banner)
            elif reg == 2036 and body[:2] == b"\x06\x00":
                self.console_open = False
            elif reg == 2040 and len(body) >= 2:
                c = body[0]
                self.typed.append(c)
                self.registers[2040] = b"\x00\x00"
                if self.console_open:
                    self.console_print(bytes([c]).upper())
