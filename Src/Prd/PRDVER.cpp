// The version manager: a list of version texts of every component of the
// machine kept in component order, printed once every required component has
// reported, then every 12 hours and on request.
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/UTL/UTL.h"
#include "Core/VBS/VBS.h"
#include "Platform/Kernel/KERNEL.h"
#include "Prd/PRD.h"
#include "Prd/PRDPRIV.h"

namespace {

// Keeps version texts in a sorted linked list and prints them from a task that sleeps on an event
// group. Each node carries its text in its own tail, and adding an entry with the same id, class
// and key replaces the old node. Other code reports progress by setting target bits; the task
// collects them and prints when the set is complete, while a timer asks for prints through the
// same event group. Required targets must be declared before the task starts reading them, and
// targets set before PRDVER_Initialize has finished are dropped.
struct F_Entry {
    F_Entry* next;
    u32 version_class;
    u16 id;
    u32 key;
    char text[1];  // the text runs on past the record
};

const char F_File[] = "PRDVER";

constexpr u32 F_STACK_SIZE = 3072;
constexpr UNSIGNED F_FIRST_PRINT_TICKS = 2400;     // two minutes
constexpr UNSIGNED F_PERIOD_TICKS = 864000;        // twelve hours
constexpr u32 F_ALWAYS_TARGETS = PRD_VTARGET_TELNET | PRD_VTARGET_WORKSTATION;
constexpr u32 F_COMMAND_TARGETS = PRD_VTARGET_PRINT | PRD_VTARGET_SATELLITES | PRD_VTARGET_MAIN;
constexpr u32 F_BUILD_NUMBER = 16679;
constexpr u32 F_BASELINE_NUMBER = 3715;
const char F_BaselineDate[] = "Apr 10 2006";
// Context of the list's prints: they are nobody's command output.
constexpr MON_CmdContext F_UNSOLICITED = 0;
constexpr VBS_Code F_DEBUG = VBS_DEBUG | PRD_SUBSYSTEM_ID;

const char* const F_ClassNames[] = {"SYSTEM", "ZUL", "TARN", "KRV", "MORVEN", "SOLMAR", "HARVID", "NK5", "SAT", "HEAD"};
const char* const F_KeyNames[] = {"Product Name",     "Customer Name", "Serial Number", "Control Board",
                                  "Main Version",     "Build Number",  "Build Date",    "Baseline Version",
                                  "BBR Version",      "Bootloader Version", "Boot Version", "POST Version",
                                  "Xilinx Version",   "HCS12 Version", "OVWR Version"};

F_Entry* F_Head = nullptr;
// Bit 0x1 lets the task go on to print at all; 0x2, 0x4 and 0x8 add targets for the first list to
// wait for.
u32 F_Required = 0;
u8 F_Output = 1;
u8 F_Started = 0;

NU_EVENT_GROUP F_Events;
NU_TIMER F_Timer;
NU_TASK F_Task;

// The id weighs most, so entries of one id stand together: class 3, id 0x10, key 5 gives
// 0x00100305. Class and key count with their low 8 bits only and must stay below 256 to remain
// distinct.
u32 F_SortKey(u32 version_class, u16 id, u32 key) {
    return (static_cast<u32>(id) << 16) | ((version_class & 0xFFu) << 8) | (key & 0xFFu);
}

// Only sets a bit and leaves the printing to the task, because a timer's expiration routine must
// not suspend.
void F_TimerExpire(UNSIGNED) { ERR_NUC_NOFAIL(NU_Set_Events(&F_Events, PRD_VTARGET_PRINT, NU_OR), F_File); }

void F_TaskEntry(UNSIGNED, VOID*) {
    const u16 status = PRDVER_MainVersionsRegister();
    if (status != 0) ERR_UnsolicitedReport(status, ERR_CLASS_FROM_TABLE);
    TARNXVERS_VersionsRegister();
    TARNXVERS_SatelliteVersionsRegister();
    // Without bit 0x1 the task ends here: the entries are registered and can be read, but no list
    // is printed by itself.
    if ((F_Required & 0x1u) == 0) return;

    // Should some target never occur, this timer still brings a list after 2400 ticks, through the
    // PRINT branch below.
    ERR_NUC_NOFAIL(NU_Reset_Timer(&F_Timer, F_TimerExpire, F_FIRST_PRINT_TICKS, F_PERIOD_TICKS, NU_ENABLE_TIMER),
                   F_File);
    u32 targets = PRDVER_InitialTargetsGet();
    u32 seen = 0;
    for (;;) {
        UNSIGNED received = 0;
        // Any single bit wakes the task and is consumed, so targets arriving one by one have to be
        // gathered in seen.
        ERR_NUC_NOFAIL(NU_Retrieve_Events(&F_Events, targets | F_COMMAND_TARGETS, NU_OR_CONSUME, &received,
                                          NU_SUSPEND),
                       F_File);
        seen |= static_cast<u32>(received);
        VBS_Printf(F_DEBUG, "Version manager trigger mask = %08lXh\n", seen);
        if ((seen & targets) == targets) {
            VBS_Printf(F_DEBUG, "All required initial version targets occurred\n");
            PRDVER_ListPrint();
            // The kernel resets only a disabled timer, so it is stopped first. The next periodic
            // print then comes a full period after this list.
            ERR_NUC_NOFAIL(NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER), F_File);
            ERR_NUC_NOFAIL(NU_Reset_Timer(&F_Timer, F_TimerExpire, F_PERIOD_TICKS, F_PERIOD_TICKS, NU_ENABLE_TIMER),
                           F_File);
            // From now on the telnet and workstation targets together bring a fresh list, whatever
            // the first one had to wait for.
            targets = F_ALWAYS_TARGETS;
            seen = 0;
        } else if ((received & PRD_VTARGET_PRINT) != 0) {
            VBS_Printf(F_DEBUG, "Periodic versioner output display\n");
            PRDVER_ListPrint();
        } else if ((received & PRD_VTARGET_SATELLITES) != 0) {
            VBS_Printf(F_DEBUG, "Update satellite component versions\n");
            // 40 ticks are two seconds, as 2400 ticks are two minutes.
            NU_Sleep(40);
            TARNXVERS_SatelliteVersionsRegister();
        } else if ((received & PRD_VTARGET_MAIN) != 0) {
            VBS_Printf(F_DEBUG, "Update main component versions\n");
            TARNXVERS_VersionsRegister();
        }
    }
}

}  // namespace

