// Head manager task: resets and mode changes, state changes, the ready
// notification, detection time-out, link watch, aborts, faults and power.
// Everything that changes the head manager's state runs in this task; the
// handlers, timers and abort function only post to "HIMMAINQ".
#include <cstdio>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/PPC/PPC.h"
#include "Board/TARNX/TARNX.h"
#include "Core/MON/MON.h"
#include "Core/PRM/PRM.h"
#include "Core/SST/SST.h"
#include "Core/VBS/VBS.h"
#include "Core/YFS/YFS.h"
#include "Ctp/CTP.h"
#include "Head/HIM/HIMPRIV.h"
#include "Prd/PRD.h"

namespace {

// A null text ends a table, not a code: 0 is a real code in most of these tables, so a search has
// to test the text.
struct F_Row {
    u32 code;
    const char* text;
};
const F_Row F_ModeRows[] = {{0, "Binary"}, {1, "Recover"}, {2, "Program"}, {3, "Simulate"}, {4, "Disable"}, {0, nullptr}};
const F_Row F_StateRows[] = {{0, "Offline"}, {1, "Initialize"}, {2, "Online"},  {3, "Failure"},
                             {4, "Program"}, {5, "Simulate"},   {6, "Disable"}, {0, nullptr}};
const F_Row F_TypeRows[] = {{0, "CV1"}, {1, "CV1.7x"},    {2, "OBX"}, {3, "CV2"}, {4, "CV3"},
                            {5, "ZN1"}, {254, "Unknown"}, {255, "N/A"}, {0, nullptr}};
const F_Row F_RedirectRows[] = {{0, "Enable"}, {1, "Pass"}, {2, "Disable"}, {0, nullptr}};
const F_Row F_SafetyRows[] = {{0, "Fault"}, {1, "Normal"}, {0, nullptr}};
const F_Row F_BuildRows[] = {{0, "Engineering"}, {1, "Alpha"}, {2, "Beta"}, {3, "Release"}, {0, nullptr}};
const F_Row F_ModelRows[] = {{0, "Standard"}, {1, "Entry"}, {0, nullptr}};
const F_Row F_LinkRows[] = {{0, "Autodetect"}, {1, "RS422"}, {2, "Fiber Ethernet"}, {0, nullptr}};
// The position in this array is the table number that HIM_Text takes, so a table moved or inserted
// here shifts the numbers of those after it.
const F_Row* const F_Tables[] = {F_ModeRows,  F_StateRows, F_TypeRows,  F_RedirectRows,
                                 F_SafetyRows, F_BuildRows, F_ModelRows, F_LinkRows};

const char* const F_SerialFlags[] = {"EH_&Cable", "EH_&PowerCable", "EH_&LogicPower"};
const char* const F_FiberFlags[] = {"EH_&SensorPressureSwitch", "EH_&SensorPowerStatus", "EH_SensorPressureSwitch",
                                    "EH_SensorPowerStatus"};

enum : u32 { F_LINK_AUTO = 0, F_LINK_RS422 = 1, F_LINK_FIBER = 2 };

// Autodetect matches neither branch and enables nothing; the flags follow once the link type is
// settled, from F_StateChange, F_FiberDetected or F_DetectTimeout.
void F_FlagsEnable(u32 link) {
    if (link == F_LINK_RS422)
        for (const char* f : F_SerialFlags) SST_FlagMonitorEnable(f, 1);
    else if (link == F_LINK_FIBER)
        for (const char* f : F_FiberFlags) SST_FlagMonitorEnable(f, 1);
}

// A zero answer means there is no other code to use, and the code then stands for itself. F_Abort
// and F_FatalFault can so compare against fixed numbers in either case.
u16 F_Base(u16 code) {
    const u16 base = ERR_ParamErrorCodeGet(code);
    return base != 0 ? base : code;
}

void F_PowerSet(u8 on) {
    const u16 st = CTP_HeadPowerSet(on);
    if (st != 0) HIM_Report(st);
}

// ---- Head reset -------------------------------------------------------------------------------

void F_Reset(u32 mode) {
    // Callers that come straight here lose their request while a reset runs; one that has to
    // survive goes through F_ResetAsked.
    if (HIM_S.reset_in_progress) {
        VBS_Printf(HIM_VBS_SERVICE, "Head reset already in progress\n");
        return;
    }
    VBS_Printf(HIM_VBS_DEBUG, "Initiating a head reset\n");
    // Counted before the head API is touched, so that the notices caused by the disable below
    // already carry the new count. F_StateChange drops those with an older one.
    ++HIM_S.reset_count;
    HIM_S.reset_made = 1;
    HIM_S.link_watch = 1;
    HIM_S.redirect_mode = 2;
    // The status is only kept here, because the reset line or the head power is worked even if the
    // disable fails.
    const u16 disable = YEH_HeadMode(YEH_MODE_DISABLE, 255);
    // Posted once per change from on line to off line. F_Ready runs from the queue after this
    // reset request has been worked off and passes the new state on.
    if (HIM_S.online) {
        HIM_S.online = 0;
        HIM_Post(HIM_MSG_READY);
    }
    const bool fiber = HIM_S.link_type == F_LINK_FIBER;
    // Binary and recover mode need the head restarted by line or power; programming mode needs it
    // on RS422 only. Programming mode over fiber, simulation and disable go straight to the mode
    // request at the end.
    bool cycle = mode == YEH_MODE_BINARY || mode == YEH_MODE_RECOVER ||
                 (mode == YEH_MODE_PROGRAM && HIM_S.link_type == F_LINK_RS422);
    if (cycle) {
        HIM_S.safety_loop = 1;
        // In timer ticks, 20 to the second (72000 make the hour in HIMCORE_DownloadTask): the
        // reset line is held for 5 ticks or 250 ms, fiber head power stays off for at least 10
        // ticks or 500 ms.
        u32 period = 5;
        if (fiber) {
            F_PowerSet(0);
            period = 10;
        } else {
            TARNX_HeadResetLineSet(1);
            TARNX_HeadProgramLineSet(0);
        }
        // Nucleus resets a timer only while it is disabled, so it is stopped first. The reschedule
        // time of 0 makes it expire once.
        NU_Control_Timer(&HIM_ResetTimer, NU_DISABLE_TIMER);
        NU_Reset_Timer(&HIM_ResetTimer, [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_RESET_FINISH); }, period, 0,
                       NU_ENABLE_TIMER);
        // Setting these after the timer is started is no race: the expiry only posts, and
        // F_ResetFinish runs in this same task after the present message.
        HIM_S.reset_in_progress = 1;
        HIM_S.reset_mode = mode;
    } else if (mode == YEH_MODE_SIMULATE) {
        // A simulated head has no safety loop of its own to report.
        HIM_S.safety_loop = 1;
    }
    // The fiber head has just lost its power, so no mode can be asked of it yet; F_FiberDetected
    // does that when the link is back.
    if (fiber && cycle) return;
    if (disable != 0) return HIM_Report(disable);
    // Binary mode passes 255, the "N/A" type, since the head reports its own type when it comes on
    // line. Other modes pass the type last known.
    const u16 st = YEH_HeadMode(mode, mode == YEH_MODE_BINARY ? 255 : HIM_S.head_type);
    if (st != 0) HIM_Report(st);
}

