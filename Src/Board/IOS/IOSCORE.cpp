// The scanner task "IOSTSK": one pass per tick over the group table, local
// groups through their board accessors, then change notification.
#include "Board/IOS/IOSPRIV.h"
#include "Board/PPC/PPC.h"
#include "Board/SIO/SIO.h"
#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"

namespace {

void F_ScanLocal(u16 g, bool* holding) {
    const IOS_GroupDescriptor& d = IOS_GroupTable[g];
    IOS_GroupState& s = IOS_G.groups[g];
    if (!*holding) {
        ERR_NUC_NOFAIL(NU_Obtain_Semaphore(&IOS_G.vrsema, NU_SUSPEND), "IOSCORE");
        *holding = true;
    }
    switch (d.kind) {
    case IOS_KIND_DI: {
        u32 raw = s.value ^ s.polarity;
        d.access(&raw);
        IOSUTIL_InputStore(g, raw ^ s.polarity);
        break;
    }
    case IOS_KIND_DO: {
        u32 raw = s.value ^ s.polarity;
        d.access(&raw);
        break;
    }
    default:
        // A forced analog input keeps its forced value.
        if (d.kind == IOS_KIND_AI && s.force_mask != 0) break;
        d.access(&s.value);
        s.real = s.value;
        break;
    }
}

}  // namespace

void IOSCORE_Pass(void) {
    const u32 start = PPC_MicrosecondsGet();
    bool holding = false;
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        if (IOSUTIL_IsSerial(g)) continue;
        IOS_GroupState& s = IOS_G.groups[g];
        if (IOS_G.mode == 2 && s.remote_output == 1) {
            s.remote_output = 2;
            s.countdown = 0;
        }
        if (s.countdown != 0) {
            --s.countdown;
            continue;
        }
        s.countdown = s.reload;
        if (s.scan_enabled == 0) continue;
        if (IOS_GroupTable[g].access != nullptr) {
            F_ScanLocal(g, &holding);
        } else if (IOS_GroupTable[g].remote != nullptr && holding) {
            ERR_NUC_NOFAIL(NU_Release_Semaphore(&IOS_G.vrsema), "IOSCORE");
            holding = false;
        }
    }
    if (holding) ERR_NUC_NOFAIL(NU_Release_Semaphore(&IOS_G.vrsema), "IOSCORE");

    const u32 previous = TARNX_InterruptsDisable();
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        IOS_G.groups[g].local_latch = IOS_G.groups[g].changes;
        IOS_G.groups[g].changes = 0;
    }
    TARNX_InterruptsRestore(previous);
    for (IOS_PointHandle* h = IOS_G.notify_head; h != nullptr; h = h->next) {
        if ((IOS_PointTable[h->point].mask & IOS_G.groups[h->group].local_latch) != 0 && h->event_group != nullptr)
            ERR_NUC_NOFAIL(NU_Set_Events(static_cast<NU_EVENT_GROUP*>(h->event_group), h->event_bits, NU_OR),
                           "IOSCORE");
    }
    const u32 elapsed = PPC_ElapsedTime(start, PPC_MicrosecondsGet(), 0);
    IOS_G.last_us = elapsed;
    if (elapsed > IOS_G.max_us) IOS_G.max_us = elapsed;
    IOS_G.average_us = (IOS_G.average_us * 31u + elapsed) >> 5;
    ++IOS_G.passes;
    IOS_G.ready = 1;
}

void IOSCORE_Task(UNSIGNED, void*) {
    // Start phase: satellite input boards are asked to report changes, one
    // group per tick.
    for (u16 g = 0; g < IOS_GROUP_COUNT; ++g) {
        const IOS_GroupDescriptor& d = IOS_GroupTable[g];
        if (d.remote != nullptr && d.kind == IOS_KIND_DI && (d.period & IOS_PERIOD_UNSOLICITED) != 0 &&
            IOSUTIL_GroupPresent(g)) {
            const u16 status = IOSUTIL_RemoteInputEnable(d.remote->board, d.remote->reg);
            // A board that has not announced itself yet is enabled by its
            // reset notice when it does; only a known board that fails to
            // answer is worth a warning.
            if (status != 0 && SIO_NodeCountsGet(d.remote->board, nullptr, nullptr) == 0) {
                ERR_UnsolicitedReport(IOS_ERR_BOARD_NOT_RESPONDING, ERR_CLASS_WARNING, static_cast<u32>(d.remote->board),
                                      static_cast<u32>(d.remote->reg));
            }
        }
        NU_Sleep(1);
    }
    // One pass per tick; the sleep is where the task blocks between passes.
    for (;;) {
        NU_Sleep(1);
        IOSCORE_Pass();
    }
}
