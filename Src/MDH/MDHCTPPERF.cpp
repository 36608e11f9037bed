// Media-handling performance: every processor's A0..F1 stamps go into the
// event log through one writer, and the performance command reads them back
// into stage intervals, cycle times, hand-overs and throughput.
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/UTL/UTL.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

// Turns time stamps of the media path into a performance report. A stamp call finds the descriptor
// for a processor and code name and logs it with the processor's job ID. The report walks the log
// once, keeps the latest time per stage and code, and adds an interval to a sum and a count when
// its closing stamp arrives. Averages follow after the walk and are printed per stage, then
// combined into throughput figures. The descriptor table, the name list and the enum share one
// code order, 0 for A0 to 11 for F1, so they have to change together.
constexpr u32 K_STAGES = 7;
constexpr u32 K_CODES = 12;
constexpr u32 K_SLOTS = 18;

const UTL_LogFamily K_Groups[K_STAGES] = {{"Bay", 0x10}, {"Pck", 0x20}, {"Fet", 0x40}, {"LT", 0x80},
                                          {"Eng", 0x100}, {"UT", 0x200}, {"Ej", 0x400}};
const char* const K_CodeNames[K_CODES] = {"A0", "A1", "B0", "B1", "C0", "C1", "D0", "D1", "E0", "E1", "F0", "F1"};

#define K_ROW(G)                                                                                                          \
    {"A0", &K_Groups[G], 0x1, {"%lu", "%lu", nullptr, nullptr}}, {"A1", &K_Groups[G], 0x2, {"%lu", "%lu", nullptr, nullptr}},      \
        {"B0", &K_Groups[G], 0x4, {"%lu", "%lu", nullptr, nullptr}}, {"B1", &K_Groups[G], 0x8, {"%lu", "%lu", nullptr, nullptr}},  \
        {"C0", &K_Groups[G], 0x10, {"%lu", "%lu", nullptr, nullptr}}, {"C1", &K_Groups[G], 0x20, {"%lu", "%lu", nullptr, nullptr}}, \
        {"D0", &K_Groups[G], 0x40, {"%lu", "%lu", nullptr, nullptr}}, {"D1", &K_Groups[G], 0x80, {"%lu", "%lu", nullptr, nullptr}}, \
        {"E0", &K_Groups[G], 0x100, {"%lu", "%lu", nullptr, nullptr}},                                                          \
        {"E1", &K_Groups[G], 0x200, {"%lu", "%lu", nullptr, nullptr}},                                                          \
        {"F0", &K_Groups[G], 0x400, {"%lu", "%lu", nullptr, nullptr}},                                                          \
        {"F1", &K_Groups[G], 0x800, {"%lu", "%lu", nullptr, nullptr}}
// Laid out stage by stage with twelve codes each, so stage * 12 + code finds a descriptor and the
// remainder by 12 gives the code back: entry 14 is stage 1, code 2, the picker's B0.
const UTL_LogEventDef K_Stamps[K_STAGES * K_CODES] = {K_ROW(0), K_ROW(1), K_ROW(2), K_ROW(3), K_ROW(4), K_ROW(5), K_ROW(6)};
#undef K_ROW

// The code index (0 A0 .. 11 F1) of one of our descriptors, or -1.
int CodeOf(const UTL_LogEventDef* e) {
    // Log entries with a descriptor from elsewhere come back as -1, which the report uses to skip
    // them.
    if (e < &K_Stamps[0] || e >= &K_Stamps[K_STAGES * K_CODES]) return -1;
    return static_cast<int>((e - &K_Stamps[0]) % K_CODES);
}

// The values index Last::t and are compared with the result of CodeOf, so they must follow the
// order of K_CodeNames and K_ROW.
enum Code { A0, A1, B0, B1, C0, C1, D0, D1, E0, E1, F0, F1 };
// Statistics slots.
enum Slot {
    // The first thirteen slots are printed by index from the label list in the report, so their
    // order is tied to it. The five hand-over slots after them have print lines of their own.
    CYCLE, S_A0A1, S_A1B0, S_B0B1, S_B1C0, S_C0C1, S_C1D0, S_D0D1, S_D1E0, S_E0E1, S_E1F0, S_F0F1, S_F1A0,
    E1_NEXT_B0, C1_PREV_F0, F1_NEXT_C0, B1_PREV_E0, C1_PREV_E0
};
struct Stats {
    u32 sum[K_STAGES][K_SLOTS];
    u16 count[K_STAGES][K_SLOTS];
};
// Latest time seen for each stage and code; 0 means no such stamp yet, which the report tests
// before it subtracts.
struct Last {
    u32 t[K_STAGES][K_CODES];
};

