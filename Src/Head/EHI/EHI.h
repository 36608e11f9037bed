// Public interface of the exposure-head interface (EHI, subsystem 115): head
// packets and the transaction layer over the head port (DTL), both head
// application protocols' senders, parsers, response checks and unsolicited
// receivers, the head's error vocabulary, media specifiers and slots, and the
// head parameters mirrored into the stored parameters.
//
// The head core (mode, state, bring-up; the head API above it) keeps its
// record in EHI_Core; the layers here read it.
#pragma once
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Platform/Kernel/KERNEL.h"
#include "Platform/Types.h"

// Completion of an asynchronous request; the first argument is a u16 status.
typedef void (*EHI_Completion)(u16 status, void* context);

void EHI_Initialize(void);
// on = 1 turns text redirection to the head's console on. 0 when accepted; the
// completion routine later reports the outcome.
u16 EHI_RedirectMode(u16 on, void* receiver, EHI_Completion completion);

#define EHI_SUBSYSTEM_ID 115
#define EHI_VERSION_MAJOR 2
#define EHI_VERSION_MINOR 49
#define EHI_VBS_DEBUG 0xF073u
#define EHI_VBS_EXPERT 0xE073u

// ---- Status codes --------------------------------------------------------------------
enum : u16 {
    EHI_ERR_CODE_TEXT = 44300,      // "Error Code [%05u] %s" (head API table)
    EHI_ERR_WARNING_FAULT = 44301,
    EHI_ERR_FATAL_FAULT = 44302,
    EHI_ERR_WRITE_LASER_BUSY = 44303,
    EHI_ERR_STROKE_CAL_BUSY = 44304,
    EHI_ERR_FOCUS_BUSY = 44305,
    EHI_ERR_MEDIA_UNSUPPORTED = 44306,
    EHI_ERR_OFFLINE = 44500,
    EHI_ERR_INITIALIZING = 44501,
    EHI_ERR_FAILED = 44502,
    EHI_ERR_PROGRAMMING = 44503,
    EHI_ERR_DISABLED = 44504,
    EHI_ERR_NOT_OPEN = 44505,
    EHI_ERR_TRANSPORTER = 44506,
    EHI_ERR_PACKET_INVALID = 44507,
    EHI_ERR_PACKET_LENGTH = 44508,
    EHI_ERR_PACKET_PROTOCOL = 44509,
    EHI_ERR_UNSOLICITED_UNSUPPORTED = 44510,
    EHI_ERR_MODE_INVALID = 44511,
    EHI_ERR_TYPE_INVALID = 44512,
    EHI_ERR_TRANSITION_INVALID = 44513,
    EHI_ERR_UNEXPECTED_RESET = 44514,
    EHI_ERR_BAUD_NEGOTIATION = 44515,
    EHI_ERR_PROTOCOL_NEGOTIATION = 44516,
    EHI_ERR_COMMAND_UNSUPPORTED = 44517,
    EHI_ERR_HEAD_UNSUPPORTED = 44518,
    EHI_ERR_BAUD_UNSUPPORTED = 44519,
    EHI_ERR_PROTOCOL_UNSUPPORTED = 44520,
    EHI_ERR_TEXT_TYPE_UNKNOWN = 44521,
    EHI_ERR_TEXT_NOT_RETRIEVED = 44522,
    EHI_ERR_NOT_SUPPORTED = 44523,
    EHI_ERR_REDIRECT_UNSUPPORTED = 44524,
    EHI_ERR_PARAMETER = 44525,
    EHI_ERR_PORT_CLOSED = 44526,
    EHI_ERR_RESPONSE_TIMEOUT = 44527,
    EHI_ERR_SEQUENCE = 44528,
    EHI_ERR_LOAD_BUSY = 44529,
    EHI_ERR_GROUP_UNKNOWN = 44530,
    EHI_ERR_CHANGED_UNKNOWN = 44531,
    EHI_ERR_NEEDS_ONLINE = 44532,
    EHI_ERR_NEEDS_PROTOCOL0 = 44533,
    EHI_ERR_NEEDS_CORVID1 = 44534,
    EHI_ERR_NEEDS_OBX_CORVID2 = 44535,
    EHI_ERR_SOFTWARE = 44540,
    EHI_ERR_OVERFLOW = 44541,
    EHI_ERR_POWER_DOWN = 44547,
    EHI_HEAD_ERROR_BASE = 44800,
};

