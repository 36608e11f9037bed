"""What typed input, a second firmware, broken sessions and odd files must
never do: end the firmware, freeze the monitor, or leave half-done work."""
import ftplib
import io
import os
import shutil
import socket
import tempfile
import time

from harness import Firmware, names_code, run_tests
from test_network import booted, ftp_logs_in, ftp_refuses, monitor_session


def alive(fw):
    """The monitor still answers (earlier output is passed over)."""
    fw.line("access")
    fw.expect("Access level is:", 60)
    fw.expect("*** Command Complete", 60)


def folder_snapshot(folder):
    found = {}
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            st = os.stat(path)
            with open(path, "rb") as f:
                found[name] = (st.st_mtime_ns, f.read())
    return found


def second_firmware_in_a_folder_ends_at_once(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        first, _, _ = booted(exe, workdir=workdir)
        with first:
            assert first.command("set prd CanBaud 250")[1]
            before = folder_snapshot(workdir)
            second = Firmware(exe, workdir=workdir)
            with second:
                status = second.wait_exit(30)
                assert status == 4, (status, second.output)
                line = (f"Storage folder {os.path.realpath(workdir)} is in use by firmware process "
                        f"{first.proc.pid}")
                assert line in second.output, second.output
                assert "Subsystems Init" not in second.output, second.output
            assert folder_snapshot(workdir) == before, "the second process wrote"
            alive(first)
            # The lock file read and closed as a command file by the holder
            # itself: the lock stays.
            first.line("run STGFILES.LCK")
            first.expect("Keyboard input is re-enabled....", 60)
            alive(first)
            third = Firmware(exe, workdir=workdir)
            with third:
                status = third.wait_exit(30)
                assert status == 4, (status, third.output)
                assert f"is in use by firmware process {first.proc.pid}" in third.output, third.output
            assert folder_snapshot(workdir) == before, "the third process wrote"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def the_folder_stays_locked_when_its_lock_file_goes(exe):
    """The lock file removed or renamed under the running firmware: a second
    firmware started in the folder still ends at once, writing nothing, and
    every save the first acknowledges afterwards is there after a restart."""
    for name, away in (("removed", os.remove),
                       ("renamed", lambda path: os.rename(path, path + ".old"))):
        workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
        try:
            first, _, _ = booted(exe, workdir=workdir)
            with first:
                assert first.command("access dev")[1]
                assert first.command("stg write flash 699 66 66")[1]
                away(os.path.join(workdir, "STGFILES.LCK"))
                before = folder_snapshot(workdir)
                second = Firmware(exe, workdir=workdir)
                with second:
                    status = second.wait_exit(30)
                    assert status == 4, (name, status, second.output)
                    assert f"Storage folder {os.path.realpath(workdir)} is in use by firmware process" \
                        in second.output, (name, second.output)
                    assert "Subsystems Init" not in second.output, (name, second.output)
                assert folder_snapshot(workdir) == before, (name, "the second process wrote")
                out, ok = first.command("stg write flash 699 aa aa")
                assert ok, (name, out)
                assert first.command("prm hazardous media enable")[1]
                out, ok = first.command("prm media copy 3 Density 3002")
                assert ok, (name, out)
            again, _, _ = booted(exe, workdir=workdir)
            with again:
                assert not names_code(again.output, 33627) and "lost" not in again.output, (name, again.output)
                assert again.command("access dev")[1]
                out, ok = again.command("stg read flash 699")
                assert ok and "AA AA" in out, (name, out)
                out, ok = again.command("prm media copy 3 Density")
                assert ok and "3002" in out, (name, out)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


def a_lock_path_that_is_no_file_ends_the_firmware(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        os.mkdir(os.path.join(workdir, "STGFILES.LCK"))
        fw = Firmware(exe, workdir=workdir)
        with fw:
            status = fw.wait_exit(30)
            assert status == 4, (status, fw.output)
            assert ("Storage folder lock STGFILES.LCK cannot be taken: it is a directory, not a regular file - "
                    "this one ends and writes nothing") in fw.output, fw.output
            assert "Subsystems Init" not in fw.output, fw.output
        assert sorted(os.listdir(workdir)) == ["STGFILES.LCK"], os.listdir(workdir)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def queued_command_files_never_deadlock(exe):
    fw, _, _ = booted(exe)
    with fw:
        names = ["a" * 20 + ".txt", "b" * 20 + ".txt"]
        for name in names:
            with open(os.path.join(fw.workdir, name), "w") as f:
                f.write("opt port\n")
        with open(os.path.join(fw.workdir, "both.txt"), "w") as f:
            f.write("".join(f"run {n}\n" for n in names))
        fw.line("run both.txt")
        wait_count(fw, 0, "Keyboard input is re-enabled....", 3)
        alive(fw)
        # Typed at once, more than the queue holds: each line runs its file or
        # is refused with a reason; the monitor stays.
        start = len(fw.output)
        fw.send("".join(f"run {n}\r" for n in names * 3))
        deadline = time.monotonic() + 120
        while True:
            out = fw.output[start:]
            runs = out.count("Keyboard input is re-enabled....")
            refused = out.count("not queued: the command file queue is full")
            if runs + refused == 6:
                break
            assert time.monotonic() < deadline, out
            time.sleep(0.2)
        assert runs >= 2, out
        time.sleep(1)
        alive(fw)


def wait_count(fw, start, text, n, timeout=120):
    deadline = time.monotonic() + timeout
    while fw.output[start:].count(text) < n:
        assert time.monotonic() < deadline, fw.output
        time.sleep(0.2)


def a_fifo_is_no_command_file(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        os.mkfifo(os.path.join(workdir, "cmd.fifo"))
        fw, _, _ = booted(exe, ["-run=cmd.fifo"], workdir=workdir)
        with fw:
            fw.expect("Error opening file : cmd.fifo is not a plain file")
            fw.line("run cmd.fifo")
            fw.expect("Error opening file : cmd.fifo is not a plain file")
            alive(fw)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def a_telnet_half_line_goes_with_its_session(exe):
    fw, _, tel = booted(exe)
    with fw:
        t = monitor_session(tel)
        t.sock.sendall(b"set prd CanBaud 2")
        t.expect("set prd CanBaud 2")
        t.sock.close()
        fw.expect("closed")
        time.sleep(0.5)
        fw.line("50")
        fw.line("prm prd")
        table = fw.expect("*** Command Complete")
        rows = {line.split()[1]: line for line in table.splitlines() if line.startswith("prd ")}
        assert rows["CanBaud"].split()[2] == "500", rows["CanBaud"]
        assert "changed from 500 to 250" not in fw.output


def a_board_port_send_from_the_timer_never_ends_the_firmware(exe):
    fw, _, _ = booted(exe)
    with fw:
        assert fw.command("access dev")[1]
        out, ok = fw.command("df1 open 1")
        assert ok, out
        for _ in range(3):
            fw.command("df1 send 1", 60)
        assert "Firmware Error" not in fw.output, fw.output
        alive(fw)


def esc_ends_a_long_dump(exe):
    fw, _, tel = booted(exe)
    with fw:
        assert fw.command("access expert")[1]
        # The board's EEPROM and flash commands, whose counts reach hours of
        # mailbox round trips (fe prints nothing until it ends).
        for line, first in (("eer 15 2147483647", "Display eeprom memory bytes:"),
                            ("fr 0 4294967295", "Display flash memory words:"),
                            ("fe 0 ffffffff", "fe 0 ffffffff")):
            fw.line(line)
            fw.expect(first)
            fw.send("\x1b")
            fw.expect("*** Output ended by Esc", 60)
            fw.expect("*** Command", 60)
            alive(fw)
        # The same from a telnet session, on a scanline dump.
        t = monitor_session(tel)
        t.line("access dev")
        t.expect("*** Command Complete")
        t.line("scanline read 4294967295 4294967295 4294967295")
        t.expect("scanline read")
        t.expect(" ", 20)
        t.sock.sendall(b"\x1b")
        t.expect("*** Output ended by Esc", 60)
        t.expect("*** Command", 60)
        t.line("access")
        assert "Access level is:" in t.expect("*** Command Complete")
        t.sock.close()


def a_password_change_reaches_the_servers(exe):
    fw, ftp, _ = booted(exe)
    with fw:
        out, ok = fw.command("net newpassword 1 s3cretOne")
        assert not ok, out
        assert "[Account 1 has no name, so FTP and telnet do not use it" in fw.expect("]"), fw.output
        assert fw.command("net newaccount 1 operator")[1]
        out, ok = fw.command("net newpassword 1 s3cretOne")
        assert ok and "another account still has the default password" in out, out
        ftp_logs_in(ftp, "operator", "s3cretOne")
        assert fw.command("net newpassword 0 s3cretTwo")[1]
        ftp_refuses(ftp, "tarn", "tarn")
        ftp_logs_in(ftp, "tarn", "s3cretTwo")


def a_refused_upload_leaves_no_file(exe):
    fw, ftp, _ = booted(exe)
    with fw:
        s = ftplib.FTP()
        s.connect("127.0.0.1", ftp, timeout=30)
        s.login("tarn", "tarn")
        try:
            s.storbinary("STOR big.bin", io.BytesIO(b"\xa5" * (64 << 20)))
            raise AssertionError("64 MB fitted the RAM file system")
        except ftplib.error_perm as e:
            assert str(e).startswith("552"), e
        except OSError:
            # The server stopped reading the data connection at the refusal.
            try:
                s.getresp()
                raise AssertionError("no refusal")
            except ftplib.error_perm as e:
                assert str(e).startswith("552"), e
        assert "big.bin" not in " ".join(s.nlst()), s.nlst()
        s.quit()
        alive(fw)


def a_server_that_cannot_listen_says_why(exe):
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    holder.listen(1)
    port = holder.getsockname()[1]
    try:
        with Firmware(exe, [f"-ftpport={port}", "-telnetport=0"]) as fw:
            fw.expect(f"NET: the FTP server could not listen on 127.0.0.1:{port}: Address already in use - "
                      "choose another port with -ftpport=<n> (0 takes a free one)")
    finally:
        holder.close()


if __name__ == "__main__":
    run_tests([
        second_firmware_in_a_folder_ends_at_once,
        the_folder_stays_locked_when_its_lock_file_goes,
        a_lock_path_that_is_no_file_ends_the_firmware,
        queued_command_files_never_deadlock,
        a_fifo_is_no_command_file,
        a_telnet_half_line_goes_with_its_session,
        a_board_port_send_from_the_timer_never_ends_the_firmware,
        esc_ends_a_long_dump,
        a_password_change_reaches_the_servers,
        a_refused_upload_leaves_no_file,
        a_server_that_cannot_listen_says_why,
    ])
