// Head diagnostic commands: the handlers check their arguments in the monitor
// task and queue the work for "EHIMNT", which runs one command at a time and
// may wait for the head as long as the command allows.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>
#include <utility>

#include "Board/LCA/LCA.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUC.h"
#include "Core/PRM/PRM.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

constexpr u8 FLD = MOP_ACCESS_FIELD;
constexpr u32 F_QUEUE_ENTRIES = 8;
constexpr UNSIGNED F_TICKS_PER_SECOND = 20;

struct F_Job;
typedef u16 (*F_Routine)(F_Job* job);
struct F_Job {
    MON_CmdContext context;
    u32 args[8];
    u32 count;
};

NU_QUEUE F_Queue;
NU_TASK F_Task;
NU_SEMAPHORE F_Answer;
u32 F_Sequence = 0;
u16 F_Status = 0;
u32 F_Value = 0;
u32 F_Fields[16];
u16 F_FieldCount = 0;
UNSIGNED F_Allowance = 120 * F_TICKS_PER_SECOND;

// ---- Waiting for one answer -----------------------------------------------------------------
// The context carries the request's number so that an answer arriving after
// its command gave up is not taken for the next one's.
void* F_Tag() { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(++F_Sequence)); }
bool F_Current(void* c) { return reinterpret_cast<std::uintptr_t>(c) == F_Sequence; }
void F_DoneStatus(u16 st, void* c) {
    if (!F_Current(c)) return;
    F_Status = st;
    NU_Release_Semaphore(&F_Answer);
}
void F_DoneU32(u16 st, void* c, u32 v) {
    if (!F_Current(c)) return;
    F_Value = v;
    F_DoneStatus(st, c);
}
void F_DoneFields(u16 st, void* c, const u32* f, u16 n) {
    if (!F_Current(c)) return;
    F_FieldCount = n > 16 ? 16 : n;
    if (f != nullptr) std::memcpy(F_Fields, f, F_FieldCount * sizeof(u32));
    F_DoneStatus(st, c);
}

u16 F_Wait(u16 issued) {
    if (issued != 0) return issued;
    const STATUS st = NU_Obtain_Semaphore(&F_Answer, F_Allowance);
    if (st == NU_TIMEOUT) {
        ++F_Sequence;  // the late answer is dropped
        return EHI_ERR_RESPONSE_TIMEOUT;
    }
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHIMNT semaphore", "EHIMNT", __LINE__);
    return F_Status;
}

// ---- The task ---------------------------------------------------------------------------------
VOID F_TaskEntry(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED entry[2] = {};
        UNSIGNED size = 0;
        if (NU_Receive_From_Queue(&F_Queue, entry, 2, &size, NU_SUSPEND) != NU_SUCCESS) continue;
        F_Job* job = reinterpret_cast<F_Job*>(entry[0]);
        F_Routine routine = reinterpret_cast<F_Routine>(entry[1]);
        while (NU_Obtain_Semaphore(&F_Answer, NU_NO_SUSPEND) == NU_SUCCESS) {
        }
        F_Allowance = 120 * F_TICKS_PER_SECOND;
        const u16 status = routine(job);
        MON_CmdEnd(job->context, status);
        UTL_BufferFree(job);
    }
}

int F_Refuse(MON_CmdContext c, const char* text) {
    MON_CmdErrorPrint(c, text);
    return MON_CmdEnd(c, MON_ERR_CMD_FAILED, "%s", text);
}

int F_Post(MON_CmdContext c, F_Routine routine, std::initializer_list<u32> args) {
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_Job), NU_NO_SUSPEND) != 0 || area == nullptr)
        return F_Refuse(c, "Too many commands in progress");
    F_Job* job = new (area) F_Job{};
    job->context = c;
    for (u32 a : args)
        if (job->count < 8) job->args[job->count++] = a;
    UNSIGNED entry[2] = {reinterpret_cast<UNSIGNED>(job), reinterpret_cast<UNSIGNED>(routine)};
    if (NU_Send_To_Queue(&F_Queue, entry, 2, NU_NO_SUSPEND) != NU_SUCCESS) {
        UTL_BufferFree(job);
        return F_Refuse(c, "Too many commands in progress");
    }
    return 0;
}

u32 F_Arg(const char* name, u32 fallback = 0) {
    if (!MOP_ArgPresent(name)) return fallback;
    u32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}