// A reset into another mode that a line or the simulation switch asks for
// while one is in progress is not dropped: the head must end where the last
// one asked (lines typed faster than the head manager works them off meet
// each other's resets), so the last one asked follows once the reset is
// over. One into the mode the reset in progress takes the head to is that
// reset's already.
void F_ResetAsked(u32 mode) {
    if (!HIM_S.reset_in_progress) return F_Reset(mode);
    if (mode == HIM_S.reset_mode) {
        // Also withdraws a reset asked for in between. With binary in progress, a request for
        // program and then one for binary leave 255 here, and the head stays in binary as last
        // asked.
        HIM_S.reset_next = 255;
        return F_Reset(mode);  // says the reset is in progress
    }
    VBS_Printf(HIM_VBS_SERVICE, "Head reset follows the one in progress\n");
    HIM_S.reset_next = mode;
}

// Call this only after reset_in_progress is cleared, otherwise it returns at once. The request is
// taken out before F_Reset starts, so it is carried out once; 255 means none is waiting.
void F_ResetFollowing() {
    if (HIM_S.reset_in_progress || HIM_S.reset_next == 255) return;
    const u32 mode = HIM_S.reset_next;
    HIM_S.reset_next = 255;
    F_Reset(mode);
}

// Runs when the reset timer expires, and again from F_Abort when a power-off fault clears on a
// type 4 head, to do the power-on that was held back.
void F_ResetFinish() {
    VBS_Printf(HIM_VBS_DEBUG, "Finishing a head reset\n");
    if (HIM_S.link_type == F_LINK_FIBER) {
        // If the link still counts as detected, the reset stays open for F_FiberLost to close.
        // Cleared here, the link loss that this reset's own power cut brings about would look like
        // a new one and start another reset.
        if (!HIM_S.fiber_detected) HIM_S.reset_in_progress = 0;
        // Power stays off while the fault stands; F_Abort clears the flag and then calls this
        // function again.
        if (HIM_S.power_off_fault) return F_ResetFollowing();
        u8 settled = 0, on = 0;
        // Head power follows the power supplies: if their state can't be read or they are off, it
        // stays off, and a later HIM_MSG_POWER can turn it on.
        if (PRD_PowerSuppliesStateGet(&settled, &on) == 0 && on) F_PowerSet(1);
        return F_ResetFollowing();
    }
    HIM_S.reset_in_progress = 0;
    TARNX_HeadResetLineSet(0);
    // A waiting reset goes first, so that a download is not told the head is ready just before the
    // head is reset again.
    if (HIM_S.reset_next != 255) return F_ResetFollowing();
    // The reset is over: a download waiting for programming mode may boot the head.
    if (HIMPROG_StateGet() == 1) HIMFTP_EventSet(HIM_EVENT_FTP_PROGRAM_MODE);
}

// ---- State change and head information ----------------------------------------------------------

void F_HeadInfoReply(u16 status, void*, const YEH_HeadInfoRecord* info);

// Only starts the read. The head counts as on line when F_HeadInfoReply receives the record, so a
// failure in either step here leaves HIM_S.online as it was.
void F_ReadHeadInformation() {
    u32 mode = 0, state = 0, type = 0;
    u16 protocol = 0;
    u16 st = YEH_HeadStateGet(&mode, &state, &type, &protocol);
    if (st == 0) {
        HIM_S.protocol = protocol;
        st = YEH_HeadInfo(nullptr, F_HeadInfoReply);
    }
    if (st != 0) {
        VBS_Printf(HIM_VBS_CUSTOMER, "Could not read head information!\n");
        HIM_Report(st);
    }
}

void F_ConfigDone(u16 status, void*) {
    VBS_Printf(HIM_VBS_DEBUG, "F_ParameterConfigCallback( )\n");
    if (status != 0) HIM_Report(status);
}
// Second link of a chain: the parameter write ends here, the configuration it needs is started,
// and F_ConfigDone ends that. A failed start of the configuration replaces the good write status
// and is reported by the same last line.
void F_VpcWritten(u16 status, void*) {
    VBS_Printf(HIM_VBS_DEBUG, "F_ParameterWriteCallback( )\n");
    if (status == 0) status = YEH_ParameterConfig(nullptr, F_ConfigDone);
    if (status != 0) HIM_Report(status);
}

