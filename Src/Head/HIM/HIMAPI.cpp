// Head manager API: the head information record, the notification tables,
// the simulation switch, the power event and the request chains. A request
// never waits: each head-API completion issues the next step, the last one
// calls the requester and frees the block.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/HIM/HIMPRIV.h"

namespace {

// Slots per notification table. The tables hold plain pointers that F_Notify casts back, and a
// null slot is a free one. Pending stroke balance, focus and laser-on requests of this file occupy
// a slot in their table too.
constexpr u32 F_SLOTS = 10;
void* F_StateTable[F_SLOTS];
void* F_FaultTable[F_SLOTS];
void* F_LaserTable[F_SLOTS];
void* F_StrokeTable[F_SLOTS];
void* F_FocusTable[F_SLOTS];

// Adds or removes a routine. Adding one that is already there answers 0 without taking a second
// slot, so a single removal is enough however often it was added. A removal leaves a hole in
// place, which a later add fills.
u16 F_Register(void** table, void* routine, u8 add) {
    if (add) {
        // The whole table is searched for the routine before a free slot is looked for. A hole may
        // lie ahead of the existing entry, and taking it at once would register the routine twice.
        for (u32 i = 0; i < F_SLOTS; ++i)
            if (table[i] == routine) return 0;
        for (u32 i = 0; i < F_SLOTS; ++i)
            if (table[i] == nullptr) {
                table[i] = routine;
                return 0;
            }
        return HIM_ERR_TOO_MANY_CALLBACKS;
    }
    for (u32 i = 0; i < F_SLOTS; ++i)
        if (table[i] == routine) {
            table[i] = nullptr;
            return 0;
        }
    return HIM_ERR_CALLBACK_UNKNOWN;
}

// Calls the registered routines in slot order. Each slot is read just before its call, so a
// routine may remove itself while it runs, as the table callbacks below do. F has to be the type
// the table was filled with, since the cast checks nothing.
template <typename F, typename... A>
void F_Notify(void** table, A... args) {
    for (u32 i = 0; i < F_SLOTS; ++i)
        if (table[i] != nullptr) reinterpret_cast<F>(table[i])(args...);
}

// The requests use the block without testing it, so a failed allocation goes to HIM_Fatal instead
// of becoming an error code.
void* F_Block(u32 size) {
    void* p = nullptr;
    if (UTL_BufferAlloc(&p, size, NU_SUSPEND) != 0 || p == nullptr) HIM_Fatal(NU_NO_MEMORY, "HIMAPI", __LINE__);
    // The chains rely on this zeroing: step counters and the plot index start at 0, plot entries
    // start as not valid, and result fields not yet read are 0.
    std::memset(p, 0, size);
    return p;
}
void F_Free(void* p) {
    if (UTL_BufferFree(p) != 0) HIM_Fatal(HIM_ERR_PARAMETER, "HIMAPI", __LINE__);
}

bool F_Simulated() { return HIM_S.simulated != 0; }

// ---- HIM_HeadParametersRead ------------------------------------------------------------------

struct F_ParamsBlock {
    void* context;
    HIM_HeadParametersCallback callback;
    HIM_HeadParameters result;
    // The case F_ParamsStep issues next, not the one whose answer is awaited.
    u32 step;
};
void F_ParamsStep(u16 status, void* c, u32, void*, u32);
// The one way out of a started chain. The result lies inside the block, so the requester has to
// copy what it needs before its callback returns. After a failure the fields not reached are still
// 0.
void F_ParamsEnd(F_ParamsBlock* b, u16 status) {
    b->callback(status, b->context, &b->result);
    F_Free(b);
}
// Takes the head model out of the answer and then enters the chain by calling F_ParamsStep itself
// with status 0, as if a read had just ended.
void F_ParamsInfo(u16 status, void* c, const YEH_HeadInfoRecord* info) {
    F_ParamsBlock* b = static_cast<F_ParamsBlock*>(c);
    if (status != 0) return F_ParamsEnd(b, status);
    b->result.head_model = info->head_model;
    F_ParamsStep(0, b, 0, nullptr, 0);
}
// Issues a read and is also the completion of that read, so each answer brings the next parameter:
// 30, 2, 32, then 33. The reads write straight into the block, which therefore has to live until
// F_ParamsEnd.
void F_ParamsStep(u16 status, void* c, u32, void*, u32) {
    F_ParamsBlock* b = static_cast<F_ParamsBlock*>(c);
    if (status != 0) return F_ParamsEnd(b, status);
    u16 st = 0;
    // The step is advanced before the read is issued, so a completion that ran before the read
    // call returned would already find the next case.
    switch (b->step++) {
        case 0: st = YEH_ParameterRead(30, &b->result.subscan_shift_adjust, 4, b, F_ParamsStep); break;
        case 1: st = YEH_ParameterRead(2, &b->result.image_dpi, 2, b, F_ParamsStep); break;
        case 2: st = YEH_ParameterRead(32, &b->result.balance_ready_time, 2, b, F_ParamsStep); break;
        case 3:
            // Head type 2 is not asked for parameter 33: the enable is reported as 1 and the chain
            // ends here. The type is the one copied into the block when the request began.
            if (b->result.head_type == 2) {
                b->result.write_laser_enable = 1;
                return F_ParamsEnd(b, 0);
            }
            st = YEH_ParameterRead(33, &b->result.write_laser_enable, 2, b, F_ParamsStep);
            break;
        default: return F_ParamsEnd(b, 0);
    }
    // A nonzero return is taken to mean that no completion will follow. If one still came, it
    // would use a freed block.
    if (st != 0) F_ParamsEnd(b, st);
}

// ---- HIM_MediaSelect ---------------------------------------------------------------------------

struct F_MediaBlock {
    void* context;
    HIM_MediaCallback callback;
    char specifier[128];
    HIM_MediaResult result;
    u32 step;
};
// As with the head parameters, the result is only good during the callback, and on a failure it
// holds just the values read up to then.
void F_MediaEnd(F_MediaBlock* b, u16 status) {
    b->callback(status, b->context, &b->result);
    F_Free(b);
}
// Reads the values of the selected media one by one in the order 5, 8, 34, 6, 7, 10, 11, 0, 1.
// Every answer comes back here, and the first failure ends the request with that status.
void F_MediaStep(u16 status, void* c, u32, void*, u32) {
    F_MediaBlock* b = static_cast<F_MediaBlock*>(c);
    if (status != 0) return F_MediaEnd(b, status);
    HIM_MediaResult& r = b->result;
    u16 st = 0;
    switch (b->step++) {
        case 0: st = YEH_ParameterRead(5, &r.drum_speed, 4, b, F_MediaStep); break;
        case 1: st = YEH_ParameterRead(8, &r.sensitivity, 4, b, F_MediaStep); break;
        case 2: st = YEH_ParameterRead(34, &r.focus_learn_enable, 2, b, F_MediaStep); break;
        case 3:
            if (HIM_S.head_type == 2) {
                r.laser_power = 0;
                // The switch has already moved the step from 3 to 4, and this moves it to 5.
                // Parameter 7 is read right here for head type 2, so without the extra step case 4
                // would read it a second time.
                ++b->step;
                st = YEH_ParameterRead(7, &r.surface_velocity, 4, b, F_MediaStep);
            } else {
                st = YEH_ParameterRead(6, &r.laser_power, 4, b, F_MediaStep);
            }
            break;
        case 4: st = YEH_ParameterRead(7, &r.surface_velocity, 4, b, F_MediaStep); break;
        case 5: st = YEH_ParameterRead(10, &r.surface_reflectivity, 2, b, F_MediaStep); break;
        case 6: st = YEH_ParameterRead(11, &r.surface_depth, 2, b, F_MediaStep); break;
        case 7: st = YEH_ParameterRead(0, &r.stroke_width, 2, b, F_MediaStep); break;
        case 8: st = YEH_ParameterRead(1, &r.stroke_offset, 2, b, F_MediaStep); break;
        default: return F_MediaEnd(b, 0);
    }
    if (st != 0) F_MediaEnd(b, st);
}
void F_MediaFound(u16 status, void* c) {
    F_MediaBlock* b = static_cast<F_MediaBlock*>(c);
    // The head's answer is logged whatever it says; the status decides what follows.
    VBS_Printf(HIM_VBS_EXPERT, "Head media found for '%s'\n", b->specifier);
    if (status != 0) return F_MediaEnd(b, status);
    F_MediaStep(0, b, 0, nullptr, 0);
}

// ---- HIM_PlotParametersWrite ---------------------------------------------------------------------

struct F_Entry {
    // One parameter to write. Its place in the entries array is the parameter number, and width is
    // the size in bytes, 2 or 4.
    u32 value;
    u16 width;
    u8 valid;
};
struct F_PlotBlock {
    void* context;
    HIM_Callback callback;
    // Number of the parameter being written, 0 to 40. It reaches 41 when none is left.
    u16 index;
    F_Entry entries[41];
};
// Ends a plot write that has started. The parameter lock is given back before the callback, so a
// new write made from the callback does not run into the lock of this one.
void F_PlotEnd(F_PlotBlock* b, u16 status) {
    YEH_ParameterUnlock();
    b->callback(status, b->context);
    F_Free(b);
}
void F_PlotConfigured(u16 status, void* c) { F_PlotEnd(static_cast<F_PlotBlock*>(c), status); }
u16 F_PlotNext(F_PlotBlock* b);
// HIM_PlotParametersWrite has long returned 0 when this runs, so an error in issuing the next
// write can only reach the requester through its callback.
void F_PlotWritten(u16 status, void* c) {
    F_PlotBlock* b = static_cast<F_PlotBlock*>(c);
    if (status != 0) return F_PlotEnd(b, status);
    ++b->index;
    status = F_PlotNext(b);
    if (status != 0) F_PlotEnd(b, status);
}
// Skips entries that are not valid and writes the next one, in rising parameter number whatever
// the order they were set in. For head type 2 this gives 2, 3, 4, 5 and then 10, as 6 and 8 are
// not set for it.
u16 F_PlotNext(F_PlotBlock* b) {
    while (b->index < 41 && !b->entries[b->index].valid) ++b->index;
    // The configuration request follows the last write, and its completion, not that of the last
    // write, ends the chain.
    if (b->index >= 41) return YEH_ParameterConfig(b, F_PlotConfigured);
    const F_Entry& e = b->entries[b->index];
    // A negative surface depth arrives sign-extended to 32 bits. For example -1 is stored as
    // 0xFFFFFFFF and goes out as 0xFFFF in its 2 bytes.
    const u32 value = e.width == 2 ? (e.value & 0xFFFF) : e.value;
    return YEH_ParameterWrite(b->index, value, e.width, b, F_PlotWritten);
}

// ---- HIM_FocusHoldSwathsWrite -----------------------------------------------------------------------

struct F_SwathBlock {
    void* context;
    HIM_Callback callback;
    u16 learn, hold, total;
    u32 step;
};
// Continues after the write of parameter 17 that HIM_FocusHoldSwathsWrite issued: 19 for head
// types 2 to 4, then 18, then the configuration request. It is the completion of all of them.
void F_SwathStep(u16 status, void* c) {
    F_SwathBlock* b = static_cast<F_SwathBlock*>(c);
    u16 st = status;
    if (st == 0) {
        switch (b->step++) {
            case 0:
                if (HIM_S.head_type >= 2 && HIM_S.head_type <= 4) {
                    st = YEH_ParameterWrite(19, b->hold, 2, b, F_SwathStep);
                    break;
                }
                // Other head types skip parameter 19 and write 18 at once by falling through. The
                // step goes from 1 to 2 so that the next answer leads to the configuration and not
                // to 18 again.
                ++b->step;
                [[fallthrough]];
            case 1: st = YEH_ParameterWrite(18, b->total, 2, b, F_SwathStep); break;
            case 2: st = YEH_ParameterConfig(b, F_SwathStep); break;
            default:
                b->callback(0, b->context);
                F_Free(b);
                return;
        }
    }
    // Reached both by a failed answer and by a step that could not be issued. Either way the
    // requester hears it once and the block is freed.
    if (st != 0) {
        b->callback(st, b->context);
        F_Free(b);
    }
}

// ---- Single pending requests (stroke balance, focus, write laser) ---------------------------------

struct F_Pending {
    void* context;
    void* callback;
    u32 mode;
};
// The pending stroke balance. A callback in it marks it as taken, which is what
// HIM_StrokeBalanceStart tests.
F_Pending F_Stroke{};
// Block of the learn or adjust (mode 1 or 2) that waits for the focus notice; null when there is
// none.
F_Pending* F_FocusPending = nullptr;
// Really points to an F_SimpleBlock. F_LaserTableCallback casts it back before reading it.
F_Pending* F_LaserPending = nullptr;

void F_StrokeTableCallback(u16 status);
// The slot is free again before the requester hears its end, so that it may start the next.
void F_StrokeEnd(u16 status) {
    HIM_StrokeBalanceCallbackRegister(F_StrokeTableCallback, 0);
    const F_Pending done = F_Stroke;
    F_Stroke = F_Pending{};
    // After HIMAPI_Reset the slot is empty, and an end that arrives late then calls nobody.
    if (done.callback != nullptr) reinterpret_cast<HIM_Callback>(done.callback)(status, done.context);
}
// A good status only says that the start was accepted. The request stays pending until the notice
// through the stroke balance table, while a failure ends it here.
void F_StrokeInitiated(u16 status, void*) {
    if (status != 0) F_StrokeEnd(status);
}
void F_StrokeTableCallback(u16 status) { F_StrokeEnd(status); }

void F_FocusEnd(F_Pending* b, u16 status, u16 lens) {
    reinterpret_cast<HIM_LensCallback>(b->callback)(status, b->context, lens);
    F_Free(b);
}
// The reads of parameter 29 pass no destination, so the lens position is taken from the value
// handed to this completion. A failure or a null value gives position 0.
void F_FocusLens(u16 status, void* c, u32, void* value, u32) {
    F_Pending* b = static_cast<F_Pending*>(c);
    F_FocusEnd(b, status, status == 0 && value != nullptr ? *static_cast<u16*>(value) : 0);
}
// Completion of the modes that neither wait for a notice nor read the lens position, so the
// requester gets 0 as the position.
void F_FocusPlain(u16 status, void* c) {
    F_Pending* b = static_cast<F_Pending*>(c);
    if (status != 0 && b->mode == 8) VBS_Printf(HIM_VBS_CUSTOMER, "\a*** ERROR! Focus profile re-use not supported!\n");
    F_FocusEnd(b, status, 0);
}
// Second half of mode 3 on head types 0 and 1: once the mode is set, the lens position is read.
// The status is reused for the read, so one test covers a refused mode as well as a read that
// could not be issued.
void F_FocusHoldDone(u16 status, void* c) {
    F_Pending* b = static_cast<F_Pending*>(c);
    if (status == 0) status = YEH_ParameterRead(29, nullptr, 2, b, F_FocusLens);
    if (status != 0) F_FocusEnd(b, status, 0);
}
void F_FocusTableCallback(u16 status);
// Only a failure ends the request here. The table entry and the pending pointer go first, because
// F_FocusEnd frees the block and a later focus notice must not find it.
void F_FocusStarted(u16 status, void* c) {
    if (status == 0) return;
    HIM_FocusCallbackRegister(F_FocusTableCallback, 0);
    F_FocusPending = nullptr;
    F_FocusEnd(static_cast<F_Pending*>(c), status, 0);
}
// End of a learn or adjust. The table entry and the pending pointer are cleared before the
// requester is called, so it may start the next one from its callback.
void F_FocusTableCallback(u16 status) {
    HIM_FocusCallbackRegister(F_FocusTableCallback, 0);
    F_Pending* b = F_FocusPending;
    F_FocusPending = nullptr;
    if (b == nullptr) return;
    // Mode 2 has one more step, the read of the lens position. Once that is issued the block
    // belongs to F_FocusLens. Mode 1 ends at once with position 0.
    if (status == 0 && b->mode == 2) {
        status = YEH_ParameterRead(29, nullptr, 2, b, F_FocusLens);
        if (status == 0) return;
    }
    F_FocusEnd(b, status, 0);
}

// ---- HIM_EdgeDetectModeSet -------------------------------------------------------------------------

struct F_EdgeBlock {
    void* context;
    HIM_EdgeCallback callback;
    u32 mode;
    HIM_EdgeRecord edge;
    u8 query;
};
void F_EdgeEnd(F_EdgeBlock* b, u16 status) {
    b->callback(status, b->context, &b->edge);
    F_Free(b);
}
void F_EdgeFinal(u16 status, void* c) {
    F_EdgeBlock* b = static_cast<F_EdgeBlock*>(c);
    // A failed last step is the caller's answer, never a made-up "over media".
    F_EdgeEnd(b, status);
}
// For modes 0 and 1 a failed query ends the request, and a good one is followed by the edge reset.
// For mode 2 the mode is sent whatever the query said, and the status of that last step is what
// the requester hears.
void F_EdgeInfoAnswer(u16 status, void* c, const YEH_EdgeInfoRecord* e) {
    F_EdgeBlock* b = static_cast<F_EdgeBlock*>(c);
    if ((status == 0 || b->mode == 2) && e != nullptr) b->edge = {e->over_media, e->edges, e->delta_time};
    if (status != 0 && b->mode != 2) return F_EdgeEnd(b, status);
    const u16 st = b->mode == 2 ? YEH_EdgeMode(2, b, F_EdgeFinal) : YEH_EdgeReset(b, F_EdgeFinal);
    if (st != 0) F_EdgeEnd(b, st);
}
// Modes 0 and 1 come here after the mode is set. With a query the edges are read before the reset,
// and without one the reset follows directly and the requester gets an all-zero record.
void F_EdgeModeAnswer(u16 status, void* c) {
    F_EdgeBlock* b = static_cast<F_EdgeBlock*>(c);
    if (status != 0) {
        b->edge = HIM_EdgeRecord{};
        return F_EdgeEnd(b, status);
    }
    const u16 st = b->query ? YEH_EdgeInfo(b, F_EdgeInfoAnswer) : YEH_EdgeReset(b, F_EdgeFinal);
    if (st != 0) F_EdgeEnd(b, st);
}

// ---- HIM_PlotCommandRequest, HIM_WriteLaserModeRequest ------------------------------------------------

struct F_SimpleBlock {
    void* context;
    void* callback;
    u32 kind;
};
void F_PlotDone(u16 status, void* c) {
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(c);
    // HIM_PlotCommandRequestQuiet passes no callback, in which case the block is simply freed.
    if (b->callback != nullptr) reinterpret_cast<HIM_Callback>(b->callback)(status, b->context);
    F_Free(b);
}

// The requester gets a record in every case, an all-zero one when there is no information. It lies
// on the stack of the caller or of this function, so it has to be copied during the callback.
void F_LaserEnd(F_SimpleBlock* b, u16 status, const HIM_LaserInfo* info) {
    const HIM_LaserInfo zero{};
    reinterpret_cast<HIM_LaserCallback>(b->callback)(status, b->context, info != nullptr ? info : &zero);
    F_Free(b);
}
void F_LaserInfoAnswer(u16 status, void* c, const YEH_WriteLaserInfoRecord* r) {
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(c);
    HIM_LaserInfo info{};
    if (r != nullptr) info = {r->state, r->setpoint, r->measured};
    // The power readings are printed only after a switch-on (kind 0), though standby, off and
    // annealing pass through here as well.
    if (status == 0 && b->kind == 0) {
        VBS_Printf(HIM_VBS_EXPERT, "Laser power setpoint = %yW\n", static_cast<s32>(info.setpoint));
        VBS_Printf(HIM_VBS_EXPERT, "Laser power measured = %yW\n", static_cast<s32>(info.measured));
    }
    F_LaserEnd(b, status, &info);
}
// Head type 2 is switched by plot commands and not asked for its laser values, so its requester
// gets the zero record.
void F_LaserType2Done(u16 status, void* c) {
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(c);
    const bool on = b->kind == 0;
    if (status != 0)
        VBS_Printf(HIM_VBS_CUSTOMER, on ? "*** ERROR: Write laser could not be turned on! ***\n"
                                        : "*** ERROR: Write laser could not be turned off! ***\n");
    else if (F_Simulated())
        VBS_Printf(HIM_VBS_CUSTOMER, on ? "Write laser is on (simulating)\n" : "Write laser is off (simulating)\n");
    else
        VBS_Printf(HIM_VBS_CUSTOMER, on ? "*** Warning: Write laser is on! ***\n" : "Write laser is off\n");
    F_LaserEnd(b, status, nullptr);
}
void F_LaserTableCallback(u16 status);
// A good status leaves the request waiting for the write laser notice. On a failure the table
// entry and the pending pointer are removed before the block is freed, so that no later notice can
// reach it.
void F_LaserOnStarted(u16 status, void* c) {
    if (status == 0) return;
    VBS_Printf(HIM_VBS_CUSTOMER, "*** ERROR: Write laser could not be turned on! ***\n");
    HIM_WriteLaserCallbackRegister(F_LaserTableCallback, 0);
    F_LaserPending = nullptr;
    F_LaserEnd(static_cast<F_SimpleBlock*>(c), status, nullptr);
}
// The notice that ends the wait of a laser-on request. On success the laser values are read and
// F_LaserInfoAnswer ends the request; otherwise it ends here with the zero record.
void F_LaserTableCallback(u16 status) {
    HIM_WriteLaserCallbackRegister(F_LaserTableCallback, 0);
    F_SimpleBlock* b = reinterpret_cast<F_SimpleBlock*>(F_LaserPending);
    F_LaserPending = nullptr;
    if (b == nullptr) return;
    if (status == 0) {
        VBS_Printf(HIM_VBS_CUSTOMER, F_Simulated() ? "Write laser is on (simulating)\n"
                                                   : "*** Warning: Write laser is on! ***\n");
        status = YEH_WriteLaserInfo(b, F_LaserInfoAnswer);
        if (status == 0) return;
    }
    F_LaserEnd(b, status, nullptr);
}
void F_LaserOtherDone(u16 status, void* c) {
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(c);
    if (status == 0) {
        const bool sim = F_Simulated();
        const char* text = b->kind == 2   ? (sim ? "Write laser is in standby (simulating)\n" : "Write laser is in standby\n")
                           : b->kind == 3 ? (sim ? "Write laser is off (simulating)\n" : "Write laser is off\n")
                                          : (sim ? "Write laser is annealing (simulating)\n" : "Write laser is annealing\n");
        VBS_Printf(HIM_VBS_CUSTOMER, "%s", text);
        // The values are read after the mode change, and the requester hears the status of this
        // read. Once it is issued, the block belongs to F_LaserInfoAnswer.
        status = YEH_WriteLaserInfo(b, F_LaserInfoAnswer);
        if (status == 0) return;
    } else {
        VBS_Printf(HIM_VBS_CUSTOMER, b->kind == 2 ? "*** ERROR: Could not put write laser in standby! ***\n"
                                                  : "*** ERROR: Write laser could not be turned off! ***\n");
    }
    F_LaserEnd(b, status, nullptr);
}

}  // namespace

