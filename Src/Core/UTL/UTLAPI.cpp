// Buffers from the system memory pool, length-prefixed strings, value display
// and the small numeric routines.
#include <cstdio>
#include <cstring>

#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"

// Takes and returns SYSMEM buffers, writes length-prefixed strings, turns a typed value into text
// and supplies small double helpers. The buffer calls send a kernel failure to the fatal handler
// instead of returning it, so their result carries no error. The text routines instead answer bad
// arguments themselves.
u16 UTL_BufferAlloc(void** result, u32 size, UNSIGNED suspend) {
    const STATUS status = NU_Allocate_Memory(NUC_SystemPoolGet(), result, size, suspend);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    return 0;
}

u16 UTL_BufferFalloc(void** result, u32 size, UNSIGNED suspend, u8 fill) {
    // The result needs no test here, since a failed allocation goes down the fatal path.
    UTL_BufferAlloc(result, size, suspend);
    std::memset(*result, fill, size);
    return 0;
}

u16 UTL_BufferFree(void* buffer) {
    const STATUS status = NU_Deallocate_Memory(buffer);
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
    return 0;
}

u8* UTL_CountedStringCopy(u8* destination, const char* text) {
    if (destination == nullptr) return destination;
    const std::size_t full = text != nullptr ? std::strlen(text) : 0;
    // The cut keeps the count within its byte: 300 characters store 255 and return destination +
    // 256.
    const u8 length = static_cast<u8>(full > 255 ? 255 : full);
    destination[0] = length;
    if (length != 0) std::memcpy(destination + 1, text, length);
    return destination + 1 + length;
}

u16 UTL_ValueFormat(const void* value, u32 kind, char* buffer) {
    // Kind is tested first, so a bad kind with a null pointer gives 34127, not 34102.
    if (kind < UTL_VALUE_U32 || kind > UTL_VALUE_DOUBLE) return UTL_INVALID_FORMAT_TYPE;
    if (value == nullptr || buffer == nullptr) return UTL_INVALID_PARAMETER;
    switch (kind) {
        case UTL_VALUE_U32: UTL_Sprintf(buffer, "%lu", *static_cast<const u32*>(value)); break;
        case UTL_VALUE_S32: UTL_Sprintf(buffer, "%li", *static_cast<const s32*>(value)); break;
        case UTL_VALUE_FIXED: UTL_Sprintf(buffer, "%y", *static_cast<const s32*>(value)); break;
        default:
            // The one floating-point display; the C library formats it. The
            // 150-character bound matches what any engine conversion may give.
            std::snprintf(buffer, 150, "%.3f", *static_cast<const double*>(value));
            break;
    }
    return 0;
}

double UTL_DoubleAbs(double x) { return x < 0.0 ? -x : x; }
// Negative zero gives 1.0; NaN fails the comparison and gives -1.0.
double UTL_DoubleSign(double x) { return x >= 0.0 ? 1.0 : -1.0; }
// With a NaN on either side this returns a, while UTL_DoubleMax returns b.
double UTL_DoubleMin(double a, double b) { return a >= b ? b : a; }
double UTL_DoubleMax(double a, double b) { return a > b ? a : b; }