// Answers a failure with a reset as long as fewer than ten are on the count. From ten on it only
// reports, so a head that keeps failing is not reset without end.
void F_InterfaceFailure() {
    if (HIM_S.interface_failures >= 10) {
        HIM_Report(HIM_ERR_INTERFACE_FAILURES);
        return;
    }
    const u32 now = PPC_MicrosecondsGet();
    ++HIM_S.interface_failures;
    // A failure 12 s or more after the last one empties the count, itself included: 15,000,000 us
    // / 1000 = 15000, which is not below 12000. The unsigned difference stays right when the
    // microsecond counter wraps between the two.
    if ((now - HIM_S.last_failure_us) / 1000u >= 12000u) HIM_S.interface_failures = 0;
    HIM_S.last_failure_us = now;
    VBS_Printf(HIM_VBS_CUSTOMER, "WARNING! Head interface failure - resetting head\n");
    F_Reset(YEH_MODE_BINARY);
}

// Works on the change from the stored state to the notified one. Each branch handles one pair of
// mode and state; pairs without a branch are just stored at the end.
void F_StateChange(u32 mode, u32 state, u32 type, u32 made_under) {
    // A notice made before the latest reset tells of a mode the head has
    // left since (it waited behind that reset's request in the queue): the
    // reset's own notices follow, and this one must neither end the line
    // waiting for that reset nor ask a head no longer there for its record.
    if (made_under != (HIM_S.reset_count & 0xFFFFu)) {
        VBS_Printf(HIM_VBS_DEBUG, "Head state notice from before the last reset ignored\n");
        return;
    }
    VBS_Printf(HIM_VBS_SERVICE, "Head state changed: mode=%s, state=%s, type=%s\n", HIM_Text(HIM_T_MODE, mode),
               HIM_Text(HIM_T_STATE, state), HIM_Text(HIM_T_TYPE, type));
    // HIM_S.state keeps the old value until the branches are through, and some of them act only on
    // a real change.
    const u32 previous = HIM_S.state;
    bool came_online = false;
    auto offline = [] {
        if (HIM_S.online) {
            HIM_S.online = 0;
            HIM_Post(HIM_MSG_READY);
        }
    };
    if (mode == YEH_MODE_BINARY && state == 1) {
        if (previous != 1) {
            VBS_Printf(HIM_VBS_CUSTOMER, "Head initialized successfully\n");
            // A head has answered, so F_DetectTimeout must no longer report one as missing.
            NU_Control_Timer(&HIM_DetectTimer, NU_DISABLE_TIMER);
            // A link type still open here means serial: F_FiberDetected settles it as fiber before
            // it asks for binary mode.
            if (HIM_S.link_type == F_LINK_AUTO) {
                HIM_S.link_type = F_LINK_RS422;
                F_FlagsEnable(F_LINK_RS422);
            }
        }
    } else if (mode == YEH_MODE_BINARY && state == 2) {
        MON_Printf("Datalink: exposure head coming online (binary mode)\n");
        // Stored before the record is asked for, because the reply leads to F_Ready, which prints
        // this type.
        HIM_S.head_type = type;
        F_ReadHeadInformation();
        // Only type 2, "OBX" in F_TypeRows, gets this parameter. The write ends in F_VpcWritten,
        // so the head can be on line before the setting is in force.
        if (type == 2) {
            VBS_Printf(HIM_VBS_CUSTOMER, "Setting VPC mode in head\n");
            const u16 st = YEH_ParameterWrite(38, 1, 2, nullptr, F_VpcWritten);
            if (st != 0) {
                VBS_Printf(HIM_VBS_CUSTOMER, "Could not set VPC mode in head\n");
                HIM_Report(st);
            }
        }
        came_online = true;
    } else if (mode == YEH_MODE_BINARY && state == 3) {
        // F_Reset raises the reset count, so further notices the failing head has already queued
        // are dropped. Those of the new reset come through the queue and later replace the state
        // stored below.
        F_InterfaceFailure();
    } else if (mode == YEH_MODE_BINARY && state == 6) {
        if (previous == 2) MON_Printf("Datalink: exposure head going offline\n");
        offline();
    } else if (mode == YEH_MODE_RECOVER && state == 2) {
        MON_Printf("Datalink: exposure head coming online (recover mode)\n");
        // Recover and programming mode ask for no head record, so they do not set HIM_S.online;
        // they still end a waiting line through came_online.
        HIM_S.head_type = type;
        came_online = true;
    } else if (mode == YEH_MODE_PROGRAM && state == 4) {
        MON_Printf("Datalink: exposure head coming online (programming mode)\n");
        HIM_S.head_type = type;
        came_online = true;
    } else if (mode == YEH_MODE_SIMULATE && state == 5) {
        MON_Printf("Datalink: exposure head coming online (simulation mode)\n");
        NU_Control_Timer(&HIM_DetectTimer, NU_DISABLE_TIMER);
        HIM_S.head_type = type;
        F_ReadHeadInformation();
        came_online = true;
    } else if (mode == YEH_MODE_DISABLE) {
        // States 2, 4 and 5 are the ones a head is on line in. From any other state there is
        // nothing to announce.
        if (previous == 2 || previous == 4 || previous == 5) {
            MON_Printf("Datalink: exposure head going offline\n");
            offline();
        }
    }
    HIM_S.mode = mode;
    HIM_S.state = state;
    // A disabled head is notified without a type (255), and the key then keeps the last real one.
    if (type != 255) {
        const u16 t = static_cast<u16>(type);
        PRM_KeyWriteSilent(5301, &t, 2);
    }
    // A head that comes on line under the reset a line gave up waiting for
    // is not the reset of a line typed since: that line waits for its own.
    if (came_online && HIM_S.pending_context != -2 && HIM_S.reset_count != HIM_S.reset_lapsed) {
        // Taken before it is ended: the end may hand the monitor the next
        // line, whose reset would end this line again as preempted and see
        // its own line forgotten here.
        const MON_CmdContext c = HIM_S.pending_context;
        // The value -2 means that no line is waiting.
        HIM_S.pending_context = -2;
        // Stopped before the line is ended, since the end may bring in the next line, whose own
        // watch must not be the one stopped.
        HIMMOP_ResetLineWatchStop();
        MON_CmdEnd(c, 0);
    }
    if (came_online && mode == YEH_MODE_PROGRAM) HIMMOP_ProgramModeReached();
}

