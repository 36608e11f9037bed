"""What the plate-job tests over the workstation link share: a machine in
its own working directory (options switched on and a restart), the medium
named, a flush, and one image from "Img Start" to "Img End"."""
import contextlib
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware  # noqa: E402
from wsclient import (ImageStatus, WsClient, build_packet, encode_frame, error_code, img_params,  # noqa: E402
                      img_start, link_port, parse_prompt_info, tlv)

# A manual plate: media type 1, 1030 x 800 mm, 300 um.
PLATE = [(32, 1, 1), (41, 1030, 2), (42, 800, 2), (30, 300, 2)]
# Test pattern 12 over one inch of mainscan by eight swaths: no image data.
PATTERN = [(19, 12, 1), (7, 2400, 2), (36, 1792, 2)]

# Timeouts bound waits on work the machine does, never a sleep: generous,
# since a loaded host slows the simulated motion down.
JOB = 600.0
STEP = 120.0


class Machine:
    """A working directory whose machine has the given options, started
    fresh for each road with the link, FTP and telnet on free ports."""

    def __init__(self, exe, options=()):
        self.exe = exe
        self.work = tempfile.mkdtemp(prefix="tarn-e2e-")
        for option in options:
            with Firmware(exe, workdir=self.work) as fw:
                fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
                for line in ("access expert", "option %s enable" % option):
                    out, done = fw.command(line)
                    assert done, (line, out)
        self.mcu = "mcu" in options

    def start(self):
        fw = Firmware(self.exe, workdir=self.work)
        try:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            port = link_port(fw)
            out, done = fw.command("access dev")
            assert done, out
            if self.mcu:
                # With the MCU the media handler knows each medium by name too.
                out, done = fw.command("prm mhmedia copy 1 Name Plate")
                assert done, out
        except BaseException:
            fw.stop()
            raise
        return fw, port

    def close(self):
        shutil.rmtree(self.work, ignore_errors=True)


# The protocol version the reference tells clients to ask for; the device
# takes nothing above it.
VERSION = 76


def connect(c, version=VERSION):
    """The workstation negotiates its protocol version (its first command
    also marks the link connected: unsolicited status flows), then names the
    medium it images on: a fresh store has sixteen empty media slots."""
    r = c.command(15, b"\x03" + struct.pack(">H", version))
    assert r.code == 0 and r.payload == b"\x00" + struct.pack(">H", min(version, VERSION)), r
    r = c.property_set(1001, "Plate", 1)
    assert r.code == 0 and r.payload == b"", r
    r = c.property_get(1001, 1)
    assert r.code == 0 and r.payload == b"\x05Plate", r


@contextlib.contextmanager
def road(exe, options=(), version=VERSION):
    """A fresh machine with the given options, started, and a workstation
    connected to it with the given protocol version: yields the firmware
    and the client."""
    m = Machine(exe, options)
    try:
        fw, port = m.start()
        with fw, WsClient(port) as c:
            connect(c, version)
            yield fw, c
    finally:
        m.close()


def device_state(c):
    return c.status(1).payload


def flush(c):
    """"Flush Start" and "Flush End": the packets of both, and "Flush End"
    refused while the flush still runs."""
    refused = False
    for _ in range(3):
        mark = c.mark()
        # Both commands in one write: the link reads "Flush End" before the
        # flush can have run its course, unless the device is very quick.
        first, second = c.next_seq(), c.next_seq()
        c.send_raw(encode_frame(build_packet(17, seq=first)) + encode_frame(build_packet(18, seq=second)))
        start = c.wait_response(first)
        assert start.code == 0 and start.payload == b"\x01", start
        end = c.wait_response(second)
        assert c.wait_unsolicited(1, lambda p: p.payload == b"\x02").payload == b"\x02"
        complete = c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), STEP)
        flushes = [p.payload for p in c.history[mark:] if p.code == 257]
        assert flushes[0] == bytes.fromhex("010010") and flushes[-1] == bytes.fromhex("020160"), flushes
        if end.order < complete.order:
            assert error_code(end) == 39407, end
            refused = True
            break
        # The flush outran the command: it ended, which is right then.
        assert end.code == 0 and end.payload == b"", end
        c.wait_unsolicited(1, lambda p: p.payload == b"\x01")
    assert refused, "every flush completed before its Flush End was read"
    assert c.status(257).payload == bytes.fromhex("020160")
    c.drop(257)
    end = c.command(18)
    assert end.code == 0 and end.payload == b"", end
    assert c.wait_unsolicited(1, lambda p: p.payload == b"\x01").payload == b"\x01"
    assert c.status(257).payload == bytes.fromhex("030010")
    assert device_state(c) == b"\x01"


def statuses_of(c, image_id, mark):
    return [ImageStatus(p.payload) for p in c.history[mark:] if p.code == 256 and p.payload[:2] ==
            struct.pack(">H", image_id)]


def prompts_since(c, mark):
    """The prompts the prompt status (260) named since a point of the log,
    in order, each with its message (None when it was gone before it could
    be read), and those still shown."""
    posted, shown = [], set()
    for p in c.history[mark:]:
        if p.code != 260:
            continue
        ids = set(p.payload[2:2 + p.payload[0]])
        posted += [(i, c.prompts.get(i)) for i in sorted(ids - shown)]
        shown = ids
    return posted, shown


