"""Parameters live in the storage files and survive a restart."""
import os
import shutil
import tempfile

from harness import Firmware, run_tests


def booted(exe, workdir):
    fw = Firmware(exe, workdir=workdir)
    fw.expect("*** Firmware Subsystems Init Complete ***")
    fw.expect("Machine Serial Number:")
    fw.line("")
    fw.expect(">> ")
    return fw


def parameter_survives_restart(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with booted(exe, workdir) as fw:
            table, ok = fw.command("prm all")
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


run_tests([parameter_survives_restart, storage_status_lines])
