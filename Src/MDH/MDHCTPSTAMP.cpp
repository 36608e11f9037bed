// Performance stamps of the load table and the picker in the media
// handler's event log, each with its device's job id as first datum, for the
// monitor's performance display.
#include <cstring>

#include "Core/UTL/UTL.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

const UTL_LogFamily F_Family = {"MDH", 0xFFFFFFFFu};
#define F_EVENT(name) {"Ldt " name, &F_Family, 1, {"job %lu", nullptr, nullptr, nullptr}}
const UTL_LogEventDef F_Stamps[] = {
    F_EVENT("Grab"),    F_EVENT("HoldDown"), F_EVENT("Retrace"), F_EVENT("LetGo"),   F_EVENT("Prepare"), F_EVENT("Ready"),
    F_EVENT("RegPos0"), F_EVENT("RegPos1"),  F_EVENT("Edge0"),   F_EVENT("Edge1"),   F_EVENT("MediaOn"), F_EVENT("MediaOff"),
};
#undef F_EVENT

}  // namespace

void MDHCTPLOADTB_Stamp(const char* name) {
    for (const UTL_LogEventDef& e : F_Stamps)
        if (std::strcmp(e.name + 4, name) == 0) {
            UTL_LogEvent(&e, MDHCTP_LogLabel, MDHCORE_JobIdGet(MDH_LOADTABLE), 0, 0, 0);
            return;
        }
}

void MDHCTPPICKER_Stamp(const char* name) {
    MDHCTP_PerformanceStamp(MDH_PICKER, name);
}
