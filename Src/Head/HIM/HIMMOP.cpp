// Head manager monitor commands ('head', resets and programming mode, 'head
// boot' and the flash commands, 'hotlink', 'redirect', 'cv2') and the board
// bridge's hooks into the head's text console.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "Board/LCA/LCA.h"
#include "Board/TARNX/TARNX.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHI.h"
#include "Head/HIM/HIMPRIV.h"
#include "Prd/PRD.h"

extern NU_SEMAPHORE HIM_RedirectSemaphore;

namespace {

constexpr u8 FLD = MOP_ACCESS_FIELD;
constexpr u16 F_ERR_PREEMPTED = 46704;
constexpr u32 F_LINE = 128;

void* F_Ctx(MON_CmdContext c) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(c)); }
MON_CmdContext F_Mon(void* c) { return static_cast<MON_CmdContext>(reinterpret_cast<std::intptr_t>(c)); }

// A refusal (a wrong argument, or a command the head's mode, link or type
// does not allow) is the command's error line alone: nothing was started, so
// there is no result to end it with, and the monitor reads the next line.
int F_Refuse(MON_CmdContext c, const char* text) { return MON_CmdErrorPrint(c, text); }

// ---- State of the commands ------------------------------------------------------------
u8 F_ProgramRequested = 0;
u8 F_DeferredBoot = 0;
u32 F_DeferredBaud = 115200;
MON_CmdContext F_DeferredContext = -2;
u8 F_TelnetSession = 0;
TARNXTELNET_HeadTextOutput F_OutputReceiver = nullptr;
u8 F_ConsolePresent = 0;
char F_Line[F_LINE + 2];
u32 F_LineLength = 0;
NU_TIMER F_HotlinkTimer;
MON_CmdContext F_HotlinkContext = -2;
// Enables whose counter reset is still due: an enable typed while another's
// reset waits restarts the wait, and the one reset then ends both commands.
u32 F_HotlinkWaiting = 0;

u32 F_Rs422(UNSIGNED* word) {
    if (HIM_S.link_type == 1) return 1;
    MOP_AvailabilityReasonSet(word, "Valid only for heads with RS422 link type");
    return 0;
}

bool F_ProgramMode(MON_CmdContext c) {
    if (HIM_S.mode == YEH_MODE_PROGRAM) return true;
    F_Refuse(c, "Head is not in program mode!");
    return false;
}

// A 'head end' that waits for the running programming step.
MON_CmdContext F_EndWaiting = -2;

// A reset line waits for the head to come on line; with no head on the link
// nothing else would end it. It is given as long as the head has to show
// itself after start (60 s), then fails as the head not detected does.
constexpr UNSIGNED F_RESET_LINE_TICKS = 1200;
NU_TIMER F_ResetLineTimer;
// Each watch started has its number; the timer's notice carries the one it
// ran for, so a notice still queued when its line ended otherwise (and a
// later line's watch began) ends nothing. 0: no line watched.
u32 F_ResetLineWatch = 0;
u32 F_ResetLineWatches = 0;

void F_ResetLineWatchStart() {
    NU_Control_Timer(&F_ResetLineTimer, NU_DISABLE_TIMER);
    if (++F_ResetLineWatches == 0) ++F_ResetLineWatches;
    F_ResetLineWatch = F_ResetLineWatches;
    NU_Reset_Timer(&F_ResetLineTimer, [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_RESET_LINE_TIMEOUT, F_ResetLineWatch); },
                   F_RESET_LINE_TICKS, 0, NU_ENABLE_TIMER);
}

// Each command is taken before it is ended: the end may let the head
// manager run, and it ends the command it finds waiting.
void F_Preempt() {
    const MON_CmdContext pending = HIM_S.pending_context;
    HIM_S.pending_context = -2;
    HIMMOP_ResetLineWatchStop();
    if (pending != -2) MON_CmdEnd(pending, F_ERR_PREEMPTED);
    const MON_CmdContext end = F_EndWaiting;
    F_EndWaiting = -2;
    if (end != -2) MON_CmdEnd(end, F_ERR_PREEMPTED);
}

// A programming step's command becomes the one its end goes to; the command
// of a step still running (-2: none) is answered.
MON_CmdContext F_Take(MON_CmdContext c) {
    const MON_CmdContext running = HIM_S.pending_context;
    HIM_S.pending_context = c;
    return running;
}

