// Public interface of the head API (YEH, subsystem 113): every exposure-head
// operation. Each operation exists as an entry EHI_<Name> that other
// subsystems call, the traced routine YEH_<Name> it forwards to, and the head
// core's dispatch (gate, then the simulated head or the protocol form).
//
// Convention: an operation returns a status at once. 0: the completion
// callback will be called exactly once with (status, context, results...);
// any other value: refused, the callback is never called. Exception:
// EHI_FocusMode with mode 10 on a protocol-1 head below version 5 is refused
// with 44311 before anything is sent (see the head core).
#pragma once
#include "Platform/Types.h"

// Lets the rest of the firmware drive an exposure head through named operations, and defines the
// values, records and callback types they exchange. Each row of the operation lists holds a name,
// parameters, arguments and a trace format. The same rows are expanded here into prototypes and in
// the implementation into routine bodies, so the two cannot drift apart. A request returns its
// status at once; its result comes later through the callback, with the caller's context pointer
// handed back. Handlers are installed separately and carry no context. YEH_Initialize must run
// before the head information line is printed, because it creates the event group the printer
// waits on.
void YEH_Initialize(void);

// The error table and the subsystem record are both registered under this number. Its low byte
// reappears in the debug tag below: 113 is 0x71, and 0xF000 | 0x71 gives 0xF071. That tag is
// written out as a literal, so a new number has to be changed in both lines.
#define YEH_SUBSYSTEM_ID 113
#define YEH_VBS_DEBUG 0xF071u

// The values double as indexes into the mode name table, so their order is fixed by it: 3 prints
// "Simulate" and 4 prints "Disable". A mode added in the middle would shift the names of those
// after it.
enum : u32 { YEH_MODE_BINARY, YEH_MODE_RECOVER, YEH_MODE_PROGRAM, YEH_MODE_SIMULATE, YEH_MODE_DISABLE };
// The type name table goes on past these four: 4 and 5 have display names but no constant here.
// The values 254 and 255 are not table indexes; YEH_NameGet answers them before it looks at the
// table.
enum : u32 { YEH_TYPE_CORVID_1, YEH_TYPE_CORVID_1_7x, YEH_TYPE_OBX, YEH_TYPE_CORVID_2 };
enum : u32 { YEH_HCOMMAND_STANDBY };
// Passed as the command of PlotCommand and printed through the plot name table in the same order,
// so 0 is "Init" and 5 is "Abort". The parameter is a plain u32, so the compiler does not stop a
// value from another enum.
enum : u32 { YEH_PLOT_INIT, YEH_PLOT_START, YEH_PLOT_PAUSE, YEH_PLOT_RESTART, YEH_PLOT_STOP, YEH_PLOT_ABORT };
// Used for WriteLaserMode. Note that 0 switches to On and Off is 3, so a zeroed variable does not
// mean a laser that is off. The name table also has a name for 4, which has no constant here.
enum : u32 { YEH_LASER_ON, YEH_LASER_IDLE, YEH_LASER_STANDBY, YEH_LASER_OFF };
// Modes 0 to 5 are the single focus actions; the start-up sequences follow, with sequence n at 6 +
// n. Sequence 4 is therefore 6 + 4 = 10, the mode that the calling convention at the top singles
// out for older protocol-1 heads.
enum : u32 {
    YEH_FOCUS_INIT,
    YEH_FOCUS_LEARN,
    YEH_FOCUS_ADJUST,
    YEH_FOCUS_HOLD,
    YEH_FOCUS_ON,
    YEH_FOCUS_OFF,
    YEH_FOCUS_STARTUP_SEQ0,
    YEH_FOCUS_STARTUP_SEQ1,
    YEH_FOCUS_STARTUP_SEQ2,
    YEH_FOCUS_STARTUP_SEQ3,
    YEH_FOCUS_STARTUP_SEQ4
};
// A separate set from the write laser modes, though both begin with On = 0: here Off is 1, there
// it is 3. Mixing up the two enums compiles, since both operations take a u32, but selects another
// mode.
enum : u32 { YEH_FOCUS_LASER_ON, YEH_FOCUS_LASER_OFF, YEH_FOCUS_LASER_ON_FULL_SR, YEH_FOCUS_LASER_OFF_FULL_SR };
// Off is the last value, 2, and 0 selects standard detection. Code that wants edge detection off
// has to pass the constant rather than 0.
enum : u32 { YEH_EDGE_STANDARD, YEH_EDGE_FEATURELESS, YEH_EDGE_OFF };
// Names which shutter ShutterControl acts on. The choice matters before anything goes to the head:
// closing the internal one also makes the dispatcher set the shutter on the board, while the
// external one is left to the head request alone.
enum : u32 { YEH_SHUTTER_INTERNAL, YEH_SHUTTER_EXTERNAL };
// Open is 0 and Close is 1, the reverse of what a zero-means-closed reading would suggest. A
// control value left at zero asks for an open shutter.
enum : u32 { YEH_SHUTTER_OPEN, YEH_SHUTTER_CLOSE };
// Enable is 0 and Disable is 1, so the value cannot be used as a truth flag: passing 1 to
// TestDataMode asks for the test data to be disabled.
enum : u32 { YEH_DATA_ENABLE, YEH_DATA_DISABLE };
// Passed to SetupHeadPosition. The manual and install settings are On/Off pairs, 1 and 2 for
// manual, 3 and 4 for install, in the order of the position name table; 0 selects automatic.
enum : u32 {
    YEH_POSITION_AUTOMATIC,
    YEH_POSITION_MANUAL_ON,
    YEH_POSITION_MANUAL_OFF,
    YEH_POSITION_INSTALL_ON,
    YEH_POSITION_INSTALL_OFF
};
enum : u32 { YEH_IMAGE_DATA_TPG, YEH_IMAGE_DATA_FIBER };
enum : u32 { YEH_POLARITY_HIGH, YEH_POLARITY_LOW, YEH_POLARITY_INTERLEAVE };

