// Head parameters: table 54 "ehi", the five mirrored tables, the load from
// the head's parameter memory into them and the writes back to the head.
#include <cstdio>
#include <cstring>

#include "Board/PPC/PPC.h"
#include "Core/MON/MON.h"
#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"
#include "Head/EHI/EHIPRMTAB.h"
#include "Prd/PRD.h"

namespace {

const u16 F_TstkDefault = 540;
const u16 F_TstkMin = 0;
const u16 F_TstkMax = 65535;
const u32 F_BaudDefault = 115200;
const u32 F_BaudMin = 0;
const u32 F_BaudMax = 4294967295u;
const u8 F_ProtocolDefault = 1;

const PRM_ParamDef F_Table54[] = {
    {EHI_KEY_TSTK, &PRM_StorageDefault, PRM_TYPE_U16, 1, 1, &F_TstkDefault, &F_TstkMax, &F_TstkMin, "tstk", "minutes",
     nullptr, PRM_ACCESS_ALWAYS, 1, nullptr},
    {EHI_KEY_BAUD, &PRM_StorageDefault, PRM_TYPE_U32, 1, 1, &F_BaudDefault, &F_BaudMax, &F_BaudMin, "baud", nullptr,
     nullptr, PRM_ACCESS_ALWAYS, 1, nullptr},
    {EHI_KEY_PROTOCOL, &PRM_StorageDefault, PRM_TYPE_BOOL, 1, 1, &F_ProtocolDefault, nullptr, nullptr, "protocol",
     nullptr, nullptr, PRM_ACCESS_ALWAYS, 1, nullptr},
    {0},
};

// Parameter image, little-endian as the head keeps it.
struct F_Image {
    u8 g0b0[62];
    u8 g0b1[96];
    u8 g1b0[16];
    u8 g1b1[12];
    u8 g2[16 * 116];
    u8 g8[16 * 10];
    u8 g7[288];
};
F_Image F_Img;

u8* F_ImageFor(u32 group, u32 block) {
    switch (group) {
        case 0: return block == 0 ? F_Img.g0b0 : F_Img.g0b1;
        case 1: return block == 0 ? F_Img.g1b0 : F_Img.g1b1;
        case 2: return F_Img.g2;
        case 7: return F_Img.g7;
        case 8: return F_Img.g8;
        default: return nullptr;
    }
}
u32 F_Stride(u32 group) {
    switch (group) {
        case 2: return 116;
        case 8: return 10;
        case 0:
        case 1:
        case 7: return 0;
        default: EHI_Fatal(EHI_ERR_SOFTWARE, "Unknown parameter group requeseted from head ", "EHIPRM", __LINE__);
    }
}

struct F_LoadRow {
    u32 group;
    u32 block;
    u8 copy;
    u8 bytes;
    u16 reads;
    u8 new_block;
};
F_LoadRow F_Load[55];
u32 F_LoadRows = 0;

void F_LoadTableBuild() {
    F_LoadRows = 0;
    auto add = [](u32 g, u32 b, u8 c, u8 bytes, u16 reads, u8 nb) { F_Load[F_LoadRows++] = {g, b, c, bytes, reads, nb}; };
    add(0, 0, 1, 12, 5, 1);
    add(0, 0, 1, 2, 1, 0);
    add(0, 1, 1, 12, 8, 1);
    add(1, 0, 1, 12, 1, 1);
    add(1, 0, 1, 4, 1, 0);
    add(1, 1, 1, 12, 1, 1);
    for (u8 c = 1; c <= 16; ++c) {
        add(2, 0, c, 12, 9, 1);
        add(2, 0, c, 8, 1, 0);
    }
    for (u8 c = 1; c <= 16; ++c) add(8, 0, c, 10, 1, 1);
    add(7, 0, 1, 12, 24, 1);
}

struct F_LoadState {
    u8 running;
    u32 group;
    u32 row;
    u32 counter;
    u32 offset;
    u32 start_us;
    u32 reads_us;
    EHI_CbStatus callback;
    void* context;
    u32 reads;  // for tests
};
F_LoadState F_LS;

bool F_RowWanted(u32 row) { return F_LS.group == 9 || F_Load[row].group == F_LS.group; }

void F_LoadAnswer(u16 status, void* context, const u32* values, u16 size);

u16 F_LoadSendCurrent() {
    const F_LoadRow& r = F_Load[F_LS.row];
    ++F_LS.reads;
    return EHIAP0_MemoryRead(static_cast<u8>(r.group), static_cast<u8>(r.block), r.copy, r.bytes,
                             static_cast<u16>(F_LS.offset), nullptr, F_LoadAnswer);
}

u8 F_LoadCompleted = 0;

void F_LoadEnd(u16 status) {
    F_LS.running = 0;
    if (status == 0 && F_LS.group == 9) F_LoadCompleted = 1;
    if (F_LS.callback != nullptr) F_LS.callback(status, F_LS.context);
}

// Stores one map row's values from the image.
void F_ValueStore(const EHI_ParameterMapRow& m, u32 copy, const u8* base) {
    const u8* p = base + m.offset + copy * F_Stride(m.group);
    const u16 element_copy = static_cast<u16>(copy);
    auto write = [&](const void* v, u16 len) {
        if (m.copies <= 1) PRM_KeyWriteNoCheck(m.key, v, len);
        else PRM_KeyElementWriteNoCheck(m.key, element_copy, 0, v, len);
    };
    if (m.kind == 2) {
        char text[64];
        u32 n = 0;
        for (; n < m.size && n < sizeof text - 1; ++n) {
            text[n] = static_cast<char>(p[2 * n]);
            if (text[n] == 0) break;
        }
        text[n] = 0;
        write(text, static_cast<u16>(std::strlen(text) + 1));
    } else if (m.kind == 1) {
        const u16 raw = static_cast<u16>(p[0] | (p[1] << 8));
        const s32 v = m.is_signed ? static_cast<s32>(static_cast<s16>(raw)) : static_cast<s32>(raw);
        write(&v, 4);
    } else if (m.size == 4) {
        const u32 v = static_cast<u32>(p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<u32>(p[3]) << 24));
        write(&v, 4);
    } else {
        const u16 v = static_cast<u16>(p[0] | (p[1] << 8));
        write(&v, 2);
    }
}

