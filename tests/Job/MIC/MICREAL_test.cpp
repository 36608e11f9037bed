// Road A on the real paths: the machine with the autoloader's tables (load
// table, engine, unload table, ejector) with their simulation off, and with
// the multi-cassette unit its feed devices (cassette, picker, fetcher with
// the plenum) too, the
// workstation on a loopback connection to the link, the whole firmware on the
// virtual clock. The stepper board plant moves every axis it is asked to; an
// actuator plant lets every sensor an actuation waits for follow its drives;
// the status groups' inputs stand as a healthy machine at rest.
#include <cstdio>

#include "Job/MIC/MICREALPLANT.h"

namespace {

// The whole job on the real paths: each device runs its own sequences (no
// simulated step), every stepper axis moves, the statuses come in order and
// the image ends complete.
TEST_F(RoadARealTest, PlateJobRunsToImageComplete) {
    roada::Job job;
    std::string out;
    ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(
        0x31,
        {") Loadtable Grab: Waiting for button\n", ") Engine Load: TEC put clamps on drum\n",
         ") Engine Load: Drum balance\n", ") Unloadtable Unload: Move to eject position\n",
         ") Ejector Eject: Check that the plate reached the processor\n", "(ID:49) Plot: Completed\n"},
        &job, &out));
    // The load prompt went up and the machine took it down itself.
    EXPECT_HAS(out, "Adding prompt handle");
    EXPECT_HAS(out, "Removing prompt handle");
    for (u16 i : {2, 3, 4}) EXPECT_GT(StepperBoard::Get().Of(MDHCTP_Motors[i]).moves, 0u) << "axis " << i;
    const std::vector<std::pair<u16, u16>> want = {{48, 368}, {48, 288}, {80, 304}, {96, 320}, {128, 16}};
    size_t at = 0;
    std::string seen;
    for (const auto& c : job.changes) {
        if (at < want.size() && c == want[at]) ++at;
        seen += std::to_string(c.first) + "/" + std::to_string(c.second) + " ";
    }
    EXPECT_EQ(at, want.size()) << seen;
}

// The default machine (no autoloader): the engine alone on its real paths,
// the operator registering the plate on the pins and taking it off after.
class ManualRoadARealTest : public RoadARealTest {
  protected:
    std::vector<PRD_OptionId> Options() const override { return {}; }
};

TEST_F(ManualRoadARealTest, PlateJobRunsToImageComplete) {
    roada::Job job;
    std::string out;
    RunsToImageComplete(0x34,
                        {") Engine Load: Waiting for plate registration\n", ") Engine Load: Drum balance\n",
                         ") Engine Unload: Waiting for media removal\n", "(ID:52) Plot: Completed\n"},
                        &job, &out);
}

