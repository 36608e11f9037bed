// The media handler's product layer: settings mirrored from the parameter
// groups, persisting setters, timer slots and the buzzer, the abort
// notification, per-media settings and small helpers.
#include <cstring>
#include <initializer_list>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Job/MPI/MPI.h"
#include "MDH/MDHCTPPRIV.h"
#include "MPC/MPCCTPGC.h"
#include "Media/MDH/MDHPRIV.h"
#include "Prd/PRD.h"

// Mirrors stored parameters in global structures so that the media handler can read settings
// without a storage access. MDHCTPUTIL_ParametersLoad fills them at start-up by feeding each
// stored value through MDHCTPUTIL_NvsCallback, the same routine that takes later changes, while
// F_Loading holds back motor programming. The setters go the other way: they write to parameter
// storage, and a failed write is reported by the return value. Timer expiry and abort
// notifications switch outputs directly through named I/O points. The per-media getters find the
// table entry that matches a processor's current media and fall back to fixed defaults. Timers
// have to be created before they can be started.
MDHCTP_Settings MDHCTP_Mh;
// Indexed from zero by the parameter's copy number, whereas the Bay field of the media arguments
// counts from one, so users of that field subtract one.
MDHCTP_Bay MDHCTP_Bays[4];
// One per bay. The parameter callback holds it while it changes the bay's media fields, keys 2101
// to 2106.
NU_SEMAPHORE MDHCTP_BaySema[4];
NU_SEMAPHORE MDHCTP_BayBookSema[4];
NU_SEMAPHORE MDHCTP_ExitSema;
MDHCTP_Exit MDHCTP_ExitSettings;
// Also indexed from zero by copy number, but MDHCTPUTIL_MediaEntryFind reports entries as 1 to 16.
MDHCTP_Media MDHCTP_MediaEntries[16];
MDHCTP_Options MDHCTP_Opt;
// A request flag: set it non-zero and the next buzzer expiry starts the pattern from its first
// step and clears the flag.
u8 MDHCTPUTIL_BuzzerRestart = 0;
u8 MDHCTPLOADTB_AbortHappened = 0;

namespace {

u8 F_Loading = 0;  // the values are being loaded at start-up: motors are set up afterwards

// __LINE__ expands here and not at the caller, so the message text is what tells one failure from
// another.
[[noreturn]] void F_Fatal(s32 code, const char* text) { ERR_FatalError(code, 0, text, "MDHCTPutil", __LINE__); }

// Copies the bytes instead of casting the pointer, because the untyped buffer need not be aligned
// for an s32. The caller has to supply at least four bytes.
s32 F_Fixed(const void* v) {
    s32 x = 0;
    std::memcpy(&x, v, sizeof x);
    return x;
}
u16 F_U16(const void* v) {
    u16 x = 0;
    std::memcpy(&x, v, sizeof x);
    return x;
}
u32 F_U32(const void* v) {
    u32 x = 0;
    std::memcpy(&x, v, sizeof x);
    return x;
}
// Stored fixed-point values are in thousandths: 12500 becomes 12.5.
double F_Real(const void* v) { return F_Fixed(v) * 0.001; }

// The order matters: index 0 is the Z stage, which has its own keys 520 to 522, and indexes 1 to 5
// match elements 0 to 4 of the gain, spm and msr arrays.
const char* const F_Motors[6] = {"ZStage", "Fetcher", "LoadTable", "UnloadTable", "Ejector", "Punch"};

// Programs one stepper setting, choosing the setter from the parameter key. The motor is looked up
// by name first, and an unknown name is fatal, while a setting that the motor refuses is only
// reported.
void F_Motor(u16 which, u16 key, const void* value) {
    // During the start-up load only the mirrored value is kept, and no motor is touched.
    if (F_Loading != 0) return;
    u16 motor = 0;
    if (SMC_MotorIdGet(F_Motors[which], &motor) != 0) F_Fatal(0, "Failure updating parameter in MDH NVS callback");
    u16 status = 0;
    // The last two digits identify the kind of setting: 4507 gives 7, a gain, and 4508 gives 8,
    // steps per unit. Keys 520 and 521 are tested in full, and what matches neither list, such as
    // 522 or 4503, is a microstep setting.
    const u32 item = key % 100;
    if (key == 520 || item == 1 || item == 4 || item == 7 || item == 10 || item == 44)
        status = SMC_MotorGainSet(&motor, static_cast<u32>(F_Fixed(value)));
    else if (key == 4545)
        status = SMC_MotorStepsPerUnitSet(&motor, F_Real(value) / 1000.0);
    else if (key == 521 || item == 2 || item == 5 || item == 8 || item == 11)
        status = SMC_MotorStepsPerUnitSet(&motor, F_Real(value));
    else
        status = SMC_MotorMicrostepSet(&motor, static_cast<u8>(F_U16(value)));
    // The value is stored either way; a motor that cannot be programmed now
    // (no stepper board on this machine, a board that does not answer) is
    // said so, as at start-up, and the machine goes on.
    if (status != 0) MDHCTPUTIL_StepperNotApplied(F_Motors[which], status);
}

// Takes or releases a semaphore. Taking waits without a time limit, so this must run in a task,
// and a kernel error in either direction is fatal.
void F_Sema(NU_SEMAPHORE* s, bool take) {
    const STATUS status = take ? NU_Obtain_Semaphore(s, NU_SUSPEND) : NU_Release_Semaphore(s);
    if (status != NU_SUCCESS) F_Fatal(status, "Could not access semaphore in MDH NVS callback");
}

// The kernel reports no current task when running outside one, where waiting for a semaphore is
// not possible.
bool F_InTask(void) { return NU_Current_Task_Pointer() != nullptr; }

}  // namespace

void MDHCTPUTIL_StepperNotApplied(const char* motor, u16 status) {
    VBS_Printf(MDH_VBS_CUSTOMER, "Stepper %s settings not applied (%u)\n", motor,
               (unsigned)ERR_ParamErrorCodeGet(status));
}

// Locations count from 1 and map to bit location - 1, so location 8 tests mask 0x80. The range
// test comes first and keeps the shift within 0 to 7; a location outside 1 to 8 gives false.
bool MDHCTP_StackLocation(const MDS_MediaArguments& a, u8 location) {
    return location >= 1 && location <= 8 && (a.StackLocations & (1u << (location - 1))) != 0;
}
// Media that may be stacked at location 8 never count as portrait for registration, even when the
// Portrait flag is set.
u8 MDHCTP_RegistrationPortrait(const MDS_MediaArguments& a) {
    return a.Portrait != 0 && !MDHCTP_StackLocation(a, 8) ? 1 : 0;
}
// Plate 2 takes the second punch group and any other plate number the first. The home and away
// pins come back through the two pointers.
u16 MDHCTP_RegistrationPins(const MDS_MediaArguments& a, u8 plate, u8 plates, u8* home, u8* away) {
    return MPCCTPGC_RegistrationPinsGet(plate, plates, a.SubScanUm, MDHCTP_RegistrationPortrait(a), a.Rotate,
                                        a.PunchGroup[plate == 2 ? 1 : 0], home, away);
}