// A step that did not start ends its own command; the end of a step still
// running (a line typed while it runs) stays with that step's command.
int F_Pending(MON_CmdContext c, MON_CmdContext running, u16 start_status) {
    if (start_status != 0) {
        HIM_S.pending_context = running;
        MON_CmdEnd(c, start_status);
    }
    return 0;
}

// ---- 'head' --------------------------------------------------------------------------
int F_Head(MON_CmdContext c) {
    const HIM_State& s = HIM_S;
    // The mode the head is in, not the switch: right after `sim head enable`
    // the head on the link is still on line until its reset, and a plot then
    // meets the reset (44504); "simulation mode" is said once it is there.
    MON_CmdPrintf(c, 1, "The exposure head is %sonline%s\n", s.online ? "" : "NOT ",
                  s.mode == YEH_MODE_SIMULATE ? " (simulation mode)" : "");
    if (!s.online && !(s.mode == YEH_MODE_BINARY && s.state == 6)) {
        MON_CmdPrintf(c, 1, "  \n!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n");
        MON_CmdPrintf(c, 1, "!! The information below may not be accurate  !!\n");
        MON_CmdPrintf(c, 1, "!! because it could not be read from the head !!\n");
        MON_CmdPrintf(c, 1, "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!\n  \n");
    }
    if (s.head_type > 1 && s.fw_letter != 0)
        MON_CmdPrintf(c, 1, "Head firmware version: %u.%02u%c detected\n", s.fw_major, s.fw_minor, 'a' + s.fw_letter);
    else
        MON_CmdPrintf(c, 1, "Head firmware version: %u.%02u detected\n", s.fw_major, s.fw_minor);
    MON_CmdPrintf(c, 1, "Head link type      = %s\n", HIM_Text(HIM_T_LINK, s.link_type));
    MON_CmdPrintf(c, 1, "Head protocol       = AP%c\n", '0' + (s.protocol % 10));
    MON_CmdPrintf(c, 1, "Head mode           = %s\n", HIM_Text(HIM_T_MODE, s.mode));
    MON_CmdPrintf(c, 1, "Head state          = %s\n", HIM_Text(HIM_T_STATE, s.state));
    MON_CmdPrintf(c, 1, "Head type           = %s\n", HIM_Text(HIM_T_TYPE, s.head_type));
    if (s.protocol != 0) MON_CmdPrintf(c, 1, "Redirect mode       = %s\n", HIM_Text(HIM_T_REDIRECT, s.redirect_mode));
    MON_CmdPrintf(c, 1, "Safety loop state   = %s\n", HIM_Text(HIM_T_SAFETY, s.safety_loop));
    MON_CmdPrintf(c, 1, "Build type          = %s\n", HIM_Text(HIM_T_BUILD, s.build_kind));
    MON_CmdPrintf(c, 1, "Head model          = %s\n", HIM_Text(HIM_T_MODEL, s.model));
    MON_CmdPrintf(c, 1, "Media datablock     = %lu bytes\n", static_cast<unsigned long>(s.data_block_size));
    MON_CmdPrintf(c, 1, "Hardware fault      = %lu\n", static_cast<unsigned long>(s.fault));
    MON_CmdPrintf(c, 1, "Head faults dropped = %lu\n", static_cast<unsigned long>(s.faults_dropped));
    MON_CmdPrintf(c, 1, "Serial number       = %s\n", s.serial);
    // Only a load that ran to its end may be reported as loaded; a simulated
    // head loads nothing.
    if (s.online && !s.simulated && (s.head_type <= 1 || s.protocol == 0) && EHIPRM_LoadCompleted()) {
        MON_CmdPrintf(c, 1, "  \n");
        MON_CmdPrintf(c, 1, "Head NVS parameters loaded successfully\n");
        MON_CmdPrintf(c, 1, "HDP NVS parameters loaded successfully\n");
        MON_CmdPrintf(c, 1, "HDM NVS parameters loaded successfully\n");
        MON_CmdPrintf(c, 1, "Servo stat NVS parameters loaded successfully\n");
        MON_CmdPrintf(c, 1, "HMS NVS parameters loaded successfully\n");
    }
    return MON_CmdEnd(c, 0);
}

int F_HeadInit(MON_CmdContext c) { return F_Refuse(c, "TBD"); }

