// Services the head, plot and media subsystems name that no module offers
// under that name yet; enable with -DTARN_CONTRACT_PARALLEL once they do.
#pragma once

TARN_SERVICE(AI_DPK_RollerVac);
TARN_SERVICE(AI_FET_SensorSlipsheetVacuum);
TARN_SERVICE(AI_PL_SensorSlipsheet);
TARN_SERVICE(MOP_AliasCommand);
TARN_SERVICE(PRD_CarriagePositionGet);
TARN_SERVICE(PRD_DebrisOptionStart);
TARN_SERVICE(TARNX_FiberLinkStatus);