u32 F_StoredValues = 0;

void F_ImageToStore(u32 group) {
    F_StoredValues = 0;
    for (const EHI_ParameterMapRow& m : EHIPRM_Map) {
        if (m.key == 0 || (group != 9 && m.group != group)) continue;
        const u8* base = F_ImageFor(m.group, m.block);
        for (u32 c = 0; c < m.copies; ++c) {
            F_ValueStore(m, c, base);
            ++F_StoredValues;
        }
        NU_Sleep(1);
    }
}

void F_LoadAnswer(u16 status, void*, const u32* values, u16 size) {
    if (!F_LS.running) return;
    if (status != 0) {
        F_LoadEnd(status);
        return;
    }
    const F_LoadRow& r = F_Load[F_LS.row];
    u8* image = F_ImageFor(r.group, r.block);
    const u32 stride = r.group == 2 ? 116u : (r.group == 8 ? 10u : 0u);
    u8* dest = image + (r.copy - 1) * stride + F_LS.offset;
    // Every 4 bytes one value, a last pair one 16-bit value; the image keeps
    // them little-endian.
    for (u16 i = 0, k = 0; i < size; ++k) {
        const u32 v = values[k];
        const u16 n = (size - i) >= 4 ? 4 : 2;
        for (u16 b = 0; b < n; ++b) dest[i + b] = static_cast<u8>(v >> (8 * b));
        i = static_cast<u16>(i + n);
    }
    if (F_LS.counter < r.reads) {
        ++F_LS.counter;
    } else {
        u32 next = F_LS.row + 1;
        while (next < F_LoadRows && !F_RowWanted(next)) ++next;
        if (next >= F_LoadRows) {
            F_LS.reads_us = PPC_MicrosecondsGet();
            F_ImageToStore(F_LS.group);
            const u32 end = PPC_MicrosecondsGet();
            VBS_Printf(EHI_VBS_DEBUG, "BlockLoad time = %ld ParamUpdate = %ld\n",
                       static_cast<long>(F_LS.reads_us - F_LS.start_us), static_cast<long>(end - F_LS.reads_us));
            F_LoadEnd(0);
            return;
        }
        const u8 old_bytes = r.bytes;
        if (F_Load[next].new_block) F_LS.counter = 1;
        else ++F_LS.counter;
        F_LS.row = next;
        F_LS.offset = old_bytes * (F_LS.counter - 1);
        if (F_Load[next].new_block) F_LS.offset = 0;
        const u16 st = F_LoadSendCurrent();
        if (st != 0) F_LoadEnd(st);
        return;
    }
    F_LS.offset = r.bytes * (F_LS.counter - 1);
    const u16 st = F_LoadSendCurrent();
    if (st != 0) F_LoadEnd(st);
}

