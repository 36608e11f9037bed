"""Parameters live in the storage files and survive a restart."""
import os
import re
import shutil
import tempfile
import time

from harness import Firmware, names_code, run_tests


def printed(fw, text, timeout=60.0):
    """Waits until `text` is anywhere in the output, before the last match or after it."""
    deadline = time.monotonic() + timeout
    while text not in fw.output:
        assert time.monotonic() < deadline, (text, fw.output)
        time.sleep(0.1)


def reported(fw, code, timeout=60.0):
    """Waits until a boot error is reported: that happens once the firmware
    runs, before or after its first prompt."""
    printed(fw, f"Unsolicited Message {code} ", timeout)


def booted(exe, workdir, args=()):
    fw = Firmware(exe, args, workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    return fw


def parameter_survives_restart(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            table, ok = fw.command("prm all", timeout=90.0)
            assert ok and "CustomerName" in table and "CanBaud" in table, table
            out, ok = fw.command("set prd CanBaud 250")
            assert ok and "'prd CanBaud' changed from 500 to 250 KHz" in out, out
            assert fw.command("set prd CustomerName ACME")[1]
        assert os.path.getsize(os.path.join(workdir, "STGFLS.BIN")) == 262160
        assert os.path.getsize(os.path.join(workdir, "STGBBRAM.BIN")) == 262148
        with booted(exe, workdir) as fw:
            table, ok = fw.command("prm prd")
            assert ok, table
            rows = {line.split()[1]: line for line in table.splitlines() if line.startswith("prd ")}
            assert rows["CanBaud"].split()[2] == "250", rows["CanBaud"]
            assert '"ACME"' in rows["CustomerName"], rows["CustomerName"]
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def storage_status_lines(exe):
    with Firmware(exe) as fw:
        fw.expect("VERIFIED OK")
        fw.expect("*** Firmware Subsystems Init Complete ***")
        fw.expect("Machine Serial Number:")
        fw.line("")
        fw.expect(">> ")
        out, ok = fw.command("stg status flash")
        assert ok, out
        for label in ("FLASH NVS Status:", "Storage Size:         65536 bytes", "Used Storage:", "Free Storage:",
                      "Active Keys:", "Deleted Keys:", "RAM Table Size:        2000", "Primary Status:",
                      "Secondary Status:"):
            assert label in out, (label, out)


def flipped_bit_is_recovered_and_named(exe):
    """One flipped bit in a parameter's key: the good copy wins and the key is named."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            assert fw.command("set prd CanBaud 250")[0]
        # The save went to the journal; the next start folds it into the file.
        assert os.path.getsize(os.path.join(workdir, "STGBBRAM.BIN.jnl")) > 0
        with booted(exe, workdir):
            pass
        path = os.path.join(workdir, "STGBBRAM.BIN")
        data = bytearray(open(path, "rb").read())
        at = data.find(bytes([0x52, 0x04, 0x02, 0x00, 0xFA, 0x00, 0xFF]))  # key 1106, 250
        assert 0 <= at < 131072, at
        data[at] ^= 1  # the key's low byte: 1106 reads as 1107 in partition 1
        open(path, "wb").write(data)
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect("Size:131072 bytes RECOVERED OK\nBBRam Nvs: key 1106 restored from the other partition\n")
            fw.expect("*** Firmware Subsystems Init Complete ***")
            fw.expect("Machine Serial Number:")
            fw.line("")
            fw.expect(">> ")
            table, ok = fw.command("prm prd")
            assert ok, table
            rows = {line.split()[1]: line for line in table.splitlines() if line.startswith("prd ")}
            assert rows["CanBaud"].split()[2] == "250", rows["CanBaud"]
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def zeroed_file_is_refused_and_kept(exe):
    """A store file that holds only zeros stops the start-up and stays as it is."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        path = os.path.join(workdir, "STGBBRAM.BIN")
        with open(path, "wb") as f:
            f.write(bytes(262148))
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect("BBRam Nvs: file STGBBRAM.BIN cannot be used - it holds only zero bytes; "
                      "it is left untouched\n")
            assert fw.wait_exit() != 0
            assert "Storage file STGBBRAM.BIN unusable - left untouched" in fw.errors, fw.errors
        assert open(path, "rb").read() == bytes(262148)
        assert not os.path.exists(os.path.join(workdir, "STGFLS.BIN"))
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def damaged_store_is_kept_as_said(exe):
    """Both copies of a record damaged: the key is lost, and the file as found is
    kept under the name the start-up gives, through later saves and starts."""
    for name, label, second in (("STGBBRAM.BIN", "BBRam", 131072), ("STGFLS.BIN", "FLASH", 131080)):
        workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
        try:
            with booted(exe, workdir):
                pass
            path = os.path.join(workdir, name)
            data = bytearray(open(path, "rb").read())
            length = data[2] | data[3] << 8
            assert data[second:second + 8] == data[0:8] and 0 < length < 1000, (name, data[0:8])
            data[8] ^= 0x01  # the first record's data, in both partitions
            data[second + 8] ^= 0x02
            open(path, "wb").write(data)
            kept = os.path.join(workdir, name + ".lost")
            with Firmware(exe, workdir=workdir) as fw:
                fw.expect("RECOVERED - KEYS LOST\n", 30)
                fw.expect("%s Nvs: the file as found is kept as %s.lost\n" % (label, name))
                fw.expect("*** Firmware Subsystems Init Complete ***")
                fw.expect("Machine Serial Number:")
                fw.line("")
                fw.expect(">> ")
                assert open(kept, "rb").read() == bytes(data)
                out, ok = fw.command("set prd CanBaud 250")
                assert ok, out
                assert open(kept, "rb").read() == bytes(data)
            with booted(exe, workdir) as fw:
                assert "kept as" not in fw.output
            assert open(kept, "rb").read() == bytes(data)
            assert not os.path.exists(kept + ".2")
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


def prd_rows(fw):
    table, ok = fw.command("prm prd")
    assert ok, table
    return {line.split()[1]: line for line in table.splitlines() if line.startswith("prd ")}


def journal_from_another_store_is_kept_not_replayed(exe):
    """Another machine's journal copied beside this store: named as a loss,
    kept as found, and none of its values taken."""
    here = tempfile.mkdtemp(prefix="tarn-e2e-")
    there = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, here) as fw:
            assert fw.command("set prd CanBaud 250")[1]
        with booted(exe, there) as fw:
            assert fw.command("set prd CustomerName OTHER")[1]
        foreign = open(os.path.join(there, "STGBBRAM.BIN.jnl"), "rb").read()
        shutil.copyfile(os.path.join(there, "STGBBRAM.BIN.jnl"), os.path.join(here, "STGBBRAM.BIN.jnl"))
        with Firmware(exe, workdir=here) as fw:
            fw.expect("BBRam Nvs: journal STGBBRAM.BIN.jnl belongs to another store file - its ")
            fw.expect(" save(s) not replayed, and any saves since the last fold are lost\n"
                      "BBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n")
            fw.expect("*** Firmware Subsystems Init Complete ***")
            fw.expect("Machine Serial Number:")
            fw.line("")
            fw.expect(">> ")
            reported(fw, 33627)
            # Each key its saves changed is named with what it holds now.
            named = named_keys(fw, fw.output, "another store's journal")
            assert any(m == "BBRam" for m, _, _ in named), fw.output
            rows = prd_rows(fw)
            assert "OTHER" not in rows["CustomerName"], rows["CustomerName"]
        assert open(os.path.join(here, "STGBBRAM.BIN.jnl.lost"), "rb").read() == foreign
        with booted(exe, here) as fw:
            assert "journal" not in fw.output, fw.output
    finally:
        shutil.rmtree(here, ignore_errors=True)
        shutil.rmtree(there, ignore_errors=True)


def flipped_bit_in_the_last_save_is_named_as_a_loss(exe):
    """The last save of a journal written whole, one bit flipped since: an
    acknowledged save is lost, named with 33627, not as a recovery."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            assert fw.command("set prd CanBaud 250")[1]
        path = os.path.join(workdir, "STGBBRAM.BIN.jnl")
        data = bytearray(open(path, "rb").read())
        # The last record: the last "IJCR" (little-endian magic) in the file.
        at = data.rfind(bytes([0x49, 0x4A, 0x43, 0x52]))
        assert at >= 32, at
        data[at + 16] ^= 0x08
        open(path, "wb").write(data)
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect(f"BBRam Nvs: journal STGBBRAM.BIN.jnl is damaged at byte {at} - the save there and 0 later "
                      "save(s) dropped")
            fw.expect("BBRam Nvs: the journal as found is kept as STGBBRAM.BIN.jnl.lost\n")
            fw.expect("*** Firmware Subsystems Init Complete ***")
            fw.expect("Machine Serial Number:")
            fw.line("")
            fw.expect(">> ")
            reported(fw, 33627)
            assert not names_code(fw.output, 33608), fw.output
            assert prd_rows(fw)["CanBaud"].split()[2] == "500"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def journal_removed_while_running_loses_nothing(exe):
    """The journal removed under the running firmware: the next save says so
    and writes the store anew; every acknowledged value is there after a restart."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            assert fw.command("set prd CanBaud 250")[1]
            os.remove(os.path.join(workdir, "STGBBRAM.BIN.jnl"))
            out, ok = fw.command("set prd CustomerName ACME")
            assert ok, out
            assert ("BBRam Nvs: journal STGBBRAM.BIN.jnl was removed or replaced while in use - the store file is "
                    "written anew\n") in out, out
        with booted(exe, workdir) as fw:
            rows = prd_rows(fw)
            assert rows["CanBaud"].split()[2] == "250", rows["CanBaud"]
            assert '"ACME"' in rows["CustomerName"], rows["CustomerName"]
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


JOURNAL_HEADER = 32


def flip_in_place(path, at):
    """One byte changed, the file written over in place (its inode kept)."""
    with open(path, "r+b") as f:
        f.seek(at)
        byte = f.read(1)[0]
        f.seek(at)
        f.write(bytes([byte ^ 0x01]))


def empty_but_identity(path):
    """Every byte zeroed in place but the last four (the file's identity)."""
    size = os.path.getsize(path)
    with open(path, "r+b") as f:
        f.write(bytes(size - 4))


def journal_records(path):
    """(start, end) of each save's record in a journal: magic, payload length,
    sequence, checksum, payload padded to 8 bytes, then an 8-byte trailer. A
    first record whose first range is the store's last four bytes is the
    journal's snapshot of its store, not a save."""
    data = open(path, "rb").read()
    records, at = [], JOURNAL_HEADER
    while at + 16 <= len(data) and data[at:at + 4] == b"IJCR":
        payload = int.from_bytes(data[at + 4:at + 8], "little")
        end = at + ((16 + payload + 7) & ~7) + 8
        records.append((at, end))
        at = end
    size = int.from_bytes(data[12:16], "little")
    if records and data[records[0][0] + 16:records[0][0] + 24] == (size - 4).to_bytes(4, "little") + (4).to_bytes(4, "little"):
        records.pop(0)
    return records


def acknowledged_saves(fw, flash_bytes, density):
    """One save to each medium as a service engineer types them."""
    assert fw.command("access dev")[1]
    out, ok = fw.command(f"stg write flash 699 {flash_bytes}")
    assert ok and "Key 699 successfully written to nvs." in out, out
    out, ok = fw.command(f"prm media copy 3 Density {density}")
    assert ok, out
    return out


def saves_are_there(fw, flash_bytes, density):
    assert fw.command("access dev")[1]
    out, ok = fw.command("stg read flash 699")
    assert ok and flash_bytes.upper() in out, out
    out, ok = fw.command("prm media copy 3 Density")
    assert ok and str(density) in out, out


# An FTP port that reads as the code for lost keys: start-up prints it (or,
# when another run holds it, the line saying the service stays off), and a
# start that names no loss must still read as one.
FTP_PORT_LIKE_A_CODE = ["-ftpport=33627"]


def store_changed_while_running_loses_nothing(exe):
    """The store files under the running firmware removed, replaced by another
    store's, or written over in place: the next save of each medium says so
    and writes its store anew before it answers, and after a restart every
    acknowledged save is there and nothing is named lost."""
    there = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, there) as fw:
            assert fw.command("prm hazardous media enable")[1]
            acknowledged_saves(fw, "11 11", 3010)
        cases = [
            ("a byte inside each journal's first record changed", "changed in place",
             lambda here: [flip_in_place(os.path.join(here, n), JOURNAL_HEADER + 20)
                           for n in ("STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")]),
            ("store files emptied in place but their identity", "changed in place",
             lambda here: [empty_but_identity(os.path.join(here, n)) for n in ("STGFLS.BIN", "STGBBRAM.BIN")]),
            ("journals overwritten by another store's", "changed in place",
             lambda here: [shutil.copyfile(os.path.join(there, n), os.path.join(here, n))
                           for n in ("STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")]),
            ("journals truncated", "changed in place",
             lambda here: [os.truncate(os.path.join(here, n), 0) for n in ("STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")]),
            ("store files removed", "removed or replaced",
             lambda here: [os.remove(os.path.join(here, n)) for n in ("STGFLS.BIN", "STGBBRAM.BIN")]),
            ("store files replaced by another store's", "removed or replaced",
             lambda here: [os.replace(shutil.copyfile(os.path.join(there, n), os.path.join(here, n + ".x")),
                                      os.path.join(here, n))
                           for n in ("STGFLS.BIN", "STGBBRAM.BIN")]),
        ]
        problems = []
        for name, how, change in cases:
            here = tempfile.mkdtemp(prefix="tarn-e2e-")
            try:
                with booted(exe, here) as fw:
                    assert fw.command("prm hazardous media enable")[1]
                    acknowledged_saves(fw, "66 66", 3001)
                    change(here)
                    acknowledged_saves(fw, "AA AA", 3002)
                    said = fw.output
                    acknowledged_saves(fw, "BB BB", 3003)
                with booted(exe, here, FTP_PORT_LIKE_A_CODE) as fw:
                    printed(fw, "127.0.0.1:33627")
                    if names_code(fw.output, 33627) or "lost" in fw.output or "VERIFIED OK" not in fw.output:
                        problems.append((name, "start-up", fw.output))
                    try:
                        saves_are_there(fw, "BB BB", 3003)
                    except AssertionError as e:
                        problems.append((name, "saves", str(e)))
                for medium in ("FLASH", "BBRam"):
                    if f"{medium} Nvs: " not in said or f" was {how} while in use - " not in said:
                        problems.append((name, "not said", medium))
            finally:
                shutil.rmtree(here, ignore_errors=True)
        assert not problems, problems
    finally:
        shutil.rmtree(there, ignore_errors=True)


