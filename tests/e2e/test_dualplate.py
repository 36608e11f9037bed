"""The dual-plate machine (its option switched on after a first start
without it) with two 450 x 300 mm plates on the drum: a "Plot Start" of two
images (tags 2 and 40) images plate 1 for the first and plate 2 for the
second, each image running its whole road; a plate job of two plates (a
group of two images, one per plate) ends each image 128/16."""
import struct

from harness import run_tests
from plateroad import JOB, PATTERN, STEP, flushed, folded, road, statuses_of
from wsclient import img_params, img_start, tlv

# Each road images on the real-time clock (minutes a round): once each.
ROUNDS = 1
# Two plates of media slot 1 (type 9), 450 x 300 mm, 300 um, media position 3.
TWO_PLATES = tlv([(1, 5, 2), (3, 9, 1), (5, 1, 1), (6, 450000, 4), (7, 300000, 4), (10, 300, 2), (22, 3, 1)])
# Test pattern 12 over 25.4 x 10 mm at 2400 dpi, the slave's as well.
PLOT = tlv([(1, 5, 2), (2, 7, 2), (40, 8, 2), (25, 2400, 2), (26, 2400, 2), (27, 25400, 4), (28, 10000, 4),
            (19, 12, 2), (41, 25400, 4), (42, 10000, 4), (45, 12, 2)])
# A job's plate: media type 1, 450 x 300 mm, 300 um, two stacks at locations 1 and 2.
JOB_PLATES = [(32, 1, 1), (41, 450, 2), (42, 300, 2), (30, 300, 2), (65, 2, 1), (75, 3, 1)]


def both_plates_imaged(fw):
    """The plot controller's steps name each plate of the load once."""
    out = fw.output
    for plate in (1, 2):
        assert out.count("PlateId = %d, MediaCount = 2\n" % plate) == ROUNDS, out[-4000:]


def two_image_plot_start(exe):
    with road(exe, options=("dual-plate",)) as (fw, c):
        flushed(c)
        out, done = fw.command("verbose level srv all MPC")
        assert done, out
        assert c.command(1339, TWO_PLATES).code == 0
        c.wait_unsolicited(267, lambda p: p.payload == struct.pack(">HH", 5, 2), JOB)
        assert c.command(1340, tlv([(1, 5, 2)])).code == 0
        for _ in range(ROUNDS):
            mark = c.mark()
            r = c.command(1343, PLOT)
            assert r.code == 0 and r.payload == b"", r
            for image in (7, 8):
                c.wait_image_status(128, None, image, JOB)
            for image in (7, 8):
                pairs = folded(statuses_of(c, image, mark))
                assert pairs == [(48, 304), (80, 304), (96, 320), (128, 320)], (image, pairs)
            # The second plate is imaged once the first plot has ended.
            history = [struct.unpack(">HH", p.payload[:4]) for p in c.history[mark:] if p.code == 256]
            assert history.index((7, 128)) < history.index((8, 80)), history
            assert c.command(1344, tlv([(2, 7, 2), (40, 8, 2)]), timeout=STEP).code == 0
        both_plates_imaged(fw)


def road_a_two_plates(exe):
    with road(exe, options=("dual-plate",)) as (fw, c):
        flushed(c)
        out, done = fw.command("verbose level srv all MPC")
        assert done, out
        for n in range(ROUNDS):
            first, second = 0x41 + 2 * n, 0x42 + 2 * n
            mark = c.mark()
            r = c.command(1321, struct.pack(">HBBBHBBHBB", 1, 2, 4, 13, first, 1, 1, second, 1, 2))
            assert r.code == 0, r
            for image in (first, second):
                assert c.command(1280, img_start(image, 1, JOB_PLATES + PATTERN)).code == 0
            for image in (first, second):
                assert c.command(1282, img_params(image)).code == 0
            for image in (first, second):
                c.wait_image_status(128, 16, image, JOB)
            for image in (first, second):
                pairs = folded(statuses_of(c, image, mark))
                assert pairs[-2:] == [(96, 320), (128, 16)] and all(s < 4096 for s, _ in pairs), (image, pairs)
                end = c.command(1281, struct.pack(">H", image))
                assert end.code == 0 and len(end.payload) == 1, (image, end)
            assert c.command(1322, struct.pack(">H", 1)).code == 0
        both_plates_imaged(fw)


if __name__ == "__main__":
    run_tests([two_image_plot_start, road_a_two_plates])
