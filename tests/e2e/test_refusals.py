"""Lines a user types that the machine cannot carry out end with a result line
that says so, and the firmware stays up: a stepper setting whose motor has
no board to take it is stored and said not applied; a bay load whose
contents the bay cannot take is refused before anything runs, and one the
full disk refuses at its end fails with the store's code; bay loads while
the disk fills are each taken whole or not at all, also across a restart;
two bay loads typed at once each keep their own bay; a flyoff clear the
full disk refused is made by the hood once there is room."""
import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))

from fulldisk import FullDiskRun, bay_config, booted, tmpfs_possible, typed  # noqa: E402
from harness import Firmware, console_command, free_port, names_code, run_tests  # noqa: E402
from wsclient import WsClient  # noqa: E402

PROMPT = "Vantor QXL AL>> "
NOT_STORED = "Storage medium file could not be saved - change not stored"
MEDIA = ("access dev", "prm hazardous media enable", "prm media copy 1 Name Plate", "prm mhmedia copy 1 Name Plate")


def answered(fw, line, prompt):
    """The firmware still reads its console: a display command completes."""
    out, rest = console_command(fw, line, prompt)
    assert rest.startswith(" Complete"), (line, out, rest)
    return out


def autoloader_machine(exe, workdir):
    """A folder whose machine has the autoloader and the multi-cassette unit."""
    for prompt, option in (("Vantor QXL>> ", "autoloader"), ("Vantor QXL CL>> ", "mcu")):
        with booted(exe, workdir) as fw:
            console_command(fw, "access expert", prompt)
            console_command(fw, "option %s enable" % option, prompt)
        os.remove(os.path.join(workdir, "STGFILES.LCK"))


def listed(fw, table, name, prompt):
    """The value `prm <table>` lists for `name`."""
    out = answered(fw, "prm " + table, prompt)
    row = [line for line in out.splitlines() if line.split()[1:2] == [name]]
    assert row, (name, out)
    return row[0].split()[2]


def stepper_keys_are_stored_and_said_not_applied(exe):
    """No stepper board answers on these machines: each changed key is stored,
    the line names the motor whose settings were not applied with its code,
    and the command completes as for any stored value."""
    rows = {"Vantor QXL>> ": [("prm", "mh", "ZStageMSR", "8", "ZStage"),
                              ("prm", "mh", "ZStageGain", "0.300", "ZStage"),
                              ("set", "mh", "ZStageSPM", "900.000", "ZStage")],
            PROMPT: [("prm", "mhauto", "FetcherGain", "4.000", "Fetcher"),
                     ("set", "mhauto", "LoadTableMSR", "8", "LoadTable"),
                     ("prm", "mhauto", "UnloadTableSPM", "2.000", "UnloadTable"),
                     ("prm", "mhauto", "EjectorMSR", "2", "Ejector"),
                     ("set", "mhauto", "PunchSPM", "150000.000", "Punch")]}
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        for prompt in ("Vantor QXL>> ", PROMPT):
            if prompt == PROMPT:
                autoloader_machine(exe, work)
            with booted(exe, work) as fw:
                for verb, table, name, value, motor in rows[prompt]:
                    line = "%s %s %s %s" % (verb, table, name, value)
                    out, rest = console_command(fw, line, prompt)
                    assert rest.startswith(" Complete"), (line, out, rest)
                    assert "Stepper %s settings not applied (" % motor in out, (line, out)
                    assert "Firmware Error" not in out, (line, out)
                    assert listed(fw, table, name, prompt) == value, line
            os.remove(os.path.join(work, "STGFILES.LCK"))
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bay(fw, n):
    out = answered(fw, "bay %d" % n, PROMPT)
    return out[out.index("Bay Contents"):]


