// Public interface of debris removal (DEB, subsystem 100): a blower draws the
// particles and fumes of imaging through a collection nozzle into a removal
// cabinet (the base cabinet "UDRC-B", option 272, or the chemical cabinet
// "UDRC-L", option 276, whose chemical filter's usage is kept in an
// iButton). The plot controller switches the options on and off around a
// plot through "DEBCMDQ"; the task "DEBTSK" enables, monitors and disables
// them and answers through the caller's callback (message, tag).
#pragma once
#include "Core/MSG/MSG.h"
#include "Platform/Types.h"

#define DEB_SUBSYSTEM_ID 100

#define DEB_DEBRIS_OPTION_AIR_JET 0x1u
#define DEB_DEBRIS_OPTION_POC 0x2u
#define DEB_DEBRIS_OPTION_PACC_OFFSET 0x4u
#define DEB_DEBRIS_OPTION_PACC_FLEXO 0x8u

#define DEB_CMD_OPTION_SET 10001
#define DEB_CMD_OPTION_STOP 10002
#define DEB_CMD_PIXEL_AREA 10003

#define DEB_ERR_SOFTWARE 43001
#define DEB_ERR_NO_POC 43002
#define DEB_ERR_NO_PACC 43003
#define DEB_ERR_AIR_JET 43004
#define DEB_ERR_BLOWER_OFF 43005
#define DEB_ERR_FLOW_LOW 43006
#define DEB_ERR_CABINET_POWER 43007
#define DEB_ERR_LID 43008
#define DEB_ERR_FILTER_ALMOST_FULL 43009
#define DEB_ERR_FILTER_FULL 43010
#define DEB_ERR_NOZZLE_BLOCKED 43011
#define DEB_ERR_HOSE 43012
#define DEB_ERR_SENSORS 43013
#define DEB_ERR_HOSE_POWER_LID 43014
#define DEB_ERR_PARTIAL_BLOCKAGE 43015
#define DEB_ERR_BLOCKAGE_LOW_FLOW 43016
#define DEB_ERR_EMISSIONS 43017
#define DEB_ERR_CHEM_ALMOST 43019
#define DEB_ERR_CHEM_EXPIRED 43020
#define DEB_ERR_USAGE_CORRUPT 43021
#define DEB_ERR_CHEM_COMMS 43022
#define DEB_ERR_USAGE_NEGATIVE 43023
#define DEB_ERR_CALIBRATE 43024
#define DEB_ERR_CHEM_INIT 43025
#define DEB_ERR_SETTLE 43026
#define DEB_ERR_NO_OPTIONS 43027
#define DEB_ERR_NOZZLE_SENSOR 43028
#define DEB_ERR_PACC_TWICE 43029
#define DEB_ERR_IN_ERROR 43030
#define DEB_ERR_WRONG_FILTER 43031

typedef void (*DEB_Callback)(MSG_Message* message, void* tag);

void DEB_Initialize(void);
u16 DEB_OptionSet(void* tag, DEB_Callback callback, u32 options);
u16 DEB_OptionStop(void* tag, DEB_Callback callback, u32 options, u32 mainscan_pixels, u16 mainscan_dpi,
                   u32 subscan_pixels, u16 subscan_dpi, u16 percent_complete, u32 emissions);
u16 DEB_PixelCountingAreaSet(void* tag, DEB_Callback callback, u32 options, u32 area, u32 emissions);
// running: whether the task runs options; answers the monitoring error.
u16 DEB_StateGet(u8* running);
