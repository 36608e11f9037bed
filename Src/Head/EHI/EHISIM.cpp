// Simulated head: answers every head operation in mode Simulate from its own
// task "EHISMT", with the refusals a real head would give, fixed values and
// simulated times for the long operations.
#include <cstdio>
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Head/EHI/EHICORE.h"

namespace {

// Answers head requests without a head. The EHISIM_ functions check their arguments in the
// caller's task and mostly post a four-word message to EHI_SimQueue, which EHISIM_Task takes one
// at a time, running the answer function or, if there is none, reporting status 0. Long operations
// sleep inside that task, so answers queued behind them wait. Pending statuses and calibration
// times are shared between the requests and the answers. Redirect requests are refused at once,
// and parameters, data blocks, properties and plot logs go straight to the EHIOP0_ forms.
constexpr u32 F_SLOTS = 16;
// Longest wait in ticks for room in the queue before a request is refused.
constexpr UNSIGNED F_WAIT = 100;

// Pending statuses of the three long operations, 0 when idle. They are volatile because the
// requesting task sets them and the simulator's task clears them.
volatile u16 F_WriteLaser = 0;
volatile u16 F_StrokeStatus = 0;
volatile u16 F_Focus = 0;
// Clock tick of the last stroke calibration for each media slot, where 0 means none. Indexes are
// taken modulo 16, so slot 17 would share entry 1.
u32 F_CalTime[F_SLOTS] = {};

// Carries its own copy of the specifier, so the caller's string need not outlive the request. 128
// bytes hold 127 characters and the terminator.
struct F_MediaRequest {
    char specifier[128];
    u32 slot;
    u8 kind;  // 0 query, 1 set, 2 slot set
};

// A full queue is a head busy with answers that take their time (a stroke
// calibration holds "EHISMT" for 160 ticks): the request is refused as a real
// head link refuses one with every transaction slot taken, and nothing is posted.
// The simulator's own task (an answer's callback asking the head again)
// never waits: only it empties the queue, so room could not come.
u16 F_Post(void* data, void* context, void* callback, EHISIM_Answer answer, UNSIGNED suspend) {
    if (NU_Current_Task_Pointer() == &EHI_SimTask) suspend = NU_NO_SUSPEND;
    // The order data, context, callback, answer must match the way EHISIM_Task unpacks the
    // message.
    UNSIGNED msg[4] = {reinterpret_cast<UNSIGNED>(data), reinterpret_cast<UNSIGNED>(context),
                       reinterpret_cast<UNSIGNED>(callback), reinterpret_cast<UNSIGNED>(answer)};
    const STATUS st = NU_Send_To_Queue(&EHI_SimQueue, msg, 4, suspend);
    // A full queue shows as NU_QUEUE_FULL when not waiting and as NU_TIMEOUT after a wait, and
    // both become the same refusal. Other failures are fatal.
    if (st == NU_QUEUE_FULL || st == NU_TIMEOUT) return EHI_ERR_OVERFLOW;
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHISIM", "EHISIM", __LINE__);
    return 0;
}

// Waits for memory if need be and returns a zeroed block. Failure is fatal, so callers do not test
// for null.
void* F_Alloc(u32 size) {
    void* p = nullptr;
    if (UTL_BufferAlloc(&p, size, NU_SUSPEND) != 0 || p == nullptr)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHISIM memory", "EHISIM", __LINE__);
    std::memset(p, 0, size);
    return p;
}
void F_Free(void* p) {
    if (UTL_BufferFree(p) != 0) EHI_Fatal(EHI_ERR_SOFTWARE, "EHISIM memory release", "EHISIM", __LINE__);
}

// With no answer function, EHISIM_Task calls the callback itself as a YEH_CbStatus with status 0,
// so callbacks of another type must not come this way.
u16 F_Plain(void* context, void* callback) { return EHISIM_Defer(nullptr, context, callback, nullptr); }

void F_Call(void* callback, u16 status, void* context) {
    if (callback != nullptr) reinterpret_cast<YEH_CbStatus>(callback)(status, context);
}

// ---- Answers ---------------------------------------------------------------------------

void F_WriteLaserOn(void*, void* context, void* callback) {
    // The callback reports that the command was accepted, and the handler reports its end 100
    // ticks later. The status is cleared before the handler runs, so the handler finds the laser
    // idle.
    F_Call(callback, 0, context);
    NU_Sleep(100);
    F_WriteLaser = 0;
    if (EHI_Core.write_laser_handler != nullptr) EHI_Core.write_laser_handler(0);
}

// State queries answer with the pending status as it is when their turn
// comes, after every answer posted before them.
void F_StatusAnswer(void* data, void* context, void* callback) {
    // The data word is the address of a pending status, not its value, which is why the read
    // happens only now.
    F_Call(callback, *static_cast<volatile u16*>(data), context);
}

void F_StrokeCal(void* data, void* context, void* callback) {
    const u8 slot = *static_cast<u8*>(data);
    // The slot is copied out first, because the record belongs to this answer and is released
    // before the callback runs.
    F_Free(data);
    F_Call(callback, 0, context);
    F_StrokeStatus = 0;
    // The stamp is taken before the sleep, so the age of a calibration counts from its start.
    F_CalTime[slot % F_SLOTS] = NU_Retrieve_Clock();
    NU_Sleep(160);
    if (EHI_Core.stroke_cal_handler != nullptr) EHI_Core.stroke_cal_handler(0);
}

void F_StrokeRequired(void*, void* context, void* callback) {
    u8 required = 0;
    u16 tstk = 0;
    const u16 st = PRM_KeyRead(EHI_KEY_TSTK, 0, 0, &tstk);
    // A TSTK value of 0 turns the check off, and a failed read is passed on with the flag at 0.
    if (st == 0 && tstk != 0) {
        EHI_CurrentMedia media{};
        EHI_CurrentMediaGet(&media);
        const u32 now = NU_Retrieve_Clock();
        const u32 when = F_CalTime[media.slot % F_SLOTS];
        // TSTK counts in units of 1200 ticks. With TSTK 2 and a calibration at tick 1000, tick
        // 3400 gives 2400 and is still good, while 3401 needs a new one. A stamp later than the
        // clock also counts as expired, which keeps the unsigned subtraction from wrapping.
        required = (when == 0 || when > now || now - when > static_cast<u32>(tstk) * 1200u) ? 1 : 0;
    }
    if (callback != nullptr) reinterpret_cast<YEH_CbFlag>(callback)(st, context, required);
}

void F_Focus2(void*, void* context, void* callback) {
    F_Call(callback, 0, context);
    F_Focus = 0;
    NU_Sleep(80);
    if (EHI_Core.focus_handler != nullptr) EHI_Core.focus_handler(0);
}

// Unlike the other long operations this one sleeps first, so the callback itself marks the end and
// no handler follows.
void F_FocusLaserOn(void*, void* context, void* callback) {
    NU_Sleep(30);
    F_Call(callback, 0, context);
}

void F_Environment(void*, void* context, void* callback) {
    u32 values[8] = {};
    if (EHI_Core.type == 3) values[0] = 30000;
    // The callback is called without a null test and must be given. The values live on this stack,
    // so the callback has to copy what it wants to keep.
    reinterpret_cast<YEH_CbEnvironment>(callback)(0, context, values);
}

void F_HeadInfo(void*, void* context, void* callback) {
    YEH_HeadInfoRecord info{};
    // The record is zeroed beforehand and handed over even when the status is an error, so the
    // receiver must look at the status first.
    const u16 st = EHIOP0_LocalHeadInfo(&info);
    reinterpret_cast<YEH_CbHeadInfo>(callback)(st, context, &info);
}

void F_LaserInfo(void*, void* context, void* callback) {
    const YEH_WriteLaserInfoRecord info{0, 10000, 9999};
    reinterpret_cast<YEH_CbLaserInfo>(callback)(0, context, &info);
}

void F_Reflect(void*, void* context, void* callback) { reinterpret_cast<YEH_CbWord>(callback)(0, context, 100); }

void F_EdgeInfo(void*, void* context, void* callback) {
    const YEH_EdgeInfoRecord info{0, 0, 0};
    reinterpret_cast<YEH_CbEdgeInfo>(callback)(0, context, &info);
}

void F_TestData(void*, void* context, void* callback) { reinterpret_cast<YEH_CbTestData>(callback)(0, context, 0, 0, 0); }
void F_Crc(void*, void* context, void* callback) { reinterpret_cast<YEH_CbWord>(callback)(0, context, 0xFFFF); }
void F_Position(void*, void* context, void* callback) {
    reinterpret_cast<YEH_CbPosition>(callback)(0, context, 4, 1000, 0, 0);
}

// Parses and looks up in the simulator's task, so media requests take effect in queue order. A bad
// specifier is therefore reported through the callback and not by the request's return value.
void F_Media(void* data, void* context, void* callback) {
    F_MediaRequest* r = static_cast<F_MediaRequest*>(data);
    char name[EHI_MEDIA_NAME_MAX + 8] = {};
    char colour[EHI_MEDIA_COLOUR_MAX + 8] = {};
    u32 mode = 0;
    u32 slot = r->slot;
    u16 st = EHI_MediaSpecifierParse(r->specifier, name, colour, &mode);
    if (st == 0) {
        switch (r->kind) {
            case 0: st = EHI_MediaSlotFind(name, colour, mode, &slot); break;
            case 1: st = EHI_MediaSlotFindOrAdd(name, colour, mode, &slot); break;
            // A slot set names its slot and passes it by value, whereas the other two kinds pass
            // its address.
            default: st = EHI_MediaSlotMatchOrAdd(name, colour, mode, slot); break;
        }
    }
    // A query leaves the current media alone, and so does any request that failed.
    if (st == 0 && r->kind != 0) EHI_CurrentMediaSet(static_cast<u8>(slot), name, colour, static_cast<u8>(mode));
    F_Free(r);
    F_Call(callback, st, context);
}

u16 F_MediaPost(u8 kind, u32 slot, const char* specifier, void* context, void* callback) {
    const size_t n = specifier != nullptr ? std::strlen(specifier) : 0;
    // A null specifier counts as length 0 and is refused. The upper limit of 127 leaves room for
    // the terminator copied below.
    if (n < 2 || n > 127) return EHI_ERR_PARAMETER;
    if (kind == 2 && slot >= F_SLOTS) return EHI_ERR_PARAMETER;
    F_MediaRequest* r = static_cast<F_MediaRequest*>(F_Alloc(sizeof(F_MediaRequest)));
    std::memcpy(r->specifier, specifier, n + 1);
    r->slot = slot;
    r->kind = kind;
    // From here the record is no longer ours: F_Media frees it, or EHISIM_DeferRecord does if the
    // queue refuses it.
    return EHISIM_DeferRecord(r, context, callback, F_Media);
}

// A long operation's pending status is its state queries' answer once it is
// posted; a refused request leaves it as it was.
u16 F_PendingPost(volatile u16* pending, u16 busy, void* data, void* context, YEH_CbStatus callback,
                  EHISIM_Answer answer) {
    // On refusal the data is not freed here and stays with the caller.
    const u16 st = EHISIM_Defer(data, context, reinterpret_cast<void*>(callback), answer);
    if (st == 0) *pending = busy;
    return st;
}

}  // namespace