def bay_loads_keep_their_own_bay_and_bad_contents_are_refused(exe):
    """Two bay loads typed at once each store their own bay; contents outside
    the plate range, or a bay that never had any, are refused with the media
    handler's 40625 before anything is loaded, the bay as it was."""
    work = tempfile.mkdtemp(prefix="tarn-e2e-")
    try:
        autoloader_machine(exe, work)
        with booted(exe, work) as fw:
            for line in MEDIA:
                answered(fw, line, PROMPT)
            # Both lines reach the console together: the second is read while
            # the first one's request runs.
            fw.send("bay 1 load 5 m 1030 s 800 t 300 mi 1\rbay 2 load 7 m 700 s 600 t 200 mi 1\r")
            for _ in range(2):
                found, before = fw.expect_any(["*** Command Complete", "*** Command Failed"], 120)
                assert found.endswith("Complete"), before
            one, two = bay(fw, 1), bay(fw, 2)
            for view, main, sub, thick, quantity in ((one, 1030, 800, 300, 5), (two, 700, 600, 200, 7)):
                assert "MainScan length     : %d.000 mm" % main in view, view
                assert "SubScan length      : %d.000 mm" % sub in view, view
                assert "Thickness           : %d microns" % thick in view, view
                assert "Quantity: %d\n" % quantity in view, view
                assert "Bay Opened Count: 1\n" in view, view

            empty = bay(fw, 3)
            for n, line in ((3, "bay 3 load 5"), (3, "bay 3 load 5 m 2000 s 800 t 300 mi 1"),
                            (1, "bay 1 load 5 m 2000 s 800 t 300 mi 1")):
                before = empty if n == 3 else one
                out, rest = console_command(fw, line, PROMPT)
                assert rest.startswith(" Failed: 40625"), (line, out, rest)
                assert "Load command queued" not in out, (line, out)
                assert bay(fw, n) == before, line
            assert "! No Scheduled Media !" in answered(fw, "scheduler", PROMPT)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def bay_load_refused_by_a_full_disk_fails_and_leaves_the_bay(exe):
    """On a full disk the store takes changes until the room left in its
    files is used up ("Bay Config Set" over the link until it is refused):
    a console bay load then runs, and the store refusing its bay at the end
    fails the command with 33625, the bay as it was; once there is room the
    same load goes in."""
    if not tmpfs_possible():
        print("SKIP bay_load_refused_by_a_full_disk_fails_and_leaves_the_bay: no tmpfs can be mounted here")
        return
    with FullDiskRun() as run:
        source = run.source
        autoloader_machine(exe, source)
        with booted(exe, source) as fw:
            # Loaded once: the cassette's own state, saved on the way, is then
            # already what the loads below leave it.
            for line in MEDIA + ("bay 1 load 5 m 1030 s 800 t 300 mi 1",):
                answered(fw, line, PROMPT)
        port = free_port()
        proc, console = run.start(exe, port)
        console.expect("Machine Serial Number:")
        folder = f"/proc/{proc.pid}/cwd"
        assert os.statvfs(folder).f_bavail == 0

        def command(line):
            return typed(proc, console, line)

        def view():
            out, rest = command("bay 1")
            assert rest.startswith("Complete"), (out, rest)
            return out[out.index("Bay Contents"):]

        assert command("access dev")[1].startswith("Complete")
        with WsClient(port) as c:
            assert c.command(16).code == 0
            taken = 0
            while c.command(1296, bay_config(9 + taken % 50, 660 if taken % 2 else 1130, 1)).code == 0:
                taken += 1
                assert taken < 5000, "the full disk took every change"
        before = view()
        assert "Bay Opened Count: %d\n" % (taken % 256) in before, (taken, before)
        for _ in range(2):
            out, rest = command("bay 1 load 3 m 900 s 800 t 300 mi 1")
            assert rest.startswith("Failed: 33625"), (out, rest)
            assert NOT_STORED in console.expect("]"), rest
            assert view() == before
        os.remove(os.path.join(folder, "filler"))
        out, rest = command("bay 1 load 3 m 900 s 800 t 300 mi 1")
        assert rest.startswith("Complete"), (out, rest)
        after = view()
        assert "MainScan length     : 900.000 mm" in after and "Quantity: 3\n" in after, after
        assert "Bay Opened Count: %d\n" % ((taken + 1) % 256) in after, after