// ---- Resets and programming mode --------------------------------------------------------
// A head reset or taken into programming or recovery under a running plot
// would leave the plot imaging on and its plate reported exposed whole: the
// holder's refusal ends those lines before anything is posted. Lines typed
// in one write faster than the head manager takes them are refused once its
// queue is down to the room kept for the task's own notices: waiting for
// room on the monitor task left the monitor silent behind the head manager.
bool F_LineRefused(MON_CmdContext c) {
    if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return true;
    const u16 crowded = HIM_LineQueueRefusal(c);
    if (crowded == 0) return false;
    MON_CmdEnd(c, crowded);
    return true;
}

int F_HeadProgram(MON_CmdContext c) {
    if (F_LineRefused(c)) return 0;
    F_Preempt();
    HIM_S.pending_context = c;
    F_ProgramRequested = 1;
    HIM_Post(HIM_MSG_RESET_PROGRAM);
    return 0;
}

int F_HeadRecover(MON_CmdContext c) {
    if (F_LineRefused(c)) return 0;
    F_Preempt();
    HIM_S.pending_context = c;
    F_ResetLineWatchStart();
    HIM_Post(HIM_S.simulated ? HIM_MSG_RESET_SIMULATE : HIM_MSG_RESET_RECOVER);
    return 0;
}

int F_ResetHead(MON_CmdContext c) {
    if (F_LineRefused(c)) return 0;
    F_Preempt();
    const u16 st = HIMPROG_LinkClose();
    if (st != 0) return MON_CmdEnd(c, st);
    F_ProgramRequested = 0;
    F_DeferredBoot = 0;
    HIM_S.pending_context = c;
    F_ResetLineWatchStart();
    HIM_Post(HIM_S.simulated ? HIM_MSG_RESET_SIMULATE : HIM_MSG_RESET_BINARY);
    return 0;
}

int F_HeadBoot(MON_CmdContext c) {
    u32 baud = 115200;
    if (MOP_ArgPresent("baud rate")) MOP_ArgIntegerGet("baud rate", &baud);
    switch (baud) {
        case 9600: case 14400: case 19200: case 38400: case 57600: case 115200: break;
        default: return F_Refuse(c, "Specified baud rate is not supported!\n");
    }
    if (F_ProgramRequested && HIM_S.pending_context != -2) {
        // One boot waits for programming mode; a second typed meanwhile is refused.
        if (F_DeferredBoot) return MON_CmdEnd(c, 46705);
        // The boot follows once the head reaches programming mode.
        F_DeferredBoot = 1;
        F_DeferredBaud = baud;
        F_DeferredContext = c;
        return 0;
    }
    if (!F_ProgramMode(c)) return 0;
    const MON_CmdContext running = F_Take(c);
    return F_Pending(c, running, HIMPROG_Boot(baud));
}

int F_HeadEndNow(MON_CmdContext c) {
    const u16 st = HIMPROG_LinkClose();
    if (st == 0) MON_CmdPrintf(c, 1, "*** State message: EH Boot command (2) Complete\n");
    return MON_CmdEnd(c, st);
}

int F_HeadEnd(MON_CmdContext c) {
    if (!F_ProgramMode(c)) return 0;
    // A running step ends on its own (every wait has a time-out) and the
    // link closes after it. A transfer the head failed has no step left to
    // wait for: it closes now.
    if (HIMPROG_Busy() && HIMPROG_OperationRunning()) {
        if (F_EndWaiting != -2) return MON_CmdEnd(c, 46705);
        F_EndWaiting = c;
        return 0;
    }
    return F_HeadEndNow(c);
}

int F_Erase(MON_CmdContext c, u32 section) {
    if (!F_ProgramMode(c)) return 0;
    const MON_CmdContext running = F_Take(c);
    return F_Pending(c, running, HIMPROG_Erase(section));
}
int F_EraseCode(MON_CmdContext c) { return F_Erase(c, 0); }
int F_EraseBundle(MON_CmdContext c) { return F_Erase(c, 3); }

int F_HeadRead(MON_CmdContext c) {
    if (!F_ProgramMode(c)) return 0;
    u32 offset = 0, size = 0;
    MOP_ArgIntegerGet("flash offset", &offset);
    MOP_ArgIntegerGet("flash size", &size);
    if (size == 0) return MON_CmdEnd(c, 0);
    const MON_CmdContext running = F_Take(c);
    return F_Pending(c, running, HIMPROG_FlashRead(offset, size));
}

