// Stepper-motor API: the motor table, look-up, load and start posts to
// "SMCTSK", stops, the immediate register operations and the unit and rate
// conversions.
#include <cmath>
#include <cstring>
#include <strings.h>

#include "Core/ERR/ERR.h"
#include "Core/NUC/NUC.h"
#include "Core/VBS/VBS.h"
#include "Machine/SMC/SMCPRIV.h"
#include "Prd/PRD.h"

namespace {

// A failed option read counts as the option being off, so a motor that depends on it is treated as
// not fitted.
u8 F_Option(PRD_OptionId id) {
    u8 on = 0;
    return PRD_OptionGet(id, &on) == 0 && on != 0 ? 1 : 0;
}
// One option out of the three is enough for the motor to be fitted.
u8 F_FetcherPresent(void) {
    return F_Option(PRD_OPT_MCU) || F_Option(PRD_OPT_SCU) || F_Option(PRD_OPT_ZSTAGE) ? 1 : 0;
}
u8 F_AutoloaderPresent(void) { return F_Option(PRD_OPT_AUTOLOADER); }
u8 F_PunchPresent(void) { return F_Option(PRD_OPT_PUNCH); }

// Tests the index and that the record array exists, so it fails cleanly before the records are set
// up. It does not look at SMC_FLAG_PRESENT; SMC_MotorCheck adds that.
bool F_Valid(u16 motor) { return motor < SMC_MotorCount && SMC_Motors != nullptr; }

// Turns the busy test into a status. SMC_MotorIsBusy also answers 1 when the status register
// cannot be read, so a bus failure reaches the caller as SMC_ERR_MOVING too.
u16 F_Busy(u16 motor) { return SMC_MotorIsBusy(&motor) ? SMC_MotorError(SMC_ERR_MOVING, motor) : 0; }

// The lower limit applies while SMC_DualStepperModeSet has the pair in dual mode, as it sets
// SMC_FLAG_HALVED together with SMC_FLAG_DUAL.
u16 F_VelocityLimit(u16 motor) {
    return (SMC_Motors[motor].flags & SMC_FLAG_HALVED) != 0 ? SMC_VELOCITY_LIMIT_HALVED : SMC_VELOCITY_LIMIT;
}

// Common gate of the five load commands. Callers pass 0xFFFF for a null pointer, which fails the
// range check in SMC_MotorCheck, so a result of 0 also proves that their motor pointer can be
// dereferenced.
u16 F_LoadChecks(u16 motor) {
    const u16 status = SMC_MotorCheck(&motor);
    if (status != 0) return status;
    const SMC_Motor& m = SMC_Motors[motor];
    // A reserved motor already has a load or a start posted; a second load must wait until the
    // flag is cleared.
    if ((m.flags & SMC_FLAG_RESERVED) != 0) return SMC_MotorError(SMC_ERR_RESERVED, motor);
    // Two motors on one board may be reserved together only in dual mode. Without it, a reserved
    // partner blocks the load: with Fetcher reserved, a load of ZStage on the same board gets
    // SMC_ERR_BANDWIDTH. A motor without a partner names itself, hence the test against its own
    // number.
    if ((m.flags & SMC_FLAG_SHARED) != 0 && (m.flags & SMC_FLAG_DUAL) == 0 && m.partner != motor &&
        (SMC_Motors[m.partner].flags & SMC_FLAG_RESERVED) != 0)
        return SMC_MotorError(SMC_ERR_BANDWIDTH, motor);
    return 0;
}

// Answers at once in the caller's context instead of through "SMCTSK", so the callback has run
// before the stop call returns. The callback then owns the message.
void F_Answer(SMC_Callback callback, UNSIGNED tag, u16 state) {
    if (callback == nullptr) return;
    MSG_Message* msg = nullptr;
    MSG_Request(&msg);
    MSG_StateSetup(msg, state, 0, 0);
    callback(msg, tag);
}

// Scale of the real-unit conversions; a motor whose microsteps or steps per
// unit were never set cannot convert.
u16 F_Scale(u16 motor, double* s) {
    const u16 status = SMC_MotorCheck(&motor);
    if (status != 0) return status;
    *s = SMC_Motors[motor].microsteps_per_unit;
    // The comparison is written so that a zero scale and a NaN are both refused; callers divide by
    // this value.
    return *s > 0.0 ? 0 : SMC_MotorError(SMC_ERR_INIT_PARAMS, motor);
}

// Steps per second to register units. The fraction is dropped and the low 16 bits are kept,
// matching the mask that SMC_RatesDecode applies.
u32 F_EncodeVelocity(u32 v) { return static_cast<u32>(static_cast<u64>(v * SMC_VELOCITY_SCALE)) & 0xFFFFu; }
u32 F_EncodeAccel(u32 a) { return static_cast<u32>(static_cast<u64>(a * SMC_ACCEL_SCALE)); }

}  // namespace

// ---- Table --------------------------------------------------------------------------------

