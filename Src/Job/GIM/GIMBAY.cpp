// The cassette bays as the workstation sees them: open, load and unload,
// their configuration, and the bay status reports (type 259).
//
// The media handler's bay record carries the bay state word in `first`
// (0x30 while a bay load or unload runs, 0x40 once it ended) and the bay
// command in `further` (0 none, 1 open, 2 load, 3 unload). Its stack count
// and use-preloader flag are kept as the workstation's configuration set them.
#include <cstring>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MDS/MDS.h"
#include "MDH/MDHCTP.h"

namespace {

// Both state values fit in one byte, which matters because the status report sends only the low
// eight bits of the state word.
constexpr u32 F_STATE_RUNNING = 0x30;
constexpr u32 F_STATE_ENDED = 0x40;

// Sends the bay's status as unsolicited status 259; a failure is reported
// as an unsolicited error.
void F_StatusSend(u16 bay) {
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    const u16 status = GIMCTPCORE_BayStatusBuild(bay, static_cast<u8*>(buffer));
    // The record is read afresh here, so a state change must be stored with MDH_BayMediaSet before
    // this call to show up in the report. If the build fails, the buffer never reaches the send
    // and has to be freed here.
    if (status != 0) {
        WMD_UnsolicitedErrorReport(status);
        RIF_MsgMFree(buffer);
        return;
    }
    WMD_UnsolicitedStatusSend(WMD_STATUS_BAY, buffer, 7);
}

[[noreturn]] void F_Fatal(const char* text, u32 line) {
    ERR_FatalError(MDS_ERR_FATAL, 0, text, "GIMBAY", line);
}

// The scheduler's callback of a bay load or unload.
void F_BayCB(MSG_Message* message, UNSIGNED context, bool load) {
    // The context is the arguments block that GIMCTPCORE_CB_BayOpenStart gave the scheduler. It is
    // the only link from this reply back to its bay.
    auto* arguments = reinterpret_cast<MDS_MediaArguments*>(context);
    const u16 bay = arguments != nullptr ? arguments->Bay : 0;
    u16 kind = 0, code = 0, error = 0;
    bool finished = false;
    MDHCTP_BayMediaRecord record{};
    const bool ok = MSG_TypeGet(message, &kind) == 0 && MDH_BayMediaGet(bay, &record) == 0;
    if (!ok) {
        MSG_Release(message);
        return;
    }
    if (kind == MSG_KIND_STATE) {
        MSG_StateCodeGet(message, &code);
        // Codes 1 and 5310 end the command, and the ranges below are steps on the way. A code in
        // neither set is fatal: 5304 is passed over, while 5311 stops the program.
        if (code == 1 || code == 5310) {
            VBS_Printf(GIM_EXPERT, "Bay command completed successfully\n");
            finished = true;
        } else if ((code >= 5303 && code <= 5309) || code == 5314 || code == 5315 || (code >= 5319 && code <= 5336)) {
            // The command is still running, so only the message is given back. The arguments must
            // stay allocated, because the next callback finds its bay through them.
            MSG_Release(message);
            return;
        } else {
            F_Fatal(load ? "No state message found in F_BayLoadCB" : "No state message found in F_BayUnloadCB",
                    __LINE__);
        }
    } else if (kind == MSG_KIND_ERROR) {
        error = MSG_ErrorMessageToError(message);
        // An error message that resolves to 0 would pass the test below as a success, so it is
        // given a code of its own.
        if (error == 0) error = MDS_ERR_FATAL;
        finished = true;
    } else {
        F_Fatal(load ? "Unrecognized message type in F_BayLoadCB" : "Unrecognized message type in F_BayUnloadCB",
                __LINE__);
    }
    // A failed bay command has ended as well: its bay must not show a
    // running command for ever.
    record.first = F_STATE_ENDED;
    // The end is stored before anything is sent, since F_StatusSend reads the record again. The
    // bay command in `further` is left as it is; the bay open end command clears it.
    MDH_BayMediaSet(bay, &record);
    if (MSG_Release(message) != 0) F_Fatal(load ? "GIM -> F_BayLoadCB" : "GIM -> F_BayUnloadCB", __LINE__);
    if (error != 0) {
        WMD_UnsolicitedErrorReport(error);
    } else {
        VBS_Printf(GIM_EXPERT, "Sending bay status update to workstation\n");
        F_StatusSend(bay);
    }
    // The arguments taken for this command are given back here, after their last use.
    if (finished) MDS_ArgumentsStructRelease(arguments);
}

}  // namespace

// The scheduler's callback has no room for a load or unload flag, so each direction has its own
// entry. The flag only selects the texts of the fatal errors.
void GIMCTPCORE_BayLoadCB(MSG_Message* message, UNSIGNED context) { F_BayCB(message, context, true); }
void GIMCTPCORE_BayUnloadCB(MSG_Message* message, UNSIGNED context) { F_BayCB(message, context, false); }