STORE_FILES = ("STGFLS.BIN", "STGBBRAM.BIN", "STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")


def put_back(source, workdir):
    for name in os.listdir(workdir):
        if name.startswith("STG") and name != "STGFILES.LCK":
            os.remove(os.path.join(workdir, name))
    for name in STORE_FILES:
        shutil.copyfile(os.path.join(source, name), os.path.join(workdir, name))


def emptied_store_is_never_recovered_ok(exe):
    """Store files emptied in place but for their identity: a file whose
    partitions hold only zeros stops the start-up by name and is left as
    evidence; emptied under the running firmware, the next save of each
    medium writes it anew and nothing folded into it is lost."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            assert fw.command("prm hazardous media enable")[1]
            assert fw.command("set prd CanBaud 250")[1]
            acknowledged_saves(fw, "11 11", 3011)
        with booted(exe, workdir) as fw:  # the start folds the journals; one more save
            assert fw.command("set prd CustomerName ACME")[1]
        for name in STORE_FILES:
            shutil.copyfile(os.path.join(workdir, name), os.path.join(saved, name))
        # Stopped: both files emptied (BBRam is read first), then the flash alone.
        for emptied, label in ((("STGBBRAM.BIN", "STGFLS.BIN"), "BBRam"), (("STGFLS.BIN",), "Flash")):
            put_back(saved, workdir)
            for name in emptied:
                empty_but_identity(os.path.join(workdir, name))
            before = {n: open(os.path.join(workdir, n), "rb").read() for n in STORE_FILES}
            file = "STGBBRAM.BIN" if label == "BBRam" else "STGFLS.BIN"
            with Firmware(exe, workdir=workdir) as fw:
                fw.expect(f"{label} Nvs: file {file} cannot be used - both its partitions hold only zero bytes; "
                          "it is left untouched\n")
                assert fw.wait_exit(60) != 0
                assert "RECOVERED OK" not in fw.output and "VERIFIED OK" not in fw.output, fw.output
                assert f"Storage file {file} unusable - left untouched" in fw.errors, fw.errors
            assert {n: open(os.path.join(workdir, n), "rb").read() for n in STORE_FILES} == before, label
        # Running: emptied in place, two more saves, killed.
        put_back(saved, workdir)
        with booted(exe, workdir) as fw:
            for name in ("STGFLS.BIN", "STGBBRAM.BIN"):
                empty_but_identity(os.path.join(workdir, name))
            said = acknowledged_saves(fw, "AA AA", 3002)
            acknowledged_saves(fw, "BB BB", 3003)
        for line in ("FLASH Nvs: store file STGFLS.BIN was changed in place while in use - it is written anew\n",
                     "BBRam Nvs: store file STGBBRAM.BIN was changed in place while in use - it is written anew\n"):
            assert line in fw.output, (line, said)
        with booted(exe, workdir) as fw:
            rows = prd_rows(fw)
            assert rows["CanBaud"].split()[2] == "250", rows["CanBaud"]
            assert '"ACME"' in rows["CustomerName"], rows["CustomerName"]
            saves_are_there(fw, "BB BB", 3003)
            assert fw.output.count("VERIFIED OK") == 2, fw.output
            assert not names_code(fw.output, 33627) and "lost" not in fw.output, fw.output
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


def stored_value(fw, medium, key):
    """The bytes `stg read` gives for a key, or None when it is not stored."""
    out, ok = fw.command(f"stg read {medium} {key}")
    if not ok:
        assert names_code(out, 33600), out
        return None
    text = out.split("successfully read from Nvs - Data:\n", 1)[1]
    return " ".join(text.split())


def named_keys(fw, out, where):
    """The keys start-up named as having lost saves, (medium, key, what it
    holds), each checked against what the store gives now."""
    named = re.findall(r"(FLASH|BBRam) Nvs: key (\d+) - its dropped save\(s\) lost; (.*)\n", out)
    assert fw.command("access dev")[1]
    for medium, key, what in named:
        value = stored_value(fw, "flash" if medium == "FLASH" else "ram", key)
        if what == "no earlier saved value, its default applies":
            assert value is None, (where, key, value)
        else:
            shown = value.split()
            shown = " ".join(shown) if len(shown) <= 16 else " ".join(shown[:16]) + f" ... ({len(shown)} bytes)"
            assert what == "its earlier saved value applies: " + shown, (where, key, what, value)
    return named


def six_rounds_of_saves(exe, workdir, saved):
    """Six rounds of acknowledged saves over empty journals, the store then
    copied to `saved`; answers each journal's records. The last six records
    of each journal are the six rounds (the start may have saved before them)."""
    with booted(exe, workdir) as fw:
        assert fw.command("prm hazardous media enable")[1]
    with booted(exe, workdir) as fw:  # starts with empty journals
        for i in range(1, 7):
            acknowledged_saves(fw, f"{i:02X} {i:02X}", 3000 + i)
    records = {n: journal_records(os.path.join(workdir, n)) for n in ("STGFLS.BIN.jnl", "STGBBRAM.BIN.jnl")}
    assert all(len(r) >= 6 for r in records.values()), records
    for name in STORE_FILES:
        shutil.copyfile(os.path.join(workdir, name), os.path.join(saved, name))
    return records


def damaged_journal_names_what_each_key_holds(exe):
    """One byte of the third of six saves changed in each journal (a payload
    byte, the sequence field, the trailer): start-up names every key whose
    saves were dropped and what it holds now, and each line is true."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        records = six_rounds_of_saves(exe, workdir, saved)
        third = {n: len(r) - 4 for n, r in records.items()}
        for where, at in (("a payload byte", lambda start, end: start + 16 + 10),
                          ("the sequence field", lambda start, end: start + 8),
                          ("the trailer", lambda start, end: end - 4)):
            put_back(saved, workdir)
            for name, recs in records.items():
                flip_in_place(os.path.join(workdir, name), at(*recs[third[name]]))
            with booted(exe, workdir) as fw:
                out = fw.output
                for name, label in (("STGFLS.BIN.jnl", "FLASH"), ("STGBBRAM.BIN.jnl", "BBRam")):
                    line = (f"{label} Nvs: journal {name} is damaged at byte {records[name][third[name]][0]} - the "
                            f"save there and 3 later save(s) dropped, {third[name]} save(s) replayed\n")
                    assert line in out, (where, line, out)
                    assert os.path.exists(os.path.join(workdir, name + ".lost")), where
                reported(fw, 33627)
                named = named_keys(fw, out, where)
                assert ("FLASH", "699", "its earlier saved value applies: 02 02") in named, (where, out)
                assert any(m == "BBRam" for m, _, _ in named), (where, out)
                out, ok = fw.command("prm media copy 3 Density")
                assert ok and " 3002 " in out, (where, out)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


