"""The product's job handlers over the workstation link: the option list,
the head query, the doors and their prompt, device properties with their
refusals, the heartbeat property and the lockout."""
import os
import shutil
import struct
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, console_command, link_booted, run_tests  # noqa: E402
from wsclient import WsClient, error_code, error_of, link_port, tlv  # noqa: E402


def prop_get(c, pid, index=None):
    entries = [(16, pid)]
    if index is not None:
        entries.append((17, index))
    return c.command(1338, tlv(entries))


def prop_text(c, pid, index=None):
    r = prop_get(c, pid, index)
    assert r.code == 0, (pid, r)
    assert len(r.payload) == r.payload[0] + 1, r
    return r.payload[1:].decode("latin-1")


def prop_set(c, pid, value, index=None):
    entries = [(16, pid)]
    if index is not None:
        entries.append((17, index))
    entries.append((18, value.encode("latin-1")))
    return c.command(1337, tlv(entries))


def prompts(c):
    """The prompt ids of the latest unsolicited status 260 (waits for one)."""
    p = c.wait_unsolicited(260).payload
    return list(p[2:2 + p[0]])


def connect(c):
    assert c.command(16).code == 0  # the link counts as connected


def options_head_and_properties(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        assert c.command(1298).payload == bytes.fromhex("09 10 0E FE")
        # The head query and the head-type property tell the same.
        head = c.command(7)
        head_type = prop_text(c, 9)
        if head.code == 0:
            assert len(head.payload) == 5 and head.payload[3:] == b"\x01\x00", head
            assert head.payload[0] == int(head_type), (head, head_type)
        else:
            assert error_code(head) == 39411, head
        # Constants, options and media on an empty drum.
        assert prop_text(c, 4) == "2013"
        assert prop_text(c, 9900) == "45"
        assert prop_text(c, 41) == "100"
        assert prop_text(c, 11) == "0"
        assert prop_text(c, 70) == "0"
        assert error_code(prop_get(c, 32)) == 39450
        # Refusals.
        e = error_of(c.command(1338, tlv([(17, 1)])))
        assert e["code"] == 39442 and e["params"] == ["VA_PROPERTY_ID"], e
        assert error_code(prop_get(c, 4242)) == 39444
        e = error_of(prop_get(c, 1))
        assert e["code"] == 39442 and e["params"] == ["VA_PROPERTY_INDEX"], e
        assert error_code(prop_get(c, 10, 1)) == 39443
        e = error_of(prop_set(c, 2, "1"))
        assert e["code"] == 39445 and e["params"] == ["RAROV_PropertyHeadFmwVersion"], e
        assert error_code(prop_get(c, 104)) == 39445
        assert error_code(prop_set(c, 12, "3")) == 39451
        assert error_code(prop_get(c, 75)) == 39451
        fw.expect("ZEDA Get Property command with invalid property ID 4242")


def options_follow_the_product(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        fw, _ = link_booted(exe, workdir=workdir)
        with fw:
            console_command(fw, "access expert")
            console_command(fw, "option dual-plate enable")
        fw, port = link_booted(exe, workdir=workdir)
        with fw, WsClient(port) as c:
            connect(c)
            assert c.command(1298).payload == bytes.fromhex("06 09 10 0E FE")
            assert prop_text(c, 61) == "2"
            assert prop_text(c, 74) == "1"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def unlock_prompt_and_lock(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        with c.cond:
            c.unsolicited[:] = []
        assert c.command(1304).code == 0
        fw.expect("Doors Unlocked. Sending command response")
        shown = prompts(c)
        assert len(shown) == 1, shown
        info = c.command(1301, bytes((shown[0],))).payload
        assert info[1] == 1 and info[2:4] == struct.pack(">H", 260), info.hex()
        assert info[9:] == bytes((128, 0, 4)) + b"Lock", info.hex()
        message = c.command(1303, bytes((shown[0],))).payload
        assert message[:2] == struct.pack(">H", 39410), message.hex()
        # Unlocked again: no second prompt.
        assert c.command(1304).code == 0
        assert len(prompts_now(c)) == 1
        assert c.command(1354).code == 0
        fw.expect("Unlock prompt closed. Locking doors")
        assert prompts(c) == []
        assert prompts_now(c) == []
        # The prompt's own button locks as well.
        assert c.command(1304).code == 0
        shown = prompts(c)
        assert c.command(1302, bytes((shown[0], 128))).code == 0
        fw.expect("Unlock prompt closed. Locking doors")
        assert prompts_now(c) == []


def prompts_now(c):
    p = c.command(4, struct.pack(">H", 260)).payload
    return list(p[2:2 + p[0]])


def heartbeat_property(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        # Armed, then switched off again: nothing expires.
        assert prop_set(c, 104, "2").code == 0
        assert prop_set(c, 104, "0").code == 0
        time.sleep(4.0)
        assert "WS Watchdog Timer Expired" not in fw.output
        # Armed for 5 s (6 with the margin), then silence.
        assert prop_set(c, 104, "5").code == 0
        fw.expect("*** WS Watchdog Timer Expired, Aborting subsystems", timeout=30)


def flush(c):
    assert c.command(17).code == 0
    c.wait_unsolicited(257, lambda p: p.payload[0] == 2, timeout=60)
    assert c.command(18).code == 0
    c.wait_unsolicited(1, lambda p: p.payload == b"\x01")


def lockout_refuses_changes(exe):
    fw, port = link_booted(exe)
    with fw, WsClient(port) as c:
        connect(c)
        flush(c)  # the lockout needs an idle, ready device
        console_command(fw, "access field")
        console_command(fw, "lockout enable")
        c.wait_unsolicited(1, lambda p: p.payload == b"\x07")
        assert error_code(prop_set(c, 104, "5")) == 39455
        assert error_code(c.command(1304)) == 39455
        assert prop_text(c, 4) == "2013"
        assert c.command(1298).payload == bytes.fromhex("09 10 0E FE")


def bay_config_kept_and_back_after_restart(exe):
    """What "Bay Config Set" is given "Bay Config Get" answers, and after a
    cold restart the bay's stored media comes back."""
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        for prompt, option in (("Vantor QXL>> ", "autoloader"), ("Vantor QXL CL>> ", "mcu")):
            with Firmware(exe, workdir=work) as fw:
                fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
                console_command(fw, "access expert", prompt)
                console_command(fw, "option %s enable" % option, prompt)
        # bay 2: quantity 37, 1030 x 800 mm, 300 um, two stacks, preloader on, media 3
        config = struct.pack(">BBHHHHBBBBI", 2, 0, 37, 1030, 800, 300, 0, 2, 1, 0, 3)
        fw, port = link_booted(exe, workdir=work)
        with fw:
            with WsClient(port) as c:
                connect(c)
                assert c.command(1296, config).code == 0
                got = c.command(1297, b"\x01")
                assert got.code == 0, got
                assert got.payload[:18] == config, got.payload.hex()
            fw.line("reset cold")
            fw.expect("Full (cold) device reset: the firmware restarts.\n")
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            port = link_port(fw)
            with WsClient(port) as c:
                connect(c)
                got = c.command(1297, b"\x01")
                assert got.code == 0, got
                # The stored part: quantity, lengths, thickness and media index.
                want = struct.pack(">BBHHHHBBBBI", 2, 0, 37, 1030, 800, 300, 0, 0, 0, 0, 3)
                assert got.payload[:11] == want[:11] and got.payload[14:18] == want[14:18], got.payload.hex()
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_tests([options_head_and_properties, options_follow_the_product, unlock_prompt_and_lock, heartbeat_property,
               lockout_refuses_changes, bay_config_kept_and_back_after_restart])
