// Main image control on the virtual clock, with a recording scheduler and
// plot controller in place of the real servers: the test answers every
// request as the server would, through the callback it was given.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Job/GIM/GIM.h"
#include "Job/MIC/MICPRIV.h"
#include "MDH/MDHCTP.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"
#include "support/MEDIASLOT.h"

namespace {

// CANCEL and PLOT_CANCEL are recorded with a null callback. A test may look them up with Pending,
// but must not pass them to State or Error, which call the request's cb unchecked.
enum Kind { MEDIA_INIT, LOAD, UNLOAD, CANCEL, PLOT, SHUTDOWN, PLOT_INIT, PLOT_CANCEL };

// A recorded request together with its way back: context and cb are what the caller handed over,
// so an answer reaches the machine that asked. The instance is kept so that a test can match a
// cancel or an unload with the load or plate it refers to.
struct Req {
    Kind kind;
    UNSIGNED context;
    MDS_Callback cb;
    u16 instance;
    // Set by the final state (code 1) and by any error. Progress states leave it 0, so one request
    // can be reported on several times before it is closed.
    u8 answered;
};

struct Fake {
    std::deque<Req> reqs;  // stable addresses: a request answered may make the next
    std::vector<u32> events;  // plot-controller external events handed over
    // Not tied to the requests: answering a load or an unload leaves the drum as it is. A test has
    // to set the type before it sends the final answer, so that the firmware finds a drum that
    // agrees with that answer.
    u32 drum_type = 0;        // 0: empty drum
    u16 drum_instance = 0;
    // When not 0, default_unload returns this code before it writes any argument.
    u16 unload_args_error = 0;
    bool drum_full = false;  // the drum reports drum_record, not just its type
    MDS_MediaArguments drum_record{};
    u8 imaged = 0;
};
Fake& F() {
    static Fake f;
    return f;
}

// Accepts the request by returning 0 and does nothing more, so the machine that asked stays
// waiting until the test answers through State or Error.
u16 Record(Kind k, UNSIGNED ctx, MDS_Callback cb, u16 inst) {
    F().reqs.push_back(Req{k, ctx, cb, inst, 0});
    return 0;
}
// Gives the plot controller's reply entry the same shape as a media callback, so State and Error
// can answer both kinds alike. The client callback passed to the plot functions is ignored;
// replies go straight to MICCORE_PlotCallback.
void PlotCb(MSG_Message* m, UNSIGNED ctx) { MICCORE_PlotCallback(m, ctx); }

void Install() {
    // Assigning a fresh Fake empties reqs, so a Req pointer obtained before this call is no longer
    // valid.
    F() = Fake{};
    MIC_Server.media_init = [](UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments*) { return Record(MEDIA_INIT, c, cb, i); };
    MIC_Server.load = [](UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments*) { return Record(LOAD, c, cb, i); };
    MIC_Server.unload = [](UNSIGNED c, MDS_Callback cb, u16 i, MDS_MediaArguments*) { return Record(UNLOAD, c, cb, i); };
    MIC_Server.cancel = [](u16 i) { return Record(CANCEL, 0, nullptr, i); };
    MIC_Server.plot_start = [](u8, void*, MPC_Progress*, UNSIGNED c, MPC_ClientCallback) {
        return Record(PLOT, c, PlotCb, 0);
    };
    MIC_Server.plot_shutdown = [](UNSIGNED c, MPC_ClientCallback) {
        return Record(SHUTDOWN, c, PlotCb, 0);
    };
    MIC_Server.plot_init = [](UNSIGNED c, MPC_ClientCallback) {
        return Record(PLOT_INIT, c, PlotCb, 0);
    };
    MIC_Server.plot_cancel = [](u8) { return Record(PLOT_CANCEL, 0, nullptr, 0); };
    // Keeps just the event code, in order of arrival. The tests compare the whole vector, so an
    // event that is missing, doubled or out of order shows up.
    MIC_Server.event_process = [](u8, u32 code, void*) {
        F().events.push_back(code);
        return static_cast<u16>(0);
    };
    MIC_Server.multi_plot_count_set = [](u8, const u8*) { return static_cast<u16>(0); };
    // Returns 1 with the record copied into r, which must have room for an MDS_MediaArguments, or
    // 0 with r left untouched when the drum is empty.
    MIC_Server.drum_media_get = [](void* r) -> u8 {
        if (F().drum_type == 0) return 0;
        // The full record matters where the plate on the drum is compared with the one an image
        // wants. Without it the answer holds a type and one stack, and all its sizes are zero.
        if (F().drum_full) {
            std::memcpy(r, &F().drum_record, sizeof F().drum_record);
            return 1;
        }
        MDS_MediaArguments a{};
        a.MediaType = F().drum_type;
        a.MediaStacks = 1;
        std::memcpy(r, &a, sizeof a);
        return 1;
    };
    MIC_Server.media_imaged_query = [](u8, u8* imaged) {
        *imaged = F().imaged;
        return static_cast<u16>(0);
    };
    MIC_Server.default_unload = [](MDS_MediaArguments* a) {
        if (F().unload_args_error != 0) return F().unload_args_error;
        *a = MDS_MediaArguments{};
        // An empty drum still yields arguments for a plate of type 1. The sizes below are those
        // that Plate gives its images.
        a->MediaType = F().drum_type != 0 ? F().drum_type : 1;
        a->MainScanUm = 1030000;
        a->SubScanUm = 800000;
        a->Thickness = 300;
        a->MediaStacks = 1;
        a->MediaIndex = 1;
        return static_cast<u16>(0);
    };
    // These sizes are in millimetres, while the image record holds micrometres: the receiver's 760
    // turns up as a MediaLengthMscan of 760000 in the proof test.
    MIC_Server.proof_params = [](u8, MPI_ProofParameters* out) {
        *out = MPI_ProofParameters{};
        out->CarrierMSZ = 851;
        out->CarrierSSZ = 1082;
        out->CarrierTHK = 500;
        out->ReceiverMSZ = 760;
        out->ReceiverSSZ = 1000;
        out->ReceiverThk = 200;
        out->DonorMSZ = 792;
        out->DonorSSZ = 1032;
        out->DonorThk = 200;
        return static_cast<u16>(0);
    };
    MIC_Server.drum_instance_get = [](u16* i) {
        *i = F().drum_instance;
        return static_cast<u16>(0);
    };
}

// Suspends the calling task for three ticks so that the MIC task can work through its queue. It
// must therefore be called from a task, inside Run, and before a test looks at the effect of a
// message.
void Settle() { NU_Sleep(3); }

// The latest unanswered request of a kind, after letting the MIC task run.
Req* Pending(Kind k) {
    // The MIC task makes its requests some time after the message that causes them, so searching
    // without this pause could miss the request.
    Settle();
    // Searching from the newest end means an older open request of the same kind is returned only
    // after the newer one has been answered. With no match the result is null, which State and
    // Error do not check for.
    for (auto it = F().reqs.rbegin(); it != F().reqs.rend(); ++it)
        if (it->kind == k && it->answered == 0) return &*it;
    return nullptr;
}

// Answers a request as its server would, by calling the recorded callback with a state message.
// The message is not released here: it is handed over to the callback.
void State(Req* r, u16 code) {
    MSG_Message* m = nullptr;
    ASSERT_EQ(MSG_Request(&m), 0);
    MSG_StateSetup(m, code, 0, 1, MSG_PARAM_INTEGER, 0u);
    // Code 1 is the final state and closes the request. Others, such as 5306 or 5104, are
    // progress, and Pending still finds the request after them.
    if (code == 1) r->answered = 1;
    r->cb(m, r->context);
    Settle();
}

// Unlike a state, an error closes the request whatever its code. An ASSERT that fails in here
// leaves just this helper, and the test that called it runs on.
void Error(Req* r, u16 code) {
    MSG_Message* m = nullptr;
    ASSERT_EQ(MSG_Request(&m), 0);
    MSG_ErrorSetup(m, code, 0);
    r->answered = 1;
    r->cb(m, r->context);
    Settle();
}

// What the image's owner was told: errors holds the code of each error message in order, told
// counts the calls that came without a message.
struct Caller {
    std::vector<u16> errors;
    u32 told = 0;
};
Caller& C() {
    static Caller c;
    return c;
}
// A null message means that the status record has changed and should be read again. Any other
// message carries an error and belongs to this callback.
void CallerCb(u8, MSG_Message* m) {
    if (m == nullptr) {
        ++C().told;
        return;
    }
    C().errors.push_back(MSG_ErrorMessageToError(m));
    // The code has to be read before this call, and the call must be made, or the message pool
    // would lose one message with each error.
    MSG_Release(m);
}

// Hands out four static records in rotation. They outlive the test body because the MIC tasks keep
// a pointer to them. The fifth call clears and reuses the first, so a test can hold four at a
// time, counting the one that Flush takes; the image display test uses exactly four.
MIC_StatusRecord* NewStatus(const char* name) {
    static MIC_StatusRecord records[4];
    static u32 next = 0;
    MIC_StatusRecord* r = &records[next++ % 4];
    *r = MIC_StatusRecord{};
    NU_Create_Semaphore(&r->Semaphore, name, 1, NU_PRIORITY);
    return r;
}

// The value starts at 0, so a key that yields nothing reads as 0. The counters may hold earlier
// counts, so tests read them before and after and compare the difference.
u32 Stat(u16 key) {
    u32 v = 0;
    PRM_KeyReadAll(key, &v, sizeof v);
    return v;
}

// Flush on an empty drum: the plot controller stopped and initialised, the
// media handler initialised, nothing to unload.
void Flush() {
    // An image start is refused with MIC_ERR_NO_FLUSH until a flush has run, so tests that start
    // images call this first. It expects drum_type 0, since it answers no unload.
    MIC_StatusRecord* fr = NewStatus("TFLS");
    ASSERT_EQ(MIC_FlushStart(CallerCb, fr), 0);
    State(Pending(SHUTDOWN), 1);
    Req* init = Pending(PLOT_INIT);
    ASSERT_NE(init, nullptr);
    // 5109 is progress and leaves the initialisation open, so the same request can take its final
    // state on the next line.
    State(init, 5109);
    State(init, 1);
    State(Pending(MEDIA_INIT), 1);
    Settle();
    ASSERT_EQ(fr->Status, MIC_FLUSH_COMPLETE);
    EXPECT_EQ(fr->GuiStatus, 352);
    ASSERT_EQ(MIC_FlushEnd(), 0);
    EXPECT_EQ(fr->Status, MIC_FLUSH_INACTIVE);
}

// A reserved task whose record describes a manual plate.
u8 Plate(u8 no_plot = 0) {
    // The checks here are EXPECT because gtest's ASSERT macros need a function that returns void,
    // and this one returns the task. A caller that passes 1 gets an image that goes from its load
    // straight to its unload.
    u8 task = 0;
    EXPECT_EQ(MIC_TaskReserve(&task), 0);
    MIC_ImageParams* p = nullptr;
    EXPECT_EQ(MIC_ImageParamPtrGet(task, &p), 0);
    p->MediaType = 1;
    p->MediaLengthMscan = 1030000;
    p->MediaLengthSscan = 800000;
    p->MediaThickness = 300;
    p->NoPlot = no_plot;
    return task;
}

// Tells three cases apart: no machine attached, a machine that has not entered its first state
// yet, and a machine in a state, whose table row supplies the name.
const char* StateName(u8 task) {
    const MIC_StateMachine* m = MIC.task[task].machine;
    return m == nullptr ? "none" : m->current == nullptr ? "start" : m->current->name;
}

// Each test calls Boot itself as its first step instead of relying on SetUp. That leaves room for
// a derived fixture to store product options before the firmware starts.
class MicTest : public FirmwareTest {
  protected:
    void Boot() {
        FwBoot();
        KRN_ClockStep(10);
        // Installed after the firmware has booted, so that the recording functions are the ones
        // left in MIC_Server.
        Install();
        C() = Caller{};
    }
};

TEST_F(MicTest, RecordDefaultsOverridesAndMediaArguments) {
    Boot();
    Run([] {
        MIC_ImageParams* p = nullptr;
        ASSERT_EQ(MIC_ImageParamPtrGet(0, &p), 0);
        EXPECT_EQ(p->MediaIndex, 1u);
        EXPECT_EQ(p->RipByteOrder, 2);
        EXPECT_EQ(p->MscanResolution, 2400);
        EXPECT_EQ(p->ImageLengthMscan, 48000u);
        EXPECT_EQ(p->ScanLines, 28800u);
        EXPECT_EQ(p->EdgeDetectMode, 1);
        EXPECT_EQ(p->PlateID, 1);
        // This product has a single task, number 0, so 1 is already out of range. The group
        // fixture further down boots a product with six.
        EXPECT_EQ(MIC_ImageParamPtrGet(1, &p), MIC_ERR_TASK_ID);
        EXPECT_EQ(ERR_ParamErrorCodeGet(MIC_ImageParamPtrGet(0, nullptr)), MIC_ERR_SOFTWARE);

        // Overrides take their width from the value: the media index keeps the low byte.
        MIC_ImageParams r{};
        for (MIC_Override& o : MIC_Overrides)
            if (o.id == 4) o = MIC_Override{4, 1, 300};
        MICUTIL_OverridesApply(&r);
        // 300 is 256 + 44, which leaves 44 in one byte.
        EXPECT_EQ(r.MediaIndex, 44u);
        // The override table is global. A row left set would also change the records of images
        // started later.
        for (MIC_Override& o : MIC_Overrides) o.set = 0;
        // The stored order of the rows.
        const u32 order[] = {0, 1, 2, 3, 4, 5, 6, 11, 7, 8, 9, 10, 12};
        // Row 7 holds id 11, and ids 7 to 10 follow in rows 8 to 11, so a row's position is not
        // its id. Code that wants a certain override has to search by id, as the loop above does.
        for (u32 i = 0; i < sizeof order / sizeof order[0]; ++i) EXPECT_EQ(MIC_Overrides[i].id, order[i]);
        EXPECT_EQ(MIC_Overrides[26].id, 31u);
        EXPECT_EQ(MIC_Overrides[31].id, 35u);

        r.MediaLengthMscan = 1000000;
        r.SlOverImpression = 100;
        r.CassetteNumber = 2;
        MDS_MediaArguments a{};
        ASSERT_EQ(MICUTIL_MediaArgumentsFill(&r, &a, 0), 0);
        // An over-impression of 100 lengthens the repeat from 1000000 to 1000628. The length
        // itself comes out in millimetres as MainScan, 1000000 / 1000 = 1000, and cassette 2
        // becomes bay 2.
        EXPECT_EQ(a.RepeatLength, 1000628u);
        EXPECT_EQ(a.MainScan, 1000);
        EXPECT_EQ(a.LoadMethod, 2u);
        EXPECT_EQ(a.Bay, 2);
    });
}

TEST_F(MicTest, StartCheckByMediaType) {
    Boot();
    Run([] {
        struct Case {
            // How to read the rows: type 12 passes without sizes but is refused with a count of 2,
            // and types 10 and 11 are refused as images of their own. Type 9 needs a thickness,
            // unless a bay is named, while type 17 must come without one. A missing length is
            // refused for type 0.
            u8 type, count, bay;
            u32 ms, ss;
            u16 thick;
            u16 expected;
        } cases[] = {
            {12, 2, 0, 1, 1, 1, MIC_ERR_PARAM_INVALID}, {12, 1, 0, 0, 0, 0, 0},
            {10, 1, 0, 1, 1, 1, MIC_ERR_PARAM_INVALID}, {11, 1, 0, 1, 1, 1, MIC_ERR_PARAM_INVALID},
            {9, 1, 0, 1, 1, 0, MIC_ERR_PARAM_MISSING},  {9, 1, 0, 1, 1, 1, 0},
            {9, 1, 3, 0, 0, 0, 0},                      {17, 1, 0, 1, 1, 0, 0},
            {17, 1, 0, 1, 1, 5, MIC_ERR_PARAM_MISSING}, {0, 1, 0, 1, 0, 1, MIC_ERR_PARAM_MISSING},
        };
        for (const Case& c : cases) {
            MIC_ImageParams p{};
            p.MediaType = c.type;
            p.MediaCount = c.count;
            p.CassetteNumber = c.bay;
            p.MediaLengthMscan = c.ms;
            p.MediaLengthSscan = c.ss;
            p.MediaThickness = c.thick;
            EXPECT_EQ(MICUTIL_ImageParamImageUpdateVerify(&p), c.expected) << "type " << int(c.type);
        }
    });
}

TEST_F(MicTest, TasksAreReservedFreedAndRefusedWhenBusy) {
    Boot();
    Run([] {
        // 9 is no task of this product, so reading 0 afterwards proves that the reservation wrote
        // the number.
        u8 task = 9;
        EXPECT_EQ(MIC_TaskReserve(&task), 0);
        EXPECT_EQ(task, 0);
        EXPECT_EQ(MIC_TaskIdGet(&task), MIC_ERR_NO_TASKS);
        EXPECT_EQ(ERR_ParamErrorCodeGet(MIC_TaskIdGet(nullptr)), MIC_ERR_SOFTWARE) << "no task: never 0";
        EXPECT_EQ(MIC_TaskFree(0), 0);
        EXPECT_EQ(MIC_TaskFree(0), 0) << "a free task stays free";
        EXPECT_EQ(MIC_TaskFree(5), MIC_ERR_TASK_ID);
        EXPECT_EQ(MIC_ImageEnd(0), MIC_ERR_UNRESERVED);
        const u8 t = Plate();
        EXPECT_EQ(MIC_ImageStart(t, 7, CallerCb, NewStatus("TIS0")), MIC_ERR_NO_FLUSH);
        // No flush has run here either, yet the missing callback is what gets reported, so that
        // check comes before the check for the flush.
        EXPECT_EQ(MIC_ImageStart(t, 7, nullptr, NewStatus("TIS1")), MIC_ERR_CALLBACK);
        EXPECT_EQ(MIC_FlushEnd(), MIC_ERR_FLUSH_INACTIVE);
    });
}

TEST_F(MicTest, ImageLoadsPlotsAndUnloads) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        MIC_StatusRecord* s = NewStatus("TIS2");
        const u32 success = Stat(1601);
        ASSERT_EQ(MIC_ImageStart(t, 77, CallerCb, s), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        EXPECT_EQ(MIC_TaskFree(t), MIC_ERR_FREE_BUSY);
        EXPECT_STREQ(StateName(t), "Load");
        EXPECT_EQ(s->Status, MIC_IMAGE_STARTING);
        // 5306 comes well before the end of the load, and the plot is requested on it. From here
        // the load and the plot are both open and are answered in turn.
        State(load, 5306);
        EXPECT_EQ(s->GuiStatus, 368) << "waiting for parameters";
        Req* plot = Pending(PLOT);
        ASSERT_NE(plot, nullptr);
        // The plot waits for three events, which may come in different orders: 3 is the data path,
        // 1 the parameters and 2 the media. Here they arrive as 3, 1, 2; in the proof test, where
        // the update comes last, as 3, 2, 1.
        ASSERT_EQ(F().events, std::vector<u32>{3}) << "data path ready; parameters still pending";
        ASSERT_EQ(MIC_ImageParamsUpdate(t), 0);
        Settle();
        ASSERT_EQ(F().events, (std::vector<u32>{3, 1}));
        F().drum_type = 1;
        State(load, 5307);
        State(load, 1);
        ASSERT_EQ(F().events.size(), 3u);
        EXPECT_EQ(F().events[2], 2u) << "media ready once loaded";
        State(plot, 5104);
        EXPECT_EQ(s->Status, MIC_IMAGE_READY_FOR_DATA);
        State(plot, 5105);
        EXPECT_EQ(s->GuiStatus, 304);
        State(plot, 1);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        EXPECT_EQ(s->Status, MIC_IMAGE_EXPOSURE_COMPLETE);
        // Exposure complete is not yet image complete. The plate is still on the drum and its
        // unload is open, so the caller's end is refused.
        EXPECT_EQ(MIC_ImageEnd(t), MIC_ERR_NOT_COMPLETE);
        F().drum_type = 0;
        State(unload, 5308);
        State(unload, 1);
        Settle();
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
        EXPECT_EQ(Stat(1601), success + 1);
        EXPECT_TRUE(C().errors.empty());
        EXPECT_EQ(MIC_ImageEnd(t), 0);
        EXPECT_EQ(s->Status, MIC_IMAGE_IDLE);
        EXPECT_EQ(MIC.task[t].reserved, 0);
    });
}