// API error table "YEH".
enum : u16 {
    // The enum has u16 as its base so that its constants compare directly with the status an
    // operation or callback delivers. It names only part of the registered range: the table also
    // has texts for 44300 to 44302, 44309 and 44310, which have no constant here.
    YEH_ERR_WRITE_LASER_BUSY = 44303,
    YEH_ERR_STROKE_CAL_BUSY = 44304,
    YEH_ERR_FOCUS_BUSY = 44305,
    YEH_ERR_MEDIA_UNSUPPORTED = 44306,
    YEH_ERR_HOST_UPGRADE = 44307,
    YEH_ERR_HEAD_UPGRADE = 44308,
    // Normally a refusal like any other: when an operation returns it, its callback is not called.
    // A caller that releases its context in the callback has to release it itself on this path.
    YEH_ERR_NOT_SUPPORTED_BY_HEAD = 44311,
};

// The answer to HeadInfo. It arrives by pointer in the callback, and the information printer
// copies the whole structure there before waking its waiting task, so it needs nothing from the
// pointer afterwards.
struct YEH_HeadInfoRecord {
    // Index for YEH_NAMES_TYPE, where 254 and 255 are also valid and print "Unknown" and "Not
    // Applicable". Code that uses the type as an index of its own must deal with those two first.
    u32 head_type;
    u32 firmware_build;
    u16 firmware_major;
    // Printed with at least two digits, so major 1 and minor 5 read "1.05" while minor 50 reads
    // "1.50". The number is a plain count, not a decimal fraction.
    u16 firmware_minor;
    // Zero means that the version has no letter; the printer then leaves the letter out instead of
    // printing one for the value 0.
    u16 build_letter;
    char serial_number[10];
    u32 head_model;
    u32 data_block_size;
    // Has to be tested before extended_values is read, since a head of another protocol or of an
    // earlier version does not supply those bytes.
    u8 extended;           // extended values present (protocol 1 from version 9)
    u8 extended_values[28];
};

// The answer to WriteLaserInfo: what the laser is regulated on, together with the wanted and the
// measured value, so that both figures can be compared from one reading.
struct YEH_WriteLaserInfoRecord {
    // The numbers follow the laser state name table, not the mode constants of WriteLaserMode: Off
    // is 3 in both, but 0 means Power here and On there.
    u32 state;     // 0 Power, 1 Current, 2 Disabled, 3 Off
    u32 setpoint;  // milliwatts or milliamperes
    u32 measured;
};

