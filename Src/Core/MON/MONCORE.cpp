// The monitor's tasks: the console task with its line editor, the log task
// that writes other tasks' output between typed lines, the input helper, the
// input HISR and the keyboard time-out timer.
#include <cctype>
#include <cstring>

#include "Board/TARNX/TARNX.h"
#include "Core/ERR/ERR.h"
#include "Core/MON/MONPRIV.h"
#include "Core/MOP/MOP.h"
#include "Core/MSG/MSG.h"
#include "Core/NUC/NUC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "Prd/PRD.h"

MON_CmdItem* MON_CmdList = nullptr;

namespace {

// A line running on the monitor task, and whether Esc ended its output.
u8 F_CmdRunning;
u8 F_CmdStopped;

// ---- The monitor's own command list -----------------------------------------------------
void F_HelpItem(const char* line);

MON_CmdItem F_HelpCmd = {nullptr, "help", "list commands or show syntax", "[<command>]", nullptr, F_HelpItem, 0};

// Copies the n-th blank-separated word of a line (0 is the first), lower-cased.
bool F_Word(const char* line, u32 n, char* word, u32 size) {
    const char* p = line;
    for (u32 i = 0;; ++i) {
        while (*p == ' ' || *p == '\t') ++p;
        if (*p == '\0') return false;
        const char* start = p;
        while (*p != '\0' && *p != ' ' && *p != '\t') ++p;
        if (i == n) {
            u32 length = static_cast<u32>(p - start);
            if (length >= size) length = size - 1;
            for (u32 k = 0; k < length; ++k)
                word[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(start[k])));
            word[length] = '\0';
            return true;
        }
    }
}

MON_CmdItem* F_ItemFind(const char* name) {
    for (MON_CmdItem* item = MON_CmdList; item != nullptr; item = item->next)
        if (std::strcmp(item->name, name) == 0) return item;
    return nullptr;
}

void F_HelpItem(const char* line) {
    char word[MON_LINE_SIZE + 1];
    const bool has_word = F_Word(line, 1, word, sizeof word);
    if (has_word) {
        const MON_CmdItem* item = F_ItemFind(word);
        if (item != nullptr) {
            MON_Printf("Command: %s - %s\n", item->name, item->help);
            MON_Printf("Syntax:  %s %s\n", item->name, item->syntax);
            if (item->syntax2 != nullptr) MON_Printf("         %s %s\n", item->name, item->syntax2);
            return;
        }
        // "help <word>" that the parser did not take: show the tree's word list.
        // ("help" alone has shown it already on its way through the parser.)
        MOP_LineExecute("help");
    }
    // Items in alphabetical order, four to a line.
    const MON_CmdItem* sorted[32];
    u32 count = 0;
    for (const MON_CmdItem* item = MON_CmdList; item != nullptr && count < 32; item = item->next) {
        if (item->engineering_only && !MON_Data.engineering_access) continue;
        u32 at = count++;
        while (at > 0 && std::strcmp(sorted[at - 1]->name, item->name) > 0) {
            sorted[at] = sorted[at - 1];
            --at;
        }
        sorted[at] = item;
    }
    MON_Printf("Available commands:\n");
    char row[4 * 16 + 2];
    u32 length = 0;
    for (u32 i = 0; i < count; ++i) {
        char cell[17];
        UTL_Snprintf(cell, sizeof cell, "%-12.12s    ", sorted[i]->name);
        std::memcpy(row + length, cell, 16);
        length += 16;
        if ((i % 4) == 3 || i + 1 == count) {
            row[length++] = '\n';
            row[length] = '\0';
            MON_Printf("%s", row);
            length = 0;
        }
    }
    MON_Printf("\n\n");
    MON_Printf("\tUse `help <command>' for short description and syntax.\n");
    MON_Printf("\n");
}

// ---- Line editor helpers --------------------------------------------------------------------
bool F_AfterReturn = false;  // the last key ended a line with a carriage return

void F_Store(char key) {
    MON_Data.line[MON_Data.write_position++] = key;
    ++MON_Data.count;
    MON_Echo(key);
}

bool F_LineIsBlank(const char* line) {
    for (const char* p = line; *p != '\0'; ++p)
        if (*p != ' ' && *p != '\t') return false;
    return true;
}