const SMC_MotorTableRow SMC_MotorTable[] = {
    {"ZStage", 0, SMC_BOARD_SOLMAR, 0, 1, 0x720, 1, 0, nullptr},
    {"Fetcher", 1, SMC_BOARD_SOLMAR, 0, 0, 0x700, 0, 0, F_FetcherPresent},
    {"LoadTable", 2, SMC_BOARD_SOLMAR, 1, 1, 0x720, 0, 0, F_AutoloaderPresent},
    {"UnloadTable", 3, SMC_BOARD_SOLMAR, 2, 1, 0x720, 0, 0, F_AutoloaderPresent},
    {"Ejector", 4, SMC_BOARD_SOLMAR, 1, 0, 0x700, 0, 0, F_AutoloaderPresent},
    {"Punch", 5, SMC_BOARD_SOLMAR, 4, 1, 0x720, 0, 0, F_PunchPresent},
    {nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// ---- Shared helpers -------------------------------------------------------------------------

u16 SMC_MotorCheck(const u16* motor) {
    // The order matters: null, then range, then the flags, since the record may be read only once
    // the index is known to be good. The plain code is returned because there may be no motor name
    // to attach.
    if (motor == nullptr || !F_Valid(*motor) || (SMC_Motors[*motor].flags & SMC_FLAG_PRESENT) == 0)
        return SMC_ERR_MOTOR_RANGE;
    return 0;
}

// Builds the error with the motor's name as its parameter. For an invalid number such as the
// 0xFFFF used for a null pointer, it falls back to the plain code, so callers need not check
// first.
u16 SMC_MotorError(u16 code, u16 motor) {
    const char* name = F_Valid(motor) ? SMC_Motors[motor].name : nullptr;
    if (name == nullptr) return code;
    return ERR_ParamErrorCreate(code, name);
}

void SMC_FlagsSet(u16 motor, u16 bits) {
    // One runner at a time: the timer HISR cannot run inside this update.
    SMC_Motors[motor].flags = static_cast<u16>(SMC_Motors[motor].flags | bits);
}
void SMC_FlagsClear(u16 motor, u16 bits) {
    // The complement is computed as an int, so the result is cast back to 16 bits. Like
    // SMC_FlagsSet, this is a plain read-modify-write without a lock.
    SMC_Motors[motor].flags = static_cast<u16>(SMC_Motors[motor].flags & ~bits);
}

// Counts table rows, whether or not their motors are fitted. The address is the board type shifted
// left by 4, or'ed with the board number: type 3, board 1 gives 0x31, used by LoadTable and
// Ejector, so the answer is 1. Type 3, board 2 gives 0x32, used by UnloadTable alone, so the
// answer is 0.
u16 SMC_BoardSharedTest(u16 board_address) {
    u16 rows = 0;
    for (const SMC_MotorTableRow* row = SMC_MotorTable; row->name != nullptr; ++row)
        if (static_cast<u16>((row->board_type & 0xFFFF) << 4 | row->board_number) == board_address) ++rows;
    return rows >= 2 ? 1 : 0;
}

// Finds the other fitted motor on the same board; a motor that is absent or alone is its own
// partner. The present flags and board addresses of the records must be filled in before this is
// called. If several motors matched, the highest index would win.
u16 SMC_PartnerFind(u16 motor) {
    u16 partner = motor;
    if ((SMC_Motors[motor].flags & SMC_FLAG_PRESENT) == 0) return motor;
    for (u16 i = 0; i < SMC_MotorCount; ++i)
        if (i != motor && (SMC_Motors[i].flags & SMC_FLAG_PRESENT) != 0 &&
            SMC_Motors[i].board_address == SMC_Motors[motor].board_address)
            partner = i;
    return partner;
}

u16 SMC_MotorCountGet(void) { return SMC_MotorCount; }

u16 SMC_MotorInfoGet(u16 motor, SMC_MotorInfo* out) {
    // Tests only the index, so the record of a motor that is not fitted can be read as well. The
    // copy below is positional and must follow the field order of SMC_MotorInfo; its status is the
    // last one stored, not a fresh register read.
    if (!F_Valid(motor) || out == nullptr) return SMC_ERR_MOTOR_RANGE;
    const SMC_Motor& m = SMC_Motors[motor];
    *out = {m.name, m.board_address, m.channel, m.partner, m.register_base, m.microsteps, m.invert_mask,
            m.direction_mode, m.steps_per_unit, m.microsteps_per_unit, m.gain, m.end_current, m.current_command,
            m.flags, m.status};
    return 0;
}

// ---- Look-up -------------------------------------------------------------------------------

u16 SMC_MotorIdGet(const char* name, u16* motor) {
    // The search goes through the constant table, not the records, so it works before the records
    // exist and also finds motors that are not fitted. Case is ignored: "zstage" gives 0.
    if (name == nullptr || motor == nullptr) return SMC_ERR_NAME_NOT_FOUND;
    for (const SMC_MotorTableRow* row = SMC_MotorTable; row->name != nullptr; ++row) {
        if (strcasecmp(row->name, name) == 0) {
            *motor = row->number;
            return 0;
        }
    }
    return SMC_ERR_NAME_NOT_FOUND;
}

const char* SMC_MotorNameGet(const u16* motor) {
    // Returns the record's own string, not a copy, and null for an invalid number. A motor that is
    // not fitted still has its name returned.
    return motor != nullptr && F_Valid(*motor) ? SMC_Motors[*motor].name : nullptr;
}

// ---- Conversions ---------------------------------------------------------------------------

u16 SMC_RatesEncode(const u16* motor, u32* acceleration, u32* velocity) {
    // Converts in place, after checking the limits in steps. A null motor is allowed: the full
    // velocity limit then applies and errors carry no name.
    const u16 m = motor != nullptr ? *motor : 0xFFFF;
    // Acceleration is converted before velocity is checked, so a velocity error leaves the
    // acceleration already encoded. The load commands therefore pass local copies.
    if (acceleration != nullptr) {
        if (*acceleration > SMC_ACCEL_LIMIT) return SMC_MotorError(SMC_ERR_ACCELERATION, m);
        *acceleration = F_EncodeAccel(*acceleration);
        VBS_Printf(SMC_VBS_DEBUG, "Converted Acceleration: %lu\n", *acceleration);
    }
    if (velocity != nullptr) {
        // The limit depends on the motor, since dual mode halves the permitted velocity.
        const u32 limit = F_Valid(m) ? F_VelocityLimit(m) : SMC_VELOCITY_LIMIT;
        if (*velocity > limit) return SMC_MotorError(SMC_ERR_VELOCITY, m);
        *velocity = F_EncodeVelocity(*velocity);
        VBS_Printf(SMC_VBS_DEBUG, "Converted Velocity: %u\n", *velocity);
    }
    return 0;
}

// Reverses SMC_RatesEncode in place. There is no range check and the result is always 0. Only the
// low 16 bits of the velocity count, and fractions are dropped, so a decoded rate can differ
// slightly from the one encoded.
u16 SMC_RatesDecode(u32* acceleration, u32* velocity) {
    if (acceleration != nullptr) {
        *acceleration = static_cast<u32>(static_cast<u64>(*acceleration * SMC_ACCEL_UNSCALE));
        VBS_Printf(SMC_VBS_DEBUG, "Converted Acceleration: %lu steps/s^2\n", *acceleration);
    }
    if (velocity != nullptr) {
        *velocity = static_cast<u32>((*velocity & 0xFFFFu) * SMC_VELOCITY_UNSCALE);
        VBS_Printf(SMC_VBS_DEBUG, "Converted Velocity: %u steps/s\n", *velocity);
    }
    return 0;
}

// Signed form for runs and trajectory entries, where the sign carries the direction. Limits are
// symmetric, and truncation toward zero gives a value and its negative the same magnitude.
u16 SMC_SignedRatesEncode(const u16* motor, s32* acceleration, s32* velocity) {
    const u16 m = motor != nullptr ? *motor : 0xFFFF;
    if (acceleration != nullptr) {
        if (*acceleration > SMC_SIGNED_ACCEL_LIMIT || *acceleration < -SMC_SIGNED_ACCEL_LIMIT)
            return SMC_MotorError(SMC_ERR_ACCELERATION, m);
        *acceleration = static_cast<s32>(std::trunc(*acceleration * SMC_ACCEL_SCALE));
        VBS_Printf(SMC_VBS_DEBUG, "Converted Acceleration: %ld\n", *acceleration);
    }
    if (velocity != nullptr) {
        // The limit must be signed: with an unsigned one, -limit would wrap to a huge number and
        // the lower bound would fail.
        const s32 limit = static_cast<s32>(F_Valid(m) ? F_VelocityLimit(m) : SMC_VELOCITY_LIMIT);
        if (*velocity > limit || *velocity < -limit) return SMC_MotorError(SMC_ERR_VELOCITY, m);
        *velocity = static_cast<s32>(std::trunc(*velocity * SMC_VELOCITY_SCALE));
        VBS_Printf(SMC_VBS_DEBUG, "Converted Velocity: %ld\n", *velocity);
    }
    return 0;
}

u16 SMC_SignedRatesDecode(s32* acceleration, s32* velocity) {
    if (acceleration != nullptr) {
        *acceleration = static_cast<s32>(std::trunc(*acceleration * SMC_ACCEL_UNSCALE));
        VBS_Printf(SMC_VBS_DEBUG, "Converted Acceleration: %ld\n", *acceleration);
    }
    if (velocity != nullptr) {
        *velocity = static_cast<s32>(std::trunc(*velocity * SMC_VELOCITY_UNSCALE));
        VBS_Printf(SMC_VBS_DEBUG, "Converted Velocity: %ld\n", *velocity);
    }
    return 0;
}

// ---- Load commands ------------------------------------------------------------------------

u16 SMC_MotorMove(const u16* motor, u16 max_velocity, u32 acceleration, s32 position, UNSIGNED tag,
                  SMC_Callback callback) {
    // Checks, encodes and reserves in the caller's context, then leaves the register writes to
    // "SMCTSK". A return of 0 means the load was posted, not that it was carried out.
    u16 status = F_LoadChecks(motor != nullptr ? *motor : 0xFFFF);
    if (status != 0) return status;
    u32 v = max_velocity, a = acceleration;
    status = SMC_RatesEncode(motor, &a, &v);
    if (status != 0) return status;
    // Reserved before the post, so another load is refused from here on, even while this message
    // still waits in the queue.
    SMC_FlagsSet(*motor, SMC_FLAG_RESERVED);
    // The 6 counts the type and value pairs that follow. Motor, tag and callback lead in each
    // command posted here, and the receiver depends on this order.
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_MOVE, 0, 0, 6, MSG_PARAM_INTEGER, *motor, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, v, MSG_PARAM_INTEGER, a, MSG_PARAM_INTEGER,
                       position);
}

u16 SMC_MotorJog(const u16* motor, u16 max_velocity, u32 acceleration, s32 distance, UNSIGNED tag,
                 SMC_Callback callback) {
    // Same path as SMC_MotorMove, but the last value is a signed distance in steps instead of a
    // position.
    u16 status = F_LoadChecks(motor != nullptr ? *motor : 0xFFFF);
    if (status != 0) return status;
    u32 v = max_velocity, a = acceleration;
    status = SMC_RatesEncode(motor, &a, &v);
    if (status != 0) return status;
    SMC_FlagsSet(*motor, SMC_FLAG_RESERVED);
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_JOG, 0, 0, 6, MSG_PARAM_INTEGER, *motor, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, v, MSG_PARAM_INTEGER, a, MSG_PARAM_INTEGER,
                       distance);
}