// ---- Writes ----------------------------------------------------------------------
// One record per changed parameter. A write that comes while another is at the
// head waits in a queue and starts when that one has ended, so that writes
// typed (or made) one after the other all reach the head in order.
struct F_Write {
    const EHI_ParameterMapRow* row;
    u16 words[32];
    u32 value;
    u16 count;
    u16 step;
    u8 copy;
    u8 skip_store;             // a media data block write stores the head's block once, at its end
    u32 monitor;               // the monitor command to end, or PRM_CALLBACK_NO_CONTEXT
    EHI_CbStatusFwd done;      // the registered completion the write took, or none
    void* done_context;
    F_Write* next;
};
F_Write* F_Cur = nullptr;     // the write at the head
F_Write* F_First = nullptr;   // writes waiting for it
F_Write* F_Last = nullptr;

// The pending-completion registrations: the next change that goes to the head
// from the task that registered takes it. The change routine runs in the
// writer's task, so one registration per task keeps two tasks writing at once
// (the monitor, the link, the media handler) from taking each other's.
struct F_Registration {
    NU_TASK* task;  // the registering task (null outside a task)
    EHI_CbStatusFwd done;  // null: free
    void* context;
};
constexpr u32 F_REGISTRATIONS = 16;
F_Registration F_Registrations[F_REGISTRATIONS];

NU_TASK* F_Task() { return NU_Current_Task_Pointer(); }

// The calling task's registration (under the lock), or null.
F_Registration* F_RegistrationOwn() {
    NU_TASK* const task = F_Task();
    for (F_Registration& r : F_Registrations)
        if (r.done != nullptr && r.task == task) return &r;
    return nullptr;
}

void F_WriteStep(u16 status, void* context);

F_Write* F_WriteNew() {
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_Write), NU_SUSPEND) != 0 || area == nullptr)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHIPRM write record", "EHIPRM", __LINE__);
    std::memset(area, 0, sizeof(F_Write));
    return static_cast<F_Write*>(area);
}

// Starts the next waiting write, if the head is free.
void F_WriteNext() {
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    F_Write* w = nullptr;
    if (F_Cur == nullptr && F_First != nullptr) {
        w = F_First;
        F_First = w->next;
        if (F_First == nullptr) F_Last = nullptr;
        w->next = nullptr;
        F_Cur = w;
    }
    NU_Control_Interrupts(level);
    if (w != nullptr) F_WriteStep(0, nullptr);
}

void F_WriteComplete(u16 status) {
    F_Write* w = F_Cur;
    F_Cur = nullptr;
    if (w == nullptr) return;
    const u32 monitor = w->monitor;
    const u16 copy = static_cast<u16>(w->copy - 1u);
    const EHI_CbStatusFwd done = w->done;
    void* context = w->done_context;
    UTL_BufferFree(w);
    if (monitor != PRM_CALLBACK_NO_CONTEXT) PRM_CommandChangeEnd(monitor, copy, status);
    else if (done == nullptr && status != 0) ERR_ErrorMonitorPrint(status, "Head parameter write");
    if (done != nullptr) done(status, context);
    F_WriteNext();
}