// ---- Head core record (owned by the head core; set by it, read here) ---------------
enum : u32 { EHI_MODE_BINARY, EHI_MODE_RECOVER, EHI_MODE_PROGRAM, EHI_MODE_SIMULATE, EHI_MODE_DISABLE };
enum : u32 {
    EHI_STATE_OFFLINE,
    EHI_STATE_INITIALIZE,
    EHI_STATE_ONLINE,
    EHI_STATE_FAILURE,
    EHI_STATE_PROGRAM,
    EHI_STATE_SIMULATE,
    EHI_STATE_DISABLE
};
#define EHI_TYPE_UNKNOWN 254u
#define EHI_TYPE_NONE 255u

typedef void (*EHI_StatusHandler)(u16 error);                 // write laser, stroke cal, focus
typedef void (*EHI_FaultHandler)(u16 error, u8 fatal);
typedef void (*EHI_SafetyLoopHandler)(u16 state);
typedef void (*EHI_RedirectTextHandler)(const u8* bytes, u16 length);
typedef void (*EHI_RedirectEventHandler)(u16 event);

struct EHI_CoreRecord {
    u32 mode = EHI_MODE_DISABLE;
    u32 state = EHI_STATE_DISABLE;
    u32 type = 0;
    u32 model = 0;
    u32 port = 0xFFFFFFFFu;
    u8 network = 0;
    u32 baud = 9600;
    u16 protocol = 0;
    u16 upgrade = 0;
    u16 abort_code = 0;
    u8 fw_major = 0;
    u8 fw_minor = 0;
    u8 stroke_in_hdm = 1;       // stroke parameters held in the media slots
    u8 image_mode_supported = 1;
    u8 fw_195 = 1;
    u8 scorr_by_slot = 1;
    u32 init_step = 0;
    EHI_StatusHandler write_laser_handler = nullptr;
    EHI_StatusHandler stroke_cal_handler = nullptr;
    EHI_StatusHandler focus_handler = nullptr;
    EHI_RedirectTextHandler redirect_handler = nullptr;
    EHI_RedirectEventHandler redirect_event_handler = nullptr;
    EHI_FaultHandler fault_handler = nullptr;
    EHI_SafetyLoopHandler safety_loop_handler = nullptr;
    u16 redirect_mode = 0;
};
extern EHI_CoreRecord EHI_Core;

// ---- Packets (data messages, big-endian fields) -----------------------------------------
typedef MSG_Message EHI_HeadPacket;
void EHI_PacketAlloc(EHI_HeadPacket** packet);
void EHI_PacketBytePut(EHI_HeadPacket* p, u32 pos, u8 value);
u8 EHI_PacketByteGet(const EHI_HeadPacket* p, u32 pos);
void EHI_PacketU8Put(EHI_HeadPacket* p, u32 pos, u8 value);
u8 EHI_PacketU8Get(const EHI_HeadPacket* p, u32 pos);
void EHI_PacketU16Put(EHI_HeadPacket* p, u32 pos, u16 value);
u16 EHI_PacketU16Get(const EHI_HeadPacket* p, u32 pos);
void EHI_PacketU32Put(EHI_HeadPacket* p, u32 pos, u32 value);
u32 EHI_PacketU32Get(const EHI_HeadPacket* p, u32 pos);
void EHI_PacketStringPut(EHI_HeadPacket* p, u32 pos, const char* text);
// buffer must hold the rest of the packet and a NUL (133 bytes always do).
void EHI_PacketStringGet(const EHI_HeadPacket* p, u32 pos, char* buffer);
void EHI_PacketLengthSet(EHI_HeadPacket* p, u16 length);
u16 EHI_PacketLengthGet(const EHI_HeadPacket* p);
u16 EHI_ValueToBigEndian(u32 size, u32 value, u8* bytes);
u16 EHI_ValueFromBigEndian(u32 size, const u8* bytes, u32* value);

// ---- Transactions ---------------------------------------------------------------------
#define EHI_SLOTS 16
// Parser of a protocol: turns an answer into the requester's callback.
typedef void (*EHI_Parser)(u16 status, EHI_HeadPacket* response, void* context, void* callback);
typedef void (*EHI_ResponseHandler)(u16 status, EHI_HeadPacket* answer, EHI_HeadPacket* saved, void* context,
                                    void* callback, EHI_Parser parser);