u16 F_PriorityCode() {
    // Slots: 0 type 0, 1 type 19, 2 type 3, 3 type 25. Priority 19 > 0 > 25 > 3.
    if (HIM_S.abort_codes[1] != 0) return HIM_S.abort_codes[1];
    if (HIM_S.abort_codes[0] != 0) return HIM_S.abort_codes[0];
    if (HIM_S.abort_codes[3] != 0) return HIM_S.abort_codes[3];
    return HIM_S.abort_codes[2];
}
// Has to test the slots in the same order as F_PriorityCode, so that type and code belong
// together. With no code set it answers 3, so callers check for a fault first.
u32 F_PriorityType() {
    if (HIM_S.abort_codes[1] != 0) return 19;
    if (HIM_S.abort_codes[0] != 0) return 0;
    if (HIM_S.abort_codes[3] != 0) return 25;
    return 3;
}

void F_HeadInfoReply(u16 status, void*, const YEH_HeadInfoRecord* info) {
    // Runs in the answering task; the head manager's record is only written
    // here for a reply the head manager itself asked for.
    if (status != 0 || info == nullptr) {
        // A good status with no record reports nothing, as HIM_Report skips 0, and the head is not
        // taken as on line.
        HIM_Report(status);
        return;
    }
    HIM_S.fw_major = info->firmware_major;
    HIM_S.fw_minor = info->firmware_minor;
    HIM_S.fw_letter = info->build_letter;
    HIM_S.build_kind = info->firmware_build;
    HIM_S.model = info->head_model;
    HIM_S.data_block_size = info->data_block_size;
    std::memcpy(HIM_S.serial, info->serial_number, sizeof HIM_S.serial);
    // The copy takes the whole field and may bring no terminator; F_Ready hands the serial number
    // on as a string.
    HIM_S.serial[sizeof HIM_S.serial - 1] = 0;
    HIM_S.capability = info->extended;
    std::memcpy(HIM_S.capabilities, info->extended_values, sizeof HIM_S.capabilities);
    // Only the first record after an off-line spell is announced. Later ones refresh the fields
    // above without a new ready message.
    if (!HIM_S.online) {
        HIM_S.online = 1;
        HIM_S.faults_dropped = 0;
        HIM_Post(HIM_MSG_READY);
        // A fault that began before the head was on line could not disable it then. Emptying
        // HIM_S.fault and posting the abort again lets F_Abort see a change from 0 to the code and
        // go through its onset steps once more.
        if (HIM_S.fault != 0 && HIM_S.mode == YEH_MODE_BINARY) {
            const u16 code = F_PriorityCode();
            const u32 type = F_PriorityType();
            HIM_S.fault = 0;
            HIM_Post(HIM_MSG_ABORT, type, code);
        }
    }
}

void F_Ready() {
    if (HIM_S.online) {
        char letter[4] = {};
        // Types 0 and 1 show no letter, and a letter number of 0 shows none either. Number 3 gives
        // 'd', so major 2, minor 5 and build 3 read "2.05d Release".
        if (HIM_S.head_type > 1 && HIM_S.fw_letter != 0) letter[0] = static_cast<char>('a' + HIM_S.fw_letter);
        char version[48];
        std::snprintf(version, sizeof version, "%lu.%02lu%s %s", static_cast<unsigned long>(HIM_S.fw_major),
                      static_cast<unsigned long>(HIM_S.fw_minor), letter, HIM_Text(HIM_T_BUILD, HIM_S.build_kind));
        VBS_Printf(HIM_VBS_CUSTOMER, "%s version %s is ready for plotting\n", HIM_Text(HIM_T_TYPE, HIM_S.head_type),
                   version);
        char kind[48];
        std::snprintf(kind, sizeof kind, "%s %s", HIM_Text(HIM_T_TYPE, HIM_S.head_type),
                      HIM_Text(HIM_T_MODEL, HIM_S.model));
        PRD_VersionEntryAdd(9, 0, 4, version);
        PRD_VersionEntryAdd(9, 0, 0, kind);
        PRD_VersionEntryAdd(9, 0, 2, HIM_S.serial);
        PRD_VersionTargetSet(4);
    }
    HIM_HeadInfo info{};
    // From here on the steps run for a head gone off line as well, so that those who are notified
    // learn of both changes.
    HIM_HeadInfoGet(&info);
    HIMAPI_HeadStateNotify(&info);
    // The bridge keeps the head's folder under "/Download", made on first need.
    YFS_DirMake("/Download", 0, nullptr, nullptr);
    const HIM_DownloadStageRecord record{HIM_S.state, HIM_S.head_type};
    TARNXTELNET_HeadDownloadStart(record.stage, record.head_kind);
    HIMMOP_HooksInstall(HIM_S.head_type);
}

void F_SelectPort(u32 port) {
    YEH_CommunicationPort(port);
}