// Simulated head: each write made through the pending completion has its own
// record until its deferred completion has run. The change routine hands the
// record of the writing task's own key to the deferred call; any other change
// while records are live is not theirs and fails them.
struct F_SimWrite {
    NU_TASK* task;
    u16 key;
    u16 copy;
    u8 seen;      // the change routine has had the write's own change
    u8 calling;   // the writer is still in its call: it releases the record
    u8 finished;  // the completion has run
    u16 status;   // the failure the completion reports
    EHI_CbStatusFwd done;
    void* context;
    F_SimWrite* next;
};
F_SimWrite* F_SimWrites = nullptr;

void F_SimUnlink(F_SimWrite* w) {
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    for (F_SimWrite** at = &F_SimWrites; *at != nullptr; at = &(*at)->next)
        if (*at == w) {
            *at = w->next;
            break;
        }
    NU_Control_Interrupts(level);
}

void F_SimComplete(void* data, void*, void*) {
    F_SimWrite* w = static_cast<F_SimWrite*>(data);
    F_SimUnlink(w);
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    const EHI_CbStatusFwd done = w->done;
    void* const context = w->context;
    const u16 status = w->status;
    const bool keep = w->calling != 0;
    w->finished = 1;
    NU_Control_Interrupts(level);
    if (!keep) UTL_BufferFree(w);
    if (done != nullptr) done(status, context);
}

void F_SimChanged(u16 key, u16 copy) {
    NU_TASK* const task = F_Task();
    F_SimWrite* own = nullptr;
    bool any = false;
    INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    for (F_SimWrite* w = F_SimWrites; w != nullptr; w = w->next) {
        any = true;
        if (own == nullptr && w->task == task && w->seen == 0 && w->key == key && w->copy == copy) own = w;
    }
    if (own != nullptr) own->seen = 1;
    NU_Control_Interrupts(level);
    if (!any) return;
    if (own != nullptr) {
        // A busy simulated head leaves the write without its completion: the write returns the refusal.
        const u16 st = EHISIM_Defer(own, nullptr, nullptr, F_SimComplete);
        if (st != 0) {
            own->seen = 0;
            own->status = st;
        }
        return;
    }
    // Before the print, which may let a completion run.
    level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    for (F_SimWrite* w = F_SimWrites; w != nullptr; w = w->next) w->status = EHI_ERR_SOFTWARE;
    NU_Control_Interrupts(level);
    VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "ERROR!  Parameter write occurred during media block write!\n");
}

void F_WriteStep(u16 status, void*) {
    if (status != 0 || F_Cur == nullptr) {
        F_WriteComplete(status);
        return;
    }
    F_Write& w = *F_Cur;
    const EHI_ParameterMapRow& m = *w.row;
    u16 st = 0;
    if (m.kind == 2 && w.step < w.count) {
        st = EHIAP0_MemoryWrite(static_cast<u8>(m.group), static_cast<u8>(m.block), w.copy,
                                static_cast<u16>(m.offset + 2 * w.step), 2, w.words[w.step], nullptr, F_WriteStep);
        ++w.step;
    } else if (m.kind != 2 && w.step == 0) {
        const u32 size = (m.kind == 0 && m.size == 4) ? 4u : 2u;
        st = EHIAP0_MemoryWrite(static_cast<u8>(m.group), static_cast<u8>(m.block), w.copy, m.offset, size, w.value,
                                nullptr, F_WriteStep);
        w.step = 1;
    } else if (w.step != 0xFFFF && !w.skip_store) {
        w.step = 0xFFFF;
        st = EHIAP0_Store(static_cast<u8>(m.group), static_cast<u8>(m.block), nullptr, F_WriteStep);
    } else {
        F_WriteComplete(0);
        return;
    }
    if (st != 0) F_WriteComplete(st);
}

}  // namespace

