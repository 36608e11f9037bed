// Public interface of the head manager (HIM, subsystem 137): the head's life
// as the rest of the firmware sees it (link, resets, modes, faults, aborts,
// power), the head information record, notification tables and the
// asynchronous head requests of the plot controller and the job side.
#pragma once
#include "Platform/Types.h"

#define HIM_SUBSYSTEM_ID 137

enum : u16 {
    HIM_ERR_PARAMETER = 46701,
    HIM_ERR_TOO_MANY_CALLBACKS = 46702,
    HIM_ERR_CALLBACK_UNKNOWN = 46703,
    HIM_ERR_PREEMPTED = 46704,
    HIM_ERR_PROGRAM_START = 46705,
    HIM_ERR_INTERFACE_FAILURES = 46721,
    HIM_ERR_NO_FIBER_HEAD = 46722,
    HIM_ERR_NO_SERIAL_HEAD = 46723,
};

// The head manager's head information (HIM_HeadInfoGet, head-state callbacks).
struct HIM_HeadInfo {
    u32 data_block_size;
    u16 firmware_major;
    u16 firmware_minor;
    u16 firmware_letter;
    u16 fault;
    u32 state;
    u32 head_type;
    u32 mode;
    u32 safety_loop;
    u32 build_kind;
    u32 model;
    u8 online;
    char serial_number[10];
    u8 capability;
    u8 capabilities[28];
};

// Download stage record handed to the telnet bridge: stage = head state,
// kind = head type. Stages 0, 1, 3 and 6 remove the download folder, 2 and 5
// make it.
struct HIM_DownloadStageRecord {
    u32 stage;
    u32 head_kind;
};

typedef void (*HIM_HeadStateCallback)(const HIM_HeadInfo* info);
typedef void (*HIM_HeadFaultCallback)(u16 code, u8 fatal);
typedef void (*HIM_StatusCallback)(u16 status);

u16 HIM_Initialize(void);
u16 HIM_HeadInfoGet(HIM_HeadInfo* info);
// add: 1 add, 0 remove. 46702 table (10 slots) full, 46703 not registered.
u16 HIM_HeadStateCallbackRegister(HIM_HeadStateCallback routine, u8 add);
u16 HIM_HeadFaultCallbackRegister(HIM_HeadFaultCallback routine, u8 add);
u16 HIM_WriteLaserCallbackRegister(HIM_StatusCallback routine, u8 add);
u16 HIM_StrokeBalanceCallbackRegister(HIM_StatusCallback routine, u8 add);
u16 HIM_FocusCallbackRegister(HIM_StatusCallback routine, u8 add);
u16 HIM_HeadSimulationSet(u8 simulate);
u16 HIM_HeadSimulationGet(u8* simulate);
// For a console line (`context`) that would post to the head manager (a
// switch of the head's simulation resets the head): while its queue is down
// to the room kept for the head manager's own notices, says "The head
// manager has too many requests waiting, line not taken" on the line and
// answers 33525, the line to be ended so; 0 otherwise (0 too without the
// head manager, when the switch posts nothing).
u16 HIM_LineQueueRefusal(s32 context);
// powered: 1 after the supplies came on, 0 when they go off.
u16 HIM_PowerEventNotify(u8 powered);

// ---- Asynchronous requests ------------------------------------------------------------
typedef void (*HIM_Callback)(u16 status, void* context);

struct HIM_HeadParameters {
    s32 blp_offset;
    s32 blp_range;
    u32 subscan_shift_adjust;
    u16 image_dpi;
    u16 balance_ready_time;
    u16 write_laser_enable;
    u32 head_model;
    u32 head_type;
};
typedef void (*HIM_HeadParametersCallback)(u16 status, void* context, const HIM_HeadParameters* result);

struct HIM_MediaResult {
    u32 drum_speed;
    u32 sensitivity;
    u32 laser_power;
    u32 surface_velocity;
    u16 focus_learn_enable;
    u16 surface_reflectivity;
    u16 surface_depth;
    u16 stroke_width;
    u16 stroke_offset;
};
typedef void (*HIM_MediaCallback)(u16 status, void* context, const HIM_MediaResult* result);

struct HIM_PlotParameters {
    u32 laser_power;
    u32 sensitivity;
    u32 drum_speed;
    u32 drum_diameter;
    u32 sclk_revolution;
    u32 sclk_image;
    u32 sclk_start;
    u32 sclk_length;
    u16 surface_reflectivity;
    s16 surface_depth;
    u16 image_dpi;
    u16 media_thickness;
    u16 overlap;
    u16 orthogonal;
    u16 invert;
    u16 subscan_duplicate;
    u16 swaths_to_learn;
    u16 swaths_to_hold;
    u16 total_swaths;
    u16 lec_shadow;
    u16 tec_shadow;
};