TEST_F(MicTest, UnclaimedPlateIsTakenOffBeforeTheLoadAndNoPlotSkipsThePlot) {
    Boot();
    Run([] {
        Flush();
        // Set after the flush, which saw an empty drum, so this plate belongs to no image. Its
        // instance number must come back in the unload that removes it.
        F().drum_type = 1;
        F().drum_instance = 32800;
        const u8 t = Plate(1);
        MIC.task[t].params.TestPlot = 1;
        const u32 tests = Stat(1604);
        MIC_StatusRecord* s = NewStatus("TIS3");
        ASSERT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
        Req* pre = Pending(UNLOAD);
        ASSERT_NE(pre, nullptr) << "pre-unload";
        EXPECT_EQ(pre->instance, 32800);
        // The load is requested while the pre-unload is still unanswered: the two are queued one
        // behind the other, not made one at a time.
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        State(pre, 1);
        State(load, 5306);
        State(load, 1);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        // Looks through all the requests and not just the open ones, so a plot that had been asked
        // for and answered would be caught too.
        for (const Req& r : F().reqs) EXPECT_NE(r.kind, PLOT);
        F().drum_type = 0;
        State(unload, 1);
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
        EXPECT_EQ(Stat(1604), tests + 1) << "a finished test plot";
    });
}

