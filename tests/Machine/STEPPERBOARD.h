// A remote stepper board as the firmware sees it through the register
// transport: registers keep what was written, the command register reads 0
// (ready) unless told to stay busy, every command is logged, and the test
// sends unsolicited status reports as the board would at the end of a move.
#pragma once
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "Machine/SMC/SMC.h"
#include "Prd/PRD.h"
#include "support/FIRMWAREBOOT.h"

namespace stepper_test {

struct StepperBoard {
    std::map<std::pair<u16, u16>, u32> regs;
    std::vector<std::pair<u16, u32>> commands;  // (register, command code)
    bool command_busy = false;
    bool fail_reads = false;
    u32 go_fails = 0;  // a non-zero status answers the next go command

    static StepperBoard& Get() {
        static StepperBoard board;
        return board;
    }
    static u16 Write(SMC_RegisterRequest* r) {
        StepperBoard& b = Get();
        u32 words[2] = {0, 0};
        std::memcpy(words, r->value, r->size > 8 ? 8 : r->size);
        if ((r->reg & 0x1F) == 14 && r->reg >= 0x700) {
            b.commands.push_back({r->reg, words[0]});
            if (words[0] == SMC_CMD_GO && b.go_fails != 0) return static_cast<u16>(b.go_fails);
            return 0;
        }
        b.regs[{r->board, r->reg}] = words[0];
        if (r->size == 8) b.regs[{r->board, static_cast<u16>(r->reg | 0x8000)}] = words[1];
        return 0;
    }
    static u16 Read(SMC_RegisterRequest* r) {
        StepperBoard& b = Get();
        if (b.fail_reads) return SMC_ERR_CAN;
        u32 words[2] = {0, 0};
        if ((r->reg & 0x1F) == 14 && r->reg >= 0x700) {
            words[0] = b.command_busy ? 1 : 0;
        } else {
            auto it = b.regs.find({r->board, r->reg});
            if (it != b.regs.end()) words[0] = it->second;
            auto hi = b.regs.find({r->board, static_cast<u16>(r->reg | 0x8000)});
            if (hi != b.regs.end()) words[1] = hi->second;
        }
        std::memcpy(r->value, words, r->size > 8 ? 8 : r->size);
        return 0;
    }
    static void Install() { SMC_TransportSet(Write, Read); }
    // The status register report of a motor's channel at the end of a move.
    static void Report(u16 motor, u32 status) {
        SMC_MotorInfo info = {};
        SMC_MotorInfoGet(motor, &info);
        Get().regs[{info.board_address, static_cast<u16>(info.register_base + SMC_REG_STATUS)}] = status;
        SMCCORE_UnsolicitedStatus(info.board_address, static_cast<u16>(info.register_base + SMC_REG_STATUS), &status,
                                  4);
    }
    bool Commanded(u32 code) const {
        for (const auto& c : commands)
            if (c.second == code) return true;
        return false;
    }
};

// Product options stored by an earlier start, so that the start-up under
// test (the motor table's presence predicates) sees them.
inline void StoreOptions(const std::vector<PRD_OptionId>& options) {
    FwEarlierStart([&] {
        for (PRD_OptionId id : options) ASSERT_EQ(PRD_OptionStoredSet(id, 1), 0) << id;
    });
}

// Answers a stepper callback records: (tag, kind, state or error base code).
struct Answer {
    UNSIGNED tag;
    u16 kind;
    u16 code;
};
inline std::vector<Answer>& Answers() {
    static std::vector<Answer> list;
    return list;
}
inline void RecordAnswer(MSG_Message* reply, UNSIGNED tag) {
    u16 kind = 0, code = 0;
    MSG_TypeGet(reply, &kind);
    MSG_StateCodeGet(reply, &code);
    if (kind == MSG_KIND_ERROR) code = ERR_ParamErrorCodeGet(code);
    Answers().push_back({tag, kind, code});
    MSG_Release(reply);
}

}  // namespace stepper_test
