// The command-file runner: task "MONRUN" takes file names from "MONRUNQ" and
// types each file into the console input "UART QC" while the keyboard waits,
// so that the monitor runs the file's lines as if they had been typed.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Core/ERR/ERR.h"
#include "Core/MON/MON.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

constexpr u32 F_STACK_SIZE = 3072;
constexpr OPTION F_PRIORITY = 100;
constexpr u32 F_NAME_BUFFER = 32;        // characters collected before a line feed must come
constexpr UNSIGNED F_LINE_PAUSE = 2;     // ticks after each typed line
constexpr UNSIGNED F_EMPTY_CHECK = 10;   // ticks between looks at "UART QC"

NU_TASK F_RunTask;
NU_QUEUE F_RunQueue;
UNSIGNED F_RunQueueMemory[MONNT_RUN_QUEUE_ENTRIES];

void F_TooLong(void) {
    MON_Printf("Filename is longer than %d characters, rename file and try again.\n", MONNT_RUN_NAME_MAX);
}

// Command files come from the working directory and below: a name typed on
// a console (telnet and the named pipe included) must not reach other files.
bool F_NameAllowed(const char* name) {
    if (name[0] == '\0' || name[0] == '/' || std::strchr(name, '\\') != nullptr) return false;
    for (const char* part = name; part != nullptr;) {
        const char* end = std::strchr(part, '/');
        const size_t length = end != nullptr ? static_cast<size_t>(end - part) : std::strlen(part);
        if (length == 2 && part[0] == '.' && part[1] == '.') return false;
        part = end != nullptr ? end + 1 : nullptr;
    }
    return true;
}

// One key into the console input, waiting while it is full.
void F_Type(char key) {
    UNSIGNED word = static_cast<unsigned char>(key);
    const STATUS status = NU_Send_To_Queue(KRN_ConsoleInputQueue(), &word, 1, NU_SUSPEND);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    NU_Set_Events(KRN_ConsoleEventGroup(), 1, NU_OR);  // as a typed key would
}

UNSIGNED F_ConsoleInputWaiting(void) {
    UNSIGNED messages = 0;
    if (!KRN_QueueMessages(KRN_ConsoleInputQueue(), &messages)) return 0;
    return messages + KRN_ConsoleInputBuffered();
}

void F_FileRun(const char* name) {
    if (!F_NameAllowed(name)) {
        MON_Printf("Command files must lie in the working directory or below it: %s\n", name);
        return;
    }
    // The name is resolved first (links followed): where it leads must lie
    // in the working directory too, and be a plain file.
    char* resolved = realpath(name, nullptr);
    char* here = realpath(".", nullptr);
    if (resolved == nullptr || here == nullptr) {
        std::free(resolved);
        std::free(here);
        MON_Printf("Error opening file : %s\n", name);
        return;
    }
    const size_t here_length = std::strlen(here);
    const bool inside = std::strncmp(resolved, here, here_length) == 0 &&
                        (resolved[here_length] == '/' || (here_length == 1 && here[0] == '/'));
    struct stat st;
    const bool found = inside && stat(resolved, &st) == 0;
    const bool folder = found && S_ISDIR(st.st_mode);
    const bool plain = found && S_ISREG(st.st_mode);
    // Opened without waiting: a FIFO (or any other non-file) must never hold
    // the runner, and through it the console, in its open.
    const int fd = plain ? ::open(resolved, O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    std::free(resolved);
    std::free(here);
    if (!inside) {
        MON_Printf("Command files must lie in the working directory or below it: %s\n", name);
        return;
    }
    if (folder) {
        MON_Printf("Error opening file : %s is a folder, not a command file\n", name);
        return;
    }
    if (found && !plain) {
        MON_Printf("Error opening file : %s is not a plain file\n", name);
        return;
    }
    std::FILE* file = fd >= 0 ? ::fdopen(fd, "r") : nullptr;
    if (file == nullptr) {
        if (fd >= 0) ::close(fd);
        MON_Printf("Error opening file : %s\n", name);
        return;
    }
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
        std::fclose(file);
        MON_Printf("Error opening file : %s is not a plain file\n", name);
        return;
    }
    MON_Printf("Keyboard input is disabled....\n");
    NU_Sleep(2);
    KRN_ConsoleInputPause(1);
    for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) {
        if (c == '\n') {
            F_Type('\r');
            F_Type('\n');
            NU_Sleep(F_LINE_PAUSE);
        } else {
            F_Type(static_cast<char>(c));
        }
    }
    std::fclose(file);
    while (F_ConsoleInputWaiting() > 0) NU_Sleep(F_EMPTY_CHECK);
    MON_Printf("Keyboard input is re-enabled....\n");
    F_Type('\r');
    F_Type('\n');
    KRN_ConsoleInputPause(0);
}