void F_Greeting(void) {
    PRD_FirmwareVersion version = {};
    if (PRD_FirmwareVersionGet(&version) != 0) {
        version = PRD_FirmwareVersion{};
        version.title = "";
    }
    const char* title = (version.title != nullptr) ? version.title : "";
    MON_Printf("\r\n");
    MON_Printf("NT-");
    if (MON_BUILD_NUMBER != 0)
        MON_Printf("%s Firmware Diagnostic Monitor\nVersion: %d.%02d.%02d Build No: %05u Date: %s %s\n", title,
                   static_cast<s32>(version.major), static_cast<s32>(version.minor),
                   static_cast<s32>(version.revision), MON_BUILD_NUMBER, MON_Data.build_date, MON_Data.build_time);
    else
        MON_Printf("%s Firmware Diagnostic Monitor Version: %d.%02d.%02d Date: %s %s\n", title,
                   static_cast<s32>(version.major), static_cast<s32>(version.minor),
                   static_cast<s32>(version.revision), MON_Data.build_date, MON_Data.build_time);
    MON_Printf("Built using %s\n", MON_BASELINE);
    char* serial = nullptr;
    PRD_SerialNumberGet(&serial);
    if (serial != nullptr && serial[0] != '\0')
        MON_Printf("Machine Serial Number:  %s\n", serial);
    else
        MON_Printf("%s**Not Available**\n", "Machine Serial Number:  ");
}

u32 F_QueueFree(void) {
    UNSIGNED messages = 0;
    if (!KRN_QueueMessages(&MON_OutputQueue, &messages)) return MON_QUEUE_ENTRIES;
    return (messages >= MON_QUEUE_ENTRIES) ? 0 : static_cast<u32>(MON_QUEUE_ENTRIES - messages);
}

}  // namespace

void MON_CmdListLink(void) {
    F_HelpCmd.next = nullptr;
    MON_CmdList = &F_HelpCmd;
}

// ---- Line editor ----------------------------------------------------------------------------------
void MON_KeyHandle(char key) {
    // Lines end with a carriage return, a carriage return and a line feed
    // (command files, telnet), or a lone line feed (input piped in by a host
    // program). The line feed of a pair is no key at all: it must not open a
    // new line that would hold back every other task's output.
    if (key == MON_KEY_LINE_FEED) {
        if (F_AfterReturn) {
            F_AfterReturn = false;
            return;
        }
        key = MON_KEY_RETURN;
    }
    F_AfterReturn = (key == MON_KEY_RETURN);

    if (key == MON_KEY_LINE_CANCEL) {
        MON_Data.discarding = 0;
        if (MON_Data.new_line) return;
        MON_Echo('\n');
        MON_Echo('\r');
        MON_Data.new_line = 1;
        MON_Data.typing = 0;
        MON_Data.key_timeout = 0;
        return;
    }
    if (MON_Data.discarding) {
        // The rest of an over-long line, its carriage return included.
        if (key == MON_KEY_RETURN) MON_Data.discarding = 0;
        return;
    }

    if (MON_Data.new_line) {
        MON_Data.write_position = 0;
        MON_Data.count = 0;
        MON_Data.comment_line = 0;
        MON_Data.new_line = 0;
        MON_Data.typing = 1;
        MON_OutputWrite(MON_Data.prompt);
    }

    bool dropped = false;
    bool complete = false;
    switch (key) {
        case MON_KEY_CTRL_C:
        case MON_KEY_ESCAPE:
            dropped = true;
            break;
        case MON_KEY_BACKSPACE:
        case MON_KEY_DELETE:
            if (MON_Data.count > 0) {
                MON_OutputWrite("\b \b");
                --MON_Data.write_position;
                MON_Data.line[MON_Data.write_position] = '\0';
                --MON_Data.count;
                if (MON_Data.count == 0) MON_Data.comment_line = 0;
            }
            break;
        case MON_KEY_RETURN:
            MON_Data.line[MON_Data.write_position] = '\0';
            complete = true;
            MON_Data.key_timeout = 0;
            MON_Echo('\n');
            MON_Echo('\r');
            break;
        case '/':
        case '\\':
            // With nothing of the previous line left to re-type here, the
            // key is a character of the line (a path such as "run /a/b").
            if (MON_Data.comment_line || MON_Data.write_position >= MON_LINE_SIZE) {
                F_Store(key);
            } else if (MON_Data.line[MON_Data.write_position] == '\0') {
                // Past the previous line's end: what lies behind is older
                // text, not the previous line; it no longer takes part.
                std::memset(MON_Data.line + MON_Data.write_position, 0, MON_LINE_SIZE - MON_Data.write_position);
                F_Store(key);
            } else {
                // Re-type the rest of the previous line from here on.
                while (MON_Data.write_position < MON_LINE_SIZE && MON_Data.line[MON_Data.write_position] != '\0') {
                    MON_Echo(MON_Data.line[MON_Data.write_position]);
                    ++MON_Data.write_position;
                    ++MON_Data.count;
                }
            }
            break;
        case ';':
            if (MON_Data.count == 0) MON_Data.comment_line = 1;
            MON_Data.line[MON_Data.write_position++] = '\0';
            ++MON_Data.count;
            MON_Echo(';');
            break;
        default:
            F_Store(key);
            break;
    }

    if (!complete && !dropped && MON_Data.count >= MON_LINE_SIZE) {
        --MON_Data.write_position;
        MON_Data.line[MON_Data.write_position] = '\0';
        --MON_Data.count;
        dropped = true;
        MON_Data.discarding = 1;
        MON_Printf("\n\aKeyboard buffer overflow!\n");
    }

    if (dropped || complete) {
        MON_Data.new_line = 1;
        MON_Data.typing = 0;
        // Nothing is being typed any more: no time-out to wait for.
        MON_Data.key_timeout = 0;
    } else {
        MON_Data.key_timeout = MON_KEY_TIMEOUT;
    }

    if (complete) {
        const u8 batch = MON_EchoBatchEnd();
        MON_LineRun(MON_Data.line);
        if (batch) MON_EchoBatchBegin();
    }
}

