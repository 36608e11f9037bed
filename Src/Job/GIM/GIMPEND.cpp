// Handlers of the media and plot commands until their own files exist:
// each answers that the command is not supported.
#include "Job/GIM/GIMPRIV.h"

namespace {
void F_NotSupported(WMD_CommandHandle handle) { WMD_ErrorResponseSend(handle, RIF_ERR_NOT_SUPPORTED); }
}  // namespace

void GIMMEDIA_CB_LoadStart(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMMEDIA_CB_LoadEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMMEDIA_CB_UnloadStart(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMMEDIA_CB_UnloadEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMPLOT_CB_PlotStart(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMPLOT_CB_PlotEnd(WMD_CommandHandle handle) { F_NotSupported(handle); }
void GIMPLOT_CB_FocusRamp(WMD_CommandHandle handle) { F_NotSupported(handle); }
