// Every input a status group watches, forced at the plant to its healthy
// state: with the boards' simulation off, the machine's supervision then
// finds nothing wrong until a test changes one of them.
#pragma once
#include <string>

#include "Board/IOS/IOS.h"
#include "Core/SST/SST.h"

inline void StatusInputsHealthy() {
    for (SST_StatusGroup* g = SST_GroupFirst(); g != nullptr; g = g->next) {
        for (const SST_FlagDef* f = g->flags; f != nullptr && f->name != nullptr; ++f) {
            for (const SST_MasterRow* m = SST_MasterRows; m->name != nullptr; ++m) {
                if (std::string(m->name) != f->name) continue;
                if (m->kind == SST_KIND_DIGITAL_INPUT) IOS_SimPointForce(f->name, static_cast<u8>(f->high));
                if (m->kind == SST_KIND_ANALOG_INPUT) IOS_SimGroupForce(f->name, (f->low + f->high) / 2);
            }
        }
    }
}