// Copies one parameter value into its mirrored field, converting it to the field's type, and
// programs the stepper as well for motor keys. The return value is 0 in every case that returns,
// and a key that no branch accepts is a fatal error, so a new parameter in the loaded tables needs
// a case here too.
u16 MDHCTPUTIL_NvsCallback(u16 key, const void* value, u16, u16 copy, u16 element, u32) {
    if (value == nullptr) return 0;
    VBS_Printf(MDH_VBS_DEBUG, "MDH NVS Callback, NVS parameter %u has changed to %lX\n", (unsigned)key,
               (unsigned long)F_U32(value));
    MDHCTP_Settings& m = MDHCTP_Mh;
    switch (key) {
        case 501: m.load_pos = F_Fixed(value); return 0;
        case 502: m.tec_park_pos = F_Fixed(value); return 0;
        case 503: m.te_clamp_pos = F_Fixed(value); return 0;
        case 504: m.sensor_acc = F_Fixed(value); return 0;
        // Only three elements are mirrored. A higher index is ignored without an error, which
        // keeps the write inside the array.
        case 505: m.media_in_engine = F_U16(value); return 0;
        case 507: m.reg_wait_delay = F_U32(value); return 0;
        case 508: if (element < 3) m.dist_sensor_to_lec[element] = F_Fixed(value); return 0;
        case 509: m.te_clamps_on_drum = *static_cast<const u8*>(value); return 0;
        case 510: m.bm_horizontal_unload_offset = F_Fixed(value); return 0;
        case 511: m.bm_tilted_unload_offset = F_Fixed(value); return 0;
        case 512: m.bm_tilted_load_offset = F_Fixed(value); return 0;
        case 513: m.load_vel = F_Fixed(value); return 0;
        case 514: m.unload_vel = F_Fixed(value); return 0;
        case 515: m.bal_home_calib = F_Fixed(value); return 0;
        case 516: m.bal_away_calib = F_Fixed(value); return 0;
        case 517: m.tec_adjust = F_Fixed(value); return 0;
        case 518: m.load_button_timeout = F_Fixed(value); return 0;
        case 519: m.drum_vac_off_thresh = F_U16(value); return 0;
        // The mirror is updated before the motor, so the stored setting stays visible even if the
        // motor cannot be programmed.
        case 520: m.zstage_gain = F_Fixed(value); F_Motor(0, key, value); return 0;
        case 521: m.zstage_spm = F_Fixed(value); F_Motor(0, key, value); return 0;
        case 522: m.zstage_msr = F_U16(value); F_Motor(0, key, value); return 0;
        case 523: m.zstage_zero = F_Real(value); return 0;
        case 524: m.roller_actuation_pos_offset = F_Fixed(value); return 0;
        case 526: m.enable_reg_check = F_U16(value); return 0;
        case 4501: case 4504: case 4507: case 4510: case 4544: {
            // Gain, steps and microstep keys repeat in groups of three, one group per motor: 4507
            // gives (4507 - 4501) / 3 = 2. The fifth motor's keys lie outside that run and are
            // mapped to 4 by hand. Adding one below skips the Z stage in F_Motors, so index 2
            // programs "UnloadTable".
            const u16 i = key == 4544 ? 4 : static_cast<u16>((key - 4501) / 3);
            m.gain[i] = F_Fixed(value);
            F_Motor(static_cast<u16>(i + 1), key, value);
            return 0;
        }
        case 4502: case 4505: case 4508: case 4511: case 4545: {
            // The same mapping with the base moved by one: 4511 gives 9 / 3 = 3, which is motor 4,
            // "Ejector".
            const u16 i = key == 4545 ? 4 : static_cast<u16>((key - 4502) / 3);
            m.spm[i] = F_Fixed(value);
            F_Motor(static_cast<u16>(i + 1), key, value);
            return 0;
        }
        case 4503: case 4506: case 4509: case 4512: case 4546: {
            const u16 i = key == 4546 ? 4 : static_cast<u16>((key - 4503) / 3);
            m.msr[i] = F_U16(value);
            F_Motor(static_cast<u16>(i + 1), key, value);
            return 0;
        }
        case 4515: m.ss_bin_level = F_U32(value); return 0;
        case 4516: if (element < 3) m.lt_dist_sensor_to_lec[element] = F_Fixed(value); return 0;
        case 4520: m.load_table_preload_distance = F_Fixed(value); return 0;
        case 4521: m.ejector_engine_center_pos = F_Real(value); return 0;
        case 4522: m.fetcher_engine_center_pos = F_Real(value); return 0;
        case 4524: m.fetcher_away_park_pos = F_Real(value); return 0;
        case 4525: m.total_mcu_motor_run_time = F_U32(value); return 0;
        case 4526: m.media_on_fetcher = F_U16(value); return 0;
        case 4527: m.media_on_load_table = F_U16(value); return 0;
        case 4528: m.media_on_unload_table = F_U16(value); return 0;
        case 4529: m.media_on_ejector = F_U16(value); return 0;
        case 4533: m.ss_drop_off_position[0] = F_Real(value); return 0;
        case 4534: m.ss_drop_off_position[1] = F_Real(value); return 0;
        case 4537: m.hardware_config = F_U32(value); return 0;
        case 4539: m.ss_grab_distance[0] = F_Real(value); return 0;
        case 4540: m.ss_grab_distance[1] = F_Real(value); return 0;
        case 4541: m.away_portrait_plate_adjust = F_Real(value); return 0;
        case 4542: m.dm_plenum_float_delay = F_Fixed(value); return 0;
        case 4543: m.ss_bin_full_level = F_U32(value); return 0;
        case 4547: m.punch_min_reg_bar_force = F_U16(value); return 0;
        case 4548: m.punch_max_reg_bar_force = F_U16(value); return 0;
        case 4549: m.punch_plate_mscan_adjust = F_U16(value); return 0;
        default: break;
    }
    if (key >= 2101 && key <= 2110) {
        // SSSensorAdaptiveThresh has 16 copies but only four bays: copies
        // beyond the bays stay in storage.
        if (copy >= 4) return 0;
        MDHCTP_Bay& b = MDHCTP_Bays[copy];
        // Only the media fields, keys 2101 to 2106, are locked. The lock is also skipped during
        // the start-up load and outside a task, where waiting is not possible. The same flag
        // decides the release below, so taking and releasing stay paired.
        const bool guarded = key <= 2106 && F_InTask() && F_Loading == 0;
        if (guarded) F_Sema(&MDHCTP_BaySema[copy], true);
        switch (key) {
            case 2101: b.media_index = F_U32(value); break;
            case 2102: b.media_quantity = F_U16(value); break;
            case 2103: b.media_thickness = F_U32(value); break;
            // The scaled copy is derived here so that the two fields cannot drift apart: a stored
            // 745 gives 745000.
            case 2104: b.media_main_scan = F_U16(value); b.media_main_scan_um = b.media_main_scan * 1000u; break;
            case 2105: b.media_sub_scan = F_U16(value); b.media_sub_scan_um = b.media_sub_scan * 1000u; break;
            case 2106: b.media_stacks = F_U16(value); break;
            case 2107: b.cassette_present = F_U16(value); break;
            case 2108: b.stack_shift = F_Fixed(value); break;
            case 2109: b.cassette_installed = F_U16(value); break;
            case 2110: b.ss_sensor_adaptive_thresh = F_U16(value); break;
        }
        if (guarded) F_Sema(&MDHCTP_BaySema[copy], false);
        return 0;
    }
    if (key >= 2301 && key <= 2308) {
        // Unlike the bay keys, every exit key is locked when called from a task after the start-up
        // load.
        const bool guarded = F_InTask() && F_Loading == 0;
        if (guarded) F_Sema(&MDHCTP_ExitSema, true);
        MDHCTP_Exit& e = MDHCTP_ExitSettings;
        switch (key) {
            // Copies at most one byte less than the field holds. The last byte is left alone and
            // keeps the zero that static storage starts with, so a name that fills the field still
            // ends properly.
            case 2301: std::strncpy(e.name, static_cast<const char*>(value), sizeof e.name - 1); break;
            case 2302: e.location = F_U16(value); break;
            case 2303: e.velocity = F_Real(value); break;
            case 2304: e.travel_limit = F_Real(value); break;
            case 2305: e.fast_distance = F_Real(value); break;
            case 2306: e.slow_push = F_Real(value); break;
            case 2307: e.dual_plate_eject_delay = F_U16(value); break;
            case 2308: e.eject_offset = F_Real(value); break;
        }
        if (guarded) F_Sema(&MDHCTP_ExitSema, false);
        return 0;
    }
    // Key 6216 and copy numbers of 16 or more are not accepted here and fall through to the fatal
    // error below, unlike surplus bay copies, which are ignored.
    if (key >= 6201 && key <= 6225 && key != 6216 && copy < 16) {
        MDHCTP_Media& e = MDHCTP_MediaEntries[copy];
        switch (key) {
            case 6201: std::strncpy(e.name, static_cast<const char*>(value), sizeof e.name - 1); break;
            case 6202: e.plenum_ss_sensor_thresh = F_U16(value); break;
            case 6203: e.separator_on_time = F_U32(value); break;
            case 6204: e.separator_on_time_p = F_U32(value); break;
            case 6205: e.motion_count_separator_off = F_U16(value); break;
            case 6206: e.motion_count_separator_off_p = F_U16(value); break;
            case 6207: e.picker_lift_cycles = F_U16(value); break;
            case 6208: e.picker_lift_cycles_p = F_U16(value); break;
            case 6209: e.ss_drop_delay = F_U16(value); break;
            case 6210: e.ss_drop_delay_p = F_U16(value); break;
            case 6211: e.fetcher_ss_vac_on_thresh = F_U16(value); break;
            case 6212: e.fetcher_ss_vac_off_thresh = F_U16(value); break;
            case 6213: e.ss_handling_velocity = F_Real(value); break;
            case 6214: e.motion_count_separator_on = F_U16(value); break;
            case 6215: e.motion_count_separator_on_p = F_U16(value); break;
            case 6217: e.ss_sensor_offset = F_U16(value); break;
            case 6218: e.ss_sensor_k1 = F_Real(value); break;
            case 6219: e.ss_sensor_k2 = F_Real(value); break;
            case 6220: e.ss_drop_timeout = F_U16(value); break;
            case 6221: e.ss_drop_timeout_p = F_U16(value); break;
            case 6222: e.ss_drop_retry_delay = F_U16(value); break;
            case 6223: e.ss_drop_retry_delay_p = F_U16(value); break;
            case 6224: e.separator_pulse_interval = F_U32(value); break;
            case 6225: e.separator_pulse_duty_cycle = F_U32(value); break;
        }
        return 0;
    }
    // F_Fatal does not return, so no return statement is needed after it.
    F_Fatal(MDH_ERR_FATAL, "MDH NVS Callback failed, invalid key");
}