def damaged_journal_header_names_what_each_key_holds(exe):
    """One flipped bit in byte 20 of each journal's header (the store file it
    extends): nothing of it is replayed, and start-up names every key its
    saves would have changed, each with what it holds now; where no save in it
    can be read, it says so."""
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        records = six_rounds_of_saves(exe, workdir, saved)
        journals = {"STGFLS.BIN.jnl": "FLASH", "STGBBRAM.BIN.jnl": "BBRam"}
        for where, every_save in (("byte 20 alone", False), ("byte 20 and a byte of every save", True)):
            put_back(saved, workdir)
            for name in journals:
                flip_in_place(os.path.join(workdir, name), 20)
                for start, _ in records[name] if every_save else ():
                    flip_in_place(os.path.join(workdir, name), start + 16 + 10)
            with booted(exe, workdir) as fw:
                out = fw.output
                for name, label in journals.items():
                    assert f"{label} Nvs: journal {name} has a damaged header - its " in out, (where, out)
                    unread = (f"{label} Nvs: the saves in journal {name} cannot be read - the keys they changed "
                              "cannot be named\n")
                    assert (unread in out) == every_save, (where, out)
                    assert "may have held keys not named" not in out, (where, out)
                    assert os.path.exists(os.path.join(workdir, name + ".lost")), where
                reported(fw, 33627)
                named = named_keys(fw, out, where)
                if every_save:
                    assert not named, (where, out)
                else:
                    # Key 699 was first saved by those saves; a medium slot's density is a battery-backed key.
                    assert ("FLASH", "699", "no earlier saved value, its default applies") in named, (where, out)
                    assert any(m == "BBRam" for m, _, _ in named), (where, out)
                out, ok = fw.command("prm media copy 3 Density")
                assert ok and not any(f" {3000 + i} " in out for i in range(1, 7)), (where, out)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
