// Plate-width measurement of the fetcher.
#include "Core/VBS/VBS.h"
#include "MDH/MDHCTPPRIV.h"
#include "Media/MDH/MDHPRIV.h"

namespace {
constexpr u16 FP = MDH_FETCHER;
u8 F_SimOrRefuse(void) {
    if (MDHCORE_SimulatedStep(FP, MDHCORE_CurrentStepGet(FP)) != 0) return 1;
    MDHCORE_FaultSet(FP, MDH_ERR_UNSUPPORTED, 9);
    return 0;
}
}  // namespace

u8 MDHCTPFETCHER_WindowCalibrate(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_WindowVerify(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasureStart(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasurePositionWait(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasureWithWait(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasureMove(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasureNoWait(void) { return F_SimOrRefuse(); }
u8 MDHCTPFETCHER_MeasureWait(void) { return F_SimOrRefuse(); }
