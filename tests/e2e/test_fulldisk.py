"""A full disk: the firmware runs in a small file system of its own (a tmpfs
in a private mount namespace), filled up once it has started. A change the
disk does not take is refused with the store's own 33625 on the workstation
link and on the console; once there is room again the same change goes in."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from fulldisk import Console, FullDiskRun, bay_config, booted, tmpfs_possible, typed  # noqa: E402
from harness import Firmware, console_command, free_port, names_code, run_tests  # noqa: E402
from wsclient import WsClient, error_of, tlv  # noqa: E402

NOT_STORED = "Storage medium file could not be saved - change not stored"


def full_disk_refuses_with_the_stores_own_code(exe):
    if not tmpfs_possible():
        print("SKIP full_disk_refuses_with_the_stores_own_code: no tmpfs can be mounted here")
        return
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    port = free_port()
    script = 'mount -t tmpfs -o size=1m tmpfs "$1" && cd "$1" && shift && exec "$@"'
    proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", workdir,
                             os.path.abspath(exe), f"-port={port}", "-ftpport=0", "-telnetport=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        console = Console(proc.stdout)
        console.expect("*** Firmware Subsystems Init Complete ***")
        console.expect("Machine Serial Number:")
        # The firmware's folder as the firmware sees it: filled to the last block.
        folder = f"/proc/{proc.pid}/cwd"
        filler = os.path.join(folder, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT, 0o644)
        try:
            while os.write(fd, bytes(4096)) > 0:
                pass
        except OSError:
            pass
        finally:
            os.close(fd)
        assert os.statvfs(folder).f_bavail == 0

        with WsClient(port) as c:
            e = error_of(c.property_set(1001, "FULLDISK", index=1))
            assert e["code"] == 33625 and e["cls"] == 4 and e["text"] == NOT_STORED, e
            proc.stdin.write(b"set prd CanBaud 250\r")
            proc.stdin.flush()
            console.expect("*** Command Failed: 33625\n   [" + NOT_STORED + "]")
            assert not names_code(console.data.decode("latin-1"), 34026)

            os.remove(filler)
            assert c.property_set(1001, "FULLDISK", index=1).code == 0
            proc.stdin.write(b"set prd CanBaud 250\r")
            proc.stdin.flush()
            console.expect("'prd CanBaud' changed from 500 to 250 KHz")
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def store_files_that_cannot_be_created_are_named_at_start_up(exe):
    """A first start in a folder already full: neither store file can be
    made. The start-up names each, with the reason, before it completes, and
    every change is refused with 33625 until there is room; then the next
    change makes the file and goes in."""
    if not tmpfs_possible():
        print("SKIP store_files_that_cannot_be_created_are_named_at_start_up: no tmpfs can be mounted here")
        return
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    script = ('mount -t tmpfs -o size=1m tmpfs "$1" && cd "$1" && (cat /dev/zero > filler 2>/dev/null; true) && '
              'shift && exec "$@"')
    proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", workdir,
                             os.path.abspath(exe), f"-port={free_port()}", "-ftpport=0", "-telnetport=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        console = Console(proc.stdout)
        started = console.expect("*** Firmware Subsystems Init Complete ***")
        for label, name in (("Flash", "STGFLS.BIN"), ("BBRam", "STGBBRAM.BIN")):
            line = (f"{label} Simulation failure: cannot create file {name}: No space left on device - changes are "
                    "refused (33625) until it can be\n")
            assert line in started, (line, started)
        console.expect("Machine Serial Number:")
        folder = f"/proc/{proc.pid}/cwd"
        assert not os.path.exists(os.path.join(folder, "STGBBRAM.BIN"))
        out, rest = typed(proc, console, "set prd CanBaud 250")
        assert rest.startswith("Failed: 33625"), (out, rest)
        assert "cannot create file STGBBRAM.BIN: No space left on device" in out, out

        os.remove(os.path.join(folder, "filler"))
        out, rest = typed(proc, console, "set prd CanBaud 250")
        assert rest.startswith("Complete"), (out, rest)
        assert "'prd CanBaud' changed from 500 to 250 KHz" in out, out
        assert os.path.getsize(os.path.join(folder, "STGBBRAM.BIN")) == 262148
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)


def damaged_journal_on_a_full_disk_is_kept_before_anything_replaces_it(exe):
    """A damaged journal found when the disk is full: its copy cannot be made,
    so nothing replaces it and every change is refused; once there is room,
    the first change keeps the copy, says so, and goes in."""
    if not tmpfs_possible():
        print("SKIP damaged_journal_on_a_full_disk_is_kept_before_anything_replaces_it: no tmpfs can be mounted here")
        return
    with FullDiskRun() as run:
        source = run.source
        with booted(exe, source) as fw:
            assert fw.command("set prd CanBaud 250")[1]
            assert fw.command("set prd CustomerName ACME")[1]
        path = os.path.join(source, "STGBBRAM.BIN.jnl")
        damaged = bytearray(open(path, "rb").read())
        # The first save, after the journal's snapshot (its first record, at
        # byte 32): it and every later one dropped.
        first = 32 + ((16 + int.from_bytes(damaged[36:40], "little") + 7) & ~7) + 8
        damaged[first + 16] ^= 0x01
        open(path, "wb").write(damaged)
        proc, console = run.start(exe, free_port())
        console.expect(f"BBRam Nvs: journal STGBBRAM.BIN.jnl is damaged at byte {first} - the save there and ")
        console.expect("BBRam Nvs: the journal as found could not be kept: No space left on device - no save "
                       "replaces it until it is kept\n")
        console.expect("Machine Serial Number:")
        folder = f"/proc/{proc.pid}/cwd"
        assert os.statvfs(folder).f_bavail == 0

        proc.stdin.write(b"set prd CustomerName FULL\r")
        proc.stdin.flush()
        console.expect("*** Command Failed: 33625\n   [" + NOT_STORED + "]")
        assert open(os.path.join(folder, "STGBBRAM.BIN.jnl"), "rb").read() == bytes(damaged)
        assert not os.path.exists(os.path.join(folder, "STGBBRAM.BIN.jnl.lost"))

        os.remove(os.path.join(folder, "filler"))
        proc.stdin.write(b"set prd CustomerName ROOM\r")
        proc.stdin.flush()
        console.expect("BBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n")
        console.expect("*** Command Complete")
        assert open(os.path.join(folder, "STGBBRAM.BIN.jnl.lost"), "rb").read() == bytes(damaged)


def fold_whose_new_journal_cannot_start_says_so(exe):
    """The battery-backed store's journal passes its room and is folded: the
    store file is written whole, but the disk then has no room for its new
    journal. Said as it is: the save is kept, the next is refused with 33625,
    and once there is room a journal is started, said, and saves go on; a
    start then finds every acknowledged save."""
    if not tmpfs_possible():
        print("SKIP fold_whose_new_journal_cannot_start_says_so: no tmpfs can be mounted here")
        return
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    copy = tempfile.mkdtemp(prefix="tarn-e2e-")
    script = 'mount -t tmpfs -o size=1m tmpfs "$1" && cd "$1" && shift && exec "$@"'
    proc = subprocess.Popen(["unshare", "--mount", "--propagation", "private", "sh", "-c", script, "sh", workdir,
                             os.path.abspath(exe), f"-port={free_port()}", "-ftpport=0", "-telnetport=0"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    held = None
    try:
        console = Console(proc.stdout)
        console.expect("Machine Serial Number:")

        def command(line):
            proc.stdin.write(line.encode("latin-1") + b"\r")
            proc.stdin.flush()
            out = console.expect("*** Command ")
            return out, console.expect("\n")

        def save(i):
            return command("stg write ram 699 " + " ".join(f"{(i * 17 + k) & 0xFF:02X}" for k in range(15)))

        assert "Access level is: developer" in command("access dev")[0]
        assert save(0)[1].startswith("Complete")  # the new store's first save gives it its journal
        folder = f"/proc/{proc.pid}/cwd"
        # The store file as it is now stays on the disk while held: once the
        # fold has written the new one there is room for 16 KiB, no journal.
        held = open(os.path.join(folder, "STGBBRAM.BIN"), "rb")
        st = os.statvfs(folder)
        with open(os.path.join(folder, "filler"), "wb") as f:
            f.write(bytes(st.f_bavail * st.f_frsize - (262148 + 16384)))
        i, out = 0, ""
        while "cannot be started" not in out:
            i += 1
            assert i <= 3000, f"no fold after {i} saves"
            out, rest = save(i)
            assert rest.startswith("Complete"), (i, out, rest)
        assert ("BBRam Nvs: store file STGBBRAM.BIN rewritten with every save, but its new journal "
                "STGBBRAM.BIN.jnl cannot be started: No space left on device - further saves are refused (33625) "
                "until it can\n") in out, out
        assert "nothing is lost" not in console.data.decode("latin-1")
        last = i
        out, rest = save(last + 1)
        assert rest.startswith("Failed: 33625"), (out, rest)
        held.close()
        held = None
        out, rest = save(last + 2)
        assert rest.startswith("Complete"), (out, rest)
        assert "BBRam Nvs: journal STGBBRAM.BIN.jnl started - saves go on into it\n" in out, out
        for name in ("STGFLS.BIN", "STGBBRAM.BIN", "STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl"):
            if os.path.exists(os.path.join(folder, name)):
                shutil.copyfile(os.path.join(folder, name), os.path.join(copy, name))
    finally:
        if held is not None:
            held.close()
        proc.kill()
        proc.wait()
        shutil.rmtree(workdir, ignore_errors=True)
    try:
        with booted(exe, copy) as fw:
            assert fw.command("access dev")[1]
            out, ok = fw.command("stg read ram 699")
            expected = " ".join(f"{((last + 2) * 17 + k) & 0xFF:02X}" for k in range(15))
            assert ok and expected in out, (expected, out)
            assert not names_code(fw.output, 33627), fw.output
            for word in ("lost", "damaged", "cut short"):
                assert word not in fw.output, (word, fw.output)
    finally:
        shutil.rmtree(copy, ignore_errors=True)


def bay_media_refused_on_a_full_disk_leaves_the_bay_as_it_was(exe):
    """New media for a bay, two media in turn, until the full disk takes no
    more ("Bay Config Set" refused with 33625): the console's bay view shows
    the bay opened as often as media was taken; refused again and again, the
    bay stays as it was; once there is room the next one is taken whole."""
    if not tmpfs_possible():
        print("SKIP bay_media_refused_on_a_full_disk_leaves_the_bay_as_it_was: no tmpfs can be mounted here")
        return
    with FullDiskRun() as run:
        source = run.source
        # A machine with the autoloader and the elevator, bay 1 holding 5 plates.
        for prompt, option in (("Vantor QXL>> ", "autoloader"), ("Vantor QXL CL>> ", "mcu")):
            with booted(exe, source) as fw:
                console_command(fw, "access expert", prompt)
                console_command(fw, "option %s enable" % option, prompt)
            os.remove(os.path.join(source, "STGFILES.LCK"))
        port = free_port()
        with Firmware(exe, [f"-port={port}", "-ftpport=0", "-telnetport=0"], workdir=source) as fw:
            fw.expect("Machine Serial Number:")
            with WsClient(port) as c:
                assert c.command(16).code == 0
                assert c.command(1296, bay_config(5, 1030, 1)).code == 0
        proc, console = run.start(exe, port)
        console.expect("Machine Serial Number:")
        folder = f"/proc/{proc.pid}/cwd"
        assert os.statvfs(folder).f_bavail == 0

        def bay_view():
            proc.stdin.write(b"bay 1\r")
            proc.stdin.flush()
            out = console.expect("*** Command Complete", 60)
            return out[out.index("Bay Contents"):]

        with WsClient(port) as c:
            assert c.command(16).code == 0
            # The store's files have room left in their last blocks: changes
            # go in until it is used up.
            taken = 0
            while True:
                answer = c.command(1296, bay_config(9 + taken % 50, 660 if taken % 2 else 1130, 2))
                if answer.code != 0:
                    break
                taken += 1
                assert taken < 5000, "the full disk took every change"
            e = error_of(answer)
            assert e["code"] == 33625 and e["text"] == NOT_STORED, e
            # Opened once for each media taken, the refused one not counted.
            before = bay_view()
            last = taken - 1
            assert "Bay Opened Count: %d\n" % (taken % 256) in before, (taken, before)
            assert "Bay Empty: False\n" in before, before
            for i in range(taken, taken + 6):
                e = error_of(c.command(1296, bay_config(9 + i % 50, 660 if i % 2 else 1130, 2)))
                assert e["code"] == 33625 and e["text"] == NOT_STORED, (i, e)
            assert bay_view() == before
            os.remove(os.path.join(folder, "filler"))
            assert c.command(1296, bay_config(7, 660 if last % 2 == 0 else 1130, 2)).code == 0
        after = bay_view()
        assert "Bay Opened Count: %d\n" % ((taken + 1) % 256) in after, after
        assert "Quantity: 7\n" in after and "Bay Empty: False\n" in after, after
        assert "MainScan length     : %d.000 mm" % (660 if last % 2 == 0 else 1130) in after, after


run_tests([full_disk_refuses_with_the_stores_own_code,
           store_files_that_cannot_be_created_are_named_at_start_up,
           damaged_journal_on_a_full_disk_is_kept_before_anything_replaces_it,
           fold_whose_new_journal_cannot_start_says_so,
           bay_media_refused_on_a_full_disk_leaves_the_bay_as_it_was])