int F_HeadTest(MON_CmdContext c) {
    if (!F_ProgramMode(c)) return 0;
    const MON_CmdContext running = F_Take(c);
    return F_Pending(c, running, HIMPROG_LinkTest());
}

int F_Fload(MON_CmdContext c, u32 format) {
    if (!F_ProgramMode(c)) return 0;
    const MON_CmdContext running = F_Take(c);
    return F_Pending(c, running, HIMPROG_FileTransfer(format));
}
int F_FloadBinCode(MON_CmdContext c) { return F_Fload(c, 0); }
int F_FloadBinBundle(MON_CmdContext c) { return F_Fload(c, 1); }
int F_FloadHexCode(MON_CmdContext c) { return F_Fload(c, 2); }
int F_FloadHexBundle(MON_CmdContext c) { return F_Fload(c, 3); }

// ---- Hot-link data test ------------------------------------------------------------------
bool F_HotlinkLink(MON_CmdContext c) {
    if (HIM_S.link_type == 1) return true;
    F_Refuse(c, "Command not valid for this link type!");
    return false;
}

void F_EndStatus(u16 status, void* c) { MON_CmdEnd(F_Mon(c), status); }

void F_EnableModeDone(u16 status, void* c) {
    if (status != 0) {
        MON_CmdEnd(F_Mon(c), status);
        return;
    }
    LCA_HeadTestDataSet(1);
    // The counter reset is the head manager task's: a timer routine must not
    // wait for the head.
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    F_HotlinkContext = F_Mon(c);
    ++F_HotlinkWaiting;
    NU_Control_Interrupts(level);
    NU_Control_Timer(&F_HotlinkTimer, NU_DISABLE_TIMER);
    NU_Reset_Timer(&F_HotlinkTimer, [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_HOTLINK_RESET); }, 20, 0, NU_ENABLE_TIMER);
}

void F_IgnoreDone(u16 status, void* c) {
    if (status != 0) {
        MON_CmdEnd(F_Mon(c), status);
        return;
    }
    LCA_HeadTestDataSet(0);
    const u16 st = YEH_TestDataMode(1, c, F_EndStatus);
    if (st != 0) MON_CmdEnd(F_Mon(c), st);
}

int F_HotlinkEndis(MON_CmdContext c) {
    if (!F_HotlinkLink(c)) return 0;
    u32 on = 0;
    MOP_ArgIntegerGet("enable|disable", &on);
    const u16 st = on ? YEH_TestDataMode(0, F_Ctx(c), F_EnableModeDone) : YEH_IgnoreDataFaults(F_Ctx(c), F_IgnoreDone);
    if (st != 0) MON_CmdEnd(c, st);
    return 0;
}

int F_HotlinkReset(MON_CmdContext c) {
    if (!F_HotlinkLink(c)) return 0;
    const u16 st = YEH_TestDataReset(F_Ctx(c), F_EndStatus);
    if (st != 0) MON_CmdEnd(c, st);
    return 0;
}

void F_TestState(u16 status, void* c, u32 state, u32 irqs, u32 faults) {
    const MON_CmdContext m = F_Mon(c);
    if (status == 0) {
        static const char* const names[] = {"Active", "Fault", "Cable"};
        MON_CmdPrintf(m, 1, "\nData State      = %s\n", state < 3 ? names[state] : "???");
        MON_CmdPrintf(m, 1, "Data Count  = %lu IRQs, %lu MB\n", static_cast<unsigned long>(irqs),
                      static_cast<unsigned long>(static_cast<u64>(irqs) * 511u / 16384u));
        MON_CmdPrintf(m, 1, "Fault Count = %u\n", static_cast<unsigned>(faults));
    }
    MON_CmdEnd(m, status);
}

int F_HotlinkStatus(MON_CmdContext c) {
    if (!F_HotlinkLink(c)) return 0;
    const u16 st = YEH_TestDataState(F_Ctx(c), F_TestState);
    if (st != 0) MON_CmdEnd(c, st);
    return 0;
}

// ---- Redirection --------------------------------------------------------------------------
const char F_TELNET_BUSY[] = "Cv2 telnet session underway, 'redirect' commands are not functional\r\n";

