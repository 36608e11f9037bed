"""The firmware boots, shows every subsystem tag in order and stays up."""
import subprocess
import time

from harness import Firmware, run_tests

TAGS = ("MOP PRD MSG UTL STG FWD YFS PRM LCA\n405s TARNXs ERRs URTs NUCs PRDs SIF SIO DF1 IOS BOS "
        "NET SST STA HLT\nTDPC HIM YEH EHI DTL CRG RIF WMD GIM MIC MPC DRS SMC MDH MPI MDS\n"
        "OWB IBM DEB CAM CED PUN CTP VBS MOPs")


def boots_and_stays_up(exe):
    with Firmware(exe) as fw:
        fw.expect("\n*** Initializing Firmware Subsystems ***\n")
        fw.expect("NUC 405 TARNX MBOX ERR URT MON ")
        # Init routines may print their own lines between the tags; check order.
        for tag in TAGS.replace("\n", "\n ").split(" "):
            if tag:
                fw.expect(tag)
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        time.sleep(1.0)
        assert fw.proc.poll() is None, "firmware ended on its own"


def syntax_help_exits_zero(exe):
    for arg in ("/?", "/?x"):
        r = subprocess.run([exe, "nic=2", arg], capture_output=True, timeout=20)
        assert r.returncode == 0, r.returncode
        out = r.stdout.decode()
        assert out.startswith(f"\nSyntax:\n{exe} /? nic=x \n "), repr(out)
        assert "Initializing" not in out


run_tests([boots_and_stays_up, syntax_help_exits_zero])