TEST_F(MicTest, CancelInPlotRunsTheChainAndCountsCancelled) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        MIC_StatusRecord* s = NewStatus("TIS4");
        const u32 cancelled = Stat(1603), success = Stat(1601);
        ASSERT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
        Req* load = Pending(LOAD);
        State(load, 5306);
        Req* plot = Pending(PLOT);
        ASSERT_NE(plot, nullptr);
        F().drum_type = 1;
        State(load, 5307);
        State(load, 1);
        ASSERT_EQ(MIC_ImageCancel(t), 0);
        Settle();
        EXPECT_EQ(s->Status, MIC_IMAGE_CANCEL_IN_PROGRESS);
        ASSERT_NE(Pending(PLOT_CANCEL), nullptr);
        State(plot, 5105);
        EXPECT_EQ(s->Status, MIC_IMAGE_CANCEL_IN_PROGRESS) << "frozen by the cancel";
        // The plot's own request brings the end, as PLOT_CANCEL has no callback. Although the
        // final state looks like success, the image is counted as cancelled (1603) and not as a
        // success (1601).
        State(plot, 1);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        F().drum_type = 0;
        State(unload, 1);
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
        EXPECT_EQ(Stat(1603), cancelled + 1);
        EXPECT_EQ(Stat(1601), success);
    });
}

// A load that fails: errors that need no operator are reported at once,
// others raise an image suspend first; the image then waits for the cancel.
void LoadError(u16 error, bool suspend) {
    Flush();
    const u8 t = Plate();
    MIC_StatusRecord* s = NewStatus("TIS5");
    const u32 errors = Stat(1602);
    // The last suspend is noted before the image starts, because a changed id is how a new suspend
    // is recognised. Without this an older record could be taken for the one expected here.
    GIM_SuspendRecord before{};
    GIM_SuspendLastGet(&before);
    ASSERT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
    Error(Pending(LOAD), error);
    Settle();
    GIM_SuspendRecord sus{};
    GIM_SuspendLastGet(&sus);
    if (suspend) {
        ASSERT_NE(sus.id, before.id);
        EXPECT_EQ(sus.type, 260);
        EXPECT_EQ(sus.fault, error);
        EXPECT_EQ(sus.buttons, 2u) << "nothing loaded: cancel only";
        EXPECT_EQ(s->Status, MIC_IMAGE_SUSPENDED);
        EXPECT_TRUE(C().errors.empty());
        // The answer uses the same values as the buttons word: 1 is Resume, 2 is Cancel and 4 is
        // Eject. The callback stands for the operator pressing the button.
        sus.callback(sus.id, 2);
        Settle();
    } else {
        EXPECT_EQ(sus.id, before.id) << "no operator prompt";
    }
    EXPECT_STREQ(StateName(t), "Error: wait cancel");
    ASSERT_EQ(C().errors.size(), 1u);
    EXPECT_EQ(C().errors[0], error);
    EXPECT_EQ(s->Status, MIC_IMAGE_ERROR);
    ASSERT_EQ(MIC_ImageCancel(t), 0);
    Settle();
    Settle();
    EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
    // The image ends through a cancel, but its error decides which counter goes up.
    EXPECT_EQ(Stat(1602), errors + 1);
}

TEST_F(MicTest, NoPlatesInBayReportsAtOnce) {
    Boot();
    Run([] { LoadError(40302, false); });
}

TEST_F(MicTest, HandlerTaskCancelledReportsAtOnce) {
    Boot();
    Run([] { LoadError(40212, false); });
}

TEST_F(MicTest, OtherLoadErrorRaisesAnImageSuspend) {
    Boot();
    Run([] { LoadError(40500, true); });
}

TEST_F(MicTest, StartFailingInTheTaskIsToldToTheCaller) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        // Written straight into the record after Plate has filled it. The start still returns 0,
        // because the bay is looked at later, in the MIC task, and the failure then has to travel
        // through the callback.
        MIC.task[t].params.CassetteNumber = 9;
        MIC_StatusRecord* s = NewStatus("TIS6");
        ASSERT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
        Settle();
        ASSERT_EQ(C().errors.size(), 1u);
        EXPECT_NE(C().errors[0], 0);
        EXPECT_EQ(s->Status, MIC_IMAGE_ERROR);
        EXPECT_EQ(MIC.task[t].reserved, 1) << "kept for the caller's end";
        EXPECT_EQ(MIC.task[t].command, static_cast<u32>(MIC_CMD_IDLE));
        EXPECT_EQ(MIC_ImageEnd(t), 0);
        EXPECT_EQ(MIC.task[t].reserved, 0);
    });
}