// Reads every element of every copy in the five parameter tables and passes each to the callback.
// F_Loading stays set for the whole walk and has to be cleared on both ways out, or later changes
// would never reach the motors or take the semaphores. If it stops early, the values read so far
// remain in the mirror.
u16 MDHCTPUTIL_ParametersLoad(void) {
    F_Loading = 1;
    for (const PRM_ParamDef* table :
         {MDHCTP_MhParams, MDHCTP_MhAutoParams, MDHCTP_BayParams, MDHCTP_ExitParams, MDHCTP_MediaParams}) {
        // Each table ends with an entry whose key is 0.
        for (const PRM_ParamDef* d = table; d->key != 0; ++d) {
            // A string is read whole in one call, so its element count is not a number of separate
            // reads.
            const u16 elements = d->data_type == PRM_TYPE_STRING ? 1 : d->elements;
            for (u16 c = 0; c < d->copies; ++c) {
                for (u16 e = 0; e < elements; ++e) {
                    // Declared inside the loop so that each read starts from zeros and no bytes of
                    // the previous value are left behind a shorter one.
                    u8 buffer[PRM_STRING_MAX + 8] = {};
                    const u16 status = PRM_KeyRead(d->key, c, e, buffer);
                    // A range status does not stop the load, and the value goes on to the
                    // callback. Any other error ends the load and is returned.
                    if (status != 0 && status != PRM_ERR_RANGE) {
                        F_Loading = 0;
                        return status;
                    }
                    MDHCTPUTIL_NvsCallback(d->key, buffer, 0, c, e, PRM_CALLBACK_NO_CONTEXT);
                }
            }
        }
    }
    // The bays' media records start from what the last bay media set stored.
    for (u16 i = 0; i < 4; ++i) {
        const MDHCTP_Bay& stored = MDHCTP_Bays[i];
        MDHCTP_BayMediaRecord& r = MDHCTPCASSETTE_BayMedia[i];
        r.media_index = stored.media_index;
        r.media_quantity = stored.media_quantity;
        r.thickness = stored.media_thickness;
        r.main_scan = stored.media_main_scan;
        r.main_scan_um = stored.media_main_scan_um;
        r.sub_scan = stored.media_sub_scan_um;
        r.sub_scan_um = stored.media_sub_scan_um;
    }
    F_Loading = 0;
    return 0;
}

