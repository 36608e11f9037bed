// The health monitor's calls for other tasks: requests to HLTTSK (posted, or
// answered on "HLTRSPQ" under "HLTSEM"), direct reads while initialising,
// uptime and the system and workstation states.
#include "Core/ERR/ERR.h"
#include "Core/HLT/HLTPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"

namespace {

// A reply that does not come within this long means HLTTSK is stuck.
constexpr s32 F_REPLY_TIMEOUT = 200;

// While this holds, HLTTSK cannot answer requests, so callers read the element list directly or
// refuse the call. Both conditions count: the firmware may have left its initialising phase while
// HLT_Initialize has not finished, and the other way round.
bool F_Initializing(void) { return NUC_InitializingGet() != 0 || !HLT_ObjectsCreated; }

// Sends a request and waits for its reply under HLTSEM. Answers 0 with the
// reply (the caller releases it) or the error reply's code.
u16 F_Ask(MSG_CmdCode code, u16 count, u32 value, MSG_Message** reply) {
    *reply = nullptr;
    // Every asker shares HLT_RspQueue, so the semaphore is held from the send until the reply is
    // in. Without it, two tasks could pick up each other's replies.
    if (NU_Obtain_Semaphore(&HLT_Semaphore, NU_SUSPEND) != NU_SUCCESS)
        ERR_FirmwareErrorReport(HLT_ERR_INTERNAL, ERR_RESTART_BOOT, "Internal HLT error");
    // count chooses between a request without parameters and one with a single integer; value is
    // ignored when count is 0.
    u16 status = count == 0
                     ? MSG_CmdSend(&HLT_CmdQueue, code, &HLT_RspQueue, 0, 0)
                     : MSG_CmdSend(&HLT_CmdQueue, code, &HLT_RspQueue, 0, 1, MSG_PARAM_INTEGER, value);
    MSG_Message* answer = nullptr;
    if (status == 0) status = MSG_ResponseWait(&answer, &HLT_RspQueue, F_REPLY_TIMEOUT, 1, code);
    // Released before the reply is examined, because the message already belongs to this caller
    // and the queue is free for the next one.
    if (NU_Release_Semaphore(&HLT_Semaphore) != NU_SUCCESS)
        ERR_FirmwareErrorReport(HLT_ERR_INTERNAL, ERR_RESTART_BOOT, "Internal HLT error");
    if (status != 0) {
        if (answer != nullptr) MSG_Release(answer);
        return status;
    }
    u16 kind = 0;
    MSG_TypeGet(answer, &kind);
    // Only a state reply carries the parameters and the state code that the callers read, so
    // another kind is released and becomes 36804.
    if (kind != MSG_KIND_STATE) {
        MSG_Release(answer);
        return HLT_ERR_INTERNAL;
    }
    *reply = answer;
    return 0;
}

// Unpacks the reply in the order F_ElementAnswer packs it: id, description, status. The
// description travels as an address, so *description refers to the element's own text and not to a
// copy. On an error the three outputs stay untouched.
u16 F_ElementReply(MSG_CmdCode code, u16 count, u16 after, u16* id, const char** description, u16* status) {
    MSG_Message* reply = nullptr;
    const u16 asked = F_Ask(code, count, after, &reply);
    if (asked != 0) return asked;
    UNSIGNED text = 0;
    u32 value = 0;
    MSG_StateParamGet(reply, 0, &value);
    *id = static_cast<u16>(value);
    MSG_StateParamGet(reply, 1, &text);
    *description = reinterpret_cast<const char*>(text);
    MSG_StateParamGet(reply, 2, &value);
    *status = static_cast<u16>(value);
    MSG_Release(reply);
    return 0;
}

u16 F_ElementWalk(MSG_CmdCode code, u16* id, const char** description, u16* status) {
    if (id == nullptr || description == nullptr || status == nullptr) return HLT_ERR_INVALID_PARAMETERS;
    if (F_Initializing()) {
        VBS_Printf(VBS_EXPERT | HLT_SUBSYSTEM_ID,
                   "Multitasking not started - HLT_FirstElementGet() service not available\n");
        return HLT_ERR_INTERNAL;
    }
    // *id is both cursor and result. For the next element its old value goes out with the request
    // before the reply overwrites it; for the first element count is 0 and the value is not sent.
    return F_ElementReply(code, code == HLT_CMD_FIRST_GET ? 0 : 1, *id, id, description, status);
}

}  // namespace

u16 HLT_ElementRegister(u16 status, u16 id, u32 timeout, HLT_Routine routine, u16 argument_count, u32 argument1,
                        u32 argument2) {
    // The parameter positions are a contract with F_Add, which reads them by index: status 0, id
    // 1, time-out 2, routine 3, argument count 4, arguments 5 and 6, description 7. No reply queue
    // is named, so the result only tells whether the request was posted; a refusal in HLTTSK, such
    // as 36804 for a null routine, does not reach the caller.
    return MSG_CmdSendNoWait(&HLT_CmdQueue, HLT_CMD_ELEMENT_ADD, 0, 0, 8, MSG_PARAM_INTEGER, status,
                             MSG_PARAM_INTEGER, id, MSG_PARAM_INTEGER, timeout, MSG_PARAM_POINTER, routine,
                             MSG_PARAM_INTEGER, argument_count, MSG_PARAM_INTEGER, argument1, MSG_PARAM_INTEGER,
                             argument2, MSG_PARAM_POINTER, static_cast<const char*>(nullptr));
}

