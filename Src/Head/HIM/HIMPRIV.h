// Private parts of the head manager.
#pragma once
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Head/HIM/HIM.h"
#include "Head/YEH/YEH.h"
#include "Platform/Kernel/KERNEL.h"

enum : u32 {
    HIM_MSG_FIBER_DETECTED = 13701,
    HIM_MSG_FIBER_LOST = 13702,
    HIM_MSG_RESET_BINARY = 13703,
    HIM_MSG_RESET_FINISH = 13704,
    HIM_MSG_RESET_RECOVER = 13705,
    HIM_MSG_RESET_SIMULATE = 13706,
    HIM_MSG_RESET_PROGRAM = 13707,
    HIM_MSG_STATE_CHANGE = 13708,
    HIM_MSG_READY = 13709,
    HIM_MSG_FATAL_FAULT = 13710,
    HIM_MSG_ABORT = 13711,
    HIM_MSG_ABORT_CLEARED = 13712,
    HIM_MSG_DETECT_TIMEOUT = 13713,
    HIM_MSG_WRITE_LASER_DONE = 13714,
    HIM_MSG_STROKE_DONE = 13715,
    HIM_MSG_FOCUS_DONE = 13716,
    HIM_MSG_SAFETY_LOOP = 13717,
    HIM_MSG_PROG_PERCENT = 13718,     // loader progress (percent)
    HIM_MSG_PROG_LOADED = 13719,      // the loader runs
    HIM_MSG_PROG_ABORT = 13720,       // (error, argument, argument)
    HIM_MSG_PROG_RESULT = 13721,      // the head's program result
    HIM_MSG_PROG_FILE_DONE = 13723,   // the whole file arrived, checksum equal
    HIM_MSG_PROG_MISMATCH = 13724,    // (file checksum, computed sum)
    HIM_MSG_PROG_FLASH_WORDS = 13725, // flash words wait in the ring
    HIM_MSG_PROG_FLASH_FAIL = 13726,  // (status)
    HIM_MSG_PROG_ERASED = 13727,
    HIM_MSG_PROG_TEST = 13728,        // (expected, received, length); all 0: passed
    HIM_MSG_POWER = 13729,
    HIM_MSG_PROG_FTP_BYTES = 13730,   // FTP progress (bytes)
    HIM_MSG_HOTLINK_RESET = 13731,  // "HIMCMTMR" expired: reset the test-data counters
    HIM_MSG_RESET_LINE_TIMEOUT = 13732,  // "HIMLNTMR" expired: (the watch it was started for)
};

struct HIM_State {
    u32 head_type = 3;
    u32 link_type = 0;
    u32 mode = 4;
    u32 state = 6;
    u32 redirect_mode = 2;
    u32 safety_loop = 0;
    u32 build_kind = 0;
    u32 model = 0;
    u16 fw_major = 0, fw_minor = 0, fw_letter = 0;
    u32 data_block_size = 0;
    char serial[10] = {};
    u8 capability = 0;
    u8 capabilities[28] = {};
    u8 online = 0;
    u8 simulated = 0;
    u8 reset_in_progress = 0;
    // The mode the reset in progress takes the head into, and a reset of
    // another mode asked meanwhile: the last one asked, started once that
    // reset is over (255: none).
    u32 reset_mode = 255;
    u32 reset_next = 255;
    // Counts the resets started; a state notice carries the count it was
    // made under, and one made before the latest reset is overtaken.
    u32 reset_count = 0;
    // The count of the reset a line stopped waiting for at its time-out: the
    // head coming on line late under it ends no later line.
    u32 reset_lapsed = 0xFFFFFFFFu;
    u8 power_off_fault = 0;
    u8 override_keyswitch = 0;
    u16 fault = 0;
    u16 abort_codes[4] = {};  // types 0, 19, 3, 25
    u32 faults_dropped = 0;
    u16 interface_failures = 0;
    u32 last_failure_us = 0;
    u16 protocol = 0;
    s32 blp_offset = 10000;
    s32 blp_range = 10000;
    u8 link_watch = 0;
    u8 fiber_detected = 0;
    u32 fiber_address = 0;
    s32 pending_context = -2;
    u8 reset_made = 0;
    u8 initialized = 0;  // the task and its queue exist
};
extern HIM_State HIM_S;
extern NU_QUEUE HIM_MainQueue;
extern MSG_Held HIM_MainHeld;  // what timers and HISRs posted while the queue was full
extern NU_TIMER HIM_ResetTimer;
extern NU_TIMER HIM_AbortTimer;
extern NU_TIMER HIM_DetectTimer;

