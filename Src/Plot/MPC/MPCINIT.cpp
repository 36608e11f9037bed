// Start-up of the plot controller: subsystem record, error list, engine
// objects, parameter groups of its modules and statistics.
#include "Core/ERR/ERR.h"
#include "Core/PRM/PRM.h"
#include "Core/STA/STA.h"
#include "Plot/MPC/MPCCAR.h"
#include "Plot/MPC/MPCHEADPLOT.h"
#include "Plot/MPC/MPCPLL.h"
#include "Plot/MPC/MPCPRIV.h"
#include "Plot/MPC/MPCDRUM.h"
#include "Plot/MPC/MPCAPI.h"
#include "Prd/PRD.h"

namespace {

// Brings up the plot controller once, in a fixed order, from the constant tables in front of
// MPC_Initialize. The subsystem record and the error texts are registered first, then the engine
// core, the modules and finally the statistics. Steps whose result matters here go through
// F_Check, which turns a failure into a fatal error naming the step. The error table pairs each
// code with its text and class. Placeholders must match, in number and order, the values given
// where the error is created: 38104 gets the mainscan and then the subscan DPI. The entry with
// code 0 ends it.
const ERR_ErrorListEntry F_Errors[] = {
    {38101, "Plot has been aborted", ERR_CLASS_RECOVERABLE},
    {38102, "Plot Mode is out of range or not valid", ERR_CLASS_RECOVERABLE},
    {38103, "Media Type is out of range or not valid", ERR_CLASS_RECOVERABLE},
    {38104, "Not configured for %lu by %lu DPI resolution", ERR_CLASS_RECOVERABLE},
    {38105, "Startscan delay %ld sub-pixels must be at least zero", ERR_CLASS_RECOVERABLE},
    {38106, "Total startscan delay %ld sub-pixels is too large", ERR_CLASS_RECOVERABLE},
    {38107, "Mainscan image size %ld pixels too large, maximum is %ld pixels", ERR_CLASS_RECOVERABLE},
    {38108, "Could not find edge of media after %u attempts", ERR_CLASS_RECOVERABLE},
    {38109, "Head not configured for '%s/%s/' media", ERR_CLASS_RECOVERABLE},
    {38110, "Image start position %ld microns must be at least zero", ERR_CLASS_RECOVERABLE},
    {38111, "Timeout waiting for image data", ERR_CLASS_RECOVERABLE},
    {38112, "No more media supported", ERR_CLASS_RECOVERABLE},
    {38113, "No resolution modes configured", ERR_CLASS_RECOVERABLE},
    {38114, "Timeout balancing stroke", ERR_CLASS_RECOVERABLE},
    {38115, "Invalid plot parameter ('%s' = %ld)", ERR_CLASS_RECOVERABLE},
    {38116, "No valid edge found, check edge detect strip", ERR_CLASS_RECOVERABLE},
    {38117, "Internal: Invalid parameter passed to function", ERR_CLASS_FATAL},
    {38118, "Internal: System resource unavailable", ERR_CLASS_FATAL},
    {38119, "Midpoint position %lu um too small for subscan media size", ERR_CLASS_RECOVERABLE},
    {38120, "Phase Lock Loop losing lock", ERR_CLASS_RECOVERABLE},
    {38121, "Debris removal not running as expected", ERR_CLASS_RECOVERABLE},
    {38122, "The '%s' sequence is currently being processed", ERR_CLASS_RECOVERABLE},
    {38123, "The Phase Lock Loop could not be started", ERR_CLASS_FATAL},
    {38124, "The Phase Lock Loop cannot accommodate %y DPI", ERR_CLASS_RECOVERABLE},
    {38125, "The drum speed is too high for imaging, maximum is %lu RPM", ERR_CLASS_RECOVERABLE},
    {38126, "The Xilinx firmware must be upgraded", ERR_CLASS_FATAL},
    {38127, "Mainscan image size %lu pixels must equal gapless drum circumference %lu pixels", ERR_CLASS_RECOVERABLE},
    {38128, "Mainscan shift %ld um larger than gapless drum circumference", ERR_CLASS_RECOVERABLE},
    {38129, "The specified sequence is not supported", ERR_CLASS_RECOVERABLE},
    {38130, "The pattern stroke width (%u) must equal the head (%u)", ERR_CLASS_RECOVERABLE},
    {38131, "Registration pins %u and %u are configured incorrectly", ERR_CLASS_RECOVERABLE},
    {38132, "Media not on %s registration pin", ERR_CLASS_RECOVERABLE},
    {38133, "An error occurred during plotting on the slave", ERR_CLASS_RECOVERABLE},
    {38134, "Multiple plates detected on drum", ERR_CLASS_RECOVERABLE},
    {38135, "The media is positioned incorrectly along the drum", ERR_CLASS_RECOVERABLE},
    {38136, "Subscan output resolution of %lu DPI must equal head resolution", ERR_CLASS_RECOVERABLE},
    {38137, "Invalid imaging drum speed attempted", ERR_CLASS_RECOVERABLE},
    {38138, "Invalid media stack identifier %u specified", ERR_CLASS_RECOVERABLE},
    {38139, "Cancel ignored, no sequence in progress", ERR_CLASS_INFORMATIONAL},
    {38140, "Proofing option is not enabled", ERR_CLASS_RECOVERABLE},
    {38141, "The proof carrier is not positioned correctly or is not the correct size", ERR_CLASS_RECOVERABLE},
    {38142, "Subscan image size %ld pixels too large, maximum is %ld pixels", ERR_CLASS_RECOVERABLE},
    {38143, "Internal: Expected plot sequence is not active", ERR_CLASS_RECOVERABLE},
    {38144, "The end of the image is beyond the maximum carriage travel distance", ERR_CLASS_RECOVERABLE},
    {38145, "The media is sensitive to retraces and one or more retraces occurred", ERR_CLASS_RECOVERABLE},
    {38146, "Forced failure", ERR_CLASS_RECOVERABLE},
    {38147, "Head is not yet initialized", ERR_CLASS_RECOVERABLE},
    {38148, "Xilinx version %lu.%02lu is invalid, must be at least %lu.%02lu", ERR_CLASS_RECOVERABLE},
    {38149, "The head model installed is incompatible with this machine", ERR_CLASS_FATAL},
    {38150, "Image data sent to the head was possibly corrupted. Check plate for artifacts", ERR_CLASS_RECOVERABLE},
    {38151, "Invalid media type (%lu) for this operation", ERR_CLASS_RECOVERABLE},
    {38152, "Total amount of clamp shadow is too large", ERR_CLASS_RECOVERABLE},
    {38153, "Slave head resolution: %u DPI does not match with the one on the master: %u DPI", ERR_CLASS_RECOVERABLE},
    {38154, "Slave head swath width: %u does not match with the one on the master: %u", ERR_CLASS_RECOVERABLE},
    {38155, "Overwriting not allowed with pixel replication", ERR_CLASS_RECOVERABLE},
    {38156, "Specified thickness of gapless media must be 0", ERR_CLASS_RECOVERABLE},
    {38157, "Cannot start an image, the '%s' is busy", ERR_CLASS_RECOVERABLE},
    {38158, "Timed out waiting for plot engine to initialize", ERR_CLASS_RECOVERABLE},
    {38159, "Communication failed between master and slave ZUL boards", ERR_CLASS_RECOVERABLE},
    {38160, "Overwriting not allowed with positive media", ERR_CLASS_RECOVERABLE},
    {38161, "The Phase Lock Loop did not stabilize", ERR_CLASS_RECOVERABLE},
    {38162, "Target sample was out of tolerance", ERR_CLASS_RECOVERABLE},
    {38163, "Could not find target", ERR_CLASS_RECOVERABLE},
    {38164, "Not configured for %u DPI subscan resolution", ERR_CLASS_RECOVERABLE},
    {38165, "Variable mainscan resolution is not supported", ERR_CLASS_RECOVERABLE},
    {38166, "Carriage position is wrong - carriage has probably stalled", ERR_CLASS_RECOVERABLE},
    {38167, "%s image is outside of the head's range (position %li um)", ERR_CLASS_RECOVERABLE},
    {38168, "Could not find seam after %u attempts", ERR_CLASS_RECOVERABLE},
    {38169, "Seam could not be verified for fine search", ERR_CLASS_RECOVERABLE},
    {38170, "Seam not found using fine search", ERR_CLASS_RECOVERABLE},
    {38171, "Raster image data received from workstation was possibly corrupted. Check plate for artifacts", ERR_CLASS_RECOVERABLE},
    {38172, "Timed out waiting for raster image data CRC from workstation", ERR_CLASS_RECOVERABLE},
    {38173, "All heads are currently disabled", ERR_CLASS_RECOVERABLE},
    {38174, "Media too small (subscan) to image in portrait registration mode", ERR_CLASS_RECOVERABLE},
    {38175, "Media too large (subscan) to image in portrait registration mode", ERR_CLASS_RECOVERABLE},
    {38176, "Swath width is invalid, extra scanlines %lu >= stroke width %lu", ERR_CLASS_RECOVERABLE},
    {38177, "Media subscan size %lu um is too long for registration pin configuration", ERR_CLASS_RECOVERABLE},
    {38178, "Portrait media rotation (%d) too large", ERR_CLASS_RECOVERABLE},
    {38179, "The media is in an invalid position, it is extending over the drum midpoint", ERR_CLASS_RECOVERABLE},
    {38180, "Slave error buffer overflow, unable to read slave error", ERR_CLASS_RECOVERABLE},
    {38182, "The '%s' parameter is set to 0", ERR_CLASS_RECOVERABLE},
    {38183, "Drum speed %y is too fast for %lu DPI resolution, maximum is %y RPM", ERR_CLASS_RECOVERABLE},
    {38184, "The media type '%s' is not currently allowed on this device", ERR_CLASS_RECOVERABLE},
    {38185, "Current stroke width of %lu is greater than allowed maximum of %lu", ERR_CLASS_RECOVERABLE},
    {38186, "Workstation Fault [%06lu] %s", ERR_CLASS_RECOVERABLE},
    {38187, "Measured diameter different from expected: Measured (%luum) - Expected (%luum)", ERR_CLASS_RECOVERABLE},
    {38188, "Sequence %lu, step %lu, failure action %lu not found", ERR_CLASS_FATAL},
    {38189, "ExtraScanlines and StrokeWidth set incorrectly for the yaw test pattern", ERR_CLASS_FATAL},
    {0, nullptr, 0},
};

// The version stands here twice, in the text and as the numbers 6 and 16, so a change has to touch
// both. The identifier is the same MPC_SUBSYSTEM_ID under which the error list is added, which
// keeps the record and the error texts under one subsystem.
const PRD_SubsystemInfo F_Info = {"MPC", MPC_SUBSYSTEM_ID, "11-Apr-2006 Main Plot Control Subsystem (MPC_V6.16.02)",
                                  6, 16, 0};

// Entries of type TIME are durations of the plot's phases, those of type COUNT are numbers of
// events. The first field is the number by which a statistic is known elsewhere; 211, for example,
// belongs to the edge check that finds two valid edges. The numbers have gaps (there is no 206 or
// 208), so a statistic cannot be found by its position in the table, and renumbering one would
// part it from the code that records it. The entry of type STA_TYPE_END closes the table.
const STA_StatisticDef F_Stats[] = {
    {200, STA_TYPE_TIME, nullptr, "Time required for laser setup during plot", 0, nullptr, nullptr},
    {201, STA_TYPE_TIME, nullptr, "Time required for edge detection during plot", 0, nullptr, nullptr},
    {202, STA_TYPE_TIME, nullptr, "Time required for focus learn during plot", 0, nullptr, nullptr},
    {203, STA_TYPE_TIME, nullptr, "Time required to start data transfer during plot", 0, nullptr, nullptr},
    {204, STA_TYPE_TIME, nullptr, "Time required for media exposure during plot", 0, nullptr, nullptr},
    {205, STA_TYPE_TIME, nullptr, "Time required to shut down plot", 0, nullptr, nullptr},
    {207, STA_TYPE_COUNT, nullptr, "PLL warning while plotting", 0, nullptr, nullptr},
    {209, STA_TYPE_COUNT, nullptr, "False edge found during edge detect", 0, nullptr, nullptr},
    {210, STA_TYPE_COUNT, nullptr, "Failed to find edge during plot", 0, nullptr, nullptr},
    {211, STA_TYPE_COUNT, nullptr, "Double edge found during edge detect", 0, nullptr, nullptr},
    {0, STA_TYPE_END, nullptr, nullptr, 0, nullptr, nullptr},
};

// The condition is an ordinary argument, so the call inside it runs in every build, unlike the
// expression of a standard assert under NDEBUG. That matters because the start-up calls themselves
// are written there. The line comes from the caller, since __LINE__ used in here would give this
// function's own line for every failure.
void F_Check(bool ok, const char* text, u32 line) {
    if (!ok) ERR_FatalError(0, 1, text, "Src\\MPCINIT", line);
}

}  // namespace

