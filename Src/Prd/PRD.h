// Public interface of the product support layer (PRD, subsystem 27): the
// subsystem registry and identity records, the machine strings, product
// options and simulation switches, the product constants and configuration
// queries, the version manager's entry points and the product error codes.
//
// Every routine answers a u16 status (0 success) and passes results through
// out-parameters unless its comment says otherwise.
#pragma once
#include "Platform/Types.h"

#define PRD_SUBSYSTEM_ID 27
#define PRD1_SUBSYSTEM_ID 122  // the second error group, "Product1"

// ---- Status codes (group 27 "Product" and group 122 "Product1") ------------
#define PRD_ERR_INVALID_VALUE 35701
#define PRD_ERR_NAME_NOT_FOUND 35702           // "unable to find subsystem name"
#define PRD_ERR_RECORD_NOT_FOUND 35703         // "unable to find specified record"
#define PRD_ERR_NO_MEMORY 35704
#define PRD_ERR_FREE_FAILED 35705
#define PRD_ERR_ID_NOT_FOUND 35706             // "unable to find specified subsystem number"
#define PRD_ERR_NOT_APPLICABLE 35707           // the product has no such value
#define PRD_ERR_VERSION_REGISTERED 35708       // identity record set twice
#define PRD_ERR_VERSION_NOT_REGISTERED 35709   // identity record or version entry missing
#define PRD_ERR_OPTION_INVALID 35710           // option word not 1 or 2, or unreadable
#define PRD_ERR_OPTION_SAVE 35711              // option word could not be stored
#define PRD_ERR_DOORS_SPINNING 35738
#define PRD_ERR_DOORS_NOT_IDLE 35739
#define PRD_ERR_TEMPERATURE_INVALID 35741      // "Invalid Temperature Reading Attempted"
#define PRD_ERR_NVS_KEY 35743                  // "Invalid NVS key in callback"
#define PRD_ERR_FATAL_TRIGGERED 35777
#define PRD_ERR_INVALID_CALLBACK 35778
#define PRD_ERR_USER_ABORT 35779
#define PRD_ERR_DRUM_SPEED_LIMITED 35798       // "Key switch is on, drum speed limited to %lu RPM"
#define PRD_ERR_SIMULATION_MODE 45204          // simulation-mode operator prompt
#define PRD_ERR_FLYOFF_OCCURRED 45231

// ---- Subsystem registry ------------------------------------------------------
// Subsystem info record, copied on registration.
struct PRD_SubsystemInfo {
    const char* short_name;  // first three characters identify the subsystem
    u16 id;                  // PRD_SubsystemId, below 150
    const char* banner;      // "dd-Mon-yyyy Title"
    u16 major;
    u16 minor;
    u16 patch;  // 0 = no third number
};

// Appends a copy of the record (no duplicate check; lookups find the first).
// Works before PRD_Initialize. The allocation's status when it fails.
u16 PRD_SubsystemInfoRegister(const PRD_SubsystemInfo* info);
// Registry lookups: number of records; the record at 1-based registration
// position (0 gives the first; 35703 past the end); the first record whose
// short name matches over three characters (35702); the first with the id
// (35706). A failed lookup leaves *out untouched.
u16 PRD_SubsystemCountGet(u16* count);
u16 PRD_SubsystemInfoGetByIndex(u16 index, PRD_SubsystemInfo* out);
u16 PRD_SubsystemInfoGetByName(const char* name, PRD_SubsystemInfo* out);
u16 PRD_SubsystemInfoGetById(u16 id, PRD_SubsystemInfo* out);

// ---- Identity records -----------------------------------------------------------
// Firmware identity record, registered once by the start-up.
struct PRD_FirmwareVersion {
    const char* title;            // "Vantor QXL TARN Firmware"
    u16 reserved0;                // id (0)
    const char* build_date_time;  // "Apr 17 2006 10:08:26"
    u16 major;
    u16 minor;
    u32 reserved1;
    u16 revision;  // patch
};

// Board identity record, registered once by board support. Board type 5 is
// the TARN controller board.
struct PRD_BoardVersion {
    const char* name;         // "TARN"
    u16 board_type;
    const char* description;
    u16 major;                // hardware id
    u16 minor;
    u32 extra;
};
#define PRD_BOARD_TYPE_TARN 5

