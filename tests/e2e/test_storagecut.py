"""A store file cut short while the firmware is stopped, anywhere from its
first bytes to its identity: both acknowledged saves are read back and
start-up says nothing was lost; where nothing can put back what the cut took
(its journal gone), the loss is said with 33627 and the file kept as found.
A damaged snapshot over a whole store file is skipped and loses no save; a
journal that lost saves (a damaged save, zeros over the snapshot's end and
the saves after it) is said on its medium's line, and a whole save after a
damaged one that cannot be read is still named;
another store's file cut short beside this store's journal names only keys
that exist."""
import os
import re
import shutil
import tempfile
import time

from harness import Firmware, run_tests

STORE_FILES = ("STGFLS.BIN", "STGBBRAM.BIN", "STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")


def booted(exe, workdir):
    fw = Firmware(exe, workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***", 90.0)
    fw.expect("Machine Serial Number:", 90.0)
    fw.line("")
    fw.expect(">> ", 60.0)
    return fw


def done(fw, line):
    out, ok = fw.command(line, 60.0)
    assert ok, (line, out)
    return out


def killed(fw):
    fw.proc.kill()
    fw.proc.wait()


def reported(fw, line, timeout=90.0):
    """Waits for a line the firmware prints once it runs (a boot error's)."""
    deadline = time.monotonic() + timeout
    while line not in fw.output:
        assert time.monotonic() < deadline, (line, fw.output)
        time.sleep(0.1)


def put_back(saved, workdir):
    for name in os.listdir(workdir):
        if name.endswith(".lost") or ".lost." in name:
            os.remove(os.path.join(workdir, name))
    for name in STORE_FILES:
        if os.path.exists(os.path.join(saved, name)):
            shutil.copyfile(os.path.join(saved, name), os.path.join(workdir, name))


def two_acknowledged_saves(exe, workdir, saved=None):
    """The steps of the report: a save, a kill; then two more saves (one to
    each store file's media record, one to the flash), a kill. With `saved`,
    the store files as they then are are copied there too."""
    fw = booted(exe, workdir)
    for line in ("access dev", "prm hazardous media enable", "prm media copy 3 Density 3001",
                 "stg write flash 699 05 05"):
        done(fw, line)
    killed(fw)
    fw = booted(exe, workdir)
    for line in ("access dev", "prm hazardous media enable", "prm media copy 3 Density 3005",
                 "prm media copy 3 Name Kept"):
        done(fw, line)
    assert "Key 699 successfully written to nvs." in done(fw, "stg write flash 699 07 07")
    killed(fw)
    if saved is not None:
        for name in STORE_FILES:
            shutil.copyfile(os.path.join(workdir, name), os.path.join(saved, name))


def saves_read_back(fw, where):
    done(fw, "access dev")
    out = done(fw, "prm media copy 3 Density")
    assert "3005" in out, (where, out)
    out = done(fw, "prm media copy 3 Name")
    assert '"Kept"' in out, (where, out)
    out = done(fw, "stg read flash 699")
    assert "07 07" in out, (where, out)


def every_cut_keeps_both_saves(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        two_acknowledged_saves(exe, workdir, saved)
        # 10 and 1000 bytes, inside and at the end of the first partition,
        # inside the identity (the last four bytes).
        for name, length, result in (("STGBBRAM.BIN", 10, "RECOVERED OK"), ("STGBBRAM.BIN", 1000, "RECOVERED OK"),
                                     ("STGBBRAM.BIN", 40000, "RECOVERED OK"),
                                     ("STGBBRAM.BIN", 131072, "RECOVERED OK"),
                                     ("STGBBRAM.BIN", 262148 - 2, "VERIFIED OK"),
                                     ("STGFLS.BIN", 10, "RECOVERED OK"), ("STGFLS.BIN", 1000, "RECOVERED OK"),
                                     ("STGFLS.BIN", 40000, "RECOVERED OK"), ("STGFLS.BIN", 65536, "RECOVERED OK"),
                                     ("STGFLS.BIN", 262160 - 2, "VERIFIED OK")):
            where = f"{name} cut to {length} bytes"
            put_back(saved, workdir)
            os.truncate(os.path.join(workdir, name), length)
            size = "131072" if name == "STGBBRAM.BIN" else "65536"
            with booted(exe, workdir) as fw:
                out = fw.output
                assert f"\n{'BBRam' if name == 'STGBBRAM.BIN' else 'Flash'} Simulation failure: cannot read data " \
                       f"from file {name}\n" in out, (where, out)
                assert f"Size:{size} bytes {result}\n" in out, (where, out)
                assert "KEYS LOST" not in out and " lost" not in out, (where, out)
                assert "Unsolicited Message 33627 " not in out, (where, out)
                saves_read_back(fw, where)
                if result == "RECOVERED OK":
                    reported(fw, "*** Unsolicited Message 33608 ")
                assert "Unsolicited Message 33627 " not in fw.output, (where, fw.output)
            assert not [n for n in os.listdir(workdir) if ".lost" in n], (where, os.listdir(workdir))
        # The store file whole, one byte in the middle of its journal's
        # snapshot (the first record, at byte 32) flipped: not needed, skipped.
        put_back(saved, workdir)
        journal = os.path.join(workdir, "STGBBRAM.BIN.jnl")
        data = bytearray(open(journal, "rb").read())
        payload = int.from_bytes(data[36:40], "little")
        data[32 + (16 + payload) // 2] ^= 0x01
        open(journal, "wb").write(data)
        with booted(exe, workdir) as fw:
            out = fw.output
            assert "BBRam Nvs: journal STGBBRAM.BIN.jnl has a damaged snapshot at byte 32 - not needed over a whole " \
                   "store file, skipped; " in out, out
            assert "Size:131072 bytes VERIFIED OK\n" in out, out
            assert " lost;" not in out and "KEYS LOST" not in out, out
            saves_read_back(fw, "a damaged snapshot")
            # Nothing was restored from it, nor lost: no code says either.
            assert "Unsolicited Message 33608 " not in fw.output, fw.output
            assert "Unsolicited Message 33627 " not in fw.output, fw.output
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


def record_starts(data):
    """Where each record of a journal begins (the snapshot first, at byte 32):
    16 bytes of head, the payload padded to 8, an 8-byte trailer."""
    starts, at = [], 32
    while at + 16 <= len(data) and data[at:at + 4] == b"IJCR":
        starts.append(at)
        at += ((16 + int.from_bytes(data[at + 4:at + 8], "little") + 7) & ~7) + 8
    return starts, at


def journal_losses_are_said_on_the_medium_line(exe):
    """The flash store whole, its journal damaged at rest: a flipped byte in
    its first save after the snapshot drops that save and the ones after it,
    and a 4 KiB page of zeros over the snapshot's end and every save after it
    leaves no sign of where the snapshot ended. Either way the medium's line
    says the loss ("RECOVERED - KEYS LOST", never "VERIFIED OK"), the journal
    says what it lost, and 33627 is reported, never 33608."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        two_acknowledged_saves(exe, workdir, saved)
        journal = os.path.join(workdir, "STGFLS.BIN.jnl")
        found = open(journal, "rb").read()
        starts, end = record_starts(found)
        assert len(starts) >= 2, starts
        flipped = bytearray(found)
        flipped[starts[1] + 20] ^= 0x01
        zeroed = bytearray(found)
        page_end = min((end + 4095) // 4096 * 4096, len(found))
        zeroed[starts[1] - 16:page_end] = bytes(page_end - (starts[1] - 16))
        for where, data, said in (
                ("a save damaged", flipped,
                 f"FLASH Nvs: journal STGFLS.BIN.jnl is damaged at byte {starts[1]} - the save there and "),
                ("zeros over the snapshot's end and the saves", zeroed,
                 "FLASH Nvs: journal STGFLS.BIN.jnl has a damaged snapshot at byte 32 whose end neither its trailer "
                 "nor a save after it confirms - skipped; any saves after it may be lost, and the keys they changed "
                 "cannot be named\n")):
            put_back(saved, workdir)
            open(journal, "wb").write(data)
            with booted(exe, workdir) as fw:
                out = fw.output
                assert said in out, (where, out)
                assert "Size:65536 bytes RECOVERED - KEYS LOST\n" in out, (where, out)
                assert "Size:65536 bytes VERIFIED OK" not in out, (where, out)
                assert "FLASH Nvs: the journal as found is kept as STGFLS.BIN.jnl.lost\n" in out, (where, out)
                reported(fw, "*** Unsolicited Message 33627 ")
                assert "Unsolicited Message 33608 " not in fw.output, (where, fw.output)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


def a_whole_save_beyond_an_unreadable_one_is_named(exe):
    """Five saves of the gateway, then a new flash key: a flipped byte in the
    length of the last gateway save's first range leaves none of that save's
    bytes placeable. The save of key 5556 after it was whole: start-up names
    5556 (it had no earlier value) and says the damaged save may have held
    keys not named, not that some bytes hold no whole record."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        fw = booted(exe, workdir)
        done(fw, "access dev")
        for n in range(1, 6):
            done(fw, f"prm net Gateway 10.0.0.{n}")
        assert "Key 5556 successfully written to nvs." in done(fw, "stg write flash 5556 0A0B0C")
        killed(fw)
        journal = os.path.join(workdir, "STGFLS.BIN.jnl")
        data = bytearray(open(journal, "rb").read())
        starts, _ = record_starts(data)
        damaged = starts[-2]
        data[damaged + 22] ^= 0x1C
        open(journal, "wb").write(data)
        with booted(exe, workdir) as fw:
            out = fw.output
            assert (f"FLASH Nvs: journal STGFLS.BIN.jnl is damaged at byte {damaged} - the save there and 1 later "
                    "save(s) dropped") in out, out
            assert ("FLASH Nvs: key 5556 - its dropped save(s) lost; no earlier saved value, its default applies\n"
                    in out), out
            assert (f"FLASH Nvs: the damaged save at byte {damaged} cannot be read whole - it may have held keys not "
                    "named here\n") in out, out
            assert "hold no whole record" not in out, out
            done(fw, "access dev")
            out, ok = fw.command("stg read flash 5556", 60.0)
            assert not ok, out  # as named: no value, its default applies
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def cut_without_its_journal_names_the_loss(exe):
    """The journal gone as well: nothing holds what the cut took. Start-up
    never says "RECOVERED OK": it says where the file was cut, names the key
    whose record the cut went through, says the keys past it cannot be
    named, reports 33627 and keeps the file as found."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        two_acknowledged_saves(exe, workdir)
        os.remove(os.path.join(workdir, "STGBBRAM.BIN.jnl"))
        os.truncate(os.path.join(workdir, "STGBBRAM.BIN"), 1000)
        with booted(exe, workdir) as fw:
            out = fw.output
            assert "Size:131072 bytes RECOVERED - KEYS LOST\n" in out, out
            assert "RECOVERED OK" not in out.split("Flash Nvs Found")[0], out
            assert ("BBRam Nvs: file STGBBRAM.BIN is cut short at byte 1000, inside the records of partition 1 - "
                    "what went with the cut is lost\n") in out, out
            assert "BBRam Nvs: key 409 " in out, out  # its record lies across byte 1000
            assert ("BBRam Nvs: records past byte 1000 of partition 1 went with the cut - the keys they held cannot "
                    "be named, their defaults apply\n") in out, out
            assert "BBRam Nvs: the file as found is kept as STGBBRAM.BIN.lost\n" in out, out
            reported(fw, "*** Unsolicited Message 33627 ")
        assert os.path.getsize(os.path.join(workdir, "STGBBRAM.BIN.lost")) == 262148
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def another_stores_file_names_only_keys_that_exist(exe):
    """Another store's flash file cut where its first partition ends, beside
    this store's journal (whose one save rewrote key 699): the journal is not
    replayed, and the loss names key 699 with the value the file in use holds,
    and no key read from the zeros the cut left where the second partition
    was."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    other = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        two_acknowledged_saves(exe, workdir)
        fw = booted(exe, other)
        for line in ("access dev", "stg write flash 699 01 01"):
            done(fw, line)
        killed(fw)
        killed(booted(exe, other))  # its start folds the save into the store file
        with open(os.path.join(other, "STGFLS.BIN"), "rb") as f:
            first_partition = f.read(65536)
        with open(os.path.join(workdir, "STGFLS.BIN"), "wb") as f:
            f.write(first_partition)
        with booted(exe, workdir) as fw:
            out = fw.output
            assert "FLASH Nvs: journal STGFLS.BIN.jnl belongs to another store file - its 1 save(s) not replayed" \
                   in out, out
            named = re.findall(r"FLASH Nvs: key (\d+) - its dropped save\(s\) lost; (.*)\n", out)
            assert named == [("699", "its earlier saved value applies: 01 01")], (named, out)
            done(fw, "access dev")
            assert "successfully read from Nvs - Data:\n01 01 " in done(fw, "stg read flash 699")
            reported(fw, "*** Unsolicited Message 33627 ")
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(other, ignore_errors=True)


def a_copys_journal_is_another_stores(exe):
    """One store folder copied to two, each started and given a save of its
    own (a media density, a flash key), then stopped; the second's journals
    copied over the first's. The first's start names both journals another
    store's (33627, kept as .lost), replays nothing of them, and its own
    saves are there: each copy's first save folded it into its store file
    under an identity of its own."""
    root = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        original, first, second = (os.path.join(root, n) for n in ("original", "first", "second"))
        for d in (original, first, second):
            os.mkdir(d)
        fw = booted(exe, original)
        for line in ("access dev", "prm hazardous media enable", "prm media copy 1 Density 2000",
                     "stg write flash 5556 01"):
            done(fw, line)
        fw.stop()
        booted(exe, original).stop()  # its start folds that save: its journal is empty
        for d in (first, second):
            for name in STORE_FILES:
                if os.path.exists(os.path.join(original, name)):
                    shutil.copyfile(os.path.join(original, name), os.path.join(d, name))
        for d, slot, density, key in ((first, 2, 1111, "0B 0B"), (second, 5, 3333, "0C 0C")):
            fw = booted(exe, d)
            for line in ("access dev", "prm hazardous media enable", f"prm media copy {slot} Density {density}",
                         f"stg write flash 5557 {key}"):
                done(fw, line)
            fw.stop()
        for name in ("STGBBRAM.BIN.jnl", "STGFLS.BIN.jnl"):
            shutil.copyfile(os.path.join(second, name), os.path.join(first, name))
        with booted(exe, first) as fw:
            out = fw.output
            for medium, journal in (("BBRam", "STGBBRAM.BIN.jnl"), ("FLASH", "STGFLS.BIN.jnl")):
                assert f"{medium} Nvs: journal {journal} belongs to another store file - " in out, out
                assert f"{medium} Nvs: the journal as found is kept as {journal}.lost\n" in out, out
            done(fw, "access dev")
            assert re.search(r"Density\[2\]\s+1111\s", done(fw, "prm media copy 2 Density")), fw.output
            assert re.search(r"Density\[5\]\s+2750\s", done(fw, "prm media copy 5 Density")), fw.output
            assert "Data:\n0B 0B " in done(fw, "stg read flash 5557"), fw.output
            reported(fw, "*** Unsolicited Message 33627 ")
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    run_tests([every_cut_keeps_both_saves, journal_losses_are_said_on_the_medium_line,
               a_whole_save_beyond_an_unreadable_one_is_named,
               cut_without_its_journal_names_the_loss,
               another_stores_file_names_only_keys_that_exist, a_copys_journal_is_another_stores])