// Runs 1200 ticks, or 60 s, after the task starts, unless an initialized, simulated or fiber head
// has stopped the timer.
void F_DetectTimeout() {
    // With no head heard, the last known type decides: type 4 is taken as a fiber head, all others
    // as RS422. As in F_FiberDetected, the head is disabled before the port changes.
    if (HIM_S.link_type == F_LINK_AUTO) {
        if (HIM_S.head_type == 4) {
            if (HIM_S.mode != YEH_MODE_SIMULATE && HIM_S.mode != YEH_MODE_DISABLE) YEH_HeadMode(YEH_MODE_DISABLE, 255);
            HIM_S.link_type = F_LINK_FIBER;
            F_SelectPort(6005);
        } else {
            HIM_S.link_type = F_LINK_RS422;
        }
    }
    // With a fault in force the missing head is not reported on top of it; after a power-off
    // fault, for one, F_Abort has cut the head power itself.
    if (HIM_S.fault == 0) {
        if (HIM_S.link_type == F_LINK_RS422) HIM_Report(HIM_ERR_NO_SERIAL_HEAD);
        else if (HIM_S.link_type == F_LINK_FIBER) HIM_Report(HIM_ERR_NO_FIBER_HEAD);
    }
    F_FlagsEnable(HIM_S.link_type);
}

void F_FiberDetected() {
    const u32 a = HIM_S.fiber_address;
    VBS_Printf(HIM_VBS_SERVICE, "Head fiber link detected using IP address %lu.%lu.%lu.%lu\n",
               static_cast<unsigned long>(a >> 24), static_cast<unsigned long>((a >> 16) & 0xFF),
               static_cast<unsigned long>((a >> 8) & 0xFF), static_cast<unsigned long>(a & 0xFF));
    volatile u16* dpc = LCA_DpcControlRegisterGet();
    // Sets one bit and keeps the others. The pointer may be null, and the step is then left out.
    if (dpc != nullptr) *dpc = static_cast<u16>(*dpc | 0x200);
    NU_Control_Timer(&HIM_DetectTimer, NU_DISABLE_TIMER);
    if (HIM_S.link_type == F_LINK_AUTO) {
        u16 st = 0;
        const bool idle = HIM_S.mode == YEH_MODE_SIMULATE || HIM_S.mode == YEH_MODE_DISABLE;
        // The status waits until link type, flags and port are set, so that a failed disable does
        // not leave the link undecided.
        if (!idle) st = YEH_HeadMode(YEH_MODE_DISABLE, 255);
        HIM_S.link_type = F_LINK_FIBER;
        F_FlagsEnable(F_LINK_FIBER);
        F_SelectPort(6005);
        if (st != 0) return HIM_Report(st);
        // A simulated head stays simulated; only the link type is learned from the cable.
        if (HIM_S.mode == YEH_MODE_SIMULATE) return;
        st = YEH_HeadMode(YEH_MODE_BINARY, 255);
        if (st != 0) HIM_Report(st);
    } else if (HIM_S.link_type == F_LINK_FIBER) {
        // Second half of a fiber reset: the head is powered again and is brought up in binary
        // mode. A head that is neither disabled nor in a reset is left as it is.
        if (HIM_S.mode == YEH_MODE_DISABLE || HIM_S.reset_in_progress) {
            HIM_S.reset_in_progress = 0;
            F_FlagsEnable(F_LINK_FIBER);
            const u16 st = YEH_HeadMode(YEH_MODE_BINARY, 255);
            if (st != 0) HIM_Report(st);
            // Has to come after reset_in_progress is cleared, or the waiting reset would not
            // start.
            F_ResetFollowing();
        }
    }
}

void F_FiberLost() {
    VBS_Printf(HIM_VBS_SERVICE, "Head fiber link lost\n");
    if (HIM_S.link_type == F_LINK_FIBER && HIM_S.mode != YEH_MODE_SIMULATE) {
        // A loss during a reset is the expected effect of the power cut and closes that reset. Any
        // other loss starts one, which cycles the head power.
        if (HIM_S.reset_in_progress) {
            HIM_S.reset_in_progress = 0;
            F_ResetFollowing();
        } else {
            F_Reset(YEH_MODE_BINARY);
        }
    }
}

// The numbers are those F_PriorityCode reads. Any type other than 0, 19 and 3 shares slot 3 with
// type 25.
u32 F_Slot(u32 type) { return type == 0 ? 0 : type == 19 ? 1 : type == 3 ? 2 : 3; }