#define HIM_VBS_CUSTOMER (0x8000u | HIM_SUBSYSTEM_ID)
#define HIM_VBS_SERVICE (0xC000u | HIM_SUBSYSTEM_ID)
#define HIM_VBS_EXPERT (0xE000u | HIM_SUBSYSTEM_ID)
#define HIM_VBS_DEBUG (0xF000u | HIM_SUBSYSTEM_ID)

// The head manager's error table (also for tests that run the programming
// link without the whole head manager).
u16 HIMINIT_ErrorsRegister(void);
[[noreturn]] void HIM_Fatal(s32 code, const char* file, u32 line);
// From the head manager task itself the message never waits (held while
// the queue is full); from any other task it waits for room.
void HIM_Post(u32 code, u32 p1 = 0, u32 p2 = 0, u32 p3 = 0);
// Room left in the head manager's queue for a console line: its free
// entries less what is held beside it.
UNSIGNED HIM_QueueRoomGet(void);
// A line that posts to the head manager is refused (33525) once only this
// room is left. Each reset taken puts two or three notices of its own back
// on the queue (held beside it once it is full, and then behind the held
// ones until they are worked off): the lines taken must leave room for
// their notices, the timers' and the head's own reports.
#define HIM_LINE_RESERVE 30
extern NU_TASK HIM_MainTask;
void HIM_PostNoWait(u32 code, u32 p1 = 0, u32 p2 = 0, u32 p3 = 0);
// A progress notice: where the held room is full as well it is dropped (the
// next one says more), never a fatal error.
void HIM_PostProgressNoWait(u32 code, u32 p1);
VOID HIMCORE_Task(UNSIGNED argc, VOID* argv);
// The head API's state notice (mode, state, type): posted to the head
// manager with the count of resets it was made under.
void HIMCORE_HeadStateNotify(u32 mode, u32 state, u32 type);
VOID HIMCORE_LinkWatchTask(UNSIGNED argc, VOID* argv);
VOID HIMCORE_DownloadTask(UNSIGNED argc, VOID* argv);
void HIMCORE_AbortFunction(u32 type, u16 code);
void HIMCORE_HandlersInstall(void);
void HIMAPI_Reset(void);
void HIM_Report(u16 status);
// Notification tables (HIMAPI).
void HIMAPI_HeadStateNotify(const HIM_HeadInfo* info);
void HIMAPI_HeadFaultNotify(u16 code, u8 fatal);
void HIMAPI_WriteLaserNotify(u16 status);
void HIMAPI_StrokeBalanceNotify(u16 status);
void HIMAPI_FocusNotify(u16 status);
u16 HIM_PlotCommandRequestQuiet(u32 command);
const char* HIM_Text(u32 table, u32 code);
enum : u32 { HIM_T_MODE, HIM_T_STATE, HIM_T_TYPE, HIM_T_REDIRECT, HIM_T_SAFETY, HIM_T_BUILD, HIM_T_MODEL, HIM_T_LINK };

// Monitor commands and console hooks (HIMMOP).
void HIMMOP_Register(void);
void HIMMOP_HotlinkResetIssue(void);
// Board bridge hooks (FTP download start, head console) for a head on line
// of types 2, 3 and 5, cleared otherwise.
void HIMMOP_HooksInstall(u32 head_type);
// Start-up: the head console's output and redirect-event handlers of the head API.
void HIMMOP_RedirectHandlersInstall(void);
// Start-up: the monitor input hook that hands typing to the head console
// while the redirect mode is Enable.
void HIMMOP_InputHookInstall(void);
// The bridge's session hook: 1 while a telnet session uses the head console.
void HIMMOP_SessionHook(u8 on);
// A programming step has ended: a 'head end' that waited for it closes the link.
void HIMMOP_ProgramOperationEnded(void);
// The head came on line in programming mode: a deferred 'head boot' starts.
void HIMMOP_ProgramModeReached(void);
// A reset the simulation switch posts takes over from the reset line
// waiting for the head, as a later reset line does: that line ends 46704.
void HIMMOP_ResetLinePreempt(void);
// The reset line waiting for the head has ended: its time-out is stopped.
void HIMMOP_ResetLineWatchStop(void);
// "HIMLNTMR" expired for the watch `watch`: the reset line still waiting
// under it fails (head manager task).
void HIMMOP_ResetLineTimeout(u32 watch);

