"""The network services with real clients: FTP (curl, lftp, ftplib) and telnet."""
import ftplib
import io
import os
import re
import shutil
import socket
import subprocess
import tempfile
import time

from harness import Firmware, run_tests


def booted(exe, extra=(), workdir=None):
    """Firmware through its start-up: answers it with its FTP and telnet ports."""
    fw = Firmware(exe, extra, workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    out = fw.output
    # The servers come up on their own task after the banner: a loaded
    # machine may take a while, so the wait is bounded generously.
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        ftp = re.search(r"NET: FTP server on 127\.0\.0\.1:(\d+)", out)
        tel = re.search(r"NET: telnet server on 127\.0\.0\.1:(\d+)", out)
        if ftp and tel:
            return fw, int(ftp.group(1)), int(tel.group(1))
        time.sleep(0.05)
        out = fw.output
    fw.stop()
    raise AssertionError("servers did not report their ports:\n" + out)


def run(args, **kw):
    return subprocess.run(args, capture_output=True, text=True, timeout=20, **kw)


def curl_round_trip(exe):
    fw, ftp, _ = booted(exe)
    work = tempfile.mkdtemp(prefix="tarn-curl-")
    try:
        src = os.path.join(work, "up.txt")
        data = b"".join(b"line %03d of the upload\n" % i for i in range(60))
        with open(src, "wb") as f:
            f.write(data)
        url = f"ftp://tarn:tarn@127.0.0.1:{ftp}/"
        r = run(["curl", "-sS", "-T", src, url + "up.txt"])
        assert r.returncode == 0, r.stderr
        r = run(["curl", "-sS", url])
        assert r.returncode == 0, r.stderr
        assert re.search(r"^-rwxrwxrwx +1 0 +0 +%d \w{3} \d\d  \d{4} up\.txt\r?$" % len(data), r.stdout, re.M), r.stdout
        r = run(["curl", "-sS", url + "up.txt"])
        assert r.returncode == 0 and r.stdout.encode() == data, r.stderr
        r = run(["curl", "-sS", "--append", "-T", src, url + "up.txt"])
        assert r.returncode == 0, r.stderr
        r = run(["curl", "-sS", url + "up.txt"])
        assert r.stdout.encode() == data + data, "append did not add to the file"
        r = run(["curl", "-sS", url, "-Q", "DELE up.txt"])
        assert r.returncode == 0, r.stderr
        r = run(["curl", "-sS", url])
        assert "up.txt" not in r.stdout, r.stdout
        r = run(["curl", "-sS", f"ftp://tarn:wrong@127.0.0.1:{ftp}/"])
        assert r.returncode != 0, "a wrong password was let in"
    finally:
        fw.stop()
        shutil.rmtree(work, ignore_errors=True)


def lftp_folders_and_rename(exe):
    if shutil.which("lftp") is None:
        raise AssertionError("lftp is not installed")
    fw, ftp, _ = booted(exe)
    work = tempfile.mkdtemp(prefix="tarn-lftp-")
    try:
        src = os.path.join(work, "a.txt")
        with open(src, "w") as f:
            f.write("first\n")
        script = (f"set net:max-retries 1; set ftp:passive-mode on; mkdir sub; cd sub; put {src} -o a.txt; "
                  f"mv a.txt b.txt; ls; get b.txt -o {work}/b.txt; rm b.txt; cd ..; ls; rmdir sub; ls; bye")
        r = run(["lftp", "-u", "tarn,tarn", "-p", str(ftp), "-e", script, "127.0.0.1"])
        assert r.returncode == 0, "lftp failed:\n" + r.stdout + r.stderr
        assert re.search(r"^-rwxrwxrwx .* b\.txt$", r.stdout, re.M), r.stdout
        assert re.search(r"^drwxrwxrwx +2 0 +0 +512 .* sub$", r.stdout, re.M), r.stdout
        assert open(os.path.join(work, "b.txt")).read() == "first\n"
    finally:
        fw.stop()
        shutil.rmtree(work, ignore_errors=True)


def ftp_sessions_and_bounds(exe):
    fw, ftp, _ = booted(exe)
    sessions = []
    try:
        for _ in range(6):
            s = ftplib.FTP()
            s.connect("127.0.0.1", ftp, timeout=10)
            s.login("TARN", "tarn")  # the name in any case
            sessions.append(s)
        seventh = socket.create_connection(("127.0.0.1", ftp), timeout=10)
        banner = seventh.recv(200).decode()
        seventh.close()
        assert banner.startswith("421"), banner
        s = sessions[0]
        for bad in ("a" * 70, "../" * 30 + "x"):
            try:
                s.mkd(bad)
                raise AssertionError("an over-long path was accepted")
            except ftplib.error_perm as e:
                assert str(e).startswith("550"), e
        assert s.mkd("d1") == "/d1"
        assert s.pwd() == "/"
        s.cwd("d1/")
        assert s.pwd() == "/d1"
        s.cwd("/")
        s.rmd("d1")
        for s in sessions:
            s.quit()
        sessions = []
        s = ftplib.FTP()
        s.connect("127.0.0.1", ftp, timeout=10)
        try:
            s.login("tarn", "TARN")
            raise AssertionError("the password compared without case")
        except ftplib.error_perm as e:
            assert str(e).startswith("530"), e
        s.close()
    finally:
        for s in sessions:
            s.close()
        fw.stop()


def ftp_glue_answers(exe):
    """SYST, USER, record-structure retrieval and STOU are answered by the
    firmware's file-system glue, not by the engine on its own."""
    fw, ftp, _ = booted(exe)
    try:
        s = ftplib.FTP()
        s.connect("127.0.0.1", ftp, timeout=10)
        assert s.sendcmd("SYST") == "215 UNIX Type: L8"
        # A name the account does not have is refused before any password.
        try:
            s.sendcmd("USER nobody")
            raise AssertionError("an unknown user name was asked for a password")
        except ftplib.error_perm as e:
            assert str(e).startswith("530"), e
        s.login("tarn", "tarn")
        data = b"ab\xffc" * 300
        s.storbinary("STOR rec.bin", io.BytesIO(data))
        assert s.sendcmd("STRU R") == "200 Structure set to R."
        got = bytearray()
        s.retrbinary("RETR rec.bin", got.extend)
        # The file is one record: its 0xFF bytes doubled, then the end of file.
        assert bytes(got) == data.replace(b"\xff", b"\xff\xff") + b"\xff\x02", bytes(got[-8:])
        assert s.sendcmd("STRU F") == "200 Structure set to F."
        got = bytearray()
        s.retrbinary("RETR rec.bin", got.extend)
        assert bytes(got) == data
        try:
            s.sendcmd("STOU")
            raise AssertionError("STOU stored without a unique name")
        except ftplib.error_perm as e:
            assert str(e).startswith("553"), e
        assert s.nlst().count("rec.bin") == 1
        s.delete("rec.bin")
        s.quit()
    finally:
        fw.stop()


def changed_password_counts(exe):
    fw, ftp, _ = booted(exe)
    try:
        out, ok = fw.command("net newpassword 0 n3wSecret")
        assert ok, out
        assert "n3wSecret" not in fw.command("prm net")[0]
        ftp_refuses(ftp, "tarn", "tarn")
        ftp_logs_in(ftp, "tarn", "n3wSecret")
    finally:
        fw.stop()


class Telnet:
    """A bare telnet peer: strips option negotiation, answers none."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.buf = b""

    def _clean(self, data):
        out = bytearray()
        i = 0
        while i < len(data):
            if data[i] == 255 and i + 1 < len(data):
                i += 3 if data[i + 1] in (251, 252, 253, 254) else 2
                continue
            out.append(data[i])
            i += 1
        return bytes(out)

    def expect(self, text, timeout=10):
        end = time.monotonic() + timeout
        while text.encode() not in self.buf:
            left = end - time.monotonic()
            if left <= 0:
                raise AssertionError(f"telnet: no {text!r} in {self.buf!r}")
            self.sock.settimeout(left)
            data = self.sock.recv(4096)
            if not data:
                raise AssertionError(f"telnet closed; no {text!r} in {self.buf!r}")
            self.buf += self._clean(data)
        at = self.buf.index(text.encode()) + len(text)
        before, self.buf = self.buf[:at], self.buf[at:]
        return before.decode("latin-1")

    def closed(self, timeout=10):
        self.sock.settimeout(timeout)
        try:
            while True:
                data = self.sock.recv(4096)
                if not data:
                    return True
                self.buf += self._clean(data)
        except OSError:
            return False

    def line(self, text):
        self.sock.sendall(text.encode() + b"\r\n")


def telnet_login(port, device):
    """A telnet session past the default account's login, asking for `device`."""
    t = Telnet(port)
    t.expect("login: ")
    t.line("tarn")
    t.expect("Password: ")
    t.line("tarn")
    t.expect("Device?")
    t.line(device)
    return t


def monitor_session(port):
    """A telnet session logged in to the firmware monitor."""
    t = telnet_login(port, "tarn")
    t.expect("Connecting to TARN firmware monitor...")
    return t


def ftp_logs_in(port, user, password):
    s = ftplib.FTP()
    s.connect("127.0.0.1", port, timeout=10)
    s.login(user, password)
    s.quit()


def ftp_refuses(port, user, password):
    s = ftplib.FTP()
    s.connect("127.0.0.1", port, timeout=10)
    try:
        s.login(user, password)
        raise AssertionError(f"the old password {password!r} still logs in")
    except ftplib.error_perm:
        pass
    s.close()


def telnet_monitor(exe):
    fw, _, tel = booted(exe)
    try:
        t = monitor_session(tel)
        t.line("help")
        out = t.expect("*** Command Complete")
        assert "Available commands:" in out, out
        t.line("net status")
        out = t.expect("*** Command Complete")
        assert "MAC Address:    00:80:29:E5:0B:11" in out, out
        # The console still shows the session's work (mirror), with the peer logged.
        fw.expect("Incoming Telnet connection (0001) from 127.0.0.1")
        second = telnet_login(tel, "Cv2")
        second.expect("needs the expert access level")
        assert second.closed()
        # With the expert level the satellite bridge is tried: no bus answers here.
        fw.line("access expert")
        fw.expect("Access level is: expert")
        third = telnet_login(tel, "scon1A")
        third.expect("Connecting to SCON Board ID:1Ah")
        third.expect("SCON Board Id: 001A is not responding.")
        assert third.closed()
        t.sock.close()
    finally:
        fw.stop()


def telnet_wrong_password(exe):
    fw, _, tel = booted(exe)
    try:
        t = Telnet(tel)
        for _ in range(3):
            t.expect("login: ")
            t.line("tarn")
            t.expect("Password: ")
            t.line("guess")
            t.expect("Login incorrect")
        t.expect("Too many failed logins")
        assert t.closed(), "the connection stayed open"
        assert "Device?" not in t.buf.decode("latin-1")
        fw.expect("Telnet login refused from 127.0.0.1")
    finally:
        fw.stop()


def login_after_a_flash_erase(exe):
    """After `stg erase flash` the default account logs in at once (telnet and
    FTP), as it would after a restart; a password set before is gone with it."""
    fw, ftp, tel = booted(exe)
    try:
        for line in ("net newpassword 0 n3wSecret", "access dev", "stg erase flash"):
            out, ok = fw.command(line)
            assert ok, (line, out)
        t = monitor_session(tel)
        t.line("help")
        assert "Available commands:" in t.expect("*** Command Complete")
        t.sock.close()
        ftp_logs_in(ftp, "tarn", "tarn")
        ftp_refuses(ftp, "tarn", "n3wSecret")
    finally:
        fw.stop()


def net_commands(exe):
    fw, _, _ = booted(exe)
    try:
        out, ok = fw.command("net status")
        assert ok, out
        for part in ("Port Type:      COPPER\n", "Protocol:       ETHERNET\n", "IP Address:     192.168.100.193\n",
                     "Net Mask:       255.255.255.0\n", "MAC Address:    00:80:29:E5:0B:11\n",
                     "Protocol Link:  Running\n", "Default Gateway:0.0.0.0\n"):
            assert part in out, out
        assert fw.command("net ping 192.168.100.193")[1]
        fw.expect("*** Ping Success", 10)
        assert fw.command("net ping 192.168.100.7")[1]
        fw.expect("*** Ping No Response", 10)
        out, ok = fw.command("net ping 1234567890.1234567")
        assert not ok, out
        fw.expect("IP address too long")
    finally:
        fw.stop()


def bootp_flag_is_kept_over_a_restart(exe):
    """Each setting of the BOOTP start-up flag is what the next start reads."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        for setting, shown in (("on", "enabled"), ("off", "disabled")):
            fw, _, _ = booted(exe, workdir=workdir)
            try:
                assert fw.command("access dev")[1]
                out, ok = fw.command(f"net bootp {setting}")
                assert ok, out
            finally:
                fw.stop()
            fw, _, _ = booted(exe, workdir=workdir)
            try:
                out, ok = fw.command("net bootp")
                assert ok and f"BOOTP Server usage is {shown}\n" in out, (setting, out)
            finally:
                fw.stop()
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def default_password_stays_on_loopback(exe):
    fw, ftp, _ = booted(exe, ["-netaddr=0.0.0.0"])
    try:
        assert "the account still has its default password: serving on 127.0.0.1 only" in fw.output, fw.output
        ftp_logs_in(ftp, "tarn", "tarn")
    finally:
        fw.stop()


if __name__ == "__main__":
    run_tests([curl_round_trip, lftp_folders_and_rename, ftp_sessions_and_bounds, ftp_glue_answers,
               changed_password_counts, telnet_monitor, telnet_wrong_password, login_after_a_flash_erase, net_commands,
               bootp_flag_is_kept_over_a_restart, default_password_stays_on_loopback])
