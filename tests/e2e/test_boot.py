"""The firmware boots, shows every subsystem tag in order and stays up."""
import os
import re
import subprocess
import tempfile
import time

from harness import Firmware, console_command, console_ready, run_tests

TAGS = ("MOP PRD MSG UTL STG FWD YFS PRM LCA\n405s TARNXs ERRs URTs NUCs PRDs SIF SIO DF1 IOS BOS "
        "NET SST STA HLT\nTDPC HIM YEH EHI DTL CRG RIF WMD GIM MIC MPC DRS SMC MDH MPI MDS\n"
        "OWB IBM DEB CAM CED PUN CTP VBS MOPs")


def boots_and_stays_up(exe):
    with Firmware(exe, ["-nosuchoption=1"]) as fw:
        fw.expect("\n*** Initializing Firmware Subsystems ***\n")
        fw.expect("NUC 405 TARNX MBOX ERR URT MON ")
        # Init routines may print their own lines between the tags; check order.
        for tag in TAGS.replace("\n", "\n ").split(" "):
            if tag:
                fw.expect(tag)
        fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
        # An option it does not know is told before the monitor's greeting.
        fw.expect("Unknown command-line option ignored: -nosuchoption=1\n")
        fw.expect("\nNT-Vantor QXL TARN Firmware Firmware Diagnostic Monitor\n")
        # The media handler's start-up lines come before the verbose output
        # has the subsystems' tags.
        fw.expect("\nC ---: Stepper ZStage settings not applied (39103)\n")
        time.sleep(1.0)
        assert fw.proc.poll() is None, "firmware ended on its own"


def help_words(out):
    return set(re.findall(r"\S+", out.split("Available commands:", 1)[1].split("Type 'help", 1)[0]))


def starts_whole_and_help_lists_the_job_side(exe):
    """Every subsystem starts for real: no placeholder or stand-in speaks at
    start-up, and the monitor offers the job side's and the scheduler's
    commands (developer words once that access is open)."""
    with Firmware(exe) as fw:
        console_ready(fw)
        fw.line("")
        time.sleep(0.5)
        start = fw.output.lower()
        for word in ("placeholder", "stand-in", "stub", "not built", "not present"):
            assert word not in start, f"{word!r} at start-up:\n{fw.output}"
        words = help_words(console_command(fw, "help")[0])
        for word in ("image", "group", "lockout", "media", "init", "load", "unload", "loaded", "scheduler"):
            assert word in words, f"help lacks {word}: {sorted(words)}"
        out, _ = console_command(fw, "help scheduler")
        for word in ("scheduler mediatypes", "scheduler cycletest", "scheduler <media_instance> [cancel]"):
            assert word in out, f"help scheduler lacks {word}:\n{out}"
        console_command(fw, "access dev")
        words = help_words(console_command(fw, "help")[0])
        for word in ("latch", "wmd", "rif", "mpi"):
            assert word in words, f"developer help lacks {word}: {sorted(words)}"
        out, _ = console_command(fw, "help scheduler")
        for word in ("scheduler debug", "scheduler stats"):
            assert word in out, f"developer help scheduler lacks {word}:\n{out}"


def syntax_help_exits_zero(exe):
    for arg in ("/?", "/?x"):
        r = subprocess.run([exe, "nic=2", arg], capture_output=True, timeout=20)
        assert r.returncode == 0, r.returncode
        out = r.stdout.decode()
        assert out.startswith(f"\nSyntax:\n{exe} /? nic=x \n "), repr(out)
        assert "Initializing" not in out


def usage_help_starts_nothing(exe):
    """--help and -h print the options and exit 0 before anything starts: the
    folder it was asked in stays empty (no store files, no pipe, no lock)."""
    exe = os.path.abspath(exe)
    for arg in ("--help", "-h"):
        with tempfile.TemporaryDirectory(prefix="tarn-help-") as folder:
            r = subprocess.run([exe, "-port=0", arg], cwd=folder, capture_output=True, timeout=20)
            assert r.returncode == 0, (arg, r.returncode, r.stdout, r.stderr)
            out = r.stdout.decode()
            assert out.startswith(f"Usage: {exe} "), repr(out)
            for option in ("-server=", "-port=", "-netaddr=", "-ftpport=", "-telnetport=", "-urt<100-109>=",
                           "-urt<50-53>=", "-sifport=", "-run=", "nic=", "/?", "--help, -h"):
                assert option in out, (option, out)
            assert "Initializing" not in out, out
            assert os.listdir(folder) == [], os.listdir(folder)


run_tests([boots_and_stays_up, starts_whole_and_help_lists_the_job_side, syntax_help_exits_zero,
           usage_help_starts_nothing])
