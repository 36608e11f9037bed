// The commands the link answers by itself: status, reset, loop-backs,
// registration and configuration queries, protocol negotiation, memory
// peek within the firmware's own memory and poke into its device windows,
// and the generic tests.
#include <cstring>

#include "Board/SIF/SIF.h"
#include "Board/TARNX/TARNX.h"
#include "Core/MON/MON.h"
#include "Core/MOP/MOP.h"
#include "Core/SST/SST.h"
#include "Core/VBS/VBS.h"
#include "Job/WMD/WMDPRIV.h"
#include "Prd/PRD.h"

namespace {

constexpr u32 F_EXPERT = VBS_EXPERT | WMD_SUBSYSTEM_ID;
constexpr u16 F_RESET_REASON_WORKSTATION = 4;
constexpr u16 F_PROTOCOL_MAX = 76;
// With the 6-byte header an answer to a read takes at most 247 payload bytes.
constexpr u32 F_MEMORY_DATA_MAX = 241;

// The generic timed test.
u8 F_TestRunning = 0;
// In seconds; F_TimedTestUpdate divides ticks by 20 before comparing.
u16 F_TestDuration = 10;
u32 F_TestStart = 0;
u16 F_TestElapsed = 0;

// Points into the packet held by the handle, so the result is good only until the handle is
// released. Byte 0 counts 7 header bytes along with the payload: 10 means 3 bytes, and less than 7
// gives 0. On failure length is left as it was.
const u8* F_Payload(WMD_CommandHandle handle, u16* length) {
    RIF_Packet* packet = nullptr;
    if (WMD_CommandHandleInfoGet(handle, nullptr, nullptr, &packet) != 0 || packet == nullptr) return nullptr;
    *length = packet[0] >= 7 ? static_cast<u16>(packet[0] - 7) : 0;
    return packet + RIF_HEADER_SIZE;
}

u8* F_Buffer(void) {
    void* buffer = nullptr;
    RIF_MsgMAlloc(&buffer);
    return static_cast<u8*>(buffer);
}

// The payload is copied to a fresh buffer because WMD_ResponseSend takes its buffer over, while
// the received packet is freed with the handle.
void F_Echo(WMD_CommandHandle handle, const char* fatal_text) {
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    if (payload == nullptr) ERR_FatalError(WMD_ERR_INTERNAL, ERR_RESTART_FIRMWARE, fatal_text, "WMDFUNC", __LINE__);
    u8* out = F_Buffer();
    std::memcpy(out, payload, length);
    WMD_ResponseSend(handle, out, length);
}

void F_QueryStatus(WMD_CommandHandle handle) {
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    if (payload == nullptr)
        ERR_FatalError(WMD_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "WMDFUNC_QueryStatus - invalid handle", "WMDFUNC", __LINE__);
    if (length < 2) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    const u16 type = static_cast<u16>(payload[0] << 8 | payload[1]);
    if (type == WMD_STATUS_PROMPT) {
        u8* out = F_Buffer();
        WMD_PromptStatusGet(out);
        WMD_ResponseSend(handle, out, static_cast<u16>(out[0] + 2));
        return;
    }
    VBS_Printf(F_EXPERT, "Unknown Query Status code %.4X\n", static_cast<u32>(type));
    VBS_Printf(F_EXPERT, "STUB!: Handle=%.4X, Command Not supported message sent.\n", static_cast<u32>(handle));
    WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED);
}

