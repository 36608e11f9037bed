// The media handler's product API: the framework entries other subsystems
// call (processor count, release, suspend buttons, cancel, idle checks,
// simulation switches, media on the drum).
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

// Gives other subsystems a plain function interface to the media handler, with thin wrappers that
// hand suspend, cancel and idle requests to the MDHCORE layer. Simulation is held at two levels,
// one global switch and one flag per processor, and a device argument picks the level. Drum
// queries read the shared MDHCTP_Mh.media_in_engine directly, while a change goes through
// MDHCTPUTIL_MediaInEngineSet and only when the engine is idle.
u16 MDH_ProcessorCountGet(u8* count) {
    *count = MDH_PROCESSORS;
    return 0;
}

u16 MDH_SuspendResume(u16 processor) { return MDHCORE_SuspendResume(processor); }
u16 MDH_SuspendCancel(u16 processor) { return MDHCORE_SuspendCancel(processor); }
u16 MDH_SuspendRelease(u16 processor) { return MDHCORE_SuspendRelease(processor); }
u16 MDH_SuspendMediaRemoved(u16 processor) { return MDHCORE_SuspendMediaRemoved(processor); }
u16 MDH_TaskCancel(u16 processor) { return MDHCORE_TaskCancel(processor); }
u8 MDH_ProcessorIdleCheck(u16 processor) { return MDHCORE_ProcessorIdleCheck(processor); }
u8 MDH_ProcessorsIdleCheck(void) { return MDHCORE_AllProcessorsIdleCheck(); }

u8 MDH_SimulationSet(u16* device, u8 simulate) {
    // A null device means the same as MDH_WHOLE. That path changes only the global switch and
    // leaves the per-processor flags as they were.
    const u16 i = device != nullptr ? *device : MDH_WHOLE;
    if (i == MDH_WHOLE) {
        MDH_Simulation = simulate != 0 ? 1 : 0;
        return 0;
    }
    if (i >= MDH_PROCESSORS) return 255;
    MDHCORE_FlagSet(i, MDHFRDEF_TASK_SIMULATED, simulate);
    return 0;
}

u8 MDH_SimulationGet(u16* device, u8* simulate) {
    const u16 i = device != nullptr ? *device : MDH_WHOLE;
    if (i == MDH_WHOLE) {
        *simulate = MDH_Simulation;
        return 0;
    }
    // On 255 nothing is written to *simulate, so the caller must test the result first.
    if (i >= MDH_PROCESSORS) return 255;
    *simulate = MDHCORE_FlagCheck(i, MDHFRDEF_TASK_SIMULATED);
    return 0;
}

u16 MDH_MediaOnDrumSet(u16 kind) {
    if (!MDHCORE_ProcessorIdleCheck(MDH_ENGINE)) return MDH_ERR_ENGINE_BUSY;
    // State 4 stands for every kind not listed below: kind 1 gives 4, while kind 11 gives 10.
    u16 state = 4;
    if (kind == 0)
        state = 0;
    else if (kind == 10)
        state = 8;
    else if (kind == 11)
        state = 10;
    else if (kind == 12)
        state = 6;
    // The setter reports success as nonzero, the reverse of the status returned here, hence the
    // swap.
    return MDHCTPUTIL_MediaInEngineSet(MDH_ENGINE, state) != 0 ? 0 : MDH_ERR_MEDIA_ON_DRUM;
}

u8 MDH_MediaLoadingOnDrumCheck(void) { return MDHCTP_Mh.media_in_engine == 3 ? 1 : 0; }
u8 MDH_MediaOnDrumCheck(void) { return MDHCTP_Mh.media_in_engine == 4 ? 1 : 0; }

u8 MDH_MediaIsMoving(void) {
    for (u16 i = 0; i < MDH_ProcessorCount; ++i)
        if (MDH_Processors[i].state == MDH_STATE_RUNNING) return 1;
    return 0;
}

u16 MDH_TECDrumPositionGet(MDS_MediaArguments*, u32* position) {
    *position = MDHCTPENGINE_TECDrumPosition;
    return 0;
}

u8 MDH_InitializedCheck(MDS_MediaArguments* arguments) {
    return arguments != nullptr ? MDHCORE_InitializedCheck(*arguments) : 0;
}

u8 MDH_ReturnTrue(void) { return 1; }
u8 MDH_ReturnFalse(void) { return 0; }