// Stores the code of one abort type, 0 meaning cleared, and then compares the code in force before
// and after. Only a change from none to some or from some to none disables the head or starts its
// return.
void F_Abort(u32 type, u16 code) {
    VBS_Printf(HIM_VBS_DEBUG, "Abort notification, type=%lu, fault=%lu\n", static_cast<unsigned long>(type),
               static_cast<unsigned long>(code));
    const u16 base = F_Base(code);
    const bool simulated = HIM_S.mode == YEH_MODE_SIMULATE;
    if (type == 3) {
        if (!HIM_S.power_off_fault && (base == 45236 || base == 45213 || base == 45242 || base == 44547)) {
            // Set before the reset below, because F_ResetFinish reads it to decide whether the
            // power may come back. On a type 4 head the reset cuts the power and this flag keeps
            // it off.
            HIM_S.power_off_fault = 1;
            VBS_Printf(HIM_VBS_DEBUG, "Power off fault occurred\n");
            if (!simulated) {
                HIM_PlotCommandRequestQuiet(YEH_PLOT_ABORT);
                if (HIM_S.head_type == 4) F_Reset(YEH_MODE_BINARY);
                else F_PowerSet(0);
            }
        } else if (code == 0 && HIM_S.power_off_fault) {
            // Cleared before F_ResetFinish is called, which would otherwise return without turning
            // the power on. Another type 3 code that is not 0 leaves the flag standing.
            HIM_S.power_off_fault = 0;
            VBS_Printf(HIM_VBS_DEBUG, "Clearing power off fault\n");
            if (!simulated) {
                if (HIM_S.head_type == 4) F_ResetFinish();
                else F_PowerSet(1);
            }
        }
        // On a type 1 head this fault becomes an override: the code is turned into 0, so the slot
        // stays empty and no fault comes into force. The next type 3 notice with code 0 ends the
        // override.
        if (base == 45244 && HIM_S.head_type == 1) {
            HIM_S.override_keyswitch = 1;
            code = 0;
        } else if (code == 0) {
            HIM_S.override_keyswitch = 0;
        }
    }
    HIM_S.abort_codes[F_Slot(type)] = code;
    const u16 in_force = F_PriorityCode();
    // Taken before HIM_S.fault is overwritten below. A second fault on top of a first, say 45244
    // while type 19 still has a code, finds this not 0 and does not disable or notify again.
    const u16 before = HIM_S.fault;
    if (in_force != 0 && before == 0) {
        // After a power-off fault the power is already being cut, so only a powered head that is
        // on line in binary mode is disabled.
        if (!HIM_S.power_off_fault && HIM_S.mode == YEH_MODE_BINARY && HIM_S.state == 2) {
            const u16 st = YEH_HeadMode(YEH_MODE_DISABLE, HIM_S.head_type);
            if (st != 0) {
                VBS_Printf(HIM_VBS_CUSTOMER, "Could not set head mode\n");
                HIM_Report(st);
            }
        }
        if (!simulated) HIMAPI_HeadFaultNotify(in_force, 1);
    }
    if (in_force == 0 && before != 0) {
        // The head comes back 20 ticks, or 1 s, after the last fault clears. Clearing again within
        // that time starts the wait anew.
        NU_Control_Timer(&HIM_AbortTimer, NU_DISABLE_TIMER);
        NU_Reset_Timer(&HIM_AbortTimer, [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_ABORT_CLEARED); }, 20, 0,
                       NU_ENABLE_TIMER);
    }
    HIM_S.fault = in_force;
    YEH_AbortCode(in_force);
}

// Checks everything afresh, since a new fault may have come during the wait; the clearing of that
// one starts its own wait. Only a head disabled while in binary mode, state 6, is brought back.
void F_AbortCleared() {
    if (HIM_S.fault == 0 && HIM_S.mode == YEH_MODE_BINARY && HIM_S.state == 6) {
        const u16 st = YEH_HeadMode(YEH_MODE_BINARY, HIM_S.head_type);
        if (st != 0) {
            VBS_Printf(HIM_VBS_CUSTOMER, "Could not set head mode\n");
            HIM_Report(st);
        }
    }
}

void F_FatalFault(u16 code, u8 fatal) {
    if (fatal) VBS_Printf(HIM_VBS_SERVICE, "Fatal head fault occurred: %lu\n", static_cast<unsigned long>(code));
    HIM_Report(code);
    // This code is one of the power-off faults, so it goes to F_Abort as type 3, which cuts the
    // power and sends the notification. Other codes are only passed on.
    if (F_Base(code) == 44547) HIM_Post(HIM_MSG_ABORT, 3, 44547);
    else HIMAPI_HeadFaultNotify(code, fatal);
}

// The operation number picks both texts and the notification, so it has to be 0 to 2 and both
// arrays must keep the same order.
void F_Completion(u32 which, u16 status) {
    static const char* const ok[] = {"Write laser operation completed successfully\n",
                                     "Stroke balance operation completed successfully\n",
                                     "Focus operation completed successfully\n"};
    static const char* const bad[] = {"Write laser operation failed with error code %lu\n",
                                      "Stroke balance operation failed with error code %lu\n",
                                      "Focus operation failed with error code %lu\n"};
    if (status == 0) VBS_Printf(HIM_VBS_SERVICE, "%s", ok[which]);
    else VBS_Printf(HIM_VBS_SERVICE, bad[which], static_cast<unsigned long>(status));
    if (which == 0) HIMAPI_WriteLaserNotify(status);
    else if (which == 1) HIMAPI_StrokeBalanceNotify(status);
    else HIMAPI_FocusNotify(status);
}

// ---- Handlers given to the head API (they only post) ----------------------------------------

void F_FaultGuard(u16 code, u8 fatal) {
    // A burst of head faults must not fill the queue: with 51 or more messages waiting, a fault is
    // counted and dropped, which keeps the remaining room for other notices. If the queue can't be
    // queried, the fault is posted.
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    CHAR name[NU_MAX_NAME + 1] = {};
    VOID* start = nullptr;
    OPTION type = 0, suspend = 0;
    NU_TASK* first = nullptr;
    if (NU_Queue_Information(&HIM_MainQueue, name, &start, &size, &available, &messages, &type, &message_size, &suspend,
                             &waiting, &first) == NU_SUCCESS &&
        messages >= 51) {
        ++HIM_S.faults_dropped;
        return;
    }
    HIM_Post(HIM_MSG_FATAL_FAULT, code, fatal);
}
void F_SafetyLoop(u16 state) { HIM_Post(HIM_MSG_SAFETY_LOOP, state); }
void F_WriteLaserDone(u16 status) { HIM_Post(HIM_MSG_WRITE_LASER_DONE, status); }
void F_StrokeDone(u16 status) { HIM_Post(HIM_MSG_STROKE_DONE, status); }
void F_FocusDone(u16 status) { HIM_Post(HIM_MSG_FOCUS_DONE, status); }

}  // namespace

// Gives a text for any input, so the result can go straight into a "%s": a table or code that is
// not found reads "Unknown".
const char* HIM_Text(u32 table, u32 code) {
    if (table >= sizeof(F_Tables) / sizeof(F_Tables[0])) return "Unknown";
    for (const F_Row* r = F_Tables[table]; r->text != nullptr; ++r)
        if (r->code == code) return r->text;
    return "Unknown";
}