TEST_F(MicTest, ImageEventsGiveTheCallerItsStatus) {
    Boot();
    Run([] {
        struct Case {
            u16 s, g;
            // ev is the event being handled, and word holds the events already noted in the
            // machine; both are joined in m.events. In the third row a suspend of the media
            // handler is still noted there, so the answer to the first suspend leaves the image
            // suspended and the caller is not told.
            u32 word, ev;
            u16 ns, ng;
            bool told;
        } cases[] = {
            {48, 64, 0, MIC_EV_SUSPEND, 4096, 336, true},
            {4096, 336, MIC_EV_SUSPEND_ANSWERED, MIC_EV_SUSPEND_ANSWERED, 48, 64, true},
            {4096, 336, MIC_EV_SUSPEND_ANSWERED | MIC_EV_MDH_SUSPEND, MIC_EV_SUSPEND_ANSWERED, 4096, 336, false},
            {4096, 336, 0, MIC_EV_READY_FOR_DATA, 4096, 336, false},
            {48, 64, 0, MIC_EV_CANCEL, 112, 80, true},
            {112, 80, 0, MIC_EV_DATA_STARTED, 112, 80, false},
            {48, 64, 0, MIC_EV_LOADED_START_PLOT, 48, 368, true},
            {48, 64, MIC_EV_PARAMS_UPDATED, MIC_EV_LOAD_DONE, 48, 288, true},
            {48, 368, 0, MIC_EV_LOAD_DONE | MIC_EV_LOADED_START_PLOT, 48, 368, false},
            {64, 288, 0, MIC_EV_DATA_STARTED, 80, 304, true},
            {80, 304, 0, MIC_EV_PLOT_DONE, 96, 320, true},
        };
        // The machine and the task are local objects that the MIC task knows nothing about. The
        // handler is called directly, so nothing but the event under test can change the status.
        MIC_StateMachine m{};
        MIC_MediaFlags flags{};
        MIC_TaskParams t{};
        MIC_StatusRecord* r = NewStatus("TIS7");
        for (const Case& c : cases) {
            m = MIC_StateMachine{};
            m.flags = &flags;
            m.events = c.word | c.ev;
            t = MIC_TaskParams{};
            t.machine = &m;
            t.image_status = r;
            t.callback = CallerCb;
            t.command = MIC_CMD_IMAGE;
            // What an answered suspend goes back to: the second row starts at 4096/336 and ends at
            // 48/64.
            t.saved_status = 48;
            t.saved_gui = 64;
            r->Status = c.s;
            r->GuiStatus = c.g;
            // The count grows over all the cases, so the value before the call is needed to see
            // whether this case told the caller.
            const u32 told = C().told;
            MICSTAT_ImageEventsHandle(&t, c.ev);
            EXPECT_EQ(r->Status, c.ns) << std::hex << c.ev;
            EXPECT_EQ(r->GuiStatus, c.ng) << std::hex << c.ev;
            EXPECT_EQ(C().told != told, c.told) << std::hex << c.ev;
        }
    });
}

// A cancel that came while the image was suspended is what the answer brings
// back, and an error stands, whatever progress the plant reported meanwhile.
TEST_F(MicTest, ACancelOrErrorKeptUnderASuspendOutlivesLaterProgress) {
    Boot();
    Run([] {
        struct Case {
            const char* name;
            u16 s, g;
            std::vector<u32> events;  // in order, the suspend's answer last
            u16 ns, ng;
        } cases[] = {
            {"cancel, then data", 48, 64,
             {MIC_EV_SUSPEND, MIC_EV_CANCEL, MIC_EV_DATA_STARTED, MIC_EV_SUSPEND_ANSWERED}, 112, 80},
            {"cancel, then ready and done", 48, 64,
             {MIC_EV_SUSPEND, MIC_EV_CANCEL, MIC_EV_READY_FOR_DATA, MIC_EV_PLOT_DONE, MIC_EV_SUSPEND_ANSWERED}, 112, 80},
            {"error, then ready", 4112, 16, {MIC_EV_SUSPEND, MIC_EV_READY_FOR_DATA, MIC_EV_SUSPEND_ANSWERED}, 4112, 16},
            {"error, then done", 4112, 16, {MIC_EV_SUSPEND, MIC_EV_PLOT_DONE, MIC_EV_SUSPEND_ANSWERED}, 4112, 16},
            {"error, then a cancel", 4112, 16, {MIC_EV_SUSPEND, MIC_EV_CANCEL, MIC_EV_SUSPEND_ANSWERED}, 112, 80},
        };
        MIC_StateMachine m{};
        MIC_MediaFlags flags{};
        MIC_TaskParams t{};
        MIC_StatusRecord* r = NewStatus("TIS9");
        for (const Case& c : cases) {
            m = MIC_StateMachine{};
            m.flags = &flags;
            // The saved status starts at zero here, so what the answer brings back must have been
            // kept by the handler itself. In the first case 48/64 is suspended, the cancel
            // replaces what is kept by 112/80, the data event leaves that alone, and the answer
            // restores 112/80.
            t = MIC_TaskParams{};
            t.machine = &m;
            t.image_status = r;
            t.callback = CallerCb;
            t.command = MIC_CMD_IMAGE;
            r->Status = c.s;
            r->GuiStatus = c.g;
            for (u32 ev : c.events) {
                // Events pile up in the word from step to step, so the handler sees the earlier
                // ones beside the one it is given.
                m.events |= ev;
                MICSTAT_ImageEventsHandle(&t, ev);
                // An image in error is not shown suspended: its error stands.
                if (ev == MIC_EV_SUSPEND) {
                    EXPECT_EQ(r->Status, c.s == MIC_IMAGE_ERROR ? MIC_IMAGE_ERROR : MIC_IMAGE_SUSPENDED) << c.name;
                }
            }
            EXPECT_EQ(r->Status, c.ns) << c.name;
            EXPECT_EQ(r->GuiStatus, c.ng) << c.name;
        }
    });
}

TEST_F(MicTest, EngineMarkersConditionalsAndWaitPriority) {
    Boot();
    // Static because the functions of the local struct below cannot reach automatic variables of
    // the test body.
    static std::vector<std::string> trail;
    static u16 answer_b = 0;
    trail.clear();
    Run([] {
        Flush();
        struct R {
            static u16 A(u32, MIC_TaskParams*) { trail.push_back("A"); return MIC_ERR_COND_FALSE; }
            static u16 B(u32, MIC_TaskParams*) { trail.push_back("B"); return answer_b; }
            static u16 Cc(u32, MIC_TaskParams*) { trail.push_back("C"); return 0; }
            static u16 D(u32, MIC_TaskParams*) { trail.push_back("D"); return 0; }
        };
        // A row holds its name, action, event A, a word that is 0 here, the road for A, the road
        // for a result or error, event B, the road for B, and the conditional flag. A road is a
        // marker such as MICIMAGE_StateNext, or an action, which stands for the row that has it.
        // The row of nulls ends the table, which is static because the machine keeps a pointer to
        // it.
        static const MIC_StateEntry table[] = {
            {"a", R::A, 0, 0, MICIMAGE_StateNext, R::Cc, 0, nullptr, 1},
            {"b", R::B, 0x10, 0, MICIMAGE_StateNext, R::D, 0x20, R::D, 0},
            {"c", R::Cc, 0x40, 0, R::B, R::D, 0x40, MICIMAGE_Exit, 0},
            {"d", R::D, 0x80, 0, MICIMAGE_StatePrev, MICIMAGE_Exit, 0, nullptr, 0},
            {"Finish", MICIMAGE_Exit, 0, 0, nullptr, nullptr, 0, nullptr, 0},
            {nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0},
        };
        MIC_TaskParams* t = &MIC.task[0];
        MIC_StatusRecord* s = NewStatus("TIS8");
        t->reserved = 1;
        t->callback = CallerCb;
        t->image_status = s;
        t->params.NoPlot = 1;
        MIC_StateMachine* m = MICCORE_MachineGetFree(t);
        ASSERT_NE(m, nullptr);
        m->table = table;
        t->command = MIC_CMD_IMAGE;
        // The record, the table and the command are all in place before the task joins the list,
        // since the MIC task may run the machine as soon as it finds it there. The wake-up then
        // makes it look.
        MICCORE_ListAppend(t);
        MICUTIL_MsgTaskWakeupSend();
        Settle();
        // a answered "conditional false": on to c through next-on-result.
        ASSERT_EQ(trail, (std::vector<std::string>{"A", "C"}));
        // c waits for 0x40 in both A and B: B wins and leads to the exit.
        MICUTIL_EventPost(m->magic, 0x40);
        Settle();
        EXPECT_EQ(t->machine, nullptr);
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
    });
}


TEST_F(MicTest, FlushWhoseUnloadArgumentsFailIsToldToTheCaller) {
    Boot();
    Run([] {
        // Makes the flush fail at its first need, the arguments for the unload. As with an image,
        // the start itself returns 0 and the failure reaches the caller from the MIC task.
        F().unload_args_error = 38354;
        MIC_StatusRecord* fr = NewStatus("TFL2");
        ASSERT_EQ(MIC_FlushStart(CallerCb, fr), 0);
        Settle();
        ASSERT_EQ(C().errors.size(), 1u);
        EXPECT_EQ(C().errors[0], 38354);
        EXPECT_EQ(fr->Status, MIC_FLUSH_INACTIVE);
        EXPECT_EQ(MIC.task[0].machine, nullptr);
        EXPECT_TRUE(F().reqs.empty()) << "nothing started";
        F().unload_args_error = 0;
        // A complete flush straight afterwards shows that the failed one left no task, machine or
        // command behind.
        Flush();
    });
}

TEST_F(MicTest, FlushErrorWaitsForTheOperatorAndStartsAgain) {
    Boot();
    Run([] {
        MIC_StatusRecord* fr = NewStatus("TFL3");
        ASSERT_EQ(MIC_FlushStart(CallerCb, fr), 0);
        Error(Pending(SHUTDOWN), 38100);
        Settle();
        GIM_SuspendRecord sus{};
        ASSERT_EQ(GIM_SuspendLastGet(&sus), 0);
        EXPECT_EQ(sus.type, 260);
        EXPECT_EQ(sus.fault, 38100);
        EXPECT_EQ(sus.buttons, 1u) << "Resume";
        EXPECT_EQ(fr->Status, MIC_FLUSH_SUSPENDED);
        EXPECT_STREQ(StateName(0), "Failed: suspend");
        sus.callback(sus.id, 1);
        Settle();
        EXPECT_EQ(fr->Status, MIC_FLUSH_ACTIVE);
        // Error has marked the first shutdown as answered, so what Pending finds can only be a
        // second one.
        ASSERT_NE(Pending(SHUTDOWN), nullptr) << "from the start again";
    });
}

