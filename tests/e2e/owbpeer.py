"""A simulated serial 1-Wire adapter with simulated memory iButtons on its
bus, written from the adapter's command set and the 1-Wire commands alone:
command and data modes (0xE3 / 0xE1, a data 0xE3 sent twice), bus reset
0xC1 (the first one after a timing byte 0x00 at 4800 baud only calibrates and is not
answered), search accelerator 0xB1 / 0xA1, Search ROM, Match ROM, Read
Memory, Write / Read / Copy Scratchpad. A bus reset answers presence (0xCD)
with buttons on the bus, no presence (0xCF) without; a test can queue other
answers for the next resets (0xCC shorted, 0xCE alarm, or any byte the
adapter never sends). Runs on a thread on the slave side of a host port's
pseudo-terminal and logs what it received."""
import os
import select
import threading
import termios
import tty


def crc8(data):
    crc = 0
    for b in data:
        for _ in range(8):
            mix = (crc ^ b) & 1
            crc >>= 1
            if mix:
                crc ^= 0x8C
            b >>= 1
    return crc


def rom(family, serial, bad_crc=False):
    body = bytes([family]) + serial.to_bytes(6, "little")
    c = crc8(body)
    return body + bytes([c ^ 1 if bad_crc else c])


class Button:
    def __init__(self, rom_id, size=512):
        self.rom = rom_id
        self.memory = bytearray(size)
        self.scratch = bytearray(32)
        self.ta = 0
        self.es = 0

    def bit(self, i):
        return (self.rom[i // 8] >> (i % 8)) & 1


class Adapter:
    def __init__(self, path, buttons):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd)
        self.buttons = buttons
        self.log = bytearray()
        self.command_mode = True
        self.pending_e3 = False
        self.calibrating = False
        self.accel = False
        self.reset_answers = []  # answers for the next bus resets, first one first
        self.stop = threading.Event()
        self.reset_wire()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def close(self):
        self.stop.set()
        self.thread.join(2)
        os.close(self.fd)

    def reset_wire(self):
        self.wire = "rom"      # what the next byte on the 1-Wire bus is
        self.selected = None
        self.collect = bytearray()
        self.active = []
        self.bitpos = 0

    def run(self):
        while not self.stop.is_set():
            r, _, _ = select.select([self.fd], [], [], 0.1)
            if not r:
                continue
            try:
                data = os.read(self.fd, 256)
            except OSError:
                return
            for b in data:
                self.log.append(b)
                out = self.byte(b)
                if out is not None:
                    os.write(self.fd, bytes([out]))

    # ---- adapter ----
    def byte(self, b):
        if b == 0x00 and termios.tcgetattr(self.fd)[4] == termios.B4800:
            # The timing byte at 4800 baud resets the adapter to command mode.
            self.command_mode = True
            self.pending_e3 = False
            self.calibrating = True
            return None
        if self.command_mode:
            return self.command(b)
        if self.pending_e3:
            self.pending_e3 = False
            if b == 0xE3:
                return self.data(0xE3)
            self.command_mode = True
            return self.command(b)
        if b == 0xE3:
            self.pending_e3 = True
            return None
        return self.data(b)

    def command(self, b):
        if b == 0xE1:
            self.command_mode = False
            return None
        if b == 0xE3:
            return None
        if self.calibrating:
            self.calibrating = False
            return None
        if b == 0xC1:
            self.reset_wire()
            if self.reset_answers:
                return self.reset_answers.pop(0)
            return 0xCD if self.buttons else 0xCF
        if b == 0xB1:
            self.accel = True
            return None
        if b == 0xA1:
            self.accel = False
            return None
        if (b & 0xE0) == 0xA0:
            return None
        return b

    # ---- 1-Wire bus ----
    def data(self, b):
        w = self.wire
        if w == "rom":
            if b == 0xF0:
                self.wire = "search"
                self.active = list(self.buttons)
                self.bitpos = 0
            elif b == 0x55:
                self.wire = "match"
                self.collect = bytearray()
            return b
        if w == "search":
            if not self.accel:
                return 0xFF
            reply = 0
            for j in range(4):
                chosen_by_host = (b >> (2 * j + 1)) & 1
                i = self.bitpos
                bits = {btn.bit(i) for btn in self.active}
                if len(bits) == 2:
                    d, r = 1, chosen_by_host
                elif len(bits) == 1:
                    d, r = 0, bits.pop()
                else:
                    d, r = 1, 1
                self.active = [btn for btn in self.active if btn.bit(i) == r]
                reply |= (d << (2 * j)) | (r << (2 * j + 1))
                self.bitpos += 1
            return reply
        if w == "match":
            self.collect.append(b)
            if len(self.collect) == 8:
                self.selected = next((x for x in self.buttons if x.rom == bytes(self.collect)), None)
                self.wire = "memcmd" if self.selected else "idle"
            return b
        if w == "memcmd":
            self.collect = bytearray()
            self.wire = {0xF0: "read_addr", 0x0F: "ws_addr", 0xAA: "rs", 0x55: "copy"}.get(b, "idle")
            self.rs_index = 0
            return b
        s = self.selected
        if w == "read_addr":
            self.collect.append(b)
            if len(self.collect) == 2:
                self.addr = self.collect[0] | (self.collect[1] << 8)
                self.wire = "read"
            return b
        if w == "read":
            v = s.memory[self.addr % len(s.memory)]
            self.addr += 1
            return v
        if w == "ws_addr":
            self.collect.append(b)
            if len(self.collect) == 2:
                s.ta = self.collect[0] | (self.collect[1] << 8)
                self.offset = s.ta & 0x1F
                s.es = self.offset
                self.wire = "ws"
                self.first = True
            return b
        if w == "ws":
            if self.offset < 32:
                s.scratch[self.offset] = b
                s.es = self.offset
                self.offset += 1
            return b
        if w == "rs":
            seq = [s.ta & 0xFF, s.ta >> 8, s.es] + list(s.scratch[s.ta & 0x1F:])
            v = seq[self.rs_index] if self.rs_index < len(seq) else 0xFF
            self.rs_index += 1
            return v
        if w == "copy":
            self.collect.append(b)
            if len(self.collect) == 3:
                ta = self.collect[0] | (self.collect[1] << 8)
                if ta == s.ta and self.collect[2] == s.es:
                    start = ta & 0x1F
                    for k in range(start, s.es + 1):
                        s.memory[(ta & ~0x1F) + k] = s.scratch[k]
                self.wire = "idle"
            return b
        return 0xFF