u16 SMC_MotorHome(const u16* motor, u16 velocity, UNSIGNED tag, SMC_Callback callback) {
    u16 status = F_LoadChecks(motor != nullptr ? *motor : 0xFFFF);
    if (status != 0) return status;
    u32 v = velocity;
    // Homing takes no acceleration; the null pointer makes the encoder skip it.
    status = SMC_RatesEncode(motor, nullptr, &v);
    if (status != 0) return status;
    SMC_FlagsSet(*motor, SMC_FLAG_RESERVED);
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_HOME, 0, 0, 4, MSG_PARAM_INTEGER, *motor, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, v);
}

u16 SMC_MotorRun(const u16* motor, s32 velocity, UNSIGNED tag, SMC_Callback callback) {
    u16 status = F_LoadChecks(motor != nullptr ? *motor : 0xFFFF);
    if (status != 0) return status;
    s32 v = velocity;
    // The signed encoder keeps the direction: a negative velocity stays negative in the message.
    status = SMC_SignedRatesEncode(motor, nullptr, &v);
    if (status != 0) return status;
    SMC_FlagsSet(*motor, SMC_FLAG_RESERVED);
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_RUN, 0, 0, 4, MSG_PARAM_INTEGER, *motor, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, v);
}

u16 SMC_MotorFollow(const u16* motor, u16 max_velocity, u16 last_valid, u8 direction, UNSIGNED tag,
                    SMC_Callback callback) {
    u16 status = F_LoadChecks(motor != nullptr ? *motor : 0xFFFF);
    if (status != 0) return status;
    u32 v = max_velocity;
    // Only the velocity ceiling is encoded. The accelerations come from the trajectory entries,
    // which SMC_TrajectoryEntrySet encodes itself.
    status = SMC_RatesEncode(motor, nullptr, &v);
    if (status != 0) return status;
    SMC_FlagsSet(*motor, SMC_FLAG_RESERVED);
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_FOLLOW, 0, 0, 6, MSG_PARAM_INTEGER, *motor, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, v, MSG_PARAM_INTEGER, last_valid,
                       MSG_PARAM_INTEGER, direction);
}

