// Camera internals shared by its files.
#pragma once
#include "Core/MSG/MSG.h"
#include "Plot/CAM/CAM.h"

// Camera board registers (plain memory in this build).
struct CAM_Registers {
    u16 reset;           // 0x0009 pulse
    u16 video_control;   // 0x0400 capture enable
    u16 pulse_enable;    // bit i: strobe of position register i + 1
    u16 spare;
    u32 control;         // 0x0003 capture on, 0x0100 strobe now, 0x40000 LED latch
    u32 led_out;         // 0x10000 data, 0x20000 clock
    u32 led_in;          // bit 4 data in
    u32 strobe_duration; // 10 ns counts
    u32 irq_status;
    u32 capture_address;
    u32 strobe_position[CAM_STROBES_MAX];
};
extern CAM_Registers CAM_Regs;

#define CAM_RESET_BITS 0x0009u
#define CAM_VIDEO_CAPTURE 0x0400u
#define CAM_CTL_CAPTURE 0x0003u
#define CAM_CTL_STROBE_NOW 0x0100u
#define CAM_CTL_LED_LATCH 0x40000u
#define CAM_LED_DATA 0x10000u
#define CAM_LED_CLOCK 0x20000u
#define CAM_VECTOR 49

// Entries of "CAMQUEUE" (50) that console lines leave to the camera's own
// requests (its timers, a field's callback) and to an edge search: a line
// that would take them is refused, so none of those ever finds it full.
#define CAM_QUEUE_RESERVE 20

enum CAM_CoreState : u32 { CAM_DISABLED = 0, CAM_ACTIVE = 1, CAM_ERROR = 2 };

// A captured field as delivered (header of three words, then pixels).
struct CAM_CapturedHeader {
    u32 tach;
    u32 carriage;
    u32 status;
};

struct CAM_State {
    CAM_CoreState state;
    CAM_Callback callback;
    u32 lisr_count;
    u32 hisr_count;
    // Captured-field list: board addresses (or simulated field addresses).
    UNSIGNED captured[CAM_CAPTURED_MAX];
    u16 captured_count;
    s16 cursor;  // -1: empty
    u8 capture_complete;
    // Strobe program.
    u32 positions[CAM_STROBES_MAX];
    u16 programmed;
    u16 strobe_counter;  // written in interrupt context, read by the task
    u32 strobe_total;
    // LED boards.
    u16 led_boards;
    u32 led_intensity;
    u32 led_readback;
    // Switches.
    u8 simulation;
    u8 bench_mode;
    u16 sim_edge;
    u8 buffer_busy;
    u16 hw_type;
};
extern CAM_State CAM_S;
extern NU_QUEUE CAM_Queue;
extern NU_TASK CAM_Task;  // "CAMTASK "
// What the camera task posts to itself (a buffer freed, a disable from a
// client's callback) while its queue is full: held beside it, never waited for.
extern MSG_Held CAM_Held;

// The simulated field (header then pixels, as the hardware delivers one).
struct CAM_SimField {
    CAM_CapturedHeader header;
    u8 image[CAM_FIELD_BYTES];
};
extern CAM_SimField CAM_SimFieldBuffer;
extern CAM_FieldRecord CAM_ResultsBuffer;

// Core.
void CAMCORE_Task(UNSIGNED, VOID*);
void CAMCORE_Dispatch(MSG_Message* message);
CAM_CoreState CAMCORE_StateGet(void);
const char* CAMCORE_StateName(u32 state);
// Captured list and fields.
void CAMCAMERA_ListClear(void);
void CAMCAMERA_Append(UNSIGNED address);
u16 CAMCAMERA_NextFieldGet(u32 options);
UNSIGNED CAMCAMERA_CurrentGet(void);
void CAMCAMERA_SimFieldMake(u32 tach);
void CAMCAMERA_SimImageFill(u8* image, u16 edge, u32 tach);
// Strobes.
void CAMSTROBE_Init(void);
void CAMSTROBE_Program(u16 count, const u32* positions);
void CAMSTROBE_StrobeNow(void);
void CAMSTROBE_Interrupt(void);
void CAMSTROBE_StatusPrint(void (*print)(const char*, ...));
// Hardware.
void CAMHW_Init(void);
void CAMHW_CaptureStart(void);
void CAMHW_CaptureStop(void);
u16 CAMHW_LedProbe(void);
u16 CAMHW_LedIntensityWrite(void);
u16 CAMHW_VideoCheck(void);
void CAMHW_LedByteWrite(u8 value);
u8 CAMHW_LedByteRead(void);
u8 CAMHW_Writable(void);
void CAMHW_Write32(volatile u32* reg, u32 value);
// Copies the delivered field at a board address into a record. `ring` is the
// capture memory as seen from the host (32 MiB from ring end − 32 MiB).
void CAMHW_FieldCopy(UNSIGNED address, const u8* ring, CAM_FieldRecord* out, u8 simulated);
const u8* CAMHW_RingGet(void);
void CAMHW_RingSet(const u8* ring);
// Buffer.
u16 CAMUTIL_BufferTake(CAM_FieldRecord** out);
void CAMUTIL_BufferFree(CAM_FieldRecord* record);
// Commands.
void CAMMOP_Register(void);
void CAMMOP_SimRegister(void);