// There is no result to hand back: a failure noticed here is reported through ERR_FatalError
// alone. Keep the order when adding a step. A new module belongs after MPCCORE_Initialize, and a
// call that returns a status should be wrapped in F_Check with a text that names it, as that text
// is what tells one failed step from another.
void MPC_Initialize(void) {
    // Same report as F_Check makes, with the same first two arguments and source name, only
    // written out.
    if (PRD_SubsystemInfoRegister(&F_Info) != 0)
        ERR_FatalError(0, 1, "Cannot register info with PRD subsystem", "Src\\MPCINIT", __LINE__);
    // Added ahead of the engine and its modules, so the texts of the 381xx codes are already
    // registered when those start and may raise them.
    F_Check(ERR_ErrorListAdd(MPC_SUBSYSTEM_ID, "MPC", F_Errors) == 0, "MPC error list", __LINE__);
    F_Check(MPCCORE_Initialize() == 0, "MPCCORE_Initialize", __LINE__);
    // This call and the next four stand outside F_Check, so no result of theirs is looked at here;
    // a failure in one of them does not show at this level.
    MPCPLL_Initialize();
    MPCCAR_Initialize();
    MPCDRUM_Initialize();
    MPCAPI_Initialize();
    MPCMOP_Initialize();
    // The carriage is set up in two steps. This one has to stay behind MPCCAR_Initialize, so that
    // the module is ready before its interrupt part is started; the drum, the API and MPCMOP are
    // initialized in between.
    MPCCAR_InterruptInitialize();
    // The head is brought up in four calls: timer, edge detection, callbacks and then the module
    // itself, of which only the last is checked.
    MPCHEAD_TimerInitialize();
    MPCHEAD_EdgeInitialize();
    // The callbacks are in place before MPCHEAD_Initialize runs, so a head state or fault reported
    // from then on has a receiver.
    MPCHEAD_CallbacksRegister();
    F_Check(MPCHEAD_Initialize() == 0, "MPCHEAD_Initialize", __LINE__);
    // The text speaks only of the MODE group because a failed registration of that group is the
    // one error MPCIMAGE_Initialize returns. A default resolution that matches no mode does not
    // stop the start-up: slot 0 is used instead.
    F_Check(MPCIMAGE_Initialize() == 0, "Cannot register MODE group with PRM", __LINE__);
    MPCGC_Initialize();
    // The statistics are registered last, after the modules have been initialized.
    F_Check(STA_StatisticsRegister(F_Stats) == 0, "MPC statistics", __LINE__);
}