// ---- Real-unit load commands ----------------------------------------------------------------

u16 SMC_MotorMoveReal(const u16* motor, double velocity, double acceleration, double position, UNSIGNED tag,
                      SMC_Callback callback) {
    double s = 0.0;
    // Success here also proves that motor is not null, so the error returns below may dereference
    // it.
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    // Ranges are compared in real units before the casts, because converting a double that does
    // not fit the integer type is undefined. With 8 microsteps and 200 steps per unit the scale is
    // 1600, so a position of 2.5 becomes 4000.
    if (std::fabs(position) > 2147483647.0 / s) return SMC_MotorError(SMC_ERR_POSITION, *motor);
    if (acceleration < 0.0 || acceleration > SMC_ACCEL_LIMIT / s) return SMC_MotorError(SMC_ERR_ACCELERATION, *motor);
    if (velocity < 0.0 || velocity > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    const u32 v = static_cast<u32>(velocity * s), a = static_cast<u32>(acceleration * s);
    const s32 p = static_cast<s32>(position * s);
    VBS_Printf(SMC_VBS_DEBUG, "Vmax = %u, Accel = %lu, Position = %ld\n", v, a, p);
    // A velocity above the halved limit is refused by the step form.
    return SMC_MotorMove(motor, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), a, p, tag, callback);
}

u16 SMC_MotorJogReal(const u16* motor, double velocity, double acceleration, double distance, UNSIGNED tag,
                     SMC_Callback callback) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    // Same checks as SMC_MotorMoveReal, except that a distance out of range has its own error
    // code.
    if (std::fabs(distance) > 2147483647.0 / s) return SMC_MotorError(SMC_ERR_DISTANCE, *motor);
    if (acceleration < 0.0 || acceleration > SMC_ACCEL_LIMIT / s) return SMC_MotorError(SMC_ERR_ACCELERATION, *motor);
    if (velocity < 0.0 || velocity > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    const u32 v = static_cast<u32>(velocity * s), a = static_cast<u32>(acceleration * s);
    const s32 d = static_cast<s32>(distance * s);
    VBS_Printf(SMC_VBS_DEBUG, "Vmax = %u, Accel = %lu, Steps = %ld\n", v, a, d);
    // The clamp keeps the narrowing to 16 bits from wrapping: a v of 70000 would otherwise arrive
    // as 4464 and pass as a slow speed.
    return SMC_MotorJog(motor, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), a, d, tag, callback);
}

u16 SMC_MotorHomeReal(const u16* motor, double velocity, UNSIGNED tag, SMC_Callback callback) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    // This tests the full limit. In dual mode the halved one is applied later, by the encoder
    // inside SMC_MotorHome.
    if (velocity < 0.0 || velocity > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    const u32 v = static_cast<u32>(velocity * s);
    VBS_Printf(SMC_VBS_DEBUG, "Velocity = %u\n", v);
    return SMC_MotorHome(motor, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), tag, callback);
}

u16 SMC_MotorRunReal(const u16* motor, double velocity, UNSIGNED tag, SMC_Callback callback) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    // Either sign is valid for a run, so the magnitude is tested. SMC_MotorRun takes an s32, so no
    // clamp is needed.
    if (std::fabs(velocity) > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    const s32 v = static_cast<s32>(velocity * s);
    VBS_Printf(SMC_VBS_DEBUG, "Velocity = %ld\n", v);
    return SMC_MotorRun(motor, v, tag, callback);
}

u16 SMC_MotorFollowReal(const u16* motor, double max_velocity, u16 last_valid, u8 direction, UNSIGNED tag,
                        SMC_Callback callback) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    if (max_velocity < 0.0 || max_velocity > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    // Cannot be negative, as negative velocities were refused above, so the clamp needs to cover
    // only the upper end.
    const s32 v = static_cast<s32>(max_velocity * s);
    VBS_Printf(SMC_VBS_DEBUG, "Vmax = %ld\n", v);
    return SMC_MotorFollow(motor, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v), last_valid, direction, tag, callback);
}

// ---- Start and stop ---------------------------------------------------------------------------