u16 EHIPRM_TablesRegister(void) {
    // Every value of these is written to the head itself, which images by
    // them: not under whoever holds the head.
    for (const EHIPRM_Table& t : EHIPRM_Tables)
        if (PRM_RegisterTable(t.id, t.name, t.rows) == 0) PRM_TableReadersSet(t.id, PRD_HOLD_HEAD);
    return 0;
}
u16 EHIPRM_TablesUnregister(void) {
    for (const EHIPRM_Table& t : EHIPRM_Tables) PRM_UnregisterTable(t.id, t.name, t.rows);
    return 0;
}
// The stroke calibration's age limit is read at each ask whether one is due,
// which a plot makes: not under whoever holds the head.
u16 EHIPRM_Table54Register(void) {
    const u16 status = PRM_RegisterTable(54, "ehi", F_Table54);
    return status != 0 ? status : PRM_TableReadersSet(54, PRD_HOLD_HEAD);
}

u16 EHIPRM_Accessible(u16 key, u8* hidden, u32) {
    u8 h = 0;
    switch (key) {
        case 404:
        case 405: h = EHI_Core.stroke_in_hdm; break;
        case 419:
        case 420:
        case 4707:
        case 4710:
        case 4711:
        case 4712:
        case 4713:
        case 4723:
        case 4724: h = 1; break;
        case 425: h = EHI_Core.fw_195 ? 0 : 1; break;
        case 4721:
        case 4722: h = EHI_Core.stroke_in_hdm ? 0 : 1; break;
        case 4725: h = EHI_Core.image_mode_supported ? 0 : 1; break;
        default: break;
    }
    if (hidden != nullptr) *hidden = h;
    return 0;
}

u16 EHIPRM_LoadStart(EHI_CbStatus callback, void* context, u32 group) {
    if (F_LS.running) return EHI_ERR_LOAD_BUSY;
    if (callback == nullptr) EHI_Fatal(EHI_ERR_SOFTWARE, "Null callback pointer passed", "EHIPRM", __LINE__);
    if (group > 9) return EHI_ERR_GROUP_UNKNOWN;
    F_LoadTableBuild();
    F_LS = F_LoadState{};
    F_LS.running = 1;
    if (group == 9) F_LoadCompleted = 0;
    F_LS.group = group;
    F_LS.callback = callback;
    F_LS.context = context;
    F_LS.start_us = PPC_MicrosecondsGet();
    F_LS.counter = 1;
    F_LS.offset = 0;
    u32 row = 0;
    while (row < F_LoadRows && !F_RowWanted(row)) ++row;
    if (row >= F_LoadRows) {
        F_LS.running = 0;
        return EHI_ERR_GROUP_UNKNOWN;
    }
    F_LS.row = row;
    const u16 st = F_LoadSendCurrent();
    if (st != 0) F_LS.running = 0;
    return st;
}
u32 EHIPRM_LoadReadsGet(void) { return F_LS.reads; }
u32 EHIPRM_StoredValuesGet(void) { return F_StoredValues; }

namespace {
// Queues a change for the head: `done` (with its context) is the completion
// the write answers, or none; without `store` the head's block is not stored
// after it (a media data block write stores once, at its end).
u16 F_HeadWriteQueue(u16 key, const void* value, u16 size, u16 copy, u32 argument, EHI_CbStatusFwd done,
                     void* context, bool store) {
    const bool monitor = argument != PRM_CALLBACK_NO_CONTEXT;
    const EHI_ParameterMapRow* row = nullptr;
    for (const EHI_ParameterMapRow& m : EHIPRM_Map)
        if (m.key == key) row = &m;
    if (row == nullptr) {
        if (!monitor) return EHI_ERR_CHANGED_UNKNOWN;
        PRM_CommandChangeEnd(argument, copy, EHI_ERR_CHANGED_UNKNOWN);
        return PRM_CALLBACK_ENDS_COMMAND;
    }
    if (key / 100 == 47 && row->copies > 1) EHIMDB_SlotMark(copy, key);
    F_Write* w = F_WriteNew();
    w->row = row;
    w->copy = static_cast<u8>(copy + 1);
    w->monitor = argument;
    w->done = done;
    w->done_context = context;
    w->skip_store = store ? 0 : 1;
    if (row->kind == 2) {
        const char* text = static_cast<const char*>(value);
        // Every character position of the field is written, zeros past the end.
        w->count = row->size;
        const std::size_t n = strnlen(text, size);
        for (u16 i = 0; i < row->size && i < 32; ++i) w->words[i] = i < n ? static_cast<u8>(text[i]) : 0;
    } else if (row->kind == 1 || size == 2) {
        s32 v = 0;
        if (size == 4) std::memcpy(&v, value, 4);
        else {
            u16 h = 0;
            std::memcpy(&h, value, 2);
            v = h;
        }
        w->value = static_cast<u16>(v);
    } else {
        std::memcpy(&w->value, value, 4);
    }
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    if (F_Last != nullptr) F_Last->next = w;
    else F_First = w;
    F_Last = w;
    NU_Control_Interrupts(level);
    F_WriteNext();
    return monitor ? PRM_CALLBACK_ENDS_COMMAND : 0;
}
}  // namespace