u16 HLT_SubsystemReport(u16 id, u16 code) {
    return MSG_CmdSendNoWait(&HLT_CmdQueue, HLT_CMD_REPORT, 0, 0, 2, MSG_PARAM_INTEGER, id, MSG_PARAM_INTEGER, code);
}

u16 HLT_SubsystemStatusGet(u16 id) {
    if (id >= HLT_FIRST_BUILTIN_ID) return HLT_ERR_INVALID_PARAMETERS;
    if (F_Initializing()) {
        const HLT_HealthElement* e = HLTCORE_ElementFind(id);
        return e != nullptr ? e->status : HLT_ERR_SUBSYSTEM_NOT_REGISTERED;
    }
    MSG_Message* reply = nullptr;
    const u16 asked = F_Ask(HLT_CMD_ELEMENT_GET, 1, id, &reply);
    // One return value carries both the element's status and the call's own failures, so failures
    // are narrowed to two codes: 36803 for an unknown id and 36804 for the rest.
    if (asked == HLT_ERR_ELEMENT_NOT_REGISTERED) return HLT_ERR_SUBSYSTEM_NOT_REGISTERED;
    if (asked != 0) return HLT_ERR_INTERNAL;
    u16 status = 0;
    MSG_StateCodeGet(reply, &status);
    MSG_Release(reply);
    return status;
}

u16 HLT_ElementStatusGet(u16 id, u16* status) {
    if (status == nullptr) return HLT_ERR_INVALID_PARAMETERS;
    if (F_Initializing()) {
        const HLT_HealthElement* e = HLTCORE_ElementFind(id);
        if (e == nullptr) return HLT_ERR_ELEMENT_NOT_REGISTERED;
        *status = e->status;
        return 0;
    }
    MSG_Message* reply = nullptr;
    const u16 asked = F_Ask(HLT_CMD_ELEMENT_GET, 1, id, &reply);
    if (asked != 0) return asked;
    MSG_StateCodeGet(reply, status);
    MSG_Release(reply);
    return 0;
}

u16 HLT_FirstElementGet(u16* id, const char** description, u16* status) {
    return F_ElementWalk(HLT_CMD_FIRST_GET, id, description, status);
}

u16 HLT_NextElementGet(u16* id, const char** description, u16* status) {
    return F_ElementWalk(HLT_CMD_NEXT_GET, id, description, status);
}

// A failed request answers with its error code in place of the status, so the caller sees both in
// the same value.
u16 HLT_OverallStatusGet(void) {
    if (F_Initializing()) return HLTCORE_OverallStatusGet();
    MSG_Message* reply = nullptr;
    const u16 asked = F_Ask(HLT_CMD_OVERALL_GET, 0, 0, &reply);
    if (asked != 0) return asked;
    u16 status = 0;
    MSG_StateCodeGet(reply, &status);
    MSG_Release(reply);
    return status;
}

// Reads the list in the caller's own task instead of asking HLTTSK, so it works in every phase. A
// null detail turns the call into a plain test for the element's existence.
u16 HLT_ElementDetailGet(u16 id, u32* detail) {
    const HLT_HealthElement* e = HLTCORE_ElementFind(id);
    if (e == nullptr) return HLT_ERR_ELEMENT_NOT_REGISTERED;
    if (detail != nullptr) *detail = e->detail;
    return 0;
}

void HLT_ShutdownRequest(void) {
    if (F_Initializing())
        ERR_FirmwareErrorReport(HLT_ERR_NOT_INITIALIZED, ERR_RESTART_BOOT, "HLT Subsystem not initialized");
    // Shown at once: the request is under way from here on.
    HLTCORE_SystemStateSet(HLT_SYSTEM_SHUTDOWN);
    MSG_CmdSendNoWait(&HLT_CmdQueue, HLT_CMD_SHUTDOWN, 0, 0, 0);
}

void HLT_UptimeGet(HLT_Uptime* uptime) {
    if (uptime == nullptr) return;
    // The kernel clock runs at 20 ticks a second. For example 73300 ticks are 3665 seconds, which
    // gives 1 hour, 1 minute and 5 seconds.
    const u32 seconds = static_cast<u32>(NU_Retrieve_Clock() / 20);
    uptime->hours = seconds / 3600;
    uptime->minutes = static_cast<u16>(seconds / 60 % 60);
    uptime->seconds = static_cast<u16>(seconds % 60);
}

u16 HLT_SystemStatusGet(u16* state) {
    if (state == nullptr) return HLT_ERR_INVALID_PARAMETERS;
    // The stored state begins as ready, so it must be masked until the firmware really runs. Only
    // the ready value is masked: a shutdown that starts during initialisation still shows as 3.
    if (!HLT_ObjectsCreated)
        *state = HLT_SYSTEM_NOT_STARTED;
    else if (NUC_InitializingGet() != 0 && HLTCORE_SystemStateGet() == HLT_SYSTEM_READY)
        *state = HLT_SYSTEM_INITIALIZING;
    else
        *state = HLTCORE_SystemStateGet();
    return 0;
}

u16 HLT_WorkstationStatusGet(void) { return HLT_ERR_NOT_AVAILABLE; }
