// What the media handler answers a fetcher or load-table request with, kept
// in order: each message's kind and its state code (an error's own code).
#pragma once
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"

namespace fetch_test {

struct Event {
    u16 kind, code;
};
inline std::vector<Event> g_events;
inline void Requester(MSG_Message* m, UNSIGNED) {
    Event e{};
    MSG_TypeGet(m, &e.kind);
    MSG_StateCodeGet(m, &e.code);
    if (e.kind == MSG_KIND_ERROR) e.code = ERR_ParamErrorCodeGet(MSG_ErrorMessageToError(m));
    g_events.push_back(e);
    MSG_Release(m);
}

}  // namespace fetch_test