u16 SMC_MotorStart(const u16* motor, u8 start_current, u8 end_current, u32 timeout_ms, UNSIGNED tag,
                   SMC_Callback callback) {
    // Starts a loaded move. The parameters are checked and the board configured in the caller's
    // context; the go itself is posted to "SMCTSK".
    const u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    const u16 m = *motor;
    const SMC_Motor& rec = SMC_Motors[m];
    if ((rec.flags & SMC_FLAG_STARTED) != 0) return SMC_MotorError(SMC_ERR_MOVING, m);
    // Microsteps, steps per unit and gain must each have been set once; a zero marks one that was
    // not.
    if (rec.microsteps == 0 || rec.steps_per_unit == 0.0 || rec.gain == 0) return SMC_MotorError(SMC_ERR_INIT_PARAMS, m);
    // The start current must be 1 or 2, while the end current may also be 0 or 3. In the numbering
    // of SMC_MotorCurrentSet, 0 is zero current and 3 leaves the current alone.
    if ((start_current != 1 && start_current != 2) || end_current > 3) return SMC_MotorError(SMC_ERR_CURRENT, m);
    // Configuring comes before the reservation, so a failure here leaves the flags as they were.
    // The underlying code is replaced by SMC_ERR_INIT_FAILED.
    if (SMCCORE_MotorConfigure(m) != 0) return SMC_MotorError(SMC_ERR_INIT_FAILED, m);
    // Normally set by the load already; setting it again also covers a start without a preceding
    // load.
    SMC_FlagsSet(m, SMC_FLAG_RESERVED);
    return MSG_CmdSend(&SMC_Queue, SMC_MSG_START, 0, 0, 6, MSG_PARAM_INTEGER, m, MSG_PARAM_POINTER, tag,
                       MSG_PARAM_POINTER, callback, MSG_PARAM_INTEGER, start_current, MSG_PARAM_INTEGER,
                       end_current, MSG_PARAM_INTEGER, timeout_ms);
}

u16 SMC_MotorStop(const u16* motor, UNSIGNED tag, SMC_Callback callback) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    const u16 m = *motor;
    // With no move in progress there is nothing to stop: the board is not touched and the caller
    // gets state 1 at once.
    if ((SMC_Motors[m].flags & SMC_FLAG_STARTED) == 0) {
        F_Answer(callback, tag, 1);
        return 0;
    }
    status = SMC_CommandWrite(m, SMC_CMD_STOP);
    if (status == 0 && callback != nullptr) {
        // The wait for the command register may have outlasted the move: a
        // move that has ended already answers the stop here.
        if ((SMC_Motors[m].flags & SMC_FLAG_STARTED) == 0) {
            F_Answer(callback, tag, 1);
        } else {
            // The callback is kept with its tag until the move ends. There is one slot per motor,
            // so a later stop with a callback replaces the earlier one.
            SMC_Motors[m].stop_callback = callback;
            SMC_Motors[m].stop_tag = tag;
        }
    }
    return status;
}

u16 SMC_MotorStopNow(const u16* motor, UNSIGNED tag, SMC_Callback callback) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    const u16 m = *motor;
    // Writes the command register directly, without the wait that SMC_CommandWrite may bring.
    // Unlike SMC_MotorStop, it writes even when no move is marked as started.
    status = SMC_RegWrite(m, SMC_REG_COMMAND, SMC_CMD_STOP_NOW);
    if (status == 0 && callback != nullptr) {
        if ((SMC_Motors[m].flags & SMC_FLAG_STARTED) != 0) {
            SMC_Motors[m].stop_callback = callback;
            SMC_Motors[m].stop_tag = tag;
        } else {
            // No move will end later to trigger the answer, so it is given here.
            F_Answer(callback, tag, 1);
        }
    }
    return status;
}

// ---- Immediate register operations -----------------------------------------------------------

u16 SMC_MotorStatusGet(const u16* motor, u32* status_out) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    u32 value = 0;
    status = SMC_RegRead(*motor, SMC_REG_STATUS, &value);
    if (status != 0) return status;
    // Drops bits 20 and 21, so the stored and returned status agree. A raw 0x00302003 becomes
    // 0x00002003: enabled, running and at home.
    value &= SMC_ST_KEPT_MASK;
    // The record is refreshed even if the caller passes no output pointer.
    SMC_Motors[*motor].status = value;
    if (status_out != nullptr) *status_out = value;
    return 0;
}

u8 SMC_MotorIsBusy(const u16* motor) {
    // Doubtful cases count as busy: an invalid motor here, and a failed status read below.
    if (motor == nullptr || !F_Valid(*motor)) return 1;
    // During start-up the motor counts as idle without a bus access, so the set operations that
    // test for busy can run then.
    if (NUC_InitializingGet() != 0) return 0;
    u32 status = 0;
    if (SMC_MotorStatusGet(motor, &status) != 0) return 1;
    return (status & SMC_ST_RUNNING) != 0 ? 1 : 0;
}

u16 SMC_MotorVelocityUpdate(const u16* motor, u16 velocity) {
    u32 st = 0;
    u16 status = SMC_MotorStatusGet(motor, &st);
    if (status != 0) {
        VBS_Printf(SMC_VBS_DEBUG, "ERROR: Error Reading MotorStatus\n");
        return status;
    }
    // A running motor accepts a new velocity only in velocity mode; a stopped one accepts it in
    // each mode.
    if ((st & SMC_ST_RUNNING) != 0 && (st & SMC_ST_VELOCITY) == 0) return SMC_MotorError(SMC_ERR_RESERVED, *motor);
    u32 v = velocity;
    status = SMC_RatesEncode(motor, nullptr, &v);
    if (status != 0) return status;
    return SMC_RegWrite(*motor, SMC_REG_VELOCITY, v);
}