// ---- Persisting setters -------------------------------------------------------------------

namespace {

// Common path of the setters: returns 1 when the value is stored and 0 when it is not. A failure
// prints the message, if one is given, and raises a fault on the processor, if its number is
// valid. The mirrored settings are not changed here; that is the work of MDHCTPUTIL_NvsCallback.
u8 F_Store(u16 key, u16 copy, u16 element, const void* value, u16 length, s32 processor, const char* error) {
    const u16 status = PRM_KeyElementWrite(key, copy, element, value, length);
    if (status == 0) return 1;
    if (error != nullptr) VBS_Printf(MDH_VBS_CUSTOMER, "%s", error);
    // The processor is signed here so that a negative number can mean that no fault is to be
    // raised.
    if (processor >= 0 && processor < MDH_ProcessorCount) MDHCORE_FaultSet(static_cast<u16>(processor), status, 13);
    return 0;
}
// For four-byte values in copy 0: a failure raises a fault on the engine but prints no message.
u8 F_Fixed4(u16 key, s32 value, u16 element = 0) { return F_Store(key, 0, element, &value, 4, MDH_ENGINE, nullptr); }
u8 F_Word2(u16 key, u16 copy, u16 value, s32 processor, const char* error) {
    return F_Store(key, copy, 0, &value, 2, processor, error);
}
const char* F_OnText(u16 on) { return on != 0 ? "on" : "NOT on"; }

}  // namespace

u8 MDHCTPUTIL_LoadPosSet(s32 value) { return F_Fixed4(501, value); }
u8 MDHCTPUTIL_BMHorizontalUnloadOffsetSet(s32 value) { return F_Fixed4(510, value); }
u8 MDHCTPUTIL_BMTiltedUnloadOffsetSet(s32 value) { return F_Fixed4(511, value); }
u8 MDHCTPUTIL_BMTiltedLoadOffsetSet(s32 value) { return F_Fixed4(512, value); }
u8 MDHCTPUTIL_TEClampPosSet(s32 value) { return F_Fixed4(503, value); }
u8 MDHCTPUTIL_BalHomeCalibSet(s32 value) { return F_Fixed4(515, value); }
u8 MDHCTPUTIL_BalAwayCalibSet(s32 value) { return F_Fixed4(516, value); }
u8 MDHCTPUTIL_DistSensorToLECSet(s32 value, u16 element) {
    VBS_Printf(MDH_VBS_DEBUG, "Setting DistSensorToLEC[%u] to %y mm\n", (unsigned)element, value);
    return F_Fixed4(508, value, element);
}
// Calls F_Store directly because a failure belongs to the load table, while F_Fixed4 would put the
// fault on the engine.
u8 MDHCTPUTIL_LTDistSensorToLECSet(s32 value, u16 element) {
    VBS_Printf(MDH_VBS_DEBUG, "Setting LTDistSensorToLEC[%u] to %y mm\n", (unsigned)element, value);
    return F_Store(4516, 0, element, &value, 4, MDH_LOADTABLE, nullptr);
}
u8 MDHCTPUTIL_TEClampsOnDrumSet(u8 on) {
    VBS_Printf(MDH_VBS_DEBUG, "TE Clamps are %s the drum\n", on != 0 ? "on" : "off");
    // Any non-zero argument is stored as 1.
    const u16 value = on != 0 ? 1 : 0;
    return F_Store(509, 0, 0, &value, 2, MDH_ENGINE, "Error in setting the TE clamps on drum parameter\n");
}
// Stores the clamp state and the clamp position together. One call writes both keys, so a single
// status covers the pair and a failure of either gives 0 and one fault on the engine.
u8 MDHCTPUTIL_TEClampsBook(u8 on, s32 position) {
    VBS_Printf(MDH_VBS_DEBUG, "TE Clamps are %s the drum\n", on != 0 ? "on" : "off");
    const u16 value = on != 0 ? 1 : 0;
    // The entries point at the local value and the position argument, so they are valid only until
    // this function returns.
    const MDHCTP_KeyValue keys[] = {{509, 0, 0, &value, 2}, {503, 0, 0, &position, 4}};
    const u16 status = MDHCTPUTIL_KeysWrite(keys, 2);
    if (status == 0) return 1;
    VBS_Printf(MDH_VBS_CUSTOMER, "%s", "Error in setting the TE clamps on drum parameter\n");
    MDHCORE_FaultSet(MDH_ENGINE, status, 13);
    return 0;
}
// Stores the new media state and then reports the change from old to new. The old state has to be
// read before the write replaces it, and nothing is reported if the write fails.
u8 MDHCTPUTIL_MediaInEngineSet(u16 processor, u16 state) {
    u16 old = 0;
    PRM_KeyRead(505, 0, 0, &old);
    if (!F_Word2(505, 0, state, processor, "Error in setting the media in engine parameter\n")) return 0;
    // The registration check has announced this load already.
    if (state == 3 && old == 0 && MDHCTPENGINE_LoadStartedSent != 0) old = 3;
    return MDHCORE_MediaOnDrumUpdate(processor, state, old);
}
// The bay number counts from zero, as the parameter copy does; only the trace shows it counted
// from one.
u8 MDHCTPUTIL_CassettePresentSet(u16 bay, u16 present) {
    VBS_Printf(MDH_VBS_DEBUG, "Cassette %u is %spresent\n", (unsigned)(bay + 1), present != 0 ? "" : "NOT ");
    return F_Word2(2107, bay, present, MDH_CASSETTE, "Error in setting the cassette present parameter\n");
}
u8 MDHCTPUTIL_StackShiftSet(u16 bay, s32 value, u16 processor) {
    VBS_Printf(MDH_VBS_DEBUG, "Set StackShift for bay %u to %y mm\n", (unsigned)(bay + 1), value);
    return F_Store(2108, bay, 0, &value, 4, processor, "Error in setting the stack shift parameter\n");
}
u8 MDHCTPUTIL_SSBinLevelSet(u16 processor, u32 level) {
    VBS_Printf(MDH_VBS_EXPERT, "Set slipsheet bin level to %lu mm\n", (unsigned long)level);
    return F_Store(4515, 0, 0, &level, 4, processor, nullptr);
}
u8 MDHCTPUTIL_MediaOnFetcherSet(u16 processor, u16 on) {
    VBS_Printf(MDH_VBS_DEBUG, "Media is %s fetcher\n", F_OnText(on));
    return F_Word2(4526, 0, on, processor, "Error in setting the media on fetcher parameter\n");
}
u8 MDHCTPUTIL_MediaOnLoadTableSet(u16 processor, u16 on) {
    VBS_Printf(MDH_VBS_DEBUG, "Media is %s load table\n", F_OnText(on));
    return F_Word2(4527, 0, on, processor, "Error in setting the media on load table parameter\n");
}
u8 MDHCTPUTIL_MediaOnUnloadTableSet(u16 processor, u16 on) {
    VBS_Printf(MDH_VBS_DEBUG, "Media is %s unload table\n", F_OnText(on));
    return F_Word2(4528, 0, on, processor, "Error in setting the media on unload table parameter\n");
}
u8 MDHCTPUTIL_MediaOnEjectorSet(u16 processor, u16 on) {
    VBS_Printf(MDH_VBS_DEBUG, "Media is %s ejector\n", F_OnText(on));
    return F_Word2(4529, 0, on, processor, "Error in setting the media on ejector parameter\n");
}
// Returns the storage status, so 0 means success here, the opposite of the setters above that
// return 1. A failure is printed but raises no processor fault.
u16 MDHCTPUTIL_HardwareConfigSet(u32 value) {
    VBS_Printf(MDH_VBS_DEBUG, "Hardware config set to %lu\n", (unsigned long)value);
    const u16 status = PRM_KeyElementWrite(4537, 0, 0, &value, 4);
    if (status != 0) VBS_Printf(MDH_VBS_CUSTOMER, "%s", "Error in setting the hardware config parameter\n");
    return status;
}

