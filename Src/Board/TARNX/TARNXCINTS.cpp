// Processor exception vectors: any of them means the firmware can no longer
// trust its state, so each one restarts it with its own text.
#include "Board/TARNX/TARNX.h"
#include "Board/TARNX/TARNXPRIV.h"
#include "Core/ERR/ERR.h"
#include "Platform/Kernel/KERNEL.h"

namespace {

// One table drives both registration and reporting. Registration walks it to hook the same handler
// to each listed vector; when one fires, the handler looks its number up in that table and
// restarts with the text found. An entry added there is therefore both hooked and described.
struct F_Exception {
    INT vector;
    const char* text;
};

const F_Exception F_Exceptions[] = {
    {1, "\r\nFATAL ERROR - Critical External Interrupt 0x0100"},
    {2, "\r\nFATAL ERROR - PowerPC Machine Check Interrupt 0x0200"},
    {3, "\r\nFATAL ERROR - Data Storage Interrupt 0x0300"},
    {4, "\r\nFATAL ERROR - Instruction Fetch Interrupt 0x0400"},
    {6, "\r\nFATAL ERROR - Alignment Interrupt 0x0600"},
    {7, "\r\nFATAL ERROR - Program Interrupt 0x0700"},
    {12, "\r\nFATAL ERROR - System Call Interrupt 0x0C00"},
    {17, "\r\nFATAL ERROR - Fixed Interval Timer Interrupt 0x1010"},
    {18, "\r\nFATAL ERROR - Watchdog Timer Interrupt 0x1020"},
    {32, "\r\nFATAL ERROR - Debug Interrupt 0x2000"},
};

VOID F_ExceptionLisr(INT vector) {
    const char* text = TARNX_ExceptionTextGet(vector);
    ERR_RestartWithMessage(text != nullptr ? text : "");
}

}  // namespace

// Matches on the vector number, not the table index, because the numbers have gaps: 12 is the
// seventh entry, while 5 has none and gives nullptr, which F_ExceptionLisr replaces with an empty
// text.
const char* TARNX_ExceptionTextGet(INT vector) {
    for (const F_Exception& e : F_Exceptions)
        if (e.vector == vector) return e.text;
    return nullptr;
}

void TARNXCINTS_Register(void) {
    for (const F_Exception& e : F_Exceptions) {
        NU_LISR old = nullptr;
        ERR_NUC_NOFAIL(NU_Register_LISR(e.vector, F_ExceptionLisr, &old), "TARNXCINTS");
    }
}
