// Internals of the engine: the step routines the automatic and the manual
// tables share, one-line adapters that turn an engine step of another file
// into a table routine, and the drum angle its files read.
#pragma once
#include "MDH/MDHCTPPRIV.h"

// The tables by engine code (automatic: 7673..7679 and 7671; manual:
// 7666..7672); null for a code without a table here.
const MDH_SequenceStep* MDHCTPENGSEQ_AutoTable(u16 code);
const MDH_SequenceStep* MDHCTPENGMAN_Table(u16 code);
const MDH_SequenceStep* MDHCTPENGMAN_AutoReleaseTable(void);
void MDHCTPENGSEQ_TablesRegister(void);

// The drum's position now, in millidegrees within one turn.
u32 MDHCTPENGINE_DrumAngle(void);

template <u16 W>
u8 MDHCTPENGSEQ_Act(void) {
    return MDHCTPENGINE_Act(W);
}
template <u16 W>
u8 MDHCTPENGSEQ_Drum(void) {
    return MDHCTPENGINE_DrumStep(W);
}
template <u16 W>
u8 MDHCTPENGSEQ_Check(void) {
    return MDHCTPENGINE_Check(W);
}
template <u16 Pos, u8 Wait>
u8 MDHCTPENGSEQ_Bm(void) {
    return MDHCTPENGINE_Backbone(Pos, Wait);
}
template <u16 Code>
u8 MDHCTPENGSEQ_Tec(void) {
    return MDHCTPENGINE_TecTransfer(Code);
}
template <u16 State>
u8 MDHCTPENGSEQ_Media(void) {
    return MDHCTPUTIL_MediaInEngineSet(MDH_ENGINE, State);
}
// An operator prompt: always FALSE with its fault and buttons, so the row suspends.
template <u16 Code, u32 Buttons>
u8 MDHCTPENGSEQ_Prompt(void) {
    MDHCORE_FaultSet(MDH_ENGINE, Code, Buttons);
    return 0;
}

u8 MDHCTPENGSEQ_StartInit(void);
u8 MDHCTPENGSEQ_StartLoad(void);
u8 MDHCTPENGSEQ_StartUnload(void);
// A plate over one metre long needs the drop table closed.
u8 MDHCTPENGSEQ_LongPlateDropTable(void);
u8 MDHCTPENGSEQ_NoMediaOnDrum(void);
u8 MDHCTPENGSEQ_MediaFullyOnDrum(void);
u8 MDHCTPENGSEQ_MediaPartlyOnDrum(void);
u8 MDHCTPENGSEQ_DrumInitialised(void);
u8 MDHCTPENGSEQ_LecUnloadValid(void);
u8 MDHCTPENGSEQ_BackboneLoadPosition(void);
u8 MDHCTPENGSEQ_BackRoll(void);
u8 MDHCTPENGSEQ_DrumBalance(void);
u8 MDHCTPENGSEQ_TecPositionCalculate(void);
u8 MDHCTPENGSEQ_FinishLoad(void);
u8 MDHCTPENGSEQ_FinishUnload(void);
// Load media with the put-back of a plate of the wrong length; stamp: the automatic form's C0.
u8 MDHCTPENGSEQ_LoadMediaPutBack(bool stamp);
// Head stage home (HardwareConfig 0x10) and to the plate, with the head-stage option.
u8 MDHCTPENGSEQ_HeadStageForPlate(void);
u8 MDHCTPENGSEQ_PFBarReady(void);
// Step (1) of both load preparations: MediaInEngine 0, vacuum on, roller off, weights retracted.
u8 MDHCTPENGSEQ_PrepareClear(void);
// The start of both unload preparations: dump valve on, roller off, weights
// retracted, LEC closed and the backbone at `position`.
u8 MDHCTPENGSEQ_PrepareUnloadClear(u16 position);