// Programming link (HIMDLD): 0 closed, 1 port open, 2 loader running, 3 transfer.
u32 HIMPROG_StateGet(void);
// Opens the head port for the bootloader (state 1); called when the head is on
// line in programming mode.
u16 HIMPROG_LinkSetUp(void);
// Benchmarks only: sets the programming state without a loader download.
void HIMPROG_StateForce(u32 state);
u16 HIMPROG_LinkClose(void);
u16 HIMPROG_Boot(u32 baud);
u16 HIMPROG_FileTransfer(u32 format);
u16 HIMPROG_Erase(u32 section);
u16 HIMPROG_FlashRead(u32 offset, u32 count);
u16 HIMPROG_LinkTest(void);
// True while an operation runs (until the manager task has handled its end).
u8 HIMPROG_Busy(void);
// True from a step's start until the manager task has ended it.
u8 HIMPROG_OperationRunning(void);
// Status the last operation ended with.
u16 HIMPROG_LastStatus(void);
// Messages 13718-13728 and 13730, handled in the head manager task.
void HIMPROG_Message(u32 code, const u32* p);
// A file transfer fed by the caller instead of the console (FTP).
u16 HIMPROG_FtpTransferStart(u32 format);
// The file receive machine wants more bytes.
u8 HIMPROG_DataRequested(void);
// Hands up to 256 bytes to the file receive machine.
void HIMPROG_DataFeed(const u8* bytes, u32 count);
// Feeds the next 256 bytes of an open file; false at its end or on a read
// error.
struct YFS_FileHandle;
bool HIMPROG_FileChunkFeed(YFS_FileHandle* h);
// Sends a binary image file from the calling task: transfer set-up (format
// 0, 1 or 4), the file fed as the machine asks; returns when it is all fed.
u16 HIMPROG_FileSend(const char* path, u32 format);
// The download task's events (FTP steps).
void HIMFTP_EventSet(u32 bits);
// An FTP download's progress: one running count of the bytes checked, of the
// loader and of the image sent, against the head type's nominal size; each
// new whole percent below 100 goes to the bridge's progress handle.
void HIMFTP_ProgressStart(u32 handle);
void HIMFTP_ProgressAdd(u32 bytes);
void HIMFTP_ProgressStop(void);
u8 HIMFTP_ProgressActive(void);
// Bytes counted by the last download, and the last percent it reported.
u32 HIMFTP_ProgressCountGet(u32* percent);
// Set once the head manager runs (its task takes resets).
extern u8 HIMMOP_ManagerRunning;

// Download task ("HIMEVNT"): a drop admitted by HIM_FtpDownloadRequest.
#define HIM_EVENT_FTP_START 0x01u
#define HIM_EVENT_FTP_VERIFIED 0x02u
#define HIM_EVENT_FTP_PROGRAM_MODE 0x04u
#define HIM_EVENT_FTP_LOADED 0x08u
#define HIM_EVENT_FTP_TRANSFER 0x10u
#define HIM_EVENT_FTP_PROGRAMMED 0x20u
#define HIM_EVENT_FTP_CLEANUP 0x40u
#define HIM_EVENT_FTP_ALL 0x7Fu
// Runs the steps whose events are in `bits`; download task.
void HIMFTP_Steps(u32 bits);
// True while a drop is being worked on.
u8 HIMFTP_Active(void);
// Gives the drop up (46711), reports it and cleans up.
void HIMFTP_Abandon(void);