TEST_F(MicTest, MagicNumbersWrapAndSkipRunningMachines) {
    Boot();
    Run([] {
        Flush();
        MIC_TaskParams* t = &MIC.task[0];
        // The counter is eight bits wide: the machine takes 255 and the next number is 0.
        MIC.magic = 255;
        MIC_StateMachine* m = MICCORE_MachineGetFree(t);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->magic, 255);
        EXPECT_EQ(MIC.magic, 0);
        MIC.magic = 255;
        // The machine is detached by hand and its table cleared. Attaching it again below, still
        // without a table, is enough to make it count as in use, so the request for another one
        // gets null.
        t->machine = nullptr;
        m->table = nullptr;
        // A running machine keeps its number: the next one skips it.
        MIC.task[0].machine = m;
        MIC_StateMachine* again = MICCORE_MachineGetFree(t);
        EXPECT_EQ(again, nullptr) << "the only machine is in use";
        t->machine = nullptr;
    });
}

// A product with three groups of two images (autoloader with four bays, two
// images per group).
class MicGroupTest : public MicTest {
  protected:
    void Boot() {
        // The options have to be stored in a start before the one under test, because the number
        // of tasks and groups follows from them at boot: three groups of two images give six
        // tasks.
        FwEarlierStart([] {
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_AUTOLOADER, 1), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_DUAL_PLATE, 1), 0);
            ASSERT_EQ(PRD_OptionStoredSet(PRD_OPT_MCU, 1), 0);
            MediaSlotOneName();
        });
        MicTest::Boot();
    }
};

TEST_F(MicGroupTest, GroupStartChecks) {
    Boot();
    Run([] {
        ASSERT_EQ(MIC.tasks, 6);
        ASSERT_EQ(MIC.groups, 3);
        Flush();
        const u8 a = Plate(), b = Plate();
        // An entry begins with the task and then the head. Both name head 1, so the images run one
        // after the other; giving the second entry head 2 further down makes the group
        // simultaneous.
        MIC_GroupEntry list[2] = {{a, 1, 1}, {b, 1, 2}};
        EXPECT_EQ(MIC_GroupStart(0, 9, 0, list), MIC_ERR_GROUP_EMPTY);
        // Groups are numbered 0 to 2, so 3 is the first number out of range. In the same way,
        // three images on the next line are one more than a group can hold.
        EXPECT_EQ(MIC_GroupStart(3, 9, 2, list), MIC_ERR_GROUP_INDEX);
        EXPECT_EQ(MIC_GroupStart(0, 9, 3, list), MIC_ERR_GROUP_IMAGE);
        EXPECT_EQ(MIC_GroupStart(0, 9, 2, nullptr), MIC_ERR_IMAGE_LIST);
        MIC.task[b].command = MIC_CMD_IMAGE;
        EXPECT_EQ(MIC_GroupStart(0, 9, 2, list), MIC_ERR_BUSY);
        // A refused start must not leave the group partly filled, or the valid start below would
        // find it busy.
        EXPECT_EQ(MIC.group[0].count, 0) << "left unused";
        MIC.task[b].command = MIC_CMD_IDLE;
        ASSERT_EQ(MIC_GroupStart(0, 9, 2, list), 0);
        EXPECT_EQ(MIC.group[0].simultaneous, 0) << "same head: sequentially";
        EXPECT_EQ(MIC.group[0].loading_task, a);
        EXPECT_EQ(MIC_GroupStart(0, 9, 2, list), MIC_ERR_GROUP_BUSY);
        EXPECT_EQ(MIC_GroupEnd(0), 0);
        list[1].head_id = 2;
        ASSERT_EQ(MIC_GroupStart(1, 9, 2, list), 0);
        EXPECT_EQ(MIC.group[1].simultaneous, 1);
    });
}

// Two images complete and not yet ended by their caller when a flush
// starts: the one on task 0, which the flush runs on, is ended without a
// word to its caller's record (still complete); the other keeps its task,
// which nothing else is given, until its caller ends it. The flush's end
// frees every task.
TEST_F(MicGroupTest, FlushLeavesCompleteImagesToTheirCallers) {
    Boot();
    Run([] {
        Flush();
        MIC_StatusRecord* s[2] = {NewStatus("TFA"), NewStatus("TFB")};
        for (u8 i = 0; i < 2; ++i) {
            ASSERT_EQ(Plate(1), i);
            ASSERT_EQ(MIC_ImageStart(i, static_cast<u16>(30 + i), CallerCb, s[i]), 0);
            Req* load = Pending(LOAD);
            // The drum stays empty in this test. With no plot to run and no plate to take off, the
            // image is complete on the load's final state.
            ASSERT_NE(load, nullptr);
            State(load, 5306);
            State(load, 1);
            ASSERT_EQ(s[i]->Status, MIC_IMAGE_COMPLETE);
        }
        MIC_StatusRecord* fr = NewStatus("TFF");
        ASSERT_EQ(MIC_FlushStart(CallerCb, fr), 0);
        Req* shutdown = Pending(SHUTDOWN);
        ASSERT_NE(shutdown, nullptr) << "the flush did not start";
        EXPECT_EQ(MIC.task[0].command, MIC_CMD_FLUSH);
        for (MIC_StatusRecord* r : s) {
            EXPECT_EQ(r->Status, MIC_IMAGE_COMPLETE);
            EXPECT_EQ(r->GuiStatus, 16);
        }
        u8 free_task = 0;
        ASSERT_EQ(MIC_TaskIdGet(&free_task), 0);
        EXPECT_EQ(free_task, 2) << "task 1 still holds its image";
        // The command decides: task 0 is reserved, but it now runs a flush and no longer an image,
        // so an image end does not apply to it.
        EXPECT_EQ(MIC_ImageEnd(0), MIC_ERR_NOT_RUNNING) << "task 0 runs the flush";
        EXPECT_EQ(MIC_ImageEnd(1), 0);
        EXPECT_EQ(s[1]->Status, MIC_IMAGE_IDLE);
        ASSERT_EQ(MIC_TaskIdGet(&free_task), 0);
        EXPECT_EQ(free_task, 1);
        State(shutdown, 1);
        Req* init = Pending(PLOT_INIT);
        ASSERT_NE(init, nullptr);
        State(init, 5109);
        State(init, 1);
        State(Pending(MEDIA_INIT), 1);
        ASSERT_EQ(fr->Status, MIC_FLUSH_COMPLETE);
        ASSERT_EQ(MIC_FlushEnd(), 0);
        for (u8 n = 0; n < MIC.tasks; ++n) EXPECT_EQ(MIC.task[n].reserved, 0) << "task " << static_cast<int>(n);
    });
}

TEST_F(MicGroupTest, SequentialGroupHandsItsPlateToTheSecondImage) {
    Boot();
    Run([] {
        Flush();
        const u8 a = Plate(1), b = Plate(1);
        MIC_GroupEntry list[2] = {{a, 1, 1}, {b, 1, 2}};
        ASSERT_EQ(MIC_GroupStart(0, 40, 2, list), 0);
        MIC_StatusRecord* sa = NewStatus("TGA");
        MIC_StatusRecord* sb = NewStatus("TGB");
        MSG_PoolInfo pool{};
        ASSERT_EQ(MIC_ImageStart(a, 1, CallerCb, sa), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        // Stays at 1 until the second image has unloaded, as both images use this one plate.
        F().drum_type = 1;
        State(load, 5306);
        State(load, 5307);
        State(load, 1);
        Settle();
        // The first image is done; its hand-over waits for the second image.
        EXPECT_EQ(sa->Status, MIC_IMAGE_COMPLETE);
        ASSERT_NE(MIC.group[0].holding[0], nullptr) << "held until the second image starts";
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, sb), 0);
        Settle();
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr) << "the second image unloads the shared plate";
        u32 loads = 0;
        // The single load is the first image's. The second one took over the plate and asked for
        // none.
        for (const Req& r : F().reqs) loads += r.kind == LOAD ? 1 : 0;
        EXPECT_EQ(loads, 1u);
        F().drum_type = 0;
        State(unload, 1);
        EXPECT_EQ(sb->Status, MIC_IMAGE_COMPLETE);
        EXPECT_EQ(MIC.group[0].unloading_task, b);
        // Returns 0, but inside a group the task is kept back: MIC_GroupEnd is what frees both
        // tasks.
        EXPECT_EQ(MIC_ImageEnd(a), 0);
        EXPECT_EQ(MIC.task[a].reserved, 1) << "waits for the group's end";
        EXPECT_EQ(MIC_ImageEnd(b), 0);
        EXPECT_EQ(MIC_GroupEnd(0), 0);
        EXPECT_EQ(MIC.task[a].reserved, 0);
        EXPECT_EQ(MIC.task[b].reserved, 0);
        (void)pool;
    });
}