// A sensor that never arrives (the roller's, on the way to the plate's
// wrap): the engine names its fault in the suspend prompt; the operator's
// Cancel ends the image in ERROR and the image ends, nothing hangs.
TEST_F(RoadARealTest, SensorThatNeverArrivesEndsInItsFaultAndAnImageError) {
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
    Stuck().insert("RLR_SensorOn");
    ASSERT_EQ(0, roada::ImgStart(*ws_, 0x32));
    auto status = [] { return roada::Task(0x32) != nullptr ? roada::Task(0x32)->status.Status : 0; };
    ASSERT_TRUE(KRN_RunUntil([] { return roada::Task(0x32)->status.GuiStatus == 368; }, 4000));
    ASSERT_EQ(0, ws_->Code(1282, Hex("0032 00 0C")));
    const u16 shown = SuspendShown([](u16 code) { return code != 0; });
    ASSERT_NE(0, shown) << console_.Fresh();
    EXPECT_EQ(ERR_ParamErrorCodeGet(shown), 40616) << console_.Text();
    EXPECT_HAS(console_.Text(), ") Engine Load: Roller on\n");
    // Released, the engine takes the plate off and asks the operator to
    // remove it; once removed, the request fails.
    EXPECT_FALSE(Press("Cancel")) << "not offered";
    ASSERT_TRUE(Press("Release"));
    ASSERT_NE(0, SuspendShown([](u16 code) { return ERR_ParamErrorCodeGet(code) == 40256; })) << console_.Fresh();
    Run([] {
        for (const char* ps : {"PS_LoadTable1", "PS_LoadTable2", "PS_LoadTable3"}) Put(ps, 0);  // taken away
    });
    ASSERT_TRUE(Press("Media Removed"));
    ASSERT_TRUE(KRN_RunUntil([&] { return status() == GIM_IMAGE_ERROR; }, 20000)) << console_.Fresh();
    // The image's error: the plate released and removed.
    EXPECT_EQ(roada::Task(0x32)->error.base, 40213);
    EXPECT_EQ(0, ws_->Code(1283, Hex("0032")));
    ASSERT_TRUE(KRN_RunUntil([&] { return status() == MIC_IMAGE_COMPLETE; }, 20000)) << console_.Fresh();
    u16 code = 0xFFFF;
    const Bytes end = ws_->Answer(1281, Hex("0032"), &code);
    EXPECT_EQ(0, code);
    EXPECT_FALSE(end.empty()) << "Img End answers with the error payload";
}

// A drum that cannot be balanced (a balance-weight sensor stuck on, so the
// arm search never finds the sensors clear): the engine tries the balance
// three times, each one turning the drum a full turn in vain, then stops the
// load with the balance's fault before it reports the plate loaded, and the
// plot never starts.
TEST_F(RoadARealTest, DrumThatCannotBeBalancedStopsTheLoadBeforeThePlot) {
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
    Run([] { IOS_SimPointForce("BAL_SensorHomeSideWeight", 1); });
    Stuck().insert("BAL_SensorHomeSideWeight");
    ASSERT_EQ(0, roada::ImgStart(*ws_, 0x3A));
    const u16 shown = SuspendShown([](u16 code) { return code != 0; });
    ASSERT_NE(0, shown) << console_.Fresh();
    EXPECT_EQ(ERR_ParamErrorCodeGet(shown), 40639) << console_.Text();
    const std::string out = console_.Text();
    EXPECT_EQ(Occurrences(out, ") Drum balancing\n"), 3u);
    EXPECT_HAS(out, ") Engine Load: Drum balance\n");
    EXPECT_LACKS(out, "Set the automatic load status to COMPLETE");
    EXPECT_LACKS(out, "Plot: Completed");
    u32 status = 0;
    Run([&] { MDHCTPENGINE_AutoLoadStatusGet(&status); });
    EXPECT_EQ(status, 0u) << "the load is not complete";
    EXPECT_EQ(MDHCTP_Mh.media_in_engine, 4) << "the plate is wrapped on the drum";
}

// With the distribution board real, a panel opened while the load table
// waits for the operator aborts the table's command with the panel's own
// fault, and the abort listing names it.
TEST_F(RoadARealTest, OpenPanelAbortsWithItsNamedFault) {
    std::string why;
    ASSERT_TRUE(roada::Flush(*ws_, 6000, &why)) << why << "\n" << console_.Fresh();
    g_open_panel = true;
    ASSERT_EQ(0, roada::ImgStart(*ws_, 0x33));
    const u16 shown = SuspendShown([](u16 code) { return code != 0; });
    ASSERT_NE(0, shown) << console_.Fresh();
    EXPECT_EQ(ERR_ParamErrorCodeGet(shown), 35736) << console_.Text();
    EXPECT_HAS(Command("abort faults"), "System fault:           35736");
}

