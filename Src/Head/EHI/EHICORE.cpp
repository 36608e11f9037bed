// Head core: the head's mode and state, the gate in front of every head
// operation, the bring-up of a real head (version and type checks, capability
// query, baud-rate and protocol negotiation, parameter load), breaks and link
// failures.
#include <cstring>
#include <initializer_list>

#include "Core/PRM/PRM.h"

#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/STA/STA.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"
#include "Prd/PRD.h"

// Drives an exposure head from its first break to online by moving EHI_Core.init_step forward.
// Each send names an answer callback, and the callback checks the step, records the result and
// starts the next send. Breaks from the head also move the step during baud and protocol
// negotiation. F_InitTask does the work that waits for events: the first query and each closing
// and reopening of the port at new settings. A failed step ends in EHICORE_TransportFailure, which
// closes the link. EHICORE_HeadModeSet sets the starting values, and EHI_HeadStateCheck turns mode
// and state into the status that permits or refuses an operation.
u16 EHIPRM_LoadStart(EHI_CbStatus callback, void* context, u32 group);

NU_SEMAPHORE EHI_ParameterSemaphore;
NU_QUEUE EHI_SimQueue;
NU_TASK EHI_InitTask;
NU_TASK EHI_SimTask;
NU_TASK EHI_MonitorTask;

