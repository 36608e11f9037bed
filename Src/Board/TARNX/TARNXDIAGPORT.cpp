// The diagnostic console's serial-port calls, served by the UART layer (the
// console flag of the port number picks its console back end: "UART QC" in,
// standard output out; the monitor notices console input by polling).
#include "Board/TARNX/TARNXDIAGPORT.h"

#include "Board/URT/URT.h"

u16 TARNXDIAGPORT_Open(u32 port, u32 baud, s32 transmit_mode, u32 tx_size, u32 rx_size) {
    return URT_Open(port, baud, transmit_mode, tx_size, rx_size);
}

u16 TARNXDIAGPORT_Close(u32 port) { return URT_Close(port); }

u16 TARNXDIAGPORT_PutChar(u32 port, char c) { return URT_PutChar(port, c); }

u16 TARNXDIAGPORT_PutString(u32 port, const char* text) { return URT_PutString(port, text); }

u16 TARNXDIAGPORT_Write(u32 port, const void* buffer, u32 length, u32* written) {
    return URT_Write(port, buffer, length, written);
}

u16 TARNXDIAGPORT_GetChar(u32 port, char* c) { return URT_GetChar(port, c); }

u16 TARNXDIAGPORT_RxCount(u32 port, u32* count) { return URT_RxCount(port, count); }

u16 TARNXDIAGPORT_RxFlush(u32 port) { return URT_RxFlush(port); }

u16 TARNXDIAGPORT_CallbackRegister(u32 port, u16 type, u32 count, void* context, void* user_value,
                                   TARNXDIAGPORT_Callback routine) {
    return URT_CallbackRegister(port, type, count, context, user_value, routine);
}
