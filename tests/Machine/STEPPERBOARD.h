// The stepper-board plant (STEPPERPLANT.h) with the test helpers around it:
// options stored by an earlier start and a recorder of stepper answers.
#pragma once
#include <vector>

#include "Machine/STEPPERPLANT.h"
#include "support/FIRMWAREBOOT.h"

namespace stepper_test {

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