u16 MDHCTPUTIL_KeysWrite(const MDHCTP_KeyValue* keys, u16 count) { return PRM_KeysElementWrite(keys, count); }

// ---- Timers ---------------------------------------------------------------------------------

namespace {
// State of one software timer. The created flag lets start and stop ignore a slot whose kernel
// timer does not exist yet; expired is volatile because the expiry routine sets it while other
// code polls it.
struct F_Slot {
    NU_TIMER timer;
    u8 created;
    volatile u8 expired;
};
// The index is the timer id, which is also handed to the kernel as the argument of the expiry
// routine.
F_Slot F_Slots[15];
NU_TIMER F_Buzzer;
u8 F_BuzzerStep = 0;
// A kernel call on a timer that does not succeed is treated as fatal.
void F_Kernel(STATUS status) {
    if (status != NU_SUCCESS) NUC_StatusFatal(status);
}
IOS_PointHandle* F_Pt(const char* name) { return MDHCTP_Point(name); }
bool F_On(const char* name) { return IOS_PointRead(F_Pt(name)) != 0; }
// A bypassed point counts as on, so a bypassed media sensor is taken to mean that media may be
// there.
bool F_OnOrBypassed(const char* name) { return IOS_PointBypassGet(F_Pt(name)) != 0 || F_On(name); }
void F_Set(const char* name, u8 on) { IOS_PointWrite(F_Pt(name), on); }
}  // namespace

// Creates the buzzer timer and most slots, disabled. The reschedule time is 0 throughout, so a
// timer fires once and has to be started again for another expiry.
void MDHCTPUTIL_TimersCreate(void) {
    F_Kernel(NU_Create_Timer(&F_Buzzer, "MDHBUZZ", MDHCTPUTIL_BuzzerTimerExpiry, 1, 1, 0, NU_DISABLE_TIMER));
    // Ids index F_Slots and must stay below 15. The period is only the creation value, since
    // MDHCTPUTIL_TimerStart replaces it with its own tick count.
    static const struct {
        u16 id;
        const char* name;
        u32 period;
    } slots[] = {{3, "MDHDRLCK", 36000}, {4, "MDHSSR", 160},  {5, "MDHDRVAC", 60},  {6, "MDHFTAIR", 1},
                 {7, "MDHPROC", 1},      {8, "MDHSSEJ", 1},   {9, "MDHPCKMO", 1},   {10, "MDHREG", 1},
                 {11, "MDHPCKSL", 1},    {12, "MDHCTTMR", 1}, {14, "MDHPRBAR", 36000}};
    for (const auto& s : slots) {
        F_Kernel(NU_Create_Timer(&F_Slots[s.id].timer, s.name, MDHCTPUTIL_TimerExpiry, s.id, s.period, 0,
                                 NU_DISABLE_TIMER));
        F_Slots[s.id].created = 1;
    }
    // Slot 0 is the exception: it is created enabled and begins its 360000 ticks at once.
    F_Kernel(NU_Create_Timer(&F_Slots[0].timer, "MDHMEDLD", MDHCTPUTIL_TimerExpiry, 0, 360000, 0, NU_ENABLE_TIMER));
    F_Slots[0].created = 1;
}

// Slot 13 is created separately. Until this has run, starting or stopping timer 13 does nothing.
void MDHCTPUTIL_PlateMeasureTimerCreate(void) {
    F_Kernel(NU_Create_Timer(&F_Slots[13].timer, "MDHPM", MDHCTPUTIL_TimerExpiry, 13, 200, 0, NU_DISABLE_TIMER));
    F_Slots[13].created = 1;
}

// Starts or restarts a one-shot timer. A bad id, a slot not yet created or a count of 0 is ignored
// without an error, and with a count of 0 a timer that is already running carries on.
void MDHCTPUTIL_TimerStart(u16 id, u32 ticks) {
    if (id >= 15 || F_Slots[id].created == 0 || ticks == 0) return;
    F_Slot& s = F_Slots[id];
    // The kernel refuses to reset a timer that is still enabled, so it is disabled first.
    NU_Control_Timer(&s.timer, NU_DISABLE_TIMER);
    F_Kernel(NU_Reset_Timer(&s.timer, MDHCTPUTIL_TimerExpiry, ticks, 0, NU_ENABLE_TIMER));
    s.expired = 0;
}

// Clears the flag as well, so a timer that expired before it was stopped no longer reads as
// expired.
void MDHCTPUTIL_TimerStop(u16 id) {
    if (id >= 15 || F_Slots[id].created == 0) return;
    F_Kernel(NU_Control_Timer(&F_Slots[id].timer, NU_DISABLE_TIMER));
    F_Slots[id].expired = 0;
}

// Reading does not clear the flag; it stays set until the timer is started or stopped. An id out
// of range reads as not expired.
u8 MDHCTPUTIL_TimerExpiredCheck(u16 id) { return id < 15 && F_Slots[id].expired != 0 ? 1 : 0; }

