"""A small workstation client for the firmware's TCP link, for tests.

Frames: a packet between two 0x7E flags, with 0x7E and 0x7D inside sent as
0x7D followed by the byte XOR 0x20. Packet: {len - 1, 0, dst, src, seq, kind,
code BE16, payload}. Kinds: 1 command, 2 response, 3 unsolicited, 4 stream.

Besides the connection itself: the two parameter-list forms (the tag-u16
lists of most commands and the tag-u8 entries of "Img Start"), the error
payload, the image status (256), properties, prompts answered by their
button label, and the port named by the link's start-up line.
"""
import re
import socket
import struct
import threading
import time

FLAG = 0x7E
ESCAPE = 0x7D
DEVICE = 0x40
WORKSTATION = 0x10
KIND_COMMAND = 1
KIND_RESPONSE = 2
KIND_UNSOLICITED = 3
KIND_STREAM = 4


def escape(data):
    out = bytearray()
    for b in data:
        if b in (FLAG, ESCAPE):
            out += bytes((ESCAPE, b ^ 0x20))
        else:
            out.append(b)
    return bytes(out)


def encode_frame(packet):
    return bytes((FLAG,)) + escape(packet) + bytes((FLAG,))


def build_packet(code, payload=b"", seq=0, kind=KIND_COMMAND, dst=DEVICE, src=WORKSTATION):
    payload = bytes(payload)
    return bytes((7 + len(payload), 0, dst, src, seq & 0xFF, kind)) + struct.pack(">H", code) + payload


class Packet:
    def __init__(self, raw):
        self.raw = bytes(raw)
        self.length = raw[0]
        self.dst, self.src, self.seq, self.kind = raw[2], raw[3], raw[4], raw[5]
        self.code = (raw[6] << 8) | raw[7]
        self.payload = bytes(raw[8:])

    def __repr__(self):
        return (f"Packet(dst={self.dst:02X} src={self.src:02X} seq={self.seq} kind={self.kind} "
                f"code={self.code} payload={self.payload.hex()})")


class FrameDecoder:
    """Cuts a byte stream into packets (every flag closes or opens a frame)."""

    def __init__(self):
        self.buf = None
        self.escaped = False

    def feed(self, data):
        packets = []
        for b in data:
            if b == FLAG:
                if self.buf:
                    packets.append(bytes(self.buf))
                self.buf = bytearray()
                self.escaped = False
            elif self.buf is None:
                continue
            elif b == ESCAPE:
                self.escaped = True
            else:
                self.buf.append(b ^ 0x20 if self.escaped else b)
                self.escaped = False
        return packets


def tlv(entries):
    """[(tag, bytes or int with its length)] -> parameter list ended by tag 0."""
    out = bytearray()
    for entry in entries:
        tag, value = entry[0], entry[1]
        if isinstance(value, int):
            size = entry[2] if len(entry) > 2 else 4
            value = value.to_bytes(size, "big")
        out += struct.pack(">HB", tag, len(value)) + bytes(value)
    return bytes(out + b"\x00\x00")


def parse_tlv(data):
    """Parameter list -> {tag: bytes}; stops at tag 0 or the end of the data."""
    out, at = {}, 0
    while at + 3 <= len(data):
        tag, size = struct.unpack(">HB", data[at:at + 3])
        if tag == 0 or at + 3 + size > len(data):
            break
        out[tag] = bytes(data[at + 3:at + 3 + size])
        at += 3 + size
    return out


def parse_error_payload(payload):
    """Error payload -> dict(code, cls, text, params); cls without bit 7."""
    code = (payload[0] << 8) | payload[1]
    out = {"code": code, "marker": payload[2:4], "cls": payload[4] & 0x7F, "known": bool(payload[4] & 0x80),
           "text": None, "params": []}
    at = 5
    strings = []
    while at < len(payload):
        n = payload[at]
        strings.append(payload[at + 1:at + 1 + n].decode("latin-1"))
        at += 1 + n
    if strings:
        out["text"] = strings[0]
        out["params"] = strings[1:]
    return out


def image_params(entries):
    """[(tag, value, size)] -> the {tag u8, len u8, value} entries of "Img
    Start" and "Img Params" and their count."""
    out = bytearray()
    for tag, value, size in entries:
        out += bytes((tag, size)) + value.to_bytes(size, "big")
    return len(entries), bytes(out)


def img_start(image_id, interval, entries=()):
    """The "Img Start" payload: id, interval, count, the offset of the first
    entry from the packet's start (header 8 + these 5 bytes), the entries."""
    count, data = image_params(entries)
    return struct.pack(">HBBB", image_id, interval, count, 13) + data