// ---- Start-up --------------------------------------------------------------------

void PRDVER_Initialize(void) {
    ERR_NUC_NOFAIL(NU_Create_Event_Group(&F_Events, "PRDVEREV"), F_File);
    // Created disabled, so that the task can reset it with its own times. Event group and timer
    // must both exist before the task that uses them.
    ERR_NUC_NOFAIL(NU_Create_Timer(&F_Timer, "PRDVERTM", F_TimerExpire, 1, F_FIRST_PRINT_TICKS, F_PERIOD_TICKS,
                                   NU_DISABLE_TIMER),
                   F_File);
    void* stack = nullptr;
    ERR_NOFAIL(UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA), F_File);
    ERR_NUC_NOFAIL(NU_Create_Task(&F_Task, "PRDVERTK", F_TaskEntry, 0, nullptr, stack, F_STACK_SIZE, 100, 0,
                                  NU_PREEMPT, NU_START),
                   F_File);
    // Set last: PRDVER_TargetSet touches the event group only when this is 1.
    F_Started = 1;
}

// ---- Entries --------------------------------------------------------------------------

u16 PRDVER_EntryAdd(u32 version_class, u16 id, u32 key, const char* text) {
    if (text == nullptr) text = "";
    const std::size_t length = std::strlen(text);
    // The node is ready before the list is touched, so that no kernel call
    // lies between reading and relinking the list.
    void* memory = nullptr;
    // The record's own text[1] already has room for the terminator, so adding the bare length is
    // enough: "1.02" adds 4 bytes, and 5 are copied.
    ERR_NOFAIL(UTL_BufferFalloc(&memory, static_cast<u32>(sizeof(F_Entry) + length), NU_NO_SUSPEND, 0xAA),
               F_File);
    F_Entry* node = static_cast<F_Entry*>(memory);
    node->version_class = version_class;
    node->id = id;
    node->key = key;
    std::memcpy(node->text, text, length + 1);

    const u32 sort_key = F_SortKey(version_class, id, key);
    // Walking the address of each link, not the node, makes insertion at the head the same as
    // insertion further down.
    F_Entry** link = &F_Head;
    while (*link != nullptr && F_SortKey((*link)->version_class, (*link)->id, (*link)->key) < sort_key)
        link = &(*link)->next;
    F_Entry* replaced = nullptr;
    if (*link != nullptr && F_SortKey((*link)->version_class, (*link)->id, (*link)->key) == sort_key) {
        replaced = *link;
        node->next = replaced->next;
    } else {
        node->next = *link;
    }
    *link = node;
    // Freed only after the new node has taken its place, so the list never leads to freed memory.
    // A pointer that PRDVER_EntryGet gave out for the old text ends here.
    if (replaced != nullptr) ERR_NOFAIL(UTL_BufferFree(replaced), F_File);
    return 0;
}