u16 SMC_MotorVelocityUpdateReal(const u16* motor, double velocity) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    if (std::fabs(velocity) > SMC_VELOCITY_LIMIT / s) return SMC_MotorError(SMC_ERR_VELOCITY, *motor);
    // The register gets a magnitude, so the sign is dropped: -1.5 at a scale of 1600 writes the
    // same as 1.5, from 2400 steps per second. The direction of a run cannot be changed this way.
    const u32 v = static_cast<u32>(std::fabs(velocity) * s);
    VBS_Printf(SMC_VBS_DEBUG, "Velocity = %u\n", v);
    return SMC_MotorVelocityUpdate(motor, static_cast<u16>(v > 0xFFFF ? 0xFFFF : v));
}

u16 SMC_MotorLastValidUpdate(const u16* motor, u16 last_valid) {
    u32 st = 0;
    const u16 status = SMC_MotorStatusGet(motor, &st);
    if (status != 0) {
        VBS_Printf(SMC_VBS_DEBUG, "ERROR: Error Reading MotorStatus\n");
        return status;
    }
    // While the motor runs, the last valid trajectory entry may be moved only in follow mode,
    // where the board is using the table.
    if ((st & SMC_ST_RUNNING) != 0 && (st & SMC_ST_FOLLOW) == 0) return SMC_MotorError(SMC_ERR_RESERVED, *motor);
    return SMC_RegWrite(*motor, SMC_REG_LAST_VALID, last_valid);
}

u16 SMC_MotorPositionSet(const u16* motor, s32 position) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    // The position counter must not be rewritten under a running move.
    if ((status = F_Busy(*motor)) != 0) return status;
    // The cast keeps the two's complement bits, so -1 goes out as 0xFFFFFFFF and
    // SMC_MotorPositionGet turns it back into -1.
    return SMC_RegWrite(*motor, SMC_REG_POSITION, static_cast<u32>(position));
}

u16 SMC_MotorPositionSetReal(const u16* motor, double position) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    if (std::fabs(position) > 2147483647.0 / s) return SMC_MotorError(SMC_ERR_POSITION, *motor);
    const s32 p = static_cast<s32>(position * s);
    VBS_Printf(SMC_VBS_DEBUG, "Position = %ld\n", p);
    return SMC_MotorPositionSet(motor, p);
}

// Has no busy test, so the position can be followed during a move. The output is written only
// after a successful read.
u16 SMC_MotorPositionGet(const u16* motor, s32* position) {
    const u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    u32 value = 0;
    const u16 read = SMC_RegRead(*motor, SMC_REG_POSITION, &value);
    if (read == 0 && position != nullptr) *position = static_cast<s32>(value);
    return read;
}

u16 SMC_MotorPositionGetReal(const u16* motor, double* position) {
    double s = 0.0;
    u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    s32 p = 0;
    status = SMC_MotorPositionGet(motor, &p);
    if (status != 0) return status;
    VBS_Printf(SMC_VBS_DEBUG, "Position = %ld\n", p);
    // Inverse of the scaling in SMC_MotorPositionSetReal: 4000 at a scale of 1600 gives 2.5.
    if (position != nullptr) *position = p / s;
    return 0;
}

u16 SMC_MotorParamGet(const u16* motor, u16 parameter, u32* value) {
    // Maps the parameter number to a register offset. The two differ: parameter 9 is the sensor
    // mask in register 11. The status and command registers cannot be reached through it, and the
    // order is part of the interface.
    static const u16 kRegister[] = {SMC_REG_VELOCITY, SMC_REG_ACCEL, SMC_REG_MICROSTEP, SMC_REG_VMAX,
                                    SMC_REG_STEPS, SMC_REG_POSITION, SMC_REG_TARGET, SMC_REG_CUR_MOVE,
                                    SMC_REG_LAST_VALID, SMC_REG_SENSOR_MASK, SMC_REG_GAIN, SMC_REG_SENSOR_INVERT};
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if (parameter >= sizeof kRegister / sizeof kRegister[0]) return SMC_MotorError(SMC_ERR_PARAMETER, *motor);
    u32 raw = 0;
    status = SMC_RegRead(*motor, kRegister[parameter], &raw);
    if (status != 0) return status;
    // Rates return to steps per second and per second squared; other values stay raw. Position and
    // target are signed, but leave here as their u32 bit pattern.
    switch (parameter) {
        case 0:
        case 3: SMC_RatesDecode(nullptr, &raw); break;
        case 1: SMC_RatesDecode(&raw, nullptr); break;
        case 2:
            // The register holds 32 divided by the microsteps, so 0 is no valid content and would
            // divide by zero below. A raw 4 means 8 microsteps.
            if (raw == 0) return SMC_ERR_SOFTWARE;
            raw = 32 / raw;
            break;
        default: break;
    }
    if (value != nullptr) *value = raw;
    return 0;
}

u16 SMC_MotorParamGetReal(const u16* motor, u16 parameter, double* value) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    // Parameter 12 exists only in this real-unit form and comes from the record, without a bus
    // access or a scale.
    if (parameter == 12) {
        if (value != nullptr) *value = SMC_Motors[*motor].steps_per_unit;
        return 0;
    }
    // Only values measured in microsteps can be scaled. Parameter 13 stands for the step count,
    // which is number 4 in SMC_MotorParamGet; 4 itself is refused here.
    if (parameter != 0 && parameter != 1 && parameter != 3 && parameter != 5 && parameter != 6 && parameter != 13)
        return SMC_MotorError(SMC_ERR_PARAMETER, *motor);
    double s = 0.0;
    if ((status = F_Scale(*motor, &s)) != 0) return status;
    u32 raw = 0;
    status = SMC_MotorParamGet(motor, parameter == 13 ? 4 : parameter, &raw);
    if (status != 0) return status;
    // Position and target must regain their sign before the division, or -1 would be read as
    // 4294967295 steps.
    const double v = (parameter == 5 || parameter == 6) ? static_cast<double>(static_cast<s32>(raw))
                                                          : static_cast<double>(raw);
    if (value != nullptr) *value = v / s;
    return 0;
}