u8 MON_CmdStopped(MON_CmdContext) {
    if (!F_CmdRunning || !MON_ObjectsCreated || NU_Current_Task_Pointer() != &MON_TaskBlock) return 0;
    if (F_CmdStopped) return F_CmdStopped;
    // While the input hook takes the typing (the head's console), an Esc is
    // the head's to read; a hook that lets the monitor read its own lines
    // leaves the Esc to us.
    if (MON_Data.input_hook != nullptr && MON_Data.input_hook() == 1) return 0;
    // The Esc itself stays in the input: commands that read keys end on it
    // themselves, and the line editor drops what was typed before it.
    if (TARNXDIAG_ConsoleKeyWaiting(MON_KEY_ESCAPE)) {
        F_CmdStopped = 1;
        MON_Printf("\n*** Output ended by Esc\n");
    }
    return F_CmdStopped;
}

void MON_LineRun(const char* line) {
    if (F_LineIsBlank(line)) {
        MON_EmptyLineNotify(MON_CONTEXT_CONSOLE);
        return;
    }
    MON_CmdLineNotify(MON_CONTEXT_CONSOLE, line);
    F_CmdRunning = 1;
    F_CmdStopped = 0;
    const u8 taken = MOP_LineExecute(line);
    F_CmdRunning = 0;
    F_CmdStopped = 0;
    if (taken != 0) return;
    char word[MON_LINE_SIZE + 1];
    if (!F_Word(line, 0, word, sizeof word)) return;
    MON_CmdItem* item = F_ItemFind(word);
    if (item != nullptr && !(item->engineering_only && !MON_Data.engineering_access)) {
        item->routine(line);
        return;
    }
    MON_Printf("Invalid command\n");
}

// ---- Tasks, HISR and timer -----------------------------------------------------------------------------
void MON_Task(UNSIGNED, VOID*) {
    F_Greeting();
    // Commands run only once start-up has fully ended (the first tick after
    // scheduling starts): services still answer as during initialisation
    // before that, and keys typed meanwhile simply wait.
    while (NUC_InitializingGet() != 0) NU_Sleep(1);
    MON_ConsoleRxEnable(1);
    for (;;) {
        UNSIGNED events = 0;
        ERR_NUC_NOFAIL(NU_Retrieve_Events(&MON_Events, MON_EVENT_INPUT | MON_EVENT_TIMEOUT, NU_OR_CONSUME, &events,
                                          NU_SUSPEND),
                       "MONCORE");
        bool known = false;
        if (events & MON_EVENT_INPUT) {
            known = true;
            if (MON_Data.input_hook == nullptr || MON_Data.input_hook() != 1) {
                char key;
                MON_EchoBatchBegin();
                while (TARNXDIAG_ConsoleGetChar(&key) == 0) MON_KeyHandle(key);
                MON_EchoBatchEnd();
            }
        }
        if (events & MON_EVENT_TIMEOUT) {
            known = true;
            MON_Printf("\n\aKeyboard input timeout!\n");
            MON_Data.new_line = 1;
            MON_Data.typing = 0;
        }
        if (!known) MON_Printf("\nUnexpected event in monitor thread!\n");
    }
}