// A record counts as "not set" while every field is zero. Set: 35708 when
// already set (the first record is kept). Get: 35709 while not set.
u16 PRD_FirmwareVersionSet(const PRD_FirmwareVersion* record);
u16 PRD_FirmwareVersionGet(PRD_FirmwareVersion* out);
u16 PRD_BoardVersionSet(const PRD_BoardVersion* record);
u16 PRD_BoardVersionGet(PRD_BoardVersion* out);

// ---- Machine strings --------------------------------------------------------------
// Buffers of 32 characters plus a terminating zero, backed by parameters 1105
// and 1111 (empty when unknown). Always 0.
#define PRD_MACHINE_STRING_SIZE 33
u16 PRD_SerialNumberGet(char** out);
u16 PRD_CustomerNameGet(char** out);
// Change callback of parameters 1105 and 1111 (a PRM_ChangeCallback): prints
// the change warning, copies the text into its buffer and replaces the version
// entry {0, 0, 2} or {0, 0, 1}. Other keys are ignored. Answers 0.
u16 PRD_IdentityNvsCallback(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

// ---- Start-up ------------------------------------------------------------------------
// "PRD ": own record, both error groups, machine strings cleared.
void PRD_Initialize(void);
// "PRDs ": product initialisation, prompt, machine strings, version manager,
// generic PRD command block.
void PRD_Start(void);
// Product-specific initialisation (run by PRD_Start).
void PRDCTP_Initialize(void);
// The satellite-board-present flag (1 until the start task's probe fails).
u8 PRD_SatellitePresentGet(void);

// ---- Parameters (table 11 "prd") -------------------------------------------------------
#define PRD_PARAM_TABLE 11
#define PRD_KEY_FW_MAJOR 1101
#define PRD_KEY_FW_MINOR 1102
#define PRD_KEY_OPTION1 1103      // u32 stored option word 1
#define PRD_KEY_FLYOFF 1104       // boolean: latched flyoff
#define PRD_KEY_SERIAL 1105       // text of 32
#define PRD_KEY_CAN_BAUD 1106     // u16 KHz
#define PRD_KEY_CUSTOMER 1111     // text of 32
#define PRD_KEY_DRUM_SAFETY 1113  // u16 RPM, temporary RAM
#define PRD_KEY_OPTION2 1115      // u32 stored option word 2
#define PRD_KEY_SIMULATION 1116   // u16 stored simulation mask
// Change callback of 1104 and 1113; any other key is the fatal error 35743.
u16 PRDCTPUTIL_NvsCallBackFn(u16 key, const void* value, u16 size, u16 copy, u16 element, u32 argument);

// ---- Product options ---------------------------------------------------------------------
// word << 8 | bit: word 1 or 2, bit 1 to 32 (selecting bit - 1 of the word).
typedef u16 PRD_OptionId;
#define PRD_OPTION_ID(word, bit) static_cast<PRD_OptionId>(((word) << 8) | (bit))
#define PRD_OPT_EDGE_DETECT 263
#define PRD_OPT_NO_BUTTON 264
#define PRD_OPT_PUNCH 265
#define PRD_OPT_266 266
#define PRD_OPT_267 267
#define PRD_OPT_268 268
#define PRD_OPT_271 271
#define PRD_OPT_DEBRIS_UDRCB 272
#define PRD_OPT_AUTOLOADER 274
#define PRD_OPT_DEBRIS_UDRCL 276
#define PRD_OPT_277 277
#define PRD_OPT_DUAL_PLATE 278
#define PRD_OPT_ROTATOR 280
#define PRD_OPT_283 283
#define PRD_OPT_PROCESSOR_INTERFACE 285
#define PRD_OPT_286 286
#define PRD_OPT_LARGE_DRUM 288
#define PRD_OPT_ZSTAGE 514
#define PRD_OPT_PORTRAIT 515
#define PRD_OPT_517 517
#define PRD_OPT_MCU 519
#define PRD_OPT_SCU 520
#define PRD_OPT_FRONT_SCU 521
#define PRD_OPT_VMR 523
#define PRD_OPT_RIGHT_TO_LEFT 524
#define PRD_OPT_CHILLER 525
#define PRD_OPT_NEW_SAFETY_LOOP 530
#define PRD_OPT_DM_PICKER 531
#define PRD_OPT_533 533
#define PRD_OPT_CAMERA_EDGE_DETECT 540
// Options outside these masks always answer off.
#define PRD_OPTION1_VALID_MASK 0x90A2C1C0u
#define PRD_OPTION2_VALID_MASK 0x08061CD6u

// 0 or 1 from the running word and the valid mask; 35710 (nothing written)
// when the word number is not 1 or 2.
u16 PRD_OptionGet(PRD_OptionId id, u8* on);
// Sets or clears the bit in the running word only; 35710 for another word.
u16 PRD_OptionRunningSet(PRD_OptionId id, u8 on);
// The stored word's bit, mask ignored; 35710 for a bad word or failed read.
u16 PRD_OptionStoredGet(PRD_OptionId id, u8* on);
// Stores the bit (read, change, write); 35710 bad word or failed read, 35711
// failed write. The running word is not touched.
u16 PRD_OptionStoredSet(PRD_OptionId id, u8 on);
// Running option word 1 or 2 (0 for another number); diagnostics and tests.
u32 PRD_OptionRunningWordGet(u8 word);
// 1 when option 274 answers on (0 also when the read fails); its status.
u16 PRD_AutoloaderPresent(u8* on);

// Presence predicates (stored as function pointers in the I/O map, the
// satellite-board list, the stepper table and the iButton item table). They
// follow the options as they were at start-up.
u8 PRD_DebrisUdrclFitted(void);
u8 PRD_AutoloaderFitted(void);
u8 PRD_McuBoardFitted(void);
u8 PRD_LoaderBoardsFitted(void);
u8 PRD_DmPickerFitted(void);
u8 PRD_PunchFitted(void);

// Model number (39 to 43) and texts ("VQXL_SA", "Vantor QXL Semi Auto" ...),
// rebuilt on every call from the running options.
u16 PRD_ModelCodeGet(u8* valid, u16* number);
u16 PRD_ModelNameGet(char** name, char** code);
// Copies "Vantor QXL" with its terminating zero (11 bytes) into out.
#define PRD_PRODUCT_NAME_SIZE 11
u16 PRD_ProductNameGet(char* out);
// Sets the monitor prompt from the start-up options.
void PRD_PromptSet(void);

// ---- Simulation switches ------------------------------------------------------------------
typedef u16 PRD_SimulationMask;
#define PRD_SIM_CARRIAGE 0x001u
#define PRD_SIM_DRUM 0x002u
#define PRD_SIM_HEAD 0x004u
#define PRD_SIM_DISTRIBUTION 0x008u   // satellite board 16 inputs
#define PRD_SIM_MEDIA_HANDLER 0x010u
#define PRD_SIM_PROCESSOR0 0x020u     // cassette; processors 0..6 are bits 5..11
#define PRD_SIM_ENGINE 0x200u         // processor 4
#define PRD_SIM_ALL 0xFFFu
// Applies a mask to the carriage, drum, head, distribution-board inputs, media
// handler and its seven processors; stops at the first failure.
u16 PRD_SimulationApply(PRD_SimulationMask mask);
// Running mask (stored value with every bit of PRD_SIM_ALL forced on at start).
PRD_SimulationMask PRD_SimulationMaskGet(void);
// 1 while the distribution board's inputs are simulated.
u8 PRD_DistributionSimulatedGet(void);
// Posts (simulated set) or removes the simulation-mode operator prompt.
void PRD_SimulationPromptUpdate(u8 simulated);

// ---- Version manager ------------------------------------------------------------------------
// Classes (index into the class names) and keys (index into the key names).
#define PRD_VCLASS_SYSTEM 0
#define PRD_VCLASS_ZUL 1
#define PRD_VCLASS_TARN 2
#define PRD_VCLASS_SAT 8
#define PRD_VCLASS_HEAD 9
#define PRD_VKEY_PRODUCT_NAME 0
#define PRD_VKEY_CUSTOMER_NAME 1
#define PRD_VKEY_SERIAL_NUMBER 2
#define PRD_VKEY_CONTROL_BOARD 3
#define PRD_VKEY_MAIN_VERSION 4
#define PRD_VKEY_BUILD_NUMBER 5
#define PRD_VKEY_BUILD_DATE 6
#define PRD_VKEY_BASELINE 7
#define PRD_VKEY_XILINX 12
#define PRD_VKEY_OVWR 14
// Targets (event bits).
#define PRD_VTARGET_TELNET 0x001u
#define PRD_VTARGET_WORKSTATION 0x002u
#define PRD_VTARGET_HEAD 0x004u
#define PRD_VTARGET_PRINT 0x020u
#define PRD_VTARGET_SATELLITES 0x040u
#define PRD_VTARGET_MAIN 0x080u
#define PRD_VTARGET_PRODUCT_NAME 0x100u

// Inserts or replaces the entry {class, id, key}; returns 0.
u16 PRD_VersionEntryAdd(u32 version_class, u16 id, u32 key, const char* text);
// The entry's text (text may be null); 35709 when there is none.
u16 PRD_VersionEntryGet(u32 version_class, u16 id, u32 key, char** text);
// ORs into the required-target mask (bit 0 output on, bit 1 head, bit 2
// optional targets, bit 3 product name).
u16 PRD_VersionTargetsRequire(u32 bits);
// Raises targets; ignored before the version manager has started.
u16 PRD_VersionTargetSet(u32 bits);

// ---- Product constants and configuration queries -----------------------------------------------
// Plate limits (configuration of this machine model).
u16 PRD_PlateMinSizeGet(u16* subscan_mm, u16* mainscan_mm);
u16 PRD_PlateMaxSizeGet(u16* subscan_mm, u16* mainscan_mm);
u16 PRD_PlateThicknessLimitsGet(u32* min_um, u32* max_um);
u16 PRD_TwoPlateSubscanMaxGet(u16* subscan_mm);
// 35707: this product has no plate density limits.
u16 PRD_PlateDensityLimitsGet(u32* min_kg_m3, u32* max_kg_m3);
u16 PRD_EdgeMarginsGet(u32* leading_um, u32* trailing_um);
u16 PRD_ClampShadowsGet(u32* leading_um, u32* trailing_um);
u16 PRD_MachineExitsMaxGet(u8* count);
u16 PRD_OutputExitsMaxGet(u8* count);
u16 PRD_PunchConfigsMaxGet(u8* count);
u16 PRD_MediaStacksMaxGet(u8* count);
u16 PRD_CassetteBaysMaxGet(u8* count);
u16 PRD_ImageGroupsMaxCountGet(u8* count);
u16 PRD_ImagesPerGroupMaxCountGet(u8* count);
u16 PRD_ImageTaskMaxCountGet(u8* count);
u16 PRD_TachCountsPerRevGet(u16* counts);
u16 PRD_DrumDiameterGet(u32* diameter_um);
// 4000 RPM with the drum simulated, else 800; limited to parameter 1113 (and
// reported as 35798) while the key switch is on.
u16 PRD_DrumVelocityMaxGet(s32* rpm);
u16 PRD_TargetScsiIdGet(u16* id);
u16 PRD_WmdDefaultsGet(u16* first, u16* second, u8* third);
// Message trace sizes: entries of the trace ring and trace filter slots.
u16 PRD_MessageTraceSizesGet(u16* entries, u16* filters);
#define PRD_MEDIA_KIND_PLATE 1
u16 PRD_MediaKindGet(u8* kind);
u16 PRD_LoaderModelGet(u32* model);
u16 PRD_MediaReschedulingGet(u16* supported);
// 1 leading edge clamp to trailing edge clamp; 2 the reverse.
u16 PRD_PlotClampDirectionGet(u32* direction);
u16 PRD_PlotAuxFlagGet(u8* flag);
// Stands for product hooks this product does not need; returns 0.
u16 PRD_NullHook(void);
// Tenths of a degree C: types 1 frame, 2 ball screw, 3 main board, 4 chiller,
// 7 punch frame, 8 punch screw; 35741 for any other type.
u16 PRD_TemperatureGet(u16 type, s16* tenths);
// The thermistor conversion of a raw reading with its converter's full scale,
// in tenths of a degree C; 45238 when the reading has no temperature (an open
// or shorted sensor).
u16 PRD_ThermistorTenthsGet(u32 raw, u32 full_scale, s16* tenths);
// Media-state word of the plate on the drum (0 when there is none). Always 0.
u16 PRD_MediaStateGet(u16* state);

// Abort table. Entries are called in registration order, in the raiser's own
// thread, with (type, code); code 0 means the cause has cleared.
typedef void (*PRD_AbortFunction)(u32 type, u16 code);
u16 PRD_AbortRegister(const char* name, u32 type, PRD_AbortFunction function);
u16 PRD_AbortRaise(u32 type, u16 code);
u16 PRD_UserAbort(void);
u16 PRD_UserAbortClear(void);
// The reason a mechanism should report when it refuses to move (0 when the
// machine is fault-free). Blocks while a debounce runs: tasks only.
u16 PRD_AbortCodeGet(u16* code);
// Product checks the drum makes before it spins, moves or applies torque:
// 0 when safe, else the error code of what makes it unsafe.
u16 PRD_DrumSafeToSpinCheck(void);
u16 PRD_DrumSafeToMoveCheck(void);
u16 PRD_DrumSafeToTorqueCheck(void);
// True when the drum brake is off or could be switched off.
u8 PRD_DrumBrakeReleasedCheck(void);
// Who holds what. A plot, an image job, a load, an unload, a flush or a
// camera search holds some of the machine's resources for a while; a line
// that would take, clear, move, stop or re-initialise one asks first, and a
// non-zero status (the holder's own refusal, naming it) refuses the line
// before it posts anything. Taken from under its holder, a resource would
// leave that holder reporting work it never did. Each holder registers one
// check at start-up, which answers from the holder's own state for the
// resources asked of it (0: it holds none of them): nothing is left marked
// held by a holder that ended on a road nobody foresaw.
enum : u32 {
    PRD_HOLD_DRUM = 1u << 0,
    PRD_HOLD_CARRIAGE = 1u << 1,
    PRD_HOLD_HEAD = 1u << 2,
    PRD_HOLD_PLATE = 1u << 3,        // the plate on the drum, and the drum's loaded state
    PRD_HOLD_CAMERA = 1u << 4,       // camera, strobes and the edge detector
    PRD_HOLD_PATTERN = 1u << 5,      // the test pattern generator and the PLL
    PRD_HOLD_IMAGE_TASK = 1u << 6,   // the image tasks and their reservations
    PRD_HOLD_SEQUENCE = 1u << 7,     // a plot-controller init run for a holder (what `plot reset` would end)
};
// The drum, the carriage and the head: what the console's motion lines drive.
#define PRD_HOLD_DEVICES (PRD_HOLD_DRUM | PRD_HOLD_CARRIAGE | PRD_HOLD_HEAD)
typedef u16 (*PRD_HolderCheck)(u32 resources);
// Registering the same check again changes nothing.
void PRD_HolderRegister(PRD_HolderCheck check);
// The first registered holder's refusal of any of `resources`, 0 when none
// holds any of them.
u16 PRD_HolderRefusal(u32 resources);
// The same, asked by a holder about itself: `self` is passed over (a holder
// is not refused its own resources; its own road answers for them).
u16 PRD_HolderRefusalBut(u32 resources, PRD_HolderCheck self);
// The refusal of the drum, the carriage and the head.
u16 PRD_DeviceHolderRefusal(void);
// For a console line (`context`, a monitor command context) that would take
// any of `resources`: when a holder refuses them, ends the line with that
// refusal and answers true (the caller posts nothing and returns); false
// when none holds them, the line going on.
bool PRD_HolderLineRefused(s32 context, u32 resources);
// A console line that posts to a device task (`queue`) and ends when the
// task answers through the line's callback: begins it as `name`, refuses it
// while a holder holds `resources`, refuses it 33525 while the queue has
// fewer than `reserve` free entries (the room kept for the task's other
// callers, "The <who> has too many requests waiting"), else posts with
// `post` (given the line's context), and ends it at once when the post is
// refused. Returns 0.
struct NU_QUEUE;
typedef u16 (*PRD_LinePost)(s32 context);
int PRD_DeviceLinePost(s32 context, const char* name, u32 resources, NU_QUEUE* queue, u32 reserve, const char* who,
                       PRD_LinePost post);

// ---- Flyoff, power, doors and brake ---------------------------------------------------
#define PRD_ERR_DRUM_SPINNING 35756         // "Drum is spinning when a stationary drum is expected"
#define PRD_ERR_TACH_VELOCITY 35757         // "Hardware can't generate requested tach simulation velocity"
#define PRD_ERR_BRAKE_NOT_OFF 35729         // "Drum brake did not turn off properly"
#define PRD_ERR_SAFETY_SENSE 35720          // "Safety sense is not on, check doors and emergency off switch"
#define PRD_ERR_DOORS_NOT_LOCKED 35740      // "Doors did not lock properly"
#define PRD_ERR_HEAD_RELAY 35745
#define PRD_ERR_DRUM_AMP_RELAY 35746
#define PRD_ERR_MAIN_RELAY 35747
#define PRD_ERR_FAULTS_CLEARED 35785        // "%s: All faults cleared"
#define PRD_ERR_HEAD_POWER_MODULE 45243
// Door masks: both halves of the panel locks (the hood lock holds every door).
#define PRD_DOORS_ALL 3u

// The latched flyoff (parameter 1104) and its clear (writes 1104 = 0).
u8 PRD_FlyoffLatchedGet(void);
u16 PRD_FlyoffClear(void);
// Sets or releases the drum brake; the caller sleeps 3 ticks when the output
// changed. Always 0.
u16 PRD_DrumBrakeOn(void);
u16 PRD_DrumBrakeOff(void);
// Locks (mask 3: every door through the hood lock) or unlocks the doors.
// Unlocking is refused with 35738 while the drum turns and 35739 while a
// carriage or media motion or a job runs. The doors have one common lock: a
// mask naming anything but every door is answered with 0 and changes nothing.
u16 PRD_DoorsLock(u32 mask);
u16 PRD_DoorsUnlock(u32 mask);
// settled: 0 only while the safety loop is closed and power-up has not
// finished; on: the power-supplies-on flag. Either may be null. Always 0.
u16 PRD_PowerSuppliesStateGet(u8* settled, u8* on);
// Waits (one tick at a time) while power-up is under way.
void PRD_PowerSuppliesWait(void);
// FPGA drum tach simulator.
u8 PRD_TachSimulatorIsOn(void);
u16 PRD_TachSimulatorEnable(u16 rpm);
u16 PRD_TachSimulatorDisable(void);
// Debris removal of the plot: forwards to the debris module.
struct MSG_Message;
typedef void (*PRD_DebrisCallback)(MSG_Message* message, void* tag);
u16 PRD_DebrisOptionSet(void* tag, PRD_DebrisCallback callback, u32 options);
u16 PRD_DebrisOptionStop(void* tag, PRD_DebrisCallback callback, u32 options, u32 mainscan_pixels, u16 mainscan_dpi,
                         u32 subscan_pixels, u16 subscan_dpi, u16 percent_complete, u32 emissions);
u16 PRD_DebrisStateGet(u8* running);
// The drum's target velocity (mRPM): forwards to drum control.
u16 PRD_DrumTargetVelocityGet(s32* velocity_mrpm);
// The carriage position in micrometres and what it is measured from.
u16 PRD_CarriagePositionGet(s32* position_um, const char** reference);
// True when the plate door is closed (always with the autoloader).
u8 PRD_PlateDoorClosedCheck(void);
// Bypass-change routine registered with the I/O scanner.
u16 PRD_BypassNotify(const char* name, u8 set);

// ---- Product timer slots ---------------------------------------------------------------
// Nine one-shot slots (0 power feedback, 1 slipsheet roller, 2..8 debounce of
// the abort groups). Slots above 8 are ignored.
#define PRD_TIMER_SLOTS 9
void PRD_TimerSlotStart(u8 slot, u32 ticks);
void PRD_TimerSlotStop(u8 slot);
u8 PRD_TimerSlotSettled(u8 slot);