u16 EHIPRM_HeadWrite(u16 key, const void* value, u16 size, u16 copy, u16, u32 argument) {
    const bool monitor = argument != PRM_CALLBACK_NO_CONTEXT;
    if (EHI_OnlineProtocol0Check() != 0) {
        if (EHI_Core.mode == EHI_MODE_SIMULATE) F_SimChanged(key, copy);
        return 0;  // only the stored value changed; the monitor ends its command
    }
    EHI_CbStatusFwd done = nullptr;
    void* context = nullptr;
    if (!monitor) {
        // The writing task's registered completion belongs to this change.
        const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
        if (F_Registration* r = F_RegistrationOwn()) {
            done = r->done;
            context = r->context;
            *r = F_Registration{};
        }
        NU_Control_Interrupts(level);
    }
    return F_HeadWriteQueue(key, value, size, copy, argument, done, context, true);
}

u16 EHIPRM_CompletionRegister(EHI_CbStatusFwd done, void* context) {
    if (done == nullptr) EHI_Fatal(EHI_ERR_SOFTWARE, "Null callback pointer passed", "EHIPRM", __LINE__);
    u16 st = EHI_ERR_SOFTWARE;
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    if (F_RegistrationOwn() == nullptr) {
        for (F_Registration& r : F_Registrations)
            if (r.done == nullptr) {
                r = F_Registration{F_Task(), done, context};
                st = 0;
                break;
            }
    }
    NU_Control_Interrupts(level);
    return st;
}

u8 EHIPRM_CompletionClear(void* context) {
    u8 cleared = 0;
    const INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    F_Registration* r = F_RegistrationOwn();
    if (r != nullptr && r->context == context) {
        *r = F_Registration{};
        cleared = 1;
    }
    NU_Control_Interrupts(level);
    return cleared;
}

u16 EHIPRM_HeadChangedText(u32 group, u32 block, u32 copy, u32 item, const char* text) {
    for (const EHI_ParameterMapRow& m : EHIPRM_Map) {
        if (m.group != group || m.block != block || m.offset != item) continue;
        if (m.key == 0 || m.kind != 2) return EHI_ERR_CHANGED_UNKNOWN;
        char value[64];
        std::snprintf(value, sizeof value, "%.*s", static_cast<int>(m.size), text);
        const u16 element_copy = static_cast<u16>(copy > 0 ? copy - 1 : 0);
        return PRM_KeyElementWriteNoCheck(m.key, element_copy, 0, value, static_cast<u16>(std::strlen(value) + 1));
    }
    return EHI_ERR_CHANGED_UNKNOWN;
}