// Hands out a pointer into the node, not a copy; it holds until the entry is replaced. A null text
// just asks whether the entry exists.
u16 PRDVER_EntryGet(u32 version_class, u16 id, u32 key, char** text) {
    for (F_Entry* e = F_Head; e != nullptr; e = e->next) {
        if (e->version_class == version_class && e->id == id && e->key == key) {
            if (text != nullptr) *text = e->text;
            return 0;
        }
    }
    return PRD_ERR_VERSION_NOT_REGISTERED;
}

// Counts from the head on each call and copies the entry out, so the caller keeps no pointer into
// the list. False means that index is past the end.
bool PRDVER_EntryAt(u32 index, u32* version_class, u16* id, u32* key, char* text, u32 size) {
    const F_Entry* e = F_Head;
    for (u32 i = 0; e != nullptr && i < index; ++i) e = e->next;
    if (e == nullptr) return false;
    *version_class = e->version_class;
    *id = e->id;
    *key = e->key;
    if (size != 0) {
        // strncpy adds no terminator when the text fills the space, so the last byte is set by
        // hand: size 4 turns "12345" into "123". A size of 0 leaves text untouched.
        std::strncpy(text, e->text, size - 1);
        text[size - 1] = '\0';
    }
    return true;
}

// ---- Targets ----------------------------------------------------------------------------

u16 PRDVER_TargetsRequire(u32 bits) {
    // Bits add up over calls. The task reads them once as it starts up, so later ones do not
    // change what the first list waits for.
    F_Required |= bits;
    return 0;
}

u32 PRDVER_InitialTargetsGet(void) {
    u32 targets = F_ALWAYS_TARGETS;
    if ((F_Required & 0x2u) != 0) targets |= PRD_VTARGET_HEAD;
    // This mask holds two bits, and both have to occur before the first list is complete.
    if ((F_Required & 0x4u) != 0) targets |= 0x018u;
    if ((F_Required & 0x8u) != 0) targets |= PRD_VTARGET_PRODUCT_NAME;
    return targets;
}

u16 PRDVER_TargetSet(u32 bits) {
    if (F_Started == 0) return 0;
    ERR_NUC_NOFAIL(NU_Set_Events(&F_Events, bits, NU_OR), F_File);
    return 0;
}

// ---- Output -------------------------------------------------------------------------------

void PRDVER_OutputSet(u8 on) { F_Output = on != 0 ? 1 : 0; }
u8 PRDVER_OutputGet(void) { return F_Output; }

const char* PRDVER_ClassName(u32 version_class) {
    return version_class < sizeof F_ClassNames / sizeof F_ClassNames[0] ? F_ClassNames[version_class] : "???";
}

