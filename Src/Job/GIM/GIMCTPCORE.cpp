// The product's side of the job side: its command table, its image
// parameters and its lights.
#include "Ctp/CTP.h"
#include "Job/GIM/GIMPRIV.h"

void GIMCTPCORE_CommandsRegister(void) {
    // "Query Status" comes after the link's own registration and replaces it.
    WMD_CommandRegister(4, "Query Status", GIM_CB_QueryStatus);
    WMD_CommandRegister(1280, "Img Start", GIMCORE_CB_ImageStart);
    WMD_CommandRegister(1281, "Img End", GIMCORE_CB_ImageEnd);
    WMD_CommandRegister(1282, "Img Params", GIMCORE_CB_ImageParams);
    WMD_CommandRegister(1283, "Img Cancel", GIMCORE_CB_ImageCancel);
    WMD_CommandRegister(1300, "Query Img Err", GIM_CB_QueryImageError);
    WMD_CommandRegister(17, "Flush Start", GIMCORE_CB_FlushStart);
    WMD_CommandRegister(18, "Flush End", GIMCORE_CB_FlushEnd);
    WMD_CommandRegister(6, "Query Geometry", GIM_CB_QueryGeometry);
    WMD_CommandRegister(5, "Qry Media2", GIM_CB_QueryMedia2);
    WMD_CommandRegister(8, "Qry Resl.", GIM_CB_QueryResolution);
    WMD_CommandRegister(1336, "Query Group Avail", GIM_CB_QueryGroupAvail);
    WMD_CommandRegister(1334, "Query Multiple", GIM_CB_QueryMultiple);
    WMD_CommandRegister(1335, "Query Stacks", GIM_CB_QueryStacks);
    WMD_CommandRegister(1321, "Group Start", GIM_CB_GroupStart);
    WMD_CommandRegister(1322, "Group End", GIM_CB_GroupEnd);
    WMD_CommandRegister(1317, "Latch Init.", GIM_CB_LatchInit);
    WMD_CommandRegister(1318, "Query Error.", GIM_CB_QueryError);
    WMD_CommandRegister(2, "Abort", GIM_CB_Abort);
    WMD_CommandRegister(1305, "Query Img Avail", GIM_CB_QueryImageAvail);
    WMD_CommandRegister(24, "Query Stat Data Types", GIM_CB_QueryStatDataTypes);
    WMD_CommandRegister(1309, "Drum Init", GIMDRUM_CB_Init);
    WMD_CommandRegister(1310, "Drum Move", GIMDRUM_CB_Move);
    WMD_CommandRegister(1311, "Drum Spin", GIMDRUM_CB_Spin);
    WMD_CommandRegister(1312, "Drum Stop", GIMDRUM_CB_Stop);
    WMD_CommandRegister(1313, "Drum Idle", GIMDRUM_CB_Idle);
    WMD_CommandRegister(1314, "Drum Cmd End", GIMDRUM_CB_CmdEnd);
    WMD_CommandRegister(20, "Car Move", GIMCAR_CB_Move);
    WMD_CommandRegister(1315, "Car Home", GIMCAR_CB_Home);
    WMD_CommandRegister(1316, "Car Away", GIMCAR_CB_Away);
    WMD_CommandRegister(21, "Car Move End", GIMCAR_CB_MoveEnd);
    WMD_CommandRegister(1352, "SR Measure Start", GIMSR_CB_MeasureStart);
    WMD_CommandRegister(1353, "SR Measure End", GIMSR_CB_MeasureEnd);
}

u16 GIMCTPCORE_ImageParamProcess(const u8* entry, void* image_params) {
    auto* r = static_cast<MIC_ImageParams*>(image_params);
    const u8 tag = entry[0], length = entry[1];
    if (tag == 0x27) {
        if (length > 2) {
            VBS_Printf(GIM_CUSTOMER, "ERROR: Punch Image Parameter contains too many punch id's (%d)\n",
                       static_cast<s32>(length));
            return GIM_ERR_INVALID_PARAMETER;
        }
        for (u8 i = 0; i < length; ++i) {
            r->PunchID[i] = entry[2 + i];
            VBS_Printf(GIM_CUSTOMER, "PARAM: PunchID[%d] = %u\n", static_cast<s32>(i + 1), static_cast<u32>(entry[2 + i]));
        }
        return 0;
    }
    if (tag != 0x34 && tag != 0x46 && tag != 0x49 && tag != 0x4A) return GIM_ERR_INVALID_PARAMETER;
    if (length == 0 || length > 4) return 0;
    u32 v = 0;
    for (u8 i = 0; i < length; ++i) v = v << 8 | entry[2 + i];
    switch (tag) {
    case 0x34: r->DataSource = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: DataSource = %d\n", static_cast<s32>(v & 0xFF)); break;
    case 0x46: r->Portrait = static_cast<u8>(v); VBS_Printf(GIM_CUSTOMER, "PARAM: Portrait = %u\n", v & 0xFF); break;
    case 0x49: r->EdgeMscanPos = v; VBS_Printf(GIM_CUSTOMER, "PARAM: EdgeDetectMscanPosition = %lu\n", v); break;
    default: r->EdgeMscanOffset = v; VBS_Printf(GIM_CUSTOMER, "PARAM: EdgeDetectMscanOffset = %lu\n", v); break;
    }
    return 0;
}

u16 GIMCTPCORE_ErrorLightSet(u16, u8 state) {
    if (state == 2) return CTP_StatusLights_Control(0x200, 1);
    if (state == 0) return CTP_StatusLights_Control(0x200, 0);
    return 0;
}

// The product has no imaging light of its own.
u16 GIM_ImagingLightSet(u8) { return 0; }