s32 F_SArg(const char* name, s32 fallback = 0) {
    if (!MOP_ArgPresent(name)) return fallback;
    s32 v = 0;
    MOP_ArgIntegerGet(name, &v);
    return v;
}

bool F_Range(MON_CmdContext c, s32 v, s32 low, s32 high) {
    if (EHI_ArgumentRangeCheck(v, low, high) == 0) return true;
    F_Refuse(c, "Parameter out of range");
    return false;
}

u16 F_PixelCount() {
    u16 n = 0;
    if (EHI_StrokeWidthGet(&n) != 0 || n == 0) return 240;
    return n;
}

// ---- Routines (in "EHIMNT") ------------------------------------------------------------------
u16 R_Focus(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    if (j->args[0] != YEH_FOCUS_LEARN) return F_Wait(YEH_FocusMode(j->args[0], F_Tag(), F_DoneStatus));
    u16 timeout = 120;
    if (F_Wait(YEH_ParameterRead(28, &timeout, 2, F_Tag(), [](u16 s, void* c, u32, void*, u32) {
            F_DoneStatus(s, c);
        })) != 0)
        timeout = 120;
    st = F_Wait(YEH_FocusMode(YEH_FOCUS_LEARN, F_Tag(), F_DoneStatus));
    if (st != 0) return st;
    const UNSIGNED start = NU_Retrieve_Clock();
    for (;;) {
        st = F_Wait(YEH_FocusState(F_Tag(), F_DoneStatus));
        if (st != EHI_ERR_FOCUS_BUSY) return st;
        if (NU_Retrieve_Clock() - start > static_cast<UNSIGNED>(timeout) * F_TICKS_PER_SECOND) return 44537;
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR_CONSUME, &bits, 2) == NU_SUCCESS)
            return EHI_ERR_PORT_CLOSED;
    }
}

u16 R_FocusLaser(F_Job* j) { return F_Wait(YEH_FocusLaserMode(j->args[0], F_Tag(), F_DoneStatus)); }

u16 R_Lpos(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_LensPosition(static_cast<u8>(j->args[0]), static_cast<u16>(j->args[1]), F_Tag(),
                                      F_DoneStatus));
}

u16 R_Mask(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_Mask(static_cast<u8>(j->args[0]), j->args[1], F_Tag(), F_DoneU32));
}

// The flag byte: bit 0 the flag is asserted, bit 1 it is masked.
u16 R_MaskList(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    static const u16 codes[25] = {44952, 44957, 44952, 44953, 44954, 44955, 44956, 44949, 44950,
                                  44951, 44958, 44959, 45030, 45028, 45027, 44982, 44983, 44978,
                                  44977, 44981, 44976, 44979, 44946, 44947, 44948};
    MON_CmdPrintf(j->context, 1, "Head status flags: (! = flag is asserted, * = flag is masked)\n");
    char line[2 * 48 + 2] = "";
    for (u32 flag = 0; flag < 25; ++flag) {
        const u16 st = F_Wait(EHIAP0_Mask(0, flag, F_Tag(), F_DoneU32));
        if (st != 0) return st;
        const char mark = (F_Value & 1) ? '!' : ((F_Value & 2) ? '*' : ' ');
        const char* text = nullptr;
        if (ERR_DescriptionGet(codes[flag], &text) != 0 || text == nullptr) text = "";
        char item[48];
        std::snprintf(item, sizeof item, " %c%-2ld %-34.34s", mark, static_cast<long>(flag), text);
        std::strcat(line, item);
        if (flag % 2 == 1 || flag == 24) {
            MON_CmdPrintf(j->context, 1, "%s\n", line);
            line[0] = 0;
        }
    }
    return 0;
}

u16 R_Interval(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_SendU8(0x22, static_cast<u8>(j->args[0]), F_Tag(), reinterpret_cast<void*>(F_DoneStatus),
                                EHIAP0_ParseStatus));
}

u16 R_SpotFull(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_SpotFull(static_cast<u8>(j->args[0]), F_Tag(), F_DoneStatus));
}

