// The workstation's direct plots of the media already on the drum: "Plot
// Start" fills a master and a slave image record, reserves an image task per
// image to carry its status and starts the plot controller; "Plot End"
// closes them; "Focus Ramp" stores a ramp for the next plot.
#include <cstring>
#include <initializer_list>

#include "Job/GIM/GIMPRIV.h"
#include "Job/MPI/MPI.h"
#include "Machine/CRG/CRG.h"
#include "Prd/PRD.h"

namespace {

// Two pairs of image records, master and slave. The plot controller reads
// the records of the plot it took for as long as that plot runs, and a
// "Plot Start" may come while it does (another image's, refused then by a
// busy controller or for want of a task): each start fills the other pair,
// which becomes the plot's only once the plot controller takes the plot.
MIC_ImageParams F_Records[2][2];
u8 F_Taken = 0;  // the pair of the plot the plot controller took last
MIC_ImageParams& F_Master() { return F_Records[F_Taken][0]; }
MIC_ImageParams& F_Slave() { return F_Records[F_Taken][1]; }
// The pair a new start fills.
MIC_ImageParams* F_Next() { return F_Records[F_Taken ^ 1]; }
bool F_IsMaster(const MIC_ImageParams* record) { return record == &F_Records[0][0] || record == &F_Records[1][0]; }
u8 F_MasterHead = 1;
u8 F_SlaveHead = 1;
const char* const F_PLOT = "Plot";
const char* const F_CALLBACK = "MPC Plot Callback";

constexpr u16 F_GUI_UNKNOWN = 16, F_GUI_UNLOAD_STARTED = 80, F_GUI_EDGE_DETECT = 288, F_GUI_IMAGING = 304,
              F_GUI_EXPOSURE_COMPLETE = 320;

// The plot each image task follows (its number; 0: none). The plot
// controller's reports carry the number of the plot they are for: those of
// a plot that was ended early, or that the task no longer carries, reach no
// task, whatever image took it since.
u32 F_TaskPlot[GIM_IMAGE_TASKS_MAX];
u32 F_LastPlot = 0;
// The image whose plot the plot controller refused at its start: it ended
// then, and whatever plot runs now is another's, which its "Plot End" must
// leave alone.
bool F_StartRefused[GIM_IMAGE_TASKS_MAX];

// A new plot on the task, and the context its reports carry: the plot's
// number (24 bits) above the task's index.
UNSIGNED F_Context(u32 plot, u8 task) { return static_cast<UNSIGNED>(plot) << 8 | task; }
UNSIGNED F_PlotFollow(u8 task) {
    F_LastPlot = (F_LastPlot + 1) & 0xFFFFFFu;
    if (F_LastPlot == 0) F_LastPlot = 1;
    F_TaskPlot[task] = F_LastPlot;
    return F_Context(F_LastPlot, task);
}

// The second image of a two-image start: the plot controller runs one plot
// at a time, so the slave's plot waits for the master's to end (the
// master's plot, told that one follows, leaves the drum spinning and the
// carriage on its way to the second plate). Its task follows its plot from
// the start, so that a flush or "Plot End" cuts it short while it waits.
struct F_Second {
    bool waiting = false;
    u8 task = 0;        // the slave's task
    u32 plot = 0;       // the slave's plot number
    u8 after = 0;       // the master's task
    u32 after_plot = 0; // and plot number
    MIC_ImageParams* record = nullptr;
    u32 interval_ms = 0;
};
F_Second F_Waiting;

void F_SemaphoreRefill(NU_SEMAPHORE* s) {
    CHAR name[NU_MAX_NAME + 1];
    UNSIGNED count = 0, tasks = 0;
    OPTION type = 0;
    NU_TASK* first = nullptr;
    if (NU_Semaphore_Information(s, name, &count, &type, &tasks, &first) == NU_SUCCESS && count == 0)
        NU_Release_Semaphore(s);
}

void F_TimerStop(u8 task) {
    if (NU_Control_Timer(&GIM_Tasks[task].timer, NU_DISABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMPLOT timer", "GIMPLOT", __LINE__);
}

// A tag's value as a signed number of its own length.
s32 F_Signed(const u8* entry) {
    u32 v = 0;
    GIM_TlvValueGet(entry, &v);
    const u8 length = entry[2];
    if (length > 0 && length < 4 && (v >> (8 * length - 1)) & 1u) v |= ~0u << (8 * length);
    return static_cast<s32>(v);
}

u32 F_Value(const u8* entry) {
    u32 v = 0;
    GIM_TlvValueGet(entry, &v);
    return v;
}

u16 F_TaskOfImage(u16 image_id, u8* task) { return GIM_ImageTaskIndexFind(image_id, task); }

// Main image control's "Cannot free busy image task": the answer to a "Plot
// End" of an image job's image.
constexpr u16 F_BUSY_IMAGE = 38216;

}  // namespace

// ---- Records, status and groups ----------------------------------------------------------

void GIMPLOT_Initialize(void) {
    static const char* const names[2][2] = {{"GIMPLTS1", "GIMPLTS2"}, {"GIMPLTS3", "GIMPLTS4"}};
    for (int pair = 0; pair < 2; ++pair)
        for (int k = 0; k < 2; ++k)
            ERR_NUC_NOFAIL(NU_Create_Semaphore(&F_Records[pair][k].Semaphore, names[pair][k], 1, NU_FIFO), "GIMPLOT");
    CTP_HeadIdGet(&F_MasterHead);
    CTP_HeadIdGet(&F_SlaveHead);
    GIM_FlushResetRegister(GIMPLOT_Reset);
}

u16 GIMPLOT_Reset(void) {
    for (auto& pair : F_Records)
        for (MIC_ImageParams& r : pair) {
            F_SemaphoreRefill(&r.Semaphore);
            MIC_ImageParamDefaultsSet(&r);
        }
    return 0;
}

MIC_ImageParams* GIMPLOT_MasterRecord(void) { return &F_Master(); }
MIC_ImageParams* GIMPLOT_SlaveRecord(void) { return &F_Slave(); }

u32 GIMPLOT_Pixels(u32 resolution, u32 micrometres, bool multiple_of_32) {
    // The constant is the single-precision value of 1/25400.
    const double inch_per_um = static_cast<double>(0.00003937008f);
    u32 pixels = static_cast<u32>(static_cast<double>(resolution) * static_cast<double>(micrometres) * inch_per_um + 0.5);
    if (multiple_of_32) pixels = (pixels + 31u) & ~31u;
    return pixels;
}

bool GIMPLOT_FlagsAccepted(u32 flags) {
    static const u32 accepted[] = {0xBF, 0x310F, 0x780BF, 0x60B10F, 0x7800E, 0x60810E};
    for (u32 a : accepted)
        if (a == flags) return true;
    return false;
}

u16 GIMPLOT_PreplotApply(u32 options, MIC_ImageParams* master, MIC_ImageParams* slave) {
    if ((options & 0x01) != 0 && (options & 0x08) != 0) return GIM_ERR_ARGUMENTS;
    if ((options & 0x10) != 0 && (options & 0x20) != 0) return GIM_ERR_ARGUMENTS;
    for (MIC_ImageParams* r : {master, slave}) {
        if (options & 0x01) r->StrokeCalMode = 1;
        if (options & 0x08) r->StrokeCalMode = 2;
        if (options & 0x20) r->Polarity = 1;
        if (options & 0x10) r->Polarity = 2;
    }
    if (options & 0x02) master->LeaveCarriage = 1;
    if (options & 0x04) master->LeaveDrumSpinning = 1;
    return 0;
}

void GIMPLOT_ImageStatusSet(u8 task, u16 image_status, u16 gui_status, MSG_Message* error) {
    if (task >= GIM_TaskCount) {
        if (error != nullptr) MSG_Release(error);
        return;
    }
    MIC_StatusRecord& s = GIM_Tasks[task].status;
    GIM_StatusObtain(&s);
    const bool changed = s.Status != image_status || s.GuiStatus != gui_status;
    s.Status = image_status;
    s.GuiStatus = gui_status;
    GIM_StatusRelease(&s);
    if (changed || error != nullptr) GIMCORE_ImageStatusChangeCB(task, error);
}

void GIMPLOT_PlotCutShort(u8 task) {
    if (task >= GIM_TaskCount || F_TaskPlot[task] == 0) return;
    // The master's plot ended early: the plot that waits for it never runs.
    if (F_Waiting.waiting && F_Waiting.after == task && F_Waiting.after_plot == F_TaskPlot[task]) {
        F_Waiting.waiting = false;
        GIMPLOT_PlotCutShort(F_Waiting.task);
    }
    if (F_Waiting.waiting && F_Waiting.task == task) F_Waiting.waiting = false;
    F_TaskPlot[task] = 0;
    F_TimerStop(task);
    MIC_StatusRecord& s = GIM_Tasks[task].status;
    GIM_StatusObtain(&s);
    const u16 status = s.Status;
    GIM_StatusRelease(&s);
    // A plot whose exposure completed imaged its plate; any other was not
    // imaged, and ends as a cancelled image job does.
    if (status == MIC_IMAGE_EXPOSURE_COMPLETE || status == GIM_IMAGE_COMPLETE || status == GIM_IMAGE_ERROR) return;
    GIMPLOT_ImageStatusSet(task, MIC_IMAGE_CANCEL_IN_PROGRESS, F_GUI_UNLOAD_STARTED, nullptr);
    GIMPLOT_ImageStatusSet(task, GIM_IMAGE_COMPLETE, F_GUI_UNKNOWN, nullptr);
}

void GIMPLOT_PlotsCutShort(void) {
    for (u8 task = 0; task < GIM_TaskCount; ++task) GIMPLOT_PlotCutShort(task);
}

void GIMPLOT_ImageStatusTimerExpired(UNSIGNED task) { GIM_Post(GIM_MSG_STATUS_IF_IMAGING, false, static_cast<u32>(task)); }

u16 GIMPLOT_PlotGroupReserve(u8 count, const GIM_GroupImage* list, u16 master_id, u16 slave_id) {
    for (u8 i = 0; i < GIM_GroupMax; ++i) {
        GIM_Group& g = GIM_Groups[i];
        if (g.id != 0) continue;
        g.id = 0xFFFF;
        g.count = count;
        for (u8 k = 0; k < count && k < 2; ++k) {
            g.images[k].head = list[k].head;
            g.images[k].plate = list[k].plate;
        }
        g.image_ids[0] = list[0].head == F_SlaveHead ? slave_id : master_id;
        if (count == 2) g.image_ids[1] = slave_id;
        return 0;
    }
    return GIM_ERR_NO_GROUP;
}

void GIMPLOT_PlotGroupsRelease(void) {
    for (u8 i = 0; i < GIM_GroupMax; ++i)
        if (GIM_Groups[i].id == 0xFFFF) GIM_Groups[i].id = 0;
}

u8 GIM_ImageHeadIdGet(u16 image_id) {
    u8 head = 0;
    for (u8 i = 0; i < GIM_GroupMax; ++i) {
        const GIM_Group& g = GIM_Groups[i];
        if (g.id == 0) continue;
        for (u8 k = 0; k < g.count && k < 2; ++k)
            if (g.image_ids[k] == image_id) head = g.images[k].head;
    }
    return head;
}

// ---- The plot controller's client callback ------------------------------------------------------

void GIMPLOT_MpcPlotCallback(MSG_Message* message, UNSIGNED context) {
    const UNSIGNED task_index = context & 0xFF, plot = context >> 8;
    if (task_index >= GIM_TaskCount) {
        VBS_Printf(GIM_EXPERT, "%s: Unknown Image Task ID.\n", F_CALLBACK);
        VBS_Printf(GIM_EXPERT, "%s: Error %.4u detected\n", F_CALLBACK, static_cast<u32>(GIM_ERR_INVALID_TASK));
        if (message != nullptr) MSG_Release(message);
        return;
    }
    const u8 task = static_cast<u8>(task_index);
    if (plot == 0 || F_TaskPlot[task] != plot) {
        VBS_Printf(GIM_DEBUG, "%s: report of a plot ended early, ignored\n", F_CALLBACK);
        if (message != nullptr) MSG_Release(message);
        return;
    }
    if (message == nullptr) return;
    u16 kind = 0, code = 0;
    MSG_TypeGet(message, &kind);
    MSG_Message* error = nullptr;
    if (kind == MSG_KIND_STATE) {
        MSG_StateCodeGet(message, &code);
        MSG_Release(message);
        VBS_Printf(GIM_DEBUG, "%s: state code = %u, arg = %8p\n", F_CALLBACK, static_cast<u32>(code),
                   reinterpret_cast<void*>(context));
    } else if (kind == MSG_KIND_ERROR) {
        u16 failure = 0;
        MSG_StateCodeGet(message, &failure);
        ERR_ErrorMonitorPrint(failure, "GIMPLOT: MPC Callback returned error");
        code = 1;
        error = message;
    } else {
        VBS_Printf(GIM_EXPERT, "%s: unrecognized message type\n", F_CALLBACK);
        MSG_Release(message);
        return;
    }
    MIC_ImageParams* record = GIM_Tasks[task].params;
    const u8 head = F_IsMaster(record) ? F_MasterHead : F_SlaveHead;
    u16 status = 0;
    switch (code) {
    case 5101: status = GIM_Server.event_process(head, 1, record); break;
    case 5102:
        status = GIM_Server.event_process(head, 2, record);
        if (status == 0) status = GIM_Server.event_process(head, 3, record);
        break;
    case 5103:
    case 5105: GIMPLOT_ImageStatusSet(task, GIM_IMAGE_IMAGING, F_GUI_IMAGING, nullptr); break;
    case 5104: GIMPLOT_ImageStatusSet(task, MIC_IMAGE_READY_FOR_DATA, F_GUI_EDGE_DETECT, nullptr); break;
    case 5106: GIMPLOT_ImageStatusSet(task, MIC_IMAGE_EXPOSURE_COMPLETE, F_GUI_EXPOSURE_COMPLETE, nullptr); break;
    case 1: {
        // A plot that ends without an error before its exposure completed
        // was stopped (a shutdown, whichever image's "Plot End" asked for
        // it): not imaged, it ends as one cut short, with the plot that
        // waits for it.
        if (error == nullptr) {
            GIM_StatusObtain(&GIM_Tasks[task].status);
            const u16 reached = GIM_Tasks[task].status.Status;
            GIM_StatusRelease(&GIM_Tasks[task].status);
            if (reached != MIC_IMAGE_EXPOSURE_COMPLETE) {
                GIMPLOT_PlotCutShort(task);
                break;
            }
        }
        F_TaskPlot[task] = 0;
        // The slave's plot takes its turn once the master's has ended, from
        // the job side's task: this one still holds the plot controller. A
        // master that failed ends it with the master's error unstarted.
        const bool second = F_Waiting.waiting && F_Waiting.after == task && F_Waiting.after_plot == plot;
        const u16 failed = second && error != nullptr ? MSG_ErrorMessageToError(error) : 0;
        if (error != nullptr)
            GIMPLOT_ImageStatusSet(task, GIM_IMAGE_ERROR, F_GUI_UNKNOWN, error);
        else
            GIMPLOT_ImageStatusSet(task, GIM_IMAGE_COMPLETE, F_GUI_EXPOSURE_COMPLETE, nullptr);
        if (second) GIM_Post(GIM_MSG_PLOT_SECOND, false, F_Waiting.task, F_Waiting.plot, failed);
        break;
    }
    default:
        VBS_Printf(GIM_EXPERT, "%s: unknown message state value %.4u ignored.\n", F_CALLBACK, static_cast<u32>(code));
        break;
    }
    if (status != 0) VBS_Printf(GIM_EXPERT, "%s: Error %.4u detected\n", F_CALLBACK, static_cast<u32>(status));
}

// ---- Commands --------------------------------------------------------------------------------------

namespace {

struct F_Tags {
    const u8 *image, *instance, *slave_image, *mres, *sres, *msize, *ssize, *slave_msize, *slave_ssize, *mpixels,
        *slines, *slave_mpixels, *slave_slines, *preplot, *pattern, *slave_pattern, *source, *mshift, *sshift,
        *slave_mshift, *slave_sshift, *interval, *position;
};

// What "Plot Start" holds while it runs: freed again when it fails.
struct F_Start {
    u8 tasks[2];
    u8 task_count = 0;
    bool group = false;
    bool plotting = false;
    // The images' first status went out: the workstation holds them.
    bool told = false;
};

void F_Undo(const F_Start& s) {
    if (s.plotting) GIM_Server.plot_shutdown(0, nullptr);
    for (u8 i = 0; i < s.task_count; ++i) {
        F_TaskPlot[s.tasks[i]] = 0;
        F_TimerStop(s.tasks[i]);
        GIM_Tasks[s.tasks[i]].image_id = 0;
        GIM_Tasks[s.tasks[i]].params = nullptr;
        MIC_StatusRecord& status = GIM_Tasks[s.tasks[i]].status;
        GIM_StatusObtain(&status);
        status.Status = 0;
        status.GuiStatus = 0;
        GIM_StatusRelease(&status);
        MIC_TaskFree(s.tasks[i]);
    }
    if (s.group) GIMPLOT_PlotGroupsRelease();
}

// An image whose plot never ran ends in error with the code given, and has
// no plot for its "Plot End" to stop.
void F_EndUnplotted(u8 task, u16 error) {
    F_TimerStop(task);
    F_StartRefused[task] = true;
    MSG_Message* message = nullptr;
    MSG_Request(&message);
    MSG_ErrorSetup(message, error, 0);
    GIMPLOT_ImageStatusSet(task, GIM_IMAGE_ERROR, F_GUI_UNKNOWN, message);
}

// A plot the plot controller would not start (its engine busy with another
// sequence) after its images were told they started: they end as a plot that
// fails at its start does, in error with the controller's code, and keep
// their tasks for their "Plot End", so that the workstation hears the end of
// every image it was told of.
void F_EndRefused(const F_Start& s, u16 error) {
    for (u8 i = 0; i < s.task_count; ++i) F_TaskPlot[s.tasks[i]] = 0;
    if (s.plotting) GIM_Server.plot_shutdown(0, nullptr);
    for (u8 i = 0; i < s.task_count; ++i) F_EndUnplotted(s.tasks[i], error);
}

u16 F_Reserve(F_Start& s, MIC_ImageParams* record, u16 image_id) {
    // An id names one image: the master's id named for the slave too is
    // refused before a task is taken.
    u16 status = GIM_ImageIdFreeCheck(image_id, true);
    if (status != 0) return status;
    u8 task = 0;
    status = MIC_TaskReserve(&task);
    if (status != 0) return status;
    s.tasks[s.task_count++] = task;
    F_StartRefused[task] = false;
    GIM_TaskInfo& info = GIM_Tasks[task];
    info.params = record;
    info.image_id = image_id;
    info.error = GIM_ErrorRecord{};
    // A plot, not an image job: a flush cuts it short itself.
    info.image_job = 0;
    info.flushed = 0;
    info.ended = 0;
    info.kept = 0;
    // The task's first status goes out before the plot controller starts:
    // it must not carry what the task's previous image had done.
    GIM_StatusObtain(&info.status);
    info.status.Progress = MPC_Progress{};
    GIM_StatusRelease(&info.status);
    return 0;
}

u16 F_PlotRun(u8 task, u8 head, MIC_ImageParams* record, u32 interval_ms, UNSIGNED context) {
    GIM_TaskInfo& info = GIM_Tasks[task];
    F_TimerStop(task);
    const UNSIGNED ticks = static_cast<UNSIGNED>(interval_ms) * 1000u / 50000u;
    if (ticks != 0 &&
        NU_Reset_Timer(&info.timer, GIMPLOT_ImageStatusTimerExpired, ticks, ticks, NU_ENABLE_TIMER) != NU_SUCCESS)
        ERR_FatalError(GIM_ERR_INTERNAL, ERR_RESTART_FIRMWARE, "GIMPLOT timer", "GIMPLOT", __LINE__);
    // The timer's routine gets the timer's id: the task.
    return GIM_Server.plot_start(head, record, &info.status.Progress, context, GIMPLOT_MpcPlotCallback);
}

u16 F_PlotStart(const u8* list, u16 length, F_Start& s) {
    F_Tags t{};
    GIM_TlvQuery q[] = {{2, &t.image},          {1, &t.instance},      {40, &t.slave_image},  {25, &t.mres},
                        {26, &t.sres},          {27, &t.msize},        {28, &t.ssize},        {41, &t.slave_msize},
                        {42, &t.slave_ssize},   {33, &t.mpixels},      {34, &t.slines},       {43, &t.slave_mpixels},
                        {44, &t.slave_slines},  {14, &t.preplot},      {19, &t.pattern},      {45, &t.slave_pattern},
                        {29, &t.source},        {8, &t.mshift},        {9, &t.sshift},        {46, &t.slave_mshift},
                        {47, &t.slave_sshift},  {23, &t.interval},     {22, &t.position}};
    u16 status = GIM_TlvTagsGet(list, length, static_cast<u16>(sizeof q / sizeof q[0]), q);
    if (status != 0) return status;
    MIC_ImageParams& master_rec = F_Next()[0];
    MIC_ImageParams& slave_rec = F_Next()[1];
    VBS_Printf(GIM_EXPERT, "******************************************************************\n");
    VBS_Printf(GIM_CUSTOMER, "PLOT Start: Parsing image parameters\n");
    u32 flags = 0;
    s32 instance = -1;
    if (t.instance != nullptr) {
        instance = static_cast<s32>(F_Value(t.instance) & 0xFFFF);
        flags |= 0x2;
        VBS_Printf(GIM_EXPERT, "%s: Media Instance       = %d\n", F_PLOT, instance);
    }
    // The media on the drum is the media plotted.
    if (GIM_Server.drum_arguments_get(nullptr) == 0) return GIM_ERR_MEDIA_INSTANCE;
    u16 on_drum = 0;
    status = GIM_Server.drum_instance_get(&on_drum);
    if (status != 0) return status;
    if (static_cast<s32>(on_drum) != instance) return GIM_ERR_MEDIA_INSTANCE;
    MDS_MediaArguments* a = nullptr;
    status = MDS_ArgumentsStructRequest(&a);
    if (status == 0 && a == nullptr) status = GIM_ERR_INTERNAL;
    if (status == 0 && GIM_Server.drum_arguments_get(a) == 0) status = GIM_ERR_MEDIA_INSTANCE;
    if (status != 0) {
        if (a != nullptr) MDS_ArgumentsStructRelease(a);
        return status;
    }

    const bool master = t.image != nullptr, slave = t.slave_image != nullptr;
    const u16 master_id = master ? static_cast<u16>(F_Value(t.image)) : 0;
    const u16 slave_id = slave ? static_cast<u16>(F_Value(t.slave_image)) : 0;
    GIM_GroupImage plots[2] = {};
    u8 count = 0;
    // The slave images the second plate of a two-plate load. Its head's id
    // would name that plate where each head had its own; both heads of this
    // product are head 1, which would image the first plate twice.
    const u8 second_plate = 2;
    if (master && slave) {
        plots[0] = GIM_GroupImage{0, F_MasterHead, 1};
        plots[1] = GIM_GroupImage{0, F_SlaveHead, a->MediaStacks >= 2 ? second_plate : static_cast<u8>(1)};
        count = 2;
    } else if (master) {
        const u32 position = t.position != nullptr ? F_Value(t.position) : 0;
        plots[0] = GIM_GroupImage{0, F_MasterHead, static_cast<u8>(position == 2 ? 2 : 1)};
        count = 1;
    } else if (slave) {
        u8 supported = 0;
        MPI_MediaHeadSupportQuery(a->MediaType, a->MainScanUm, a->SubScanUm, a->Thickness, a->MediaStacks,
                                  a->StackLocations, F_MasterHead, &supported);
        plots[0] = GIM_GroupImage{0, F_SlaveHead, a->MediaStacks >= 2 ? second_plate
                                                  : supported != 0     ? static_cast<u8>(1)
                                                                       : F_SlaveHead};
        count = 1;
    }
    static_assert(sizeof(GIM_GroupImage) == 3, "plot list entries are 3 bytes");
    master_rec.ImageSide = slave_rec.ImageSide = 0;
    master_rec.PlateID = plots[0].plate;
    slave_rec.PlateID = master ? plots[1].plate : plots[0].plate;

    MIC_ImageParams* both[] = {&master_rec, &slave_rec};
    if (master) {
        flags |= 0x1;
        VBS_Printf(GIM_EXPERT, "%s: Image Instance       = %d\n", F_PLOT, static_cast<s32>(master_id));
    }
    if (slave) {
        flags |= 0x8000;
        VBS_Printf(GIM_EXPERT, "%s: Slave Image Instance = %d\n", F_PLOT, static_cast<s32>(slave_id));
    }
    if (t.mres != nullptr) {
        flags |= 0x4;
        for (MIC_ImageParams* r : both) r->MscanResolution = static_cast<u16>(F_Value(t.mres));
        VBS_Printf(GIM_EXPERT, "%s: Mainscan Resolution  = %d\n", F_PLOT, static_cast<s32>(master_rec.MscanResolution));
    }
    if (t.sres != nullptr) {
        flags |= 0x8;
        for (MIC_ImageParams* r : both) r->SscanResolution = static_cast<u16>(F_Value(t.sres));
        VBS_Printf(GIM_EXPERT, "%s: Subscan Resolution   = %d\n", F_PLOT, static_cast<s32>(master_rec.SscanResolution));
    }
    const struct {
        const u8* entry;
        u32 flag;
        const char* text;
    } sizes[] = {{t.msize, 0x10, "%s: Image Mainscan Size  = %ld microns\n"},
                 {t.ssize, 0x20, "%s: Image Subscan Size   = %ld microns\n"},
                 {t.slave_msize, 0x10000, "%s: Slave Image Mainscan Size = %ld microns\n"},
                 {t.slave_ssize, 0x20000, "%s: Slave Image Subscan Size = %ld microns\n"}};
    for (const auto& z : sizes)
        if (z.entry != nullptr) {
            flags |= z.flag;
            VBS_Printf(GIM_EXPERT, z.text, F_PLOT, static_cast<s32>(F_Value(z.entry)));
        }
    const char* const mainscan_pixels = "%s: Image Mainscan Size  = %lu pixels\n";
    const char* const subscan_pixels = "%s: Image Subscan Size   = %lu pixels\n";
    const struct {
        const u8* entry;
        u32 flag;
        u32* field;
        const char* text;
    } pixels[] = {{t.mpixels, 0x1000, &master_rec.ImageLengthMscan, mainscan_pixels},
                  {t.slines, 0x2000, &master_rec.ScanLines, subscan_pixels},
                  {t.slave_mpixels, 0x200000, &slave_rec.ImageLengthMscan, mainscan_pixels},
                  {t.slave_slines, 0x400000, &slave_rec.ScanLines, subscan_pixels}};
    for (const auto& x : pixels)
        if (x.entry != nullptr) {
            flags |= x.flag;
            *x.field = F_Value(x.entry);
            VBS_Printf(GIM_EXPERT, x.text, F_PLOT, *x.field);
        }
    if (t.preplot != nullptr) {
        const u32 options = F_Value(t.preplot);
        VBS_Printf(GIM_EXPERT, "%s: Preplot options      = %.4X\n", F_PLOT, options);
        status = GIMPLOT_PreplotApply(options, &master_rec, &slave_rec);
    }
    if (status == 0 && t.pattern != nullptr) {
        flags |= 0x80;
        master_rec.TestPatternNum = static_cast<u16>(F_Value(t.pattern));
        master_rec.TestPlot = 1;
        VBS_Printf(GIM_EXPERT, "%s: Test Pattern Number  = %d\n", F_PLOT, static_cast<s32>(master_rec.TestPatternNum));
    }
    if (status == 0 && t.slave_pattern != nullptr) {
        flags |= 0x40000;
        slave_rec.TestPatternNum = static_cast<u16>(F_Value(t.slave_pattern));
        slave_rec.TestPlot = 1;
        VBS_Printf(GIM_EXPERT, "%s: Slave Test Pattern Number = %d\n", F_PLOT, static_cast<s32>(slave_rec.TestPatternNum));
    }
    if (status == 0 && t.source != nullptr) {
        flags |= 0x100;
        for (MIC_ImageParams* r : both) r->DataSource = static_cast<u8>(F_Value(t.source));
        VBS_Printf(GIM_EXPERT, "%s: Data Source          = %d\n", F_PLOT, static_cast<s32>(master_rec.DataSource));
    }
    const struct {
        const u8* entry;
        s32* target;
        const char* text;
    } shifts[] = {{t.mshift, &master_rec.MscanShift, "%s: Mainscan Shift       = %ld microns\n"},
                  {t.sshift, &master_rec.SscanShift, "%s: Subscan Shift        = %ld microns\n"},
                  {t.slave_mshift, &slave_rec.MscanShift, "%s: Slave Mainscan Shift = %ld microns\n"},
                  {t.slave_sshift, &slave_rec.SscanShift, "%s: Slave Subscan Shift  = %ld microns\n"}};
    for (const auto& z : shifts)
        if (status == 0 && z.entry != nullptr) {
            *z.target = F_Signed(z.entry);
            VBS_Printf(GIM_EXPERT, z.text, F_PLOT, *z.target);
        }
    const u32 interval = t.interval != nullptr ? F_Value(t.interval) : 1;
    if (status == 0 && t.interval != nullptr)
        VBS_Printf(GIM_EXPERT, "%s: Update interval      = %d milliseconds\n", F_PLOT, static_cast<s32>(interval));
    if (status == 0 && t.position != nullptr)
        VBS_Printf(GIM_EXPERT, "%s: Media Position       = %lu\n", F_PLOT, F_Value(t.position));

    if (status == 0 && !GIMPLOT_FlagsAccepted(flags)) status = GIM_ERR_ARGUMENTS;
    if (status == 0) VBS_Printf(GIM_EXPERT, "%s: Command Parameter Flags = %.8X\n", F_PLOT, flags);
    if (status == 0 && master) status = F_Reserve(s, &master_rec, master_id);
    if (status == 0 && slave) status = F_Reserve(s, &slave_rec, slave_id);
    if (status == 0 && count == 2) {
        status = GIMPLOT_PlotGroupReserve(count, plots, master_id, slave_id);
        s.group = status == 0;
    }
    if (status == 0) {
        for (MIC_ImageParams* r : both) {
            r->MediaInstance = static_cast<u16>(instance);
            r->MediaType = static_cast<u8>(a->MediaType);
            r->MediaIndex = a->MediaIndex;
            r->ProofIndex = a->ProofIndex;
            r->StackLocations = static_cast<u8>(a->StackLocations);
            r->MediaLengthMscan = a->MainScanUm;
            r->MediaLengthSscan = a->SubScanUm;
            r->MediaThickness = static_cast<u16>(a->Thickness);
            r->MediaCount = a->MediaStacks;
            r->CassetteNumber = a->Bay;
        }
        if (t.msize != nullptr) master_rec.ImageLengthMscan = GIMPLOT_Pixels(master_rec.MscanResolution, F_Value(t.msize), true);
        if (t.ssize != nullptr) master_rec.ScanLines = GIMPLOT_Pixels(master_rec.SscanResolution, F_Value(t.ssize), false);
        if (t.slave_msize != nullptr)
            slave_rec.ImageLengthMscan = GIMPLOT_Pixels(master_rec.MscanResolution, F_Value(t.slave_msize), true);
        if (t.slave_ssize != nullptr)
            slave_rec.ScanLines = GIMPLOT_Pixels(slave_rec.SscanResolution, F_Value(t.slave_ssize), false);
    }
    // The images' first status goes out once nothing can refuse them any more.
    for (u8 i = 0; status == 0 && i < s.task_count; ++i)
        GIMPLOT_ImageStatusSet(s.tasks[i], GIM_IMAGE_STARTING, F_GUI_IMAGING, nullptr);
    s.told = status == 0;
    if (s.told) {
        GIM_ImageIdKeptForget(master_id);
        GIM_ImageIdKeptForget(slave_id);
    }
    // Taken by the plot controller, the records are the plot's until the
    // next plot it takes, and the plot list says how many plots follow it.
    // The list goes only to a plot the controller took: one it refuses runs
    // beside another plot, which the count would end as the first of a
    // series (its drum, carriage and laser left for a plot that never
    // comes). The controller's task, of this one's priority, runs no step
    // of the plot before this task waits again.
    const auto taken = [&] {
        F_Taken ^= 1;
        GIM_Server.multi_plot_count_set(count, reinterpret_cast<const u8*>(plots));
    };
    if (status == 0 && master) {
        status = F_PlotRun(s.tasks[0], F_MasterHead, &master_rec, interval, F_PlotFollow(s.tasks[0]));
        s.plotting = status == 0;
        if (s.plotting) taken();
    }
    if (status == 0 && slave && master) {
        const u32 after_plot = F_TaskPlot[s.tasks[0]];
        const u32 plot = F_PlotFollow(s.tasks[1]) >> 8;
        F_Waiting = F_Second{true, s.tasks[1], plot, s.tasks[0], after_plot, &slave_rec, interval};
    } else if (status == 0 && slave) {
        status = F_PlotRun(s.tasks[0], F_SlaveHead, &slave_rec, interval, F_PlotFollow(s.tasks[0]));
        s.plotting = status == 0;
        if (s.plotting) taken();
    }
    MDS_ArgumentsStructRelease(a);
    return status;
}

}  // namespace

void GIMPLOT_SecondPlotStart(u8 task, u32 plot, u16 failed) {
    if (!F_Waiting.waiting || F_Waiting.task != task || F_Waiting.plot != plot || task >= GIM_TaskCount ||
        F_TaskPlot[task] != plot)
        return;
    F_Waiting.waiting = false;
    u16 status = failed;
    if (status == 0)
        status = F_PlotRun(task, F_SlaveHead, F_Waiting.record, F_Waiting.interval_ms, F_Context(plot, task));
    if (status == 0) return;
    // Refused (another sequence took the engine meanwhile), or the master failed.
    F_TaskPlot[task] = 0;
    F_EndUnplotted(task, status);
}

void GIMPLOT_CB_PlotStart(WMD_CommandHandle handle) {
    // The pair no running plot reads.
    MIC_ImageParamDefaultsSet(&F_Next()[0]);
    MIC_ImageParamDefaultsSet(&F_Next()[1]);
    if (GIM_LockedOut(handle)) return;
    const u8* payload = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &payload, &length)) {
        WMD_ErrorResponseSend(handle, GIM_ERR_INTERNAL);
        return;
    }
    // A plot naming an id that another image holds is refused at once,
    // before anything else of the packet is looked at.
    u16 held = 0;
    for (const u16 tag : {u16{2}, u16{40}}) {
        const u8* entry = GIM_TlvFind(payload, length, tag);
        if (entry != nullptr && held == 0) held = GIM_ImageIdFreeCheck(static_cast<u16>(F_Value(entry)), true);
    }
    // The plot controller owes its next plot to the slave of a two-image
    // plot until that plot has started: another two-image plot would take
    // the one place where a slave waits, and the first slave would never
    // run nor end. It is refused as the busy plot controller refuses it.
    if (held == 0 && F_Waiting.waiting && GIM_TlvFind(payload, length, 2) != nullptr &&
        GIM_TlvFind(payload, length, 40) != nullptr)
        held = ERR_ParamErrorCreate(MPC_ERR_SEQUENCE_BUSY, "Plot");
    // A holder of the drum, the carriage or the head other than the plot
    // controller (whose busy engine, or a reset's stops still owed, ends the
    // plot's images with its code, below) refuses the plot before anything
    // is reserved: a load or unload of the media scheduler's, a suspended
    // image job, a home search of the console's (43313, as a Car Move under
    // it).
    if (held == 0 && MPC_DeviceInUseCheck() == 0 && MPCCORE_LeftoversFree())
        held = CRG_HomeSearchUnderWay() != 0 ? static_cast<u16>(CRG_ERR_INITIALIZING) : PRD_HolderRefusal(PRD_HOLD_DEVICES);
    if (held != 0) {
        VBS_Printf(GIM_EXPERT, "Plot Start Failed! (%u='%s')\n", static_cast<u32>(held), GIM_ErrorText(held));
        WMD_ErrorResponseSend(handle, held);
        return;
    }
    F_Start s;
    const u16 status = F_PlotStart(payload, length, s);
    if (status != 0) {
        VBS_Printf(GIM_EXPERT, "Plot Start Failed! (%u='%s')\n", static_cast<u32>(status), GIM_ErrorText(status));
        if (s.told) {
            // Its images' end carries the error, as a plot's own failure does.
            F_EndRefused(s, status);
            WMD_ResponseSend(handle, nullptr, 0);
            return;
        }
        // Nothing of a refused plot stays reserved or running.
        F_Undo(s);
        WMD_ErrorResponseSend(handle, status);
        return;
    }
    WMD_ResponseSend(handle, nullptr, 0);
}