# The lines the README promises for a flash partition rebuilt from the other
# at start-up; the test fills in the fields in angle brackets.
KEY_RESTORED = "FLASH Nvs: key <key> restored from the other partition"
PARTITION_RESTORED = "FLASH Nvs: partition 2 restored whole from partition 1 - <n> active record(s)"


def readme_promises(*lines):
    text = open(README, encoding="utf-8").read()
    for line in lines:
        assert line in text, ("README no longer says", line)


def flash_listing(fw):
    """The keys `stg list flash` shows, in storage order."""
    assert fw.command("access dev")[1]
    out, ok = fw.command("stg list flash")
    assert ok, out
    return [int(m) for m in re.findall(r"^ *(\d+) +\d+  [0-9A-F]*$", out, re.M)]


def flash_recovery_lines(out):
    """The lines start-up printed after the flash's "RECOVERED OK"."""
    head = "Size:65536 bytes RECOVERED OK\n"
    assert out.count(head) == 1, out
    lines = []
    for line in out.split(head, 1)[1].split("\n"):
        if not line.startswith("FLASH Nvs: "):
            break
        lines.append(line)
    return lines


def store_cut_at_rest_keeps_its_journals_saves(exe):
    """A store file cut short while the firmware is stopped (its end, its
    identity and part of its second partition gone; the flash file's second
    device gone whole) is still the store its journal extends: every
    acknowledged save since the last fold is read back, and nothing is named
    lost. The flash partition lost with the cut is restored from the other,
    and start-up names what it restored as the README says: every key whose
    copy went with the cut, or the partition whole when none of its records
    was left."""
    readme_promises(KEY_RESTORED, PARTITION_RESTORED)
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    saved = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            assert fw.command("access dev")[1]
            assert fw.command("prm hazardous media enable")[1]
            assert fw.command("prm media copy 3 Name Before")[1]
        with booted(exe, workdir) as fw:  # folded: the saves below are the journals' only
            assert fw.command("access dev")[1]
            assert fw.command("prm hazardous media enable")[1]
            for i in range(1, 6):
                out, ok = fw.command(f"prm media copy 2 Name A{i}")
                assert ok, out
                out, ok = fw.command(f"stg write flash 699 {i:02X} {i:02X}")
                assert ok and "Key 699 successfully written to nvs." in out, out
            listed = flash_listing(fw)
        # The flash's second partition held every key but 699 (which only the
        # journal's saves wrote) before the cut.
        assert listed[-1] == 699 and len(listed) > 2, listed
        for name in STORE_FILES:
            shutil.copyfile(os.path.join(workdir, name), os.path.join(saved, name))
        for name, length in (("STGBBRAM.BIN", 262148 - 1), ("STGBBRAM.BIN", 262148 - 4),
                             ("STGBBRAM.BIN", 262148 - 5), ("STGBBRAM.BIN", 262148 - 1000),
                             ("STGFLS.BIN", 70000)):
            where = f"{name} cut to {length} bytes"
            put_back(saved, workdir)
            os.truncate(os.path.join(workdir, name), length)
            with booted(exe, workdir) as fw:
                out = fw.output
                assert f"cannot read data from file {name}" in out, (where, out)
                assert "journal" not in out and not names_code(out, 33627), (where, out)
                if name == "STGFLS.BIN":
                    expected = [KEY_RESTORED.replace("<key>", str(key)) for key in listed[:-1]]
                    assert flash_recovery_lines(out) == expected, (where, out)
                    reported(fw, 33608)
                assert fw.command("access dev")[1]
                for medium_slot, value in ((2, "A5"), (3, "Before")):
                    out, ok = fw.command(f"prm media copy {medium_slot} Name")
                    assert ok and f'"{value}"' in out, (where, out)
                assert stored_value(fw, "flash", 699) == "05 05", where
            # The start wrote it whole again.
            assert os.path.getsize(os.path.join(workdir, name)) == {"STGBBRAM.BIN": 262148,
                                                                     "STGFLS.BIN": 262160}[name], where
        # A start that replayed the journal folds it: the store file holds
        # every key and the journal none, so the cut leaves nothing of the
        # second partition.
        put_back(saved, workdir)
        with booted(exe, workdir) as fw:
            listed = flash_listing(fw)
        assert journal_records(os.path.join(workdir, "STGFLS.BIN.jnl")) == []
        os.truncate(os.path.join(workdir, "STGFLS.BIN"), 70000)
        with booted(exe, workdir) as fw:
            out = fw.output
            assert not names_code(out, 33627), out
            assert flash_recovery_lines(out) == [PARTITION_RESTORED.replace("<n>", str(len(listed)))], out
            reported(fw, 33608)
            assert flash_listing(fw) == listed
            assert stored_value(fw, "flash", 699) == "05 05"
    finally:
        shutil.rmtree(workdir, ignore_errors=True)
        shutil.rmtree(saved, ignore_errors=True)


run_tests([parameter_survives_restart, storage_status_lines, flipped_bit_is_recovered_and_named,
           zeroed_file_is_refused_and_kept, damaged_store_is_kept_as_said,
           journal_from_another_store_is_kept_not_replayed, flipped_bit_in_the_last_save_is_named_as_a_loss,
           journal_removed_while_running_loses_nothing, store_changed_while_running_loses_nothing,
           emptied_store_is_never_recovered_ok, damaged_journal_names_what_each_key_holds,
           damaged_journal_header_names_what_each_key_holds, store_cut_at_rest_keeps_its_journals_saves])