const char* PRDVER_KeyName(u32 key) {
    return key < sizeof F_KeyNames / sizeof F_KeyNames[0] ? F_KeyNames[key] : "Unknown";
}

void PRDVER_ListPrint(void) {
    // Silences the list only; the task and its timer carry on, and entries are still kept up to
    // date.
    if (F_Output == 0) return;
    MON_CmdPrintf(F_UNSOLICITED, 0, "*****Version Info Start*****\n");
    // Each line is copied out of the list before it is printed: a print may
    // let another task replace (and free) entries meanwhile.
    u32 version_class = 0;
    u16 id = 0;
    u32 key = 0;
    char text[MON_TEXT_MAX + 1];
    for (u32 index = 0; PRDVER_EntryAt(index, &version_class, &id, &key, text, sizeof text); ++index)
        MON_CmdPrintf(F_UNSOLICITED, 0, "%-6s %02lXh %-18s = %s\n", PRDVER_ClassName(version_class),
                      static_cast<u32>(id), PRDVER_KeyName(key), text);
    MON_CmdPrintf(F_UNSOLICITED, 0, "*****Version Info End*****\n");
}

// ---- Main component versions ----------------------------------------------------------------

u32 PRDVER_MainClassGet(void) {
    PRD_BoardVersion board{};
    // A failed board read ends up as ZUL too, so there is always a class to file the entries
    // under.
    if (PRD_BoardVersionGet(&board) == 0 && board.board_type == PRD_BOARD_TYPE_TARN) return PRD_VCLASS_TARN;
    return PRD_VCLASS_ZUL;
}

u16 PRDVER_MainVersionsRegister(void) {
    const u32 main_class = PRDVER_MainClassGet();
    char text[64];
    PRD_BoardVersion board{};
    u16 status = PRD_BoardVersionGet(&board);
    // An early return leaves the later entries unregistered, serial number and customer included;
    // F_TaskEntry reports the status and carries on.
    if (status != 0) return status;
    // The minor number is padded to two digits: 3 and 7 become "3.07".
    UTL_Snprintf(text, sizeof text, "%lu.%02lu", static_cast<u32>(board.major), static_cast<u32>(board.minor));
    PRDVER_EntryAdd(main_class, 0, PRD_VKEY_CONTROL_BOARD, text);

    PRD_FirmwareVersion firmware{};
    status = PRD_FirmwareVersionGet(&firmware);
    if (status != 0) return status;
    UTL_Snprintf(text, sizeof text, "%lu.%02lu.%02lu %s", static_cast<u32>(firmware.major),
                 static_cast<u32>(firmware.minor), static_cast<u32>(firmware.revision), "Production");
    PRDVER_EntryAdd(main_class, 0, PRD_VKEY_MAIN_VERSION, text);
    if (F_BUILD_NUMBER != 0) {
        UTL_Snprintf(text, sizeof text, "%05lu", F_BUILD_NUMBER);
        PRDVER_EntryAdd(main_class, 0, PRD_VKEY_BUILD_NUMBER, text);
    }
    PRDVER_EntryAdd(main_class, 0, PRD_VKEY_BUILD_DATE, firmware.build_date_time);
    UTL_Snprintf(text, sizeof text, "%lu %s", F_BASELINE_NUMBER, F_BaselineDate);
    PRDVER_EntryAdd(main_class, 0, PRD_VKEY_BASELINE, text);

    char* serial = nullptr;
    char* customer = nullptr;
    PRD_SerialNumberGet(&serial);
    PRD_CustomerNameGet(&customer);
    // A pointer still null after the calls above is stored as an empty text, so both lines appear
    // in the list anyway.
    PRDVER_EntryAdd(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_SERIAL_NUMBER, serial);
    PRDVER_EntryAdd(PRD_VCLASS_SYSTEM, 0, PRD_VKEY_CUSTOMER_NAME, customer);
    return 0;
}
