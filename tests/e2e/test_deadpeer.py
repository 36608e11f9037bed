"""A workstation whose host vanishes without closing its connection (power
lost, cable pulled: neither FIN nor RST) must not hold the workstation link
for good. The old client sits in a network namespace of its own behind a
veth pair; once it has negotiated, its side of the pair goes down, so its
host answers nothing at the TCP level. A second workstation, waiting in the
listen queue, must then be served. Needs root (a network namespace)."""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from harness import Firmware, run_tests  # noqa: E402
from wsclient import WsClient, link_port  # noqa: E402

# Protocol Version asking for 76 (byte 0 is always 3); the answer names 76.
VERSION = b"\x03\x00\x4c"
VERSION_ANSWER = bytes.fromhex("00004c")
# The firmware gives up on a silent client after about 40 s (probes after
# 20 s idle); allow for a loaded host, but fail well within the ctest limit.
SERVED_WITHIN = 150.0

# The old workstation, run inside the namespace: connects, negotiates,
# prints the answer's payload and then holds the connection, saying nothing.
OLD_CLIENT = r"""
import socket, sys
sys.path.insert(0, sys.argv[3])
from wsclient import WsClient
c = WsClient(int(sys.argv[2]), host=sys.argv[1])
print(c.command(15, bytes.fromhex(sys.argv[4])).payload.hex(), flush=True)
sys.stdin.read()
"""


def ip(*args, ns=None):
    cmd = ["ip"] + (["netns", "exec", ns, "ip"] if ns else []) + list(args)
    subprocess.run(cmd, check=True, capture_output=True, timeout=20)


def vanished_workstation_is_dropped_and_the_next_served(exe):
    tag = str(os.getpid() % 100000)
    ns, host_if, peer_if = "tarndp" + tag, "tdp" + tag + "h", "tdp" + tag + "p"
    subnet = 16 + os.getpid() % 200
    host_ip, peer_ip = f"10.231.{subnet}.1", f"10.231.{subnet}.2"
    support = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
    old = None
    ip("netns", "add", ns)
    try:
        ip("link", "add", host_if, "type", "veth", "peer", "name", peer_if)
        ip("link", "set", peer_if, "netns", ns)
        ip("addr", "add", host_ip + "/30", "dev", host_if)
        ip("link", "set", host_if, "up")
        ip("addr", "add", peer_ip + "/30", "dev", peer_if, ns=ns)
        ip("link", "set", peer_if, "up", ns=ns)
        ip("link", "set", "lo", "up", ns=ns)
        with Firmware(exe, ["-server=" + host_ip, "-port=0"]) as fw:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            port = link_port(fw)
            old = subprocess.Popen(
                ["ip", "netns", "exec", ns, sys.executable, "-c", OLD_CLIENT, host_ip, str(port), support,
                 VERSION.hex()],
                stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            answer = old.stdout.readline().strip()
            assert answer == VERSION_ANSWER.hex(), (answer, old.stderr.read() if old.poll() is not None else "")
            fw.expect(f"ZEDA TCP/IP Server: {peer_ip}:")
            # The cable is pulled: the old host answers nothing from now on.
            ip("link", "set", peer_if, "down", ns=ns)
            start = time.monotonic()
            with WsClient(port, host=host_ip) as c:
                r = c.command(15, VERSION, timeout=SERVED_WITHIN)
                waited = time.monotonic() - start
                assert r.payload == VERSION_ANSWER, r
                # Not served before the old client was given up on.
                assert waited > 15, waited
                fw.expect("from recv() ... closing socket\n", timeout=5)
    finally:
        if old is not None:
            old.kill()
            old.wait(timeout=10)
        subprocess.run(["ip", "netns", "del", ns], capture_output=True, timeout=20)
        subprocess.run(["ip", "link", "del", host_if], capture_output=True, timeout=20)


def namespaces_allowed():
    """Root alone is not enough in some containers: try one."""
    probe = "tarndpprobe" + str(os.getpid() % 100000)
    made = subprocess.run(["ip", "netns", "add", probe], capture_output=True, timeout=20)
    subprocess.run(["ip", "netns", "del", probe], capture_output=True, timeout=20)
    return made.returncode == 0


if __name__ == "__main__":
    if os.geteuid() != 0 or not namespaces_allowed():
        print("SKIP: this host cannot make a network namespace (it needs root and the right to make one)")
        sys.exit(77)  # ctest shows the test as skipped
    run_tests([vanished_workstation_is_dropped_and_the_next_served])