namespace {

constexpr UNSIGNED F_STACK = 2048;
constexpr u32 F_VBS_EXPERT = VBS_EXPERT | EHI_SUBSYSTEM_ID;
constexpr u32 F_VBS_SERVICE = VBS_SERVICE | EHI_SUBSYSTEM_ID;
constexpr u32 F_VBS_CUSTOMER = VBS_CUSTOMER | EHI_SUBSYSTEM_ID;
constexpr u32 F_VBS_DEBUG = VBS_DEBUG | EHI_SUBSYSTEM_ID;

// Rows must stay sorted from highest to lowest firmware, because F_BlockVersionChoose takes the
// first row that the head's firmware reaches.
const EHI_MediaBlockVersion F_BlockVersions[] = {
    {6, 190, {112, 39, 33, 4, 2}},
    {5, 183, {112, 49, 33, 4, 2}},
};
const EHI_MediaBlockVersion* F_BlockVersion = nullptr;

u32 F_CommandedBaud = 0;
u16 F_ChosenProtocol = 0;
EHI_HeadStateHandler F_StateHandler = nullptr;

const char* const F_STAT_TIME_TYPES[] = {"Time", nullptr};
const char* const F_STAT_COUNT_TYPES[] = {"Count", nullptr};
// The numbers 14 and 62 must match those used in the STA_TimerStart, STA_TimerStop and
// STA_EventReport calls below. The STA_TYPE_END row closes the table.
const STA_StatisticDef F_Stats[] = {
    {14, STA_TYPE_TIME, nullptr, "Write laser on time", 0, nullptr, F_STAT_TIME_TYPES},
    {62, STA_TYPE_COUNT, nullptr, "Head unexpectedly reset", 0, nullptr, F_STAT_COUNT_TYPES},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// Does not wait for memory: a failed or null allocation goes straight to EHI_Fatal, so callers use
// the result without checking it.
void* F_Memory(UNSIGNED size) {
    void* p = nullptr;
    if (NU_Allocate_Memory(NUC_SystemPoolGet(), &p, size, NU_NO_SUSPEND) != NU_SUCCESS || p == nullptr)
        EHI_Fatal(NU_NO_MEMORY, "EHI memory allocation", "EHICORE", __LINE__);
    return p;
}
void F_Check(STATUS st, u32 line) {
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHI kernel object creation", "EHICORE", line);
}
void F_Task(NU_TASK* task, const char* name, NU_TASK_ENTRY entry) {
    void* stack = F_Memory(F_STACK);
    // The fill has to come before the task is created. NU_START makes the task ready at once, and
    // filling a live stack would destroy its frames.
    std::memset(stack, 0xAA, F_STACK);
    F_Check(NU_Create_Task(task, name, entry, 0, nullptr, stack, F_STACK, 100, 0, NU_PREEMPT, NU_START), __LINE__);
}

// Passes on the current values of EHI_Core, so callers must store the new mode, state and type
// first.
void F_Notify() {
    if (F_StateHandler != nullptr) F_StateHandler(EHI_Core.mode, EHI_Core.state, EHI_Core.type);
}

// Combines major and minor into one number and takes the first row whose minimum is not above it.
// Firmware 1.95 gives 195 and selects the 190 row, 1.85 gives 185 and selects the 183 row, and
// 1.11 gives 111 and leaves the pointer null.
void F_BlockVersionChoose(bool print) {
    F_BlockVersion = nullptr;
    const u32 value = EHI_Core.fw_major * 100u + EHI_Core.fw_minor;
    for (const EHI_MediaBlockVersion& row : F_BlockVersions)
        if (row.lowest_firmware <= value) {
            F_BlockVersion = &row;
            break;
        }
    if (print && F_BlockVersion != nullptr)
        VBS_Printf(F_VBS_EXPERT, "Using media data block version %lu\n", static_cast<unsigned long>(F_BlockVersion->version));
}

// Guards the answer callbacks. An answer that arrives after a failure, a mode change or a move to
// another step no longer matches and is dropped, so it cannot disturb a later bring-up.
bool F_InStep(u32 step, bool recover_too = false) {
    const bool mode_ok = EHI_Core.mode == EHI_MODE_BINARY || (recover_too && EHI_Core.mode == EHI_MODE_RECOVER);
    return mode_ok && EHI_Core.state == EHI_STATE_INITIALIZE && EHI_Core.init_step == step;
}

// The flag, not the protocol number, selects which unsolicited-receive and response-check handlers
// go with the port. It must therefore agree with the protocol being opened.
u16 F_Open(u16 protocol, bool protocol1_handlers, u8 fresh) {
    if (protocol1_handlers)
        return EHITRAN_PortOpen(EHI_Core.port, EHI_Core.baud, protocol, fresh, EHICORE_BreakHandler,
                                EHICORE_TransportFailure, EHIAP1_UnsolicitedReceive, EHIRSP1_ResponseCheck);
    return EHITRAN_PortOpen(EHI_Core.port, EHI_Core.baud, protocol, fresh, EHICORE_BreakHandler,
                            EHICORE_TransportFailure, EHIUNS0_UnsolicitedReceive, EHIRSP0_ResponseCheck);
}

void F_Fail(u16 status) { EHICORE_TransportFailure(status); }

// ---- Bring-up steps ----------------------------------------------------------------

void F_ProtocolNegotiate();
void F_HostInitialize();
void F_ModelStep();

void F_CommandBaud(u32 baud);

// Last step for a head with a nonzero protocol: the head goes online only after its parameters
// have loaded.
void F_ParameterLoadAnswer(u16 status, void*) {
    if (!F_InStep(18)) return;
    if (status != 0) return F_Fail(status);
    VBS_Printf(F_VBS_EXPERT, "Host initialization is complete, the NVS parameters have been loaded\n");
    VBS_Printf(F_VBS_SERVICE, "The exposure head is online\n");
    EHI_Core.state = EHI_STATE_ONLINE;
    F_Notify();
}

// Entered from step 12 when protocol negotiation is disabled, unsupported or yields nothing, and
// from step 17 once the head has acknowledged host initialization. With protocol 0 the head goes
// online at once. Otherwise the tables are registered first and F_ParameterLoadAnswer completes
// the change.
void F_HostInitialize() {
    if (EHI_Core.init_step != 12 && EHI_Core.init_step != 17)
        EHI_Fatal(EHI_ERR_SOFTWARE, "The exposure head state is invalid", "EHICORE", __LINE__);
    EHI_Core.init_step = 18;
    if (EHI_Core.protocol != 0) {
        VBS_Printf(F_VBS_SERVICE, "The exposure head is online\n");
        EHI_Core.state = EHI_STATE_ONLINE;
        F_Notify();
        return;
    }
    EHIPRM_TablesRegister();
    const u16 st = EHIPRM_LoadStart(F_ParameterLoadAnswer, nullptr, 9);
    if (st != 0) F_Fail(st);
}

void F_HostInitAnswer(u16 status, void*) {
    if (!F_InStep(17)) return;
    if (status != 0) return F_Fail(status);
    VBS_Printf(F_VBS_EXPERT, "Begin host initialization\n");
    F_HostInitialize();
}

// The caller must already have set step 17, or F_HostInitAnswer will drop the reply.
void F_SendHostInit() {
    // The cast to void* hides the callback's type from the compiler, so the callback and the
    // parser passed beside it must be kept matched by hand. The same holds for the other sends
    // written this way.
    const u16 st = EHIAP1_Send(192, nullptr, reinterpret_cast<void*>(F_HostInitAnswer), EHIAP1_ParseStatus);
    if (st != 0) F_Fail(st);
}

// Runs in step 13 if the answer comes before the head's break, or in step 15 if the break came
// first. Both orders meet at step 16, where the port is to be reopened.
void F_ProtocolConfirmAnswer(u16 status, void*, u32 echoed) {
    if (!(F_InStep(13) || F_InStep(15))) return;
    if (status != 0) return F_Fail(status);
    if (echoed != F_ChosenProtocol) return F_Fail(EHI_ERR_PROTOCOL_NEGOTIATION);
    if (EHI_Core.init_step == 13) {
        VBS_Printf(F_VBS_EXPERT, "An application protocol of %lu has been negotiated\n", static_cast<unsigned long>(echoed));
        if (EHI_Core.network) {
            // A network link needs no break and no reopening here, so steps 14 to 16 are skipped
            // and host initialization is sent straight away.
            EHI_Core.init_step = 17;
            F_SendHostInit();
        } else {
            EHI_Core.init_step = 14;
        }
    } else {
        VBS_Printf(F_VBS_EXPERT, "An application protocol of %lu has been negotiated!\n", static_cast<unsigned long>(echoed));
        EHI_Core.init_step = 16;
        // Only requests the drain. The switch itself waits until F_InitTask receives
        // EHI_EV_DRAINED1 and finds the step still at 16.
        NU_Set_Events(&EHI_Events, EHI_EV_DRAIN1, NU_OR);
    }
}

// Handles the reply to the opening request for protocol 0xFFFF. The useful reply is a refusal that
// carries the protocol the head offers; plain success is treated as a failed negotiation.
void F_ProtocolAnswer(u16 status, void*, u32 offered) {
    if (!F_InStep(12)) return;
    if (status == EHI_ERR_PROTOCOL_UNSUPPORTED) {
        const u32 c = offered;
        // The host goes no higher than 9. An offer of 12 gives protocol 9 and upgrade 44307, an
        // offer of 9 gives 9 and 0, and an offer of 5 gives 5 and 44308. An offer of 0 leaves
        // nothing to agree on, so the head continues with protocol 0. EHICORE_Compatible later
        // returns the upgrade value.
        if (c >= 10) {
            F_ChosenProtocol = 9;
            EHI_Core.upgrade = 44307;
        } else if (c == 9) {
            F_ChosenProtocol = 9;
            EHI_Core.upgrade = 0;
        } else if (c >= 1) {
            F_ChosenProtocol = static_cast<u16>(c);
            EHI_Core.upgrade = 44308;
        } else {
            EHI_Core.protocol = 0;
            EHI_Core.upgrade = 44308;
            VBS_Printf(F_VBS_EXPERT, "Application protocol negotiation has failed\n");
            return F_HostInitialize();
        }
        // The step must change before the send, because the confirming callback accepts only steps
        // 13 and 15.
        EHI_Core.init_step = 13;
        const u16 st = EHI_Core.network
                           ? EHIAP1_SendU16(193, F_ChosenProtocol, nullptr, reinterpret_cast<void*>(F_ProtocolConfirmAnswer),
                                            EHIAP1_ParseWord)
                           : EHIAP0_SendU16(0x80, F_ChosenProtocol, nullptr,
                                            reinterpret_cast<void*>(F_ProtocolConfirmAnswer), EHIAP0_ParseWord);
        if (st != 0) F_Fail(st);
        return;
    }
    if (status == EHI_ERR_COMMAND_UNSUPPORTED) {
        VBS_Printf(F_VBS_EXPERT, "Application protocol negotiation is not supported\n");
        // A head without this command still comes online. Types 0 and 1 count as compatible, while
        // types 2, 3 and 5 get an upgrade status. A head of another type cannot properly reach
        // this point, hence the fatal error.
        if (EHI_Core.type <= 1) EHI_Core.upgrade = 0;
        else if (EHI_Core.type == 2 || EHI_Core.type == 3 || EHI_Core.type == 5) EHI_Core.upgrade = 44308;
        else EHI_Fatal(EHI_ERR_SOFTWARE, "The exposure head type is invalid", "EHICORE", __LINE__);
        return F_HostInitialize();
    }
    F_Fail(status == 0 ? static_cast<u16>(EHI_ERR_PROTOCOL_NEGOTIATION) : status);
}

// Entered from step 7 when the link stays at 9600 baud, or from step 11 after the new rate has
// been confirmed.
void F_ProtocolNegotiate() {
    if (EHI_Core.init_step != 7 && EHI_Core.init_step != 11)
        EHI_Fatal(EHI_ERR_SOFTWARE, "The exposure head state is invalid", "EHICORE", __LINE__);
    EHI_Core.init_step = 12;
    u8 enabled = 1;
    if (PRM_KeyRead(EHI_KEY_PROTOCOL, 0, 0, &enabled) != 0) {
        VBS_Printf(F_VBS_CUSTOMER,
                   "Failure reading the NVS parameter, application protocol negotiation is defaulting to enabled\n");
        enabled = 1;
    }
    // Only bit 0 of the stored value counts. When it is clear, the upgrade status is zeroed too,
    // so a head kept on protocol 0 by this setting still counts as compatible.
    if ((enabled & 1) == 0) {
        EHI_Core.protocol = 0;
        EHI_Core.upgrade = 0;
        VBS_Printf(F_VBS_EXPERT, "Application protocol negotiation is disabled\n");
        return F_HostInitialize();
    }
    const u16 st = EHIAP0_SendU16(0x80, 0xFFFF, nullptr, reinterpret_cast<void*>(F_ProtocolAnswer), EHIAP0_ParseWord);
    if (st != 0) F_Fail(st);
}

// A good answer proves that both ends work at the new rate, since the request was sent after the
// port had been reopened.
void F_BaudConfirmAnswer(u16 status, void*) {
    if (!F_InStep(11)) return;
    if (status != 0) return F_Fail(status);
    VBS_Printf(F_VBS_EXPERT, "Begin negotiating the application protocol\n");
    F_ProtocolNegotiate();
}

// The port was opened at 9600 and has not been switched yet, so no reopening is needed and
// protocol negotiation can start directly from step 7.
void F_BaudFallback() {
    EHI_Core.baud = 9600;
    F_ProtocolNegotiate();
}

void F_BaudAnswer(u16 status, void*, u32 echoed) {
    // In step 9 the head's break has already arrived, so only success with the exact commanded
    // rate is accepted. A refusal here would contradict the switch the head has announced.
    if (F_InStep(9)) {
        if (status == 0 && echoed == F_CommandedBaud) {
            VBS_Printf(F_VBS_EXPERT, "A baud rate of %lu has been negotiated\n", static_cast<unsigned long>(echoed));
            EHI_Core.init_step = 10;
            NU_Set_Events(&EHI_Events, EHI_EV_DRAIN1, NU_OR);
            return;
        }
        return F_Fail(EHI_ERR_BAUD_NEGOTIATION);
    }
    if (!F_InStep(7)) return;
    if (status == 0) {
        if (echoed != F_CommandedBaud) return F_Fail(EHI_ERR_BAUD_NEGOTIATION);
        VBS_Printf(F_VBS_EXPERT, "A baud rate of %lu has been negotiated\n", static_cast<unsigned long>(echoed));
        EHI_Core.init_step = 8;
        // The answer came before the break. Nothing is switched yet; EHICORE_BreakHandler moves
        // step 8 to 10 and requests the drain.
        return;
    }
    if (status == EHI_ERR_BAUD_UNSUPPORTED) {
        // A refusal must offer a lower rate than the one commanded. This also guarantees that each
        // retry goes down, so the exchange cannot repeat forever.
        if (echoed >= F_CommandedBaud) return F_Fail(EHI_ERR_BAUD_NEGOTIATION);
        VBS_Printf(F_VBS_EXPERT, "The host commanded %lu baud, the exposure head responded %lu baud\n",
                   static_cast<unsigned long>(F_CommandedBaud), static_cast<unsigned long>(echoed));
        // Picks the highest listed rate within the head's offer. If 115200 was refused with an
        // offer of 40000, then 115200 and 57600 are passed over and 38400 is commanded. An offer
        // below 19200 matches nothing and falls back to 9600.
        for (u32 rate : {115200u, 57600u, 38400u, 19200u})
            if (rate <= echoed) return F_CommandBaud(rate);
        VBS_Printf(F_VBS_EXPERT, "Could not negotiate baud rate\n");
        return F_BaudFallback();
    }
    if (status == EHI_ERR_COMMAND_UNSUPPORTED) {
        VBS_Printf(F_VBS_EXPERT, "Baud rate negotiation is not supported\n");
        return F_BaudFallback();
    }
    F_Fail(status);
}

void F_CommandBaud(u32 baud) {
    F_CommandedBaud = baud;
    const u16 st = EHIAP0_BaudRate(baud, nullptr, F_BaudAnswer);
    if (st != 0) F_Fail(st);
}

// The command serves as a feature test: success turns on all three capability flags, and "command
// unsupported" clears them. Any other status fails the link.
void F_CapabilityAnswer(u16 status, void*) {
    if (!F_InStep(5)) return;
    if (status == 0) {
        EHI_Core.stroke_in_hdm = EHI_Core.image_mode_supported = EHI_Core.scorr_by_slot = 1;
        VBS_Printf(F_VBS_EXPERT, "Stroke parameters in HDM\n");
        VBS_Printf(F_VBS_EXPERT, "Image mode parameter is supported\n");
        VBS_Printf(F_VBS_EXPERT, "SCORR table accessible by slot\n");
    } else if (status == EHI_ERR_COMMAND_UNSUPPORTED) {
        EHI_Core.stroke_in_hdm = EHI_Core.image_mode_supported = EHI_Core.scorr_by_slot = 0;
        VBS_Printf(F_VBS_EXPERT, "Stroke parameters in HEAD\n");
        VBS_Printf(F_VBS_EXPERT, "Image mode parameter is not supported\n");
        VBS_Printf(F_VBS_EXPERT, "SCORR table not accessible by slot\n");
    } else {
        return F_Fail(status);
    }
    // Set before any baud request, since F_BaudAnswer accepts steps 7 and 9 and
    // F_ProtocolNegotiate accepts 7 and 11.
    EHI_Core.init_step = 7;
    u32 baud = 0;
    if (PRM_KeyRead(EHI_KEY_BAUD, 0, 0, &baud) != 0) {
        VBS_Printf(F_VBS_CUSTOMER,
                   "Failure reading the NVS parameter, baud rate negotiation defaults to 115200 baud\n");
        baud = 115200;
    }
    // The link already runs at 9600, so a stored rate at or below that leaves nothing to
    // negotiate.
    if (baud <= 9600) {
        VBS_Printf(F_VBS_EXPERT, "Baud rate negotiation is disabled\n");
        EHI_Core.baud = 9600;
        return F_ProtocolNegotiate();
    }
    F_CommandBaud(baud);
}

// A network head jumps straight to protocol negotiation at step 12. A serial head first goes
// through the capability query and baud steps, beginning at step 5.
void F_ModelStep() {
    VBS_Printf(F_VBS_EXPERT, "The product model has been configured\n");
    u16 st;
    if (EHI_Core.network) {
        EHI_Core.init_step = 12;
        st = EHIAP1_SendU16(193, 0xFFFF, nullptr, reinterpret_cast<void*>(F_ProtocolAnswer), EHIAP1_ParseWord);
    } else {
        EHI_Core.init_step = 5;
        st = EHIAP0_Send(0x84, nullptr, reinterpret_cast<void*>(F_CapabilityAnswer), EHIAP0_ParseStatus);
    }
    if (st != 0) F_Fail(st);
}

void F_TypeAccepted() {
    VBS_Printf(F_VBS_EXPERT, "Exposure head type %lu is supported\n", static_cast<unsigned long>(EHI_Core.type));
    // Reports the newly learned type while the state is still INITIALIZE, well before the head
    // goes online.
    F_Notify();
    EHI_Core.init_step = 4;
    F_ModelStep();
}

void F_HeadTypeAnswer(u16 status, void*, const u32* values, u16 size) {
    if (!F_InStep(3)) return;
    if (status != 0) return F_Fail(status);
    if (size < 2) return F_Fail(EHI_ERR_PACKET_LENGTH);
    const u32 type = values[0];
    // Type 4 is refused on this path because it is accepted only through F_HeadInfoAnswer, which
    // serves network heads.
    if (type > 5 || type == 4) return F_Fail(EHI_ERR_HEAD_UNSUPPORTED);
    EHI_Core.type = type;
    F_TypeAccepted();
}

// Only the status of this read matters and the values are ignored. Success leads on to the read
// that returns the head type.
void F_ProbeAnswer(u16 status, void*, const u32*, u16) {
    if (!F_InStep(2)) return;
    if (status != 0) return F_Fail(status);
    VBS_Printf(F_VBS_EXPERT, "Initializing exposure head NVS parameters\n");
    EHI_Core.init_step = 3;
    const u16 st = EHIAP0_MemoryRead(0, 1, 1, 2, 94, nullptr, F_HeadTypeAnswer);
    if (st != 0) F_Fail(st);
}

void F_VersionAnswer(u16 status, void*, const u8* bytes, u16) {
    if (!F_InStep(1)) return;
    // Keeps the reported status if there is one. A success without data is turned into a packet
    // length error, so the link never fails with status 0.
    if (status != 0 || bytes == nullptr) return F_Fail(status != 0 ? status : static_cast<u16>(EHI_ERR_PACKET_LENGTH));
    // Version answer: major at byte 0, minor at byte 1, model at byte 12.
    EHI_Core.fw_major = bytes[0];
    EHI_Core.fw_minor = bytes[1];
    EHI_Core.model = bytes[12];
    const u32 value = EHI_Core.fw_major * 100u + EHI_Core.fw_minor;
    // The lowest accepted firmware is 1.80: 1 * 100 + 80 gives 180, while 1.79 gives 179 and is
    // refused.
    if (value < 180) return F_Fail(EHI_ERR_FIRMWARE_UNSUPPORTED);
    VBS_Printf(F_VBS_EXPERT, "Exposure head firmware version is supported\n");
    EHI_Core.init_step = 2;
    F_BlockVersionChoose(true);
    EHI_Core.fw_195 = value >= 195 ? 1 : 0;
    const u16 st = EHIAP0_MemoryRead(0, 1, 1, 2, 0, nullptr, F_ProbeAnswer);
    if (st != 0) F_Fail(st);
}

// Network counterpart of the version, probe and type reads: one record supplies firmware, model
// and type together. Only type 4 is accepted here.
void F_HeadInfoAnswer(u16 status, void*, const YEH_HeadInfoRecord* info) {
    if (!F_InStep(1)) return;
    if (status != 0 || info == nullptr) return F_Fail(status != 0 ? status : static_cast<u16>(EHI_ERR_PACKET_LENGTH));
    EHI_Core.fw_major = static_cast<u8>(info->firmware_major);
    EHI_Core.fw_minor = static_cast<u8>(info->firmware_minor);
    EHI_Core.model = info->head_model;
    EHI_Core.type = info->head_type;
    F_BlockVersionChoose(true);
    if (EHI_Core.type != 4) return F_Fail(EHI_ERR_HEAD_UNSUPPORTED);
    F_TypeAccepted();
}

void F_InitStart() {
    VBS_Printf(F_VBS_EXPERT, "The exposure head has completed initialization\n");
    // The step is set before the send so that the answer callback recognises its own reply.
    EHI_Core.init_step = 1;
    const u16 st = EHI_Core.network
                       ? EHIAP1_Send(18, nullptr, reinterpret_cast<void*>(F_HeadInfoAnswer), EHIOP1_ParseHeadInfo)
                       : EHIAP0_Send(0x21, nullptr, reinterpret_cast<void*>(F_VersionAnswer), EHIAP0_ParseVersion);
    if (st != 0) F_Fail(st);
}

// Runs in F_InitTask once the old link has drained. Step 10 reopens the port at the new baud rate,
// still on protocol 0; step 16 reopens it on the chosen protocol with the other set of handlers.
// The port must be closed under the old settings before EHI_Core takes the new ones.
void F_LinkSwitch() {
    if (EHI_Core.init_step == 10) {
        VBS_Printf(F_VBS_EXPERT, "Switching to the negotiated baud rate of %lu\n", static_cast<unsigned long>(F_CommandedBaud));
        EHI_Core.init_step = 11;
        EHITRAN_PortClose(EHI_Core.port, 0, 0);
        EHI_Core.baud = F_CommandedBaud;
        u16 st = F_Open(0, false, 0);
        if (st == 0) st = EHIAP0_Send(0x72, nullptr, reinterpret_cast<void*>(F_BaudConfirmAnswer), EHIAP0_ParseStatus);
        if (st != 0) F_Fail(st);
    } else if (EHI_Core.init_step == 16) {
        VBS_Printf(F_VBS_EXPERT, "Switching to the negotiated application protocol of %lu\n",
                   static_cast<unsigned long>(F_ChosenProtocol));
        EHI_Core.init_step = 17;
        EHITRAN_PortClose(EHI_Core.port, 0, 0);
        EHI_Core.protocol = F_ChosenProtocol;
        const u16 st = F_Open(F_ChosenProtocol, true, 0);
        if (st != 0) return F_Fail(st);
        F_SendHostInit();
    }
}

VOID F_InitTask(UNSIGNED, VOID*) {
    for (;;) {
        UNSIGNED bits = 0;
        if (NU_Retrieve_Events(&EHI_Events, EHI_EV_INIT | EHI_EV_DRAINED1, NU_OR_CONSUME, &bits, NU_SUSPEND) !=
            NU_SUCCESS)
            continue;
        // Mode, state and step are checked again because the head may have failed or changed mode
        // between the event being set and the task running. Requiring step 0 also keeps a repeated
        // event from restarting a bring-up already under way.
        if ((bits & EHI_EV_INIT) && EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_INITIALIZE &&
            EHI_Core.init_step == 0)
            F_InitStart();
        if ((bits & EHI_EV_DRAINED1) && EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_INITIALIZE &&
            (EHI_Core.init_step == 10 || EHI_Core.init_step == 16))
            F_LinkSwitch();
    }
}

void F_Unexpected() {
    u32 one = 1;
    STA_EventReport(62, &one);
    VBS_Printf(F_VBS_EXPERT, "The exposure head has unexpectedly reset\n");
    F_Fail(EHI_ERR_UNEXPECTED_RESET);
}

// Sets EHI_EV_CLOSED only after the port has been closed, so whoever waits for that event finds
// the link down.
void F_CloseLink(u16 status) {
    EHITRAN_PortClose(EHI_Core.port, status, 1);
    NU_Set_Events(&EHI_Events, EHI_EV_CLOSED, NU_OR);
}

void F_ForgetHead() {
    EHIPRM_TablesUnregister();
    F_BlockVersion = nullptr;
}

}  // namespace

// ---- Break and transport failure -------------------------------------------------------

void EHICORE_BreakHandler(void) {
    // A break ends the write laser on time that the hook in EHICORE_Initialize starts, whatever
    // mode the head is in.
    STA_TimerStop(14);
    if (EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_OFFLINE) {
        VBS_Printf(F_VBS_EXPERT, "The exposure head is starting to initialize\n");
        EHI_Core.state = EHI_STATE_INITIALIZE;
        F_Notify();
        EHI_Core.init_step = 0;
        // Only a network head gets its start event from here. For a serial head this branch just
        // prepares state and step.
        if (EHI_Core.network) NU_Set_Events(&EHI_Events, EHI_EV_INIT, NU_OR);
    } else if (EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_INITIALIZE) {
        // The break and the answer to the request can arrive in either order. Answer first runs 7,
        // 8, 10; break first runs 7, 9, 10. Protocol negotiation does the same with 13, 14 or 15,
        // and 16. Whichever arrives second requests the drain. In any other step a break means the
        // head has reset.
        switch (EHI_Core.init_step) {
            case 7:
            case 8:
                VBS_Printf(F_VBS_EXPERT, "The exposure head has switched to the negotiated baud rate\n");
                if (EHI_Core.init_step == 7) {
                    EHI_Core.init_step = 9;
                } else {
                    EHI_Core.init_step = 10;
                    NU_Set_Events(&EHI_Events, EHI_EV_DRAIN1, NU_OR);
                }
                break;
            case 13:
            case 14:
                VBS_Printf(F_VBS_EXPERT, "The exposure head has switched to the negotiated application protocol\n");
                if (EHI_Core.init_step == 13) {
                    EHI_Core.init_step = 15;
                } else {
                    EHI_Core.init_step = 16;
                    NU_Set_Events(&EHI_Events, EHI_EV_DRAIN1, NU_OR);
                }
                break;
            default: F_Unexpected(); break;
        }
    } else if (EHI_Core.mode == EHI_MODE_BINARY && EHI_Core.state == EHI_STATE_ONLINE) {
        F_Unexpected();
    } else if (EHI_Core.mode == EHI_MODE_RECOVER && EHI_Core.state == EHI_STATE_OFFLINE) {
        VBS_Printf(F_VBS_EXPERT, "The exposure head is starting to go online\n");
        // Recover has no bring-up steps: the first break puts the head online.
        EHI_Core.state = EHI_STATE_ONLINE;
        F_Notify();
    } else {
        VBS_Printf(F_VBS_EXPERT, "A break has been ignored\n");
    }
}

// Common end for failed steps, unexpected resets and failures reported by the transporter. Only
// the first report acts; later ones find the FAILURE state and are dropped.
void EHICORE_TransportFailure(u16 status) {
    const bool link_mode = EHI_Core.mode == EHI_MODE_BINARY || EHI_Core.mode == EHI_MODE_RECOVER;
    if (!link_mode || EHI_Core.state == EHI_STATE_FAILURE) {
        // A report queued before the link was closed or the head left the link.
        VBS_Printf(F_VBS_DEBUG, "Head link failure %u dropped\n", static_cast<unsigned>(status));
        return;
    }
    ERR_ErrorMonitorPrint(status, "The transporter has failed");
    // Set before the link is closed, so that a further report arriving during the close is dropped
    // by the check above.
    EHI_Core.state = EHI_STATE_FAILURE;
    F_CloseLink(status);
    F_Notify();
}

// ---- Mode transitions ---------------------------------------------------------------------

u16 EHICORE_HeadModeSet(u32 mode, u32 type) {
    if (EHI_Core.port == 0xFFFFFFFFu)
        EHI_Fatal(EHI_ERR_SOFTWARE, "The initialization sequence is invalid", "EHICORE", __LINE__);
    if (type > 5 && type != EHI_TYPE_NONE) return EHI_ERR_TYPE_INVALID;
    if (mode > EHI_MODE_DISABLE) return EHI_ERR_MODE_INVALID;
    const u32 from = EHI_Core.mode;
    const bool from_idle = from == EHI_MODE_PROGRAM || from == EHI_MODE_SIMULATE || from == EHI_MODE_DISABLE;
    const bool none = type == EHI_TYPE_NONE;
    u16 status = 0;
    switch (mode) {
        case EHI_MODE_BINARY:
        case EHI_MODE_RECOVER: {
            // Binary with a type given is no new start. It puts a head already in Binary back to
            // ONLINE and leaves link and step untouched.
            if (mode == EHI_MODE_BINARY && !none) {
                if (from != EHI_MODE_BINARY) return EHI_ERR_TRANSITION_INVALID;
                EHI_Core.state = EHI_STATE_ONLINE;
                break;
            }
            if (mode == EHI_MODE_BINARY ? !none : none) return EHI_ERR_TYPE_INVALID;
            if (!from_idle) return EHI_ERR_TRANSITION_INVALID;
            F_ForgetHead();
            EHIOP_Reset();
            EHI_CurrentMediaSet(0, "", "", 0);
            EHI_Core.mode = mode;
            EHI_Core.state = EHI_STATE_OFFLINE;
            EHI_Core.type = mode == EHI_MODE_BINARY ? EHI_TYPE_UNKNOWN : type;
            EHI_Core.baud = 9600;
            EHI_Core.init_step = 0;
            EHI_Core.upgrade = 0;
            // A network head in Binary starts on protocol 6 with the matching handlers. All other
            // cases open on protocol 0, and a serial head negotiates upward from there.
            const bool p1 = mode == EHI_MODE_BINARY && EHI_Core.network;
            EHI_Core.protocol = p1 ? 6 : 0;
            EHI_ProtocolZeroDefaults();
            status = F_Open(EHI_Core.protocol, p1, 1);
            // A failed open leaves the head fully disabled. The status is still returned, and the
            // handler is notified of the disabled state below.
            if (status != 0) {
                EHI_Core.mode = EHI_MODE_DISABLE;
                EHI_Core.state = EHI_STATE_DISABLE;
                EHI_Core.type = EHI_TYPE_NONE;
                EHITRAN_PortClose(EHI_Core.port, status, 1);
            } else if (mode == EHI_MODE_RECOVER) {
                EHIPRM_TablesRegister();
            }
            break;
        }
        case EHI_MODE_PROGRAM:
        case EHI_MODE_SIMULATE:
            if (none) return EHI_ERR_TYPE_INVALID;
            if (!from_idle) return EHI_ERR_TRANSITION_INVALID;
            EHIOP_Reset();
            EHI_Core.mode = mode;
            EHI_Core.type = type;
            EHI_Core.baud = 9600;
            EHI_Core.protocol = 0;
            if (mode == EHI_MODE_PROGRAM) {
                F_ForgetHead();
                EHI_Core.state = EHI_STATE_PROGRAM;
            } else {
                EHIPRM_TablesRegister();
                EHISIM_Reset();
                EHI_CurrentMediaSet(0, "", "", 0);
                EHI_Core.state = EHI_STATE_SIMULATE;
                EHI_Core.fw_major = 1;
                // Chooses the simulated firmware by type: 1.95 for types 0 and 1, 1.11 for type 2,
                // 1.00 for type 4 and 1.04 for the rest. Only 1.95, as 195, reaches a row in the
                // media block table.
                EHI_Core.fw_minor = type <= 1 ? 95 : (type == 2 ? 11 : (type == 4 ? 0 : 4));
                F_BlockVersionChoose(true);
            }
            break;
        case EHI_MODE_DISABLE:
            // With a type given, only the state becomes DISABLE; the mode is kept and the link
            // stays open. EHI_HeadStateCheck handles this combination separately for each mode.
            if (!none) {
                EHI_Core.state = EHI_STATE_DISABLE;
                break;
            }
            {
                // Must be worked out before mode and state are overwritten below. A head in
                // FAILURE is left out because EHICORE_TransportFailure has already closed its
                // link.
                const bool close = (from == EHI_MODE_BINARY || from == EHI_MODE_RECOVER) &&
                                   EHI_Core.state != EHI_STATE_FAILURE;
                F_ForgetHead();
                EHI_Core.mode = EHI_MODE_DISABLE;
                EHI_Core.state = EHI_STATE_DISABLE;
                EHI_Core.type = EHI_TYPE_NONE;
                EHI_Core.baud = 9600;
                EHI_Core.protocol = 0;
                if (close) F_CloseLink(0);
            }
            break;
    }
    F_Notify();
    return status;
}

// The first port may be set in any mode. After that it may change only under Simulate or Disable,
// when no link is using it. Ports from 54 up are network ports, which selects the network path
// throughout the bring-up.
void EHICORE_CommunicationPortSet(u32 port) {
    if (EHI_Core.port != 0xFFFFFFFFu && EHI_Core.mode != EHI_MODE_SIMULATE && EHI_Core.mode != EHI_MODE_DISABLE)
        EHI_Fatal(EHI_ERR_SOFTWARE, "The initialization sequence is invalid", "EHICORE", __LINE__);
    EHI_Core.port = port;
    EHI_Core.network = port >= 54 ? 1 : 0;
}

void EHICORE_AbortCodeSet(u16 code) { EHI_Core.abort_code = code; }

namespace {
// Disable under Recover, Program or Simulate: refused like a disabled head,
// with the abort reason when an abort code is set.
u16 F_Lacking() { return EHI_Core.abort_code != 0 ? EHI_Core.abort_code : static_cast<u16>(EHI_ERR_DISABLED); }
}  // namespace

// Returns 0 when an operation may go ahead, otherwise the reason for refusal. A head is usable
// when ONLINE under Binary or Recover, or in the SIMULATE state under Simulate; Program refuses in
// every state.
u16 EHI_HeadStateCheck(void) {
    u16 result = 0;
    const u32 m = EHI_Core.mode;
    const u32 s = EHI_Core.state;
    if (m == EHI_MODE_BINARY || m == EHI_MODE_RECOVER) {
        switch (s) {
            case EHI_STATE_ONLINE: result = 0; break;
            case EHI_STATE_OFFLINE: result = EHI_ERR_OFFLINE; break;
            case EHI_STATE_INITIALIZE: result = EHI_ERR_INITIALIZING; break;
            case EHI_STATE_FAILURE: result = EHI_ERR_FAILED; break;
            case EHI_STATE_DISABLE:
                // Under Binary the abort code itself is the result, so with no code set this
                // returns 0. Under Recover, F_Lacking replaces a zero code with EHI_ERR_DISABLED.
                result = m == EHI_MODE_BINARY ? EHI_Core.abort_code : F_Lacking();
                break;
            default: result = EHI_ERR_DISABLED; break;
        }
    } else if (m == EHI_MODE_PROGRAM) {
        result = s == EHI_STATE_PROGRAM ? static_cast<u16>(EHI_ERR_PROGRAMMING) : F_Lacking();
    } else if (m == EHI_MODE_SIMULATE) {
        result = s == EHI_STATE_SIMULATE ? 0 : F_Lacking();
    } else {
        result = EHI_ERR_DISABLED;
    }
    // An abort code never blocks a usable head; it only replaces the reason of a refusal. A
    // nonzero reason from PRD_AbortCodeGet takes precedence over the stored code.
    if (result != 0 && EHI_Core.abort_code != 0) {
        u16 reason = 0;
        if (PRD_AbortCodeGet(&reason) == 0 && reason != 0) return reason;
        return EHI_Core.abort_code;
    }
    return result;
}

// A usable head can still be refused with the upgrade status left by protocol negotiation.
// Simulate ignores that value because it negotiates nothing, and entering Simulate does not clear
// what an earlier head left there.
u16 EHICORE_Compatible(void) {
    const u16 gate = EHI_HeadStateCheck();
    if (gate != 0) return gate;
    return EHI_Core.mode == EHI_MODE_SIMULATE ? 0 : EHI_Core.upgrade;
}

// Holds one handler: a new one replaces the old, and null turns notification off.
void EHICORE_HeadHandlerSet(EHI_HeadStateHandler handler) { F_StateHandler = handler; }

// Can be null even for an accepted head: firmware 1.80 to 1.82 passes the version check but
// reaches no row in the table. Callers have to allow for that.
const EHI_MediaBlockVersion* EHICORE_MediaBlockVersionGet(void) { return F_BlockVersion; }

// Waits at most 1200 ticks and treats a timeout as fatal, so the only value returned is 0. The
// semaphore has a count of 1 and no owner, so a task that locks twice without unlocking waits on
// itself until the timeout.
u16 EHICORE_ParameterLock(void) {
    const STATUS st = NU_Obtain_Semaphore(&EHI_ParameterSemaphore, 1200);
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHISEM", "EHICORE", __LINE__);
    return 0;
}

void EHICORE_ParameterUnlock(void) {
    const STATUS st = NU_Release_Semaphore(&EHI_ParameterSemaphore);
    if (st != NU_SUCCESS) EHI_Fatal(st, "EHISEM", "EHICORE", __LINE__);
}

u32 EHICORE_CommandedBaudGet(void) { return F_CommandedBaud; }

// Creates the semaphore and the queue before the tasks, because both tasks are created ready to
// run and could otherwise use an object that does not exist yet.
void EHICORE_Initialize(void) {
    EHIAP1_WriteLaserStartHook = [] { STA_TimerStart(14); };
    F_Check(NU_Create_Semaphore(&EHI_ParameterSemaphore, "EHISEM", 1, NU_FIFO), __LINE__);
    // "EHIMNQ" belongs to the diagnostic commands' task, which creates it with its task.
    F_Check(NU_Create_Queue(&EHI_SimQueue, "EHISMQ", F_Memory(32 * sizeof(UNSIGNED)), 32, NU_FIXED_SIZE, 4, NU_FIFO),
            __LINE__);
    F_Task(&EHI_InitTask, "EHICRT", F_InitTask);
    F_Task(&EHI_SimTask, "EHISMT", EHISIM_Task);
    const u16 st = STA_StatisticsRegister(F_Stats);
    // Unlike a failure to create a kernel object, a failed statistics registration is only
    // recorded as a boot error and startup goes on.
    if (st != 0) ERR_BootErrorAdd(st);
}