bool F_RedirectType(MON_CmdContext c, bool type5) {
    const u32 t = HIM_S.head_type;
    if (t == 2 || t == 3 || (type5 && t == 5)) return true;
    F_Refuse(c, "Command not valid for this head type!");
    return false;
}

// While a telnet session talks to the head console the command cannot act;
// saying success would hide that.
bool F_TelnetBusy(MON_CmdContext c) {
    if (!F_TelnetSession) return false;
    MON_CmdPrintf(c, 1, "%s", F_TELNET_BUSY);
    MON_CmdEnd(c, MON_ERR_CMD_FAILED, "Cv2 telnet session underway");
    return true;
}

struct F_RedirectBlock {
    MON_CmdContext context;
    u32 mode;
    char text[F_LINE + 2];
    u16 length;
};
F_RedirectBlock F_Redirect;

void F_ModeStore(u32 mode);

void F_RedirectDone(u16 status, void*) {
    if (status == 0) F_ModeStore(F_Redirect.mode);
    MON_CmdEnd(F_Redirect.context, status);
}

int F_RedirectSet(MON_CmdContext c, u32 mode) {
    if (!F_RedirectType(c, true) || F_TelnetBusy(c)) return 0;
    F_Redirect.context = c;
    F_Redirect.mode = mode;
    const u16 st = YEH_RedirectMode(static_cast<u16>(mode), nullptr, F_RedirectDone);
    if (st != 0) MON_CmdEnd(c, st);
    return 0;
}

int F_RedirectEndis(MON_CmdContext c) {
    u32 on = 0;
    MOP_ArgIntegerGet("enable|disable", &on);
    return F_RedirectSet(c, on ? 0 : 2);
}
int F_RedirectPass(MON_CmdContext c) { return F_RedirectSet(c, 1); }

int F_Cv2(MON_CmdContext c) {
    if (!F_RedirectType(c, false)) return 0;
    MON_CmdPrintf(c, 1, "Redirection currently %sABLED\n", HIM_S.redirect_mode == 2 ? "DIS" : "EN");
    return MON_CmdEnd(c, 0);
}

void F_Cv2Sent(u16 status, void*) { MON_CmdEnd(F_Redirect.context, status); }

void F_Cv2Send() {
    const u16 st = YEH_RedirectReceive(reinterpret_cast<const u8*>(F_Redirect.text), F_Redirect.length, nullptr,
                                       F_Cv2Sent);
    if (st != 0) MON_CmdEnd(F_Redirect.context, st);
}

void F_Cv2PassDone(u16 status, void*) {
    if (status != 0) {
        MON_CmdEnd(F_Redirect.context, status);
        return;
    }
    F_ModeStore(1);
    F_Cv2Send();
}

int F_Cv2String(MON_CmdContext c) {
    // Any command of the head's own console, under the holder of the head.
    if (PRD_HolderLineRefused(c, PRD_HOLD_HEAD)) return 0;
    if (!F_RedirectType(c, false) || F_TelnetBusy(c)) return 0;
    F_Redirect.context = c;
    F_Redirect.mode = 1;
    // The text is the rest of the line: every word typed after 'string',
    // joined by single spaces, cut at the block's length.
    F_Redirect.text[0] = '\0';
    const u16 words = MOP_ArgCount("text");
    for (u16 i = 0; i < words; ++i) {
        const char* word = MOP_ArgTextGetNth("text", i);
        if (word == nullptr) break;
        const std::size_t used = std::strlen(F_Redirect.text);
        std::snprintf(F_Redirect.text + used, F_LINE + 1 - used, "%s%s", i == 0 ? "" : " ", word);
    }
    std::strcat(F_Redirect.text, "\r");
    F_Redirect.length = static_cast<u16>(std::strlen(F_Redirect.text));
    if (HIM_S.redirect_mode == 1) {
        F_Cv2Send();
        return 0;
    }
    const u16 st = YEH_RedirectMode(1, nullptr, F_Cv2PassDone);
    if (st != 0) MON_CmdEnd(c, st);
    return 0;
}

// ---- Board bridge hooks and the head's console output --------------------------------------
void F_OutputHook(TARNXTELNET_HeadTextOutput receiver, u32) { F_OutputReceiver = receiver; }
}  // namespace

void HIMMOP_SessionHook(u8 on) { F_TelnetSession = on; }