struct HIM_EdgeRecord {
    u8 over_media;
    u16 edges;
    s32 delta_time;
};
struct HIM_LaserInfo {
    u32 state;
    u32 setpoint;
    u32 measured;
};
typedef void (*HIM_FlagCallback)(u16 status, void* context, u8 flag);
typedef void (*HIM_LensCallback)(u16 status, void* context, u16 lens_position);
typedef void (*HIM_EdgeCallback)(u16 status, void* context, const HIM_EdgeRecord* edge);
typedef void (*HIM_LaserCallback)(u16 status, void* context, const HIM_LaserInfo* info);

u16 HIM_HeadParametersRead(void* context, HIM_HeadParametersCallback callback);
u16 HIM_MediaSelect(u32 slot, const char* name, const char* colour, u32 image_mode, void* context,
                    HIM_MediaCallback callback);
u16 HIM_PlotParametersWrite(const HIM_PlotParameters* parameters, void* context, HIM_Callback callback);
u16 HIM_FocusHoldSwathsWrite(u16 learn, u16 hold, u16 total, void* context, HIM_Callback callback);
u16 HIM_StrokeCalRequiredQuery(void* context, HIM_FlagCallback callback);
u16 HIM_StrokeBalanceStart(void* context, HIM_Callback callback);
u16 HIM_ShutterControl(u8 close, void* context, HIM_Callback callback);
u16 HIM_FocusModeRequest(u32 mode, void* context, HIM_LensCallback callback);
u16 HIM_EdgeDetectModeSet(u32 mode, void* context, HIM_EdgeCallback callback, u8 query);
u16 HIM_PlotCommandRequest(u32 command, void* context, HIM_Callback callback);
u16 HIM_WriteLaserModeRequest(u32 kind, void* context, HIM_LaserCallback callback);

// ---- Test hooks ----------------------------------------------------------------------
// Sets the fiber-link-detected flag and the detected head's address, which
// nothing in the firmware sets yet.
void HIM_FiberLinkDetectedSet(u8 detected, u32 address);

// ---- Head firmware download: what arrives is judged here -------------------------------
// Bootloader baud byte: 576000 / baud - 1, bits reversed (115200 -> 32).
u8 HIM_BaudCode(u32 baud);
// Loader image bytes by head type; 0 when the type has none.
u32 HIM_LoaderSize(u32 head_type);
// Image size that counts as 100 % of an FTP download's progress.
u32 HIM_FtpNominalSize(u32 head_type);

enum : u32 {
    HIM_SREC_START, HIM_SREC_TYPE, HIM_SREC_COUNT, HIM_SREC_ADDRESS, HIM_SREC_DATA, HIM_SREC_SUM,
    HIM_SREC_CHECKEND, HIM_SREC_DONE
};
struct HIM_SrecReader {
    u32 state;
    u32 record;          // counted from 1
    u32 type;
    u32 address_length;
    u32 count;
    u32 remaining;       // bytes of the record still to come (address, data, checksum)
    u32 taken;
    u32 sum;
    u32 offset;          // characters of this line so far
    u8 byte;
    u8 half;
    u16 error;           // 46716-46720 once failed; args as the error text wants
    u32 args[3];
    u32 text_length;
    char text[80];
};
void HIM_SrecStart(HIM_SrecReader* r);
// One character of the file; has_data = 1 with a data byte of an S1-S3 record.
// state HIM_SREC_DONE after S7-S9.
u16 HIM_SrecFeed(HIM_SrecReader* r, char c, u8* data, u8* has_data);

#define HIM_FTP_NAME_MAX 64
// A plain name ending in ".bin" (any case), at least 5 characters; the path
// "%s/%s" must fit. Else 46725.
u16 HIM_FtpNameCheck(const char* folder, const char* name, char* path, u32 size);

// Binary image: 4-byte length (bytes for head types 0/1, 16-bit words for the
// others; most significant first), data, 2-byte checksum (most significant first).
struct HIM_ImageCheck {
    u8 words;
    u32 file_size;
    u32 position;
    u32 header;
    u16 sum;
    u16 trailer;
};
void HIM_ImageCheckStart(HIM_ImageCheck* c, u32 head_type, u32 file_size);
void HIM_ImageCheckFeed(HIM_ImageCheck* c, const u8* bytes, u32 count);
// 0, or 46724 when the length field does not match the file or the sum differs.
u16 HIM_ImageCheckEnd(const HIM_ImageCheck* c);

// A file in the head's download folder, run to its end in the caller's task:
// checked (46725 name, 46705 without a real head on the RS422 link, 46724
// header or checksum), then flashed through programming mode. 0 and progress
// 100 once flashed; else the error goes to the progress handle (the bridge
// reports it unsolicited). The file is deleted either way.
u16 HIM_FtpDownloadStart(const char* folder, const char* name, u32 progress);
// The board bridge's download start: the name and the link are judged at
// once (refused, reported and deleted as above); a drop that passes goes to
// the head manager's download task (0), one at a time (46705 while busy).
u16 HIM_FtpDownloadRequest(const char* folder, const char* name, u32 progress);