u16 SMC_MotorMicrostepSet(const u16* motor, u8 microsteps) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    // Accepts 1, 2, 4, 8, 16 and 32. A power of two has one bit set, so 8 & 7 is 0, while 12 & 11
    // is 8 and is refused.
    if (microsteps == 0 || microsteps > 32 || (microsteps & (microsteps - 1)) != 0)
        return SMC_MotorError(SMC_ERR_MICROSTEP, *motor);
    // The board expects the inverse: 8 microsteps are written as 4.
    status = SMC_RegWrite(*motor, SMC_REG_MICROSTEP, 32u / microsteps);
    // The record follows the board only after a successful write. The product must be recomputed
    // with it, since the real-unit calls scale by it: 8 microsteps at 200 steps per unit give
    // 1600.
    if (status == 0) {
        SMC_Motor& m = SMC_Motors[*motor];
        m.microsteps = microsteps;
        m.microsteps_per_unit = m.microsteps * m.steps_per_unit;
    }
    return status;
}

u16 SMC_MotorStepsPerUnitSet(const u16* motor, double steps_per_unit) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    // Written as a negation so that NaN is refused together with zero and negative values.
    if (!(steps_per_unit > 0.0)) return SMC_MotorError(SMC_ERR_STEPS_PER_UNIT, *motor);
    if ((status = F_Busy(*motor)) != 0) return status;
    SMC_Motor& m = SMC_Motors[*motor];
    m.steps_per_unit = steps_per_unit;
    // The factor lives only in the record. If the microsteps are still 0 the product is 0 and
    // F_Scale refuses conversions until SMC_MotorMicrostepSet has run, so the two may be set in
    // either order.
    m.microsteps_per_unit = m.microsteps * steps_per_unit;
    return 0;
}

u16 SMC_MotorCurrentSet(const u16* motor, u8 level) {
    // Indexed by level: 0 zero, 1 half, 2 full current.
    static const u16 kCommand[] = {SMC_CMD_CURRENT_ZERO, SMC_CMD_CURRENT_HALF, SMC_CMD_CURRENT_FULL};
    // Level 3 means leave the current as it is, and succeeds before the motor is even checked.
    if (level == 3) return 0;
    if (level > 3) return SMC_MotorError(SMC_ERR_CURRENT, motor != nullptr ? *motor : 0xFFFF);
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    return SMC_CommandWrite(*motor, kCommand[level]);
}

u16 SMC_MotorSensorMaskSet(const u16* motor, u32 mask) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    // The mask is not kept in the record; read it back as parameter 9.
    return SMC_RegWrite(*motor, SMC_REG_SENSOR_MASK, mask);
}

u16 SMC_MotorSensorInvertMaskSet(const u16* motor, u16 mask) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    status = SMC_RegWrite(*motor, SMC_REG_SENSOR_INVERT, mask);
    // Kept in step with the board: a failed write leaves the old mask in the record.
    if (status == 0) SMC_Motors[*motor].invert_mask = mask;
    return status;
}

u16 SMC_MotorDirModeSet(const u16* motor, u32 mode) {
    // Checked before the motor, so the error must cope with a null pointer; 0xFFFF then yields the
    // plain code.
    if (mode > 1) return SMC_MotorError(SMC_ERR_DIR_MODE, motor != nullptr ? *motor : 0xFFFF);
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    // Mode 0 sends the HOMECCW command and mode 1 the HOMECW command.
    status = SMC_CommandWrite(*motor, mode == 0 ? SMC_CMD_HOMECCW : SMC_CMD_HOMECW);
    if (status == 0) SMC_Motors[*motor].direction_mode = mode;
    return status;
}

u16 SMC_MotorUpdateModeSet(const u16* motor, u32 mode) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if (mode > 1) return SMC_MotorError(SMC_ERR_UPDATE_MODE, *motor);
    if ((status = F_Busy(*motor)) != 0) return status;
    // Mode 1 lets the board report its status unsolicited, mode 0 selects polling. The choice is
    // not stored in the record.
    return SMC_CommandWrite(*motor, mode == 1 ? SMC_CMD_UNSOLICITED : SMC_CMD_POLLED);
}

u16 SMC_MotorGainSet(const u16* motor, u32 gain) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    const SMC_Motor& m = SMC_Motors[*motor];
    // The upper part of the board address is the board type: 0x30 >> 4 is 3, a SOLMAR board. Its
    // channel 0, such as Fetcher, allows a gain up to 5000; channel 1, such as ZStage, stops at
    // 3000.
    const u32 limit = ((m.board_address >> 4) == SMC_BOARD_SOLMAR && m.channel == 0) ? 5000u : 3000u;
    if (gain > limit) return SMC_MotorError(SMC_ERR_GAIN, *motor);
    if ((status = F_Busy(*motor)) != 0) return status;
    status = SMC_RegWrite(*motor, SMC_REG_GAIN, gain);
    // SMC_MotorStart tests this copy and refuses the motor while it is 0.
    if (status == 0) SMC_Motors[*motor].gain = gain;
    return status;
}

u16 SMC_MotorHwReset(const u16* motor) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if ((status = F_Busy(*motor)) != 0) return status;
    // Sends just the command; the settings held in the record stay as they are.
    return SMC_CommandWrite(*motor, SMC_CMD_HW_RESET);
}

u16 SMC_TrajectoryReset(const u16* motor, u8 zero) {
    u32 st = 0;
    u16 status = SMC_MotorStatusGet(motor, &st);
    if (status != 0) {
        VBS_Printf(SMC_VBS_EXPERT, "ERROR: Error Reading MotorStatus\n");
        return status;
    }
    // The table must not be reset while a follow move is reading it. A move of another kind does
    // not block the reset.
    if ((st & SMC_ST_RUNNING) != 0 && (st & SMC_ST_FOLLOW) != 0) return SMC_MotorError(SMC_ERR_MOVING, *motor);
    return SMC_CommandWrite(*motor, zero != 0 ? SMC_CMD_TRAJ_ZERO : SMC_CMD_TRAJ_RESET);
}

