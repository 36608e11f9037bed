// Media selection through the media descriptors with its settings dump, and
// the query of the plate on the drum.
#include "MPCBOOT.h"
#include "Job/MDS/MDSPRIV.h"
#include "Job/MPI/MPI.h"
#include "MDH/MDHCTP.h"
#include "MPC/MPCCTPGC.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCTDP.h"

class MediaSelectTest : public PlotTest {};

TEST_F(MediaSelectTest, SelectionDumpsTheMediaAndPostsItsEvent) {
    u16 status = 1;
    MPC_MediaStart = MPC_MediaRequest{};
    MPC_MediaStart.media_type = 4;  // differs from the descriptor's type 1
    MPC_MediaStart.stack_id = 2;
    MPC_MediaStart.count = 3;
    MPC_MediaStart.instance = 7;
    MPC_MediaStart.sscan_len = 700000;
    // The plot's record has no carrier thickness, so no plot fills it: the
    // dump's carrier line is reached only here.
    MPC_MediaStart.carrier_thickness = 150;
    // Cleared so the selection is seen to fill them from the descriptor.
    MPC_Media.focus_learn = 0;
    MPC_Media.stroke_width = 0;
    Run([&] { status = MPCMEDIA_ParametersSet(nullptr, MPC_EVENT_MEDIA_EDGE_SETUP); });
    ASSERT_EQ(status, 0);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Using media 1 (Default) settings\n");
    EXPECT_HAS(out, "WARNING! Media types do not match - using image parameter!\n");
    EXPECT_HAS(out, "Media subscan length       = 700000 microns\n");
    EXPECT_HAS(out, "Media stack identifier     = 2\n");
    EXPECT_HAS(out, "Media count                = 3\n");
    EXPECT_HAS(out, "Media instance             = 7\n");
    EXPECT_HAS(out, "Media extra scanlines      = 1\n");
    EXPECT_HAS(out, "Media pattern identifier   = 0\n");
    EXPECT_HAS(out, "Media invert               = 0\n");
    EXPECT_HAS(out, "Media density              = 2700\n");
    EXPECT_HAS(out, "Media emissions intensity  = 1.000\n");
    EXPECT_HAS(out, "Carrier thickness          = 150 microns\n");
    EXPECT_HAS(out, "MIMID                      = 1\n");  // outside MIMID mode, the slot number
    // The dump keeps the documented order around the new lines.
    const size_t type = out.find("Media type "), invert = out.find("Media invert"), coeff = out.find("Media temp coeff"),
                 density = out.find("Media density"), emissions = out.find("Media emissions"),
                 pattern = out.find("Media pattern identifier"), carrier = out.find("Carrier thickness"),
                 thickness = out.find("Media thickness");
    EXPECT_LT(carrier, thickness);
    EXPECT_LT(type, invert);
    EXPECT_LT(invert, coeff);
    EXPECT_LT(density, emissions);
    EXPECT_LT(emissions, pattern);
    EXPECT_EQ(MPC_Media.measured_sscan, 762000u) << "a selection keeps what the plate last measured";
    EXPECT_EQ(MPC_Media.clamp_margins, 6096 + 7620) << "the product's edge margins";
    EXPECT_EQ(MPC_Media.lec_margin, 6096u);
    EXPECT_EQ(MPC_Media.tec_margin, 7620u);
    EXPECT_EQ(MPC_Media.focus_learn, 1) << "the descriptor's focus-learn flag";
    EXPECT_EQ(MPC_Media.stroke_width, 224) << "the descriptor's stroke";
    u8 changed = 0;
    EXPECT_EQ(MPCMEDIA_DescriptorGet(&changed)->type, 4u);
    EXPECT_EQ(changed, 0) << "media 1 is what the plot task started with";
    // The same media again is no change; the previous instance is kept.
    MPC_MediaStart.instance = 8;
    Run([&] { status = MPCMEDIA_ParametersSet(nullptr, 0); });
    EXPECT_EQ(status, 0);
    MPCMEDIA_DescriptorGet(&changed);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(MPC_Media.previous_instance, 7);
    // Clamped the other way round, the trailing margin leads.
    MPC_Gc.reverse_clamp = 1;
    Run([&] { status = MPCMEDIA_ParametersSet(nullptr, 0); });
    EXPECT_EQ(MPC_Media.lec_margin, 7620u);
    EXPECT_EQ(MPC_Media.tec_margin, 6096u);
    EXPECT_GT(MPC_Media.lec_shadow, MPC_Media.lec_margin);
}

TEST_F(MediaSelectTest, StartUpKnowsTheLargestImageOfTheStartUpMedia) {
    // 660000 µm less the 6096 + 7620 µm edge margins at 2400 DPI: 61066.2 pixels,
    // up to a multiple of 32; 762000 µm of subscan: 72000 scanlines.
    EXPECT_EQ(MPC_Image.max_mscan, 61088u);
    EXPECT_EQ(MPC_Image.max_sscan, 72000u);
}

