// What a head request's completion handed back, for the tests that wait on
// one completion at a time: each callback keeps its values and marks it done.
#pragma once
#include <string>
#include <utility>
#include <vector>

#include "Platform/Types.h"

namespace head_result {

struct Result {
    bool done = false;
    u16 status = 0;
    std::string text;
    u32 word = 0;
    u32 length = 0;
    std::pair<u32, u32> where;
    std::vector<u8> block;
    std::string specifier;
};
inline Result g_r;

inline void OnProperty(u16 status, void*, u32 id, u32 slot, const char* value, u32 length) {
    g_r.status = status;
    g_r.text = value != nullptr ? value : "";
    g_r.length = length;
    g_r.where = {id, slot};
    g_r.done = true;
}
inline void OnWritten(u16 status, void*, u32 id, u32 slot, const char* text, u32 length) {
    g_r.status = status;
    g_r.text = text != nullptr ? std::string(text, length) : "";
    g_r.length = length;
    g_r.where = {id, slot};
    g_r.done = true;
}
inline void OnStatus(u16 status, void*) {
    g_r.status = status;
    g_r.done = true;
}
inline void OnWord(u16 status, void*, u16 word) {
    g_r.status = status;
    g_r.word = word;
    g_r.done = true;
}
inline void OnBlock(u16 status, void*, const char* specifier, const u8* block, u16 length) {
    g_r.status = status;
    g_r.specifier = specifier != nullptr ? specifier : "";
    g_r.block.assign(block, block + (block != nullptr ? length : 0));
    g_r.done = true;
}

}  // namespace head_result