def journal_room_left(path):
    """Bytes a battery-backed store journal still takes before it is folded:
    its records end at its last non-zero byte, its room of zeros after them."""
    data = open(path, "rb").read()
    end = len(data.rstrip(b"\0"))
    return len(data) - 32 - end


def bay_loads_while_the_disk_fills_are_whole_or_not_at_all(exe):
    """Console bay loads, each with other contents in all of the bay's keys,
    on a 2 MB folder filled to its last block: the store's journal passes
    its room, its fold meets the full disk and the saves go on into what is
    left of its last block until the disk refuses one. Each load is taken
    whole - the bay view and the store hold all of it - or fails with the
    store's 33625 and the bay stays whole as the load before left it. A
    restart in the same folder finds the bay whole, as the last load taken
    left it."""
    if not tmpfs_possible():
        print("SKIP bay_loads_while_the_disk_fills_are_whole_or_not_at_all: no tmpfs can be mounted here")
        return
    with FullDiskRun() as run:
        source = run.source
        autoloader_machine(exe, source)
        port = free_port()
        with Firmware(exe, [f"-port={port}", "-ftpport=0", "-telnetport=0"], workdir=source) as fw:
            fw.expect("Machine Serial Number:")
            fw.line("")
            fw.expect(">> ")
            for line in MEDIA + ("prm media copy 2 Name Other", "prm mhmedia copy 2 Name Other",
                                 "bay 1 load 5 m 1030 s 800 t 300 mi 1"):
                answered(fw, line, PROMPT)
            # Its journal brought near the end of its room by "Bay Config Set"
            # over the link, quicker than console loads: a few loads on, it
            # is folded, or would be.
            journal = os.path.join(source, "STGBBRAM.BIN.jnl")
            with WsClient(port) as c:
                assert c.command(16).code == 0
                sets = 0
                while journal_room_left(journal) > 1500:
                    assert c.command(1296, bay_config(9 + sets % 50, 660 if sets % 2 else 1130, 1)).code == 0
                    sets += 1
                    assert sets < 2000, "the journal never came near its end"
        proc, console = run.start(exe, free_port(), size="2m")
        console.expect("Machine Serial Number:")
        assert os.statvfs(f"/proc/{proc.pid}/cwd").f_bavail == 0

        def command(line):
            return typed(proc, console, line)

        def bay_now():
            """Index, quantity, thickness, mainscan, subscan of bay 1 as the
            bay view shows them, and the six keys as the store holds them."""
            out, rest = command("bay 1")
            assert rest.startswith("Complete"), (out, rest)
            view = out[out.index("Bay Contents"):]
            shown = []
            for label, unit in (("Media Index         : ", " ("), ("Quantity: ", "\n"),
                                ("Thickness           : ", " microns"), ("MainScan length     : ", ".000 mm"),
                                ("SubScan length      : ", ".000 mm")):
                at = view.index(label) + len(label)
                shown.append(int(view[at:view.index(unit, at)]))
            out, rest = command("prm bay")
            assert rest.startswith("Complete"), (out, rest)
            stored = {line.split()[1]: line.split()[2] for line in out.splitlines() if line.startswith("bay ")}
            return shown, [int(stored[name]) for name in ("MediaIndex", "MediaQuantity", "MediaThickness",
                                                           "MediaMainScan", "MediaSubScan", "MediaStacks")]

        assert command("access dev")[1].startswith("Complete")
        shown, stored = bay_now()
        assert shown == stored[:5], (shown, stored)
        kept, refused = stored, False
        for n in range(1, 80):
            load = [1 + n % 2, 10 + n, 150 + n, 700 + n, 400 + n, 0]
            out, rest = command("bay 1 load %d m %d s %d t %d mi %d" % (load[1], load[3], load[4], load[2], load[0]))
            if rest.startswith("Complete"):
                kept = load
            else:
                assert names_code("Failed: " + rest, 33625), (n, out, rest)
                refused = True
            shown, stored = bay_now()
            assert stored == kept and shown == kept[:5], (n, rest, kept, shown, stored)
            if refused:
                break
        assert refused, "the full disk took every load"

        proc.stdin.write(b"reset cold\r")
        proc.stdin.flush()
        console.expect("Full (cold) device reset: the firmware restarts.\n")
        console.expect("Machine Serial Number:")
        shown, stored = bay_now()
        assert stored == kept and shown == kept[:5], (kept, shown, stored)