// The plot task starts with media 1 selected, so the first plot of media 1
// is no change of media (a focus learn may then be skipped).
TEST_F(MediaSelectTest, TheTaskStartsWithMediaOne) {
    u8 changed = 9;
    const MPI_MediaDescriptor* d = MPCMEDIA_DescriptorGet(&changed);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->media_index, 1u);
    EXPECT_STREQ(d->name, "Default");
    MPC_MediaStart = MPC_MediaRequest{};
    MPC_MediaStart.media_index = 1;
    MPC_MediaStart.media_type = 1;
    MPC_MediaStart.stack_id = 1;
    MPC_MediaStart.count = 1;
    u16 status = 1;
    Run([&] { status = MPCMEDIA_ParametersSet(nullptr, 0); });
    ASSERT_EQ(status, 0);
    MPCMEDIA_DescriptorGet(&changed);
    EXPECT_EQ(changed, 0);
}

TEST_F(MediaSelectTest, UnknownMediaOrBadSlotFails) {
    u16 unknown = 0, slot = 0;
    MPC_MediaStart = MPC_MediaRequest{};
    MPC_MediaStart.media_index = 5;
    Run([&] { unknown = MPCMEDIA_ParametersSet(nullptr, 0); });
    EXPECT_NE(unknown, 0);
    EXPECT_FALSE(Has(console_.Fresh(), "Using media"));
    MPC_MediaStart = MPC_MediaRequest{};
    MPC_MediaStart.stack_id = 3;
    MPC_MediaStart.count = 2;
    Run([&] { slot = MPCMEDIA_ParametersSet(nullptr, 0); });
    EXPECT_EQ(ERR_ParamErrorCodeGet(slot), 38138);
}

TEST_F(MediaSelectTest, DrumMediaQueryAnswersOnlyWithAPlateOnTheDrum) {
    // The scheduler's record of the media on the drum.
    MDS_LastMediaRecords[0].arguments.MediaIndex = 1;
    MDS_LastMediaRecords[0].arguments.MainScanUm = 1030000;
    MDS_LastMediaRecords[0].arguments.Thickness = 300;
    MPC_DrumMediaInfo d{};
    u8 on = 1;
    MDHCTP_Mh.media_in_engine = 0;
    Run([&] { on = MPCMEDIA_DrumMediaGet(&d); });
    EXPECT_EQ(on, 0);
    MDHCTP_Mh.media_in_engine = 4;
    Run([&] { on = MPCMEDIA_DrumMediaGet(&d); });
    EXPECT_EQ(on, 1);
    EXPECT_EQ(d.media_index, 1u);
    EXPECT_EQ(d.mscan_um, 1030000u);
    EXPECT_EQ(d.thickness, 300u);
    // Every query gives its record back: many in a row never run dry.
    for (int i = 0; i < 20; ++i) Run([&] { on = MPCMEDIA_DrumMediaGet(nullptr); });
    EXPECT_EQ(on, 1);
    EXPECT_FALSE(Has(console_.Fresh(), "returned FALSE"));
}

TEST_F(MediaSelectTest, MonitorTestPlotTakesMissingDimensionsFromTheMedia) {
    u16 status = 1;
    MPC_ImageStart.gapless = 1;
    MPC_ImageStart.mode = 1;
    Run([&] { status = MPCIMAGE_ParametersSet(nullptr, 0); });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(MPC_Image.gapless, 1);
    EXPECT_HAS(console_.Fresh(), "Image is gapless\n");
    MPC_Image.gapless = 0;

    MPC_Image.monitor_run = 1;
    MPC_Image.mscan_size = 0;
    MPC_Image.sscan_size = 0;
    MPC_Media.stroke_width = 224;
    Run([&] { status = MPCCTPIMAGE_DimensionCompute(); });
    EXPECT_EQ(status, 0);
    std::string out = console_.Fresh();
    EXPECT_HAS(out, "Calculating mainscan dimension using media size\n");
    EXPECT_HAS(out, "Calculating subscan dimension using media size\n");
    EXPECT_HAS(out, "Truncating subscan size to be a multiple of swaths\n");
    EXPECT_EQ(MPC_Image.mscan_size, MPC_Image.max_mscan);
    EXPECT_EQ(MPC_Image.sscan_size, 72000u - 72000u % 224u);  // 762 mm at 2400 dpi, whole swaths

    MPC_Image.mscan_size = 1000;
    MPC_Image.sscan_size = 100;  // under one swath: kept
    Run([&] { status = MPCCTPIMAGE_DimensionCompute(); });
    out = console_.Fresh();
    EXPECT_HAS(out, "Using image parameter mainscan dimension\n");
    EXPECT_HAS(out, "Using image parameter subscan dimension\n");
    EXPECT_FALSE(Has(out, "Truncating"));
    EXPECT_EQ(MPC_Image.sscan_size, 100u);

    MPC_Image.monitor_run = 0;
    Run([&] { status = MPCCTPIMAGE_DimensionCompute(); });
    EXPECT_HAS(console_.Fresh(), "Using image parameter dimensions\n");
}