namespace {
void F_LineSent(u16, void*) { NU_Release_Semaphore(&HIM_RedirectSemaphore); }
void F_LineHook(const char* text, u32 length) {
    if (length == 0) return;
    while (NU_Obtain_Semaphore(&HIM_RedirectSemaphore, NU_NO_SUSPEND) == NU_SUCCESS) {
    }
    const u16 st = YEH_RedirectReceive(reinterpret_cast<const u8*>(text), static_cast<u16>(length > 0xFFFF ? 0xFFFF : length),
                                       nullptr, F_LineSent);
    // A head that takes long only delays the session; it is not an error.
    if (st == 0) NU_Obtain_Semaphore(&HIM_RedirectSemaphore, 600);
}

void F_LinePass() {
    F_Line[F_LineLength] = 0;
    if (F_OutputReceiver != nullptr) F_OutputReceiver(F_Line);
    else MON_StringPrint(F_Line);
    F_LineLength = 0;
}

void F_ConsoleOutput(const u8* text, u16 length) {
    for (u16 i = 0; i < length; ++i) {
        if (text[i] == '\r') continue;
        F_Line[F_LineLength++] = static_cast<char>(text[i]);
        if (text[i] == '\n') {
            F_LinePass();
        } else if (F_LineLength >= F_LINE) {
            F_Line[F_LineLength++] = '\n';
            F_LinePass();
        }
    }
    // The head's prompt has no line end.
    if (F_LineLength > 0 && F_Line[F_LineLength - 1] == '~') F_LinePass();
}

void F_NoOp(u16, void*) {}
void F_ConsoleEvent(u16 event) {
    if (event > 2) return;
    if (YEH_RedirectMode(event, nullptr, F_NoOp) == 0) F_ModeStore(event);
}

// ---- The monitor's typing to the head's console ----------------------------------------------
// While the redirect mode is Enable, what is typed on the monitor belongs to
// the head's console: it goes through the same line sender as a telnet
// session's lines, 128 characters at a time; characters left waiting bring
// the monitor back here at its next look.
u8 F_ConsoleInput() {
    // Without a head console on line, or in any other redirect mode, the
    // monitor reads its own lines.
    if (HIM_S.redirect_mode != 0 || !F_ConsolePresent) return 0;
    char text[F_LINE];
    u32 n = 0;
    char c = 0;
    while (n < F_LINE && TARNXDIAG_ConsoleGetChar(&c) == 0) text[n++] = c;
    F_LineHook(text, n);
    return 1;
}

void F_ModeStore(u32 mode) { HIM_S.redirect_mode = mode; }

// ---- Records -------------------------------------------------------------------------------
extern const MOP_Keyword F_EndisRows[];
const MOP_Keyword F_EndisRows[] = {{"enable", "", 1}, {"disable", "", 0}};
const MOP_ArgType F_EndisType = {"enable|disable", nullptr, 2, F_EndisRows, 0, nullptr, 0, nullptr};

const MOP_CmdRecord F_Records[] = {
    {"head", F_Head, nullptr, "Query the exposure head information", 1, FLD},
    {"boot", F_HeadBoot, nullptr, "Download the serial bootloader", 2, FLD, F_Rs422},
    {"brate", nullptr, nullptr, "The baud rate ( 9600, 14400, 19200, 38400, 57600 or 115200 )", 3 | MOP_LEVEL_OPTIONAL,
     FLD, F_Rs422},
    {"baud rate", F_HeadBoot, &MOP_ArgTypeUnsigned, "The baud rate ( 9600, 14400, 19200, 38400, 57600 or 115200 )", 4,
     FLD, F_Rs422},
    {"end", F_HeadEnd, nullptr, "Disable programming mode", 2, FLD, F_Rs422},
    {"erase", nullptr, nullptr, "Erase a section of the flash", 2, FLD, F_Rs422},
    {"code", F_EraseCode, nullptr, "Erase the firmware section of the flash", 3, FLD, F_Rs422},
    {"bundle", F_EraseBundle, nullptr, "Erase the Xilinx bundle section of the flash", 3, FLD, F_Rs422},
    {"init", F_HeadInit, nullptr, "Initialize the exposure head system parameters", 2, FLD},
    {"program", F_HeadProgram, nullptr, "Enable programming mode", 2, FLD, F_Rs422},
    {"read", nullptr, nullptr, "Display the flash memory", 2, FLD, F_Rs422},
    {"offset", nullptr, nullptr, "The flash memory offset", 3, FLD, F_Rs422},
    {"flash offset", nullptr, &MOP_ArgTypeUnsigned, "The flash memory offset", 4, FLD, F_Rs422},
    {"size", nullptr, nullptr, "The flash memory size", 5, FLD, F_Rs422},
    {"flash size", F_HeadRead, &MOP_ArgTypeUnsigned, "The flash memory size", 6, FLD, F_Rs422},
    {"recover", F_HeadRecover, nullptr, "Enable recovery mode", 2, FLD},
    {"test", F_HeadTest, nullptr, "Performs a link test", 2, FLD, F_Rs422},
    {"fload", nullptr, nullptr, "Download a file", 1, FLD},
    {"binary", nullptr, nullptr, "Download a .bin file", 2, FLD, F_Rs422},
    {"head", nullptr, nullptr, "Download to the exposure head", 3, FLD, F_Rs422},
    {"code", F_FloadBinCode, nullptr, "Download firmware using a .bin file", 4, FLD, F_Rs422},
    {"bundle", F_FloadBinBundle, nullptr, "Download a Xilinx bundle using a .bin file", 4, FLD, F_Rs422},
    {"head", nullptr, nullptr, "Download to the exposure head", 2, FLD, F_Rs422},
    {"code", F_FloadHexCode, nullptr, "Download firmware using a .hex file", 3, FLD, F_Rs422},
    {"bundle", F_FloadHexBundle, nullptr, "Download a Xilinx bundle using a .hex file", 3, FLD, F_Rs422},
    {"hotlink", nullptr, nullptr, "Configure the hotlink control mode", 1, FLD, F_Rs422},
    {"endis", nullptr, nullptr, "enable|disable", 2, FLD, F_Rs422},
    {"enable|disable", F_HotlinkEndis, &F_EndisType, "enable|disable", 3, FLD, F_Rs422},
    {"reset", F_HotlinkReset, nullptr, "Reset the status of the hotlink test", 2, FLD, F_Rs422},
    {"status", F_HotlinkStatus, nullptr, "Display the status of the hotlink test", 2, FLD, F_Rs422},
    {"redirect", nullptr, nullptr, "Configure the monitor redirection control mode", 1, FLD},
    {"endis", nullptr, nullptr, "enable|disable", 2, FLD},
    {"enable|disable", F_RedirectEndis, &F_EndisType, "enable|disable", 3, FLD},
    {"pass", F_RedirectPass, nullptr, "Enable passthrough mode", 2, FLD},
    {"passthrough", F_RedirectPass, nullptr, "Enable passthrough mode", 2, FLD},
    {"reset", nullptr, nullptr, "Reset a subsystem", 1, FLD},
    {"head", F_ResetHead, nullptr, "Reset the exposure head", 2, FLD},
    {"cv2", F_Cv2, nullptr, "Query the monitor redirection state", 1, FLD},
    {"string", nullptr, nullptr, "The monitor command", 2, FLD},
    {"text", F_Cv2String, &MOP_ArgTypeString, "The monitor command", 3 | MOP_LEVEL_REPEAT, FLD},
};

}  // namespace