typedef void (*EHI_UnsolicitedHandler)(EHI_HeadPacket* packet);
typedef void (*EHI_ErrorHandler)(u16 status);
typedef void (*EHI_BreakHandlerRoutine)(void);

extern NU_EVENT_GROUP EHI_Events;
#define EHI_EV_RESPONSE 0x1u
#define EHI_EV_DRAIN0 0x2u
#define EHI_EV_SEQUENCE 0x4u
#define EHI_EV_TIMEOUT 0x8u
#define EHI_EV_SEND 0x10u
#define EHI_EV_TX_FAIL0 0x20u
#define EHI_EV_RX_SEQ1 0x40u
#define EHI_EV_TX_FAIL1 0x200u
#define EHI_EV_BREAK 0x400u
#define EHI_EV_UNSOLICITED 0x1000u
#define EHI_EV_DRAIN1 0x2000u
#define EHI_EV_INIT 0x10000u
#define EHI_EV_DRAINED0 0x20000u
#define EHI_EV_DRAINED1 0x40000u
#define EHI_EV_CLOSED 0x200000u

u16 EHITRAN_PortOpen(u32 port, u32 baud, u16 protocol, u8 fresh, EHI_BreakHandlerRoutine break_handler,
                     EHI_ErrorHandler error_handler, EHI_UnsolicitedHandler unsolicited, EHI_ResponseHandler response);
u16 EHITRAN_PortClose(u32 port, u16 close_status, u8 close_serial);
u16 EHI_TransporterSend(EHI_HeadPacket* request, EHI_HeadPacket* saved, void* context, void* callback,
                        EHI_Parser parser, u32 timeout_seconds);
void EHITRAN_PacketTrace(u32 channel, u8 tx, u16 id, const EHI_HeadPacket* p);
u16 EHITRAN_OutstandingGet(void);
// The id the next request follows (for tests of the wrap).
void EHITRAN_IdCounterSet(u16 value);

// ---- Errors, specifiers, media ----------------------------------------------------------
u16 EHI_HeadStatusToError(u8 status, u8 parameter);
const char* EHI_GroupNameGet(u32 group);
// `out` holds EHI_SPECIFIER_SIZE bytes; a longer specifier is cut there.
#define EHI_SPECIFIER_SIZE 128
u16 EHI_MediaSpecifierMake(char* out, const char* name, const char* colour, u32 image_mode);
// `name` holds EHI_MEDIA_NAME_MAX + 1 bytes, `colour` EHI_MEDIA_COLOUR_MAX + 1;
// a longer name or colour is refused (44306) with both left empty.
u16 EHI_MediaSpecifierParse(char* text, char* name, char* colour, u32* image_mode);
u16 EHI_MediaSlotFind(const char* name, const char* colour, u32 image_mode, u32* slot);
u16 EHI_MediaSlotFindOrAdd(const char* name, const char* colour, u32 image_mode, u32* slot);
u16 EHI_MediaSlotMatch(const char* name, const char* colour, u32 image_mode, u32 slot);
u16 EHI_MediaSlotMatchOrAdd(const char* name, const char* colour, u32 image_mode, u32 slot);
// The slot a workstation property is read or written at: the one holding the
// media the specifier names (none or empty: the given slot; not found: the
// given slot, said on the service output).
u32 EHI_PropertySlotResolve(const char* specifier, u32 slot);
#define EHI_MEDIA_NAME_MAX 20
#define EHI_MEDIA_COLOUR_MAX 10
struct EHI_CurrentMedia {
    u8 slot;
    char name[EHI_MEDIA_NAME_MAX + 1];
    char colour[EHI_MEDIA_COLOUR_MAX + 1];
    u8 image_mode;
};
void EHI_CurrentMediaSet(u8 slot, const char* name, const char* colour, u8 image_mode);
void EHI_CurrentMediaGet(EHI_CurrentMedia* out);
u16 EHI_StrokeWidthGet(u16* out);
u16 EHI_WritePowerGet(s32* out);
u16 EHI_StandbyPowerGet(s32* out);
u16 EHI_OnlineCheck(void);
u16 EHI_OnlineProtocol0Check(void);
u16 EHI_OnlineCorvid1Check(void);
u16 EHI_OnlineObxCorvid2Check(void);

