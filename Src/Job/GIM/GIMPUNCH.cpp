// The workstation's punch-group commands: define and read the groups the
// punch subsystem keeps, query one punch motor, and the punch status word.
#include <cstdio>
#include <cstring>

#include "Job/GIM/GIMPRIV.h"
#include "Machine/PUN/PUN.h"
#include "Prd/PRD.h"

namespace {

// Nothing in this product sets the punch status word.
u16 F_PunchStatus = 0;

// Group and motor numbers are 1-based on the wire; 0 wraps to an index the
// punch subsystem refuses as out of range.
u16 F_Index(u8 number) { return static_cast<u16>(number - 1u); }

}  // namespace

// Prints the title with the count, then one row for each 16 bytes, built by appending to the
// string already in the line. A count of 20 gives a row of 16 and a row of 4; a count of 0 gives
// the title alone.
void GIMPUNCH_HexDump(const char* title, const u8* bytes, u16 count) {
    VBS_Printf(GIM_DEBUG, "%s (%d bytes)\n", title, static_cast<s32>(count));
    // Each byte takes three characters, two digits and a space, so a full row needs 48 and the
    // terminator makes 49.
    char line[16 * 3 + 1];
    for (u16 at = 0; at < count; at = static_cast<u16>(at + 16)) {
        line[0] = '\0';
        for (u16 i = at; i < count && i < at + 16; ++i) {
            const std::size_t used = std::strlen(line);
            std::snprintf(line + used, sizeof line - used, "%.2X ", static_cast<unsigned>(bytes[i]));
        }
        VBS_Printf(GIM_DEBUG, "%s\n", line);
    }
}

void GIMPUNCH_CB_GroupSet(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length, &packet))
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "NULL pointer detected", "GIMPUNCH", __LINE__);
    // The packet's first byte is taken as the count of the bytes after it, so adding 1 dumps that
    // byte as well.
    GIMPUNCH_HexDump("PunchGroupSet:", packet, static_cast<u16>(packet[0] + 1));
    // The fixed part ends with the name's length byte at p[11]. This check must precede the reads
    // below; a length of exactly 12 passes and gives an empty name.
    if (length < 12) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    // A punch request moves by its group's motors, positions and offset:
    // not changed under whoever holds the plate.
    if (const u16 held = PRD_HolderRefusal(PRD_HOLD_PLATE); held != 0) {
        WMD_ErrorResponseSend(handle, held);
        return;
    }
    PUN_Group group{};
    group.motors = GIM_Read16(p + 2);
    group.positions = GIM_Read16(p + 4);
    // The offset arrives as two 16-bit halves, high half first. Shifting as unsigned keeps the top
    // bit out of signed arithmetic: halves FFFF and FFFE give FFFFFFFE, which becomes -2.
    group.offset = static_cast<s32>(static_cast<u32>(GIM_Read16(p + 6)) << 16 | GIM_Read16(p + 8));
    // The name ends at its length byte, at 30 characters and at the packet's end.
    u16 name_length = p[11];
    if (name_length > PUN_NAME_LENGTH) name_length = PUN_NAME_LENGTH;
    // With a length byte of 40 in a payload of 20, the first limit cuts 40 to 30 and this one to
    // 8, the bytes really there. The subtraction can't go below zero after the check for 12.
    if (name_length > length - 12) name_length = static_cast<u16>(length - 12);
    std::memcpy(group.name, p + 12, name_length);
    group.name[name_length] = '\0';
    VBS_Printf(GIM_EXPERT, "Writing Punch configuration: %d: \"%s\", %.4X %.4X, %ld\n", static_cast<s32>(p[0]),
               group.name, static_cast<u32>(group.motors), static_cast<u32>(group.positions),
               static_cast<s32>(group.offset));
    // Group 1 on the wire goes in as index 0. Number 0 goes in as 65535, and the refusal comes
    // back as the status to answer with.
    const u16 status = PUN_GroupSet(F_Index(p[0]), &group);
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}

