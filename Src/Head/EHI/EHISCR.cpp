// Console scripts: one script at a time types its lines into the head's text
// console through the redirect mode and judges the replies with the line
// collector. The access semaphore "EHIPACC" serialises the operations; the
// step timer "EHIRTMR" only posts.
#include <cstdlib>
#include <cstring>

#include "Core/VBS/VBS.h"
#include "Head/EHI/EHICORE.h"

namespace {

// Runs short console scripts against the head without blocking the caller once the access
// semaphore is taken. An EHICON_ call checks its arguments, takes the semaphore, fills the shared
// context F_C and posts F_ScriptStart. That saves the redirect handlers, installs F_Collect and
// sets the redirect mode. F_RunStep then sends one line per step, and a matched reply or the step
// timer posts the end to F_StepDone, which starts the next step or finishes. F_Finish puts the
// handlers and mode back before the completion function releases the semaphore and calls the
// caller.
typedef void (*F_Done)(u16 status, const char* text, u32 length);

struct F_Context {
    F_Done done;
    const EHI_ConStep* script;
    EHI_ConStep steps[4];  // a copy: the property read's pattern is filled in
    EHI_RedirectTextHandler saved_text;
    EHI_RedirectEventHandler saved_event;
    u32 saved_mode;
    u16 step;
    u32 generation;  // a line or a time-out of an earlier step is not this one's
    u16 retry_status;  // a step's end the full deferred-answer queue refused
    u32 retry_generation;
    EHI_ConCollector collector;
    char captured[EHI_CON_LINE + 1];
    u32 captured_length;
    // The caller's side.
    void* context;
    void* callback;
    u32 property;
    u32 slot;
    char* buffer;
    u32 size;
    const char* text;
    u32 length;
};

// One context serves all scripts, so its caller fields may be filled only while F_Access is held.
F_Context F_C;
NU_SEMAPHORE F_Access;
NU_TIMER F_Timer;
bool F_Ready = false;

void F_StepDone(void* data, void*, void*);

// Generation goes in the upper half and status in the lower 16 bits: generation 3 with status 5
// travels as 0x00030005.
void F_PostStep(u16 status, u32 generation) {
    // The deferred call carries the status and the step it belongs to.
    const UNSIGNED packed = (static_cast<UNSIGNED>(generation) << 16) | status;
    if (EHISIM_DeferNoWait(reinterpret_cast<void*>(packed), nullptr, nullptr, F_StepDone) == 0) return;
    // The deferred-answer queue is full: the step timer posts the end again a
    // tick later, so the script (and the access semaphore) is never left waiting.
    F_C.retry_status = status;
    F_C.retry_generation = generation;
    // Nucleus resets a timer only while it is disabled, hence the disable before each reset. The
    // retry takes over the step's own time-out, which is no longer needed because the step has
    // already ended.
    NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
    NU_Reset_Timer(&F_Timer, [](UNSIGNED) { F_PostStep(F_C.retry_status, F_C.retry_generation); }, 1, 0,
                   NU_ENABLE_TIMER);
}

// Needs the values saved by F_ScriptStart. The mode request gets an empty callback because nothing
// waits for its answer, and a refusal is only logged.
void F_Restore() {
    NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
    EHI_Core.redirect_handler = F_C.saved_text;
    EHI_Core.redirect_event_handler = F_C.saved_event;
    F_C.collector.collecting = 0;
    if (YEH_RedirectMode(static_cast<u16>(F_C.saved_mode), nullptr, [](u16, void*) {}) != 0)
        VBS_Printf(VBS_SERVICE | EHI_SUBSYSTEM_ID, "Could not restore redirection mode!\n");
}

// Raising the generation first makes step ends still in the queue stale. The handlers must be back
// before done releases the semaphore, or the next script would save F_Collect as the handler to
// restore.
void F_Finish(u16 status, const char* text, u32 length) {
    ++F_C.generation;
    F_Restore();
    F_C.done(status, text, length);
}

void F_Collect(const u8* bytes, u16 count) {
    if (!F_C.collector.collecting) return;
    u8 done = 0;
    u32 start = 0, length = 0;
    const u16 st = EHI_ConCollectorFeed(&F_C.collector, bytes, count, &done, &start, &length);
    if (!done) return;
    // A step with group 0 captures nothing and leaves an earlier step's text in place, while a
    // later step with a group overwrites it.
    if (st == 0 && F_C.collector.group != 0) {
        std::memcpy(F_C.captured, F_C.collector.line + start, length);
        F_C.captured[length] = 0;
        F_C.captured_length = length;
    }
    // The end is posted rather than handled here, so the next step starts from the deferred-answer
    // task and not from inside the head's text handler.
    F_PostStep(st, F_C.generation);
}

// Success does not end the step, since sending is not the reply: the collector or the time-out
// does that. A send failure ends the whole script.
void F_Sent(u16 status, void*) {
    if (status == 0) {
        VBS_Printf(EHI_VBS_DEBUG, "Command successfully sent to the head\n");
        return;
    }
    F_Finish(status, nullptr, 0);
}

void F_RunStep() {
    const EHI_ConStep& s = F_C.steps[F_C.step];
    // The collector starts before the line is sent so that a quick reply is not lost.
    EHI_ConCollectorStart(&F_C.collector, s.success, s.group);
    // The step holds the address of a text pointer, so the line is looked up when the step runs.
    const char* line = *s.command;
    const u16 st = YEH_RedirectReceive(reinterpret_cast<const u8*>(line), static_cast<u16>(std::strlen(line)), nullptr,
                                       F_Sent);
    if (st != 0) {
        F_Finish(st, nullptr, 0);
        return;
    }
    VBS_Printf(EHI_VBS_DEBUG, "Transmitting redirected command to head\n");
    NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
    NU_Reset_Timer(
        &F_Timer,
        [](UNSIGNED) {
            VBS_Printf(EHI_VBS_DEBUG, "Redirection timeout\n");
            // The timer counts 20 ticks to the second, so a step limit of 5 seconds is 100 ticks.
            // The reschedule time of 0 makes it fire once.
            F_PostStep(EHI_ERR_RESPONSE_TIMEOUT, F_C.generation);
        },
        static_cast<UNSIGNED>(s.timeout_seconds) * 20u, 0, NU_ENABLE_TIMER);
}

void F_StepDone(void* data, void*, void*) {
    const UNSIGNED packed = reinterpret_cast<UNSIGNED>(data);
    const u16 status = static_cast<u16>(packed & 0xFFFF);
    // A reply and a time-out can both be queued for one step, say with generation 7. The first to
    // run raises it to 8 and the second is dropped here. Only the low 16 bits are compared because
    // the posted word carries no more.
    if (static_cast<u32>(packed >> 16) != (F_C.generation & 0xFFFFu) || F_C.done == nullptr) return;
    ++F_C.generation;
    NU_Control_Timer(&F_Timer, NU_DISABLE_TIMER);
    if (status != 0) {
        F_Finish(status, nullptr, 0);
        return;
    }
    VBS_Printf(EHI_VBS_DEBUG, "Command sequence %lu completed\n", static_cast<unsigned long>(F_C.step));
    ++F_C.step;
    // F_Launch closes the copied steps with a null command, which marks the end of the script.
    if (F_C.steps[F_C.step].command != nullptr) {
        F_RunStep();
        return;
    }
    // A script that captured nothing reports null text with status 0, so completions must accept
    // null on success.
    const u32 n = F_C.captured_length;
    F_Finish(0, n ? F_C.captured : nullptr, n);
}

void F_ModeSet(u16 status, void*) {
    if (status != 0) {
        VBS_Printf(EHI_VBS_EXPERT, "Failed to setup redirection\n");
        F_Finish(status, nullptr, 0);
        return;
    }
    F_RunStep();
}

void F_ScriptStart(void*, void*, void*) {
    // Saving comes before installing, as F_Restore puts back exactly these values.
    F_C.saved_text = EHI_Core.redirect_handler;
    F_C.saved_event = EHI_Core.redirect_event_handler;
    F_C.saved_mode = EHI_Core.redirect_mode;
    EHI_Core.redirect_handler = F_Collect;
    VBS_Printf(EHI_VBS_DEBUG, "Redirect handler installed\n");
    EHI_Core.redirect_event_handler = [](u16) {};
    VBS_Printf(EHI_VBS_DEBUG, "Redirect event handler installed\n");
    F_C.step = 0;
    // Cleared so that a script without a capture cannot hand over the text of the one before.
    F_C.captured_length = 0;
    const u16 st = YEH_RedirectMode(0, nullptr, F_ModeSet);
    if (st != 0) {
        VBS_Printf(EHI_VBS_EXPERT, "Failed to setup redirection\n");
        // The caller has already been told 0 by F_Launch, so from here on a failure can reach it
        // only through its callback.
        F_Finish(st, nullptr, 0);
    }
}

// On 0 the caller holds the semaphore and must see it released: by the completion function, by
// F_Launch when posting is refused, or by itself if it gives up earlier. The wait is at most 300
// ticks, and the flag merely selects the log text.
u16 F_Begin(bool property) {
    EHI_ConInitialize();
    const STATUS st = NU_Obtain_Semaphore(&F_Access, 300);
    if (st == NU_TIMEOUT) {
        VBS_Printf(EHI_VBS_EXPERT, property ? "Failed to obtain property access semaphore.\n"
                                            : "Failed to obtain redirection access semaphore.\n");
        return EHI_ERR_REDIRECT_ACCESS;
    }
    if (st != NU_SUCCESS) EHI_Fatal(EHI_ERR_SOFTWARE, "Failed to obtain semaphore", "EHISCR", __LINE__);
    return 0;
}

u16 F_Launch(const EHI_ConStep* script, F_Done done, const char* what, const char* failed) {
    F_C.done = done;
    u32 i = 0;
    // At most three steps are copied, so the closing null entry fits in the fourth place. The copy
    // lets a caller pass a script built on its own stack.
    for (; script[i].command != nullptr && i < 3; ++i) F_C.steps[i] = script[i];
    F_C.steps[i] = EHI_ConStep{nullptr, 0, 0, 0};
    VBS_Printf(EHI_VBS_DEBUG, "Initiating %s operation\n", what);
    ++F_C.generation;
    const u16 st = EHISIM_Defer(nullptr, nullptr, nullptr, F_ScriptStart);
    // On refusal the semaphore is given back here and the callback is not called, so the returned
    // status is the caller's only answer.
    if (st != 0) {
        VBS_Printf(EHI_VBS_DEBUG, "Releasing redirection access semaphore.\n");
        NU_Release_Semaphore(&F_Access);
        VBS_Printf(EHI_VBS_EXPERT, "Could not initiate %s operation.\n", failed);
    }
    return st;
}

void F_Release() { NU_Release_Semaphore(&F_Access); }

// ---- Completions -----------------------------------------------------------------------------
void F_ReflectDone(u16 status, const char* text, u32) {
    VBS_Printf(EHI_VBS_DEBUG, "Foc cal reflect sequence ended with status = %lu\n", static_cast<unsigned long>(status));
    F_Release();
    u32 value = 0;
    if (status == 0 && text != nullptr) {
        VBS_Printf(EHI_VBS_DEBUG, "Surface reflectivity read from head = '%s'\n", text);
        u16 size = 0;
        // Missing or unreadable text gives the value 0 and leaves the status as it was.
        if (EHI_PropertyTextParse(5, text, static_cast<u32>(std::strlen(text)), &value, &size) != 0) value = 0;
    }
    reinterpret_cast<YEH_CbWord>(F_C.callback)(status, F_C.context, static_cast<u16>(value));
}

void F_LaserDone(u16 status, const char*, u32) {
    VBS_Printf(EHI_VBS_DEBUG, "Focus laser mode sequence ended with status = %lu\n", static_cast<unsigned long>(status));
    F_Release();
    reinterpret_cast<YEH_CbStatus>(F_C.callback)(status, F_C.context);
}

void F_ReadDone(u16 status, const char* text, u32 length) {
    VBS_Printf(EHI_VBS_DEBUG, "RAROV property read sequence ended with status = %lu\n",
               static_cast<unsigned long>(status));
    F_Release();
    if (status == 0) {
        if (text == nullptr) length = 0;
        // The terminator needs a place too: a size of 8 takes 7 characters, and a length of 8
        // gives 9 > 8 and is refused with the buffer untouched.
        if (length + 1 > F_C.size) {
            status = EHI_ERR_BUFFER_OVERRUN;
        } else {
            if (length) std::memcpy(F_C.buffer, text, length);
            F_C.buffer[length] = 0;
            VBS_Printf(EHI_VBS_DEBUG, "RAROV property read = '%s'\n", F_C.buffer);
        }
    }
    reinterpret_cast<YEH_CbProperty>(F_C.callback)(status, F_C.context, F_C.property, F_C.slot,
                                                  status == 0 ? F_C.buffer : "", status == 0 ? length : 0);
}

// Hands back the caller's own text pointer, so that text has to stay valid until the callback.
void F_WriteDone(u16 status, const char*, u32) {
    VBS_Printf(EHI_VBS_DEBUG, "RAROV property write sequence ended with status = %lu\n",
               static_cast<unsigned long>(status));
    F_Release();
    reinterpret_cast<YEH_CbPropertyWrite>(F_C.callback)(status, F_C.context, F_C.property, F_C.slot, F_C.text,
                                                       F_C.length);
}

// The callback loses its type here and the completion function casts it back, so each EHICON_
// function must pair its callback type with the matching completion.
void F_Caller(void* context, void* callback) {
    F_C.context = context;
    F_C.callback = callback;
}

}  // namespace

