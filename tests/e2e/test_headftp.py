"""Head images dropped by FTP into the head's download folder, default build
(simulated head): refused at once, reported on the console, deleted."""
import os
import shutil
import struct
import tempfile
import time

from harness import run_tests
from test_network import booted, run


def word_image(words):
    """Length in words, the words, their 16-bit sum; most significant byte first."""
    data = [(i * 31 + 7) & 0xFFFF for i in range(words)]
    return struct.pack(">I", words) + struct.pack(f">{words}H", *data) + struct.pack(">H", sum(data) & 0xFFFF)


def listing(url):
    r = run(["curl", "-sS", url])
    assert r.returncode == 0, r.stderr
    return r.stdout


def gone(url, name):
    # The report is printed just before the file is deleted.
    for _ in range(40):
        if name not in listing(url):
            return True
        time.sleep(0.05)
    return False


def drops_without_a_real_head(exe):
    fw, ftp, _ = booted(exe)
    work = tempfile.mkdtemp(prefix="tarn-headftp-")
    try:
        src = os.path.join(work, "head.bin")
        with open(src, "wb") as f:
            f.write(word_image(500))
        url = f"ftp://tarn:tarn@127.0.0.1:{ftp}/"
        folder = url + "Download/CV2/"
        assert "CV2" in listing(url + "Download/"), "the head's download folder is missing"

        # An image for the head: only a real head on the RS422 link can take it.
        r = run(["curl", "-sS", "-T", src, folder + "head.bin"])
        assert r.returncode == 0, r.stderr
        fw.expect("*** Unsolicited Message 46705")
        assert gone(folder, "head.bin"), listing(folder)

        # A name that is not an image is refused for its name.
        r = run(["curl", "-sS", "-T", src, folder + "head.bi"])
        assert r.returncode == 0, r.stderr
        fw.expect("*** Unsolicited Message 46725")
        assert gone(folder, "head.bi"), listing(folder)

        # Outside the head's folder a file is only a file.
        mark = len(fw.output)
        r = run(["curl", "-sS", "-T", src, url + "Download/head.bin"])
        assert r.returncode == 0, r.stderr
        out, ok = fw.command("head")
        assert ok and "The exposure head is online (simulation mode)" in out, out
        assert "head.bin" in listing(url + "Download/")
        assert "Unsolicited Message" not in fw.output[mark:], fw.output[mark:]
    finally:
        fw.stop()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    run_tests([drops_without_a_real_head])