// The `image` display: each image of a group comes after its group's block,
// the second image of the pair too; an image outside the group has none.
TEST_F(MicGroupTest, ImageDisplayShowsTheGroupBlockBeforeEachImageOfAGroup) {
    Boot();
    // Declared outside Run because the display is read after the first task body has ended.
    u8 a = 0, b = 0, c = 0;
    Run([&] {
        Flush();
        a = Plate(1);
        b = Plate(1);
        MIC_GroupEntry list[2] = {{a, 1, 1}, {b, 1, 2}};
        ASSERT_EQ(MIC_GroupStart(1, 40, 2, list), 0);
        ASSERT_EQ(MIC_ImageStart(a, 1, CallerCb, NewStatus("TGD")), 0);
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, NewStatus("TGE")), 0);
        c = Plate(1);
        ASSERT_EQ(MIC_ImageStart(c, 3, CallerCb, NewStatus("TGF")), 0);
        Settle();
    });
    const std::string shown = Command("image");
    const std::string block = "Group 1\n====================\nNumber of images           = 2\n";
    std::vector<std::size_t> blocks;
    // Collects every place where the block stands; going on from one character further keeps the
    // search from finding the same place again.
    for (std::size_t at = shown.find(block); at != std::string::npos; at = shown.find(block, at + 1)) blocks.push_back(at);
    ASSERT_EQ(2u, blocks.size()) << shown;
    // Group 1 was started and group 0 left unused, and a group without images must not be shown.
    EXPECT_EQ(std::string::npos, shown.find("Group 0\n")) << shown;
    const auto image = [&](u8 t) { return shown.find("   Image " + std::to_string(t) + " ["); };
    ASSERT_NE(std::string::npos, image(a)) << shown;
    ASSERT_NE(std::string::npos, image(b)) << shown;
    ASSERT_NE(std::string::npos, image(c)) << shown;
    // Each block stands right before one image of the group, in list order.
    std::vector<std::size_t> members = {image(a), image(b)};
    // Sorting by position pairs the first block with the first image shown, whatever order the
    // display uses for the two.
    std::sort(members.begin(), members.end());
    for (std::size_t k = 0; k < 2; ++k) {
        EXPECT_LT(blocks[k], members[k]) << shown;
        // No other image may stand between a block and the image it belongs to.
        EXPECT_EQ(std::string::npos, shown.substr(blocks[k], members[k] - blocks[k]).find("   Image ")) << shown;
    }
    // The search runs from the lone image to the end of the output, so it relies on that image
    // being shown last.
    EXPECT_EQ(std::string::npos, shown.find("(G)", image(c))) << "the lone image shows no group block\n" << shown;
}

TEST_F(MicGroupTest, HeldMessagesGoBackToThePoolWhenTheGroupEnds) {
    Boot();
    Run([] {
        Flush();
        const u8 a = Plate(1), b = Plate(1);
        MIC_GroupEntry list[2] = {{a, 1, 1}, {b, 1, 2}};
        ASSERT_EQ(MIC_GroupStart(0, 40, 2, list), 0);
        MIC_StatusRecord* sa = NewStatus("TGC");
        MSG_PoolInfo before{};
        // Taken after the flush and before the image starts, so the difference at the end is what
        // the image and its group have kept.
        ASSERT_EQ(MSG_PoolInfoGet(&before), 0);
        ASSERT_EQ(MIC_ImageStart(a, 1, CallerCb, sa), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        State(load, 5306);
        State(load, 1);
        Settle();
        ASSERT_NE(MIC.group[0].holding[0], nullptr);
        EXPECT_EQ(MIC_ImageEnd(a), 0);
        // The second image was never started, so nobody will collect the messages held for it.
        // Ending the group has to give them back.
        ASSERT_EQ(MIC_GroupEnd(0), 0);
        EXPECT_EQ(MIC.group[0].holding[0], nullptr);
        Settle();
        MSG_PoolInfo after{};
        ASSERT_EQ(MSG_PoolInfoGet(&after), 0);
        EXPECT_EQ(after.msg_free, before.msg_free);
    });
}


// A machine on a table of its own, run by the MIC task.
MIC_StateMachine* RunTable(const MIC_StateEntry* table, MIC_StatusRecord* s) {
    // Sets up task 0 by hand, past the checks of MIC_ImageStart, so Flush has to come first. The
    // table must be static, and a table that runs to its exit within the pause has already let go
    // of the returned machine.
    MIC_TaskParams* t = &MIC.task[0];
    t->reserved = 1;
    t->callback = CallerCb;
    t->image_status = s;
    t->params.NoPlot = 1;
    MIC_StateMachine* m = MICCORE_MachineGetFree(t);
    m->table = table;
    t->command = MIC_CMD_IMAGE;
    MICCORE_ListAppend(t);
    MICUTIL_MsgTaskWakeupSend();
    Settle();
    return m;
}

// Puts the error in the MIC queue, addressed by magic number, instead of calling a callback. RA
// can therefore use it from inside a state's action, and the error is handled later.
void SendError(u8 magic, u16 code) {
    MSG_Message* m = nullptr;
    ASSERT_EQ(MICUTIL_MsgErrorBuild(&m, magic, code), 0);
    ASSERT_EQ(MSG_Send(m, &MIC.queue), 0);
}

std::vector<std::string>& Trail() {
    // Kept between tests, so a test that compares the trail has to clear it first.
    static std::vector<std::string> t;
    return t;
}
u16 Mark(const char* name, u16 answer) {
    Trail().push_back(name);
    return answer;
}
void SendError(u8 magic, u16 code);
// A server that fails inside the request: its error is queued while the
// machine is still in the conditional entry.
u16 RA(u32, MIC_TaskParams* t) {
    // This action is run by the MIC task itself, so the message stays in the queue at least until
    // the action has returned.
    SendError(t->machine->magic, 38500);
    return Mark("A", 0);
}
u16 RB(u32, MIC_TaskParams*) { return Mark("B", 0); }
u16 RE(u32, MIC_TaskParams*) { return Mark("E", 0); }

TEST_F(MicTest, ErrorInAConditionalEntryWaitsUntilTheMachineLeavesIt) {
    Boot();
    Trail().clear();
    Run([] {
        Flush();
        // Row "a" carries the conditional flag, and its error road leads to "e" as well. Had the
        // error been taken there, "B" would be missing from the trail.
        static const MIC_StateEntry table[] = {
            {"a", RA, 0, 0, MICIMAGE_StateNext, RE, 0, nullptr, 1},
            {"b", RB, 0x20, 0, MICIMAGE_StateNext, RE, 0, nullptr, 0},
            {"Finish", MICIMAGE_Exit, 0, 0, nullptr, nullptr, 0, nullptr, 0},
            {"e", RE, 0x40, 0, MICIMAGE_Exit, MICIMAGE_Exit, 0, nullptr, 0},
            {nullptr, nullptr, 0, 0, nullptr, nullptr, 0, nullptr, 0},
        };
        MIC_StatusRecord* s = NewStatus("TIS9");
        MIC_StateMachine* m = RunTable(table, s);
        // The error reached the machine only in "b", whose error road is "e".
        ASSERT_EQ(Trail(), (std::vector<std::string>{"A", "B", "E"}));
        EXPECT_EQ(m->final_result, 38500);
        // A later error steers "e" to its own error road; the image keeps
        // its first error as its result.
        const u32 errors = Stat(1602);
        SendError(m->magic, 38600);
        Settle();
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
        // Two errors arrived, but the image is counted once, when it ends. The counter was read
        // after the first error, which had not been counted by then.
        EXPECT_EQ(Stat(1602), errors + 1);
    });
}


TEST_F(MicGroupTest, BayImageTakesTheBaysMediaAndStacks) {
    Boot();
    Run([] {
        struct Case {
            // The bay's stacks replace the count when no stack locations are given and the bay has
            // a figure. So 2 stacks win over a count of 1, and 1 over 2, but a bay with 0 leaves
            // the count of 2. With 1 or 2 locations given, the image's own count of 1 stays.
            u16 bay_stacks;
            u8 count, locations, expected;
        } cases[] = {{2, 1, 1, 1}, {2, 1, 2, 1}, {2, 1, 0, 2}, {1, 2, 0, 1}, {0, 2, 0, 2}};
        for (const Case& c : cases) {
            MDHCTP_Bays[0].media_stacks = c.bay_stacks;
            // Cassettes count from 1 and the bay tables from 0, so cassette 1 below reads entry 0.
            MDHCTP_BayMediaRecord& b = MDHCTPCASSETTE_BayMedia[0];
            b.media_index = 1;
            b.main_scan_um = 1030000;
            b.sub_scan_um = 800000;
            b.thickness = 300;
            b.load_counter = 17;
            MIC_TaskParams* t = &MIC.task[0];
            // The call under test writes its results into the same record, so without fresh
            // defaults one case would pass its values on to the next.
            MIC_ImageParamDefaultsSet(&t->params);
            t->params.CassetteNumber = 1;
            t->params.MediaCount = c.count;
            t->params.StackLocations = c.locations;
            ASSERT_EQ(MICUTIL_ImageStartParamsGet(t), 0);
            EXPECT_EQ(t->params.MediaCount, c.expected) << c.bay_stacks << " " << int(c.count) << " " << int(c.locations);
            EXPECT_EQ(t->params.MediaType, 1) << "from the bay's media descriptor";
            EXPECT_EQ(t->params.MediaLengthMscan, 1030000u);
            EXPECT_EQ(t->params.MediaThickness, 300);
            EXPECT_EQ(t->params.MediaLoadCount, 17);
        }
        // A bay record without the descriptor's lengths: its mainscan word is in
        // millimetres, its subscan word in micrometres; both come in micrometres.
        MDHCTP_BayMediaRecord& b = MDHCTPCASSETTE_BayMedia[0];
        // Zero lengths are what sends the call to the older words: 1030 is multiplied by 1000,
        // while 800000 is taken as it stands.
        b.main_scan_um = b.sub_scan_um = 0;
        b.main_scan = 1030;
        b.sub_scan = 800000;
        MIC_TaskParams* t = &MIC.task[0];
        MIC_ImageParamDefaultsSet(&t->params);
        t->params.CassetteNumber = 1;
        ASSERT_EQ(MICUTIL_ImageStartParamsGet(t), 0);
        EXPECT_EQ(t->params.MediaLengthMscan, 1030000u);
        EXPECT_EQ(t->params.MediaLengthSscan, 800000u);
        MIC_ImageParamDefaultsSet(&t->params);
        t->params.MediaIndex = 7;  // no such media descriptor
        // The sizes are given, though tiny, so the refusal comes from the unknown media index and
        // not from a missing parameter.
        t->params.MediaLengthMscan = 1;
        t->params.MediaLengthSscan = 1;
        t->params.MediaThickness = 1;
        EXPECT_NE(MICUTIL_ImageStartParamsGet(t), 0) << "manual image of an unknown media";
    });
}


// The image loaded and its plot requested.
Req* ToPlot(u8 t, MIC_StatusRecord* s, Req** load_out) {
    // EXPECT again, because this helper returns a pointer; the result is null when no plot was
    // requested. The drum is left at type 1, so the caller has to empty it before it answers the
    // unload.
    EXPECT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
    Req* load = Pending(LOAD);
    State(load, 5306);
    F().drum_type = 1;
    State(load, 5307);
    State(load, 1);
    if (load_out != nullptr) *load_out = load;
    return Pending(PLOT);
}

TEST_F(MicTest, PlotErrorOffersEjectThenTheCancelUnloads) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        MIC_StatusRecord* s = NewStatus("TIR1");
        Req* plot = ToPlot(t, s, nullptr);
        ASSERT_NE(plot, nullptr);
        Error(plot, 40700);
        GIM_SuspendRecord sus{};
        ASSERT_EQ(GIM_SuspendLastGet(&sus), 0);
        EXPECT_EQ(sus.buttons, 4u) << "a loaded plate can be ejected";
        EXPECT_EQ(s->Status, MIC_IMAGE_SUSPENDED);
        sus.callback(sus.id, 4);
        Settle();
        // Eject by itself just leaves this mark and lets the error go to the caller. The plate
        // comes off when the caller cancels.
        EXPECT_EQ(MIC.task[t].machine->flags->eject_requested, 1);
        ASSERT_EQ(C().errors, std::vector<u16>{40700});
        ASSERT_EQ(MIC_ImageCancel(t), 0);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        F().drum_type = 0;
        State(unload, 1);
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
    });
}