void GIMPLOT_CB_PlotEnd(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    u16 length = 0;
    GIM_Payload(handle, &payload, &length);
    const u8* image = GIM_TlvFind(payload, length, 2);
    const u8* slave = GIM_TlvFind(payload, length, 40);
    u16 status = 0;
    u8 tasks[2];
    u8 count = 0;
    for (const u8* entry : {image, slave}) {
        if (entry == nullptr) continue;
        const u16 id = static_cast<u16>(F_Value(entry));
        VBS_Printf(GIM_EXPERT, entry == image ? "%s: Image Instance = %d\n" : "%s: Slave Image Instance = %d\n",
                   "Plot End", static_cast<s32>(id));
        u8 task = 0;
        const u16 found = F_TaskOfImage(id, &task);
        if (found != 0) {
            if (status == 0) status = found;
            continue;
        }
        // An id kept for queries after its own "Plot End" names no image
        // and holds no task: whatever runs now (a flush on that task, a
        // plot of another's) is none of its, and is left alone.
        if (GIM_Tasks[task].kept != 0) continue;
        // An image job's task stays with main image control until "Img
        // End": it is refused before anything is touched, so its plot
        // goes on and the image ends as it would have.
        if (GIM_Tasks[task].image_job != 0) {
            WMD_ErrorResponseSend(handle, F_BUSY_IMAGE);
            return;
        }
        tasks[count++] = task;
    }
    GIMPLOT_PlotGroupsRelease();
    bool running = false;
    for (u8 i = 0; i < count; ++i) {
        GIM_StatusObtain(&GIM_Tasks[tasks[i]].status);
        running = running || (GIM_Tasks[tasks[i]].status.Status != GIM_IMAGE_COMPLETE && !F_StartRefused[tasks[i]]);
        GIM_StatusRelease(&GIM_Tasks[tasks[i]].status);
    }
    if (running) {
        const u16 shutdown = GIM_Server.plot_shutdown(0, nullptr);
        if (status == 0) status = shutdown;
    }
    for (u8 i = 0; i < count; ++i) GIMPLOT_PlotCutShort(tasks[i]);
    // Every named task is freed and its timer stopped, whatever failed
    // before: the first failure is the answer.
    for (u8 i = 0; i < count; ++i) {
        F_TimerStop(tasks[i]);
        const u16 freed = MIC_TaskFree(tasks[i]);
        if (status == 0) status = freed;
    }
    u8 at_least_39 = 0;
    WMD_ProtocolVersionAtLeast(39, &at_least_39);
    for (u8 i = 0; i < count; ++i) {
        GIM_TaskInfo& info = GIM_Tasks[tasks[i]];
        // Kept for queries, the id names no image: a start may take it.
        if (at_least_39 == 0) info.image_id = 0;
        info.kept = 1;
        GIM_StatusObtain(&info.status);
        info.status.Status = 0;
        info.status.GuiStatus = 0;
        info.status.Progress.percent = 0;
        info.status.Progress.retraces = 0;
        GIM_StatusRelease(&info.status);
    }
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}

void GIMPLOT_CB_FocusRamp(WMD_CommandHandle handle) {
    const u8* payload = nullptr;
    u16 length = 0;
    if (!GIM_Payload(handle, &payload, &length)) {
        WMD_ErrorResponseSend(handle, GIM_ERR_INTERNAL);
        return;
    }
    const u8* e35 = GIM_TlvFind(payload, length, 35);
    const u8* e36 = GIM_TlvFind(payload, length, 36);
    const u8* e37 = GIM_TlvFind(payload, length, 37);
    const u8* e38 = GIM_TlvFind(payload, length, 38);
    if (e35 == nullptr || e36 == nullptr || e37 == nullptr || e38 == nullptr) {
        WMD_ErrorResponseSend(handle, GIM_ERR_ARGUMENTS);
        return;
    }
    const u16 status =
        GIM_Server.focus_ramp_set(F_Signed(e37), F_Signed(e38), F_Signed(e36), F_Signed(e35));
    if (status != 0)
        WMD_ErrorResponseSend(handle, status);
    else
        WMD_ResponseSend(handle, nullptr, 0);
}