// ---- Service ------------------------------------------------------------------------------

u16 EHISIM_Defer(void* data, void* context, void* callback, EHISIM_Answer answer) {
    // Must not be called where suspending is forbidden, since a full queue can hold the caller for
    // up to 100 ticks. EHISIM_DeferNoWait is for such places.
    return F_Post(data, context, callback, answer, F_WAIT);
}

// Takes over a record from F_Alloc whatever the outcome. The caller must neither use nor free it
// afterwards, and the answer function must free it once.
u16 EHISIM_DeferRecord(void* record, void* context, void* callback, EHISIM_Answer answer) {
    const u16 st = EHISIM_Defer(record, context, callback, answer);
    if (st != 0) F_Free(record);
    return st;
}

// Fit for timer routines, which cannot suspend. A full queue is returned at once as
// EHI_ERR_OVERFLOW, and retrying is up to the caller.
u16 EHISIM_DeferNoWait(void* data, void* context, void* callback, EHISIM_Answer answer) {
    return F_Post(data, context, callback, answer, NU_NO_SUSPEND);
}

// Forgets pending statuses and calibration times but does not empty the queue, so requests already
// posted are still answered.
void EHISIM_Reset(void) {
    F_WriteLaser = 0;
    F_StrokeStatus = 0;
    F_Focus = 0;
    std::memset(F_CalTime, 0, sizeof F_CalTime);
}