// The caller ends an image that told it its error and waits for its cancel:
// the cancel runs as Img Cancel starts it (the plate is unloaded) and its
// completion frees the task with no end of the caller's to come. An image
// whose cancel completed already is ended at once; one still running only
// by its own end (MIC_ImageEnd refuses it).
TEST_F(MicTest, ImageEndedAtItsErrorIsFreedWhenItsCancelCompletes) {
    Boot();
    const struct {
        const char* name;
        bool cancelled_first;
    } cases[] = {{"ended while it waits for its cancel", false}, {"ended after its cancel completed", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Run([&c] {
            Flush();
            const u8 t = Plate();
            MIC_StatusRecord* s = NewStatus(c.cancelled_first ? "TIE2" : "TIE1");
            Req* plot = ToPlot(t, s, nullptr);
            ASSERT_NE(plot, nullptr);
            EXPECT_EQ(MIC_ImageEnd(t), MIC_ERR_NOT_COMPLETE) << "a plotting image";
            Error(plot, 40700);
            GIM_SuspendRecord sus{};
            ASSERT_EQ(GIM_SuspendLastGet(&sus), 0);
            sus.callback(sus.id, 4);  // Eject
            Settle();
            ASSERT_EQ(s->Status, MIC_IMAGE_ERROR);
            EXPECT_EQ(MIC_ImageEnd(t), MIC_ERR_NOT_COMPLETE) << "the image waits for its cancel";
            if (c.cancelled_first) ASSERT_EQ(MIC_ImageCancel(t), 0);
            else ASSERT_EQ(MIC_ImageEndAtCancel(t), 0);
            Req* unload = Pending(UNLOAD);
            ASSERT_NE(unload, nullptr) << "the plate is taken off";
            EXPECT_EQ(MIC.task[t].reserved, 1) << "the task is busy while the cancel runs";
            F().drum_type = 0;
            State(unload, 1);
            Settle();
            if (c.cancelled_first) {
                EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
                EXPECT_EQ(MIC.task[t].reserved, 1) << "a complete image waits for its end";
                ASSERT_EQ(MIC_ImageEndAtCancel(t), 0);
                Settle();
            }
            EXPECT_EQ(MIC.task[t].machine, nullptr);
            EXPECT_EQ(MIC.task[t].command, static_cast<u32>(MIC_CMD_IDLE));
            EXPECT_EQ(MIC.task[t].reserved, 0) << "the task is free";
            EXPECT_EQ(MIC_ImageEnd(t), MIC_ERR_UNRESERVED) << "nothing is left to end";
        });
    }
}

TEST_F(MicTest, CancelWhileLoadingCancelsTheLoadFirst) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        MIC_StatusRecord* s = NewStatus("TIR2");
        ASSERT_EQ(MIC_ImageStart(t, 5, CallerCb, s), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        ASSERT_EQ(MIC_ImageCancel(t), 0);
        Req* cancel = Pending(CANCEL);
        ASSERT_NE(cancel, nullptr);
        // The cancel names the load by its instance number, so the two have to agree for the right
        // job to be stopped.
        EXPECT_EQ(cancel->instance, load->instance);
        EXPECT_STREQ(StateName(t), "Load cancel");
        // The cancelled load ends through its own callback with an error, since CANCEL has none to
        // answer. The image expects this one and does not pass it on to its caller.
        Error(load, 38321);
        Settle();
        for (const Req& r : F().reqs) EXPECT_NE(r.kind, UNLOAD) << "nothing reached the drum";
        EXPECT_EQ(MIC.task[t].machine, nullptr);
        EXPECT_EQ(s->Status, MIC_IMAGE_COMPLETE);
        EXPECT_TRUE(C().errors.empty()) << "a cancelled image waits for nobody";
    });
}


// An image cancelled while its load runs: the load's pick and grab may
// still show beside the cancel (112/32, 112/48), but not the load's end as
// a wait for parameters (112/368) that the cancelled image no longer has.
TEST_F(MicTest, CancelledImageWhoseLoadEndsNeverSaysItWaitsForParameters) {
    Boot();
    Run([] {
        Flush();
        const u8 t = Plate();
        MIC_StatusRecord* s = NewStatus("TIR3");
        ASSERT_EQ(MIC_ImageStart(t, 6, CallerCb, s), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        ASSERT_EQ(MIC_ImageCancel(t), 0);
        Settle();
        ASSERT_EQ(s->Status, MIC_IMAGE_CANCEL_IN_PROGRESS);
        const struct {
            u16 state;
            u16 gui;
        } steps[] = {{5329, 32}, {5330, 48}, {5306, 48}};
        // 5329 and 5330 show the pick and the grab. 5306 would normally give 368, so the value
        // that stays at 48 is the point of the last step.
        for (const auto& step : steps) {
            State(load, step.state);
            EXPECT_EQ(s->Status, MIC_IMAGE_CANCEL_IN_PROGRESS) << step.state;
            EXPECT_EQ(s->GuiStatus, step.gui) << step.state;
        }
        Error(load, 38321);
        Settle();
    });
}

TEST_F(MicGroupTest, ProofImageWaitsForTheImageBeforeItThenLoadsCarrierReceiverDonor) {
    Boot();
    u8 b = 0;
    MIC_StatusRecord* sb = nullptr;
    Req* plot = nullptr;
    // The test is split into two Run bodies because the display command has to be given between
    // them. The plot pointer stays valid across both, as the requests sit in a deque.
    Run([&] {
        Flush();
        const u8 a = Plate();
        MIC_StatusRecord* sa = NewStatus("TPA");
        ASSERT_EQ(MIC_ImageStart(a, 1, CallerCb, sa), 0);
        Req* load = Pending(LOAD);
        ASSERT_NE(load, nullptr);
        ASSERT_EQ(MIC_TaskReserve(&b), 0);
        MIC.task[b].params.MediaType = 12;
        sb = NewStatus("TPB");
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, sb), 0);
        Settle();
        ASSERT_NE(MIC.task[b].machine, nullptr);
        // The proof image has its machine already, but no state has been entered: it is held back
        // before its first request.
        EXPECT_STREQ(StateName(b), "start") << "proof images run one at a time, in start order";
        EXPECT_EQ(MIC.task[b].params.MediaLengthMscan, 760000u) << "the receiver's size";
        ASSERT_EQ(MIC_ImageCancel(a), 0);
        Req* cancel = Pending(CANCEL);
        ASSERT_NE(cancel, nullptr);
        Error(load, 38321);
        Settle();
        EXPECT_EQ(sa->Status, MIC_IMAGE_COMPLETE);
        // Now alone: carrier, receiver and donor come on one after another.
        const u32 types[] = {11, 10, 12};
        // The sheets are laid on in this order: 11 is the carrier, 10 the receiver and 12 the
        // donor. Each load appears after the one before it has been answered, so the pointer is
        // fetched again every time round.
        for (u32 type : types) {
            Req* sheet = Pending(LOAD);
            ASSERT_NE(sheet, nullptr) << type;
            F().drum_type = type;
            State(sheet, 5306);
            State(sheet, 5307);
            State(sheet, 1);
        }
        plot = Pending(PLOT);
        ASSERT_NE(plot, nullptr);
    });
    // The display shows the proof image's own sheets.
    Command("access dev");
    const std::string shown = Command("image");
    EXPECT_HAS(shown, "   Donor loaded               = True\n");
    EXPECT_HAS(shown, "   Donor load running         = False\n");
    EXPECT_HAS(shown, "   Rec loaded                 = True\n");
    EXPECT_HAS(shown, "   Carrier loaded             = True\n");
    EXPECT_HAS(shown, "   Carrier media instance     = ");
    Run([&] {
        ASSERT_EQ(MIC_ImageParamsUpdate(b), 0);
        Settle();
        EXPECT_EQ(F().events, (std::vector<u32>{3, 2, 1})) << "media ready once the donor is on";
        State(plot, 1);
        Req* donor_off = Pending(UNLOAD);
        ASSERT_NE(donor_off, nullptr);
        // With the donor gone the receiver lies on top, so the drum now reports type 10. The image
        // completes on the answer to the second unload.
        F().drum_type = 10;
        State(donor_off, 1);
        Req* receiver_off = Pending(UNLOAD);
        ASSERT_NE(receiver_off, nullptr);
        ASSERT_NE(receiver_off, donor_off);
        F().drum_type = 0;
        State(receiver_off, 1);
        EXPECT_EQ(sb->Status, MIC_IMAGE_COMPLETE);
    });
}