// Answers first and restarts afterwards. The answer bypasses the queue because this handler runs
// in the link task, which would reach a queued message only after the handler returned, and the
// restart comes before that. Kinds outside 1 to 3, including a missing payload, are acknowledged
// without a restart.
void F_Reset(WMD_CommandHandle handle) {
    if (WMD_LockoutActive()) {
        WMD_ErrorResponseSend(handle, WMD_ERR_LOCKOUT_REJECT);
        VBS_Printf(VBS_CUSTOMER | WMD_SUBSYSTEM_ID, "ZEDA 'reset' command is rejected because of service lockout\n");
        return;
    }
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    // Taken now, because sending the answer below frees the handle and the packet that payload
    // points into.
    const u8 kind = payload != nullptr && length >= 1 ? payload[0] : 0;
    u16 source = 0;
    u8 sequence = 0;
    WMD_CommandHandleInfoGet(handle, &source, &sequence, nullptr);
    u8* packet = F_Buffer();
    RIF_ResponseBuildParams(packet, static_cast<u8>(source), WMD_DeviceAddressGet(), sequence, 0, nullptr);
    WMD_ResponsePacketSendNow(handle, packet);
    if (kind < 1 || kind > 3) return;
    if (kind == 1) {
        SST_TaskSuspend();
        u8 data = 2;
        const SIF_Request request = {4095, 3, 1, &data};
        SIF_CommandSend(&request, 1);
    }
    NU_Sleep(60);
    TARNX_ResetReasonSet(F_RESET_REASON_WORKSTATION);
    TARNX_BoardRestart(kind == 1 ? ERR_RESTART_FIRMWARE : kind == 2 ? ERR_RESTART_BOOT : ERR_RESTART_BBR);
}

void F_Loopback(WMD_CommandHandle handle) { F_Echo(handle, "WMDFUNC_LoopBack - invalid handle"); }
void F_TimingLoopback(WMD_CommandHandle handle) { F_Echo(handle, "WMDFUNC_TimingLoopBack - invalid handle"); }

void F_QueryRegistration(WMD_CommandHandle handle) {
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    const u8 index = payload != nullptr && length >= 1 ? payload[0] : 0;
    if (index < 1 || index > 6) {
        // Code 2 goes out as the plain code it is, not as a parameterized error.
        WMD_ErrorResponseSendPlain(handle, 2);
        return;
    }
    u8* out = F_Buffer();
    out[0] = index;
    out[1] = out[2] = out[3] = out[4] = 0;  // nothing sets the registration values
    WMD_ResponseSend(handle, out, 5);
}

// The answer has two layouts. Before protocol 58, or with none agreed, the low five bits of the
// model share byte 0 with the valid flag: a valid 37 gives 32 + 5 = 37. From 58 on byte 0 holds
// the flag alone, and the model follows whole in bytes 9 and 10, making 11 bytes instead of 9.
void F_QueryConfiguration(WMD_CommandHandle handle) {
    u8 valid = 0;
    u16 model = 0;
    PRD_ModelCodeGet(&valid, &model);
    const u8 flag = valid ? 1 : 0;
    u8 at_least_58 = 0;
    WMD_ProtocolVersionAtLeast(58, &at_least_58);
    u8* out = F_Buffer();
    out[0] = static_cast<u8>(at_least_58 ? flag * 32 : flag * 32 + model % 32);
    PRD_FirmwareVersion firmware = {};
    if (PRD_FirmwareVersionGet(&firmware) == 0) {
        out[1] = static_cast<u8>(firmware.major);
        out[2] = static_cast<u8>(firmware.minor);
    } else {
        out[1] = out[2] = 0;
    }
    out[3] = 2;
    PRD_BoardVersion board = {};
    if (PRD_BoardVersionGet(&board) == 0) {
        out[4] = static_cast<u8>(board.major);
        out[5] = static_cast<u8>(board.minor);
    } else {
        out[4] = out[5] = 0;
    }
    out[6] = 0;
    out[7] = 1;
    u16 target = 0;
    PRD_TargetScsiIdGet(&target);
    out[8] = static_cast<u8>(target);
    u16 length = 9;
    if (at_least_58) {
        out[9] = static_cast<u8>(model >> 8);
        out[10] = static_cast<u8>(model);
        length = 11;
    }
    WMD_ResponseSend(handle, out, length);
}