void Add(Stats& s, u32 stage, u32 slot, u32 interval) {
    s.sum[stage][slot] += interval;
    ++s.count[stage][slot];
}

}  // namespace

// Gives null for a processor above 6 or a name not in the list. Processor 2 with C0 gives index 2
// * 12 + 4 = 28.
const UTL_LogEventDef* MDHCTP_PerformanceDescriptor(u16 processor, const char* name) {
    if (processor >= K_STAGES) return nullptr;
    for (u32 i = 0; i < K_CODES; ++i)
        if (std::strcmp(K_CodeNames[i], name) == 0) return &K_Stamps[processor * K_CODES + i];
    return nullptr;
}

namespace {
const char* const K_StageNames[K_STAGES] = {"Cassette", "Picker", "Fetcher", "Load table", "Engine", "Unload table", "Ejector"};

}  // namespace

void MDHCTP_PerformanceStamp(u16 processor, const char* name) {
    const UTL_LogEventDef* e = MDHCTP_PerformanceDescriptor(processor, name);
    if (e != nullptr) UTL_LogEvent(e, MDHCTP_LogLabel, MDHCORE_JobIdGet(processor), processor, 0, 0);
}

void MDHCTPMOP_PerformanceReport(s32 c, MDHCTPMOP_LogReader reader) {
    void* a = nullptr;
    void* b = nullptr;
    ERR_NOFAIL(UTL_BufferFalloc(&a, sizeof(Last), NU_SUSPEND, 0), "MDHCTPmop");
    ERR_NOFAIL(UTL_BufferFalloc(&b, sizeof(Stats), NU_SUSPEND, 0), "MDHCTPmop");
    Last& last = *static_cast<Last*>(a);
    Stats& st = *static_cast<Stats*>(b);
    // Zero is the no-stamp mark in Last and the no-sample mark in the counts, so both buffers must
    // be cleared before the first event is read.
    std::memset(&last, 0, sizeof last);
    std::memset(&st, 0, sizeof st);
    u32 jobs = 0;
    u32 cursor = 0;
    for (;;) {
        const UTL_LogEventDef* e = nullptr;
        u32 job = 0, stage = 0, t = 0;
        // The reader moves the cursor on, and a cursor of 0 after the call ends the walk, so that
        // test comes before the event is used.
        reader(MDHCTP_LogLabel, &cursor, &e, &job, &stage, nullptr, nullptr, &t);
        if (cursor == 0) break;
        const int code = CodeOf(e);
        // Rejected entries add no interval and do not replace a remembered time either.
        if (code < 0 || stage >= K_STAGES || job == 0 || job >= 32767) continue;
        const u32 s = stage;
        u32* L = last.t[s];
        switch (code) {
            case A0: if (L[F1] != 0) Add(st, s, S_F1A0, t - L[F1]); break;
            case A1: if (L[A0] != 0) Add(st, s, S_A0A1, t - L[A0]); break;
            case B0:
                // Counted only when the last B0 is older than that A1, so a repeated B0 does not
                // measure the same A1 twice.
                if (L[A1] != 0 && L[B0] < L[A1]) Add(st, s, S_A1B0, t - L[A1]);
                // The ejector's cycle runs from B0 to B0; the stages before it are timed from E0
                // to E0 further down.
                if (s == 6 && L[B0] != 0) Add(st, s, CYCLE, t - L[B0]);
                if (s >= 1) {
                    const u32 h = last.t[s - 1][E1];
                    // Booked to the earlier stage, and only if the new gap is shorter than the one
                    // before it. Last B0 at 1000, E1 at 5000 and now 5600 gives 600 < 4000, so 600
                    // is added; with the last B0 at 4800, 600 < 200 fails.
                    if (h != 0 && L[B0] < h && t - h < h - L[B0]) Add(st, s - 1, E1_NEXT_B0, t - h);
                }
                break;
            case B1: if (L[B0] != 0) Add(st, s, S_B0B1, t - L[B0]); break;
            case C0:
                if (L[B1] != 0) Add(st, s, S_B1C0, t - L[B1]);
                if (s >= 1) {
                    const u32 g = last.t[s - 1][F1];
                    if (g != 0 && L[C0] < g && t - g < g - L[C0]) Add(st, s - 1, F1_NEXT_C0, t - g);
                }
                break;
            case C1: if (L[C0] != 0) Add(st, s, S_C0C1, t - L[C0]); break;
            case D0: if (L[C1] != 0) Add(st, s, S_C1D0, t - L[C1]); break;
            // A D0 that is older than the latest C0 is left over from an earlier pass and is not
            // measured.
            case D1: if (L[D0] != 0 && L[C0] < L[D0]) Add(st, s, S_D0D1, t - L[D0]); break;
            case E0:
                if (L[D1] != 0) Add(st, s, S_D1E0, t - L[D1]);
                if (s <= 5) {
                    if (L[E0] != 0) {
                        // The first E0 has nothing to measure from, so three engine E0 stamps give
                        // two cycles and two counted jobs.
                        Add(st, s, CYCLE, t - L[E0]);
                        if (s == 4) {
                            MON_CmdPrintf(c, 2, "Adding job %lu\n", static_cast<unsigned long>(job));
                            ++jobs;
                        }
                    }
                    const u32* N = last.t[s + 1];
                    const u32 g = N[B1];
                    // This hand-over runs from the next stage's B1, and below from its C1, to this
                    // stage's E0, and is booked to the next stage. L[E0] still holds the previous
                    // E0 here.
                    if (g != 0 && L[B1] < g && t - g < g - L[E0]) Add(st, s + 1, B1_PREV_E0, t - g);
                    const u32 h = N[C1];
                    if (h != 0 && L[C1] < h && t - h < h - L[E0] && L[D1] < h) Add(st, s + 1, C1_PREV_E0, t - h);
                }
                break;
            case E1: if (L[E0] != 0) Add(st, s, S_E0E1, t - L[E0]); break;
            case F0: {
                if (L[E1] != 0) Add(st, s, S_E1F0, t - L[E1]);
                bool done = false;
                // A cassette F0 is matched with the fetcher's C1 first; the picker's C1 is tried
                // only if that finds no pair, so one F0 is booked once at most.
                if (s == 0) {
                    const u32 l = last.t[2][C1];
                    if (l != 0 && L[E1] < l && t - l < l - L[F0]) {
                        Add(st, 2, C1_PREV_F0, t - l);
                        done = true;
                    }
                }
                if (!done && s <= 5) {
                    const u32 l = last.t[s + 1][C1];
                    if (l != 0 && L[C1] < l && t - l < l - L[F0]) Add(st, s + 1, C1_PREV_F0, t - l);
                }
                break;
            }
            case F1: if (L[F0] != 0) Add(st, s, S_F0F1, t - L[F0]); break;
            default: break;
        }
        // Stored after the switch because the cases need the previous time of the same code;
        // storing it first would turn the cycle times into 0.
        L[code] = t;
    }
    MON_CmdPrintf(c, 2, "Added %lu jobs\n", static_cast<unsigned long>(jobs));
    u32 avg[K_STAGES][K_SLOTS] = {};
    // Whole-number averages: 2500 over 3 samples gives 833. A slot without samples stays 0, and
    // zero averages are left out of the printout.
    for (u32 s = 0; s < K_STAGES; ++s)
        for (u32 k = 0; k < K_SLOTS; ++k)
            if (st.count[s][k] != 0) avg[s][k] = st.sum[s][k] / st.count[s][k];
    static const char* const own[13] = {"\tCycle time = %lu milliseconds\n", "\tA0 to A1   = %lu\n", "\tA1 to B0   = %lu\n",
                                        "\tB0 to B1   = %lu\n", "\tB1 to C0   = %lu\n", "\tC0 to C1   = %lu\n",
                                        "\tC1 to D0   = %lu\n", "\tD0 to D1   = %lu\n", "\tD1 to E0   = %lu\n",
                                        "\tE0 to E1   = %lu\n", "\tE1 to F0   = %lu\n", "\tF0 to F1   = %lu\n",
                                        "\tF1 to A0   = %lu\n"};
    for (u32 s = 0; s < K_STAGES; ++s) {
        MON_CmdPrintf(c, 2, "\nStage averages: %s\n", K_StageNames[s]);
        for (u32 k = 0; k < 13; ++k)
            if (avg[s][k] != 0) MON_CmdPrintf(c, 2, own[k], static_cast<unsigned long>(avg[s][k]));
        if (s <= 5) {
            if (avg[s][E1_NEXT_B0] != 0)
                MON_CmdPrintf(c, 2, "\tE1 to %s B0 = %lu\n", K_StageNames[s + 1], static_cast<unsigned long>(avg[s][E1_NEXT_B0]));
            if (avg[s][F1_NEXT_C0] != 0)
                MON_CmdPrintf(c, 2, "\tF1 to %s C0 = %lu\n", K_StageNames[s + 1], static_cast<unsigned long>(avg[s][F1_NEXT_C0]));
        }
        if (s >= 1) {
            // The fetcher's slot is filled from the cassette's F0, the others' from the stage before.
            if (avg[s][C1_PREV_F0] != 0)
                MON_CmdPrintf(c, 2, "\tC1 to %s F0 = %lu\n", s == 2 ? "Cassette" : K_StageNames[s - 1],
                              static_cast<unsigned long>(avg[s][C1_PREV_F0]));
            if (avg[s][B1_PREV_E0] != 0)
                MON_CmdPrintf(c, 2, "\tB1 to %s E0 = %lu\n", K_StageNames[s - 1], static_cast<unsigned long>(avg[s][B1_PREV_E0]));
            if (avg[s][C1_PREV_E0] != 0)
                MON_CmdPrintf(c, 2, "\tC1 to %s E0 = %lu\n", K_StageNames[s - 1], static_cast<unsigned long>(avg[s][C1_PREV_E0]));
        }
    }
    // A divisor the subtracted averages reach or pass leaves its line out:
    // it would divide by zero or by a wrapped difference.
    const u32 engine = avg[4][CYCLE];
    if (engine != 0) {
        // Table time is taken off the engine cycle before the rate is worked out, and %y gets
        // thousandths: a 60000 ms cycle less 10000 gives 3600000000 / 50000 = 72000, or 72 groups
        // per hour.
        const u32 taken = avg[5][S_D1E0] + avg[3][S_F1A0];
        if (taken < engine)
            MON_CmdPrintf(c, 2, "\nTotal engine throughput  = %y groups per hour\n", 3600000000u / (engine - taken));
        if (avg[4][S_D0D1] != 0 && avg[4][S_D0D1] < engine)
            MON_CmdPrintf(c, 2, "\nAverage unload to loaded = %y seconds\n", engine - avg[4][S_D0D1]);
    }
    const u32 fetcher = avg[2][CYCLE];
    if (fetcher != 0 && avg[2][S_D1E0] < fetcher)
        MON_CmdPrintf(c, 2, "\nTotal MCU throughput     = %y plates per hour\n", 3600000000u / (fetcher - avg[2][S_D1E0]));
    const u32 ejector = avg[6][CYCLE];
    if (ejector != 0) MON_CmdPrintf(c, 2, "\nTotal machine throughput = %y plates per hour\n", 3600000000u / ejector);
    ERR_NOFAIL(UTL_BufferFree(a), "MDHCTPmop");
    ERR_NOFAIL(UTL_BufferFree(b), "MDHCTPmop");
}

namespace {
int F_Performance(MON_CmdContext c) {
    MDHCTPMOP_PerformanceReport(c);
    return MON_CmdEnd(c, 0);
}
const MOP_CmdRecord F_PerfTree[] = {
    {"performance", F_Performance, nullptr, "\0Display media handling performance statistics", 1 | MOP_LEVEL_TWO_HELP,
     MOP_ACCESS_EXPERT},
};
}  // namespace

void MDHCTPMOP_PerformanceRegister(void) { MOP_CMD_TABLE_REGISTER(F_PerfTree); }