// A status of 0 is skipped, so callers may pass on a status without testing it.
void HIM_Report(u16 status) {
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
}

// The task has to receive through MSG_ReceiveOrHeld; a plain queue receive would leave the notices
// held here unread.
MSG_Held HIM_MainHeld;

// Timers and HISRs post here, and so does the head manager task itself (a
// reset's state changes come back through the head handler): none of them
// may wait for room in the queue, so while it is full their notice is held
// for the task, not lost.
namespace {
u16 F_PostNoWaitOrHold(u32 code, u32 p1, u32 p2, u32 p3) {
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_CmdSetup(msg, static_cast<MSG_CmdCode>(code), 0, 0, 3, MSG_PARAM_INTEGER, p1, MSG_PARAM_INTEGER, p2,
                 MSG_PARAM_INTEGER, p3);
    const u16 st = MSG_SendNoWaitOrHold(msg, &HIM_MainQueue, &HIM_MainHeld);
    // The message belongs to this function until the send takes it, so it is given back here after
    // a failure.
    if (st != 0) MSG_Release(msg);
    return st;
}
}  // namespace

// Another task waits for room, as the head manager works the queue off; the
// head manager's own posts never wait: its queue could only empty through it.
void HIM_Post(u32 code, u32 p1, u32 p2, u32 p3) {
    const u16 st = NU_Current_Task_Pointer() == &HIM_MainTask
                       ? F_PostNoWaitOrHold(code, p1, p2, p3)
                       : MSG_CmdSend(&HIM_MainQueue, code, 0, 0, 3, MSG_PARAM_INTEGER, p1, MSG_PARAM_INTEGER, p2,
                                     MSG_PARAM_INTEGER, p3);
    if (st != 0) HIM_Fatal(st, "HIMCORE", __LINE__);
}

UNSIGNED HIM_QueueRoomGet(void) {
    // What is held, or taken aside beside it, is still to be worked off.
    const UNSIGNED room = MSG_QueueRoomGet(&HIM_MainQueue);
    const UNSIGNED held = HIM_MainHeld.count + (HIM_MainHeld.next != nullptr ? 1u : 0u);
    // Guards the unsigned subtraction: room 5 with two held and one aside gives 2, while room 2
    // would wrap to a huge number instead of 0.
    return room > held ? room - held : 0;
}

void HIM_PostNoWait(u32 code, u32 p1, u32 p2, u32 p3) {
    const u16 st = F_PostNoWaitOrHold(code, p1, p2, p3);
    if (st != 0) HIM_Fatal(st, "HIMCORE", __LINE__);
}

// A download's percent notices (twenty at most) could fill the held room
// only beside other notices while head lines keep the queue full.
void HIM_PostProgressNoWait(u32 code, u32 p1) {
    const u16 st = F_PostNoWaitOrHold(code, p1, 0, 0);
    // A percent notice that finds both queue and held room full is simply dropped, as a later one
    // replaces it. Other failures are fatal, as for every other post.
    if (st != 0 && st != MSG_ERR_QUEUE_FULL) HIM_Fatal(st, "HIMCORE", __LINE__);
}

// The type (at most 255) goes with the count of resets the notice is made under.
void HIMCORE_HeadStateNotify(u32 mode, u32 state, u32 type) {
    // Packs two numbers into one parameter: type 4 after 3 resets is 0x00030004, which the task
    // splits into 4 and 3. The shift keeps the low 16 bits of the count, and F_StateChange masks
    // its own count to match.
    HIM_Post(HIM_MSG_STATE_CHANGE, mode, state, (type & 0xFFFFu) | (HIM_S.reset_count << 16));
}

void HIMCORE_AbortFunction(u32 type, u16 code) { HIM_Post(HIM_MSG_ABORT, type, code); }

void HIMCORE_HandlersInstall(void) {
    YEH_HeadHandler(HIMCORE_HeadStateNotify);
    YEH_FaultHandler(F_FaultGuard);
    YEH_SafetyLoopHandler(F_SafetyLoop);
    YEH_WriteLaserHandler(F_WriteLaserDone);
    YEH_StrokeCalHandler(F_StrokeDone);
    YEH_FocusHandler(F_FocusDone);
    HIMMOP_RedirectHandlersInstall();
}

