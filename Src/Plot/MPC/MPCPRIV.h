// Plot controller internals shared by its files.
#pragma once
#include <array>

#include "Plot/MPC/MPC.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KERNEL.h"

constexpr VBS_Code MPC_CUSTOMER = VBS_CUSTOMER | MPC_SUBSYSTEM_ID;
constexpr VBS_Code MPC_SERVICE = VBS_SERVICE | MPC_SUBSYSTEM_ID;
constexpr VBS_Code MPC_EXPERT = VBS_EXPERT | MPC_SUBSYSTEM_ID;
constexpr VBS_Code MPC_DEBUG = VBS_DEBUG | MPC_SUBSYSTEM_ID;

constexpr u32 MPC_SLOTS = 5;
constexpr u32 MPC_LATENCY_SLOTS = 10;
// Callers that ask for a stop while another's stop already winds the
// sequence down, each once by its callback and context: `plot stop` (a
// second one is refused while the first waits), the image controller's
// flushes and the link's shutdown.
constexpr u32 MPC_STOP_JOINED = 4;

struct MPC_StopCaller {
    MPC_ClientCallback callback;
    UNSIGNED context;
};

// The sequences callers start or wait for, by their number in the sequence list.
enum : u32 {
    MPC_SEQ_PLOT = 0,
    MPC_SEQ_EDGE_TEST = 1,
    MPC_SEQ_STROKE_BALANCE = 2,
    MPC_SEQ_HEADTEST = 3,
    MPC_SEQ_INIT = 11,
    MPC_SEQ_POSITION_HEAD = 14
};

struct MPC_EngineState {
    MPC_Step* table;
    const char* last_step;
    const char* sequence_name;
    u32 sequence_id;
    char trap_sequence[32];
    char trap_step[64];
    u8 trap_fired;
    s16 debug;
    void* parameters;
    u16 parameter_id;
    MPC_Progress* progress;
    u8 running;
    u8 multi_plot;
    u8 monitor_started;
    struct {
        u32 event;
        u32 start_us;
    } latency[MPC_LATENCY_SLOTS];
    MPC_ClientCallback client;
    UNSIGNED client_context;
    MPC_ClientCallback stop;
    UNSIGNED stop_context;
    u8 stop_told;  // the stop callback has heard the sequence's end
    std::array<MPC_StopCaller, MPC_STOP_JOINED> stop_joined;  // hear "complete" once the engine is free
    MSG_Message* pending[MPC_SLOTS];
    u32 peak_slots;
    u32 start_us;
    u16 error;
    u8 abort_in_progress;
    u8 cancel_asked;  // a caller cancelled the running sequence (a flush's shutdown)
    u32 wait_start_us;
    u32 wait_reported_s;
    u32 cycle_ms, cycle_count, imaging_ms, imaging_count, imaging_start_us;
    u32 last_percent;
};

extern MPC_EngineState MPC_Engine;
extern NU_QUEUE MPC_Queue;
extern NU_SEMAPHORE MPC_Semaphore;
// What the plot controller's task posts to itself through the API (a
// monitor plot's callback, which the task runs, sending the plot's external
// events) while its queue is full: held beside it, never waited for.
extern MSG_Held MPC_Held;
// True on the plot controller's own task.
bool MPCCORE_InTask(void);

// Runs one event message through the current table and releases it.
void MPCCORE_EventProcess(MSG_Message* msg);
void MPCCORE_TaskEntry(UNSIGNED argc, void* argv);
// Pending delayed slots now in use.
u32 MPCCORE_SlotsInUse(void);
void MPCGC_Initialize(void);
// The geometry's part of the plot task's start: nothing left to do.
u16 MPCGC_InitHook(void);
// The head module's part of the plot task's start: no plot under way.
u16 MPCHEAD_TaskStart(void);
// The mainscan window (replication, start delay in scaled sub-pixels, size in
// input pixels); its status.
u16 MPCGC_MainscanSet(u32 replication, u32 start_delay, u32 size);
u16 MPCHEAD_Initialize(void);
u16 MPCIMAGE_Initialize(void);
