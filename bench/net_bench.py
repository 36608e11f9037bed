#!/usr/bin/env python3
"""Network services on loopback, each next to a baseline in the same run:
FTP retrievals per second of a 5,120-byte file from the firmware and from
vsftpd serving the same file; a telnet monitor command round trip and a plain
TCP echo round trip.

    python3 bench/net_bench.py build/tarn

vsftpd is installed here (apt-get) when it is missing and we may install;
without it the FTP baseline is skipped.
"""
import ftplib
import io
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from harness import Firmware  # noqa: E402

SECONDS = 3.0
PAYLOAD = bytes((i * 7) & 0xFF for i in range(5120))


def retrievals_per_second(port, user, password, name):
    ftp = ftplib.FTP()
    ftp.connect("127.0.0.1", port, timeout=10)
    ftp.login(user, password)
    count = 0
    end = time.monotonic() + SECONDS
    start = time.monotonic()
    while time.monotonic() < end:
        sink = io.BytesIO()
        ftp.retrbinary("RETR " + name, sink.write)
        assert sink.getvalue() == PAYLOAD
        count += 1
    elapsed = time.monotonic() - start
    ftp.quit()
    return count / elapsed


def firmware_ports(fw):
    for _ in range(200):
        out = fw.output
        ftp = re.search(r"NET: FTP server on 127\.0\.0\.1:(\d+)", out)
        tel = re.search(r"NET: telnet server on 127\.0\.0\.1:(\d+)", out)
        if ftp and tel:
            return int(ftp.group(1)), int(tel.group(1))
        time.sleep(0.05)
    raise RuntimeError("the firmware did not report its ports")


def vsftpd_rate(folder):
    exe = shutil.which("vsftpd") or "/usr/sbin/vsftpd"
    if not os.path.exists(exe) and os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "-q", "vsftpd"], capture_output=True,
                       env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
    if not os.path.exists(exe):
        return None
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    empty = tempfile.mkdtemp(prefix="vsftpd-empty-")
    conf = os.path.join(folder, "vsftpd.conf")
    with open(conf, "w") as f:
        f.write(f"listen=YES\nlisten_address=127.0.0.1\nlisten_port={port}\nbackground=NO\n"
                f"anonymous_enable=YES\nno_anon_password=YES\nanon_root={folder}/root\nlocal_enable=NO\n"
                f"write_enable=NO\npasv_enable=YES\nseccomp_sandbox=NO\nsecure_chroot_dir={empty}\n"
                f"xferlog_enable=NO\nhide_ids=YES\n")
    os.chmod(conf, 0o600)
    proc = subprocess.Popen([exe, conf], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        return retrievals_per_second(port, "anonymous", "", "file.bin")
    except Exception as e:  # noqa: BLE001 - report the baseline as missing
        print(f"vsftpd baseline failed: {e}")
        return None
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(empty, ignore_errors=True)


def telnet_round_trip(port):
    sock = socket.create_connection(("127.0.0.1", port), timeout=10)
    buf = bytearray()

    def until(text):
        while text not in buf:
            data = sock.recv(4096)
            if not data:
                raise RuntimeError("telnet closed")
            buf.extend(data)
        del buf[:buf.index(text) + len(text)]

    until(b"login: ")
    sock.sendall(b"tarn\r\n")
    until(b"Password: ")
    sock.sendall(b"tarn\r\n")
    until(b"Device?")
    sock.sendall(b"tarn\r\n")
    until(b"monitor...")
    samples = []
    for _ in range(50):
        start = time.monotonic()
        sock.sendall(b"access\r\n")
        until(b"*** Command Complete")
        samples.append(time.monotonic() - start)
    sock.close()
    samples.sort()
    return samples[len(samples) // 2]


def echo_round_trip():
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(1)

    def serve():
        conn, _ = server.accept()
        while True:
            data = conn.recv(4096)
            if not data:
                break
            conn.sendall(data)
        conn.close()

    threading.Thread(target=serve, daemon=True).start()
    sock = socket.create_connection(server.getsockname(), timeout=10)
    samples = []
    for _ in range(50):
        start = time.monotonic()
        sock.sendall(b"access\r\n")
        got = b""
        while len(got) < 8:
            got += sock.recv(64)
        samples.append(time.monotonic() - start)
    sock.close()
    server.close()
    samples.sort()
    return samples[len(samples) // 2]


def main():
    exe = sys.argv[1] if len(sys.argv) > 1 else "build/tarn"
    folder = tempfile.mkdtemp(prefix="tarn-bench-")
    os.makedirs(os.path.join(folder, "root"))
    with open(os.path.join(folder, "root", "file.bin"), "wb") as f:
        f.write(PAYLOAD)
    os.chmod(folder, 0o755)
    fw = Firmware(exe, ["-ftpport=0", "-telnetport=0"])
    try:
        fw.expect("*** Firmware Subsystems Init Complete ***")
        ftp_port, telnet_port = firmware_ports(fw)
        up = ftplib.FTP()
        up.connect("127.0.0.1", ftp_port, timeout=10)
        up.login("tarn", "tarn")
        up.storbinary("STOR file.bin", io.BytesIO(PAYLOAD))
        up.quit()
        firmware_rate = retrievals_per_second(ftp_port, "tarn", "tarn", "file.bin")
        telnet_ms = telnet_round_trip(telnet_port) * 1000
    finally:
        fw.stop()
    baseline = vsftpd_rate(folder)
    echo_ms = echo_round_trip() * 1000
    shutil.rmtree(folder, ignore_errors=True)
    print(f"FTP RETR of 5120 bytes, retrievals/s: firmware {firmware_rate:8.1f}   vsftpd "
          + (f"{baseline:8.1f}" if baseline else "   (not available)"))
    print(f"Command round trip, median ms:        telnet monitor {telnet_ms:6.2f}   plain TCP echo {echo_ms:6.3f}")


if __name__ == "__main__":
    main()
