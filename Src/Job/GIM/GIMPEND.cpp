// Handlers of the carriage, drum and SR commands until their
// own files exist: each answers that the command is not supported.
#include "Job/GIM/GIMPRIV.h"

namespace {
void F_NotSupported(WMD_CommandHandle handle) { WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED); }
}  // namespace

void GIMDRUM_CB_Init(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMDRUM_CB_Move(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMDRUM_CB_Spin(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMDRUM_CB_Stop(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMDRUM_CB_Idle(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMDRUM_CB_CmdEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMCAR_CB_Move(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMCAR_CB_Home(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMCAR_CB_Away(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMCAR_CB_MoveEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMSR_CB_MeasureStart(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMSR_CB_MeasureEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMPUNCH_Initialize(void) {}