// Returns 0 for a slot without a calibration since the last reset.
u32 EHISIM_CalibrationTimeGet(u32 slot) { return F_CalTime[slot % F_SLOTS]; }

VOID EHISIM_Task(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED msg[4] = {};
        UNSIGNED size = 0;
        // Waits without limit for a message. A failed receive is skipped, as its words cannot be
        // taken for pointers.
        if (NU_Receive_From_Queue(&EHI_SimQueue, msg, 4, &size, NU_SUSPEND) != NU_SUCCESS) continue;
        void* data = reinterpret_cast<void*>(msg[0]);
        void* context = reinterpret_cast<void*>(msg[1]);
        void* callback = reinterpret_cast<void*>(msg[2]);
        EHISIM_Answer answer = reinterpret_cast<EHISIM_Answer>(msg[3]);
        // Callbacks run in this task, so one that takes long delays all answers behind it. It may
        // post new requests, but they are refused at once if the queue is full.
        if (answer != nullptr) answer(data, context, callback);
        else F_Call(callback, 0, context);
    }
}

// ---- Simulated forms ------------------------------------------------------------------------

u16 EHISIM_HeadCommand(u32 command, void* context, YEH_CbStatus callback) {
    // Command 0 is the only one accepted.
    if (command > 0) return EHI_ERR_PARAMETER;
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_HeadEnvironment(void* context, YEH_CbEnvironment callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_Environment);
}
u16 EHISIM_HeadInfo(void* context, YEH_CbHeadInfo callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_HeadInfo);
}
u16 EHISIM_PlotCommand(u32 command, void* context, YEH_CbStatus callback) {
    if (command > 5) return EHI_ERR_PARAMETER;
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_WriteLaserMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 4) return EHI_ERR_PARAMETER;
    // Switching on is the one mode that takes simulated time. The others get a plain answer and do
    // not touch the pending status.
    if (mode != YEH_LASER_ON) return F_Plain(context, reinterpret_cast<void*>(callback));
    return F_PendingPost(&F_WriteLaser, YEH_ERR_WRITE_LASER_BUSY, nullptr, context, callback, F_WriteLaserOn);
}
u16 EHISIM_WriteLaserState(void* context, YEH_CbStatus callback) {
    // The cast drops volatile only for the trip through the queue, and F_StatusAnswer puts it back
    // before reading.
    return EHISIM_Defer(const_cast<u16*>(&F_WriteLaser), context,
                        reinterpret_cast<void*>(callback), F_StatusAnswer);
}
u16 EHISIM_WriteLaserInfo(void* context, YEH_CbLaserInfo callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_LaserInfo);
}
u16 EHISIM_StrokeCalInitiate(void* context, YEH_CbStatus callback) {
    EHI_CurrentMedia media{};
    EHI_CurrentMediaGet(&media);
    // The slot is fixed at the time of the request, so a media change queued ahead of the
    // calibration does not move its time stamp to another slot.
    u8* slot = static_cast<u8*>(F_Alloc(1));
    *slot = media.slot;
    const u16 st = F_PendingPost(&F_StrokeStatus, YEH_ERR_STROKE_CAL_BUSY, slot, context, callback, F_StrokeCal);
    // F_PendingPost does not take ownership, so a refused slot record is released here. Once
    // posted, F_StrokeCal frees it.
    if (st != 0) F_Free(slot);
    return st;
}
u16 EHISIM_StrokeCalState(void* context, YEH_CbStatus callback) {
    return EHISIM_Defer(const_cast<u16*>(&F_StrokeStatus), context,
                        reinterpret_cast<void*>(callback), F_StatusAnswer);
}
u16 EHISIM_StrokeCalRequired(void* context, YEH_CbFlag callback) {
    // Nothing is captured here: the current media is read when the answer runs, so media changes
    // queued earlier count.
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_StrokeRequired);
}
u16 EHISIM_FocusCalReflect(void* context, YEH_CbWord callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_Reflect);
}
u16 EHISIM_FocusMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 10) return EHI_ERR_PARAMETER;
    // Learn and adjust are the long focus modes. The rest of the range 0 to 10 is answered without
    // delay.
    if (mode != YEH_FOCUS_LEARN && mode != YEH_FOCUS_ADJUST) return F_Plain(context, reinterpret_cast<void*>(callback));
    return F_PendingPost(&F_Focus, YEH_ERR_FOCUS_BUSY, nullptr, context, callback, F_Focus2);
}
u16 EHISIM_FocusLaserMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 3) return EHI_ERR_PARAMETER;
    if (mode == YEH_FOCUS_LASER_ON)
        return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_FocusLaserOn);
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_FocusState(void* context, YEH_CbStatus callback) {
    return EHISIM_Defer(const_cast<u16*>(&F_Focus), context,
                        reinterpret_cast<void*>(callback), F_StatusAnswer);
}
u16 EHISIM_EdgeMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 2) return EHI_ERR_PARAMETER;
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_EdgeReset(void* context, YEH_CbStatus callback) { return F_Plain(context, reinterpret_cast<void*>(callback)); }
u16 EHISIM_EdgeInfo(void* context, YEH_CbEdgeInfo callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_EdgeInfo);
}
u16 EHISIM_RegistrationMode(u8, u8, const u16*, void* context, YEH_CbStatus callback) {
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_RedirectMode(u16 mode, void*, YEH_CbStatus) {
    // The range test comes first: modes 0 to 2 are unsupported and 3 is a parameter error. Both
    // are returned directly, and the callback is never called.
    return mode > 2 ? static_cast<u16>(EHI_ERR_PARAMETER) : static_cast<u16>(EHI_ERR_REDIRECT_UNSUPPORTED);
}
u16 EHISIM_RedirectReceive(const u8*, u16 length, void*, YEH_CbStatus) {
    // Lengths 1 to 128 are valid but unsupported, while 0 and 129 are parameter errors. Nothing is
    // posted here either.
    return length >= 1 && length <= 128 ? static_cast<u16>(EHI_ERR_REDIRECT_UNSUPPORTED)
                                        : static_cast<u16>(EHI_ERR_PARAMETER);
}
u16 EHISIM_ShutterControl(u32 shutter, u32 control, void* context, YEH_CbStatus callback) {
    if (shutter > 1 || control > 1) return EHI_ERR_PARAMETER;
    // The external shutter is refused by the return value, after the range test and without a
    // callback.
    if (shutter == YEH_SHUTTER_EXTERNAL) return EHI_ERR_NOT_SUPPORTED;
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
// Reports status 0 whatever has happened before, as no fault is simulated.
u16 EHISIM_FaultState(void* context, YEH_CbStatus callback) { return F_Plain(context, reinterpret_cast<void*>(callback)); }
u16 EHISIM_MediaQuery(const char* specifier, void* context, YEH_CbStatus callback) {
    return F_MediaPost(0, 0, specifier, context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_MediaSet(const char* specifier, void* context, YEH_CbStatus callback) {
    return F_MediaPost(1, 0, specifier, context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_MediaSlotSet(u32 slot, const char* specifier, void* context, YEH_CbStatus callback) {
    // The slot is checked in F_MediaPost and must be below 16.
    return F_MediaPost(2, slot, specifier, context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_ParameterConfig(void* context, YEH_CbStatus callback) {
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_TestDataMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 1) return EHI_ERR_PARAMETER;
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_TestDataState(void* context, YEH_CbTestData callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_TestData);
}
u16 EHISIM_TestDataReset(void* context, YEH_CbStatus callback) {
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
// The simulated head ignores nothing, but the caller still gets its answer.
u16 EHISIM_IgnoreDataFaults(void* context, YEH_CbStatus callback) {
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_TestCRCState(void* context, YEH_CbWord callback) {
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_Crc);
}
u16 EHISIM_TestCRCReset(u8, void* context, YEH_CbStatus callback) {
    // Has no effect on the CRC read back, which is the fixed 0xFFFF from F_Crc before and after a
    // reset.
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_SetupHeadPosition(u32, void* context, YEH_CbPosition callback) {
    // The position argument is ignored, and each request gets the same fixed values.
    return EHISIM_Defer(nullptr, context, reinterpret_cast<void*>(callback), F_Position);
}
u16 EHISIM_PlotConfig(u32, u32, u32, const char*, void* context, YEH_CbStatus callback) {
    // The settings are neither checked nor kept, so any combination is answered with status 0.
    return F_Plain(context, reinterpret_cast<void*>(callback));
}
u16 EHISIM_FocusRamp(s32, s32, s32, s32, void* context, YEH_CbStatus callback) {
    return F_Plain(context, reinterpret_cast<void*>(callback));
}

// Parameters, media data blocks, properties and the plot logs: the protocol-0
// forms know Simulate themselves.
u16 EHISIM_ParameterWrite(u32 id, u32 value, u32 size, void* context, YEH_CbStatus callback) {
    return EHIOP0_ParameterWrite(id, value, size, context, callback);
}
u16 EHISIM_ParameterRead(u32 id, void* buffer, u32 size, void* context, YEH_CbParameter callback) {
    return EHIOP0_ParameterRead(id, buffer, size, context, callback);
}
u16 EHISIM_MediaDataBlockRead(u32 slot, void* context, YEH_CbDataBlock callback) {
    return EHIOP0_MediaDataBlockRead(slot, context, callback);
}
u16 EHISIM_MediaDataBlockWrite(u32 slot, const char* s, const u8* d, u16 n, void* context, YEH_CbStatus callback) {
    return EHIOP0_MediaDataBlockWrite(slot, s, d, n, context, callback);
}
u16 EHISIM_MediaDataBlockUpdateRequired(u32 slot, void* context, YEH_CbFlag callback) {
    return EHIOP0_MediaDataBlockUpdateRequired(slot, context, callback);
}
u16 EHISIM_PropertyRead(u32 id, u32 index, const char* specifier, char* buffer, u32 size, void* context,
                        YEH_CbProperty callback) {
    return EHIOP0_PropertyRead(id, index, specifier, buffer, size, context, callback);
}
u16 EHISIM_PropertyWrite(u32 id, u32 index, const char* specifier, const char* value, u32 length, void* context,
                         YEH_CbPropertyWrite callback) {
    return EHIOP0_PropertyWrite(id, index, specifier, value, length, context, callback);
}
u16 EHISIM_LogPlot(void* c, YEH_CbStatus cb) { return EHIOP0_LogPlot(c, cb); }
u16 EHISIM_LogFailedPlot(void* c, YEH_CbStatus cb) { return EHIOP0_LogFailedPlot(c, cb); }
u16 EHISIM_LogRetrace(void* c, YEH_CbStatus cb) { return EHIOP0_LogRetrace(c, cb); }
u16 EHISIM_LogEdgeDetect(void* c, YEH_CbStatus cb) { return EHIOP0_LogEdgeDetect(c, cb); }
u16 EHISIM_LogFailedEdgeDetect(void* c, YEH_CbStatus cb) { return EHIOP0_LogFailedEdgeDetect(c, cb); }