u16 R_Status(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    const u16 answer =
        F_Wait(EHIAP0_Send(0x23, F_Tag(), reinterpret_cast<void*>(F_DoneFields), EHIAP0_ParseGeneralStatus));
    if (answer != 0 || F_FieldCount < 9) return answer;
    static const char* const states[] = {"Off",      "On",      "On (current mode)", "Idle",
                                         "Disabled", "Enabled", "Calibrate",         "Standby"};
    const MON_CmdContext m = j->context;
    const u32* f = F_Fields;
    MON_CmdPrintf(m, 1, "       Laser Status: %s\n", f[0] < 8 ? states[f[0]] : "unknown");
    MON_CmdPrintf(m, 1, "         PHC Status: 0x%02X\n", static_cast<unsigned>(f[0]));
    MON_CmdPrintf(m, 1, "         LVD Status: 0x%02X\n", static_cast<unsigned>(f[1]));
    MON_CmdPrintf(m, 1, "         DTD Status: 0x%02X\n", static_cast<unsigned>(f[2]));
    auto tenths = [](u32 v) { return std::pair<unsigned, unsigned>(v / 1000, v % 1000 / 100); };
    const auto h = tenths(f[3]), c = tenths(f[4]), a = tenths(f[5]);
    MON_CmdPrintf(m, 1, "           Humidity: %u.%01u [%%]\n", h.first, h.second);
    MON_CmdPrintf(m, 1, "     Head case temp: %u.%01u C\n", c.first, c.second);
    MON_CmdPrintf(m, 1, "   PHC ambient temp: %u.%01u C\n", a.first, a.second);
    if (VBS_MessageCheck(EHI_VBS_EXPERT)) {
        MON_CmdPrintf(m, 1, "  Head Debug Word 0: 0x%04X\n", static_cast<unsigned>(f[7]));
        MON_CmdPrintf(m, 1, "  Head Debug Word 1: 0x%04X\n", static_cast<unsigned>(f[8]));
    }
    return 0;
}

u16 R_Edge(F_Job* j) {
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return F_Wait(YEH_EdgeMode(j->args[0], F_Tag(), F_DoneStatus));
}

u16 R_Laser(F_Job* j) {
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return F_Wait(YEH_WriteLaserMode(j->args[0], F_Tag(), F_DoneStatus));
}

u16 R_Shutter(F_Job* j) {
    if (j->args[1]) {
        LCA_ShutterSet(static_cast<u8>(j->args[0]));
        return 0;
    }
    const u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    return F_Wait(YEH_ShutterControl(0, j->args[0] ? 0 : 1, F_Tag(), F_DoneStatus));
}

u16 R_ScorrInit(F_Job* j) {
    const u16 st0 = EHI_OnlineCorvid1Check();
    if (st0 != 0) return st0;
    EHI_CurrentMedia m;
    EHI_CurrentMediaGet(&m);
    MON_CmdPrintf(j->context, 1, "Initializing SCORR for media \"%s\" %s, Image mode=%lu\n", m.name, m.colour,
                  static_cast<unsigned long>(m.image_mode));
    const u32 pairs = F_PixelCount() / 2u;
    s16 values[256];
    EHI_ScorrInitSeries(static_cast<s32>(j->args[0]) / 10, static_cast<s32>(j->args[1]) / 10 * 2,
                        pairs > 256 ? 256 : pairs, values);
    for (u32 p = 0; p < pairs && p < 256; ++p) {
        const u16 st = F_Wait(EHIAP0_CorrectionWrite(static_cast<u8>(p), static_cast<u16>(values[p]), F_Tag(),
                                                     F_DoneStatus));
        if (st != 0) return st;
    }
    return 0;
}


// 'laser on' and the polling of the write-laser state.
u16 R_LaserOn(F_Job*) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    u16 timeout = 120;
    if (F_Wait(YEH_ParameterRead(26, &timeout, 2, F_Tag(), [](u16 s, void* c, u32, void*, u32) {
            F_DoneStatus(s, c);
        })) != 0)
        timeout = 120;
    st = F_Wait(YEH_WriteLaserMode(YEH_LASER_ON, F_Tag(), F_DoneStatus));
    if (st != 0) return st;
    const UNSIGNED start = NU_Retrieve_Clock();
    for (;;) {
        st = F_Wait(YEH_WriteLaserState(F_Tag(), F_DoneStatus));
        if (st != EHI_ERR_WRITE_LASER_BUSY) return st;
        if (NU_Retrieve_Clock() - start > static_cast<UNSIGNED>(timeout) * F_TICKS_PER_SECOND) return 44538;
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR_CONSUME, &bits, 2) == NU_SUCCESS)
            return EHI_ERR_PORT_CLOSED;
    }
}