// The machine with the autoloader and the multi-cassette unit, every media
// device on its real path: the plate comes from cassette bay 1 over the
// picker, the fetcher and the plenum onto the load table.
class FeedRoadARealTest : public RoadARealTest {
  protected:
    std::vector<PRD_OptionId> Options() const override { return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU}; }
    void PlantMore() override {
        StepperBoard& b = StepperBoard::Get();
        const u16 fetcher = MDHCTP_Motors[1];
        // The fetcher's carriage: its home park flag, and the away sensor
        // just beyond away park.
        b.SensorAdd(fetcher, "FET_SensorSafeHome", 262.0, 290.0);
        b.Of(fetcher).away_mm = MDHCTP_Mh.fetcher_away_park_pos + 10.0;
        b.Place(fetcher, 400.0);
        // The elevator stands below cassette 1.
        g_elevator = 0.5;
        for (const char* s : {"MCU_SensorCassettePos1", "MCU_SensorCassettePos2", "MCU_SensorCassettePos3",
                              "MCU_SensorCassettePos4", "MCU_SensorLoadUnloadPos", "MCU_SensorLockEjectPos",
                              "MCU_SensorCassettePickPos"})
            Driven().insert(s);
        // The picker's arm stands up.
        g_arm = 0;
        for (const char* s : {"PK_SensorPickerUp", "PK_PcupsMotionDownSensor", "PK_SensorSliderRetracted"}) Driven().insert(s);
        g_fetcher_plates = true;
        // The plate-length sensors lie 150 mm from the clamp (as calibrated
        // below); the cassette's stack lies 3 mm off.
        g_edge_at_sensors = 150.0 + 12.0 + 3.0;
        Driven().insert("FET_SensorPlate");
        // The feed's guards in place.
        for (const char* closed : {"FET_SensorAccessPanelClosed", "SSR_SensorBinDoorClosed"}) IOS_SimPointForce(closed, 1);
        // The pull-out load table pushed fully in.
        IOS_SimPointForce("LT_Sensor1TableClosed", 1);
        IOS_SimPointForce("LT_Sensor2TableClosed", 0);
    }
    // A console line whose command runs the machine: its output once it ended.
    std::string Long(const std::string& line) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 20000)) << line;
        KRN_ClockStep(2);
        return console_.Fresh();
    }
    // A console line whose command asks a yes/no question first: its output
    // once answered and ended.
    std::string Answered(const std::string& line, const char* answer) {
        console_.Fresh();
        const std::string keys = line + "\r";
        KRN_ConsoleInject(keys.c_str(), static_cast<UNSIGNED>(keys.size()));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("(Y/N)"); }, 400)) << line;
        KRN_ConsoleInject(answer, static_cast<UNSIGNED>(std::strlen(answer)));
        EXPECT_TRUE(KRN_RunUntil([&] { return console_.Seen("*** Command"); }, 400)) << line;
        KRN_ClockStep(2);
        return console_.Fresh();
    }
    std::string job_console_;
    // The machine as its service engineer set it up: bay 1 has a cassette,
    // the plate-length sensors are calibrated, slot 1's medium is known to
    // the media handler by its name. The operator loads bay 1 with plates of
    // that medium and leaves the cart at home or at park; the workstation
    // sends a job for a plate from bay 1, which runs to its end with no
    // simulated step, the top plate of bay 1 going over the picker, the
    // fetcher and the load table onto the drum. With slipsheets, a slipsheet
    // lies over each plate: the cassette has the top one taken off at the
    // cart, the fetcher disposes of the next, and the operator unloads the
    // cassette after the job. With two plates (a dual-plate machine whose
    // bay 1 is set to two stacks) the fetcher takes the top two plates, one
    // after the other, to the away and the home side of the load table,
    // which registers both on the drum. The bay's plates are `subscan` mm
    // long; the job's own tags follow `extra`. The job's console stays in
    // job_console_.
    void FeedsAPlateFromBayOne(u16 image_id, bool cart_home, bool slipsheets = false, u8 plates = 1, unsigned subscan = 800,
                               roada::Tags extra = {}) {
        Run([] { std::strcpy(MDHCTP_MediaEntries[0].name, "Default"); });
        Command("access dev");
        EXPECT_HAS(Command("prm bay copy 1 CassetteInstalled 1"), "*** Command Complete");
        // The dual-plate machine's registration pins and plate sizes at
        // their defaults (an earlier start without the option set the
        // single-plate ones).
        const std::vector<PRD_OptionId> options = Options();
        if (std::find(options.begin(), options.end(), PRD_OPT_DUAL_PLATE) != options.end()) {
            EXPECT_HAS(Answered("gc init", "y"), "*** Command Complete");
        }
        for (const char* sensor : {"1", "2", "3"})
            EXPECT_HAS(Command(std::string("prm mhauto copy 1 LTDistSensorToLEC ") + sensor + " value 150"),
                       "*** Command Complete");
        Run([] {
            IOS_SimPointForce("MCU_SensorCartHome", 1);
            IOS_SimPointForce("MCU_SensorCartPark", 0);
            ASSERT_EQ(PRD_SimulationApply(PRD_SIM_CARRIAGE | PRD_SIM_DRUM | PRD_SIM_HEAD), 0);
        });
        if (slipsheets) {
            // The new slipsheet mirror: the picker looks for the slipsheet
            // under the plate it lifted, and the fetcher takes its reading.
            EXPECT_HAS(Command("hwconfig newslipsheetmirror enable"), "*** Command Complete");
            // Ten plates, a slipsheet over each.
            Run([] {
                for (int i = 0; i < 10; ++i) {
                    g_stack.push_back('S');
                    g_stack.push_back('P');
                }
                g_stacked = true;
            });
        }
        const std::string loaded = Long("bay 1 load 10 m 1030 s " + std::to_string(subscan) + " t 300 mi 1");
        ASSERT_TRUE(Has(loaded, "*** Command Complete")) << loaded;
        EXPECT_LACKS(loaded, "( simulation )");
        EXPECT_HAS(loaded, ") Cassette Load: Lock the cassette to the MCU\n");
        // Loading stores one stack; the bay is set to two.
        if (plates == 2) {
            EXPECT_HAS(Command("prm bay copy 1 MediaStacks 2"), "*** Command Complete");
        }
        if (slipsheets) {
            // Positioned for the first time, the cassette finds the slipsheet
            // over the top plate: it takes the cassette out to the cart, the
            // operator takes the slipsheet off, and the cassette goes back in.
            const std::string positioned = Long("cassette position 1");
            EXPECT_HAS(positioned, "*** Command Complete");
            EXPECT_LACKS(positioned, "( simulation )");
            for (const char* step : {"Cassette expected no slipsheet, found slipsheet... removal required\n",
                                     ") Cassette Position: Eject the cassette\n",
                                     ") Cassette Position: Wait for the operator to pull out the cart\n",
                                     ") Cassette Position: Lock the cassette to the MCU\n",
                                     "Cassette expected no slipsheet, found a plate... removal not required\n"})
                EXPECT_HAS(positioned, step);
            Run([] {
                ASSERT_FALSE(g_stack.empty());
                EXPECT_EQ(g_stack.front(), 'P');
            });
        }
        Run([cart_home] {
            IOS_SimPointForce("MCU_SensorCartHome", cart_home ? 1 : 0);
            IOS_SimPointForce("MCU_SensorCartPark", cart_home ? 0 : 1);
        });
        const u32 fetcher_moves = StepperBoard::Get().Of(MDHCTP_Motors[1]).moves;
        std::string tags = "3101 01";
        u8 count = 1;
        if (subscan != 800) {  // the plate's length after the road's own
            char length[16];
            std::snprintf(length, sizeof length, " 2A02 %04X", subscan);
            tags += length;
            ++count;
        }
        if (extra.count != 0) {
            tags += std::string(" ") + extra.hex;
            count = static_cast<u8>(count + extra.count);
        }
        roada::Job job;
        std::string& out = job_console_;
        ASSERT_NO_FATAL_FAILURE(RunsToImageComplete(
            image_id,
            {") Cassette Position: Move to pick position\n", "MCU at cassette 1 pick position\n",
             slipsheets ? "Slipsheet sensor reading: 100 (0..plate..350..slipsheet..800..cassette)\n"
                        : "Slipsheet sensor reading: 0 (0..plate..350..slipsheet..800..cassette)\n",
             ") Picker Pick: Grab plate\n",
             "PCups motion detected (transition 1)\n", "Picker up sensor tripped\n",
             ") Fetcher Fetch: Move to handoff position\n", ") Loadtable Handoff: Grab plate\n",
             "Plate length sensor tripped at ", ") Loadtable Load: Regrab plate\n",
             ") Engine Load: Drum balance\n", ") Ejector Eject: Check that the plate reached the processor\n",
             "Plot: Completed\n"},
            &job, &out, roada::Tags{count, tags.c_str()}));
        if (slipsheets) {
            // The slipsheet under the plate: the picker's drop wait sees it,
            // the fetcher takes it with its slipsheet cups (the wedge pulsed,
            // the sheet separated and floated, the vacuum over its baseline)
            // and puts it through the remover's rollers into the bin, the
            // compactor following them.
            for (const char* step :
                 {"Picker found slipsheet or bottom of cassette\n", "Slipsheet (or cassette) detected after ",
                  "Using reading previously obtained from picker task\n", "Fetcher found a slipsheet\n",
                  ") Fetcher SS Grab: Slipsheet wedgemaster down\n", ") Fetcher SS Grab: Separate and float slipsheet\n",
                  "Slipsheet vacuum is ON (Value: 400)\n", ") Fetcher SS Disposal: SSR rollers on\n",
                  "Slipsheet compactor on after rollers off\n"})
                EXPECT_HAS(out, step);
            Run([plates] {
                EXPECT_FALSE(g_sheet_held);
                // The plates and the slipsheets over them are gone; the next
                // plate is on top.
                ASSERT_EQ(g_stack.size(), 20u - 1u - 2u * plates);
                EXPECT_EQ(g_stack.front(), 'P');
            });
        }
        if (plates == 2) {
            // Without the right-to-left option the away plate goes first: the
            // fetcher's away-plate fetch, then its home-plate fetch, each to
            // its own hand-off position; the plates register on the pins the
            // engine checks, and the engine measures each side's length by
            // its own plate-length sensor.
            const size_t away = out.find("Fetcher command received 12810\n");
            const size_t home = out.find("Fetcher command received 12809\n");
            ASSERT_NE(away, std::string::npos) << out;
            ASSERT_NE(home, std::string::npos) << out;
            EXPECT_LT(away, home);
            for (const char* step : {") Fetcher move to plate handoff position (away plate)\n",
                                     ") Fetcher move to plate handoff position (home plate)\n",
                                     ") Loadtable Load: Wiffle unlock (if dual plate)\n",
                                     "Using registration pins 1 and 3 for plate 1\n",
                                     "Using registration pins 4 and 6 for plate 2\n", "for the HOME side plate\n",
                                     "for the AWAY side plate\n"})
                EXPECT_HAS(out, step);
            // The wiffle lets the two plates find their own pins, and locks
            // again once the table has let go of them.
            Run([] {
                EXPECT_EQ(g_wiffle_at_register, 0);
                EXPECT_TRUE(Reads(MDHCTP_Point("LT_WiffleLockDrive")));
            });
        }
        // The load table measured the stack's 3 mm shift (to the 0.15 mm
        // the search runs in a tick).
        const size_t shift = out.find("Stack shift for bay 1: ");
        ASSERT_NE(shift, std::string::npos) << out;
        EXPECT_NEAR(std::stod(out.substr(shift + 23)), 3.0, 0.2);
        // From park the empty cart is asked back before the unit works.
        EXPECT_EQ(Has(out, ") Cassette Init: Wait for the operator to push in the cart\n"), !cart_home) << out;
        EXPECT_GT(StepperBoard::Get().Of(MDHCTP_Motors[1]).moves, fetcher_moves);
        // The plate came out of bay 1.
        EXPECT_HAS(Command("bay 1"), "Quantity: " + std::to_string(10 - plates) + "\n");
        if (slipsheets) {
            // The operator takes the cassette out: onto the cart and out.
            const std::string unloaded = Long("bay 1 unload");
            EXPECT_HAS(unloaded, "*** Command Complete");
            EXPECT_LACKS(unloaded, "( simulation )");
            for (const char* step : {") Cassette Unload: Eject the cassette\n", ") Cassette Unload: Wait for the operator to pull out the cart\n",
                                     ") Cassette Unload: End\n"})
                EXPECT_HAS(unloaded, step);
        }
    }
};