void EHI_ConInitialize(void) {
    if (F_Ready) return;
    F_Ready = true;
    // The count of 1 lets one script in at a time. The timer starts disabled with an empty
    // routine, and each reset supplies the real one.
    if (NU_Create_Semaphore(&F_Access, "EHIPACC", 1, NU_FIFO) != NU_SUCCESS ||
        NU_Create_Timer(&F_Timer, "EHIRTMR", [](UNSIGNED) {}, 0, 1, 0, NU_DISABLE_TIMER) != NU_SUCCESS)
        EHI_Fatal(EHI_ERR_SOFTWARE, "EHISCR objects", "EHISCR", __LINE__);
    EHI_ConPatternsCompile();
}

u16 EHICON_FocusCalReflect(void* context, YEH_CbWord callback) {
    if (EHI_Core.type == 4) return EHI_ERR_NOT_SUPPORTED;
    const u16 st = F_Begin(false);
    if (st != 0) return st;
    F_Caller(context, reinterpret_cast<void*>(callback));
    return F_Launch(EHI_ConScriptReflect, F_ReflectDone, "foc cal reflect", "focus cal reflect");
}

u16 EHICON_FocusLaserMode(u32 mode, void* context, YEH_CbStatus callback) {
    if (mode > 1) return EHI_ERR_PARAMETER;
    const u16 st = F_Begin(false);
    if (st != 0) return st;
    F_Caller(context, reinterpret_cast<void*>(callback));
    // Mode 0 runs the on script and mode 1 the off script.
    return F_Launch(mode == 0 ? EHI_ConScriptLaserOn : EHI_ConScriptLaserOff, F_LaserDone, "focus laser mode",
                    "focus laser mode");
}