// Reads the group into a local copy before asking for a message buffer, so a refused group number
// leaves no buffer to give back. The reply puts motors, positions, offset and name at the byte
// positions where GIMPUNCH_CB_GroupSet reads them.
void GIMPUNCH_CB_GroupGet(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length, &packet))
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "NULL pointer detected", "GIMPUNCH", __LINE__);
    GIMPUNCH_HexDump("PunchGroupGet:", packet, static_cast<u16>(packet[0] + 1));
    if (length < 1) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    PUN_Group group{};
    const u16 status = PUN_GroupGet(F_Index(p[0]), &group);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    void* buffer = nullptr;
    if (RIF_MsgMAlloc(&buffer) != 0 || buffer == nullptr) {
        WMD_ErrorResponseSend(handle, GIM_ERR_INTERNAL);
        return;
    }
    u8* out = static_cast<u8*>(buffer);
    // The bound keeps the scan inside the name even when all PUN_NAME_LENGTH characters are used
    // and no terminator is met among them.
    const u8 name_length = static_cast<u8>(strnlen(group.name, PUN_NAME_LENGTH));
    out[0] = p[0];
    out[1] = 19;
    GIM_Big16(out + 2, group.motors);
    GIM_Big16(out + 4, group.positions);
    GIM_Big32(out + 6, static_cast<u32>(group.offset));
    out[10] = 0;
    out[11] = name_length;
    std::memcpy(out + 12, group.name, name_length);
    VBS_Printf(GIM_EXPERT, "Reading Punch configuration: %d: \"%.30s\", %.4X, %.4X, %ld\n", static_cast<s32>(p[0]),
               group.name, static_cast<u32>(group.motors), static_cast<u32>(group.positions),
               static_cast<s32>(group.offset));
    GIMPUNCH_HexDump("PunchGroupGet_resp:", out, static_cast<u16>(name_length + 12));
    // The name goes out without its terminator, its length standing in byte 11: a name of three
    // characters makes a reply of 15 bytes.
    WMD_ResponseSend(handle, buffer, static_cast<u16>(name_length + 12));
}

void GIMPUNCH_CB_MotorQuery(WMD_CommandHandle handle) {
    const u8* p = nullptr;
    const u8* packet = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &p, &length, &packet))
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "NULL pointer detected", "GIMPUNCH", __LINE__);
    GIMPUNCH_HexDump("PunchMotorQuery:", packet, static_cast<u16>(packet[0] + 1));
    // The motor number is the second payload byte and the first is not read, so two bytes are the
    // least that will do.
    if (length < 2) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    const u8 motor = p[1];
    PUN_MotorStatus s{};
    const u16 status = PUN_MotorStatusGet(F_Index(motor), &s);
    if (status != 0) {
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    // The two zeros at positions 4 and 5 only hold the place of the 16-bit current, written over
    // them by the next statement.
    u8 out[8] = {motor, s.installed, s.constant, s.presence, 0, 0, s.at_home, s.overcurrent};
    GIM_Big16(out + 4, static_cast<u16>(s.current));
    const auto yes = [](u8 v) { return v != 0 ? "Yes" : "No"; };
    VBS_Printf(GIM_EXPERT, "Punch motor query: #%d: Inst:%s En:%s nPos:%d Home:%s Over:%s Curr:%d\n",
               static_cast<s32>(motor), yes(s.installed), yes(s.constant), static_cast<s32>(s.presence), yes(s.at_home),
               yes(s.overcurrent), static_cast<s32>(s.current));
    GIMPUNCH_HexDump("PunchMotorQuery_resp:", out, 8);
    GIM_Answer(handle, out, 8);
}

void GIMPUNCH_StatusQuery(WMD_CommandHandle handle) {
    u8 out[2];
    GIM_Big16(out, F_PunchStatus);
    GIM_Answer(handle, out, 2);
}

void GIMPUNCH_Initialize(void) {
    WMD_CommandRegister(1370, "Set punch group", GIMPUNCH_CB_GroupSet);
    WMD_CommandRegister(1371, "Get punch group", GIMPUNCH_CB_GroupGet);
    WMD_CommandRegister(1369, "Punch Motor Query", GIMPUNCH_CB_MotorQuery);
    // Type 271 has no case of its own in GIM_CB_QueryStatus; the query gets here through the table
    // lookup in that routine's default branch.
    GIM_StatusDataHandlerRegister(271, GIMPUNCH_StatusQuery);
}