def flyoff_clear_the_full_disk_refused_is_made_by_the_hood_once_there_is_room(exe):
    """A stored flyoff raised at start on a full disk: closing the hood after
    opening it cannot store the clear, which is said, and the flyoff display
    still tells the operator to open the back panel. Once there is room the
    next opening and closing of the hood clears it, and it stays cleared
    over a restart."""
    if not tmpfs_possible():
        print("SKIP flyoff_clear_the_full_disk_refused_is_made_by_the_hood_once_there_is_room: "
              "no tmpfs can be mounted here")
        return
    latched = "Flyoff detected:        True\nFlyoff detected, open back panel and remove media\n"
    cleared = "Flyoff detected:        False\n"
    with FullDiskRun() as run:
        with booted(exe, run.source) as fw:
            console_command(fw, "prm prd copy 1 Flyoff all value 1")
        proc, console = run.start(exe, free_port())
        console.expect("Machine Serial Number:")
        console.expect("***Flyoff detected!***")
        folder = f"/proc/{proc.pid}/cwd"
        assert os.statvfs(folder).f_bavail == 0

        def command(line):
            out, rest = typed(proc, console, line)
            assert rest.startswith("Complete"), (line, out, rest)
            return out[out.index(line) + len(line):].lstrip("\r\n")

        def hood_opened_and_closed(done):
            """Opens and closes the rear hood until `done()` holds: the flyoff
            task looks at the panels now and then, and must see it open."""
            for _ in range(5):
                command("scan SAF_PanelRearHoodClosed force 0")
                time.sleep(1)
                command("scan SAF_PanelRearHoodClosed force 1")
                deadline = time.monotonic() + 5
                while time.monotonic() < deadline:
                    if done():
                        return
                    time.sleep(0.2)
            raise AssertionError("the hood's opening and closing never took effect")

        command("access dev")
        # The room left in the store's files used up: the full disk refuses
        # the next change.
        for n in range(5000):
            out, rest = typed(proc, console, "set prd CustomerName ACME%d" % (n % 2))
            if not rest.startswith("Complete"):
                assert names_code("Failed: " + rest, 33625), (out, rest)
                break
        else:
            raise AssertionError("the full disk took every change")
        # The other panel closed and the 24 V supply on, as the flyoff's
        # clear needs them.
        command("scan SAF_PanelAwaySideClosed force 1")
        command("scan SAF_&24V+ force 1")
        assert command("flyoff") == latched
        start = len(console.text())
        hood_opened_and_closed(lambda: names_code(console.text()[start:], 33625))
        assert command("flyoff") == latched
        os.remove(os.path.join(folder, "filler"))
        hood_opened_and_closed(lambda: command("flyoff") == cleared)

        proc.stdin.write(b"reset cold\r")
        proc.stdin.flush()
        console.expect("Full (cold) device reset: the firmware restarts.\n")
        console.expect("Machine Serial Number:")
        assert command("flyoff") == cleared


run_tests([stepper_keys_are_stored_and_said_not_applied,
           bay_loads_keep_their_own_bay_and_bad_contents_are_refused,
           bay_load_refused_by_a_full_disk_fails_and_leaves_the_bay,
           bay_loads_while_the_disk_fills_are_whole_or_not_at_all,
           flyoff_clear_the_full_disk_refused_is_made_by_the_hood_once_there_is_room])
