// Public interface of the camera (CAM, subsystem 141): the edge-detect camera
// beside the exposure head and the LED strobe that lights the drum at chosen
// drum positions.
//
// A client activates the camera with a callback, programs up to eight strobe
// positions (drum tach positions) and receives each captured field in the one
// results buffer, which it hands back with CAMapi_BufferFree. Everything runs
// in the camera task ("CAMTASK "); interrupts only count and wake. With camera
// simulation on (the start-up state) the fields are made up from the
// simulated edge position.
#pragma once
#include "Core/MON/MON.h"
#include "Platform/Types.h"

#define CAM_SUBSYSTEM_ID 141

// ---- Status codes (group 141 "CAM", recoverable) ------------------------------------------
#define CAM_ERR_NO_BUFFER 47101        // "No results buffers left in pool"
#define CAM_ERR_EVENT 47102            // "Event not allowed in the current subsystem state"
#define CAM_ERR_INTERNAL 47103         // same text; also the fatal core checks
#define CAM_ERR_UNEXPECTED 47104       // "Camera strobe field was not expected"
#define CAM_ERR_COLLISION 47105        // "Strobe collision"
#define CAM_ERR_SPLIT 47106            // "Strobe split"
#define CAM_ERR_DRUM_POSITION 47107    // "Drum failed to reach strobe position"
#define CAM_ERR_FIELD_TIMEOUT 47108    // "Timed out waiting for strobe field from camera"
#define CAM_ERR_CAPTURE_PENDING 47109  // "Field capture is pending"
#define CAM_ERR_NOT_CAPTURED 47110     // "Field was not captured"
#define CAM_ERR_NO_SPACE 47111         // "No space to save file to firmware FTP folder"
#define CAM_ERR_NO_VIDEO 47112         // "Video signal from edge detect camera not detected"
#define CAM_ERR_NO_LED_BOARDS 47113    // "LED driver board(s) not detected"

// ---- Requests to "CAMQUEUE" -----------------------------------------------------------------
#define CAM_CMD_DISABLE 14100
#define CAM_CMD_ACTIVATE 14101
#define CAM_CMD_FIELD_GET 14102
#define CAM_CMD_BUFF_FREE 14103
#define CAM_CMD_STROBE_SET 14104
#define CAM_CMD_ERROR 14105

// ---- Field geometry -------------------------------------------------------------------------
#define CAM_FIELD_WIDTH 720
#define CAM_FIELD_HEIGHT 240
#define CAM_FIELD_BYTES (CAM_FIELD_WIDTH * CAM_FIELD_HEIGHT)  // 172800
#define CAM_STROBES_MAX 8
#define CAM_CAPTURED_MAX 24
#define CAM_STROBE_IMMEDIATE 0x80000000u  // position: strobe now
#define CAM_FIELD_SPLIT 0x0002u           // field status: strobe split over two fields
#define CAM_FIELD_COUNT_SHIFT 8           // field status bits 8-11: strobes in the field
#define CAM_FIELD_GET_SAME_TACH 0x1u      // FIELD GET option

// The capture memory: a 32 MiB ring that ends at this board address.
#define CAM_CAPTURE_RING_END 0x12000000u
#define CAM_CAPTURE_RING_SIZE 0x02000000u

// What a client receives (20-byte header, then the image).
struct CAM_FieldRecord {
    u32 tach;           // drum tach position at the strobe
    s32 carriage_um;    // carriage position at the strobe
    u32 status;         // field status from the capture hardware
    s32 drum_mdeg;      // drum position of the strobe, millidegrees
    u32 field_type;     // bit 0 of the status (2 would be a full frame)
    u8 image[CAM_FIELD_BYTES];
};
static_assert(sizeof(CAM_FieldRecord) == 172820, "field record is 172820 bytes");

// Called in the camera task: status 0 with a record the client owns until it
// frees it; a CAM error code with null.
typedef void (*CAM_Callback)(u16 status, CAM_FieldRecord* record);

u16 CAM_Initialize(void);

// ---- Requests (0 when posted) --------------------------------------------------------------
u16 CAMapi_Disable(void);
u16 CAMapi_Activate(CAM_Callback callback);
u16 CAMapi_FieldGet(u32 options);
u16 CAMapi_BufferFree(CAM_FieldRecord* record);
// n (1-8) tach positions; CAM_STROBE_IMMEDIATE as the first strobes now.
u16 CAMapi_StrobeSet(u16 count, const u32* positions);

// ---- Direct calls --------------------------------------------------------------------------
void CAMapi_StrobeCancel(void);
u16 CAMapi_LedIntensitySet(u32 intensity);  // 0-15
u16 CAMapi_StrobeDurationSet(u32 microseconds);
u32 CAMapi_StrobeDurationGet(void);          // microseconds, from the register
u16 CAMSTROBE_FirstTachPosGet(u32* tach);
u16 CAMSTROBE_NextTachPosGet(u32 tach, u32* next);

// Conversions (N tach counts per revolution; a revolution is 4 N positions).
u32 CAMUTIL_MdegToTach(s32 millidegrees);
s32 CAMUTIL_TachToMdeg(u32 tach);

// ---- Switches --------------------------------------------------------------------------------
void CAM_SimulationSet(u8 on);
u8 CAM_SimulationGet(void);
void CAM_BenchModeSet(u8 on);
u8 CAM_BenchModeGet(void);
void CAM_SimEdgeSet(u16 pixels);
u16 CAM_SimEdgeGet(void);
// Set from the moment an edge search's start is accepted until that search
// ends: the camera is its client's alone, and the monitor's camera and strobe
// commands are refused rather than taking the search's callback or fields.
void CAM_SearchHoldSet(u8 held);
u8 CAM_SearchHoldGet(void);
// A monitor line that would take the camera, while a holder of it (the edge
// search) answers in the holder table: the reason printed for the line and
// the holder's refusal to end it with; else 0.
u16 CAM_SearchHeldRefusal(MON_CmdContext c);

// ---- Raw image files "/camera/%s_%u_%u.raw" --------------------------------------------------
#define CAM_RAW_SECTIONS_MAX 9
#define CAM_SECTION_HEADER 1
#define CAM_SECTION_GEOMETRY 100
#define CAM_SECTION_IMAGE 101
#define CAM_SECTION_CALIBRATION 201
#define CAM_SECTION_WORKSPACE 202
#define CAM_SECTION_REQUEST 203
#define CAM_SECTION_FIELD_HEADER 204
#define CAM_SECTION_RESULT 205

struct CAM_RawSection {
    u16 id;
    const void* data;
    u32 size;
};
// Writes the file: header with its section list, then each section. 0, 47111
// (no room: callers take it as success), 47103 (more than nine sections) or
// the file system's status.
u16 CAMUTIL_RawFileSave(const char* name, u16 index, const CAM_RawSection* sections, u16 count);
// The file's bytes (header and sections) into out; its length.
u32 CAMUTIL_RawImageBuild(const CAM_RawSection* sections, u16 count, u8* out, u32 capacity);
u16 CAMUTIL_SessionGet(void);
// The 6-byte geometry {720, 240, 8}.
const u16* CAMUTIL_GeometryGet(void);