// Media rescheduling (a product switch, off in this product): a plate that
// came on for a cancelled image is kept for the next image of the same media.
class MicRescheduleTest : public MicGroupTest {
  protected:
    static void On() {
        // The switch is set by hand, as this product leaves it off. It must come after Boot,
        // because Install resets the fake and with it drum_full.
        MIC.rescheduling = 1;
        F().drum_full = true;
    }
    // The drum now carries the plate image t would load.
    static void PlateOn(u8 t) {
        // The record is filled from the image's own parameters by the function the firmware uses,
        // so an image of the same size and type finds its plate on the drum. The type is set as
        // well, since the fake reports an empty drum while it is 0.
        ASSERT_EQ(MICUTIL_MediaArgumentsFill(&MIC.task[t].params, &F().drum_record, 0), 0);
        F().drum_type = 1;
    }
    // Image t started, its plate loaded and its plot requested.
    static Req* Plotting(u8 t, MIC_StatusRecord* s) {
        EXPECT_EQ(MIC_ImageStart(t, static_cast<u16>(t + 1), CallerCb, s), 0);
        Req* load = Pending(LOAD);
        EXPECT_NE(load, nullptr);
        if (load == nullptr) return nullptr;
        State(load, 5306);
        PlateOn(t);
        State(load, 1);
        return Pending(PLOT);
    }
    // Counts answered and open requests alike, which is what shows that a load or an unload was
    // not made at all.
    static u32 Count(Kind k) {
        u32 n = 0;
        for (const Req& r : F().reqs) n += r.kind == k ? 1 : 0;
        return n;
    }
};

TEST_F(MicRescheduleTest, CancelledImageHandsItsPlateToTheNextImage) {
    Boot();
    Run([] {
        On();
        Flush();
        const u8 a = Plate(), b = Plate();
        MIC_StatusRecord* sa = NewStatus("TRA");
        MIC_StatusRecord* sb = NewStatus("TRB");
        Req* plot_a = Plotting(a, sa);
        ASSERT_NE(plot_a, nullptr);
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, sb), 0);
        Req* load_b = Pending(LOAD);
        ASSERT_NE(load_b, nullptr) << "queued behind the plate of the first image";
        MIC_StateMachine* const machine_a = MIC.task[a].machine;

        ASSERT_EQ(MIC_ImageCancel(a), 0);
        Settle();
        // The two images exchange machines: the second goes on with the plotting machine and its
        // plate, while the first is left with the one whose load is still queued, and so has just
        // that load to cancel.
        EXPECT_EQ(MIC.task[b].machine, machine_a) << "the second image took the first one's machine and plate";
        EXPECT_EQ(MIC.head, &MIC.task[b]) << "and its place in the list";
        Req* cancel = Pending(CANCEL);
        ASSERT_NE(cancel, nullptr);
        EXPECT_EQ(cancel->instance, load_b->instance) << "the first image now cancels the second's load";
        ASSERT_NE(Pending(PLOT_CANCEL), nullptr);
        Error(load_b, 38321);
        EXPECT_EQ(sa->Status, MIC_IMAGE_COMPLETE);
        // This plot belongs to the machine that now serves the second image. Its end is what lets
        // that machine start again.
        State(plot_a, 1);
        Settle();
        // The second image starts again on the plate already there: no load, no unload first.
        Req* plot_b = Pending(PLOT);
        ASSERT_NE(plot_b, nullptr);
        ASSERT_NE(plot_b, plot_a);
        // One load for each image, the second of them cancelled. The restart added none.
        EXPECT_EQ(Count(LOAD), 2u);
        EXPECT_EQ(Count(UNLOAD), 0u);
        EXPECT_EQ(MIC.task[b].machine->rescheduled, 0) << "one restart only";
        State(plot_b, 1);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        F().drum_type = 0;
        State(unload, 1);
        EXPECT_EQ(sb->Status, MIC_IMAGE_COMPLETE);
        EXPECT_TRUE(C().errors.empty());
    });
}

TEST_F(MicRescheduleTest, LastCancelledImageLeavesItsPlateForTheNextImageStarted) {
    Boot();
    Run([] {
        On();
        Flush();
        const u8 a = Plate();
        MIC_StatusRecord* sa = NewStatus("TRC");
        Req* plot_a = Plotting(a, sa);
        ASSERT_NE(plot_a, nullptr);
        ASSERT_EQ(MIC_ImageCancel(a), 0);
        ASSERT_NE(Pending(PLOT_CANCEL), nullptr);
        State(plot_a, 1);
        EXPECT_EQ(sa->Status, MIC_IMAGE_COMPLETE);
        // The plate was not imaged and nobody waits for it, so the cancelled image completes
        // without taking it off.
        EXPECT_EQ(Count(UNLOAD), 0u) << "left on the drum";
        ASSERT_EQ(MIC_ImageEnd(a), 0);

        // Plate gives every image the same type and sizes, so the record still on the drum suits
        // this one. A plate that does not suit would be taken off first.
        const u8 b = Plate();
        MIC_StatusRecord* sb = NewStatus("TRD");
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, sb), 0);
        Req* plot_b = Pending(PLOT);
        ASSERT_NE(plot_b, nullptr) << "uses the plate found on the drum";
        EXPECT_EQ(Count(LOAD), 1u);
        EXPECT_EQ(Count(UNLOAD), 0u);
        State(plot_b, 1);
        F().drum_type = 0;
        State(Pending(UNLOAD), 1);
        EXPECT_EQ(sb->Status, MIC_IMAGE_COMPLETE);
    });
}

TEST_F(MicRescheduleTest, NewImageTakesOverAnEarlierCancelledImageStillUnloading) {
    Boot();
    Run([] {
        On();
        Flush();
        const u8 a = Plate();
        MIC_StatusRecord* sa = NewStatus("TRE");
        Req* plot_a = Plotting(a, sa);
        ASSERT_NE(plot_a, nullptr);
        F().imaged = 1;  // partly imaged: not kept, the cancel takes it off
        ASSERT_EQ(MIC_ImageCancel(a), 0);
        Settle();
        // Closes the cancelled plot; the unload is requested after that.
        State(plot_a, 1);
        Req* unload = Pending(UNLOAD);
        ASSERT_NE(unload, nullptr);
        MIC_StateMachine* const machine_a = MIC.task[a].machine;

        const u8 b = Plate();
        MIC_StatusRecord* sb = NewStatus("TRF");
        ASSERT_EQ(MIC_ImageStart(b, 2, CallerCb, sb), 0);
        Settle();
        EXPECT_EQ(MIC.task[b].machine, machine_a);
        // Another exchange of machines: the new image takes the one that is busy unloading, and
        // the cancelled image has nothing left to do on the fresh one.
        EXPECT_EQ(sa->Status, MIC_IMAGE_COMPLETE) << "ends on the new image's fresh machine";
        EXPECT_EQ(Count(LOAD), 1u) << "no load behind a running unload";
        F().drum_type = 0;
        // Both fields change before the answer. The drum is empty, and the plate that comes next
        // has not been imaged.
        F().imaged = 0;
        State(unload, 1);
        Req* load_b = Pending(LOAD);
        ASSERT_NE(load_b, nullptr) << "the plate went off: the new image loads its own";
        State(load_b, 5306);
        PlateOn(b);
        State(load_b, 1);
        State(Pending(PLOT), 1);
        F().drum_type = 0;
        State(Pending(UNLOAD), 1);
        EXPECT_EQ(sb->Status, MIC_IMAGE_COMPLETE);
    });
}

}  // namespace