// Called by the kernel when a slot runs out, so it must not wait for anything. It records the
// expiry for MDHCTPUTIL_TimerExpiredCheck and then, for some ids, switches outputs itself. Ids
// without a case only leave the flag for polling.
void MDHCTPUTIL_TimerExpiry(UNSIGNED id) {
    if (id < 15) F_Slots[id].expired = 1;
    switch (id) {
        case 3:
            // With media possibly on the table the hold is kept and the timer is not started
            // again. Under service override it is also kept, but the timer is restarted so that
            // the release is tried again later.
            if (F_OnOrBypassed("PS_LoadTable1") || F_OnOrBypassed("PS_LoadTable2")) {
                VBS_Printf(MDH_VBS_SERVICE, "Unable to release LEC hold on drum, media on table\n");
            } else if (F_On("SAF_ServiceOverride")) {
                VBS_Printf(MDH_VBS_SERVICE, "Service override is on... not releasing LEC hold on drum\n");
                MDHCTPUTIL_TimerStart(3, 36000);
            } else {
                VBS_Printf(MDH_VBS_SERVICE, "Timeout: Releasing LEC hold on drum\n");
                // The holding drive goes off before the releasing drive comes on, so this sequence
                // does not drive both at once.
                F_Set("LEC_OnDrive", 0);
                F_Set("LEC_OffDrive", 1);
            }
            break;
        case 4:
            VBS_Printf(MDH_VBS_DEBUG, "Turning off slipsheet roller\n");
            F_Set("SSR_SlipsheetMotorOnDrive", 0);
            // The compactor runs only if it was asked for and the bin does not read full. A
            // bypassed bin sensor counts as not full here, the reverse of what F_OnOrBypassed
            // would give.
            if (MDHCTPFETCHER_CompactorAfterRollers != 0 &&
                (IOS_PointBypassGet(F_Pt("SSR_SensorBinFull")) != 0 || !F_On("SSR_SensorBinFull"))) {
                VBS_Printf(MDH_VBS_DEBUG, "Slipsheet compactor on after rollers off\n");
                F_Set("SSR_CompactorOnDrive", 1);
                F_Set("SSR_CompactorOffDrive", 0);
            }
            break;
        case 5:
            // With this configuration bit set only the pump 1 output is handled, and the second
            // output is left as it is.
            if ((MDHCTP_Mh.hardware_config & 0x100u) != 0) {
                if (F_On("DVP_Pump1Drive")) {
                    VBS_Printf(MDH_VBS_DEBUG, "Vacuum pump is on... turning it off\n");
                    F_Set("DVP_Pump1Drive", 0);
                } else {
                    VBS_Printf(MDH_VBS_DEBUG, "Vacuum pump already off... doing nothing\n");
                }
            } else if (F_On("DVP_Pump1Drive") && F_On("DVP_Pump2OrDumpValveDrive")) {
                VBS_Printf(MDH_VBS_DEBUG, "Vacuum pumps both on... turning off pump 1\n");
                F_Set("DVP_Pump1Drive", 0);
                MDHCTPUTIL_TimerStart(5, 40);
            } else if (F_On("DVP_Pump1Drive")) {
                VBS_Printf(MDH_VBS_DEBUG, "Vacuum pump 1 is on... turning it off\n");
                F_Set("DVP_Pump1Drive", 0);
            } else if (F_On("DVP_Pump2OrDumpValveDrive")) {
                VBS_Printf(MDH_VBS_DEBUG, "Vacuum pump 2 is on... turning it off\n");
                F_Set("DVP_Pump2OrDumpValveDrive", 0);
            } else {
                VBS_Printf(MDH_VBS_DEBUG, "Vacuum pumps already off... doing nothing\n");
            }
            break;
        case 6:
            VBS_Printf(MDH_VBS_DEBUG, "Turning off fetcher airjet\n");
            F_Set("FET_PlateRejectDrive", 0);
            break;
        case 8:
            VBS_Printf(MDH_VBS_DEBUG, "Turning off ss ejector\n");
            F_Set("FET_SlipsheetEjectDrive", 0);
            break;
        case 11:
            VBS_Printf(MDH_VBS_DEBUG, "Re-stopping the MCU motor to eliminate race condition problems\n");
            F_Set("MCU_MotorRunDrive", 0);
            break;
        default: break;
    }
}

// Plays a pattern of 24 steps, one per expiry: on at 0, off at 1, on at 2, off at 3, then no
// change from 4 to 23. That gives two beeps and a pause before step 23 wraps to 0.
void MDHCTPUTIL_BuzzerTimerExpiry(UNSIGNED) {
    if (MDHCTPUTIL_BuzzerRestart != 0) {
        MDHCTPUTIL_BuzzerRestart = 0;
        F_BuzzerStep = 0;
    }
    if (F_BuzzerStep == 0 || F_BuzzerStep == 2) F_Set("UI_CustomOutput", 1);
    if (F_BuzzerStep == 1 || F_BuzzerStep == 3) F_Set("UI_CustomOutput", 0);
    F_BuzzerStep = static_cast<u8>(F_BuzzerStep >= 23 ? 0 : F_BuzzerStep + 1);
}

// ---- Aborts ---------------------------------------------------------------------------------

namespace {
u16 F_Stored[20];  // faults by type (0, 1 and 19 used)
// Set when one of two particular fault codes arrives and kept until a notification with fault 0,
// so the recovery work is done once for each such stop.
u8 F_EstopRemembered = 0;
}  // namespace

// Handles a change in the abort state: notes a newly arrived abort, remembers the fault by type,
// switches outputs off and resets the actuation flags after recovery. The outputs are chosen from
// the power and abort points as they read now, not from the type or fault passed in.
void MDHCTPUTIL_AbortNotification(u32 type, u16 fault) {
    VBS_Printf(MDH_VBS_DEBUG, "Abort notification, type=%lu, fault=%lu\n", (unsigned long)type, (unsigned long)fault);
    // Only an abort that comes (a fault where there was none) can have left a
    // plate on the load table; a notification that says all is well (the
    // power and safety groups judged again) is none, and a plate the next
    // load has put there meanwhile is that load's own.
    if (((type == 0 && F_Stored[0] == 0) || (type == 19 && F_Stored[19] == 0)) && fault != 0 &&
        MDHCTP_Opt.autoloader != 0)
        MDHCTPLOADTB_AbortHappened = 1;
    // Has to come after the test above, which compares with the previous fault. If type 0 reports
    // 5 and then 7, only the 5 counts as a new abort; after a 0 in between, the 7 would count too.
    if (type == 0 || type == 1 || type == 19) F_Stored[type] = fault;
    // Both drives of each on/off pair are cleared, so neither direction stays energised.
    if (F_On("SAF_AbortSwitch")) {
        for (const char* n : {"RLR_OnDrive", "RLR_OffDrive", "LEC_OnDrive", "LEC_OffDrive", "BM_HorizontalDrive",
                              "BM_TiltDrive", "BM_LoadDrive", "BM_UnloadDrive"})
            F_Set(n, 0);
    }
    if (!F_On("SAF_&24V+")) {
        for (const char* n : {"TEC_UnlockDrive", "LEC_LockDrive", "BAL_AwaySideDrive", "BAL_HomeSideDrive"}) F_Set(n, 0);
        // This output is touched only when both the autoloader and the mcu options are set.
        if (MDHCTP_Opt.autoloader != 0 && MDHCTP_Opt.mcu != 0) F_Set("PL_PlateFloatMotorOnDrive", 0);
    }
    const u16 base = ERR_ParamErrorCodeGet(fault);
    // The comparison uses the base code that ERR_ParamErrorCodeGet extracts from the fault. A
    // different non-zero fault leaves the memory set, while a fault of 0 of any type ends it and
    // clears the first-actuation flags.
    if (base == 35724 || base == 35772) {
        F_EstopRemembered = 1;
    } else if (fault == 0 && F_EstopRemembered != 0) {
        F_EstopRemembered = 0;
        std::memset(MDHCTPENGINE_FirstActuationFlags, 0, sizeof MDHCTPENGINE_FirstActuationFlags);
    }
}

