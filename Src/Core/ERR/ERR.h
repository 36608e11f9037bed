// Public interface of the error subsystem (ERR): error registry, parameterized
// errors, unsolicited reports and the fatal path.
#pragma once
#include "Platform/Types.h"

typedef u16 ERR_ErrorCode;

void ERR_Initialize(void);

// The must-not-fail report; never returns. code: firmware status, parameterized
// error handle or (negative) kernel status. type: 0 restart, 1 boot mode,
// 2 BBR mode, 3 hang.
[[noreturn]] void ERR_FatalError(s32 code, u32 type, const char* text, const char* file, u32 line);
[[noreturn]] void ERR_FirmwareErrorReport(s32 code, u32 type, const char* text);

// Must-not-fail checks at call sites; `file` is the module's file name, e.g. "MSGAPI".
#define ERR_NOFAIL(status, file)                                                        \
    do {                                                                                \
        const unsigned err_nofail_status_ = static_cast<unsigned>(status);             \
        if (err_nofail_status_ != 0)                                                    \
            ERR_FatalError(static_cast<s32>(err_nofail_status_), 0, "ERR_NOFAIL()", (file), __LINE__); \
    } while (0)
#define ERR_NUC_NOFAIL(status, file)                                                    \
    do {                                                                                \
        const int err_nuc_nofail_status_ = static_cast<int>(status);                   \
        if (err_nuc_nofail_status_ != 0)                                                \
            ERR_FatalError(err_nuc_nofail_status_, 0, "ERR_NUC_NOFAIL()", (file), __LINE__); \
    } while (0)
