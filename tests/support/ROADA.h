// Road A as a workstation drives it, for in-process tests and benchmarks: the
// flush (Flush Start, its completion, Flush End) and one image job ("Img
// Start" with a manual plate, a test pattern and a small image, "Img Params"
// once the image waits for them, the image's end, "Img End") over a
// loopback connection to the link. Time runs only inside the waits
// (KRN_RunUntil), on whichever clock the kernel was booted with.
// No test framework here: the benchmarks use it too.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Job/GIM/GIM.h"
#include "Job/GIM/GIMPRIV.h"
#include "Job/MIC/MIC.h"
#include "Platform/Kernel/KRNPORT.h"
#include "support/WSLINK.h"

namespace roada {

using wslink::Bytes;
using wslink::Hex;
using wslink::Workstation;

// Media type 1, 1030 x 800 mm, 300 um; test pattern 12; 2400 input pixels
// (one inch) by 448 scanlines (two swaths).
inline constexpr const char* kImageTags = "2001 01 2902 0406 2A02 0320 1E02 012C 1301 0C 0702 0960 2402 01C0";
inline constexpr u8 kImageTagCount = 7;

inline GIM_TaskInfo* Task(u16 id) {
    u8 task = 0;
    return GIM_ImageTaskIndexFind(id, &task) == 0 ? &GIM_Tasks[task] : nullptr;
}

// Flush Start, its completion and Flush End; false with the reason in *why.
// An image's status and GUI status as the job side keeps them; 0 for an id
// it does not know.
inline u16 ImageStatus(u16 id) {
    const GIM_TaskInfo* t = Task(id);
    return t != nullptr ? t->status.Status : 0;
}
inline u16 ImageGui(u16 id) {
    const GIM_TaskInfo* t = Task(id);
    return t != nullptr ? t->status.GuiStatus : 0;
}

inline bool Flush(Workstation& ws, UNSIGNED max_ticks, std::string* why) {
    if (ws.Code(17) != 0) return *why = "Flush Start refused", false;
    if (!KRN_RunUntil([] { return GIM_FlushStatus.Status == MIC_FLUSH_COMPLETE; }, max_ticks))
        return *why = "the flush did not complete", false;
    if (ws.Code(18) != 0) return *why = "Flush End refused", false;
    return true;
}

// "Img Start" of image `id` with the road's tags and `more` (a count and
// their hex) after them; its error code.
struct Tags {
    u8 count = 0;
    const char* hex = "";
};
inline u16 ImgStart(Workstation& ws, u16 id, Tags more = {}) {
    Bytes start = {static_cast<u8>(id >> 8), static_cast<u8>(id), 0, static_cast<u8>(kImageTagCount + more.count), 0x0D};
    for (const char* hex : {kImageTags, more.hex}) {
        const Bytes tags = Hex(hex);
        start.insert(start.end(), tags.begin(), tags.end());
    }
    return ws.Code(1280, start);
}

struct Job {
    u16 final_status = 0;                       // the image's last status before Img End
    std::vector<std::pair<u16, u16>> changes;   // each new (status, GUI) pair seen between waits
    u16 end_code = 0xFFFF;                      // Img End's error code
};

// One image from Img Start to Img End; false with the reason in *why when
// the road stopped before the image ended (complete or error).
inline bool Image(Workstation& ws, u16 id, UNSIGNED max_ticks, Job* job, std::string* why, Tags more = {}) {
    if (ImgStart(ws, id, more) != 0) return *why = "Img Start refused", false;
    auto seen = [job, id] {
        GIM_TaskInfo* t = Task(id);
        if (t == nullptr) return std::pair<u16, u16>{0, 0};
        const std::pair<u16, u16> now{t->status.Status, t->status.GuiStatus};
        if (job->changes.empty() || job->changes.back() != now) job->changes.push_back(now);
        return now;
    };
    if (!KRN_RunUntil([&] { return seen().second == 368 || seen().first == GIM_IMAGE_ERROR; }, max_ticks))
        return *why = "the image never waited for its parameters", false;
    if (seen().first != GIM_IMAGE_ERROR && ws.Code(1282, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id), 0, 0x0C}) != 0)
        return *why = "Img Params refused", false;
    const bool ended = KRN_RunUntil(
        [&] {
            const u16 s = seen().first;
            return s == MIC_IMAGE_COMPLETE || s == GIM_IMAGE_ERROR;
        },
        max_ticks);
    job->final_status = seen().first;
    if (!ended) return *why = "the image did not end", false;
    if (job->final_status == GIM_IMAGE_ERROR) {
        // An error waits for the workstation's cancel before the image ends.
        ws.Code(1283, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id)});
        KRN_RunUntil([&] { return seen().first == MIC_IMAGE_COMPLETE; }, max_ticks);
    }
    job->end_code = ws.Code(1281, Bytes{static_cast<u8>(id >> 8), static_cast<u8>(id)});
    return true;
}

}  // namespace roada