void F_Runner(UNSIGNED, VOID*) {
    char option[F_NAME_BUFFER];
    const u16 found = NUC_CmdLineOptionGet("run", option, sizeof option);
    if (found == 0 && option[0] != '\0')
        MON_RunFileQueue(option);
    else if (found == NUC_OPTION_VALUE_CUT)
        F_TooLong();
    for (;;) {
        char name[F_NAME_BUFFER + 1];
        u32 length = 0;
        for (;;) {
            UNSIGNED word = 0;
            UNSIGNED actual = 0;
            const STATUS status = NU_Receive_From_Queue(&F_RunQueue, &word, 1, &actual, NU_SUSPEND);
            if (status != NU_SUCCESS) NUC_StatusFatal(status);
            const char c = static_cast<char>(word & 0xFF);
            if (c == '\n') break;
            name[length++] = c;
            if (length == F_NAME_BUFFER) {
                NU_Reset_Queue(&F_RunQueue);
                F_TooLong();
                length = 0;
            }
        }
        name[length] = '\0';
        F_FileRun(name);
    }
}

}  // namespace

void MONNT_Initialize(void) {
    void* stack = nullptr;
    UTL_BufferFalloc(&stack, F_STACK_SIZE, NU_NO_SUSPEND, 0xAA);
    ERR_NUC_NOFAIL(NU_Create_Queue(&F_RunQueue, "MONRUNQ", F_RunQueueMemory, MONNT_RUN_QUEUE_ENTRIES, NU_FIXED_SIZE,
                                   1, NU_FIFO),
                   "MONNT");
    ERR_NUC_NOFAIL(NU_Create_Task(&F_RunTask, "MONRUN", F_Runner, 0, nullptr, stack, F_STACK_SIZE, F_PRIORITY, 0,
                                  NU_PREEMPT, NU_START),
                   "MONNT");
}

// The monitor queues names while the runner may be typing a file into the
// monitor's own input: a wait here would hold each on the other for good. A
// name goes in whole or not at all.
u16 MON_RunFileQueue(const char* file_name) {
    if (file_name == nullptr) return 0;
    const size_t length = std::strlen(file_name);
    if (length > MONNT_RUN_NAME_MAX) {
        F_TooLong();
        return 0;
    }
    CHAR queue_name[NU_MAX_NAME + 1];
    VOID* start = nullptr;
    UNSIGNED size = 0, available = 0, messages = 0, message_size = 0, waiting = 0;
    OPTION type = 0, suspend = 0;
    NU_TASK* first = nullptr;
    if (NU_Queue_Information(&F_RunQueue, queue_name, &start, &size, &available, &messages, &type, &message_size,
                             &suspend, &waiting, &first) != NU_SUCCESS ||
        available < length + 1) {
        MON_Printf("Command file %s not queued: the command file queue is full - run it once the running files "
                   "are done\n",
                   file_name);
        return MONNT_RUN_REFUSED;
    }
    // No task runs between the look above and these sends (none of them waits).
    for (const char* p = file_name;; ++p) {
        UNSIGNED word = (*p != '\0') ? static_cast<unsigned char>(*p) : '\n';
        const STATUS status = NU_Send_To_Queue(&F_RunQueue, &word, 1, NU_NO_SUSPEND);
        if (status != NU_SUCCESS) NUC_StatusFatal(status);
        if (*p == '\0') break;
    }
    return 0;
}