u8 HIMMOP_ManagerRunning = 0;

void HIMMOP_Register(void) {
    HIMMOP_ManagerRunning = 1;
    MOP_CMD_TABLE_REGISTER(F_Records);
    NU_Create_Timer(&F_HotlinkTimer, "HIMCMTMR", [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_HOTLINK_RESET); }, 0, 20, 0,
                    NU_DISABLE_TIMER);
    NU_Create_Timer(&F_ResetLineTimer, "HIMLNTMR",
                    [](UNSIGNED) { HIM_PostNoWait(HIM_MSG_RESET_LINE_TIMEOUT, F_ResetLineWatch); }, 0,
                    F_RESET_LINE_TICKS, 0, NU_DISABLE_TIMER);
}

namespace {
// The reset's context carries the command and how many enables it ends.
void F_HotlinkResetDone(u16 status, void* p) {
    const std::uintptr_t v = reinterpret_cast<std::uintptr_t>(p);
    const MON_CmdContext c = static_cast<MON_CmdContext>(static_cast<u32>(v & 0xFFFFFFFFu));
    for (std::uintptr_t n = v >> 32; n > 0; --n) MON_CmdEnd(c, status);
}
}  // namespace

void HIMMOP_HotlinkResetIssue(void) {
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    const MON_CmdContext c = F_HotlinkContext;
    const u32 n = F_HotlinkWaiting;
    F_HotlinkContext = -2;
    F_HotlinkWaiting = 0;
    NU_Control_Interrupts(level);
    if (c == -2 || n == 0) return;
    static_assert(sizeof(std::uintptr_t) >= 8, "the reset's context holds the command and the count");
    const std::uintptr_t packed = static_cast<std::uintptr_t>(n) << 32 | static_cast<u32>(c);
    const u16 st = YEH_TestDataReset(reinterpret_cast<void*>(packed), F_HotlinkResetDone);
    if (st != 0)
        for (u32 i = 0; i < n; ++i) MON_CmdEnd(c, st);
}