// ---- Per-media settings ---------------------------------------------------------------------

u16 MDHCTPUTIL_MediaEntryFind(u32 media_index, u16* entry) {
    // Without the mcu option no lookup is made and the first entry always applies.
    if (MDHCTP_Opt.mcu == 0) {
        *entry = 1;
        return 0;
    }
    // Only the slot's name is wanted: the descriptor is read from the slot
    // alone, into this lookup's own copy. Asking the head as well would make
    // the lookup wait on a head that is busy with a plot (and give up with
    // 40738 beside a running job), and would select a bay's medium in the
    // head under that plot.
    MPI_MediaDescriptor d{};
    // A descriptor without a name is treated as not found. On every failure the caller's entry is
    // left unset, so the status has to be checked before the entry is used.
    if (MPI_MediaDescriptorGet(media_index, &d, nullptr, nullptr) != 0 || d.name[0] == 0) return 40738;
    // Matches by exact name; unnamed entries are skipped, and with duplicate names the lowest
    // entry wins. The result counts from one, so a match at index 0 gives entry 1.
    for (u16 i = 0; i < 16; ++i) {
        if (MDHCTP_MediaEntries[i].name[0] == 0) continue;
        if (std::strcmp(MDHCTP_MediaEntries[i].name, d.name) == 0) {
            *entry = static_cast<u16>(i + 1);
            return 0;
        }
    }
    return 40738;
}

namespace {
// The entry of a processor's current media (nullptr: use the default).
const MDHCTP_Media* F_Entry(u16 processor) {
    if (processor >= MDH_ProcessorCount) return nullptr;
    const MDS_MediaArguments* a = MDH_Processors[processor].media_arguments;
    if (a == nullptr) return nullptr;
    u16 entry = 0;
    // Entry numbers run from 1 to 16. The check here is what makes the subtraction below a valid
    // index.
    if (MDHCTPUTIL_MediaEntryFind(a->MediaIndex, &entry) != 0 || entry == 0 || entry > 16) return nullptr;
    return &MDHCTP_MediaEntries[entry - 1];
}
// The "P" value applies when the picker's plate is not longer in subscan
// than in mainscan.
bool F_P(void) {
    // Without a picker or without media on it, the answer is false and the plain value is used.
    // Equal dimensions count as "P".
    const MDS_MediaArguments* a = MDH_ProcessorCount > MDH_PICKER ? MDH_Processors[MDH_PICKER].media_arguments : nullptr;
    return a != nullptr && a->SubScanUm <= a->MainScanUm;
}
// Shared by the getters: returns the default when no entry is found, otherwise the plain or the
// "P" member. A null p marks a setting with only one value. The entry comes from the processor
// asked about, but the choice of "P" always comes from the picker's plate.
template <typename T>
T F_Pick(u16 processor, T dflt, T MDHCTP_Media::*plain, T MDHCTP_Media::*p) {
    const MDHCTP_Media* e = F_Entry(processor);
    if (e == nullptr) return dflt;
    return p != nullptr && F_P() ? e->*p : e->*plain;
}
}  // namespace

// The bay's adaptive threshold takes precedence over the media entry's fixed one when it is not 0.
// Without a media entry the answer is 350, whatever the bay holds.
u16 MDHCTPUTIL_PlenumSSThreshGet(u16 processor) {
    const MDHCTP_Media* e = F_Entry(processor);
    if (e == nullptr) return 350;
    // This pointer cannot be null here, because F_Entry would already have returned null.
    const MDS_MediaArguments* a = MDH_Processors[processor].media_arguments;
    if (a->Bay >= 1 && a->Bay <= 4 && MDHCTP_Bays[a->Bay - 1].ss_sensor_adaptive_thresh != 0)
        return MDHCTP_Bays[a->Bay - 1].ss_sensor_adaptive_thresh;
    return e->plenum_ss_sensor_thresh;
}
// The number passed here and in the getters below is what callers get when the processor has no
// media or its media has no entry, not when the stored value is 0.
u32 MDHCTPUTIL_SeparatorOnTimeGet(u16 p) {
    return F_Pick<u32>(p, 2000, &MDHCTP_Media::separator_on_time, &MDHCTP_Media::separator_on_time_p);
}
u16 MDHCTPUTIL_MotionCountSeparatorOnGet(u16 p) {
    return F_Pick<u16>(p, 0, &MDHCTP_Media::motion_count_separator_on, &MDHCTP_Media::motion_count_separator_on_p);
}
u16 MDHCTPUTIL_MotionCountSeparatorOffGet(u16 p) {
    return F_Pick<u16>(p, 6, &MDHCTP_Media::motion_count_separator_off, &MDHCTP_Media::motion_count_separator_off_p);
}
u16 MDHCTPUTIL_PickerLiftCyclesGet(u16 p) {
    return F_Pick<u16>(p, 1, &MDHCTP_Media::picker_lift_cycles, &MDHCTP_Media::picker_lift_cycles_p);
}
u16 MDHCTPUTIL_SSDropDelayGet(u16 p) {
    return F_Pick<u16>(p, 0, &MDHCTP_Media::ss_drop_delay, &MDHCTP_Media::ss_drop_delay_p);
}
u16 MDHCTPUTIL_SSDropTimeoutGet(u16 p) {
    return F_Pick<u16>(p, 20, &MDHCTP_Media::ss_drop_timeout, &MDHCTP_Media::ss_drop_timeout_p);
}
u16 MDHCTPUTIL_SSDropRetryDelayGet(u16 p) {
    return F_Pick<u16>(p, 1, &MDHCTP_Media::ss_drop_retry_delay, &MDHCTP_Media::ss_drop_retry_delay_p);
}
// The settings from here on have no "P" variant, so the plate's shape makes no difference.
u16 MDHCTPUTIL_FetcherSSVacOnThreshGet(u16 p) {
    return F_Pick<u16>(p, 100, &MDHCTP_Media::fetcher_ss_vac_on_thresh, nullptr);
}
u16 MDHCTPUTIL_FetcherSSVacOffThreshGet(u16 p) {
    return F_Pick<u16>(p, 20, &MDHCTP_Media::fetcher_ss_vac_off_thresh, nullptr);
}
double MDHCTPUTIL_SSHandlingVelocityGet(u16 p) {
    return F_Pick<double>(p, 100.0, &MDHCTP_Media::ss_handling_velocity, nullptr);
}
u32 MDHCTPUTIL_SeparatorPulseIntervalGet(u16 p) {
    return F_Pick<u32>(p, 0, &MDHCTP_Media::separator_pulse_interval, nullptr);
}
u32 MDHCTPUTIL_SeparatorPulseDutyCycleGet(u16 p) {
    return F_Pick<u32>(p, 0, &MDHCTP_Media::separator_pulse_duty_cycle, nullptr);
}