// ---- Notification tables ------------------------------------------------------------------------------

void HIMAPI_Reset(void) {
    std::memset(F_StateTable, 0, sizeof F_StateTable);
    std::memset(F_FaultTable, 0, sizeof F_FaultTable);
    std::memset(F_LaserTable, 0, sizeof F_LaserTable);
    std::memset(F_StrokeTable, 0, sizeof F_StrokeTable);
    std::memset(F_FocusTable, 0, sizeof F_FocusTable);
    // The pending requests are forgotten together with the tables. With only the tables cleared,
    // F_FocusPending and F_Stroke would go on answering busy for an end that can no longer arrive.
    F_FocusPending = nullptr;
    F_LaserPending = nullptr;
    F_Stroke = F_Pending{};
}

u16 HIM_HeadStateCallbackRegister(HIM_HeadStateCallback r, u8 add) {
    return F_Register(F_StateTable, reinterpret_cast<void*>(r), add);
}
u16 HIM_HeadFaultCallbackRegister(HIM_HeadFaultCallback r, u8 add) {
    return F_Register(F_FaultTable, reinterpret_cast<void*>(r), add);
}
u16 HIM_WriteLaserCallbackRegister(HIM_StatusCallback r, u8 add) {
    return F_Register(F_LaserTable, reinterpret_cast<void*>(r), add);
}
u16 HIM_StrokeBalanceCallbackRegister(HIM_StatusCallback r, u8 add) {
    return F_Register(F_StrokeTable, reinterpret_cast<void*>(r), add);
}
u16 HIM_FocusCallbackRegister(HIM_StatusCallback r, u8 add) {
    return F_Register(F_FocusTable, reinterpret_cast<void*>(r), add);
}
void HIMAPI_HeadStateNotify(const HIM_HeadInfo* info) { F_Notify<HIM_HeadStateCallback>(F_StateTable, info); }
void HIMAPI_HeadFaultNotify(u16 code, u8 fatal) { F_Notify<HIM_HeadFaultCallback>(F_FaultTable, code, fatal); }
// Besides outside routines, this notice and the two after it reach the table callbacks above,
// which is how pending laser-on, stroke balance and focus requests come to their end.
void HIMAPI_WriteLaserNotify(u16 status) { F_Notify<HIM_StatusCallback>(F_LaserTable, status); }
void HIMAPI_StrokeBalanceNotify(u16 status) { F_Notify<HIM_StatusCallback>(F_StrokeTable, status); }
void HIMAPI_FocusNotify(u16 status) { F_Notify<HIM_StatusCallback>(F_FocusTable, status); }

