"""A small DF1 endpoint for the tests, written from the wire format alone:
DLE STX, data with DLE doubled, DLE ETX, then CRC-16/MCRF4XX (high byte
first) or the BCC; control messages DLE ACK / DLE NAK / DLE ENQ."""
import os
import select
import termios
import time
import tty

DLE, STX, ETX, ENQ, ACK, NAK = 0x10, 0x02, 0x03, 0x05, 0x06, 0x15


def crc16(data, crc=0xFFFF):
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def bcc(data):
    return (-sum(data)) & 0xFF


def frame(data, mode="crc", corrupt=False):
    body = bytes(data).replace(bytes([DLE]), bytes([DLE, DLE]))
    out = bytes([DLE, STX]) + body + bytes([DLE, ETX])
    if mode == "crc":
        c = crc16(bytes(data) + bytes([ETX]))
        if corrupt:
            c ^= 0x0001
        out += bytes([c >> 8, c & 0xFF])
    else:
        b = bcc(data)
        out += bytes([(b ^ 1) if corrupt else b])
    return out


class Port:
    """One end of a serial line (a pseudo-terminal's slave), raw."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        attrs = termios.tcgetattr(self.fd)
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)
        self.pending = bytearray()

    def close(self):
        os.close(self.fd)

    def write(self, data):
        os.write(self.fd, bytes(data))

    def read(self, count, timeout=5.0):
        """Exactly `count` bytes, or fewer when the time runs out."""
        deadline = time.monotonic() + timeout
        while len(self.pending) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([self.fd], [], [], left)
            if ready:
                chunk = os.read(self.fd, 4096)
                if chunk:
                    self.pending.extend(chunk)
        out = bytes(self.pending[:count])
        del self.pending[:count]
        return out

    def read_frame(self, mode="crc", timeout=5.0):
        """The next frame's data (unescaped) and whether its check held."""
        head = self.read(2, timeout)
        assert head == bytes([DLE, STX]), head
        data = bytearray()
        while True:
            b = self.read(1, timeout)
            assert b, "frame cut short"
            if b[0] != DLE:
                data.append(b[0])
                continue
            nxt = self.read(1, timeout)
            if nxt[0] == DLE:
                data.append(DLE)
            elif nxt[0] == ETX:
                break
            else:
                raise AssertionError(f"DLE {nxt[0]:02x} inside a frame")
        if mode == "crc":
            c = self.read(2, timeout)
            ok = (c[0] << 8 | c[1]) == crc16(bytes(data) + bytes([ETX]))
        else:
            ok = self.read(1, timeout)[0] == bcc(data)
        return bytes(data), ok