// ---- Head parameters -----------------------------------------------------------------
#define EHI_KEY_TSTK 5401
#define EHI_KEY_BAUD 5402
#define EHI_KEY_PROTOCOL 5403
u16 EHIPRM_TablesRegister(void);
u16 EHIPRM_TablesUnregister(void);
u16 EHIPRM_Accessible(u16 key, u8* hidden, u32 reserved);
typedef void (*EHI_CbStatusFwd)(u16 status, void* context);
// Loads group 0-8 (9: all) from the head into the stored parameters; the
// callback runs in "EHITRT" when done. 44529 while a load runs.
u16 EHIPRM_LoadStart(EHI_CbStatusFwd callback, void* context, u32 group);
// A value the head reports changed (protocol-0 unsolicited code 12).
u16 EHIPRM_HeadChanged(u32 group, u32 block, u32 copy, u32 item, u32 value);
// A media slot's name or colour the head reports changed (characters as sent).
u16 EHIPRM_HeadChangedText(u32 group, u32 block, u32 copy, u32 item, const char* text);
// Reads of the last load and values it stored (for the monitor and tests).
u32 EHIPRM_LoadReadsGet(void);
u32 EHIPRM_StoredValuesGet(void);

// ---- Protocol 0 ------------------------------------------------------------------------
// Parser callbacks: (status, context, fields...).
typedef void (*EHI_CbStatus)(u16 status, void* context);
typedef void (*EHI_CbU32)(u16 status, void* context, u32 value);
typedef void (*EHI_CbBytes)(u16 status, void* context, const u8* bytes, u16 length);
typedef void (*EHI_CbMemory)(u16 status, void* context, const u32* values, u16 size);
typedef void (*EHI_CbErrorText)(u16 status, void* context, u16 number, const char* text);
void EHIAP0_ParseStatus(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseByte(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseWord(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseLong(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseVersion(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseMemory(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseValue(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseErrorText(u16 status, EHI_HeadPacket* r, void* context, void* callback);
u16 EHIAP0_Send(u8 code, void* context, void* callback, EHI_Parser parser);
u16 EHIAP0_SendU8(u8 code, u8 value, void* context, void* callback, EHI_Parser parser);
u16 EHIAP0_SendU16(u8 code, u16 value, void* context, void* callback, EHI_Parser parser);
u16 EHIAP0_SendU32(u8 code, u32 value, void* context, void* callback, EHI_Parser parser);
u16 EHIAP0_MemoryRead(u8 group, u8 block, u8 copy, u8 size, u16 item, void* context, EHI_CbMemory callback);
u16 EHIAP0_MemoryWrite(u8 group, u8 block, u8 copy, u16 item, u32 size, u32 value, void* context,
                       EHI_CbStatus callback);
u16 EHIAP0_Store(u8 group, u8 block, void* context, EHI_CbStatus callback);
u16 EHIAP0_RedirectText(const u8* bytes, u32 length, void* context, EHI_CbStatus callback);
// Answers with a fixed layout: (status, context, fields in order, count).
typedef void (*EHI_CbFields)(u16 status, void* context, const u32* fields, u16 count);
void EHIAP0_ParseGeneralStatus(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseLaserMode(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseDriverStatus(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseFourWords(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseByteWord(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseTwoWords(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseLaserInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseStatistic(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseFocusPosition(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParsePower(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseLensSample(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseTestDataState(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP0_ParseEdgeInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Exactly 5 or at least 7 bytes; on failure the first field is 1.
void EHIAP0_ParseHeadPosition(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Head information (0x7F) into an EHI_HeadInfo (EHI_CbHeadInfo).
void EHIAP0_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Four values of the last version answer kept for the head information.
struct EHI_VersionExtras {
    u8 present;
    u32 values[4];
};
void EHIAP0_VersionExtrasSet(const u8* version_bytes);
u16 EHIAP0_WriteLaserTest(void* context, EHI_CbU32 callback);
u16 EHIAP0_WriteLaserMode(u8 mode, u16 power_mw, void* context, EHI_CbFields callback);
u16 EHIAP0_FocusMode(u8 code, u16 speed, u32 diameter, u32 drum_speed, void* context, EHI_CbFields callback);
u16 EHIAP0_BeamMode(u8 mode, void* context, EHI_CbStatus callback);
u16 EHIAP0_SpotFull(u8 on, void* context, EHI_CbStatus callback);
u16 EHIAP0_CorrectionWriteBySlot(u8 slot, u8 entry, u16 value, void* context, EHI_CbStatus callback);
u16 EHIAP0_DriverRegister(u8 reg, u16 value, void* context, EHI_CbFields callback);
u16 EHIAP0_Spot(u8 offset, u8 width, void* context, EHI_CbStatus callback);
u16 EHIAP0_StrokeCal(u32 diameter, u32 sensitivity, void* context, EHI_CbFields callback);
u16 EHIAP0_StrokeValue(u8 pair, u16 value, void* context, EHI_CbStatus callback);
u16 EHIAP0_CorrectionWrite(u8 entry, u16 value, void* context, EHI_CbStatus callback);
u16 EHIAP0_CorrectionRead(u8 entry, void* context, EHI_CbU32 callback);
u16 EHIAP0_PlotSetup(u8 overlap, u8 orthogonal, u8 duplicate, u8 invert, u8 learn, u16 swaths, void* context,
                     EHI_CbStatus callback);
u16 EHIAP0_MediaSlotSelect(u8 slot, u16 thickness, u16 reflectivity, u16 depth, void* context, EHI_CbStatus callback);
u16 EHIAP0_Statistic(u8 item, u32 value, void* context, EHI_CbFields callback);
u16 EHIAP0_Mask(u8 mode, u32 number, void* context, EHI_CbU32 callback);
u16 EHIAP0_FocusCal(u8 kind, void* context, EHI_CbFields callback);
u16 EHIAP0_Debug(u8 kind, u32 a, u32 b, void* context, EHI_CbStatus callback);
u16 EHIAP0_LensPosition(u8 on, u16 position, void* context, EHI_CbStatus callback);
u16 EHIAP0_BaudRate(u32 baud, void* context, EHI_CbU32 callback);
u16 EHIAP0_ParameterWrite(u16 id, u32 size, u32 value, void* context, EHI_CbStatus callback);
u16 EHIAP0_ParameterRead(u16 id, u32 size, void* context, EHI_CbU32 callback);
u16 EHIAP0_CorrectionReadBySlot(u8 slot, u8 entry, void* context, EHI_CbU32 callback);
void EHIRSP0_ResponseCheck(u16 status, EHI_HeadPacket* r, EHI_HeadPacket* saved, void* context, void* callback,
                           EHI_Parser parser);
u16 EHIRSP0_ErrorTextQuery(u16 number, EHI_HeadPacket* response, void* context, void* callback, EHI_Parser parser);
void EHIUNS0_UnsolicitedReceive(EHI_HeadPacket* packet);
// Supply faults suppressed after the link opens until the head is online.
void EHIUNS0_SuppressionArm(void);
u8 EHIUNS0_SuppressionLeftGet(void);

// ---- Protocol 1 ------------------------------------------------------------------------
u16 EHIAP1_Send(u16 id, void* context, void* callback, EHI_Parser parser);
u16 EHIAP1_SendU16(u16 id, u16 value, void* context, void* callback, EHI_Parser parser);
u16 EHIAP1_SendU8(u16 id, u8 value, void* context, void* callback, EHI_Parser parser);
// 2 to 127 characters, sent with the NUL.
u16 EHIAP1_SendText(u16 id, const char* text, void* context, void* callback, EHI_Parser parser);
u16 EHIAP1_RedirectText(const u8* bytes, u32 length, void* context, EHI_CbStatus callback);
u16 EHIAP1_ParameterWrite(u16 id, u32 size, u32 value, void* context, EHI_CbStatus callback);
u16 EHIAP1_ParameterRead(u16 id, u32 size, void* context, EHI_CbU32 callback);
u16 EHIAP1_Shutter(u16 shutter, u16 action, void* context, EHI_CbStatus callback);
u16 EHIAP1_RegistrationMode(u8 mode, u8 bits, const u16* words, void* context, EHI_CbStatus callback);
u16 EHIAP1_FocusRamp(u32 a, u32 b, u32 c, u32 d, void* context, EHI_CbStatus callback);
// A label of at most 121 characters (else 44525); the payload is 128 bytes.
u16 EHIAP1_PlotConfig(u16 a, u16 b, u16 c, const char* text, void* context, EHI_CbStatus callback);
void EHIAP1_ParseStatus(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseWord(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseByte(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Head information as the protocols deliver it.
struct EHI_HeadInfo {
    u32 head_type;
    u32 build;
    u16 major;
    u16 minor;
    u16 letter;
    char serial[140];
    u32 model;
    u32 data_block_size;
    u8 extended;
    u32 value_count;
    u32 values[8];
};
typedef void (*EHI_CbHeadInfo)(u16 status, void* context, const struct EHI_HeadInfo* info);
void EHIAP1_ParseHeadInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Fixed layouts of protocol 1 (EHI_CbFields, or EHI_CbU32 for the value).
void EHIAP1_ParseEnvironment(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseLaserInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseEdgeInfo(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseTestDataState(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseHeadPosition(u16 status, EHI_HeadPacket* r, void* context, void* callback);
void EHIAP1_ParseValue(u16 status, EHI_HeadPacket* r, void* context, void* callback);
// Called when a write-laser-done message reports success (the head core
// starts its on-time statistic through EHIAP1_WriteLaserStartHook).
void EHIAP1_WriteLaserStarted(void);
extern void (*EHIAP1_WriteLaserStartHook)(void);
void EHIRSP1_ResponseCheck(u16 status, EHI_HeadPacket* r, EHI_HeadPacket* saved, void* context, void* callback,
                           EHI_Parser parser);
u16 EHIRSP1_ErrorTextQuery(u16 number, EHI_HeadPacket* response, void* context, void* callback, EHI_Parser parser);
void EHIAP1_UnsolicitedReceive(EHI_HeadPacket* packet);

// Error-text ring shared by both protocols.
#define EHI_TEXT_RING 8
#define EHI_TEXT_SIZE 128
const char* EHI_TextRingPut(const char* text);

// ---- Media data blocks and properties (protocol 0 and the simulated head) --------------
enum : u16 {
    EHI_ERR_MDB_FORMAT = 44542,
    EHI_ERR_REDIRECT_ACCESS = 44543,
    EHI_ERR_BUFFER_OVERRUN = 44544,
    EHI_ERR_REDIRECT_FAILED = 44545,
    EHI_ERR_MDB_MISSING = 44546,
};
struct EHI_MdbLayout {
    u8 number;
    u16 min_version;  // major * 100 + minor
    u16 entries;      // correction entries at most
    u16 table_offset;
    u16 length;
};
struct EHI_MdbItem {
    u16 key;  // per-slot head parameter
    u16 offset;
    u8 size;
};
struct EHI_MdbWritePlan {
    u32 items;    // layout items to write
    u32 entries;  // correction entries to write
    u8 table;     // 0: the block holds no table, zeros are written
};
// The newest layout the firmware version meets; none: block operations give 44517.
const EHI_MdbLayout* EHI_MdbLayoutSelect(u32 version);
u32 EHI_MdbItemsGet(const EHI_MdbLayout* layout, const EHI_MdbItem** items);
// min(layout entries, stroke width / 2)
u32 EHI_MdbEntryCount(const EHI_MdbLayout* layout, u32 stroke_width);
// Serialises a block (layout length bytes); item_values in EHI_MdbItemsGet order.
// length: table offset + 4 * entries, or the table offset for an all-zero table.
u16 EHI_MdbBlockBuild(const EHI_MdbLayout* layout, const u32* item_values, const u16* entries, u32 entry_count,
                      u8* block, u32* length);
// Write-side checks: 44517, 44542, 44546; block none: name only.
u16 EHI_MdbBlockCheck(const EHI_MdbLayout* layout, const u8* block, u32 length, u32 stroke_width,
                      EHI_MdbWritePlan* plan);
u32 EHI_MdbItemValueGet(const u8* block, const EHI_MdbItem* item);
u16 EHI_MdbEntryValueGet(const EHI_MdbLayout* layout, const u8* block, const EHI_MdbWritePlan* plan, u32 entry);
// Workstation property to head parameter (44525 when not mapped).
u16 EHI_PropertyMapFind(u32 property, u8 stroke_in_hdm, u16* key, u8* per_slot);
// Text form of a parameter value by its kind; 44544 when the buffer is short.
u16 EHI_PropertyTextFormat(u8 kind, u32 value, char* buffer, u32 size);
// A whole number of the kind (fixed point: up to three decimals, in thousandths), else 44525.
u16 EHI_PropertyTextParse(u8 kind, const char* text, u32 length, u32* value, u16* size);

// ---- Head console scripts (protocol-1 heads of types 2 and 3) ---------------------------
enum : u32 {
    EHI_CON_SUCCESS, EHI_CON_FAILURE, EHI_CON_SERIAL, EHI_CON_P14, EHI_CON_P15, EHI_CON_P16, EHI_CON_P36,
    EHI_CON_P37, EHI_CON_P1002, EHI_CON_P1003, EHI_CON_P1004, EHI_CON_P1005, EHI_CON_P1007, EHI_CON_P1009,
    EHI_CON_P1012, EHI_CON_P3000, EHI_CON_REFLECT, EHI_CON_P1024, EHI_CON_P1025, EHI_CON_P1026,
    EHI_CON_PATTERNS
};
#define EHI_CON_LINE 200
#define EHI_CON_COMMAND_SIZE 150
struct EHI_ConStep {
    const char* const* command;  // ends in a carriage return; none ends the script
    u32 success;                 // pattern index
    u16 group;
    u16 timeout_seconds;
};
extern const EHI_ConStep EHI_ConScriptReflect[];
extern const EHI_ConStep EHI_ConScriptLaserOn[];
extern const EHI_ConStep EHI_ConScriptLaserOff[];
extern const EHI_ConStep EHI_ConScriptPropertyRead[];
extern const EHI_ConStep EHI_ConScriptPropertyWrite[];
extern char EHI_ConCommandBuffer[EHI_CON_COMMAND_SIZE];
void EHI_ConPatternsCompile(void);
// Offset of the match, -1 none; start/length: group 1 when the pattern has one.
int EHI_ConSearch(u32 pattern, const char* line, u32* start, u32* length);
u16 EHI_ConPropertyPattern(u32 property, u32* pattern);
// The value must be a number (up to seven for 1025 and 1026): 44525.
u16 EHI_ConValueCheck(u32 property, const char* text, u32 length);
// Formats the console line of a property; text none reads. 44544 when it does not fit.
u16 EHI_ConCommandFormat(u32 property, u32 slot, const char* text, u32 length, char* out, u32 size);
struct EHI_ConCollector {
    char line[EHI_CON_LINE + 1];
    char unmatched[EHI_CON_LINE + 1];
    u16 length;
    u32 success;
    u16 group;
    u8 collecting;
};
void EHI_ConCollectorStart(EHI_ConCollector* c, u32 success, u16 group);
// Feeds console bytes; done = 1 when a line ended the step (status 0 or 44545;
// start/length the captured group within c->line).
u16 EHI_ConCollectorFeed(EHI_ConCollector* c, const u8* bytes, u32 count, u8* done, u32* start, u32* length);

// ---- Head diagnostic commands ----------------------------------------------------------
// 'scorr init': pair 0 gets start, each next pair the previous plus slope
// (hundredths of a percent); a sum below -3276 or from 3277 up saturates and
// turns the slope round.
void EHI_ScorrInitSeries(s32 start, s32 slope, u32 count, s16* out);
// 44525 ("Parameter out of range" at the command) outside [low, high].
u16 EHI_ArgumentRangeCheck(s32 value, s32 low, s32 high);
// 1 once a load of every group ran to its end without failure (cleared when one starts).
u8 EHIPRM_LoadCompleted(void);
// Laser-on time (seconds) as the head keeps it in its parameter memory.
u32 EHIPRM_LaserOnTimeGet(void);
// Writes one mirrored head parameter to the head (and, with `store`, has the
// head store its block); done(status, context) runs once the head has it.
// Writes wait for the one at the head; each carries its own completion, so
// writes from several tasks at once each get their own answer.
u16 EHIPRM_HeadWriteNotify(u16 key, const void* value, u16 size, u16 copy, u8 store, EHI_CbStatusFwd done,
                           void* context);
// The pending-completion registration of the calling task: the next head
// parameter change that goes to the head from this task takes it, and
// done(status, context) runs when the head has answered that write. 44540
// while the task already has one. Clearing answers 1 when the registration
// was still waiting (no change took it).
u16 EHIPRM_CompletionRegister(EHI_CbStatusFwd done, void* context);
u8 EHIPRM_CompletionClear(void* context);
