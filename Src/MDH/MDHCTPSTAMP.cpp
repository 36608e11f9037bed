// Performance stamps of the load table and the picker. The load table's
// steps name their stamps by what happens; the performance display pairs
// them by code, so each name takes the code of its place in the table's
// cycle. The clamp closing on the drum (E1) is stamped by the registration.
#include <cstring>

#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

// In the order the steps run: the cycle starts when the table readies
// itself for the next plate. Setting off for the registration position
// follows the table edge's D1 at once and has no code of its own; arriving
// there opens the registration interval E0 to E1.
const struct {
    const char* step;
    const char* code;
} F_Codes[] = {
    {"Prepare", "A0"}, {"Ready", "A1"},   {"Grab", "B0"},    {"MediaOn", "B1"}, {"HoldDown", "C0"}, {"Retrace", "C1"},
    {"Edge0", "D0"},   {"Edge1", "D1"},   {"RegPos1", "E0"}, {"Clamp", "E1"},   {"LetGo", "F0"},    {"MediaOff", "F1"},
};

}  // namespace

void MDHCTPLOADTB_Stamp(const char* name) {
    for (const auto& c : F_Codes)
        if (std::strcmp(c.step, name) == 0) {
            MDHCTP_PerformanceStamp(MDH_LOADTABLE, c.code);
            return;
        }
}

void MDHCTPPICKER_Stamp(const char* name) {
    MDHCTP_PerformanceStamp(MDH_PICKER, name);
}