YEH_HeadInfoRecord F_Info;
YEH_WriteLaserInfoRecord F_Laser;
u32 F_Position[4];

const char* F_Pick(const char* const* texts, u32 count, u32 code) { return code < count ? texts[code] : "???"; }

u16 R_HeadVersion(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    st = F_Wait(YEH_HeadInfo(F_Tag(), [](u16 s, void* c, const YEH_HeadInfoRecord* r) {
        if (F_Current(c) && r != nullptr) F_Info = *r;
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const types[] = {"Corvid 1", "Corvid 1.7x", "OBX", "Corvid II"};
    static const char* const models[] = {"", "(K7X Imaging)"};
    static const char* const builds[] = {"Engineering", "Alpha", "Beta", "Release"};
    const YEH_HeadInfoRecord& r = F_Info;
    const MON_CmdContext m = j->context;
    // Types 4 and 5 have no text of their own here.
    MON_CmdPrintf(m, 1, "       Head type: %s %s\n", F_Pick(types, 4, r.head_type), F_Pick(models, 2, r.head_model));
    if (r.build_letter != 0)
        MON_CmdPrintf(m, 1, "Firmware version: %u.%02u%c %s\n", r.firmware_major, r.firmware_minor,
                      'a' + r.build_letter, F_Pick(builds, 4, r.firmware_build));
    else
        MON_CmdPrintf(m, 1, "Firmware version: %u.%02u %s\n", r.firmware_major, r.firmware_minor,
                      F_Pick(builds, 4, r.firmware_build));
    MON_CmdPrintf(m, 1, "   Serial number: %s\n", r.serial_number);
    MON_CmdPrintf(m, 1, "   Data block size: %lu\n", static_cast<unsigned long>(r.data_block_size));
    return 0;
}

u16 R_LaserInfo(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st != 0) return st;
    st = F_Wait(YEH_WriteLaserInfo(F_Tag(), [](u16 s, void* c, const YEH_WriteLaserInfoRecord* r) {
        if (F_Current(c) && r != nullptr) F_Laser = *r;
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const types[] = {"20W", "40W", "Ombrix", "Corvid 2"};
    static const char* const states[] = {"On", "On (current mode)", "Disabled", "Off"};
    const MON_CmdContext m = j->context;
    MON_CmdPrintf(m, 1, "  Thermal head type: %s\n", F_Pick(types, 4, EHI_Core.type));
    MON_CmdPrintf(m, 1, "  Write laser state: %s\n", F_Laser.state < 4 ? states[F_Laser.state] : "unknown");
    const unsigned long sp = F_Laser.setpoint, mv = F_Laser.measured;
    if (F_Laser.state == 0) {
        MON_CmdPrintf(m, 1, "     Setpoint power: %3lu.%02lu W\n", sp / 1000, sp % 1000 / 10);
        MON_CmdPrintf(m, 1, "              Power: %3lu.%02lu W\n", mv / 1000, mv % 1000 / 10);
    } else if (F_Laser.state == 1) {
        MON_CmdPrintf(m, 1, "   Setpoint current: %3lu.%02lu A\n", sp / 1000, sp % 1000 / 10);
        MON_CmdPrintf(m, 1, "            Current: %3lu.%02lu A\n", mv / 1000, mv % 1000 / 10);
    }
    return 0;
}

u16 R_FocusPosition(F_Job* j) {
    u16 st = EHI_OnlineCheck();
    if (st == 0 && EHI_Core.type <= 1) st = EHI_ERR_NEEDS_OBX_CORVID2;
    if (st != 0) return st;
    st = F_Wait(YEH_SetupHeadPosition(0, F_Tag(), [](u16 s, void* c, u32 state, s16 sum, s16 difference, s16) {
        if (F_Current(c)) {
            F_Position[0] = state;
            F_Position[1] = static_cast<u32>(static_cast<s32>(difference));
            F_Position[2] = static_cast<u32>(static_cast<s32>(sum));
        }
        F_DoneStatus(s, c);
    }));
    if (st != 0) return st;
    static const char* const states[] = {"???", "Out-of-Range", "Saturation", "Within Range", "Good Range"};
    MON_CmdPrintf(j->context, 1, "Position State = %s\n", F_Pick(states, 5, F_Position[0]));
    MON_CmdPrintf(j->context, 1, "Focus Position = %d\n", static_cast<int>(static_cast<s32>(F_Position[1])));
    MON_CmdPrintf(j->context, 1, "Focus Sum      = %d\n", static_cast<int>(static_cast<s32>(F_Position[2])));
    return 0;
}

u16 R_Nvs(F_Job* j) {
    const u16 st = EHI_OnlineProtocol0Check();
    if (st != 0) return st;
    return F_Wait(EHIPRM_LoadStart(F_DoneStatus, F_Tag(), j->args[0]));
}

u16 R_StatsMedia(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    for (u16 slot = 0; slot < EHI_SLOTS; ++slot) {
        char name[40] = "", colour[40] = "";
        if (PRM_KeyRead(4701, slot, 0, name) != 0 || name[0] == 0) continue;
        PRM_KeyRead(4702, slot, 0, colour);
        if (colour[0] != 0)
            MON_CmdPrintf(j->context, 1, "Head Media Statistics for HDM %u (%s,%s)\n", slot + 1u, name, colour);
        else
            MON_CmdPrintf(j->context, 1, "Head Media Statistics for HDM %u (%s)\n", slot + 1u, name);
        static const char* const lines[] = {"Total Plots:        %u\n", "Failed Plots:        %u\n",
                                            "Total Retraces:      %u\n", "Total Edge Detects:  %u\n",
                                            "Failed Edge Detects: %u\n"};
        for (u16 k = 0; k < 5; ++k) {
            u16 v = 0;
            PRM_KeyRead(static_cast<u16>(4901 + k), slot, 0, &v);
            MON_CmdPrintf(j->context, 1, lines[k], static_cast<unsigned>(v));
        }
    }
    return 0;
}

u16 R_Stroke(F_Job* j) {
    const u16 st = EHI_OnlineCorvid1Check();
    if (st != 0) return st;
    return F_Wait(EHIAP0_StrokeValue(static_cast<u8>(j->args[0]), static_cast<u16>(j->args[1]), F_Tag(),
                                     F_DoneStatus));
}

// ---- Handlers (monitor task) --------------------------------------------------------------
int H_Focus(MON_CmdContext c) { return F_Post(c, R_Focus, {F_Arg("focus mode")}); }
int H_FocusLaser(MON_CmdContext c) { return F_Post(c, R_FocusLaser, {F_Arg("focus laser")}); }
int H_LposOn(MON_CmdContext c) {
    const s32 p = F_SArg("lens position");
    if (!F_Range(c, p, -500, 500)) return 0;
    return F_Post(c, R_Lpos, {2, static_cast<u32>(p)});
}
int H_LposOff(MON_CmdContext c) { return F_Post(c, R_Lpos, {1, 0}); }
int H_Mask(MON_CmdContext c) {
    u32 mask = 0;
    const u16 n = MOP_ArgCount("mask number");
    for (u16 i = 0; i < n; ++i) {
        s32 v = 0;
        MOP_ArgIntegerGetNth("mask number", &v, i);
        if (!F_Range(c, v, 0, 24)) return 0;
        mask |= 1u << v;
    }
    return F_Post(c, R_Mask, {F_Arg("mask mode"), mask});
}
int H_MaskList(MON_CmdContext c) { return F_Post(c, R_MaskList, {0}); }
int H_MaskSave(MON_CmdContext c) { return F_Post(c, R_Mask, {3, 0}); }
int H_Interval(MON_CmdContext c) {
    const s32 v = F_SArg("status interval");
    if (!F_Range(c, v, 0, 255)) return 0;
    return F_Post(c, R_Interval, {static_cast<u32>(v)});
}
int H_SpotFull(MON_CmdContext c) { return F_Post(c, R_SpotFull, {1}); }
int H_SpotOff(MON_CmdContext c) { return F_Post(c, R_SpotFull, {0}); }
int H_Status(MON_CmdContext c) { return F_Post(c, R_Status, {0}); }
int H_Edge(MON_CmdContext c) { return F_Post(c, R_Edge, {F_Arg("edge mode")}); }
int H_Laser(MON_CmdContext c) {
    const u32 mode = F_Arg("laser mode");
    if (mode == YEH_LASER_ON) return F_Post(c, R_LaserOn, {0});
    return F_Post(c, R_Laser, {mode});
}
int H_Shutter(MON_CmdContext c) { return F_Post(c, R_Shutter, {F_Arg("shutter control"), static_cast<u32>(MOP_ArgPresent("hw"))}); }
int H_ScorrInit(MON_CmdContext c) {
    const s32 v = F_SArg("scorr value"), s = F_SArg("scorr slope");
    if (!F_Range(c, v, -32767, 32767) || !F_Range(c, s, -32767, 32767)) return 0;
    return F_Post(c, R_ScorrInit, {static_cast<u32>(v), static_cast<u32>(s)});
}

int H_HeadVersion(MON_CmdContext c) { return F_Post(c, R_HeadVersion, {0}); }
int H_LaserInfo(MON_CmdContext c) { return F_Post(c, R_LaserInfo, {0}); }
int H_FocusPosition(MON_CmdContext c) { return F_Post(c, R_FocusPosition, {0}); }
int H_Nvs(MON_CmdContext c) { return F_Post(c, R_Nvs, {F_Arg("parameter group", 9)}); }
int H_StatsMedia(MON_CmdContext c) { return F_Post(c, R_StatsMedia, {0}); }
int H_StrokeInit(MON_CmdContext c) {
    const s32 v = F_SArg("stroke value", 33);
    if (!F_Range(c, v, 1, 33)) return 0;
    return F_Post(c, R_Stroke, {F_PixelCount() / 2u, static_cast<u32>(v - 1)});
}
int H_StrokeSave(MON_CmdContext c) { return F_Post(c, R_Stroke, {F_PixelCount(), 0}); }

// ---- Records ---------------------------------------------------------------------------------
const MOP_Keyword F_FocusModes[] = {{"init", "", 0}, {"learn", "", 1}, {"hold", "", 3}, {"on", "", 4}, {"off", "", 5}};
const MOP_Keyword F_OnOffLaser[] = {{"on", "", 0}, {"off", "", 1}};
const MOP_Keyword F_MaskModes[] = {{"on", "", 2}, {"off", "", 1}};
const MOP_Keyword F_EdgeModes[] = {{"on", "", 0}, {"off", "", 2}};
const MOP_Keyword F_LaserModes[] = {{"on", "", 0}, {"idle", "", 1}, {"standby", "", 2}, {"off", "", 3}};
const MOP_Keyword F_Groups[] = {{"head", "", 0}, {"hdp", "", 1}, {"hdm", "", 2}, {"servo_stat", "", 7}, {"hms", "", 8}};
const MOP_Keyword F_ShutterModes[] = {{"open", "", 1}, {"close", "", 0}};
#define F_KW(name, rows) {name, nullptr, MOP_KEYWORD_COUNT(rows), rows, 0, nullptr, 0, nullptr}
const MOP_ArgType T_FocusMode = F_KW("focus mode", F_FocusModes);
const MOP_ArgType T_FocusLaser = F_KW("focus laser", F_OnOffLaser);
const MOP_ArgType T_MaskMode = F_KW("mask mode", F_MaskModes);
const MOP_ArgType T_EdgeMode = F_KW("edge mode", F_EdgeModes);
const MOP_ArgType T_LaserMode = F_KW("laser mode", F_LaserModes);
const MOP_ArgType T_Group = F_KW("parameter group", F_Groups);
const MOP_ArgType T_Shutter = F_KW("shutter control", F_ShutterModes);
const MOP_ArgType* const I = &MOP_ArgTypeInteger;
const MOP_ArgType* const P = &MOP_ArgTypePseudoFloat;
constexpr u8 O = MOP_LEVEL_OPTIONAL;

const MOP_CmdRecord F_Records[] = {
    {"focus", nullptr, nullptr, "Exposure head focus control", 1, FLD},
    {"focus mode", H_Focus, &T_FocusMode, "The focus mode", 2, FLD},
    {"laser", nullptr, nullptr, "Focus laser control", 2, FLD},
    {"focus laser", H_FocusLaser, &T_FocusLaser, "on|off", 3, FLD},
    {"position", H_FocusPosition, nullptr, "Display the focus position", 2, FLD},
    {"lpos", nullptr, nullptr, "Lens position control", 2, FLD},
    {"on", nullptr, nullptr, "Hold the lens at a position", 3, FLD},
    {"lens position", H_LposOn, I, "The lens position ( -500 to 500 um )", 4, FLD},
    {"off", H_LposOff, nullptr, "Release the lens position", 3, FLD},
    {"head", nullptr, nullptr, "Exposure head commands", 1, FLD},
    {"edge", nullptr, nullptr, "Edge detection control", 2, FLD},
    {"edge mode", H_Edge, &T_EdgeMode, "on|off", 3, FLD},
    {"interval", nullptr, nullptr, "Head status interval", 2, FLD},
    {"status interval", H_Interval, I, "The status interval ( 0 to 255 s )", 3, FLD},
    {"mask", H_MaskList, nullptr, "Head status flag mask", 2, FLD},
    {"save", H_MaskSave, nullptr, "Save the head status flag mask", 3, FLD},
    {"mask mode", nullptr, &T_MaskMode, "on|off", 3, FLD},
    {"mask number", H_Mask, I, "The status flag ( 0 to 24 )", 4 | MOP_LEVEL_REPEAT, FLD},
    {"status", H_Status, nullptr, "Display the head status", 2, FLD},
    {"version", H_HeadVersion, nullptr, "Display the head versions", 2, FLD},
    {"nvs", H_Nvs, nullptr, "Load the head's non-volatile parameters", 2, FLD},
    {"parameter group", H_Nvs, &T_Group, "head|hdp|hdm|servo_stat|hms", 3 | O, FLD},
    {"stats", nullptr, nullptr, "Head statistics", 2, FLD},
    {"media", H_StatsMedia, nullptr, "Media statistics of the media slots", 3, FLD},
    {"laser", H_LaserInfo, nullptr, "Write laser control", 1, FLD},
    {"laser mode", H_Laser, &T_LaserMode, "on|idle|standby|off", 2, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction", 1, FLD},
    {"init", H_ScorrInit, nullptr, "Initialize the stroke correction table", 2, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction value", 3 | O, FLD},
    {"value", nullptr, nullptr, "The start value", 4, FLD},
    {"scorr value", H_ScorrInit, P, "The start value ( -32.767 to 32.767 % )", 5, FLD},
    {"scorr", nullptr, nullptr, "Stroke correction slope", 6 | O, FLD},
    {"slope", nullptr, nullptr, "The slope", 7, FLD},
    {"scorr slope", H_ScorrInit, P, "The slope ( -32.767 to 32.767 % )", 8, FLD},
    {"stroke", nullptr, nullptr, "Stroke table", 1, FLD},
    {"init", H_StrokeInit, nullptr, "Initialize the stroke table", 2, FLD},
    {"stroke", nullptr, nullptr, "Stroke value", 3 | O, FLD},
    {"value", nullptr, nullptr, "The stroke value", 4, FLD},
    {"stroke value", H_StrokeInit, I, "The stroke value ( 1 to 33 )", 5, FLD},
    {"save", H_StrokeSave, nullptr, "Save the stroke table", 2, FLD},
    {"shutter", nullptr, nullptr, "Shutter control", 1, FLD},
    {"shutter control", H_Shutter, &T_Shutter, "open|close", 2, FLD},
    {"hw", H_Shutter, nullptr, "The board's head shutter bit", 3 | O, FLD},
    {"spot", nullptr, nullptr, "Test spots", 1, FLD},
    {"full", H_SpotFull, nullptr, "All pixels on", 2, FLD},
    {"off", H_SpotOff, nullptr, "Test spots off", 2, FLD},
};

}  // namespace

void EHIMNT_Initialize(void) {
    void* area = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &area, F_QUEUE_ENTRIES * 2 * sizeof(UNSIGNED), NU_NO_SUSPEND) !=
        NU_SUCCESS)
        EHI_Fatal(NU_NO_MEMORY, "EHIMNT queue", "EHIMNT", __LINE__);
    if (NU_Create_Queue(&F_Queue, "EHIMNQ", area, F_QUEUE_ENTRIES * 2, NU_FIXED_SIZE, 2, NU_FIFO) != NU_SUCCESS ||
        NU_Create_Semaphore(&F_Answer, "EHIMNS", 0, NU_FIFO) != NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIMNT objects", "EHIMNT", __LINE__);
    void* stack = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &stack, 8192, NU_NO_SUSPEND) != NU_SUCCESS)
        EHI_Fatal(NU_NO_MEMORY, "EHIMNT stack", "EHIMNT", __LINE__);
    if (NU_Create_Task(&F_Task, "EHIMNT", F_TaskEntry, 0, nullptr, stack, 8192, 100, 0, NU_PREEMPT, NU_START) !=
        NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIMNT task", "EHIMNT", __LINE__);
    MOP_CMD_TABLE_REGISTER(F_Records);
}