def run_job(c, image_id, params):
    """One image from "Img Start" to "Img End"; returns the statuses seen."""
    mark = c.mark()
    r = c.command(1280, img_start(image_id, 1, params))
    assert r.code == 0 and len(r.payload) == 1, r
    # The answer says whether another image task is free; so does 1305.
    assert c.command(1305).payload == r.payload
    assert c.wait_unsolicited(1, lambda p: p.payload == b"\x04").payload == b"\x04"
    first = c.wait_image_status(image_id=image_id)
    assert first.payload == struct.pack(">HHHBBI", image_id, 48, 64, 0, 1, 0), first
    # The plate is on the drum, the plot waits for the parameters.
    waiting = c.wait_image_status(48, 368, image_id, JOB)
    assert waiting.flags & 1 and waiting.retrace == 0, waiting
    assert c.status(256, struct.pack(">H", image_id)).payload == waiting.payload
    assert device_state(c) == b"\x04"
    assert c.status(257).payload == bytes.fromhex("030010")
    # An image still running cannot end.
    assert error_code(c.command(1281, struct.pack(">H", image_id))) == 38227
    r = c.command(1282, img_params(image_id))
    assert r.code == 0 and r.payload == b"", r
    done = c.wait_image_status(128, 16, image_id, JOB)
    assert done.pct == 100 and done.flags == 0 and done.retrace == 0, done
    assert c.status(256, struct.pack(">H", image_id)).payload == done.payload
    end = c.command(1281, struct.pack(">H", image_id))
    assert end.code == 0 and end.payload == b"\x01", end
    assert c.wait_unsolicited(1, lambda p: p.payload == b"\x01").payload == b"\x01"
    assert device_state(c) == b"\x01"
    return statuses_of(c, image_id, mark), mark


def folded(statuses):
    pairs = []
    for s in statuses:
        if not pairs or pairs[-1] != s.pair:
            pairs.append(s.pair)
    return pairs


def check_plot(statuses):
    """From the plot's start: edge detect, imaging with the percentage
    rising, exposure complete. A test pattern has no data to wait for, so
    the plot controller never says it is ready for data (no 64/288)."""
    imaging = [s.pct for s in statuses if s.pair == (80, 304)]
    assert imaging and imaging == sorted(imaging), imaging
    # The percentage counts swaths imaged: none before the edge is found,
    # then it only grows (the first swaths may count while 48/288 still
    # shows).
    assert all(s.pct == 0 for s in statuses if s.pair in ((48, 64), (48, 368))), statuses
    assert [s.pct for s in statuses] == sorted(s.pct for s in statuses), statuses
    assert all(s.pct == 100 for s in statuses if s.pair == (96, 320)), statuses
    # The parameters-pending flag is up from the start until "Img Params"
    # (which the edge detection waits for), and never again.
    flags = [s.flags for s in statuses]
    edge = [s.pair for s in statuses].index((48, 288))
    assert flags[0] == 1 and flags == sorted(flags, reverse=True) and not any(flags[edge:]), statuses


def flushed(c):
    """A flush run to its end, for roads that are about something else."""
    assert c.command(17).payload == b"\x01"
    c.wait_unsolicited(257, lambda p: p.payload == bytes.fromhex("020160"), STEP)
    assert c.command(18).code == 0
    c.wait_unsolicited(1, lambda p: p.payload == b"\x01")
    c.drop(257)
    c.drop(1)


def image_status(c, image_id):
    return ImageStatus(c.status(256, struct.pack(">H", image_id)).payload)


def shown_prompt(c, prompt_type=None, timeout=STEP):
    """Waits for the prompt status (260) to name a prompt (of this type);
    its id and what "Query Prompt Info" tells of it."""
    while True:
        p = c.wait_unsolicited(260, lambda p: p.payload[0] > 0, timeout)
        for prompt_id in p.payload[2:2 + p.payload[0]]:
            r = c.command(1301, bytes((prompt_id,)))
            if r.code != 0:
                continue
            info = parse_prompt_info(r.payload)
            if prompt_type is None or info["type"] == prompt_type:
                return prompt_id, info


def prompt_gone(c, prompt_id, timeout=STEP):
    c.wait_unsolicited(260, lambda p: prompt_id not in p.payload[2:2 + p.payload[0]], timeout)
    assert prompt_id not in c.prompt_ids()


# A 200 mm long test pattern: it images for long enough to be met.
def long_pattern(instance, image_id):
    return tlv([(1, instance, 2), (2, image_id, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 200000, 4),
                (19, 12, 2)])


def plot_end(c, image_id):
    """"Plot End" of an image (it waits for a plot's shutdown)."""
    return c.command(1344, tlv([(2, image_id, 2)]), timeout=STEP)


def plate_on_drum(c, instance=5):
    """A plate of slot 1 loaded as the instance, its load ended."""
    assert c.command(1339, tlv([(1, instance, 2), (3, 9, 1)])).code == 0
    c.wait_unsolicited(267, lambda p: p.payload == struct.pack(">HH", instance, 2), JOB)
    assert c.command(1340, tlv([(1, instance, 2)])).code == 0
    c.wait_unsolicited(267, lambda p: p.payload == struct.pack(">HH", instance, 3), STEP)


def told_its_end(c, image_id, mark):
    """The image's statuses since the mark: once told it started, it is
    told its end (128 or 4112) or still answers Query Status; it completes
    exposed (128/320) only after its exposure completed (96/320)."""
    pairs = [s.pair for s in statuses_of(c, image_id, mark)]
    assert pairs and pairs[0] == (48, 304), pairs
    exposed = False
    for pair in pairs:
        exposed = exposed or pair == (96, 320)
        assert pair != (128, 320) or exposed, pairs
    if pairs[-1][0] not in (128, 4112):
        assert c.status(256, struct.pack(">H", image_id)).code == 0, pairs
    return pairs


def engine_free(fw):
    """Waits until the plot controller's engine holds no sequence (a plot
    winds down for a few seconds after its end)."""
    deadline = time.monotonic() + STEP
    while True:
        out, done = fw.command("plot sequence")
        if done and "No plot sequence currently being processed" in out:
            return
        assert time.monotonic() < deadline, out
        time.sleep(0.5)