// The answer to EdgeInfo. The time difference is signed, so a consumer has to keep the sign when
// it converts or prints the value.
struct YEH_EdgeInfoRecord {
    u8 over_media;
    u16 edges;
    s32 delta_time;  // microseconds
};

// Completion callbacks.
typedef void (*YEH_CbStatus)(u16 status, void* context);
// The pointer comes without a count, so the receiver relies on the fixed length of eight and must
// not index past values[7]. As with the other results, the status has to be looked at first.
typedef void (*YEH_CbEnvironment)(u16 status, void* context, const u32* values);  // eight values
// F_PrintAnswer shows the expected handling: it accepts the record only when the status is 0 and
// the pointer is not null, and copies it before signalling another task.
typedef void (*YEH_CbHeadInfo)(u16 status, void* context, const YEH_HeadInfoRecord* info);
typedef void (*YEH_CbLaserInfo)(u16 status, void* context, const YEH_WriteLaserInfoRecord* info);
// Shared by StrokeCalRequired and MediaDataBlockUpdateRequired, the two yes-or-no questions. A
// flag of 0 is an answer only when the status is 0; with another status it says nothing about what
// is required.
typedef void (*YEH_CbFlag)(u16 status, void* context, u8 flag);
// Shared by FocusCalReflect and TestCRCState. Nothing in the arguments tells which one is
// answering, so a routine used for both has to learn it from its context.
typedef void (*YEH_CbWord)(u16 status, void* context, u16 value);
typedef void (*YEH_CbEdgeInfo)(u16 status, void* context, const YEH_EdgeInfoRecord* info);
typedef void (*YEH_CbTestData)(u16 status, void* context, u32 state, u32 interrupts, u32 faults);
// SetupHeadPosition sets the mode and reports a reading in one exchange, which is why an operation
// that takes a mode has this callback and not the plain status one. The three readings are signed
// 16-bit values.
typedef void (*YEH_CbPosition)(u16 status, void* context, u32 state, s16 sum, s16 difference, s16 error);
// buffer: the caller's buffer, or (without one) a pointer to the value.
typedef void (*YEH_CbParameter)(u16 status, void* context, u32 id, void* buffer, u32 size);
// The data are raw bytes whose end is given by length alone. They may contain zeros, so string
// functions must not be used on them.
typedef void (*YEH_CbDataBlock)(u16 status, void* context, const char* specifier, const u8* data, u16 length);
// value: the text read (empty on failure), length: its length.
typedef void (*YEH_CbProperty)(u16 status, void* context, u32 id, u32 index, const char* value, u32 length);
// value, length: the caller's text as given to the write.
typedef void (*YEH_CbPropertyWrite)(u16 status, void* context, u32 id, u32 index, const char* value, u32 length);

// Handlers.
typedef void (*YEH_HeadHandlerRoutine)(u32 mode, u32 state, u32 type);
// WriteLaserHandler, StrokeCalHandler and FocusHandler all take this type. The routine gets only a
// status, not the event it belongs to, so each of the three needs its own routine if the receiver
// has to tell them apart.
typedef void (*YEH_StatusHandlerRoutine)(u16 status);
// The code and its weight come together: a nonzero second argument marks a fatal fault, and the
// receiver does not have to derive that from the code.
typedef void (*YEH_FaultHandlerRoutine)(u16 code, u8 fatal);
typedef void (*YEH_SafetyLoopHandlerRoutine)(u16 state);
// Receives a piece of text with its length. The receiver has to go by the length and not look for
// a terminating zero.
typedef void (*YEH_RedirectHandlerRoutine)(const u8* text, u16 length);
typedef void (*YEH_RedirectEventRoutine)(u16 event);