u16 EHIPRM_HeadChanged(u32 group, u32 block, u32 copy, u32 item, u32 value) {
    for (const EHI_ParameterMapRow& m : EHIPRM_Map) {
        if (m.group != group || m.block != block || m.offset != item) continue;
        if (m.key == 0) return EHI_ERR_CHANGED_UNKNOWN;
        const u16 element_copy = static_cast<u16>(copy > 0 ? copy - 1 : 0);
        if (m.key / 100 == 47 && m.copies > 1 && element_copy < 16) EHIMDB_SlotMark(element_copy, m.key);
        if (m.kind == 1) {
            const s32 v = m.is_signed ? static_cast<s16>(value) : static_cast<s32>(value & 0xFFFFu);
            return m.copies <= 1 ? PRM_KeyWriteNoCheck(m.key, &v, 4)
                                 : PRM_KeyElementWriteNoCheck(m.key, element_copy, 0, &v, 4);
        }
        if (m.size == 4) {
            return m.copies <= 1 ? PRM_KeyWriteNoCheck(m.key, &value, 4)
                                 : PRM_KeyElementWriteNoCheck(m.key, element_copy, 0, &value, 4);
        }
        const u16 w = static_cast<u16>(value);
        return m.copies <= 1 ? PRM_KeyWriteNoCheck(m.key, &w, 2)
                             : PRM_KeyElementWriteNoCheck(m.key, element_copy, 0, &w, 2);
    }
    return EHI_ERR_CHANGED_UNKNOWN;
}

u8 EHIPRM_LoadCompleted(void) { return F_LoadCompleted; }

// The head's laser-on time in seconds: the one 32-bit value of the HDP block
// that has no stored parameter of its own (zero until a load has filled it).
u32 EHIPRM_LaserOnTimeGet(void) {
    const u8* b = F_Img.g1b0 + 4;
    return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
           static_cast<u32>(b[3]) << 24;
}

u16 EHIPRM_HeadWriteNotify(u16 key, const void* value, u16 size, u16 copy, u8 store, EHI_CbStatusFwd done,
                           void* context) {
    if (done == nullptr) EHI_Fatal(EHI_ERR_SOFTWARE, "Null callback pointer passed", "EHIPRM", __LINE__);
    const u16 online = EHI_OnlineProtocol0Check();
    if (online != 0) return online;
    // The write record carries the completion itself: nothing is left in
    // shared state for a change from another task to take.
    return F_HeadWriteQueue(key, value, size, copy, PRM_CALLBACK_NO_CONTEXT, done, context, store != 0);
}

u16 EHIPRM_SimWriteNotify(u16 key, u8 per_slot, u16 copy, const void* value, u16 size, EHI_CbStatusFwd done,
                          void* context) {
    if (done == nullptr || key == 0) EHI_Fatal(EHI_ERR_SOFTWARE, "Null callback pointer passed", "EHIPRM", __LINE__);
    if (F_Cur != nullptr) return EHI_ERR_SOFTWARE;
    void* area = nullptr;
    if (UTL_BufferAlloc(&area, sizeof(F_SimWrite), NU_NO_SUSPEND) != 0 || area == nullptr) return EHI_ERR_OVERFLOW;
    F_SimWrite* w = static_cast<F_SimWrite*>(area);
    *w = F_SimWrite{F_Task(), key, static_cast<u16>(per_slot ? copy : 0), 0, 1, 0, 0, done, context, nullptr};
    INT level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    w->next = F_SimWrites;
    F_SimWrites = w;
    NU_Control_Interrupts(level);
    u16 st = per_slot ? PRM_KeyElementWriteSilent(key, copy, 0, value, size) : PRM_KeyWriteSilent(key, value, size);
    // A value the store took must have reached the change routine.
    level = NU_Control_Interrupts(NU_DISABLE_INTERRUPTS);
    w->calling = 0;
    const bool seen = w->seen != 0, finished = w->finished != 0;
    if (st == 0 && !seen) st = w->status != 0 ? w->status : static_cast<u16>(EHI_ERR_SOFTWARE);
    if (st != 0 && seen) w->done = nullptr;  // a refused write is answered by its return alone
    NU_Control_Interrupts(level);
    if (!seen) {
        F_SimUnlink(w);
        UTL_BufferFree(w);
    } else if (finished) {
        UTL_BufferFree(w);  // its completion ran while the writer was still here
    }
    return st;
}