TEST_F(FeedRoadARealTest, PlateFromCassetteBayOneWithTheCartAtPark) { FeedsAPlateFromBayOne(0x35, false); }

TEST_F(FeedRoadARealTest, PlateFromCassetteBayOneWithTheCartAtHome) { FeedsAPlateFromBayOne(0x36, true); }

TEST_F(FeedRoadARealTest, PlatesWithASlipsheetOverEach) { FeedsAPlateFromBayOne(0x37, true, true); }

// The dual-plate machine with the multi-cassette unit: one load takes two
// plates from bay 1, side by side on the drum.
class DualPlateFeedRoadARealTest : public FeedRoadARealTest {
  protected:
    std::vector<PRD_OptionId> Options() const override {
        return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU, PRD_OPT_DUAL_PLATE};
    }
};

TEST_F(DualPlateFeedRoadARealTest, TwoPlatesWithASlipsheetOverEach) { FeedsAPlateFromBayOne(0x38, true, true, 2); }

// One plate on the dual-plate machine lies on the home side: the load table
// holds it with the cups on that side and registers it on the pins the
// engine checks, and the unload table takes it with its cups on that side.
TEST_F(DualPlateFeedRoadARealTest, OnePlateOnTheHomeSidePins) {
    ASSERT_NO_FATAL_FAILURE(FeedsAPlateFromBayOne(0x39, true));
    for (const char* step : {") Load table left cups vac on\n", "Using registration pins 1 and 3 for plate 1\n",
                             ") Unload table left cups vac on\n"})
        EXPECT_HAS(job_console_, step);
    EXPECT_LACKS(job_console_, "Registration pins          = 3 and 4 for plate 1\n");
}