// Puts the context parameter into the lists under one fixed name. The argument column of each row
// repeats the word context, so renaming it here alone would break the generated calls. The
// argument column must also keep the order of the parameters, because the generated layers pass it
// on unchanged.
#define YEH_CTX void *context
// The gated operations: X(name, (parameters), (arguments), trace format, trace arguments...).
// A trace format of nullptr prints nothing.
#define YEH_GATED_OPERATIONS(X)                                                                                       \
    X(HeadCommand, (u32 command, YEH_CTX, YEH_CbStatus callback), (command, context, callback),                      \
      "YEH_HeadCommand( ): HeadCommand = %s\n", YEH_NameGet(YEH_NAMES_HCOMMAND, command))                             \
    X(HeadEnvironment, (YEH_CTX, YEH_CbEnvironment callback), (context, callback), "YEH_HeadEnvironment( )\n")       \
    X(HeadInfo, (YEH_CTX, YEH_CbHeadInfo callback), (context, callback), "YEH_HeadInfo( )\n")                        \
    X(PlotCommand, (u32 command, YEH_CTX, YEH_CbStatus callback), (command, context, callback),                      \
      "YEH_PlotCommand( ): PlotCommand = %s\n", YEH_NameGet(YEH_NAMES_PLOT, command))                                 \
    X(WriteLaserMode, (u32 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                         \
      "YEH_WriteLaserMode( ): LaserMode = %s\n", YEH_NameGet(YEH_NAMES_LASER, mode))                                  \
    X(WriteLaserState, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_WriteLaserState( )\n")            \
    X(WriteLaserInfo, (YEH_CTX, YEH_CbLaserInfo callback), (context, callback), "YEH_WriteLaserInfo( )\n")           \
    X(StrokeCalInitiate, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_StrokeCalInitiate( )\n")        \
    X(StrokeCalState, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_StrokeCalState( )\n")              \
    X(StrokeCalRequired, (YEH_CTX, YEH_CbFlag callback), (context, callback), "YEH_StrokeCalRequired( )\n")          \
    X(FocusCalReflect, (YEH_CTX, YEH_CbWord callback), (context, callback), "YEH_FocusCalReflect( )\n")              \
    X(FocusMode, (u32 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                              \
      "YEH_FocusMode( ): FocusMode = %s\n", YEH_NameGet(YEH_NAMES_FOCUS, mode))                                       \
    X(FocusLaserMode, (u32 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                         \
      "YEH_FocusLaserMode( ): LaserMode = %s\n", YEH_NameGet(YEH_NAMES_FOCUS_LASER, mode))                            \
    X(FocusState, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_FocusState( )\n")                      \
    X(EdgeMode, (u32 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                               \
      "YEH_EdgeMode( ): EdgeMode = %s\n", YEH_NameGet(YEH_NAMES_EDGE, mode))                                          \
    X(EdgeReset, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_EdgeReset( )\n")                        \
    X(EdgeInfo, (YEH_CTX, YEH_CbEdgeInfo callback), (context, callback), "YEH_EdgeInfo( )\n")                        \
    X(RegistrationMode, (u8 off, u8 bits, const u16* words, YEH_CTX, YEH_CbStatus callback),                         \
      (off, bits, words, context, callback), "YEH_RegistrationMode( ): Off = %u, Bits = %u\n", off, bits)             \
    X(RedirectReceive, (const u8* text, u16 length, YEH_CTX, YEH_CbStatus callback),                                 \
      (text, length, context, callback), "YEH_RedirectReceive( ): DataLength = %u\n", length)                         \
    X(FaultState, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_FaultState( )\n")                      \
    X(MediaQuery, (const char* specifier, YEH_CTX, YEH_CbStatus callback), (specifier, context, callback),           \
      "YEH_MediaQuery( ): MediaSpecifier = \"%s\"\n", YEH_Text(specifier))                                            \
    X(MediaSet, (const char* specifier, YEH_CTX, YEH_CbStatus callback), (specifier, context, callback),             \
      "YEH_MediaSet( ): MediaSpecifier = \"%s\"\n", YEH_Text(specifier))                                              \
    X(MediaSlotSet, (u32 slot, const char* specifier, YEH_CTX, YEH_CbStatus callback),                               \
      (slot, specifier, context, callback), "YEH_MediaSlotSet( ): SlotNumber = %lu, MediaSpecifier = \"%s\"\n",       \
      static_cast<unsigned long>(slot), YEH_Text(specifier))                                                          \
    X(ParameterWrite, (u32 id, u32 value, u32 size, YEH_CTX, YEH_CbStatus callback),                                 \
      (id, value, size, context, callback), "YEH_ParameterWrite( ): Parameter = %s, Value = %lu, Size = %lu\n",       \
      YEH_NameGet(YEH_NAMES_PARAMETER, id), static_cast<unsigned long>(value), static_cast<unsigned long>(size))      \
    X(ParameterRead, (u32 id, void* buffer, u32 size, YEH_CTX, YEH_CbParameter callback),                            \
      (id, buffer, size, context, callback), "YEH_ParameterRead( ): Parameter = %s, Size = %lu\n",                    \
      YEH_NameGet(YEH_NAMES_PARAMETER, id), static_cast<unsigned long>(size))                                         \
    X(ParameterConfig, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_ParameterConfig( )\n")            \
    X(TestDataMode, (u32 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                           \
      "YEH_TestDataMode( ): DataMode = %s\n", YEH_NameGet(YEH_NAMES_DATA, mode))                                      \
    X(TestDataState, (YEH_CTX, YEH_CbTestData callback), (context, callback), "YEH_TestDataState( )\n")              \
    X(TestDataReset, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_TestDataReset( )\n")                \
    X(IgnoreDataFaults, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_IgnoreDataFaults( )\n")          \
    X(TestCRCState, (YEH_CTX, YEH_CbWord callback), (context, callback), "YEH_TestCRCState( )\n")                    \
    X(TestCRCReset, (u8 mask, YEH_CTX, YEH_CbStatus callback), (mask, context, callback),                            \
      "YEH_TestCRCReset( ): DataMask = %02xh\n", static_cast<unsigned>(mask))                                         \
    X(SetupHeadPosition, (u32 mode, YEH_CTX, YEH_CbPosition callback), (mode, context, callback),                    \
      "YEH_SetupHeadPosition( ): PositionMode = %s\n", YEH_NameGet(YEH_NAMES_POSITION, mode))                         \
    X(MediaDataBlockRead, (u32 slot, YEH_CTX, YEH_CbDataBlock callback), (slot, context, callback),                  \
      "YEH_MediaDataBlockRead( ): SlotNumber = %lu\n", static_cast<unsigned long>(slot))                              \
    X(MediaDataBlockWrite, (u32 slot, const char* specifier, const u8* data, u16 length, YEH_CTX,                    \
                            YEH_CbStatus callback),                                                                   \
      (slot, specifier, data, length, context, callback),                                                             \
      "YEH_MediaDataBlockWrite( ): SlotNumber = %lu, MediaSpecifier = \"%s\", Length = %u\n",                         \
      static_cast<unsigned long>(slot), YEH_Text(specifier), static_cast<unsigned>(length))                           \
    X(MediaDataBlockUpdateRequired, (u32 slot, YEH_CTX, YEH_CbFlag callback), (slot, context, callback),             \
      "YEH_MediaDataBlockUpdateRequired( ): SlotNumber = %lu\n", static_cast<unsigned long>(slot))                    \
    X(PropertyRead, (u32 id, u32 index, const char* specifier, char* buffer, u32 size, YEH_CTX,                      \
                     YEH_CbProperty callback),                                                                        \
      (id, index, specifier, buffer, size, context, callback), nullptr)                                               \
    X(PropertyWrite, (u32 id, u32 index, const char* specifier, const char* value, u32 length, YEH_CTX,              \
                      YEH_CbPropertyWrite callback),                                                                         \
      (id, index, specifier, value, length, context, callback), nullptr)                                              \
    X(LogPlot, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_LogPlot( )\n")                            \
    X(LogFailedPlot, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_LogFailedPlot( )\n")                \
    X(LogRetrace, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEHCORE_LogRetrace( )\n")                  \
    X(LogEdgeDetect, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_LogEdgeDetect( )\n")                \
    X(LogFailedEdgeDetect, (YEH_CTX, YEH_CbStatus callback), (context, callback), "YEH_LogFailedEdgeDetect( )\n")    \
    X(PlotConfig, (u32 source, u32 pattern, u32 polarity, const char* label, YEH_CTX, YEH_CbStatus callback),        \
      (source, pattern, polarity, label, context, callback), "YEH_PlotConfig( ): Source=%lu\n",                       \
      static_cast<unsigned long>(source))                                                                             \
    X(FocusRamp, (s32 pedestal, s32 slope, s32 length, s32 start, YEH_CTX, YEH_CbStatus callback),                   \
      (pedestal, slope, length, start, context, callback),                                                            \
      "YEH_FocusRamp( ): Pedestal = %ld, Slope = %ld, Length = %ld, Start = %ld\n", static_cast<long>(pedestal),      \
      static_cast<long>(slope), static_cast<long>(length), static_cast<long>(start))

// Gated operations whose dispatch acts before the form (shutter close, redirect mode).
#define YEH_SPECIAL_OPERATIONS(X)                                                                                     \
    X(ShutterControl, (u32 shutter, u32 control, YEH_CTX, YEH_CbStatus callback), (shutter, control, context, callback), \
      "YEH_ShutterControl( ): ShutterType = %s, ShutterControl = %s\n", YEH_NameGet(YEH_NAMES_SHUTTER, shutter),       \
      YEH_NameGet(YEH_NAMES_SHUTTER_CONTROL, control))                                                                 \
    X(RedirectMode, (u16 mode, YEH_CTX, YEH_CbStatus callback), (mode, context, callback),                            \
      "YEH_RedirectMode( ): RedirectMode = %s\n", YEH_NameGet(YEH_NAMES_REDIRECT, mode))

// Operations that are not gated.
#define YEH_PLAIN_OPERATIONS(X)                                                                                       \
    X(CommunicationPort, (u32 port), (port), "YEH_CommunicationPort( ): Port = %lu\n", static_cast<unsigned long>(port)) \
    X(AbortCode, (u16 code), (code), "YEH_AbortCode( ): AbortCode = %u\n", static_cast<unsigned>(code))              \
    X(HeadMode, (u32 mode, u32 type), (mode, type), "YEH_HeadMode( ): HeadMode = %s, HeadType = %s\n",                \
      YEH_NameGet(YEH_NAMES_MODE, mode), YEH_NameGet(YEH_NAMES_TYPE, type))                                           \
    X(HeadCompatible, (void), (), "YEH_HeadCompatible( )\n")                                                         \
    X(HeadStateGet, (u32* mode, u32* state, u32* type, u16* protocol), (mode, state, type, protocol), nullptr)        \
    X(HeadHandler, (YEH_HeadHandlerRoutine handler), (handler), "YEH_HeadHandler( ): HeadHandler = %08lxh\n",         \
      YEH_Address(handler))                                                                                           \
    X(WriteLaserHandler, (YEH_StatusHandlerRoutine handler), (handler),                                               \
      "YEH_WriteLaserHandler( ): WriteLaserHandler = %08lxh\n", YEH_Address(handler))                                 \
    X(StrokeCalHandler, (YEH_StatusHandlerRoutine handler), (handler),                                                \
      "YEH_StrokeCalHandler( ): StrokeCalHandler = %08lxh\n", YEH_Address(handler))                                   \
    X(FocusHandler, (YEH_StatusHandlerRoutine handler), (handler), "YEH_FocusHandler( ): FocusHandler = %08lxh\n",    \
      YEH_Address(handler))                                                                                           \
    X(RedirectHandler, (YEH_RedirectHandlerRoutine handler), (handler),                                               \
      "YEH_RedirectHandler( ): RedirectHandler = %08lxh\n", YEH_Address(handler))                                     \
    X(RedirectEvent, (YEH_RedirectEventRoutine handler), (handler),                                                   \
      "YEH_RedirectEvent( ): RedirectEvent = %08lxh\n", YEH_Address(handler))                                         \
    X(ParameterLock, (void), (), "YEH_ParameterLock( )\n")                                                           \
    X(ParameterUnlock, (void), (), "YEH_ParameterUnlock( )\n")

// Operations whose EHI_ names belong to the head interface itself (its handler
// types, its specifier builder): only their YEH_ routines are made here.
#define YEH_TRACED_ONLY_OPERATIONS(X)                                                                                 \
    X(FaultHandler, (YEH_FaultHandlerRoutine handler), (handler), "YEH_FaultHandler( ): FaultHandler = %08lxh\n",     \
      YEH_Address(handler))                                                                                           \
    X(SafetyLoopHandler, (YEH_SafetyLoopHandlerRoutine handler), (handler),                                           \
      "YEH_SafetyLoopHandler( ): SafetyLoopHandler = %08lxh\n", YEH_Address(handler))                                 \
    X(MediaSpecifierMake, (char* out, const char* name, const char* colour, u32 image_mode),                         \
      (out, name, colour, image_mode), "YEH_MediaSpecifierMake( ): Name = \"%s\", Colour = \"%s\", ImageMode = %lu\n", \
      YEH_Text(name), YEH_Text(colour), static_cast<unsigned long>(image_mode))

// Makes a prototype for the YEH_ routine only. An EHI_ prototype from these rows would clash with
// the names the head interface already uses. The variadic tail takes up the trace format and its
// arguments, which a declaration does not need.
#define YEH_DECLARE_TRACED(name, params, args, ...) u16 YEH_##name params;
YEH_TRACED_ONLY_OPERATIONS(YEH_DECLARE_TRACED)
#undef YEH_DECLARE_TRACED

#define YEH_DECLARE(name, params, args, ...) \
    u16 EHI_##name params;                   \
    u16 YEH_##name params;
YEH_GATED_OPERATIONS(YEH_DECLARE)
YEH_SPECIAL_OPERATIONS(YEH_DECLARE)
YEH_PLAIN_OPERATIONS(YEH_DECLARE)
#undef YEH_DECLARE

// Display names. Value without a name: "???".
enum YEH_NameTable : u32 {
    // Each value is the position of its table in F_Tables, from 0 for the modes to 19 for the
    // position states. A new table needs its entry at the same place in both lists; otherwise the
    // later selectors return names from the wrong table.
    YEH_NAMES_MODE,
    // The states have names but no constants in this header: 0 is "Offline", 2 is "Online" and 6
    // is "Disable". They are numbered apart from the modes, where 2 is "Program".
    YEH_NAMES_STATE,
    YEH_NAMES_TYPE,
    YEH_NAMES_HCOMMAND,
    YEH_NAMES_PLOT,
    YEH_NAMES_LASER,
    YEH_NAMES_FOCUS,
    YEH_NAMES_FOCUS_LASER,
    YEH_NAMES_EDGE,
    YEH_NAMES_REDIRECT,
    YEH_NAMES_SHUTTER,
    YEH_NAMES_SHUTTER_CONTROL,
    YEH_NAMES_DATA,
    YEH_NAMES_POSITION,
    YEH_NAMES_PARAMETER,
    YEH_NAMES_LASER_STATE,
    YEH_NAMES_BUILD,
    YEH_NAMES_MODEL,
    YEH_NAMES_DATA_STATE,
    YEH_NAMES_POSITION_STATE,
};
// Returns a pointer to constant text that stays valid for good and must not be freed, and never
// returns null. That lets the trace rows put the call straight into a %s argument, whatever value
// the caller passed.
const char* YEH_NameGet(YEH_NameTable table, u32 value);
// Stands in front of each string that a trace row prints, because a null pointer for %s is
// undefined behaviour. It changes only the printed text: the operation itself still receives the
// caller's null.
inline const char* YEH_Text(const char* text) { return text != nullptr ? text : ""; }
// A template because each handler has its own function pointer type. A null handler gives 0 and is
// traced as 00000000h.
template <typename F>
unsigned long YEH_Address(F routine) {
    // The pointer first becomes an integer wide enough to hold it and is then converted to the
    // type %08lx expects. Where unsigned long is narrower than a pointer, the second step keeps
    // only the low bits, which does for a trace but not for calling back.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(routine));
}

// Prints the head information line (or "Head Information: Not Available").
void YEH_HeadInfoPrint(void);