// ---- Synchronous calls ----------------------------------------------------------------------------------

u16 HIM_HeadInfoGet(HIM_HeadInfo* info) {
    // The record is put together locally and copied to the caller in one assignment. The pointer
    // is not checked and must not be null.
    HIM_HeadInfo r{};
    r.data_block_size = HIM_S.data_block_size;
    r.firmware_major = HIM_S.fw_major;
    r.firmware_minor = HIM_S.fw_minor;
    r.firmware_letter = HIM_S.fw_letter;
    r.fault = HIM_S.fault;
    r.state = HIM_S.state;
    r.head_type = HIM_S.head_type;
    r.mode = HIM_S.mode;
    r.safety_loop = HIM_S.safety_loop;
    r.build_kind = HIM_S.build_kind;
    r.model = HIM_S.model;
    r.online = HIM_S.online;
    // All 10 bytes are copied as they are, so the text is terminated only if the source holds a
    // zero among them.
    std::memcpy(r.serial_number, HIM_S.serial, sizeof r.serial_number);
    r.capability = HIM_S.capability;
    std::memcpy(r.capabilities, HIM_S.capabilities, sizeof r.capabilities);
    *info = r;
    return 0;
}

u16 HIM_HeadSimulationSet(u8 on) {
    // Any nonzero value becomes 1, so that the comparison with the stored switch holds; 5, for
    // example, counts as already set when 1 is stored.
    on = on != 0 ? 1 : 0;
    // An unchanged switch does nothing only once a reset has been made from here. Until then even
    // the same value goes on to post a reset.
    if (HIM_S.simulated == on && HIM_S.reset_made) return 0;
    HIM_S.simulated = on;
    // Without the head manager (a start-up that leaves it out) there is no
    // head to reset: the switch is only kept.
    if (!HIM_S.initialized) return 0;
    HIM_S.reset_made = 1;
    // The line waiting for an earlier reset would wait for a head this
    // reset takes into another mode (one that may never come on line).
    HIMMOP_ResetLinePreempt();
    // The reset is only posted, so the 0 returned does not say that the head has already changed
    // over.
    HIM_Post(on ? HIM_MSG_RESET_SIMULATE : HIM_MSG_RESET_BINARY);
    return 0;
}

