// Public interface of the head manager (HIM).
#pragma once
#include "Platform/Types.h"

// The head manager's head information; the fields other subsystems read are
// the on-line flag and the head type (0 to 5; 4 selects power-module sense
// supervision and the data-path mode). The rest is copied, not interpreted.
struct HIM_HeadInfo {
    u8 online;
    u8 head_type;
    u32 firmware_size;
    u32 data_size;
    u16 fault;
    u16 state;
    u16 mode;
    u8 safety_loop;
    char model[32];
};

// Download stage record handed to the telnet bridge: stages 0, 1, 3 and 6
// remove the download folder, 2 and 5 make it; head kind 0 to 5.
struct HIM_DownloadStageRecord {
    u32 stage;
    u32 head_kind;
};

typedef void (*HIM_HeadStateCallback)(const HIM_HeadInfo* info);

u16 HIM_Initialize(void);
u16 HIM_HeadInfoGet(HIM_HeadInfo* info);
// add: 1 add, 0 remove. 46702 table (10 slots) full, 46703 not registered.
u16 HIM_HeadStateCallbackRegister(HIM_HeadStateCallback routine, u8 add);
u16 HIM_HeadSimulationSet(u8 simulate);
u16 HIM_HeadSimulationGet(u8* simulate);
// powered: 1 after the supplies came on, 0 when they go off.
u16 HIM_PowerEventNotify(u8 powered);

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