// Adjusts the bay's slipsheet threshold towards a new sensor reading and stores it. An update that
// is skipped returns 0 just like one that is made, so the caller learns only of bad arguments,
// failed lookups and failed writes.
u16 MDHCTPUTIL_AdaptiveSSThreshUpdate(u16 processor, u16 reading) {
    if (processor >= MDH_ProcessorCount) return MDH_ERR_BAD_ARGUMENT;
    const MDS_MediaArguments* a = MDH_Processors[processor].media_arguments;
    if (a == nullptr) return 0;
    u16 entry = 0;
    const u16 status = MDHCTPUTIL_MediaEntryFind(a->MediaIndex, &entry);
    if (status != 0 || entry == 0 || entry > 16) return status;
    if (MDH_Simulation != 0 || a->Bay < 1 || a->Bay > 4) return 0;
    const u16 current = MDHCTP_Bays[a->Bay - 1].ss_sensor_adaptive_thresh;
    // Zero switches adaptation off for the bay, so a non-zero value has to be stored before the
    // threshold can begin to adapt.
    if (current == 0) return 0;
    const MDHCTP_Media& e = MDHCTP_MediaEntries[entry - 1];
    VBS_Printf(MDH_VBS_EXPERT, "Adaptive slipsheet threshold is enabled\n");
    // Only readings below the present threshold are learned from; an equal or higher one leaves it
    // unchanged.
    if (reading >= current) {
        VBS_Printf(MDH_VBS_EXPERT, "WARNING: Slipsheet Sensor reading %u higher than adaptive threshold (%u), NOT updated!\n",
                   (unsigned)reading, (unsigned)current);
        return 0;
    }
    // The two factors are the weights of the old threshold and the new reading. With a sum above 1
    // the result could grow beyond both of them.
    if (e.ss_sensor_k1 + e.ss_sensor_k2 > 1.0) {
        VBS_Printf(MDH_VBS_EXPERT, "%s: 'mhmedia %u SSSK1 + SSSK2 > 1.0! NOT updated!\n", "Error", (unsigned)entry);
        return 0;
    }
    // Weighted mean of the reading plus offset and the current threshold, with the fraction cut
    // off. With offset 20, reading 201, k2 0.25, k1 0.75 and current 300: 221 * 0.25 + 300 * 0.75
    // = 280.25, stored as 280.
    const u16 fresh = static_cast<u16>((e.ss_sensor_offset + reading) * e.ss_sensor_k2 + current * e.ss_sensor_k1);
    // The media entry's fixed threshold is the ceiling: the adapted value must stay strictly below
    // it.
    if (fresh >= e.plenum_ss_sensor_thresh) {
        VBS_Printf(MDH_VBS_EXPERT, "WARNING: New threshold %u higher than 'mhmedia %u PlenumSSSensorThresh' (%u) NOT updated!\n",
                   (unsigned)fresh, (unsigned)entry, (unsigned)e.plenum_ss_sensor_thresh);
        return 0;
    }
    // Bay counts from one and the parameter copy from zero. The new value goes to storage under
    // key 2110, which the callback mirrors into the bay.
    const u16 write = PRM_KeyElementWrite(2110, static_cast<u16>(a->Bay - 1), 0, &fresh, 2);
    if (write != 0) return write;
    VBS_Printf(MDH_VBS_EXPERT, " Slipsheet Sensor reading %u\n", (unsigned)reading);
    VBS_Printf(MDH_VBS_EXPERT, "'bay %u SSSensorAdaptiveThresh' set to: %u\n", (unsigned)a->Bay, (unsigned)fresh);
    return 0;
}

// ---- Helpers --------------------------------------------------------------------------------

u8 MDHCTPUTIL_CircularRangeCheck(u32 tolerance, u32 centre, u32 value, u32 modulus) {
    // A window as wide as the circle (or wider) holds every value.
    if (static_cast<u64>(tolerance) * 2 >= modulus) return 1;
    // Adding the modulus before subtracting keeps the unsigned result from wrapping. With modulus
    // 360, centre 10 and tolerance 20, low is 350 and high is 30. The check above has also
    // disposed of a modulus of 0, which would otherwise be a division by zero here.
    const u32 low = (centre % modulus + modulus - tolerance) % modulus;
    const u32 high = (centre % modulus + tolerance) % modulus;
    if (low < high) return low <= value && value <= high ? 1 : 0;
    // Here the window runs across zero, so a value is inside at either end: with 350 and 30, both
    // 355 and 5 pass and 100 does not. A value equal to the modulus is accepted as another form of
    // zero.
    return value <= high || (low <= value && value <= modulus) ? 1 : 0;
}

const char* MDHCTPUTIL_IoPointStateText(const IOS_PointHandle* point, const char* on, const char* off,
                                        const char* bypass) {
    // Bypass is tested first, because the reading of a bypassed point is not to be shown as its
    // state.
    if (IOS_PointBypassGet(point) != 0) return bypass;
    return IOS_PointRead(point) != 0 ? on : off;
}

// Prints the command with its job id and tells the caller whether to go on: false means an abort
// is pending and the command should not start. The abort format receives the label as its only
// argument, so it must hold exactly one string conversion.
bool MDHCTP_CommandAnnounce(u16 processor, const char* abort_format, const char* label) {
    VBS_Printf(MDH_VBS_SERVICE, "(ID:%lu) %s\n", static_cast<unsigned long>(MDHCORE_JobIdGet(processor)), label);
    if (MDHCORE_AbortCheck(processor) == 0) return true;
    VBS_Printf(MDH_VBS_SERVICE, abort_format, label);
    return false;
}

// Takes cancel, eject and the 0x20 button away from a suspended processor. If that leaves none,
// release is put in, so the operator always has a way to continue. The level only sets how the
// warning is printed, and the processor number has to be valid because it is not checked.
u8 MDHCTP_SuspendButtonsTrim(u16 processor, u32 level) {
    MDH_ProcessorRecord& r = MDH_Processors[processor];
    r.buttons &= ~(MDH_BUTTON_CANCEL | MDH_BUTTON_EJECT | 0x20u);
    if (r.buttons == 0) {
        VBS_Printf(level, "WARNING: All suspend buttons removed, forcing release\n");
        r.buttons = MDH_BUTTON_RELEASE;
    }
    return 1;
}