// The largest mainscan image is the medium's 660 mm less the product's
// clamp margins (6096 + 7620 um), at 2400 DPI and rounded up to 32 pixels:
// 646284 um = 61066.2 -> 61088 pixels. Proofs (media type 12) are not
// clamped: 660000 um = 62362.2 -> 62368 pixels.
TEST_F(MediaSelectTest, ProofsKeepTheClampMarginsForTheImage) {
    const struct {
        u32 media_type;
        const char* largest;
    } rows[] = {{1, "Maximum mainscan image size is 61088 input pixels\n"},
                {12, "Maximum mainscan image size is 62368 input pixels\n"}};
    for (const auto& r : rows) {
        SCOPED_TRACE(r.media_type);
        MPC_MediaStart = MPC_MediaRequest{};
        MPC_MediaStart.media_type = r.media_type;
        u16 status = 1;
        Run([&] { status = MPCMEDIA_ParametersSet(nullptr, 0); });
        ASSERT_EQ(status, 0);
        console_.Fresh();
        Run([&] { status = MPCCTPIMAGE_DimensionCompute(); });
        EXPECT_EQ(status, 0);
        EXPECT_HAS(console_.Fresh(), r.largest);
    }
}

// A sequence started with an image record reads it in place: the media and
// plate, the image's side, resolutions, sizes, shifts and scales, the test
// pattern, its polarity and the CRC request reach the modules that use them.
TEST_F(MediaSelectTest, TheSequenceRecordIsReadInPlace) {
    MIC_ImageParams* r = PlotRecord(2400, 1792);
    r->MediaIndex = 1;
    r->MediaType = 4;
    r->MediaCount = 2;
    r->PlateID = 1;
    r->MediaInstance = 9;
    r->MediaLengthSscan = 700000;
    r->MediaOffsetMscan = 1500;
    r->ImageSide = 2;
    r->Gapless = 1;
    r->MscanShift = 250;
    r->SscanScale = -40;
    r->TestPlot = 1;
    r->TestPatternNum = 27;
    r->Polarity = 3;
    r->CheckImageCRC = 1;
    r->EdgeDetectMode = 3;
    r->EdgePos = 12345;
    u16 status[4] = {1, 1, 1, 1};
    Run([&] {
        MPC_Engine.parameters = r;
        MPC_Image.monitor_run = 0;
        MPCTDP_ParametersReset(nullptr, 0);
        status[0] = MPCCAR_DataSet(nullptr, 0);
        status[1] = MPCMEDIA_ParametersSet(nullptr, 0);
        status[2] = MPCIMAGE_ParametersSet(nullptr, 0);
        status[3] = MPCTDP_ParametersSet(nullptr, 0);
        MPC_Engine.parameters = nullptr;
    });
    for (u16 s : status) EXPECT_EQ(s, 0);
    EXPECT_EQ(MPC_Plot.plate, 1);
    EXPECT_EQ(MPC_Plot.media_count, 2);
    EXPECT_EQ(MPC_Plot.media_type, 4);
    EXPECT_EQ(MPC_Plot.edge_mode, 3);
    EXPECT_EQ(MPC_Plot.ws_edge, 12345);
    EXPECT_EQ(MPC_Plot.sscan_um, 700000u);
    EXPECT_EQ(MPC_Media.stack_id, 1);
    EXPECT_EQ(MPC_Media.count, 2);
    EXPECT_EQ(MPC_Media.instance, 9);
    EXPECT_EQ(MPC_Media.sscan_len, 700000u);
    EXPECT_EQ(MPC_Media.mscan_offset, 1500);
    EXPECT_EQ(MPC_Image.mode, 2u);
    EXPECT_EQ(MPC_Image.gapless, 1);
    EXPECT_EQ(MPC_Image.mscan_dpi, 2400u);
    EXPECT_EQ(MPC_Image.mscan_size, 2400u);
    EXPECT_EQ(MPC_Image.sscan_size, 1792u);
    EXPECT_EQ(MPC_Image.mscan_shift, 250);
    EXPECT_EQ(MPC_Image.sscan_scale, -40);
    EXPECT_EQ(MPC_Tdp.test_plot, 1);
    EXPECT_EQ(MPC_Tdp.pattern, 27);
    EXPECT_EQ(MPC_Tdp.polarity, 3u);
    EXPECT_EQ(MPC_Tdp.crc_record, 1);
    const std::string out = console_.Fresh();
    EXPECT_HAS(out, "Generating test plot using pattern 27\n");
    EXPECT_HAS(out, "Raster image CRC checking will be performed\n");
    EXPECT_HAS(out, "Image is gapless\n");
    MPC_Image.gapless = 0;
}
