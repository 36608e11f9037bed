// What the media handler answers a fetcher or load-table request with, kept
// in order: each message's kind and its state code (an error's own code);
// and the fault a processor stands in.
#pragma once
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Media/MDH/MDH.h"

namespace fetch_test {

struct Event {
    u16 kind, code;
    u32 reason;  // a cancelled, aborted or released command's reason
};
inline std::vector<Event> g_events;
inline void Requester(MSG_Message* m, UNSIGNED) {
    Event e{};
    MSG_TypeGet(m, &e.kind);
    MSG_StateCodeGet(m, &e.code);
    if (e.kind == MSG_KIND_ERROR) e.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    if (e.kind == MSG_KIND_STATE && (e.code == MDH_CTL_CANCELLED || e.code == MDH_CTL_ABORTED || e.code == MDH_CTL_RELEASED))
        MSG_StateParamGet(m, 0, &e.reason);
    g_events.push_back(e);
    MSG_Release(m);
}

// The processor's fault code (0 for none) and, when asked, its buttons.
inline u16 FaultCode(u16 processor, u32* buttons = nullptr) {
    u16 code = 0;
    u32 b = 0;
    MDHCORE_FaultGet(processor, &code, &b);
    if (buttons != nullptr) *buttons = b;
    return ERR_ParamErrorCodeGet(code);
}

}  // namespace fetch_test