void GIMCTPCORE_BayInit(void) {
    MDH_BayStatusCallbackSet(GIMCTPCORE_OnBayStatusChange);
    GIMPUNCH_Initialize();
}

// Fills bytes 0 to 6, with the quantity in bytes 4 and 5. When the record cannot be read, `out` is
// left untouched, so callers must check the result before sending it.
u16 GIMCTPCORE_BayStatusBuild(u16 bay, u8 out[7]) {
    MDHCTP_BayMediaRecord record{};
    const u16 status = MDH_BayMediaGet(bay, &record);
    if (status != 0) return status;
    out[0] = static_cast<u8>(bay);
    out[1] = static_cast<u8>(record.further);
    out[2] = static_cast<u8>(record.first);
    out[3] = record.reserved0[0];
    GIM_Big16(out + 4, record.media_quantity);
    out[6] = record.empty;
    return 0;
}

u16 GIMCTPCORE_BayConfigBuild(u16 bay, bool protocol73, u8 out[20], u16* length) {
    MDHCTP_BayMediaRecord record{};
    u16 status = MDH_BayMediaGet(bay, &record);
    if (status != 0) return status;
    // Bytes 1 and 10 are not assigned below and go out as zero.
    std::memset(out, 0, 20);
    out[0] = static_cast<u8>(bay);
    GIM_Big16(out + 2, record.media_quantity);
    // The division drops the remainder: 762500 is sent as 762. Sizes set by the workstation are
    // whole thousands and come back unchanged.
    GIM_Big16(out + 4, static_cast<u16>(record.main_scan_um / 1000u));
    GIM_Big16(out + 6, static_cast<u16>(record.sub_scan_um / 1000u));
    GIM_Big16(out + 8, static_cast<u16>(record.thickness));
    out[11] = record.media_stacks;
    out[12] = record.use_preloader;
    out[13] = record.reserved1[sizeof record.reserved1 - 1];
    GIM_Big32(out + 14, record.media_index);
    *length = 18;
    if (protocol73) {
        u16 installed = 0, present = 0;
        // A failure here comes after the length was set to 18 and the first bytes filled, so only
        // the returned status tells whether the answer may be used.
        status = MDHCTPUTIL_BayStatusGet(bay, &installed, &present);
        if (status != 0) return status;
        out[18] = static_cast<u8>(installed);
        out[19] = static_cast<u8>(present);
        *length = 20;
    }
    return 0;
}

// Unlike F_StatusSend, a failure here only goes to the expert log and the workstation gets no
// error report.
void GIMCTPCORE_OnBayStatusChange(u16 bay) {
    MDHCTP_BayMediaRecord record{};
    u16 status = MDH_BayMediaGet(bay, &record);
    if (status == 0) {
        VBS_Printf(GIM_EXPERT, "Bay Status Change(%d), Count=%u, Empty='%s'\n", static_cast<s32>(bay),
                   static_cast<u32>(record.media_quantity), record.empty ? "True" : "False");
        void* buffer = nullptr;
        RIF_MsgMAlloc(&buffer);
        status = GIMCTPCORE_BayStatusBuild(bay, static_cast<u8*>(buffer));
        if (status == 0)
            WMD_UnsolicitedStatusSend(WMD_STATUS_BAY, buffer, 7);
        else
            RIF_MsgMFree(buffer);
    }
    if (status != 0)
        VBS_Printf(GIM_EXPERT, "*** GIMCTPCORE_OnBayStatusChange() reported error (%u) ***\n", static_cast<u32>(status));
}

namespace {

// The payload of a command that changes a bay, at least `least` bytes long;
// false, with the refusal answered, while the workstation is locked out or
// when the payload is shorter.
bool F_ChangePayload(WMD_CommandHandle handle, u16 least, const u8** p, u16* length) {
    // A false result means the command has already been answered. The caller must simply return,
    // or the workstation would get a second response.
    if (GIM_LockedOut(handle)) return false;
    GIM_Payload(handle, p, length);
    if (*length < least) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return false;
    }
    return true;
}

}  // namespace