void HIMMOP_RedirectHandlersInstall(void) {
    YEH_RedirectHandler(F_ConsoleOutput);
    YEH_RedirectEvent(F_ConsoleEvent);
}

void HIMMOP_InputHookInstall(void) { MON_InputHookSet(F_ConsoleInput); }

void HIMMOP_HooksInstall(u32 head_type) {
    // Only a head on line of a type with a text console and firmware
    // downloads gets the bridge's hooks; for any other the bridge has none,
    // so it neither starts a download nor opens a head session.
    const bool kind = HIM_S.online != 0 && (head_type == 2 || head_type == 3 || head_type == 5);
    TARNXTELNET_HeadInfoSet(kind ? HIM_FtpDownloadRequest : nullptr);
    // A simulated head has no console to reach: the bridge then says the head
    // is not present rather than failing a redirection.
    const bool console = kind && !HIM_S.simulated;
    TARNXTELNET_HeadOutputHookSet(console ? F_OutputHook : nullptr);
    TARNXTELNET_HeadStateHookSet(console ? HIMMOP_SessionHook : nullptr);
    TARNXTELNET_HeadLineHookSet(console ? F_LineHook : nullptr);
    F_ConsolePresent = console ? 1 : 0;
    if (!console) {
        F_OutputReceiver = nullptr;
        F_TelnetSession = 0;
    }
}

void HIMMOP_ProgramOperationEnded(void) {
    const MON_CmdContext c = F_EndWaiting;
    if (c == -2) return;
    F_EndWaiting = -2;
    F_HeadEndNow(c);
}

void HIMMOP_ProgramModeReached(void) {
    F_ProgramRequested = 0;
    const u16 st = HIMPROG_LinkSetUp();
    if (st != 0) {
        VBS_Printf(HIM_VBS_CUSTOMER, "Could not setup head serial link for programming!\n");
        HIM_Report(st);
    } else if (HIM_S.reset_in_progress == 0) {
        // A download may boot the head only once its reset line is released.
        HIMFTP_EventSet(HIM_EVENT_FTP_PROGRAM_MODE);
    }
    if (!F_DeferredBoot) return;
    F_DeferredBoot = 0;
    const MON_CmdContext running = F_Take(F_DeferredContext);
    F_Pending(F_DeferredContext, running, HIMPROG_Boot(F_DeferredBaud));
    F_DeferredContext = -2;
}

void HIMMOP_ResetLinePreempt(void) { F_Preempt(); }

void HIMMOP_ResetLineWatchStop(void) {
    F_ResetLineWatch = 0;
    NU_Control_Timer(&F_ResetLineTimer, NU_DISABLE_TIMER);
}

void HIMMOP_ResetLineTimeout(u32 watch) {
    if (watch == 0 || watch != F_ResetLineWatch) return;
    F_ResetLineWatch = 0;
    const MON_CmdContext c = HIM_S.pending_context;
    if (c == -2) return;
    HIM_S.pending_context = -2;
    HIM_S.reset_lapsed = HIM_S.reset_count;
    MON_CmdEnd(c, HIM_S.link_type == 2 ? HIM_ERR_NO_FIBER_HEAD : HIM_ERR_NO_SERIAL_HEAD);
}

u16 HIM_LineQueueRefusal(s32 context) {
    // Without the head manager (a start-up that leaves it out) nothing is
    // posted, and there is no queue to ask.
    if (!HIM_S.initialized) return 0;
    return MON_CmdQueueRefusal(context, static_cast<u32>(HIM_QueueRoomGet()), HIM_LINE_RESERVE, "head manager");
}