// The answer carries the version agreed on, capped at 76: bytes 3, 0, 100 store 76 and return 0,
// 0, 76. F_QueryConfiguration later picks its layout by the stored value. A malformed request
// leaves the earlier version in force.
void F_ProtocolVersion(WMD_CommandHandle handle) {
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    if (payload == nullptr || length < 3 || payload[0] != 3) {
        WMD_ErrorResponseSend(handle, WMD_ERR_PROTOCOL);
        return;
    }
    u16 version = static_cast<u16>(payload[1] << 8 | payload[2]);
    if (version > F_PROTOCOL_MAX) version = F_PROTOCOL_MAX;
    WMD_ProtocolVersion = static_cast<s16>(version);
    u8* out = F_Buffer();
    out[0] = 0;
    out[1] = static_cast<u8>(version >> 8);
    out[2] = static_cast<u8>(version);
    WMD_ResponseSend(handle, out, 3);
}

// Changes no state, but the empty answer is still needed: sending it is what releases the handle.
void F_Shutdown(WMD_CommandHandle handle) { WMD_ResponseSend(handle, nullptr, 0); }

// Header of the memory commands: {unused, address BE32, size, count}.
struct F_MemoryRequest {
    u32 address;
    u8 size;
    u8 count;
};

// Parses the request shared by read and write. On false the error answer is already queued, so the
// caller must return without sending another. Allowing only sizes 1, 2 and 4 also keeps
// F_ReadMemory from dividing by 0.
bool F_MemoryHeader(WMD_CommandHandle handle, const u8** payload, u16* length, F_MemoryRequest* r) {
    *payload = F_Payload(handle, length);
    if (*payload == nullptr || *length < 7) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return false;
    }
    const u8* p = *payload;
    r->address = static_cast<u32>(p[1]) << 24 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 8 | p[4];
    r->size = p[5];
    r->count = p[6];
    if (r->size != 1 && r->size != 2 && r->size != 4) {
        WMD_ErrorResponseSend(handle, WMD_ERR_UNIT_SIZE);
        return false;
    }
    return true;
}

void F_MemoryAnswerHeader(u8* out, const F_MemoryRequest& r) {
    out[0] = static_cast<u8>(r.address >> 24);
    out[1] = static_cast<u8>(r.address >> 16);
    out[2] = static_cast<u8>(r.address >> 8);
    out[3] = static_cast<u8>(r.address);
    out[4] = r.size;
    out[5] = r.count;
}

void F_ReadMemory(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    u16 length = 0;
    F_MemoryRequest r = {};
    if (!F_MemoryHeader(handle, &payload, &length, &r)) return;
    // An oversized request is cut to whole units, not refused: size 4 with count 100 would be 400
    // bytes, so count becomes 60 and 240 bytes are read. The answer's header carries the reduced
    // count, which tells the client what it got.
    if (static_cast<u32>(r.size) * r.count > F_MEMORY_DATA_MAX) r.count = static_cast<u8>(F_MEMORY_DATA_MAX / r.size);
    const u32 bytes = static_cast<u32>(r.size) * r.count;
    const u8* memory = nullptr;
    // With count 0 no range is resolved; memory stays null, the loop does not run, and just the
    // 6-byte header is sent.
    if (bytes > 0) {
        memory = static_cast<const u8*>(MOP_MemoryRangeResolve(r.address, bytes));
        if (memory == nullptr) {
            WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
            return;
        }
    }
    u8* out = F_Buffer();
    F_MemoryAnswerHeader(out, r);
    for (u32 i = 0; i < r.count; ++i) {
        u32 value = 0;
        if (r.size == 1) {
            value = memory[i];
        } else if (r.size == 2) {
            u16 v = 0;
            // Copied through memcpy so that an address off a 2-byte boundary is no misaligned
            // access.
            std::memcpy(&v, memory + 2 * i, 2);
            value = v;
        } else {
            std::memcpy(&value, memory + 4 * i, 4);
        }
        // Units are sent high byte first: for size 4 the shifts are 24, 16, 8 and 0.
        for (u32 b = 0; b < r.size; ++b) out[6 + i * r.size + b] = static_cast<u8>(value >> (8 * (r.size - 1 - b)));
    }
    WMD_ResponseSend(handle, out, static_cast<u16>(6 + bytes));
}