def img_params(image_id, entries=()):
    """The "Img Params" payload: id, count, offset (8 + 4), the entries."""
    count, data = image_params(entries)
    return struct.pack(">HBB", image_id, count, 12) + data


class ImageStatus:
    """Status type 256: id, image status, GUI status, percentage, flags,
    retrace count."""

    def __init__(self, payload):
        assert len(payload) == 12, payload.hex()
        self.payload = bytes(payload)
        self.image_id, self.status, self.gui, self.pct, self.flags, self.retrace = struct.unpack(
            ">HHHBBI", payload)

    @property
    def pair(self):
        return (self.status, self.gui)

    def __repr__(self):
        return f"ImageStatus(id={self.image_id} {self.status}/{self.gui} pct={self.pct} flags={self.flags:02X})"


def error_code(packet):
    """0 for a success response, else the code of its error payload."""
    assert packet.kind == KIND_RESPONSE, packet
    if packet.code == 0:
        return 0
    code = parse_error_payload(packet.payload)["code"]
    assert code == packet.code, packet
    return code


def error_of(packet):
    """The parsed error payload of a refused command."""
    assert packet.kind == KIND_RESPONSE and packet.code != 0, packet
    return parse_error_payload(packet.payload)


def parse_prompt_info(payload):
    """"Query Prompt Info" answer -> dict(id, type, data, buttons {label: code})."""
    prompt_id, count, ptype, _flag, offset = payload[0], payload[1], (payload[2] << 8) | payload[3], payload[4], \
        payload[5]
    at = offset - 8 if count else len(payload)
    data = payload[7:at] if count else payload[7:]
    buttons = {}
    for _ in range(count):
        code, size = payload[at], payload[at + 2]
        buttons[payload[at + 3:at + 3 + size].decode("latin-1")] = code
        at += 3 + size
    return {"id": prompt_id, "type": ptype, "data": bytes(data), "buttons": buttons}


def port_from_output(text):
    """The port named by the link's start-up line, or None."""
    m = re.search(r"ZEDA TCP/IP Server = \S+ \(([\d.]+):(\d+)\)", text)
    return int(m.group(2)) if m else None


def link_port(fw):
    """Waits for a starting firmware's link start-up line; answers its port."""
    fw.expect("ZEDA TCP/IP Server = ")
    line = "ZEDA TCP/IP Server = " + fw.expect("\n")
    port = port_from_output(line)
    assert port, line
    return port