void MON_PacingApply(void) {
    if (!MON_Data.pacing || !MON_ObjectsCreated) return;
    const u32 free_entries = F_QueueFree();
    if (free_entries < MON_PACING_LOW_FREE && MON_Data.log_priority == MON_LOG_PRIORITY_IDLE) {
        MON_Data.log_priority = MON_LOG_PRIORITY_BUSY;
        NU_Change_Priority(&MON_LogTaskBlock, MON_LOG_PRIORITY_BUSY);
    } else if (free_entries > MON_PACING_HIGH_FREE && MON_Data.log_priority == MON_LOG_PRIORITY_BUSY) {
        MON_Data.log_priority = MON_LOG_PRIORITY_IDLE;
        NU_Change_Priority(&MON_LogTaskBlock, MON_LOG_PRIORITY_IDLE);
    }
}

void MON_DroppedReport(void) {
    const u32 dropped = MON_Data.dropped_pending;
    if (dropped == 0) return;
    MON_Data.dropped_pending = 0;
    char text[80];
    UTL_Snprintf(text, sizeof text, "*** %lu output lines dropped (monitor queue full)\n", dropped);
    MON_OutputWrite(text);
}

void MON_LogOutputTask(UNSIGNED, VOID*) {
    for (;;) {
        MON_PacingApply();
        MSG_StringBuffer* buffer = nullptr;
        MSG_StringReceive(&buffer, &MON_OutputQueue, -1);
        if (buffer == nullptr) continue;
        while (MON_Data.typing) NU_Sleep(1);
        MON_OutputWrite(buffer->text);
        MSG_ReleaseString(buffer);
        MON_DroppedReport();
    }
}

void MON_EventHelperTask(UNSIGNED, VOID*) {
    for (;;) {
        // Keys from every path (keyboard, named pipe, command files) announce
        // themselves on the console's event group, so the monitor hears of
        // them at once instead of at the next tick, and an idle monitor costs
        // nothing. Keys left waiting (receiving off, an input hook holding
        // them) are looked at every tick, as before; the look once a second
        // stays for any path that puts keys in without a word.
        u32 waiting = 0;
        const bool keys = TARNXDIAG_ConsoleRxCount(&waiting) == 0 && waiting > 0;
        if (keys && MON_Data.rx_enabled) NU_Set_Events(&MON_Events, MON_EVENT_INPUT, NU_OR);
        UNSIGNED events = 0;
        NU_Retrieve_Events(KRN_ConsoleEventGroup(), 1, NU_OR_CONSUME, &events, keys ? 1 : MON_TIMER_TICKS);
    }
}

void MON_EventHisr(void) { NU_Set_Events(&MON_Events, MON_EVENT_INPUT, NU_OR); }

void MON_ConsoleReceive(void*, void*) {
    if (MON_Data.rx_enabled) NU_Activate_HISR(&MON_EventHisrBlock);
}

void MON_TimerExpire(UNSIGNED) {
    if (MON_Data.key_timeout == 1) NU_Set_Events(&MON_Events, MON_EVENT_TIMEOUT, NU_OR);
    if (MON_Data.key_timeout > 0) --MON_Data.key_timeout;
}

// ---- Yes/no question --------------------------------------------------------------------------------------
u8 MON_YesNoAsk(const char* question, u8 default_answer, u16 seconds, u8 echo) {
    MON_Printf("%s(Y/N)", question != nullptr ? question : "");
    u8 answer = default_answer ? 1 : 0;
    bool decided = false;
    u16 left = seconds;
    while (!decided && left > 0) {
        NU_Sleep(MON_TIMER_TICKS);
        --left;
        char key;
        while (!decided && TARNXDIAG_ConsoleGetChar(&key) == 0) {
            if (key == 'y' || key == 'Y') {
                answer = 1;
                decided = true;
            } else if (key == 'n' || key == 'N') {
                answer = 0;
                decided = true;
            } else {
                if (echo) MON_Echo('\a');
                left = seconds;
            }
        }
    }
    if (echo) MON_Printf(answer ? "Yes\n" : "No\n");
    return answer;
}
