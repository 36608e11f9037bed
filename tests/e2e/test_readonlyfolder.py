"""The store folder made read-only under the running firmware: the store file
can no longer be rewritten, so its journal cannot be folded into it. Saves go
on into the journal and are acknowledged; the operator is told once, with the
reason, and again once the file can be rewritten, and nothing is lost.

Permissions bind only an ordinary user: run as root, the firmware runs under
the throwaway user 65534 (setpriv), and the test is skipped (77) where that
cannot be done."""
import os
import shutil
import subprocess
import sys
import tempfile

from harness import Firmware, names_code, run_tests

NOBODY = 65534
CANNOT = ("BBRam Nvs: store file STGBBRAM.BIN cannot be rewritten: Permission denied - saves go on into journal "
          "STGBBRAM.BIN.jnl, nothing is lost; tried again at each save\n")
AGAIN = "BBRam Nvs: store file STGBBRAM.BIN rewritten again - journal STGBBRAM.BIN.jnl folded into it\n"
JOURNAL_MADE = 32 + 65536  # a journal's header and room (and its snapshot of its store: journal_made)
STORE_FILES = ("STGFLS.BIN", "STGBBRAM.BIN", "STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")


def journal_made(path):
    """The length a journal is made with: its header, its first record when
    that is its snapshot of its store (the first range is the store's last
    four bytes), and its room."""
    data = open(path, "rb").read()
    size = int.from_bytes(data[12:16], "little")
    if data[32:36] == b"IJCR" and data[48:56] == (size - 4).to_bytes(4, "little") + (4).to_bytes(4, "little"):
        payload = int.from_bytes(data[36:40], "little")
        return JOURNAL_MADE + ((16 + payload + 7) & ~7) + 8
    return JOURNAL_MADE


def as_ordinary_user(exe):
    """The command line that runs the firmware as an ordinary user, or None."""
    if os.geteuid() != 0:
        return [os.path.abspath(exe)]
    setpriv = shutil.which("setpriv")
    if setpriv is None:
        return None
    prefix = [setpriv, f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]
    # "--help" starts nothing and ends with 0 once the firmware could be run.
    scratch = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        probe = subprocess.run([*prefix, os.path.abspath(exe), "--help"], cwd=scratch, stdin=subprocess.DEVNULL,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60)
    except (OSError, subprocess.TimeoutExpired):
        return None
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    return [*prefix, os.path.abspath(exe)] if probe.returncode == 0 else None


def booted(command, workdir):
    fw = Firmware(command[0], args=command[1:], workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    assert fw.command("access dev")[1]
    return fw


def value(i):
    """Fifteen bytes (a line holds no more words) that all change from one save
    to the next."""
    return " ".join(f"{(i * 17 + k) & 0xFF:02X}" for k in range(15))


def save(fw, i):
    out, ok = fw.command(f"stg write ram 699 {value(i)}")
    assert ok and "Key 699 successfully written to nvs." in out, out
    return out


def holds(command, workdir, i):
    """A start in `workdir` finds every save up to the i-th and names no loss."""
    with booted(command, workdir) as fw:
        out, ok = fw.command("stg read ram 699")
        assert ok and value(i) in out, (i, out)
        assert fw.output.count("VERIFIED OK") == 2, fw.output
        assert not names_code(fw.output, 33627), fw.output
        for word in ("lost", "damaged", "cut short"):
            assert word not in fw.output, (word, fw.output)


def read_only_folder_is_said_once_and_again_when_it_works(exe):
    command = as_ordinary_user(exe)
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    copy = tempfile.mkdtemp(prefix="tarn-e2e-")
    journal = os.path.join(workdir, "STGBBRAM.BIN.jnl")
    try:
        if os.geteuid() == 0:
            os.chown(workdir, NOBODY, NOBODY)
            os.chown(copy, NOBODY, NOBODY)
        with booted(command, workdir) as fw:
            save(fw, 0)  # the new store's first save gives it its journal
            os.chmod(workdir, 0o555)
            i = 0
            said = ""
            while CANNOT not in said:
                i += 1
                assert i <= 3000, f"nothing said after {i} saves; journal {os.path.getsize(journal)} bytes"
                said = save(fw, i)
            for _ in range(30):
                i += 1
                save(fw, i)
            assert fw.output.count("cannot be rewritten") == 1, fw.output
            # The journal grew past its room: the saves went there, unfolded.
            assert os.path.getsize(journal) > JOURNAL_MADE, os.path.getsize(journal)
            # Killed now, a start finds every acknowledged save in the journal.
            for name in (n for n in STORE_FILES if os.path.exists(os.path.join(workdir, n))):
                shutil.copyfile(os.path.join(workdir, name), os.path.join(copy, name))
                if os.geteuid() == 0:
                    os.chown(os.path.join(copy, name), NOBODY, NOBODY)
            last_read_only = i
            os.chmod(workdir, 0o755)
            i += 1
            out = save(fw, i)
            assert AGAIN in out, out
            assert os.path.getsize(journal) <= journal_made(journal), os.path.getsize(journal)
            for _ in range(3):
                i += 1
                save(fw, i)
            assert fw.output.count("rewritten again") == 1, fw.output
            assert fw.output.count("cannot be rewritten") == 1, fw.output
        holds(command, copy, last_read_only)
        holds(command, workdir, i)
    finally:
        os.chmod(workdir, 0o755)
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(copy, ignore_errors=True)


def fold_refused_at_start_up_is_said_on_a_line_of_its_own(exe):
    """A journal past its room found at start-up in a read-only folder: the
    start-up's held saves try to fold it after the last tag, and what they
    say starts on a line of its own."""
    command = as_ordinary_user(exe)
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        if os.geteuid() == 0:
            os.chown(workdir, NOBODY, NOBODY)
        with booted(command, workdir) as fw:
            save(fw, 0)
            os.chmod(workdir, 0o555)
            i = 0
            while "cannot be rewritten" not in fw.output:
                i += 1
                assert i <= 3000, f"nothing said after {i} saves"
                save(fw, i)
        with booted(command, workdir) as fw:
            assert "MOPs\n" + CANNOT in fw.output, fw.output
            out, ok = fw.command("stg read ram 699")
            assert ok and value(i) in out, (i, out)
    finally:
        os.chmod(workdir, 0o755)
        shutil.rmtree(workdir, ignore_errors=True)


if as_ordinary_user(sys.argv[1]) is None:
    print("SKIP: the firmware cannot be run as an ordinary user here, and root ignores a read-only folder")
    sys.exit(77)  # ctest shows the test as skipped
run_tests([read_only_folder_is_said_once_and_again_when_it_works,
           fold_refused_at_start_up_is_said_on_a_line_of_its_own])