class WsClient:
    """One workstation connection: commands matched to responses by
    sequence, unsolicited packets kept in a log."""

    def __init__(self, port, host="127.0.0.1", timeout=10.0):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sock.settimeout(None)
        self.decoder = FrameDecoder()
        self.cond = threading.Condition()
        self.responses = []
        self.unsolicited = []
        # Every unsolicited packet in arrival order, never consumed.
        self.history = []
        self.streams = []
        self.closed = False
        self.seq = 0
        self.arrived = 0
        self.seq_lock = threading.Lock()
        # Prompt id -> message code, or None when it was gone before it
        # could be read (see watch_prompts).
        self.prompts = {}
        self.watcher = None
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()

    def _read(self):
        while True:
            try:
                data = self.sock.recv(4096)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.closed = True
                    self.cond.notify_all()
                    return
                for raw in self.decoder.feed(data):
                    if len(raw) < 8:
                        continue
                    p = Packet(raw)
                    # The link is one stream: this order is the device's.
                    p.order = self.arrived
                    self.arrived += 1
                    if p.kind == KIND_UNSOLICITED:
                        self.unsolicited.append(p)
                        self.history.append(p)
                    elif p.kind == KIND_STREAM:
                        self.streams.append(p)
                    else:
                        self.responses.append(p)
                self.cond.notify_all()

    def next_seq(self):
        with self.seq_lock:
            self.seq = (self.seq + 1) & 0xFF
            return self.seq

    def send_raw(self, data):
        self.sock.sendall(bytes(data))

    def send(self, code, payload=b"", seq=None, kind=KIND_COMMAND, src=WORKSTATION):
        seq = self.next_seq() if seq is None else seq
        self.send_raw(encode_frame(build_packet(code, payload, seq, kind, src=src)))
        return seq

    def wait_response(self, seq, timeout=10.0):
        return self._wait(self.responses, lambda p: p.seq == seq, timeout)

    def command(self, code, payload=b"", timeout=10.0, kind=KIND_COMMAND):
        """Sends a command and waits for the response with its sequence."""
        return self.wait_response(self.send(code, payload, kind=kind), timeout)

    def wait_unsolicited(self, status_type=None, predicate=None, timeout=10.0):
        def match(p):
            return (status_type is None or p.code == status_type) and (predicate is None or predicate(p))
        return self._wait(self.unsolicited, match, timeout)

    def status(self, status_type, extra=b"", timeout=10.0):
        """"Query Status" (4) of a type; the response packet."""
        return self.command(4, struct.pack(">H", status_type) + bytes(extra), timeout)

    def wait_image_status(self, status=None, gui=None, image_id=None, timeout=60.0):
        """Takes the first image status not taken yet with this status (GUI
        status, image); every status stays in `history` for order checks."""
        def match(p):
            if len(p.payload) != 12:
                return False
            s = ImageStatus(p.payload)
            return ((status is None or s.status == status) and (gui is None or s.gui == gui)
                    and (image_id is None or s.image_id == image_id))
        return ImageStatus(self._wait(self.unsolicited, lambda p: p.code == 256 and match(p), timeout).payload)

    def mark(self):
        """A point in `history` to look from."""
        with self.cond:
            return len(self.history)

    def drop(self, status_type):
        """Forgets the unconsumed unsolicited packets of a type."""
        with self.cond:
            self.unsolicited[:] = [p for p in self.unsolicited if p.code != status_type]

    def property_get(self, property_id, index=None):
        """"Property Get" (1338): the response; its payload is the value,
        length-prefixed, when it succeeds."""
        entries = [(16, property_id)] + ([(17, index)] if index is not None else [])
        return self.command(1338, tlv(entries))

    def property_set(self, property_id, value, index=None):
        """"Property Set" (1337) of a value (text) by property id."""
        entries = [(16, property_id)] + ([(17, index)] if index is not None else [])
        return self.command(1337, tlv(entries + [(18, str(value).encode("latin-1"))]))

    def prompt_ids(self, timeout=10.0):
        """The ids the machine's prompt status (260) names now."""
        payload = self.status(260, timeout=timeout).payload
        return list(payload[2:2 + payload[0]])

    def prompt_info(self, prompt_id):
        r = self.command(1301, bytes((prompt_id,)))
        assert r.code == 0, r
        return parse_prompt_info(r.payload)

    def prompt_message(self, prompt_id):
        """The prompt's message as an error payload dict ("Query Prompt Error")."""
        r = self.command(1303, bytes((prompt_id,)))
        assert r.code == 0, r
        return parse_error_payload(r.payload)

    def press(self, prompt_id, label):
        """"Prompt Button Press" of the button with this label."""
        info = self.prompt_info(prompt_id)
        assert label in info["buttons"], info
        return self.command(1302, bytes((prompt_id, info["buttons"][label])))

    def watch_prompts(self):
        """From now on every prompt the prompt status (260) names is read
        ("Query Prompt Error") as soon as it is announced, into `prompts`:
        some live only for a moment."""
        def watch():
            seen = self.mark()
            while True:
                with self.cond:
                    while len(self.history) == seen and not self.closed:
                        self.cond.wait(0.5)
                    if self.closed:
                        return
                    fresh = [p for p in self.history[seen:] if p.code == 260]
                    seen = len(self.history)
                for p in fresh:
                    for prompt_id in p.payload[2:2 + p.payload[0]]:
                        if prompt_id in self.prompts:
                            continue
                        try:
                            r = self.command(1303, bytes((prompt_id,)))
                        except AssertionError:
                            return
                        self.prompts[prompt_id] = parse_error_payload(r.payload)["code"] if r.code == 0 else None
        self.watcher = threading.Thread(target=watch, daemon=True)
        self.watcher.start()

    def wait_stream(self, seq, timeout=10.0):
        return self._wait(self.streams, lambda p: p.seq == seq, timeout)

    def _wait(self, log, match, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while True:
                for i, p in enumerate(log):
                    if match(p):
                        return log.pop(i)
                left = deadline - time.monotonic()
                if left <= 0 or self.closed:
                    raise AssertionError(f"no packet came (log: {log}, closed={self.closed})")
                self.cond.wait(min(left, 0.5))

    def no_response(self, seq, wait=1.0):
        """True when nothing answers seq within `wait` seconds."""
        try:
            self.wait_response(seq, wait)
            return False
        except AssertionError:
            return True

    def wait_closed(self, timeout=20.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not self.closed:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise AssertionError("connection still open")
                self.cond.wait(min(left, 0.5))

    def close(self):
        # A shutdown first: the reader thread's pending receive would keep
        # the connection open past a bare close.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