void F_WriteMemory(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    u16 length = 0;
    F_MemoryRequest r = {};
    if (!F_MemoryHeader(handle, &payload, &length, &r)) return;
    const u32 bytes = static_cast<u32>(r.size) * r.count;
    // Reading may look anywhere the firmware owns; writing from outside only
    // into the device windows: a write into the kernel's own memory (its
    // pools, stacks and message buffers) would bring the firmware down.
    u8* memory = nullptr;
    // The length test makes sure the data announced by size and count is really in the packet. A
    // count of 0 skips the resolve and is answered with the header.
    if (length < 7 + bytes ||
        (bytes > 0 && (memory = static_cast<u8*>(MOP_MemoryRegionResolve(r.address, bytes))) == nullptr)) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    for (u32 i = 0; i < r.count; ++i) {
        u32 value = 0;
        for (u32 b = 0; b < r.size; ++b) value = value << 8 | payload[7 + i * r.size + b];
        if (r.size == 1) {
            memory[i] = static_cast<u8>(value);
        } else if (r.size == 2) {
            const u16 v = static_cast<u16>(value);
            std::memcpy(memory + 2 * i, &v, 2);
        } else {
            std::memcpy(memory + 4 * i, &value, 4);
        }
    }
    u8* out = F_Buffer();
    F_MemoryAnswerHeader(out, r);
    WMD_ResponseSend(handle, out, 6);
}

// No timer runs for the test; its progress is worked out when a request asks. Unsigned subtraction
// keeps the difference right when the tick counter wraps. Started at 1000 and asked at 1100, 100 /
// 20 gives 5 seconds. At the end elapsed is held at the duration, so the remaining time stops at
// 0.
void F_TimedTestUpdate(void) {
    if (!F_TestRunning) return;
    const u32 elapsed = (WMD_TickNow() - F_TestStart) / 20;
    if (elapsed >= F_TestDuration) {
        F_TestRunning = 0;
        F_TestElapsed = F_TestDuration;
    } else {
        F_TestElapsed = static_cast<u16>(elapsed);
    }
}