VOID HIMCORE_Task(UNSIGNED, VOID*) {
    u32 port = 50;
    if (HIM_S.link_type == F_LINK_RS422) VBS_Printf(HIM_VBS_DEBUG, "Head link type      = RS422\n");
    else if (HIM_S.link_type == F_LINK_FIBER) {
        VBS_Printf(HIM_VBS_DEBUG, "Head link type      = Fiber Ethernet\n");
        port = 6005;
    } else VBS_Printf(HIM_VBS_DEBUG, "Head link type      = Autodetect\n");
    F_SelectPort(port);
    VBS_Printf(HIM_VBS_DEBUG, "Head interface port = %lu\n", static_cast<unsigned long>(port));
    NU_Reset_Timer(&HIM_DetectTimer, [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_DETECT_TIMEOUT); }, 1200, 0, NU_ENABLE_TIMER);
    for (;;) {
        MSG_Message* msg = nullptr;
        if (MSG_ReceiveOrHeld(&msg, &HIM_MainQueue, &HIM_MainHeld) != 0 || msg == nullptr) continue;
        MSG_CmdCode code = 0;
        // Zeroed for each message, so a parameter that is not there reads as 0. Three are read;
        // the fourth stays 0.
        u32 p[4] = {};
        MSG_CmdCodeGet(msg, &code);
        for (u16 i = 0; i < 3; ++i) MSG_CmdParamGet(msg, i, &p[i]);
        // Released before the work, as everything needed is now in code and p. The message is free
        // again by the time a handler posts its own.
        MSG_Release(msg);
        switch (code) {
            case HIM_MSG_FIBER_DETECTED: F_FiberDetected(); break;
            case HIM_MSG_FIBER_LOST: F_FiberLost(); break;
            case HIM_MSG_RESET_BINARY: F_ResetAsked(YEH_MODE_BINARY); break;
            case HIM_MSG_RESET_FINISH: F_ResetFinish(); break;
            case HIM_MSG_RESET_RECOVER: F_ResetAsked(YEH_MODE_RECOVER); break;
            case HIM_MSG_RESET_SIMULATE: F_ResetAsked(YEH_MODE_SIMULATE); break;
            case HIM_MSG_RESET_PROGRAM: F_ResetAsked(YEH_MODE_PROGRAM); break;
            case HIM_MSG_STATE_CHANGE: F_StateChange(p[0], p[1], p[2] & 0xFFFFu, p[2] >> 16); break;
            case HIM_MSG_READY: F_Ready(); break;
            case HIM_MSG_FATAL_FAULT: F_FatalFault(static_cast<u16>(p[0]), static_cast<u8>(p[1])); break;
            case HIM_MSG_ABORT: F_Abort(p[0], static_cast<u16>(p[1])); break;
            case HIM_MSG_ABORT_CLEARED: F_AbortCleared(); break;
            case HIM_MSG_DETECT_TIMEOUT: F_DetectTimeout(); break;
            case HIM_MSG_WRITE_LASER_DONE: F_Completion(0, static_cast<u16>(p[0])); break;
            case HIM_MSG_STROKE_DONE: F_Completion(1, static_cast<u16>(p[0])); break;
            case HIM_MSG_FOCUS_DONE: F_Completion(2, static_cast<u16>(p[0])); break;
            case HIM_MSG_SAFETY_LOOP:
                HIM_S.safety_loop = p[0];
                VBS_Printf(HIM_VBS_SERVICE, p[0] == 1 ? "Thermal Head Safety Loop OK!\n" : "Thermal Head Safety Loop Fault!\n");
                break;
            case HIM_MSG_HOTLINK_RESET: HIMMOP_HotlinkResetIssue(); break;
            case HIM_MSG_RESET_LINE_TIMEOUT: HIMMOP_ResetLineTimeout(p[0]); break;
            case HIM_MSG_PROG_PERCENT: case HIM_MSG_PROG_LOADED: case HIM_MSG_PROG_ABORT:
            case HIM_MSG_PROG_RESULT: case HIM_MSG_PROG_FILE_DONE: case HIM_MSG_PROG_MISMATCH:
            case HIM_MSG_PROG_FLASH_WORDS: case HIM_MSG_PROG_FLASH_FAIL: case HIM_MSG_PROG_ERASED:
            case HIM_MSG_PROG_TEST: case HIM_MSG_PROG_FTP_BYTES:
                HIMPROG_Message(code, p);
                break;
            case HIM_MSG_POWER:
                // Only power-on is refused; power-off goes through at any time. When the fault
                // clears, F_Abort sees to the power itself.
                if (p[0] != 0 && HIM_S.power_off_fault) {
                    VBS_Printf(HIM_VBS_DEBUG, "Ignoring power on request due to head fault\n");
                    break;
                }
                F_PowerSet(static_cast<u8>(p[0] != 0));
                break;
            default:
                VBS_Printf(HIM_VBS_CUSTOMER, "Unknown head manager task command %lu ignored\n",
                           static_cast<unsigned long>(code));
                break;
        }
    }
}

VOID HIMCORE_LinkWatchTask(UNSIGNED, VOID*) {
    bool watching = false;
    for (;;) {
        // Looks once a second, at 20 ticks.
        NU_Sleep(20);
        if (!HIM_S.link_watch) continue;
        // The flag makes the two notices alternate: one detection, then one loss, however long
        // either state lasts.
        if (!watching) {
            if (HIM_S.fiber_detected) {
                HIM_Post(HIM_MSG_FIBER_DETECTED);
                watching = true;
            }
        } else {
            // Either of the two bits being set counts as a loss.
            if (TARNX_FiberLinkStatus() & 0x30u) {
                HIM_Post(HIM_MSG_FIBER_LOST);
                // Has to be cleared, or the next pass would report the same detection again.
                // HIM_FiberLinkDetectedSet sets it when the link is back.
                HIM_S.fiber_detected = 0;
                watching = false;
            }
        }
    }
}

VOID HIMCORE_DownloadTask(UNSIGNED, VOID*) {
    // Head firmware downloads wait here for their start.
    extern NU_EVENT_GROUP HIM_Events;
    for (;;) {
        UNSIGNED bits = 0;
        // Every step has its own time-outs; a drop that hears nothing for
        // an hour is given up all the same.
        const STATUS st = NU_Retrieve_Events(&HIM_Events, HIM_EVENT_FTP_ALL, NU_OR_CONSUME, &bits,
                                             HIMFTP_Active() ? 72000 : NU_SUSPEND);
        // Any one event wakes the task, and the bits it is given are consumed, so all of them go
        // to HIMFTP_Steps together. With no download active the wait has no limit.
        if (st == NU_SUCCESS) HIMFTP_Steps(static_cast<u32>(bits));
        else if (HIMFTP_Active()) HIMFTP_Abandon();
    }
}

void HIM_FiberLinkDetectedSet(u8 detected, u32 address) {
    // Written before the flag: the link watch task polls the flag, and F_FiberDetected then prints
    // this address.
    HIM_S.fiber_address = address;
    HIM_S.fiber_detected = detected;
}
