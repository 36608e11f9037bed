// Performance stamps of the fetcher (family "Fet") and of the load table
// (family "Ldt") in the media handler's event log, each with the job id of
// its processor as first datum, for the monitor's performance display.
#include <cstring>

#include "Core/UTL/UTL.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {

#define F_EVENT(family, name) {name, &family, 1, {"job %lu", nullptr, nullptr, nullptr}}

const UTL_LogFamily F_Fet = {"Fet", 0xFFFFFFFFu};
const UTL_LogEventDef F_FetStamps[] = {
    F_EVENT(F_Fet, "A0"), F_EVENT(F_Fet, "A1"), F_EVENT(F_Fet, "B0"), F_EVENT(F_Fet, "B1"),
    F_EVENT(F_Fet, "C0"), F_EVENT(F_Fet, "C1"), F_EVENT(F_Fet, "D0"), F_EVENT(F_Fet, "D1"),
    F_EVENT(F_Fet, "E0"), F_EVENT(F_Fet, "E1"), F_EVENT(F_Fet, "F0"), F_EVENT(F_Fet, "F1"),
};

const UTL_LogFamily F_Ldt = {"Ldt", 0xFFFFFFFFu};
const UTL_LogEventDef F_LdtStamps[] = {
    F_EVENT(F_Ldt, "Grab"),     F_EVENT(F_Ldt, "HoldDown"), F_EVENT(F_Ldt, "Retrace"),  F_EVENT(F_Ldt, "LetGo"),
    F_EVENT(F_Ldt, "Prepare"),  F_EVENT(F_Ldt, "Ready"),    F_EVENT(F_Ldt, "RegPos0"),  F_EVENT(F_Ldt, "RegPos1"),
    F_EVENT(F_Ldt, "Edge0"),    F_EVENT(F_Ldt, "Edge1"),    F_EVENT(F_Ldt, "MediaOn"),  F_EVENT(F_Ldt, "MediaOff"),
};

#undef F_EVENT

template <size_t N>
void F_Log(const UTL_LogEventDef (&table)[N], const char* name, u16 processor) {
    for (const UTL_LogEventDef& e : table)
        if (std::strcmp(e.name, name) == 0) {
            UTL_LogEvent(&e, MDHCTP_LogLabel, MDHCORE_JobIdGet(processor), 0, 0, 0);
            return;
        }
}

}  // namespace

void MDHCTPFETCHER_Stamp(const char* name) { F_Log(F_FetStamps, name, MDH_FETCHER); }
void MDHCTPLOADTB_Stamp(const char* name) { F_Log(F_LdtStamps, name, MDH_LOADTABLE); }
