"""The product layer as a person at the console sees it: start-up tags and
prompt, the option and simulation commands, and the version list."""
import shutil
import tempfile

from harness import Firmware, run_tests

PROMPT = "Vantor QXL>> "
NOTICE = "*** The machine must be reset for the option changes to take effect ***\n"


def started(fw):
    fw.expect("\n*** Initializing Firmware Subsystems ***\n")
    fw.expect("MOP PRD MSG ")
    fw.expect("NUCs PRDs SIF ")
    fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
    fw.expect("CAN Bus Baud Rate is 500KHz\n")


def command(fw, line, prompt=PROMPT):
    """Types a line (the monitor shows its prompt as the first key arrives) and
    answers what the command printed up to its result line."""
    fw.line(line)
    fw.expect(prompt + line)
    return fw.expect("*** Command").lstrip("\r\n")


def show(name, state, mark=""):
    return "%20s option is %s%s  \n" % (name, state, mark)


def startup_shows_tags_and_product_prompt(exe):
    with Firmware(exe) as fw:
        started(fw)
        out = command(fw, "list serial")
        assert "Machine Serial Number: **Not Available**\n" in out, out


def option_lists_and_changes_options(exe):
    with Firmware(exe) as fw:
        started(fw)
        command(fw, "access expert")
        out = command(fw, "option")
        assert out.startswith("Product Option commands\n-----------------------\n"
                              "option autoloader                      enable|disable\n"), repr(out)
        assert "option camera-edge-detect              enable|disable\n\nCurrent Options\n" in out, out
        assert show("Autoloader", "disabled") in out and show("Camera-Edge-Detect", "disabled") in out, out
        out = command(fw, "option punch enable")
        assert out.endswith("Punch option enabled successfully\n" + NOTICE), repr(out)
        out = command(fw, "option punch")
        assert out.endswith(show("Punch", "enabled", "***") + NOTICE), repr(out)
        out = command(fw, "option vmr enable")
        assert out.endswith("VMR option enabled successfully\n"), repr(out)
        out = command(fw, "option mcu enable")
        assert out.endswith("Error: Could not enable the MCU option because the Autoloader option is NOT enabled\n"), \
            repr(out)


def option_change_takes_effect_after_a_reset(exe):
    workdir = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        with Firmware(exe, workdir=workdir) as fw:
            started(fw)
            command(fw, "access expert")
            command(fw, "option autoloader enable")
            command(fw, "option punch enable")
        with Firmware(exe, workdir=workdir) as fw:
            fw.expect("\n*** Firmware Subsystems Init Complete ***\n")
            command(fw, "access expert", prompt="Vantor QXL CL>> ")  # the autoloader's prompt
            out = command(fw, "option punch", prompt="Vantor QXL CL>> ")
            assert out.endswith(show("Punch", "enabled")), repr(out)
            assert "***  " not in out and NOTICE not in out, repr(out)
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


def sim_shows_every_part_simulated(exe):
    with Firmware(exe) as fw:
        started(fw)
        command(fw, "access expert")
        out = command(fw, "sim")
        assert out.endswith("Current machine simulation status:\n"
                            "Carriage:      simulated\n"
                            "Drum:          simulated\n"
                            "Head:          simulated\n"
                            "Media Handler: simulated\n"
                            "Engine:        simulated\n"), repr(out)
        out = command(fw, "sim head disable")
        assert out.endswith(" Head simulation disabled successfully\n"), repr(out)
        out = command(fw, "sim head")
        assert out.endswith("Head:          normal\n"), repr(out)


def version_prints_the_sorted_list(exe):
    with Firmware(exe) as fw:
        started(fw)
        assert command(fw, "version") == ""
        out = fw.expect("*****Version Info End*****\n")
        lines = out[out.index("*****Version Info Start*****\n"):].splitlines()[1:]
        assert lines[0] == "SYSTEM 00h Product Name       = Vantor QXL Semi Auto", lines
        assert "TARN   00h Main Version       = 1.20.02 Production" in lines, lines
        assert "TARN   00h Build Number       = 16679" in lines, lines
        assert "TARN   00h Baseline Version   = 3715 Apr 10 2006" in lines, lines
        keys = [line[:10] for line in lines]
        assert keys.index("TARN   00h") > keys.index("SYSTEM 00h"), lines
        command(fw, "access dev")
        out = command(fw, "list version version")
        assert "FW PRD   Version 6.10    03-Apr-2006 Product Support Subsystem\n" in out, out


run_tests([startup_shows_tags_and_product_prompt, option_lists_and_changes_options,
           option_change_takes_effect_after_a_reset, sim_shows_every_part_simulated,
           version_prints_the_sorted_list])
