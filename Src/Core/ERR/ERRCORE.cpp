// The fatal path (report and halt) and the error task that reports the
// errors queued while the firmware was initialising.
#include <atomic>
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/ERR/ERRPRIV.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

const char* const F_RestartTexts[] = {
    "Restarting firmware",
    "Restarting in Boot Mode",
    "Restarting in BBR Mode",
    "Hanging",
};

const char* F_RestartText(u32 type) { return type < 4 ? F_RestartTexts[type] : ""; }

// Appends text to out[*used..size), keeping the NUL; cuts what does not fit.
void F_Append(char* out, std::size_t size, std::size_t* used, const char* text) {
    if (text == nullptr || *used + 1 >= size) return;
    const std::size_t room = size - 1 - *used;
    std::size_t n = std::strlen(text);
    if (n > room) n = room;
    std::memcpy(out + *used, text, n);
    *used += n;
    out[*used] = '\0';
}

std::atomic<bool> F_FatalEntered{false};

}  // namespace

void ERR_FatalTextBuild(const char* text, const char* file, u32 line, char* out, std::size_t out_size) {
    if (out == nullptr || out_size == 0) return;
    char suffix[256];
    std::snprintf(suffix, sizeof suffix, ", File=%s Line=%u", file != nullptr ? file : "<unknown>",
                  static_cast<unsigned>(line));
    std::size_t suffix_length = std::strlen(suffix);
    const char* caller = text != nullptr ? text : "<no info>";

    std::size_t keep = 0;
    if (suffix_length >= ERR_FATAL_TEXT_MAX) {
        // An unusually long file name leaves no room: drop the caller's text
        // and cut the suffix itself to the 79 characters.
        suffix_length = ERR_FATAL_TEXT_MAX;
        suffix[suffix_length] = '\0';
    } else {
        keep = ERR_FATAL_TEXT_MAX - suffix_length;
        const std::size_t caller_length = std::strlen(caller);
        if (caller_length < keep) keep = caller_length;
    }
    std::size_t used = 0;
    out[0] = '\0';
    char head[ERR_FATAL_TEXT_MAX + 1];
    std::memcpy(head, caller, keep);
    head[keep] = '\0';
    F_Append(out, out_size, &used, head);
    F_Append(out, out_size, &used, suffix);
}

void ERR_FatalReportBuild(s32 code, u32 type, const char* text, char* out, std::size_t out_size,
                          u32* effective_type) {
    char kind[NUC_CONTEXT_KIND_SIZE] = "unknown";
    char name[NUC_CONTEXT_NAME_SIZE] = "unknown";
    // With no kernel running yet (and not inside its start-up) there is no
    // task or HISR to name, and asking the kernel would wait for it.
    if (KRN_SchedulingStarted() != 0 || NUC_InitializingGet() != 0) NUC_RunningContextGet(kind, name);
    kind[sizeof kind - 1] = '\0';
    name[sizeof name - 1] = '\0';

    s32 shown_code = code;
    bool from_handle = false;
    ERR_ParamBlock block{};
    if (code >= 0 && code < ERR_PARAM_ENTRIES) {
        u16 base = static_cast<u16>(code);
        if (ERR_ParamErrorResolve(&base, &block)) {
            shown_code = base;
            from_handle = true;
        }
    }

    const char* description = nullptr;
    if (ERR_DescriptionGet(shown_code, &description) != 0) description = nullptr;
    char formatted[256];
    if (description != nullptr && from_handle) {
        UTL_SnprintfParamBlock(formatted, sizeof formatted, description, &block);
        description = formatted;
    }
    if (description == nullptr && shown_code < 0) description = NU_StatusName(shown_code);
    if (description == nullptr) description = "unknown";

    if (type == ERR_RESTART_FIRMWARE && NUC_InitializingGet() != 0) type = ERR_RESTART_BOOT;
    if (effective_type != nullptr) *effective_type = type;

    if (out == nullptr || out_size == 0) return;
    out[0] = '\0';
    std::size_t used = 0;
    char line[512];
    std::snprintf(line, sizeof line, "\n*** Firmware Error Detected - %s ***\n*** Error Code = %ld (%s)\n",
                  F_RestartText(type), static_cast<long>(shown_code), description);
    F_Append(out, out_size, &used, line);
    F_Append(out, out_size, &used, "*** From ");
    F_Append(out, out_size, &used, name);
    F_Append(out, out_size, &used, " (");
    F_Append(out, out_size, &used, kind);
    F_Append(out, out_size, &used, ")\n");
    F_Append(out, out_size, &used, "*** ");
    F_Append(out, out_size, &used, text != nullptr ? text : "");
    F_Append(out, out_size, &used, "\n \n \n");
}

void ERR_FatalError(s32 code, u32 type, const char* text, const char* file, u32 line) {
    char caller[ERR_FATAL_TEXT_MAX + 1];
    ERR_FatalTextBuild(text, file, line, caller, sizeof caller);
    ERR_FirmwareErrorReport(code, type, caller);
}

void ERR_FirmwareErrorReport(s32 code, u32 type, const char* text) {
    // A second fatal error while one is being reported (another thread, or a
    // failure inside the report) waits for the first to end the process.
    if (F_FatalEntered.exchange(true)) {
        for (;;) PPC_FatalErrorHalt(code, ERR_RESTART_HANG, "");
    }
    char report[ERR_FATAL_REPORT_SIZE];
    u32 effective = type;
    ERR_FatalReportBuild(code, type, text, report, sizeof report, &effective);
    PPC_FatalErrorHalt(code, effective, report);
}

void ERR_RestartWithMessage(const char* text) {
    if (text != nullptr) PPC_ConsolePuts(text);
    PPC_FatalErrorHalt(0, ERR_RESTART_FIRMWARE, "\r\nRESTARTING FIRMWARE...\r\n");
}

// ---- Error task ----------------------------------------------------------------------

void ERR_Task(UNSIGNED, VOID*) {
    for (u32 i = 0; i < ERR_BOOT_ERRORS_MAX; ++i) {
        u16 code = 0;
        ERR_BootErrorGet(i, &code);
        if (code == 0) break;
        ERR_UnsolicitedReport(code, ERR_CLASS_WARNING);
    }
}