void GIMCTPCORE_CB_BayOpenStart(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    // Three bytes are needed because the command type is in byte 2; byte 1 is not looked at.
    if (!F_ChangePayload(handle, 3, &p, &length)) return;
    const u16 bay = p[0];
    const u8 type = p[2];
    MDHCTP_BayMediaRecord record{};
    u16 status = MDH_BayMediaGet(bay, &record);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // An open only records the command. No scheduler work starts, and no status report follows the
    // response.
    if (type == 1) {
        record.further = 1;
        status = MDH_BayMediaSet(bay, &record);
    } else if (type == 2 || type == 3) {
        // The workstation's types 2 and 3 equal the record's own values for load and unload, so
        // the type is stored as it came.
        record.further = type;
        MDS_MediaArguments* arguments = nullptr;
        status = MDS_ArgumentsStructRequest(&arguments);
        if (status == 0 && arguments == nullptr) status = MDS_ERR_NULL_ARGUMENTS;
        if (status == 0) {
            arguments->Bay = static_cast<u8>(bay);
            arguments->LoadMethod = 2;
            u16 instance = 0;
            status = MDS_MediaInstanceNew(&instance);
            arguments->MediaInstance = instance;
            const u32 before = record.first;
            record.first = F_STATE_RUNNING;
            // The running state must be stored before the scheduler is called. Written afterwards,
            // it could overwrite the ended state of a command that finished quickly, and the bay
            // would show it running for ever.
            if (status == 0) status = MDH_BayMediaSet(bay, &record);
            if (status == 0) {
                // The arguments are passed twice: as the context that comes back to the callback,
                // and as the parameters of the command itself.
                status = (type == 2 ? MDS_BayLoad : MDS_BayUnload)(reinterpret_cast<UNSIGNED>(arguments),
                                                                   type == 2 ? GIMCTPCORE_BayLoadCB
                                                                             : GIMCTPCORE_BayUnloadCB,
                                                                   instance, arguments);
                // A command the scheduler refused never ran: the bay keeps
                // the state word it had.
                if (status != 0) {
                    record.first = before;
                    MDH_BayMediaSet(bay, &record);
                }
            }
            // After a failure no callback is expected to release the arguments, so it is done
            // here. Once the scheduler has accepted, they belong to F_BayCB and must not be
            // touched.
            if (status != 0) MDS_ArgumentsStructRelease(arguments);
        }
    } else {
        VBS_Printf(GIM_EXPERT, "Invalid command type sent with Bay Open Start command\n");
        status = RIF_ERR_INVALID_COMMAND_CODE;
    }
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    VBS_Printf(GIM_EXPERT, "Sending Good Response to workstation\n");
    // For a load or unload this only says that the command was accepted. Its result follows later
    // from F_BayCB, as a bay status or an unsolicited error.
    WMD_ResponseSend(handle, nullptr, 0);
    if (type == 2 || type == 3) {
        VBS_Printf(GIM_EXPERT, "Sending bay status update to workstation\n");
        F_StatusSend(bay);
    }
}

void GIMCTPCORE_CB_BayOpenEnd(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    if (!F_ChangePayload(handle, 0, &p, &length)) return;
    // The required length is 0, so a command without payload is accepted and means bay 0.
    const u16 bay = length >= 1 ? p[0] : 0;
    MDHCTP_BayMediaRecord record{};
    u16 status = MDH_BayMediaGet(bay, &record);
    if (status == 0) {
        // Only the recorded command is cleared. The state word stays, and the scheduler is not
        // told, so this does not stop a load or unload.
        record.further = 0;
        status = MDH_BayMediaSet(bay, &record);
    }
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    VBS_Printf(GIM_EXPERT, "Sending Good Response to workstation\n");
    WMD_ResponseSend(handle, nullptr, 0);
}

void GIMCTPCORE_CB_BayOnline(WMD_CommandHandle handle) { WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED); }

void GIMCTPCORE_CB_BayConfigGet(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    // Reading the configuration changes nothing, so it skips F_ChangePayload and its lockout
    // check.
    GIM_Payload(handle, &p, &length);
    // The requested number is raised by one: byte 2 reads bay 3, and the answer begins with 3. An
    // empty payload reads bay 1.
    const u16 bay = static_cast<u16>((length >= 1 ? p[0] : 0) + 1);
    // Starting at 0 means the short 18-byte answer is used unless the version check says
    // otherwise.
    u8 at_least_73 = 0;
    WMD_ProtocolVersionAtLeast(73, &at_least_73);
    u8 out[20];
    u16 size = 0;
    const u16 status = GIMCTPCORE_BayConfigBuild(bay, at_least_73 != 0, out, &size);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    GIM_Answer(handle, out, size);
}

void GIMCTPCORE_CB_BayConfigSet(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    u16 length = 0;
    // The last field read ends at byte 17, hence 18 bytes. Bytes 1, 10 and 13 are ignored.
    if (!F_ChangePayload(handle, 18, &p, &length)) return;
    const u16 bay = p[0];
    MDHCTP_BayMediaRecord record{};
    u16 status = MDH_BayMediaGet(bay, &record);
    if (status == 0) {
        record.media_quantity = GIM_Read16(p + 2);
        // The largest value, 65535, gives 65535000, which fits in 32 bits.
        record.main_scan_um = GIM_Read16(p + 4) * 1000u;
        record.main_scan = GIM_Read16(p + 4);
        record.sub_scan_um = GIM_Read16(p + 6) * 1000u;
        record.sub_scan = record.sub_scan_um;
        record.thickness = GIM_Read16(p + 8);
        record.media_stacks = p[11];
        record.use_preloader = p[12];
        // The index arrives as two 16-bit halves, the high one first: 1 and 2 give 0x00010002.
        record.media_index = static_cast<u32>(GIM_Read16(p + 14)) << 16 | GIM_Read16(p + 16);
        // The whole record is written back, so the state word and bay command keep the values just
        // read.
        status = MDH_BayMediaSet(bay, &record);
    }
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}