u16 HIM_HeadSimulationGet(u8* on) {
    *on = HIM_S.simulated;
    return 0;
}

u16 HIM_PowerEventNotify(u8 powered) {
    // Without the head manager the event is dropped, and the caller still gets 0.
    if (!HIM_S.initialized) return 0;
    HIM_Post(HIM_MSG_POWER, powered != 0 ? 1 : 0);
    return 0;
}

u16 HIM_PlotCommandRequestQuiet(u32 command) { return HIM_PlotCommandRequest(command, nullptr, nullptr); }

// ---- Requests -----------------------------------------------------------------------------------------------

u16 HIM_HeadParametersRead(void* context, HIM_HeadParametersCallback callback) {
    F_ParamsBlock* b = static_cast<F_ParamsBlock*>(F_Block(sizeof(F_ParamsBlock)));
    b->context = context;
    b->callback = callback;
    // These three come from the head manager's own state. The other fields stay 0 until the chain
    // has read them from the head.
    b->result.blp_offset = HIM_S.blp_offset;
    b->result.blp_range = HIM_S.blp_range;
    b->result.head_type = HIM_S.head_type;
    const u16 st = YEH_HeadInfo(b, F_ParamsInfo);
    // The rule for the block requests: a nonzero return means the block is freed here and the
    // callback is never called. After a 0 the chain owns the block and reports through the
    // callback.
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_MediaSelect(u32 slot, const char* name, const char* colour, u32 image_mode, void* context,
                    HIM_MediaCallback callback) {
    F_MediaBlock* b = static_cast<F_MediaBlock*>(F_Block(sizeof(F_MediaBlock)));
    b->context = context;
    b->callback = callback;
    u16 st = YEH_MediaSpecifierMake(b->specifier, name, colour, image_mode);
    if (st != 0) {
        F_Free(b);
        return st;
    }
    // Slot 255 stands for no particular slot, and the media is then set by its specifier alone.
    if (slot == 255) {
        VBS_Printf(HIM_VBS_DEBUG, "Looking for media:  '%s'\n", b->specifier);
        st = YEH_MediaSet(b->specifier, b, F_MediaFound);
    } else {
        VBS_Printf(HIM_VBS_DEBUG, "Looking for media:  '%s' at slot %lu\n", b->specifier, static_cast<unsigned long>(slot));
        st = YEH_MediaSlotSet(slot, b->specifier, b, F_MediaFound);
    }
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_PlotParametersWrite(const HIM_PlotParameters* p, void* context, HIM_Callback callback) {
    F_PlotBlock* b = static_cast<F_PlotBlock*>(F_Block(sizeof(F_PlotBlock)));
    b->context = context;
    b->callback = callback;
    // The type is read once, so the whole set of parameters is chosen for one head type even if
    // the state changes meanwhile.
    const u32 t = HIM_S.head_type;
    const bool t234 = t >= 2 && t <= 4;
    const bool t34 = t == 3 || t == 4;
    // An entry that does not apply keeps the zeros of F_Block and is skipped by F_PlotNext. The id
    // indexes the array directly and has to stay below 41; the highest used is 39.
    auto set = [b](u32 id, u32 value, u16 width, bool valid) {
        if (valid) b->entries[id] = {value, width, 1};
    };
    set(6, p->laser_power, 4, t <= 1 || t34);
    set(8, p->sensitivity, 4, t <= 1);
    set(5, p->drum_speed, 4, true);
    set(4, p->drum_diameter, 4, true);
    set(20, p->sclk_revolution, 4, t234);
    set(23, p->sclk_image, 4, t234);
    set(21, p->sclk_start, 4, t34);
    set(22, p->sclk_length, 4, t34);
    set(10, p->surface_reflectivity, 2, t != 4);
    set(11, static_cast<u32>(static_cast<s32>(p->surface_depth)), 2, true);
    set(2, p->image_dpi, 2, t234);
    set(3, p->media_thickness, 2, true);
    set(12, p->overlap, 2, true);
    set(13, p->orthogonal, 2, true);
    set(14, p->invert, 2, true);
    set(15, p->subscan_duplicate, 2, true);
    set(17, p->swaths_to_learn, 2, true);
    set(19, p->swaths_to_hold, 2, t234);
    set(18, p->total_swaths, 2, true);
    set(24, p->lec_shadow, 2, t234);
    set(25, p->tec_shadow, 2, t234);
    set(16, 0, 2, t234);
    set(35, 0, 2, t234);
    set(36, 0, 2, t234);
    set(37, 0, 2, t234);
    set(39, 10000, 4, t234);
    // The lock is held over the whole chain of writes, not just this call. F_PlotEnd gives it
    // back, or the lines below do when the first step cannot be issued.
    YEH_ParameterLock();
    const u16 st = F_PlotNext(b);
    if (st != 0) {
        YEH_ParameterUnlock();
        F_Free(b);
    }
    return st;
}

u16 HIM_FocusHoldSwathsWrite(u16 learn, u16 hold, u16 total, void* context, HIM_Callback callback) {
    F_SwathBlock* b = static_cast<F_SwathBlock*>(F_Block(sizeof(F_SwathBlock)));
    *b = F_SwathBlock{context, callback, learn, hold, total, 0};
    const u16 st = YEH_ParameterWrite(17, learn, 2, b, F_SwathStep);
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_StrokeCalRequiredQuery(void* context, HIM_FlagCallback callback) {
    // Head type 2 is answered with 0 and no calibration required. The callback runs before this
    // function returns, so the caller has to be ready for it by then.
    if (HIM_S.head_type == 2) {
        callback(0, context, 0);
        return 0;
    }
    return YEH_StrokeCalRequired(context, callback);
}

u16 HIM_StrokeBalanceStart(void* context, HIM_Callback callback) {
    if (HIM_S.head_type == 2) {
        callback(0, context);
        return 0;
    }
    // One stroke balance at a time: a second request would take the first one's end.
    if (F_Stroke.callback != nullptr) return YEH_ERR_STROKE_CAL_BUSY;
    // The table entry and the slot are set up before the start is sent, so a notice that follows
    // at once finds them. If the start is refused, both are undone.
    u16 st = HIM_StrokeBalanceCallbackRegister(F_StrokeTableCallback, 1);
    if (st != 0) return st;
    F_Stroke = F_Pending{context, reinterpret_cast<void*>(callback), 0};
    st = YEH_StrokeCalInitiate(nullptr, F_StrokeInitiated);
    if (st != 0) {
        HIM_StrokeBalanceCallbackRegister(F_StrokeTableCallback, 0);
        F_Stroke = F_Pending{};
    }
    return st;
}

u16 HIM_ShutterControl(u8 close, void* context, HIM_Callback callback) {
    if (HIM_S.head_type == 2) {
        callback(0, context);
        return 0;
    }
    // Head type 4 needs no head request. The bit is cleared to close and set to open, and the
    // callback runs before the return.
    if (HIM_S.head_type == 4) {
        // The fiber head's shutter is bit 1 of the board control register.
        if (close) TARNX_ControlRegisterModify(~0x02u, 0);
        else TARNX_ControlRegisterModify(0xFFFFFFFFu, 0x02u);
        callback(0, context);
        return 0;
    }
    return YEH_ShutterControl(YEH_SHUTTER_INTERNAL, close ? 1 : 0, context, callback);
}

u16 HIM_FocusModeRequest(u32 mode, void* context, HIM_LensCallback callback) {
    const bool old = HIM_S.head_type <= 1;
    // Mode 0 is sent only to head types 0 and 1. The others get an immediate success with position
    // 0.
    if (!old && mode == 0) {
        callback(0, context, 0);
        return 0;
    }
    if (mode > 10) return HIM_ERR_PARAMETER;
    // One learn or adjust at a time: a second would take the first one's end and leave its block.
    if ((mode == 1 || mode == 2) && F_FocusPending != nullptr) return YEH_ERR_FOCUS_BUSY;
    F_Pending* b = static_cast<F_Pending*>(F_Block(sizeof(F_Pending)));
    *b = F_Pending{context, reinterpret_cast<void*>(callback), mode};
    u16 st = 0;
    // Modes 1 and 2 end through the focus notice, so the table entry and the pending pointer have
    // to be in place before the command goes out.
    if (mode == 1 || mode == 2) {
        st = HIM_FocusCallbackRegister(F_FocusTableCallback, 1);
        if (st != 0) {
            F_Free(b);
            return st;
        }
        F_FocusPending = b;
        st = YEH_FocusMode(mode, b, F_FocusStarted);
        // Only the registration and the pending pointer are undone here. The block is freed by the
        // common exit below, and freeing it here too would do so twice.
        if (st != 0) {
            HIM_FocusCallbackRegister(F_FocusTableCallback, 0);
            F_FocusPending = nullptr;
        }
    } else if (mode == 3) {
        // Head types 0 and 1 have the mode set before the lens position is read; for the others
        // mode 3 is just the read.
        st = old ? YEH_FocusMode(3, b, F_FocusHoldDone) : YEH_ParameterRead(29, nullptr, 2, b, F_FocusLens);
    } else {
        st = YEH_FocusMode(mode, b, F_FocusPlain);
    }
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_EdgeDetectModeSet(u32 mode, void* context, HIM_EdgeCallback callback, u8 query) {
    if (mode > 2) return HIM_ERR_PARAMETER;
    F_EdgeBlock* b = static_cast<F_EdgeBlock*>(F_Block(sizeof(F_EdgeBlock)));
    b->context = context;
    b->callback = callback;
    b->mode = mode;
    b->query = query;
    u16 st;
    // With mode 2 the edges are queried before the mode is sent, while modes 0 and 1 set the mode
    // first and query afterwards.
    if (mode == 2) st = query ? YEH_EdgeInfo(b, F_EdgeInfoAnswer) : YEH_EdgeMode(2, b, F_EdgeFinal);
    else st = YEH_EdgeMode(mode, b, F_EdgeModeAnswer);
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_PlotCommandRequest(u32 command, void* context, HIM_Callback callback) {
    // Head types 0 and 1 get no plot command: the request succeeds at once, and a callback, if
    // given, runs before the return.
    if (HIM_S.head_type <= 1) {
        if (callback != nullptr) callback(0, context);
        return 0;
    }
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(F_Block(sizeof(F_SimpleBlock)));
    *b = F_SimpleBlock{context, reinterpret_cast<void*>(callback), command};
    const u16 st = YEH_PlotCommand(command, b, F_PlotDone);
    if (st != 0) F_Free(b);
    return st;
}

u16 HIM_WriteLaserModeRequest(u32 kind, void* context, HIM_LaserCallback callback) {
    // Kinds 0, 2, 3 and 4 are accepted. The two tests below narrow kind 4 to head type 4.
    if (kind == 1 || kind > 4) return HIM_ERR_PARAMETER;
    const u32 t = HIM_S.head_type;
    if (t == 2 && kind == 4) return HIM_ERR_PARAMETER;
    if (t != 2 && t != 4 && kind == 4) return HIM_ERR_PARAMETER;
    F_SimpleBlock* b = static_cast<F_SimpleBlock*>(F_Block(sizeof(F_SimpleBlock)));
    *b = F_SimpleBlock{context, reinterpret_cast<void*>(callback), kind};
    u16 st;
    if (t == 2) {
        // Kind 0 becomes a plot start. Standby (2) and off (3) both become a plot stop, as head
        // type 2 is given no separate standby here.
        st = YEH_PlotCommand(kind == 0 ? YEH_PLOT_START : YEH_PLOT_STOP, b, F_LaserType2Done);
    } else if (kind == 0) {
        // Laser on ends through the write laser notice, so registration and pending pointer come
        // before the command. The other kinds end with the answer to the command and need neither.
        st = HIM_WriteLaserCallbackRegister(F_LaserTableCallback, 1);
        if (st != 0) {
            F_Free(b);
            return st;
        }
        F_LaserPending = reinterpret_cast<F_Pending*>(b);
        st = YEH_WriteLaserMode(YEH_LASER_ON, b, F_LaserOnStarted);
        if (st != 0) {
            HIM_WriteLaserCallbackRegister(F_LaserTableCallback, 0);
            F_LaserPending = nullptr;
        }
    } else {
        st = YEH_WriteLaserMode(kind, b, F_LaserOtherDone);
    }
    if (st != 0) F_Free(b);
    return st;
}