// Run and query share the parsing and differ in effect: for test 2 a run sets the duration and
// restarts the clock, a query only reports. The answer is group, number, result byte, count of
// results, then the results, each with its length in front.
void F_GenericTest(WMD_CommandHandle handle, bool query) {
    u16 length = 0;
    const u8* payload = F_Payload(handle, &length);
    if (payload == nullptr || length < 4) {
        WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
        return;
    }
    const u8 group = payload[1], number = payload[2], count = payload[3];
    // The parameters must lie inside the payload.
    u16 end = 4;
    for (u8 i = 0; i < count; ++i) {
        // The first test guards the read of the length byte, the second the data behind it. One
        // parameter 2, 0, 30 in a 7-byte payload gives 4 + 1 + 2 = 7, which just fits.
        if (end >= length || end + 1 + payload[end] > length) {
            WMD_ErrorResponseSend(handle, RIF_ERR_INVALID_PARAMETER);
            return;
        }
        end = static_cast<u16>(end + 1 + payload[end]);
    }
    u8* out = F_Buffer();
    out[0] = group;
    out[1] = number;
    u16 n = 4;
    if (group == 0 && number == 1) {
        if (query) {
            out[2] = 254;
            out[3] = 0;
        } else {
            u16 at = 4;
            for (u8 i = 0; i < count; ++i) {
                const u8 size = payload[at];
                VBS_Printf(F_EXPERT, "Param #%u length = %u: ", static_cast<u32>(i + 1), static_cast<u32>(size));
                for (u8 b = 0; b < size; ++b) {
                    VBS_Printf(F_EXPERT, "%02x", static_cast<u32>(payload[at + 1 + b]));
                    if ((b + 1) % 16 == 0 && b + 1 < size)
                        VBS_Printf(F_EXPERT, "\n                      ");
                    else if ((b + 1) % 4 == 0)
                        VBS_Printf(F_EXPERT, " ");
                }
                VBS_Printf(F_EXPERT, "\n");
                at = static_cast<u16>(at + 1 + size);
            }
            out[2] = 0;
            out[3] = count;
            std::memcpy(out + 4, payload + 4, end - 4);
            n = end;
        }
    } else if (group == 0 && number == 2) {
        if (!query) {
            // The loop above has already shown that a parameter of two bytes lies inside the
            // payload, so both can be read: 0 and 30 give 30 seconds. Other forms fall back to 10.
            if (count == 1 && payload[4] == 2) {
                F_TestDuration = static_cast<u16>(payload[5] << 8 | payload[6]);
            } else {
                VBS_Printf(F_EXPERT, "Generic Test #2: Number of parameters = %u length =%u\n", static_cast<u32>(count),
                           static_cast<u32>(count > 0 ? payload[4] : 0));
                VBS_Printf(F_EXPERT, "Expected 1 16-bit parameter.  Defaulting to 10 seconds\n");
                F_TestDuration = 10;
            }
            VBS_Printf(F_EXPERT, "Generic Test #2: Test duration is %u seconds\n", static_cast<u32>(F_TestDuration));
            F_TestStart = WMD_TickNow();
            F_TestElapsed = 0;
            F_TestRunning = 1;
        }
        // Brought up to date before the remaining time and the running flag are read, so a test
        // whose time is over is reported as finished by this request.
        F_TimedTestUpdate();
        const u16 remaining = static_cast<u16>(F_TestDuration - F_TestElapsed);
        out[2] = F_TestRunning ? 2 : 0;
        out[3] = 2;
        const u8 results[] = {2, static_cast<u8>(F_TestDuration >> 8), static_cast<u8>(F_TestDuration),
                              2, static_cast<u8>(remaining >> 8), static_cast<u8>(remaining)};
        std::memcpy(out + 4, results, sizeof results);
        n = 4 + sizeof results;
    } else {
        // An unknown test still gets an ordinary answer, with 255 in the result byte and no
        // results.
        out[2] = 255;
        out[3] = 0;
    }
    WMD_ResponseSend(handle, out, n);
}

void F_GenericTestRun(WMD_CommandHandle handle) { F_GenericTest(handle, false); }
void F_GenericTestQuery(WMD_CommandHandle handle) { F_GenericTest(handle, true); }

}  // namespace

// The order of registration does not matter, as WMD_CommandInsert keeps the table sorted.
void WMD_BuiltinCommandsRegister(void) {
    WMD_CommandRegister(4, "Query Status", F_QueryStatus);
    WMD_CommandRegister(10, "Reset", F_Reset);
    WMD_CommandRegister(11, "Loopback", F_Loopback);
    WMD_CommandRegister(13, "Query Registration", F_QueryRegistration);
    WMD_CommandRegister(14, "Query Configuration", F_QueryConfiguration);
    WMD_CommandRegister(15, "Protocol Version", F_ProtocolVersion);
    WMD_CommandRegister(16, "WS Shutdown", F_Shutdown);
    WMD_CommandRegister(19, "Timing Loopback", F_TimingLoopback);
    WMD_CommandRegister(1301, "Query Prompt Info", WMD_PromptInfoQuery);
    WMD_CommandRegister(1302, "Prompt Button Press", WMD_PromptButtonPress);
    WMD_CommandRegister(1303, "Query Prompt Error", WMD_PromptErrorQuery);
    WMD_CommandRegister(1360, "Read Memory", F_ReadMemory);
    WMD_CommandRegister(1361, "Write Memory", F_WriteMemory);
    WMD_CommandRegister(1362, "Generic Test", F_GenericTestRun);
    WMD_CommandRegister(1363, "Generic Test Query", F_GenericTestQuery);
    // Comes last because it reaches only rows already in the table; a command registered later
    // starts with tracing off.
    WMD_CommandTraceAllSet(1);
}