u16 SMC_TrajectoryEntrySet(const u16* motor, u16 address, s32 acceleration, u32 steps) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    // The table has 16 entries, 0 to 15. Beyond that the register number would leave the
    // trajectory area.
    if (address >= 16) return SMC_MotorError(SMC_ERR_TRAJ_ADDRESS, *motor);
    s32 a = acceleration;
    if ((status = SMC_SignedRatesEncode(motor, &a, nullptr)) != 0) return status;
    // Word 0 is the encoded signed acceleration, word 1 the number of steps;
    // SMC_TrajectoryEntryGet reads them in the same order.
    u32 entry[2] = {static_cast<u32>(a), steps};
    const SMC_Motor& m = SMC_Motors[*motor];
    // Each entry is one 8-byte register, so the request is built here. Entry 3 of ZStage, with
    // base 0x720, is register 0x720 + 16 + 3 = 0x733.
    SMC_RegisterRequest request = {m.board_address, static_cast<u16>(m.register_base + SMC_REG_TRAJECTORY + address),
                                   8, entry};
    return SMCCORE_RegisterWrite(&request);
}

u16 SMC_TrajectoryEntrySetReal(const u16* motor, u16 address, double acceleration, double distance) {
    double s = 0.0;
    const u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    if (std::fabs(acceleration) > SMC_ACCEL_LIMIT / s) return SMC_MotorError(SMC_ERR_ACCELERATION, *motor);
    // Steps are unsigned in an entry, so the distance may use the full 32 bits but not be
    // negative; the direction comes from elsewhere.
    if (distance < 0.0 || distance > 4294967295.0 / s) return SMC_MotorError(SMC_ERR_DISTANCE, *motor);
    const s32 a = static_cast<s32>(acceleration * s);
    const u32 d = static_cast<u32>(distance * s);
    VBS_Printf(SMC_VBS_DEBUG, "Accel = %ld, Steps = %lu\n", a, d);
    return SMC_TrajectoryEntrySet(motor, address, a, d);
}

u16 SMC_TrajectoryEntryGet(const u16* motor, u16 address, s32* acceleration, u32* steps) {
    u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    if (address >= 16) return SMC_MotorError(SMC_ERR_TRAJ_ADDRESS, *motor);
    u32 entry[2] = {0, 0};
    const SMC_Motor& m = SMC_Motors[*motor];
    SMC_RegisterRequest request = {m.board_address, static_cast<u16>(m.register_base + SMC_REG_TRAJECTORY + address),
                                   8, entry};
    if ((status = SMCCORE_RegisterRead(&request)) != 0) return status;
    s32 a = static_cast<s32>(entry[0]);
    // Only the acceleration is encoded; the step count in word 1 is returned as read.
    SMC_SignedRatesDecode(&a, nullptr);
    if (acceleration != nullptr) *acceleration = a;
    if (steps != nullptr) *steps = entry[1];
    return 0;
}

u16 SMC_TrajectoryEntryGetReal(const u16* motor, u16 address, double* acceleration, double* distance) {
    double s = 0.0;
    u16 status = F_Scale(motor != nullptr ? *motor : 0xFFFF, &s);
    if (status != 0) return status;
    s32 a = 0;
    u32 d = 0;
    if ((status = SMC_TrajectoryEntryGet(motor, address, &a, &d)) != 0) return status;
    VBS_Printf(SMC_VBS_DEBUG, "Accel = %ld, Steps = %lu\n", a, d);
    // The acceleration was truncated when it was encoded, so it may come back slightly different
    // from the value that was set.
    if (acceleration != nullptr) *acceleration = a / s;
    if (distance != nullptr) *distance = d / s;
    return 0;
}

// ---- Bookkeeping ----------------------------------------------------------------------------

u16 SMC_DualStepperModeSet(const u16* motor, u32 mode) {
    const u16 status = SMC_MotorCheck(motor);
    if (status != 0) return status;
    const u16 m = *motor, p = SMC_Motors[m].partner;
    // Both motors must be free, because the mode changes the velocity limit and the sharing rule
    // that their loads were checked against. A motor without a partner is simply tested twice.
    if ((SMC_Motors[m].flags & SMC_FLAG_RESERVED) != 0 || (SMC_Motors[p].flags & SMC_FLAG_RESERVED) != 0)
        return SMC_MotorError(SMC_ERR_RESERVED, m);
    // Mode 0 turns dual operation on and mode 1 turns it off. On means both motors of the board
    // may be reserved together, at the halved velocity limit. The two flags change as a pair on
    // both motors, so F_LoadChecks and F_VelocityLimit agree.
    if (mode == 0) {
        SMC_FlagsSet(m, SMC_FLAG_DUAL | SMC_FLAG_HALVED);
        SMC_FlagsSet(p, SMC_FLAG_DUAL | SMC_FLAG_HALVED);
    } else if (mode == 1) {
        SMC_FlagsClear(m, SMC_FLAG_DUAL | SMC_FLAG_HALVED);
        SMC_FlagsClear(p, SMC_FLAG_DUAL | SMC_FLAG_HALVED);
    } else {
        return SMC_MotorError(SMC_ERR_DUAL_MODE, m);
    }
    return 0;
}

u16 SMC_MotorUnreserve(const u16* motor) {
    // Gives up a load that will not be started. It clears just the reservation: a move in progress
    // is not stopped, and a posted message is not withdrawn. An invalid motor is ignored and the
    // result is still 0.
    if (motor != nullptr && F_Valid(*motor)) SMC_FlagsClear(*motor, SMC_FLAG_RESERVED);
    return 0;
}
