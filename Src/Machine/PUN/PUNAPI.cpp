// Punch operations: checks of the option and the punch state, then a post to
// "PUNTASK ".
#include <cstring>

#include "Core/PRM/PRM.h"
#include "Machine/PUN/PUNPRIV.h"

namespace {

// Checks a caller's request against the punch option and the punch state and hands it to the punch
// task as a message; none of these calls moves a motor itself. The group calls take motors and
// positions from the stored group and go through the same two request calls as direct callers,
// which meet in one posting routine. That routine accepts work only in the ready state, so an
// initialisation must have finished first. For the request calls 0 means only that the message was
// sent; the outcome comes later through the callback. The remaining calls answer directly.
u16 F_Post(u16 code, u16 motors, u16 positions, u8 keep, UNSIGNED tag, PUN_Callback callback) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (PUN_Sys.state == PUN_STATE_BUSY) return PUN_ERR_BUSY;
    if (PUN_Sys.state != PUN_STATE_READY) return PUN_ERR_INIT_REQUIRED;
    // Without motors and with the actuators kept, nothing would happen: say so
    // rather than answer a success for it.
    if (motors == 0 && keep != 0) return PUN_ERR_NOTHING_TO_DO;
    // F_Go reads these parameters by index: 0 motors, 1 positions, 2 keep, 3 tag, 4 callback. Any
    // change of order or type has to be made on both sides.
    return MSG_CmdSend(&PUN_Queue, code, 0, 0, 5, MSG_PARAM_INTEGER, motors, MSG_PARAM_INTEGER, positions,
                       MSG_PARAM_INTEGER, keep, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER, callback);
}

}  // namespace

u16 PUN_VersionGet(u16* major, u16* minor) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (major != nullptr) *major = 1;
    if (minor != nullptr) *minor = 6;
    return 0;
}

u16 PUN_SimulationSet(void*, u8 on) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    // Simulation, once on, stays on for this run: a switch-off is taken and
    // changes nothing.
    if (on != 0) PUN_Sys.simulated = 1;
    return 0;
}

u16 PUN_SimulationGet(void*, u8* on) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (on != nullptr) *on = PUN_Sys.simulated;
    return 0;
}

u16 PUN_GroupActivate(u16 group, UNSIGNED tag, PUN_Callback callback) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    // The range is tested before the group is used as an index; valid groups are 0 to 31.
    if (group >= PUN_GROUP_COUNT) return PUN_ERR_GROUP_RANGE;
    return PUN_PunchRequest(PUN_Groups[group].motors, PUN_Groups[group].positions, 0, tag, callback);
}

u16 PUN_GroupCalibrate(u16 group, UNSIGNED tag, PUN_Callback callback) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (group >= PUN_GROUP_COUNT) return PUN_ERR_GROUP_RANGE;
    return PUN_CalibrateRequest(PUN_Groups[group].motors, PUN_Groups[group].positions, 0, tag, callback);
}

u16 PUN_GroupMove(u16 group, UNSIGNED tag, PUN_Callback callback) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (group >= PUN_GROUP_COUNT) return PUN_ERR_GROUP_RANGE;
    // No motors, but keep is 0, so the request passes the nothing-to-do check in F_Post and F_Go
    // sets the actuators without a stroke.
    return PUN_PunchRequest(0, PUN_Groups[group].positions, 0, tag, callback);
}

u16 PUN_PunchRequest(u16 motors, u16 positions, u8 keep, UNSIGNED tag, PUN_Callback callback) {
    return F_Post(PUN_CMD_GO, motors, positions, keep, tag, callback);
}

u16 PUN_CalibrateRequest(u16 motors, u16 positions, u8 keep, UNSIGNED tag, PUN_Callback callback) {
    return F_Post(PUN_CMD_CALIBRATE, motors, positions, keep, tag, callback);
}

u16 PUN_SystemInit(UNSIGNED tag, PUN_Callback callback) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (PUN_Sys.state == PUN_STATE_INITIALIZING) return PUN_ERR_INITIALIZING;
    const u16 status = MSG_CmdSend(&PUN_Queue, PUN_CMD_INIT, 0, 0, 2, MSG_PARAM_POINTER, tag, MSG_PARAM_POINTER,
                                   callback);
    // The state changes only when the message was taken, so a failed send leaves the punch as it
    // was. From here on F_Post answers 47005 until the task has finished the initialisation.
    if (status == 0) PUN_Sys.state = PUN_STATE_INITIALIZING;
    return status;
}

u16 PUN_GroupGet(u16 group, PUN_Group* out) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (group >= PUN_GROUP_COUNT) return PUN_ERR_GROUP_RANGE;
    // A null out still answers 0, so the call can serve as a plain check of the group number.
    if (out != nullptr) std::memcpy(out, &PUN_Groups[group], sizeof *out);
    return 0;
}

u16 PUN_GroupSet(u16 group, const PUN_Group* in) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (group >= PUN_GROUP_COUNT) return PUN_ERR_GROUP_RANGE;
    if (in == nullptr) return PUN_ERR_INTEGRITY;
    char name[PUN_NAME_LENGTH + 1] = {};
    // Copies 30 of the 31 bytes. The last byte of the zeroed buffer stays 0, so strlen below ends
    // even when the caller's name has no terminator.
    std::memcpy(name, in->name, PUN_NAME_LENGTH);
    // The fields of the packed group sit at odd offsets (motors at byte 31), so aligned copies are
    // made before their addresses go into the key list.
    const u16 motors = in->motors, positions = in->positions;
    const s32 offset = in->offset;
    // Half a group would punch with another group's holes: its four keys go
    // in as one change, and the group in memory follows the store (the keys'
    // change routine loads it once they are stored).
    const PRM_KeyElement keys[] = {
        {PUN_KEY_NAME, group, 0, name, static_cast<u16>(std::strlen(name) + 1)},
        {PUN_KEY_MOTORS, group, 0, &motors, sizeof motors},
        {PUN_KEY_POSITIONS, group, 0, &positions, sizeof positions},
        {PUN_KEY_OFFSET, group, 0, &offset, sizeof offset}};
    return PRM_KeysElementWriteSilent(keys, sizeof keys / sizeof keys[0]);
}

u16 PUN_MotorStatusGet(u16 motor, PUN_MotorStatus* out) {
    if (PUN_Sys.option == 0) return PUN_ERR_NO_OPTION;
    if (motor >= PUN_MOTOR_COUNT) return PUN_ERR_MOTOR_RANGE;
    if (out == nullptr) return PUN_ERR_INTEGRITY;
    out->installed = 1;
    out->constant = 1;
    out->presence = PUN_Motors[motor].actuators_present != 0 ? 2 : 1;
    out->current = PUNCORE_Current(motor);
    out->at_home = PUNCORE_AtHome(motor);
    out->overcurrent = PUNCORE_Overcurrent(motor);
    return 0;
}

u32 PUN_StateGet(void) { return PUN_Sys.state; }
// An out-of-range motor answers all ones because 0 is a real state, PUN_MS_ERROR.
u32 PUN_MotorStateGet(u16 motor) { return motor < PUN_MOTOR_COUNT ? PUN_Motors[motor].state : 0xFFFFFFFFu; }
u32 PUN_MotorCountdownGet(u16 motor) { return motor < PUN_MOTOR_COUNT ? PUN_Motors[motor].countdown : 0; }
