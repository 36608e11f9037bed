// The product's sequence list: Init, Plot and the five service sequences.
// Steps that behave as a Plot step share its action list. The away-edge
// check repeats with its own event and, once its passes are used up,
// re-initialises the carriage so "Edge detect error" ends the run.
#include "Plot/MPC/MPC.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCIMAGE.h"
#include "Plot/MPC/MPCSEQ.h"
#include "MPC/MPCCTPGC.h"

namespace {

// Tables that drive the plot controller's sequences by events. A step runs its action list when
// the events in its MPC_AWAIT set have come. A row holds an action, its argument (often the event
// that reports its work done), the event raised when it returns non-zero, and the row to go to
// then; a question row such as IsCorvid3 takes that jump when the answer is no. Event 1 starts a
// sequence, 6 aborts it and 7 cancels it. Steps are linked by event numbers alone, so a changed
// number must be changed in the steps that await it too.
const MPC_Action F_Init0[] = {
    {&MPCCORE_SequenceInit, 0, 6, MPC_JUMP_END},
    {&MPCCORE_PowerSuppliesCheck, 165, 166, nullptr},
    {&MPCCORE_ClientStatusNotify, 103, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Polls the power supplies: 165 is the event this step itself awaits, so it comes round again
// until 166 leads on to "Power supplies ready". The timeout row ends the polling with 6.
const MPC_Action F_Init1[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_PlotInitTimeoutCheck, 0, 6, MPC_JUMP_END},
    {&MPCCORE_PowerSuppliesCheck, 165, 166, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Starts two things side by side: the carriage reports 88, and the init check goes by 101 or 102.
// "Initialization complete" needs both 88 and 102.
const MPC_Action F_Init2[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 88, 6, MPC_JUMP_END},
    {&MPCCORE_PlotInitCheck, 101, 102, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Repeats on 101 in the same way as the power supply poll, with 102 as the way out and the timeout
// as the limit.
const MPC_Action F_Init3[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_PlotInitTimeoutCheck, 0, 6, MPC_JUMP_END},
    {&MPCCORE_PlotInitCheck, 101, 102, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The client is told before the sequence is reset. The other closing steps keep this order too.
const MPC_Action F_Init4[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A cancel ends with the same client status, 60, as a completed run; only an abort is told as an
// error.
const MPC_Action F_Init5[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The error is set first, so that the client notification after it has something to report.
const MPC_Action F_Init6[] = {
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Corvid3 gets the init notify and jumps over the CRC reset; other heads get the reset instead.
// The media and head rows bring 86 and 133, two of the three events that the next step awaits. If
// no edge detection is required, 11 is raised at once, which otherwise comes from the end of an
// edge search, and the carriage is not sent to the search position.
const MPC_Action F_Plot0[] = {
    {&MPCCORE_SequenceInit, 0, 6, MPC_JUMP_END},
    {&MPCCAR_DataSet, 0, 0, nullptr},
    {&MPCTDP_ParametersReset, 0, 0, nullptr},
    {&MPCHEAD_IsCorvid3, 0, 0, &MPCHEAD_DataCRCReset},
    {&MPCHEAD_PlotInitNotify, 0, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, &MPCGC_RegistrationSet},
    {&MPCHEAD_DataCRCReset, 0, 6, MPC_JUMP_END},
    {&MPCGC_RegistrationSet, 0, 6, MPC_JUMP_END},
    {&MPCCTPGC_NvsParameterSet, 0, 6, MPC_JUMP_END},
    {&MPCMEDIA_ParametersSet, 86, 6, MPC_JUMP_END},
    {&MPCCAR_EdgeInitialize, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_HeadParametersUpdate, 133, 6, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeDetectRequired, 8, 11, &MPCCORE_ClientStatusNotify},
    {&MPCCED_IsCameraEdgeDetect, 0, 0, &MPCCAR_EdgeSearchPosition},
    {&MPCCED_EdgeSearchRangeUpdate, 0, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, &MPCCAR_EdgeSearchPosition},
    {&MPCCTPCAR_EdgeSearchRangeUpdate, 0, 6, MPC_JUMP_END},
    {&MPCCAR_EdgeSearchPosition, 35, 6, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 54, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Decides when the data transfer may start. A test plot generates its own data and skips the
// transfer. Without edge detection 46 is inserted and the transfer starts. With a camera search
// both are left to "Camera has found edge". With the head's own search a portrait plot starts the
// transfer but gets 46 only after its second edge, while other plots get 46 here.
const MPC_Action F_Plot1[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_ImagingLEDOn, 0, 0, nullptr},
    {&MPCIMAGE_ParametersSet, 0, 0, nullptr},
    {&MPCIMAGE_ResolutionDataSet, 0, 6, MPC_JUMP_END},
    {&MPCIMAGE_DimensionDataSet, 0, 6, MPC_JUMP_END},
    {&MPCTDP_ParametersSet, 0, 0, nullptr},
    {&MPCDRUM_ParametersSet, 0, 0, nullptr},
    {&MPCGC_MscanScaleSet, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_StrokeBalanceCheck, 146, 6, MPC_JUMP_END},
    {&MPCHEAD_PlotParametersSet, 144, 6, MPC_JUMP_END},
    {&MPCHEAD_StrokeOffsetSet, 0, 0, nullptr},
    {&MPCHEAD_FocusLearnCountSet, 0, 0, nullptr},
    {&MPCHEAD_IsCorvid3, 0, 0, &MPCTDP_IsTestPlot},
    {&MPCHEAD_PlotConfig, 0, 6, MPC_JUMP_END},
    {&MPCTDP_IsTestPlot, 0, 0, &MPCHEAD_IsEdgeDetectRequired},
    {&MPCTDP_TestPlotGenerate, 48, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, &MPCCORE_ClientStatusNotify},
    {&MPCHEAD_IsEdgeDetectRequired, 0, 0, &MPCCORE_EventInsert},
    {&MPCCED_IsCameraEdgeDetect, 0, 0, &MPCCTPGC_IsPortrait},
    {&MPCCORE_Jump, 0, 0, &MPCCORE_ClientStatusNotify},
    {&MPCCTPGC_IsPortrait, 0, 0, &MPCCORE_EventInsert},
    {&MPCCORE_Jump, 0, 0, &MPCTDP_DataTransferStart},
    {&MPCCORE_EventInsert, 46, 0, nullptr},
    {&MPCTDP_DataTransferStart, 48, 6, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 55, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Corvid17 first turns its laser off and goes on only for a stroke balance. Other heads go
// straight to the laser check; when the laser is not enabled, 13 is raised anyway, or the step
// "Write laser on" would wait for good.
const MPC_Action F_Plot2[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid17, 0, 0, &MPCHEAD_IsWriteLaserEnabled},
    {&MPCHEAD_WriteLaserOff, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_IsStrokeBalance, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsWriteLaserEnabled, 0, 13, MPC_JUMP_END},
    {&MPCHEAD_ShutterClose, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserOn, 13, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Covers the case the step before leaves without 13: a Corvid17 with no stroke balance to do.
// Raising 20 marks the head ready, which the edge search and the imaging setup both await.
const MPC_Action F_Plot3[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid17, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsStrokeBalance, 0, 20, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Without a stroke balance 20 is raised right away. Otherwise the laser settles first, and 15
// starts the balance.
const MPC_Action F_Plot4[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsStrokeBalance, 0, 20, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserSettle, 15, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_Plot5[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_StrokeBalanceStart, 16, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Both ways out give 20: Corvid17 through its laser standby, other heads directly from the
// question row.
const MPC_Action F_Plot6[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid17, 0, 20, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserStandby, 20, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// For a search by the head only. A camera plot ends here and is prepared by "Prepare camera edge
// detect".
const MPC_Action F_Plot7[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_ImagingLEDOn, 0, 0, nullptr},
    {&MPCCED_IsCameraEdgeDetect, 0, 0, &MPCDRUM_EdgeStripMove},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCDRUM_EdgeStripMove, 31, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The event for a found edge, 10, is set before the detect mode is enabled, so an edge seen right
// after enabling already has its event.
const MPC_Action F_Plot8[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEventSet, 10, 6, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEnable, 159, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The carriage search starts only from a valid edge state. Otherwise 12 and the disable's 141
// together lead to "Repeating edge search". If the search runs to the end of its region, 151 comes
// instead of an edge.
const MPC_Action F_Plot9[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeStateValid, 0, 12, &MPCHEAD_EdgeDetectDisable},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCCAR_EdgeDetectSearch, 151, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 141, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The disable's 9 starts the validity check. The carriage stop's 141 is half of what a repeat
// needs, so a repeat cannot move the carriage before it has stopped.
const MPC_Action F_Plot10[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 9, 6, MPC_JUMP_END},
    {&MPCCAR_CarriageStop, 141, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// A valid edge goes two ways: a portrait plot raises 109 for its second edge, another plot inserts
// 11 and is done searching. An invalid edge raises 12 for a repeat and counts the pass; once the
// count refuses, the carriage is initialised with 128, which leads to "Edge detect error".
const MPC_Action F_Plot11[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeValid, 0, 12, &MPCCAR_SearchCountIncrement},
    {&MPCCAR_EdgePositionGet, 0, 6, MPC_JUMP_END},
    {&MPCCTPGC_IsNotPortrait, 0, 109, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 11, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_SearchCountIncrement, 0, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Reaching the end of the region is an error only if no edge was found. It then takes the same way
// out through 128.
const MPC_Action F_Plot12[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeFound, 0, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// A repeat moves only the carriage. The search step awaits 31, 35 and 20 together, so 20 and 31
// are inserted here for the head and the drum strip, and the reposition brings 35. Leaving out an
// insert would stall the search.
const MPC_Action F_Plot13[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 20, 0, nullptr},
    {&MPCCORE_EventInsert, 31, 0, nullptr},
    {&MPCCAR_EdgeSearchReposition, 35, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Starts the second edge with a fresh search count. Carriage and drum report 114 and 113, numbers
// of their own, so the first edge's steps do not run again.
const MPC_Action F_Plot14[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPCAR_SearchCountReset, 0, 0, nullptr},
    {&MPCCTPCAR_EdgeSearchRangeUpdate, 0, 0, nullptr},
    {&MPCCAR_EdgeSearchPosition, 114, 6, MPC_JUMP_END},
    {&MPCCTPDRUM_EdgeStrip2Move, 113, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Same order as for the first edge, with 111 for the edge and 160 for the detect mode.
const MPC_Action F_Plot15[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEventSet, 111, 6, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEnable, 160, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// An invalid state gives 112 and 161, the pair that "Repeating 2nd edge search" awaits. The end of
// the region uses 151 as for the first edge and so shares that step.
const MPC_Action F_Plot16[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeStateValid, 0, 112, &MPCHEAD_EdgeDetectDisable},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCCAR_EdgeDetectSearch, 151, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 161, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Here 110 starts the check and 161 is the half of a repeat that tells the carriage has stopped.
const MPC_Action F_Plot17[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 110, 6, MPC_JUMP_END},
    {&MPCCAR_CarriageStop, 161, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// A valid second edge inserts 46, which the parameter step held back for portrait, and then 11 to
// end the search. An invalid one raises 112 and counts the pass like the first edge.
const MPC_Action F_Plot18[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeValid, 0, 112, &MPCCAR_SearchCountIncrement},
    {&MPCCTPCAR_EdgePositionGet, 0, 6, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 46, 0, nullptr},
    {&MPCCORE_EventInsert, 11, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_SearchCountIncrement, 0, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Only 113 is inserted, as the second search step awaits 113 and 114 but not 20.
const MPC_Action F_Plot19[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 113, 0, nullptr},
    {&MPCCAR_EdgeSearchReposition, 114, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Third use of the same pattern: 28 for the away edge, 153 for the detect mode.
const MPC_Action F_Plot20[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEventSet, 28, 6, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectEnable, 153, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// On an invalid state the carriage has not been started, so the 161 that its stop would bring is
// inserted by hand. The disable then adds 30 to complete the pair for a repeat.
const MPC_Action F_Plot21[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeStateValid, 0, 0, &MPCCORE_EventInsert},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCCAR_EdgeDetectSearch, 152, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 161, 0, nullptr},
    {&MPCHEAD_EdgeDetectDisable, 30, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The stop reports 161, which a repeat needs along with the 30 from the validity check.
const MPC_Action F_Plot22[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 27, 6, MPC_JUMP_END},
    {&MPCCAR_CarriageStop, 161, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A valid away edge inserts 29. That leads to "Media measured" in a plot and to "End of away edge
// test" in the edge test, since both sequences share this list.
const MPC_Action F_Plot23[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeValid, 0, 30, &MPCCAR_SearchCountIncrement},
    {&MPCCAR_EdgePositionGet, 0, 6, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 29, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_SearchCountIncrement, 0, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Unlike the first search this one does not ask whether an edge was found: 152 leads straight to
// the carriage init and the error.
const MPC_Action F_Plot24[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {&MPCHEAD_EdgeDetectDisable, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Puts 34 in place of the drum move and lets the reposition bring 42, so that "Searching for away
// edge" runs again.
const MPC_Action F_Plot25[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 34, 0, nullptr},
    {&MPCCAR_EdgeSearchReposition, 42, 0, &MPCCAR_CarriageInit},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CarriageInit, 128, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Runs when the carriage init has reported 128. A non-zero result here becomes 6, so the abort
// starts with the carriage already initialised.
const MPC_Action F_Plot26[] = {
    {&MPCCAR_EdgeDetectErrorGet, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The camera's counterpart to "Preparing for edge detection"; both await 3, and the question rows
// let just one of them act. 178 then starts the drum and is also one of the events that the camera
// search awaits.
const MPC_Action F_Plot27[] = {
    {&MPCCED_IsCameraEdgeDetect, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsEdgeDetectRequired, 0, 0, MPC_JUMP_END},
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCED_EdgeDetectPrepare, 178, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The spin is given no event, so the camera search does not wait for the drum here. The later spin
// before imaging reports 32.
const MPC_Action F_Plot28[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCDRUM_Spin, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// With 181 the camera loop begins: update, then a jog if asked for, then continue, which brings
// 181 again.
const MPC_Action F_Plot29[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCED_EdgeDetectStart, 181, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// No follow-up event is named in this list. What comes next depends on the event that arrives: 179
// asks for a jog, and 11 ends the search.
const MPC_Action F_Plot30[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCED_ProcessUpdate, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The jog's 180 lets the camera search go on from the new position.
const MPC_Action F_Plot31[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_CamEdgeJogPosition, 180, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_Plot32[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCED_EdgeDetectCont, 181, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Makes up for what the parameter step left out for a camera plot: 46 and the start of the data
// transfer.
const MPC_Action F_Plot33[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_EventInsert, 46, 0, nullptr},
    {&MPCTDP_DataTransferStart, 48, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Only a portrait plot calculates a rotation; other plots jump to the client status.
const MPC_Action F_Plot34[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPGC_IsPortrait, 0, 0, &MPCCORE_ClientStatusNotify},
    {&MPCCTPGC_RotationCalculate, 0, 6, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 57, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// 49 tells the head setup that the scan data is in place. Without stroke shear 170 is raised here;
// with it, 170 has to wait for the size adjustment in the next step. "Determined media edge"
// awaits 170 in both cases.
const MPC_Action F_Plot35[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCGC_MscanDataSet, 0, 6, MPC_JUMP_END},
    {&MPCGC_SscanDataSet, 0, 6, MPC_JUMP_END},
    {&MPCCAR_MshiftAdjustSet, 0, 0, nullptr},
    {&MPCCORE_EventInsert, 49, 0, nullptr},
    {&MPCCTPGC_IsStrokeShear, 0, 170, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The adjusted size is passed on in order, to the transfer and then to the head, whose 170
// releases the media edge step.
const MPC_Action F_Plot36[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPGC_MscanSizeAdjust, 0, 6, MPC_JUMP_END},
    {&MPCTDP_DataTransferAdjust, 0, 6, MPC_JUMP_END},
    {&MPCCTPHEAD_MscanSizeAdjust, 170, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// No actions: the step gives the progress a name when 48 comes. The same 48 is also one of the
// events for "Imaging in progress".
const MPC_Action F_Plot37[] = {
    {nullptr, 0, 0, nullptr},
};

// 145 from the last row is awaited twice, by "Determined media edge" and by "Focus servo on".
const MPC_Action F_Plot38[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_ImageStartSet, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_FocusStartSet, 0, 0, nullptr},
    {&MPCHEAD_FocusHoldSwathsSet, 145, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Awaits 11, so the drum comes up to speed only after the edge search has ended or was not
// required. The 32 it reports is needed before the PLL is enabled.
const MPC_Action F_Plot39[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCDRUM_Spin, 32, 6, MPC_JUMP_END},
    {&MPCDRUM_MonitorSpinStart, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Gathers what the focus learn needs. Debris removal that is not wanted raises 21 at once, and a
// first focus learn that is not wanted raises 36 at once, so the waiting steps get their events
// either way.
const MPC_Action F_Plot40[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPCAR_MediaAwayEdgeCheck, 0, 6, MPC_JUMP_END},
    {&MPCCTPCAR_ImageEndCheck, 0, 6, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 56, 0, nullptr},
    {&MPCCTPGC_RegistrationCheck, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_IsDebrisRemoval, 0, 21, &MPCHEAD_FocusControlInit},
    {&MPCHEAD_DebrisRemovalStart, 21, 6, MPC_JUMP_END},
    {&MPCHEAD_FocusControlInit, 154, 6, MPC_JUMP_END},
    {&MPCHEAD_IsFocusLearn1, 0, 36, MPC_JUMP_END},
    {&MPCCAR_FocusLearnToStart, 36, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The PLL row only queues the command. The PLL task posts 115 when the loop has become ready, and
// it does so after the drum has reported 32, which this step awaits.
const MPC_Action F_Plot41[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCGC_MshiftUpdate, 0, 0, nullptr},
    {&MPCPLL_Enable, 115, 6, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid17, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_ShutterOpen, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Three ways on: no first learn reuses the focus and goes straight to 18; a learn without need for
// focus raises 17; otherwise the head learns and reports 17.
const MPC_Action F_Plot42[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsFocusLearn1, 0, 0, &MPCHEAD_FocusReuse},
    {&MPCHEAD_IsFocusRequired, 0, 17, MPC_JUMP_END},
    {&MPCHEAD_FocusLearnOn, 17, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_FocusReuse, 18, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Needs a second learn to move the carriage and go on with 37. Without one the focus is held and
// 18 skips the second learn step.
const MPC_Action F_Plot43[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCMEDIA_MarkAsPlotted, 0, 0, nullptr},
    {&MPCHEAD_IsFocusLearn2, 0, 0, &MPCHEAD_FocusHold},
    {&MPCHEAD_FocusOffsetSet, 0, 0, nullptr},
    {&MPCCAR_FocusLearnToOffset, 37, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_FocusHold, 18, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_Plot44[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCHEAD_IsFocusRequired, 0, 18, MPC_JUMP_END},
    {&MPCHEAD_FocusLearnAdjust, 18, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// One part per head type. For Corvid17 the servo row carries no event, because 19 must not come
// before the shutter is closed and the laser is on. For Corvid2 and Corvid3 the servo itself
// reports 19. After its own part a head falls through the later questions to the end.
const MPC_Action F_Plot45[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid17, 0, 0, &MPCHEAD_IsCorvid2},
    {&MPCHEAD_IsFocusLearn1, 0, 0, &MPCHEAD_ShutterClose},
    {&MPCHEAD_FocusServoOn, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_ShutterClose, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserOn, 19, 6, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid2, 0, 0, &MPCHEAD_IsCorvid3},
    {&MPCHEAD_IsFocusLearn1, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_FocusServoOn, 19, 6, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid3, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsFocusLearn1, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_FocusServoOn, 19, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// 51 is handed over here but awaited by the per-swath step, and 38 reports that the carriage
// stands at the image start.
const MPC_Action F_Plot46[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCMEDIA_MarkAsPlotted, 0, 0, nullptr},
    {&MPCCAR_PlotInitialize, 51, 6, MPC_JUMP_END},
    {&MPCCAR_ImageStartPosition, 38, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Corvid2 checks the data CRC before the start notify, Corvid3 sends the notify alone, and for
// other heads 157 is raised directly. The jump after the Corvid2 part keeps the Corvid3 question
// from raising 157 a second time.
const MPC_Action F_Plot47[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_AirJetUpdate, 0, 6, MPC_JUMP_END},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCGC_MshiftUpdate, 0, 0, nullptr},
    {&MPCHEAD_IsCorvid2, 0, 0, &MPCHEAD_IsCorvid3},
    {&MPCHEAD_DataCRCCheck, 0, 0, nullptr},
    {&MPCHEAD_PlotStartNotify, 157, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid3, 0, 157, MPC_JUMP_END},
    {&MPCHEAD_PlotStartNotify, 157, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// 39 serves two steps: the start of imaging and, together with 53, the shutdown after the last
// swath.
const MPC_Action F_Plot48[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCAR_PlotRun, 39, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_Plot49[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_ImagingTimeStart, 0, 0, nullptr},
    {&MPCCORE_ClientStatusNotify, 58, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Runs again with each 51. The last image swath raises 53 and the list goes on; when the swath
// counter refuses, 52 is raised and the rest is skipped. A lost PLL lock comes back from
// MPCPLL_LockCheck as 38120 and raises 6. The step has no name.
const MPC_Action F_Plot50[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPCAR_StatusLightCheck, 0, 0, nullptr},
    {&MPCCTPCAR_LastImageSwathCheck, 0, 53, nullptr},
    {&MPCCAR_SwathCountIncrement, 0, 52, MPC_JUMP_END},
    {&MPCHEAD_AirJetUpdate, 0, 6, MPC_JUMP_END},
    {&MPCCAR_RetraceCountGet, 0, 0, nullptr},
    {&MPCPLL_LockCheck, 0, 6, MPC_JUMP_END},
    {&MPCCORE_PlotProgressUpdate, 0, 0, nullptr},
    {&MPCGC_StartscanDelayUpdate, 0, 0, nullptr},
    {&MPCGC_SscanDataUpdate, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Runs for finished and aborted plots alike. Shutdown rows name the same event twice, as in 156,
// 156, so a failing action does not hold up the rest. An abort jumps to the plain laser off.
// Corvid2 uses the timed off when the carriage returns, Corvid3 just inserts 14, and others turn
// the laser off.
const MPC_Action F_Plot51[] = {
    {&MPCCAR_RetraceCountDisplay, 0, 0, nullptr},
    {&MPCCORE_PlotProgressComplete, 0, 0, nullptr},
    {&MPCHEAD_FocusServoOff, 156, 156, nullptr},
    {&MPCCORE_AbortCheck, 0, 0, &MPCHEAD_WriteLaserOff},
    {&MPCCORE_ImagingTimeEnd, 0, 0, nullptr},
    {&MPCHEAD_IsCorvid2, 0, 0, &MPCHEAD_IsCorvid3},
    {&MPCCAR_IsCarriageReturn, 0, 0, &MPCHEAD_WriteLaserOff},
    {&MPCHEAD_WriteLaserTimedOff, 14, 14, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid3, 0, 0, &MPCHEAD_WriteLaserOff},
    {&MPCCORE_EventInsert, 14, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserOff, 14, 14, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The argument 0 makes the PLL task post no event, so no step waits for the disable. There is no
// abort check, because the loop has to go off after an abort as well.
const MPC_Action F_Plot52[] = {
    {&MPCPLL_Disable, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Corvid3 skips the edge detect disable. In an abort 139 is raised here, which the datapath
// shutdown and the step after it await.
const MPC_Action F_Plot53[] = {
    {&MPCHEAD_IsCorvid3, 0, 0, &MPCHEAD_EdgeDetectDisable},
    {&MPCCORE_Jump, 0, 0, &MPCCORE_AbortCheck},
    {&MPCHEAD_EdgeDetectDisable, 0, 0, nullptr},
    {&MPCCORE_AbortCheck, 0, 139, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// An abort jumps to the first drum stop row, the one that reports 33. A media measurement starts
// the away edge search and leaves 33 to "Media measured". Otherwise 33 comes at once when the drum
// keeps turning, from the stop when it is to be waited for, or by insert before a stop that is
// not. The carriage moves for the next plot only without an abort. The order of the two stop rows
// matters, as jumps name a function and not a row.
const MPC_Action F_Plot54[] = {
    {&MPCHEAD_ShutterClose, 0, 0, nullptr},
    {&MPCCORE_AbortCheck, 0, 0, &MPCDRUM_Stop},
    {&MPCMEDIA_IsMeasurementRequired, 0, 0, &MPCDRUM_IsDrumToStop},
    {&MPCDRUM_EdgeStripMove, 34, 6, MPC_JUMP_END},
    {&MPCCAR_AwayEdgeDetectSet, 0, 0, nullptr},
    {&MPCCAR_EdgeSearchPosition, 42, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCDRUM_IsDrumToStop, 0, 33, &MPCDRUM_MonitorSpinEnd},
    {&MPCCTPDRUM_IsWaitForStop, 0, 0, &MPCCORE_EventInsert},
    {&MPCDRUM_Stop, 33, 33, nullptr},
    {&MPCCORE_Jump, 0, 0, &MPCDRUM_MonitorSpinEnd},
    {&MPCCORE_EventInsert, 33, 0, nullptr},
    {&MPCDRUM_Stop, 0, 0, nullptr},
    {&MPCDRUM_MonitorSpinEnd, 0, 0, nullptr},
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCTPMEDIA_RetraceAversionCheck, 0, 6, MPC_JUMP_END},
    {&MPCCAR_IsCarriageReturn, 0, 0, MPC_JUMP_END},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCCAR_NextPlotPosition, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Delivers the 33 that the carriage shutdown held back while the away edge was searched.
const MPC_Action F_Plot55[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCMEDIA_MeasurementSet, 0, 0, nullptr},
    {&MPCCORE_EventInsert, 33, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The transfer is stopped before the abort check, so an abort stops it too. An abort and heads
// other than Corvid3 raise 22 directly. Corvid3 is notified first, and its 172 leads through the
// laser standby to the same 22.
const MPC_Action F_Plot56[] = {
    {&MPCHEAD_IsDebrisRemoval, 0, 0, &MPCTDP_DataTransferStop},
    {&MPCHEAD_DebrisRemovalStop, 0, 0, nullptr},
    {&MPCTDP_DataTransferStop, 0, 0, nullptr},
    {&MPCCORE_AbortCheck, 0, 22, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 59, 0, nullptr},
    {&MPCHEAD_IsCorvid3, 0, 22, MPC_JUMP_END},
    {&MPCHEAD_PlotStopNotify, 172, 172, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Reports 22 on success and on failure, so the completion step is reached in both cases.
const MPC_Action F_Plot57[] = {
    {&MPCHEAD_WriteLaserStandby, 22, 22, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Gives the completion step its 140: by the abort check, by insert for Corvid3, or from the CRC
// check, which names 140 for both results.
const MPC_Action F_Plot58[] = {
    {&MPCCORE_AbortCheck, 0, 140, MPC_JUMP_END},
    {&MPCHEAD_IsCorvid3, 0, 0, &MPCHEAD_DataCRCCheck},
    {&MPCCORE_EventInsert, 140, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCHEAD_DataCRCCheck, 140, 140, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Awaits 22, 33 and 140, so the laser, the drum and the data check have each finished. An error is
// told to the client and jumps over the laser calibration; a run without one reports 60 and
// calibrates.
const MPC_Action F_Plot59[] = {
    {&MPCCORE_ImagingLEDOff, 0, 0, nullptr},
    {&MPCCORE_IsSequenceError, 0, 0, &MPCCORE_ClientStatusNotify},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_Jump, 0, 0, &MPCCORE_SequenceReset},
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCHEAD_WriteLaserCalibrate, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Does not end the sequence itself. It feeds the events 53, 39 and 52 that the normal shutdown
// steps await and lets those wind down the plot. 39 is inserted because the plot may not have
// begun to run. The abort check at the top ignores a second 6 while the shutdown is under way.
const MPC_Action F_Plot60[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCED_EdgeDetectAbort, 0, 0, nullptr},
    {&MPCHEAD_PlotAbort, 53, 53, nullptr},
    {&MPCCORE_EventInsert, 39, 0, nullptr},
    {&MPCCAR_CarriageStop, 52, 52, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Same as the abort but without setting an error, so the completion step reports the ordinary
// status 60.
const MPC_Action F_Plot61[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCCED_EdgeDetectAbort, 0, 0, nullptr},
    {&MPCHEAD_PlotAbort, 53, 53, nullptr},
    {&MPCCORE_EventInsert, 39, 0, nullptr},
    {&MPCCAR_CarriageStop, 52, 52, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Selects the search in its first step. A camera test spins the drum and brings 178, a head test
// moves the strip and brings 31; both then send the carriage to the search position, which brings
// 35.
const MPC_Action F_EdgeTest0[] = {
    {&MPCCORE_SequenceInit, 0, 0, nullptr},
    {&MPCCAR_DataSet, 0, 0, nullptr},
    {&MPCMEDIA_ParametersSet, 86, 6, MPC_JUMP_END},
    {&MPCIMAGE_ParametersSet, 0, 0, nullptr},
    {&MPCGC_RegistrationSet, 0, 6, MPC_JUMP_END},
    {&MPCCTPGC_NvsParameterSet, 0, 6, MPC_JUMP_END},
    {&MPCCAR_EdgeInitialize, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_HeadParametersUpdate, 0, 6, MPC_JUMP_END},
    {&MPCCED_IsCameraEdgeDetect, 0, 0, &MPCDRUM_EdgeStripMove},
    {&MPCCED_EdgeSearchRangeUpdate, 0, 6, MPC_JUMP_END},
    {&MPCDRUM_Spin, 0, 6, MPC_JUMP_END},
    {&MPCCED_EdgeDetectPrepare, 178, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, &MPCCAR_EdgeSearchPosition},
    {&MPCDRUM_EdgeStripMove, 31, 6, MPC_JUMP_END},
    {&MPCCAR_EdgeSearchPosition, 35, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Passes 20 as the event, which in a plot comes from the laser steps. The shared search step would
// not run without it.
const MPC_Action F_EdgeTest1[] = {
    {&MPCHEAD_DefaultParametersSet, 20, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Reached by 29 from the shared away edge check, which ends the test.
const MPC_Action F_EdgeTest25[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// A first edge can be followed by the away edge: then 34 is inserted instead of moving the strip,
// the carriage brings 42, and the jump keeps the test open. Otherwise the test ends here. The
// registration check cannot abort the test, as its row names no event.
const MPC_Action F_EdgeTest26[] = {
    {&MPCCTPGC_RegistrationCheck, 0, 0, nullptr},
    {&MPCMEDIA_IsMeasurementRequired, 0, 0, &MPCCORE_ClientStatusNotify},
    {&MPCCORE_EventInsert, 34, 0, nullptr},
    {&MPCCAR_AwayEdgeDetectSet, 0, 0, nullptr},
    {&MPCCAR_EdgeSearchPosition, 42, 6, MPC_JUMP_END},
    {&MPCCORE_Jump, 0, 0, MPC_JUMP_END},
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The test has no shutdown steps to go through, so everything is stopped, told and reset in this
// one list.
const MPC_Action F_EdgeTest28[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCCED_EdgeDetectAbort, 0, 0, nullptr},
    {&MPCHEAD_EdgeDetectDisable, 0, 0, nullptr},
    {&MPCCAR_CarriageStop, 0, 0, nullptr},
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_EdgeTest29[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCCED_EdgeDetectAbort, 0, 0, nullptr},
    {&MPCHEAD_EdgeDetectDisable, 0, 0, nullptr},
    {&MPCCAR_CarriageStop, 0, 0, nullptr},
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// When StrokeBalanceForce returns non-zero, 20 leads directly to the end step. Otherwise the
// sequence goes on with 86 from the media slot.
const MPC_Action F_StrokeBalance0[] = {
    {&MPCCORE_SequenceInit, 0, 0, nullptr},
    {&MPCMEDIA_ParametersSet, 86, 6, MPC_JUMP_END},
    {&MPCHEAD_HeadParametersUpdate, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_StrokeBalanceForce, 0, 20, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// 144 is awaited by the laser step and, together with 13, by the settle step shared with the plot.
const MPC_Action F_StrokeBalance1[] = {
    {&MPCHEAD_DefaultParametersSet, 144, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// The shutter is closed before the laser comes on, the same order as in the plot.
const MPC_Action F_StrokeBalance2[] = {
    {&MPCHEAD_ShutterClose, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_WriteLaserOn, 13, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_StrokeBalance6[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCHEAD_WriteLaserOff, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The abort stops the head and turns the laser off before the error is reported; a cancel does the
// same but reports 60.
const MPC_Action F_StrokeBalance7[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCHEAD_PlotAbort, 0, 0, nullptr},
    {&MPCHEAD_WriteLaserOff, 0, 0, nullptr},
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_StrokeBalance8[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCHEAD_PlotAbort, 0, 0, nullptr},
    {&MPCHEAD_WriteLaserOff, 0, 0, nullptr},
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Collects the media, image and edge values of a plot without searching for an edge. 86 leads to
// the drum, and 133 is held for the PLL step.
const MPC_Action F_HeadTest0[] = {
    {&MPCCORE_SequenceInit, 0, 0, nullptr},
    {&MPCCAR_DataSet, 0, 0, nullptr},
    {&MPCMEDIA_ParametersSet, 86, 6, MPC_JUMP_END},
    {&MPCIMAGE_ParametersSet, 0, 0, nullptr},
    {&MPCIMAGE_ResolutionDataSet, 0, 6, MPC_JUMP_END},
    {&MPCIMAGE_DimensionDataSet, 0, 6, MPC_JUMP_END},
    {&MPCGC_RegistrationSet, 0, 6, MPC_JUMP_END},
    {&MPCCTPGC_NvsParameterSet, 0, 6, MPC_JUMP_END},
    {&MPCCAR_EdgeInitialize, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_HeadParametersUpdate, 133, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Brings 32 and 144; with the 133 from the first step they complete the set for enabling the PLL.
const MPC_Action F_HeadTest1[] = {
    {&MPCDRUM_ParametersSet, 0, 0, nullptr},
    {&MPCDRUM_Spin, 32, 6, MPC_JUMP_END},
    {&MPCDRUM_MonitorSpinStart, 0, 6, MPC_JUMP_END},
    {&MPCGC_MscanDataSet, 0, 0, nullptr},
    {&MPCGC_SscanDataSet, 0, 0, nullptr},
    {&MPCHEAD_PlotParametersSet, 144, 6, MPC_JUMP_END},
    {&MPCHEAD_StrokeShiftSet, 0, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Enables the PLL only once the drum has reported its speed with 32. 115 and 154 then complete the
// setup.
const MPC_Action F_HeadTest2[] = {
    {&MPCHEAD_StrokeOffsetSet, 0, 6, MPC_JUMP_END},
    {&MPCHEAD_ImageStartSet, 0, 6, MPC_JUMP_END},
    {&MPCCAR_PositionGet, 0, 0, nullptr},
    {&MPCGC_MshiftUpdate, 0, 0, nullptr},
    {&MPCPLL_Enable, 115, 6, MPC_JUMP_END},
    {&MPCHEAD_FocusControlInit, 154, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

// Does not reset the sequence: the drum and the PLL keep running for the head test until a cancel
// or an abort arrives.
const MPC_Action F_HeadTest3[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// This is the usual way to end a head test. The PLL disable is queued before the drum is stopped,
// with no event to wait for.
const MPC_Action F_HeadTest4[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCPLL_Disable, 0, 0, nullptr},
    {&MPCDRUM_Stop, 0, 0, nullptr},
    {&MPCDRUM_MonitorSpinEnd, 0, 0, nullptr},
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_HeadTest5[] = {
    {&MPCCORE_AbortCheck, 0, 0, MPC_JUMP_END},
    {&MPCCORE_SetAbortInProgress, 0, 0, nullptr},
    {&MPCPLL_Disable, 0, 0, nullptr},
    {&MPCDRUM_Stop, 0, 0, nullptr},
    {&MPCDRUM_MonitorSpinEnd, 0, 0, nullptr},
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The end step awaits the 133 from here together with the 144 from the next step.
const MPC_Action F_MediaSet0[] = {
    {&MPCCORE_SequenceInit, 0, 0, nullptr},
    {&MPCMEDIA_ParametersSet, 86, 6, MPC_JUMP_END},
    {&MPCHEAD_HeadParametersUpdate, 133, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_MediaSet1[] = {
    {&MPCHEAD_DefaultParametersSet, 144, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_MediaSet2[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_MediaSet3[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_MediaSet4[] = {
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// Drum and carriage move at the same time; "Complete" awaits both 35 and 31. The media row has no
// event here, so the moves do not wait for a media slot.
const MPC_Action F_PositionHead0[] = {
    {&MPCCORE_SequenceInit, 0, 6, MPC_JUMP_END},
    {&MPCMEDIA_ParametersSet, 0, 6, MPC_JUMP_END},
    {&MPCGC_RegistrationSet, 0, 6, MPC_JUMP_END},
    {&MPCCTPGC_NvsParameterSet, 0, 6, MPC_JUMP_END},
    {&MPCCTPCAR_MoveToOffset, 35, 6, MPC_JUMP_END},
    {&MPCCTPDRUM_MoveToOffset, 31, 6, MPC_JUMP_END},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_PositionHead1[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_PositionHead2[] = {
    {&MPCCORE_ClientStatusNotify, 60, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

const MPC_Action F_PositionHead3[] = {
    {&MPCCORE_SequenceErrorSet, 0, 0, nullptr},
    {&MPCCORE_ClientErrorNotify, 0, 0, nullptr},
    {&MPCCORE_SequenceReset, 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

// The third field starts at 0 in these step tables, and a step without name, list and events
// closes each of them. A null name with a list is still a working step.
MPC_Step F_InitSteps[] = {
    {"Start of init", F_Init0, 0, MPC_AWAIT(1)},  // 0
    {nullptr, F_Init1, 0, MPC_AWAIT(165)},  // 1
    {"Power supplies ready", F_Init2, 0, MPC_AWAIT(166)},  // 2
    {nullptr, F_Init3, 0, MPC_AWAIT(101)},  // 3
    {"Initialization complete", F_Init4, 0, MPC_AWAIT(102, 88)},  // 4
    {"Initialization canceled", F_Init5, 0, MPC_AWAIT(7)},  // 5
    {"Initialization aborted", F_Init6, 0, MPC_AWAIT(6)},  // 6
    {nullptr, nullptr, 0, 0},
};

// The order in the table is for reading; the events decide what runs. One event can serve several
// steps, as 144 does for the steps 2, 3, 4 and 34, and a step may run again when its events come
// again, as in the edge search and swath loops.
MPC_Step F_PlotSteps[] = {
    {"Start of plot", F_Plot0, 0, MPC_AWAIT(1)},  // 0
    {"Received image parameters", F_Plot1, 0, MPC_AWAIT(2, 133, 86)},  // 1
    {"Checking for stroke balance", F_Plot2, 0, MPC_AWAIT(146, 144)},  // 2
    {"Configured head for plotting", F_Plot3, 0, MPC_AWAIT(144)},  // 3
    {"Write laser on", F_Plot4, 0, MPC_AWAIT(13, 144)},  // 4
    {"Beginning stroke balance", F_Plot5, 0, MPC_AWAIT(15)},  // 5
    {"Stroke balance complete", F_Plot6, 0, MPC_AWAIT(16)},  // 6
    {"Preparing for edge detection", F_Plot7, 0, MPC_AWAIT(3, 8)},  // 7
    {"Searching for edge", F_Plot8, 0, MPC_AWAIT(31, 35, 20)},  // 8
    {"Head in edge detect mode", F_Plot9, 0, MPC_AWAIT(159)},  // 9
    {"Edge detected by head", F_Plot10, 0, MPC_AWAIT(10)},  // 10
    {"Checking for valid edge", F_Plot11, 0, MPC_AWAIT(9)},  // 11
    {"End of edge search region reached", F_Plot12, 0, MPC_AWAIT(151)},  // 12
    {"Repeating edge search", F_Plot13, 0, MPC_AWAIT(12, 141)},  // 13
    {"Preparing for 2nd edge detection", F_Plot14, 0, MPC_AWAIT(109)},  // 14
    {"Searching for 2nd edge", F_Plot15, 0, MPC_AWAIT(113, 114)},  // 15
    {"Head in edge detect mode", F_Plot16, 0, MPC_AWAIT(160)},  // 16
    {"2nd Edge detected by head", F_Plot17, 0, MPC_AWAIT(111)},  // 17
    {"Checking for valid 2nd edge", F_Plot18, 0, MPC_AWAIT(110)},  // 18
    {"Repeating 2nd edge search", F_Plot19, 0, MPC_AWAIT(112, 161)},  // 19
    {"Searching for away edge", F_Plot20, 0, MPC_AWAIT(34, 42)},  // 20
    {"Head in edge detect mode", F_Plot21, 0, MPC_AWAIT(153)},  // 21
    {"Away edge detected by head", F_Plot22, 0, MPC_AWAIT(28)},  // 22
    {"Checking for valid away edge", F_Plot23, 0, MPC_AWAIT(27)},  // 23
    {"End of edge search region reached", F_Plot24, 0, MPC_AWAIT(152)},  // 24
    {"Repeating away edge search", F_Plot25, 0, MPC_AWAIT(30, 161)},  // 25
    {"Edge detect error", F_Plot26, 0, MPC_AWAIT(128)},  // 26
    {"Prepare camera edge detect", F_Plot27, 0, MPC_AWAIT(3, 55)},  // 27
    {"Spinning drum", F_Plot28, 0, MPC_AWAIT(178)},  // 28
    {"Start camera edge search", F_Plot29, 0, MPC_AWAIT(35, 178)},  // 29
    {"Process camera edge detect update", F_Plot30, 0, MPC_AWAIT(181)},  // 30
    {"Camera edge detect requires carriage jog", F_Plot31, 0, MPC_AWAIT(179)},  // 31
    {"Continue camera edge search", F_Plot32, 0, MPC_AWAIT(180)},  // 32
    {"Camera has found edge", F_Plot33, 0, MPC_AWAIT(178, 11)},  // 33
    {"Ready to configure datapath", F_Plot34, 0, MPC_AWAIT(46, 144)},  // 34
    {"Received additional datapath parameters", F_Plot35, 0, MPC_AWAIT(142, 11, 143)},  // 35
    {"Adjusted image offset and size for stroke shear", F_Plot36, 0, MPC_AWAIT(168, 169)},  // 36
    {"Data transfer started", F_Plot37, 0, MPC_AWAIT(48)},  // 37
    {"Configuring head for imaging", F_Plot38, 0, MPC_AWAIT(20, 50, 49, 11)},  // 38
    {"Spinning drum", F_Plot39, 0, MPC_AWAIT(3, 55, 11)},  // 39
    {"Determined media edge", F_Plot40, 0, MPC_AWAIT(145, 170, 11)},  // 40
    {"Starting focus learn", F_Plot41, 0, MPC_AWAIT(32, 36, 154)},  // 41
    {"PLL has stabilized", F_Plot42, 0, MPC_AWAIT(115)},  // 42
    {"First focus learned", F_Plot43, 0, MPC_AWAIT(17)},  // 43
    {"Starting second focus learn", F_Plot44, 0, MPC_AWAIT(37)},  // 44
    {"Focus learn complete", F_Plot45, 0, MPC_AWAIT(18)},  // 45
    {"Focus servo on", F_Plot46, 0, MPC_AWAIT(19, 50, 145)},  // 46
    {"Carriage at image start", F_Plot47, 0, MPC_AWAIT(38, 21)},  // 47
    {"Head in plot mode", F_Plot48, 0, MPC_AWAIT(157)},  // 48
    {"Imaging in progress", F_Plot49, 0, MPC_AWAIT(39, 48, 157)},  // 49
    {nullptr, F_Plot50, 0, MPC_AWAIT(51)},  // 50
    {"Last swath complete", F_Plot51, 0, MPC_AWAIT(53, 39)},  // 51
    {"Focus shutdown", F_Plot52, 0, MPC_AWAIT(156)},  // 52
    {"Head shutdown", F_Plot53, 0, MPC_AWAIT(14)},  // 53
    {"Carriage shutdown", F_Plot54, 0, MPC_AWAIT(52, 156)},  // 54
    {"Media measured", F_Plot55, 0, MPC_AWAIT(29)},  // 55
    {"Datapath shutdown", F_Plot56, 0, MPC_AWAIT(14, 52, 139)},  // 56
    {"Write laser anneal", F_Plot57, 0, MPC_AWAIT(172)},  // 57
    {nullptr, F_Plot58, 0, MPC_AWAIT(139)},  // 58
    {"Completed", F_Plot59, 0, MPC_AWAIT(22, 33, 140)},  // 59
    {"Aborted", F_Plot60, 0, MPC_AWAIT(6)},  // 60
    {"Canceled", F_Plot61, 0, MPC_AWAIT(7)},  // 61
    {nullptr, nullptr, 0, 0},
};

// Borrows the search lists of the plot, so a change to F_Plot8 to F_Plot26 or to the camera lists
// used here changes this test too. 29 and 11 lead to its own end steps instead of to imaging.
MPC_Step F_EdgeTestSteps[] = {
    {"Start of edge test", F_EdgeTest0, 0, MPC_AWAIT(1)},  // 0
    {"Media slot selected", F_EdgeTest1, 0, MPC_AWAIT(86)},  // 1
    {"Searching for edge", F_Plot8, 0, MPC_AWAIT(31, 35, 20)},  // 2
    {"Head in edge detect mode", F_Plot9, 0, MPC_AWAIT(159)},  // 3
    {"Edge detected by head", F_Plot10, 0, MPC_AWAIT(10)},  // 4
    {"Checking for valid edge", F_Plot11, 0, MPC_AWAIT(9)},  // 5
    {"End of edge search region reached", F_Plot12, 0, MPC_AWAIT(151)},  // 6
    {"Repeating edge search", F_Plot13, 0, MPC_AWAIT(12, 141)},  // 7
    {"Preparing for 2nd edge detection", F_Plot14, 0, MPC_AWAIT(109)},  // 8
    {"Searching for 2nd edge", F_Plot15, 0, MPC_AWAIT(113, 114)},  // 9
    {"Head in edge detect mode", F_Plot16, 0, MPC_AWAIT(160)},  // 10
    {"2nd Edge detected by head", F_Plot17, 0, MPC_AWAIT(111)},  // 11
    {"Checking for valid 2nd edge", F_Plot18, 0, MPC_AWAIT(110)},  // 12
    {"Repeating 2nd edge search", F_Plot19, 0, MPC_AWAIT(112, 161)},  // 13
    {"Searching for away edge", F_Plot20, 0, MPC_AWAIT(34, 42)},  // 14
    {"Head in edge detect mode", F_Plot21, 0, MPC_AWAIT(153)},  // 15
    {"Away edge detected by head", F_Plot22, 0, MPC_AWAIT(28)},  // 16
    {"Checking for valid away edge", F_Plot23, 0, MPC_AWAIT(27)},  // 17
    {"End of edge search region reached", F_Plot24, 0, MPC_AWAIT(152)},  // 18
    {"Repeating away edge search", F_Plot25, 0, MPC_AWAIT(30, 161)},  // 19
    {"Edge detect error", F_Plot26, 0, MPC_AWAIT(128)},  // 20
    {"Start camera edge search", F_Plot29, 0, MPC_AWAIT(35, 178)},  // 21
    {"Process camera edge detect update", F_Plot30, 0, MPC_AWAIT(181)},  // 22
    {"Camera edge detect requires carriage jog", F_Plot31, 0, MPC_AWAIT(179)},  // 23
    {"Continue camera edge search", F_Plot32, 0, MPC_AWAIT(180)},  // 24
    {"End of away edge test", F_EdgeTest25, 0, MPC_AWAIT(29)},  // 25
    {"End of edge test", F_EdgeTest26, 0, MPC_AWAIT(11)},  // 26
    {"Edge detect error", F_Plot26, 0, MPC_AWAIT(128)},  // 27
    {"Edge test aborted", F_EdgeTest28, 0, MPC_AWAIT(6)},  // 28
    {"Edge test canceled", F_EdgeTest29, 0, MPC_AWAIT(7)},  // 29
    {nullptr, nullptr, 0, 0},
};

// Shares the settle, balance and standby lists with the plot; their closing 20 leads here to the
// end of the sequence.
MPC_Step F_StrokeBalanceSteps[] = {
    {"Start of stroke balance", F_StrokeBalance0, 0, MPC_AWAIT(1)},  // 0
    {"Media slot selected", F_StrokeBalance1, 0, MPC_AWAIT(86)},  // 1
    {"Turn on write laser", F_StrokeBalance2, 0, MPC_AWAIT(144)},  // 2
    {"Write laser on", F_Plot4, 0, MPC_AWAIT(13, 144)},  // 3
    {"Beginning stroke balance", F_Plot5, 0, MPC_AWAIT(15)},  // 4
    {"Stroke balance complete", F_Plot6, 0, MPC_AWAIT(16)},  // 5
    {"End of stroke balance", F_StrokeBalance6, 0, MPC_AWAIT(20)},  // 6
    {"Stroke balance aborted", F_StrokeBalance7, 0, MPC_AWAIT(6)},  // 7
    {"Stroke balance canceled", F_StrokeBalance8, 0, MPC_AWAIT(7)},  // 8
    {nullptr, nullptr, 0, 0},
};

MPC_Step F_HeadTestSteps[] = {
    {"Setting Up Parameters", F_HeadTest0, 0, MPC_AWAIT(1)},  // 0
    {"Media slot selected", F_HeadTest1, 0, MPC_AWAIT(86)},  // 1
    {"Drum Spinning, Enabling PLL", F_HeadTest2, 0, MPC_AWAIT(32, 144, 133)},  // 2
    {"PLL has stabilized", F_HeadTest3, 0, MPC_AWAIT(115, 154)},  // 3
    {"Headtest stopped", F_HeadTest4, 0, MPC_AWAIT(7)},  // 4
    {"Headtest aborted", F_HeadTest5, 0, MPC_AWAIT(6)},  // 5
    {nullptr, nullptr, 0, 0},
};

MPC_Step F_MediaSetSteps[] = {
    {"Sending media parameters to head", F_MediaSet0, 0, MPC_AWAIT(1)},  // 0
    {"Media slot selected", F_MediaSet1, 0, MPC_AWAIT(86)},  // 1
    {nullptr, F_MediaSet2, 0, MPC_AWAIT(133, 144)},  // 2
    {"Media set canceled", F_MediaSet3, 0, MPC_AWAIT(7)},  // 3
    {"Media set aborted", F_MediaSet4, 0, MPC_AWAIT(6)},  // 4
    {nullptr, nullptr, 0, 0},
};

MPC_Step F_PositionHeadSteps[] = {
    {"Move drum and carriage", F_PositionHead0, 0, MPC_AWAIT(1)},  // 0
    {"Complete", F_PositionHead1, 0, MPC_AWAIT(35, 31)},  // 1
    {"Operation canceled", F_PositionHead2, 0, MPC_AWAIT(7)},  // 2
    {"Operation aborted", F_PositionHead3, 0, MPC_AWAIT(6)},  // 3
    {nullptr, nullptr, 0, 0},
};

// The number is the sequence's identity and not its place in the list: Init is first but has 11,
// and Position Head has 14. They have to match the MPC_SEQ_ values that callers use. The last
// entry is known by its null name, as its number 0 is also Plot's.
MPC_Sequence F_List[] = {
    {11, "Init", F_InitSteps},
    {0, "Plot", F_PlotSteps},
    {1, "Edge Test", F_EdgeTestSteps},
    {2, "Stroke Balance", F_StrokeBalanceSteps},
    {3, "HeadTest", F_HeadTestSteps},
    {4, "Media Set", F_MediaSetSteps},
    {14, "Position Head", F_PositionHeadSteps},
    {0, nullptr, nullptr},
};

}  // namespace

// Hands out the table itself and not a copy, so a write through the pointer changes the list for
// other users.
MPC_Sequence* MPCSEQ_ListGet(void) { return F_List; }