// A portrait plate the workstation puts on its portrait pins (stack location
// 8) on the dual-plate machine: it registers as a landscape plate, and at
// 650 mm every device asks for the pins the engine checks, 1 and 3 (the
// portrait pair would be 2 and 3).
class DualPlatePortraitFeedRoadARealTest : public FeedRoadARealTest {
  protected:
    std::vector<PRD_OptionId> Options() const override {
        return {PRD_OPT_AUTOLOADER, PRD_OPT_MCU, PRD_OPT_DUAL_PLATE, PRD_OPT_PORTRAIT};
    }
};

TEST_F(DualPlatePortraitFeedRoadARealTest, PortraitPlateOnItsPortraitPins) {
    // Its two edges sought 100 mm into the mainscan and 300 mm further round.
    ASSERT_NO_FATAL_FAILURE(
        FeedsAPlateFromBayOne(0x3A, true, false, 1, 650, roada::Tags{4, "4601 01 4B01 80 4904 000186A0 4A04 000493E0"}));
    for (const char* step : {"PARAM: Portrait = 1\n", "PARAM: Stack Locations = 80\n", "Registration pins          = 1 and 3 for plate 1\n",
                             "Using registration pins 1 and 3 for plate 1\n", ") Load table left cups vac on\n"})
        EXPECT_HAS(job_console_, step);
    EXPECT_LACKS(job_console_, "Registration pins          = 2 and 3 for plate 1\n");
}

}  // namespace