u16 EHICON_PropertyRead(u32 property, u32 slot, char* buffer, u32 size, void* context, YEH_CbProperty callback) {
    u32 pattern = 0;
    if (EHI_ConPropertyPattern(property, &pattern) != 0) {
        VBS_Printf(EHI_VBS_EXPERT, "Property Not found\n");
        return EHI_ERR_PARAMETER;
    }
    if (buffer == nullptr || size == 0) return EHI_ERR_BUFFER_OVERRUN;
    u16 st = F_Begin(true);
    if (st != 0) return st;
    // The line goes into the shared command buffer, so it is formatted only after the semaphore is
    // held, and a format error must release it.
    st = EHI_ConCommandFormat(property, slot, nullptr, 0, EHI_ConCommandBuffer, EHI_CON_COMMAND_SIZE);
    if (st != 0) {
        F_Release();
        return st;
    }
    F_Caller(context, reinterpret_cast<void*>(callback));
    F_C.property = property;
    F_C.slot = slot;
    F_C.buffer = buffer;
    F_C.size = size;
    EHI_ConStep script[3] = {EHI_ConScriptPropertyRead[0], EHI_ConScriptPropertyRead[1], EHI_ConScriptPropertyRead[2]};
    // The second step succeeds on this property's own reply pattern.
    script[1].success = pattern;
    return F_Launch(script, F_ReadDone, "RAROV property read", "RAROV property read");
}

u16 EHICON_PropertyWrite(u32 property, u32 slot, const char* text, u32 length, void* context, YEH_CbPropertyWrite callback) {
    u32 pattern = 0;
    if (EHI_ConPropertyPattern(property, &pattern) != 0) {
        VBS_Printf(EHI_VBS_EXPERT, "Property Not found\n");
        return EHI_ERR_PARAMETER;
    }
    // Only the property's number form goes into the console line.
    char line[EHI_CON_COMMAND_SIZE];
    // Formatting into a local line first means that a bad value is refused without waiting for the
    // semaphore or touching the shared buffer.
    u16 st = EHI_ConCommandFormat(property, slot, text, length, line, sizeof line);
    if (st != 0) return st;
    st = F_Begin(true);
    if (st != 0) return st;
    std::memcpy(EHI_ConCommandBuffer, line, sizeof line);
    F_Caller(context, reinterpret_cast<void*>(callback));
    F_C.property = property;
    F_C.slot = slot;
    F_C.text = text;
    F_C.length = length;
    return F_Launch(EHI_ConScriptPropertyWrite, F_WriteDone, "RAROV property write", "RAROV property write");
}
