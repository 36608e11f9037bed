// Messaging: pools, set-up and get/set of the four kinds, fatal misuse, queues
// between tasks on the virtual clock, reply waits and the message trace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/MSG/MSGPRIV.h"
#include "Core/MOP/MOP.h"
#include "Core/NUC/NUC.h"
#include "Core/UTL/UTL.h"
#include "Platform/Kernel/KRNPORT.h"

namespace {

// A test subsystem (id 140: codes 47000..47099) with texts that take parameters.
const ERR_ErrorListEntry kTestRows[] = {
    {47000, "Motor %u stalled", ERR_CLASS_FATAL},
    {47001, "Plain text", ERR_CLASS_RECOVERABLE},
    {47003, "Name %s at %d", ERR_CLASS_INFORMATIONAL},
    {0, nullptr, 0},
};

// Start-up routine handed to KRN_Boot. The kernel comes first, then the error system, then
// messaging, which reports through both. The test's own error list follows once ERR_Initialize has
// run.
void InitMessaging(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MSG_Initialize();
    ERR_ErrorListAdd(140, "TST", kTestRows);
}

// The argument text is a writable array because argv holds plain char pointers, which a string
// literal cannot fill. The virtual clock makes tick counts exact, so the time-out tests can
// compare them for equality.
void Boot() {
    static char arg0[] = "msg_test";
    static char* argv[] = {arg0, nullptr};
    KRN_Boot(1, argv, InitMessaging, KRN_CLOCK_VIRTUAL);
}

// Fatal reports go to standard error; the pool statistics to the console
// (standard output). Death tests send both to standard error.
void ConsoleToStderr() {
    // Text still in the buffer would otherwise come out on the new target after the switch.
    std::fflush(stdout);
    // Makes descriptor 1 a copy of 2. A death test matches its pattern against standard error
    // only, so console text would go unseen without this.
    dup2(2, 1);
}

// A snapshot returned by value: a test has to call it again to see newer counts. The low figures
// are the fewest buffers ever free, not the most in use.
MSG_PoolInfo Pools() {
    MSG_PoolInfo info;
    EXPECT_EQ(0, MSG_PoolInfoGet(&info));
    return info;
}

// The message belongs to the caller, who must release it or send it on. Many tests end by checking
// that all 150 are free again, so a forgotten one fails them.
MSG_Message* Take() {
    MSG_Message* msg = nullptr;
    EXPECT_EQ(0, MSG_Request(&msg));
    return msg;
}

// MSG_StateSetup leaves the command code alone and a fresh message has code 0. Without the
// separate set no waiter could match the reply to its command.
MSG_Message* StateReply(MSG_CmdCode code, u16 state = 1) {
    MSG_Message* msg = Take();
    MSG_StateSetup(msg, state, 0, 0);
    MSG_CmdCodeSet(msg, code);
    return msg;
}

// The command code says which command is answered, the error code why it failed. MSG_ResponseWait
// matches on the first and returns the second as its status.
MSG_Message* ErrorReply(MSG_CmdCode code, u16 error) {
    MSG_Message* msg = Take();
    MSG_ErrorSetup(msg, error, 0);
    MSG_CmdCodeSet(msg, code);
    return msg;
}

// Starts at 99 so that a getter that writes nothing shows up as a mismatch.
u16 Kind(const MSG_Message* msg) {
    u16 kind = 99;
    MSG_TypeGet(msg, &kind);
    return kind;
}

// Serves error replies as well, for which it gives the error code; the wait cases compare it with
// 47001 that way.
u16 StateOf(const MSG_Message* msg) {
    u16 code = 0;
    MSG_StateCodeGet(msg, &code);
    return code;
}

// One trace entry, copied out of the ring. The names are kept as strings because the buffers they
// are read into are used again for the next entry.
struct TraceRow {
    u32 time_ms;
    u16 code;
    u16 kind;
    u32 action;
    std::string task;
    std::string queue;
};

// Reads until the getter answers non-zero. Reading removes the entries, so a second call gives an
// empty list. Tracing must be off first: while it is on the getter refuses, the loop ends at once
// and the list is empty even if entries exist.
std::vector<TraceRow> DrainTrace() {
    std::vector<TraceRow> rows;
    TraceRow r;
    // One character more than the longest kernel name, for the terminator.
    char task[NU_MAX_NAME + 1], queue[NU_MAX_NAME + 1];
    while (MSG_TraceEntryGet(&r.time_ms, &r.code, &r.kind, &r.action, task, queue) == 0) {
        r.task = task;
        r.queue = queue;
        rows.push_back(r);
    }
    return rows;
}

std::string g_output;
// Appends, since one command may write its answer in several pieces. A test therefore clears
// g_output before each command it checks.
void Capture(const char* text) { g_output += text; }

}  // namespace

// ---- Pools ---------------------------------------------------------------------------------

TEST(MsgPools, StartFullAndCountRequestsAndReleases) {
    Boot();
    // The body runs as a kernel task, which the trace tests see under the name TEST. A failing
    // ASSERT_ in it leaves only this lambda, not the test function around it.
    KRN_RunAsTask([] {
        MSG_PoolInfo info = Pools();
        EXPECT_EQ(150, info.msg_total);
        EXPECT_EQ(150, info.msg_free);
        // With nothing requested yet the low-water mark equals the total.
        EXPECT_EQ(150, info.msg_low);
        EXPECT_EQ(100, info.str_total);
        EXPECT_EQ(100, info.str_free);
        EXPECT_EQ(100, info.str_low);

        MSG_Message* a = Take();
        MSG_Message* b = Take();
        MSG_StringBuffer* s = nullptr;
        ASSERT_EQ(0, MSG_RequestString(&s));
        // The tag marks a buffer as handed out. A release sets it back to 0, which is how a second
        // release of the same buffer can be told from the first.
        EXPECT_EQ(MSG_RESERVED_TAG, a->tag);
        EXPECT_EQ(MSG_RESERVED_TAG, s->tag);
        info = Pools();
        EXPECT_EQ(148, info.msg_free);
        EXPECT_EQ(99, info.str_free);

        EXPECT_EQ(0, MSG_Release(a));
        EXPECT_EQ(0, MSG_Release(b));
        EXPECT_EQ(0, MSG_ReleaseString(s));
        info = Pools();
        // The free count returns to the full 150 while the mark below keeps the 148 reached with
        // two messages out.
        EXPECT_EQ(150, info.msg_free);
        EXPECT_EQ(148, info.msg_low);  // the low-water mark stays
        EXPECT_EQ(100, info.str_free);
        EXPECT_EQ(99, info.str_low);
    });
}

TEST(MsgPools, PartitionLayoutKeepsCountsAndDataCapacity) {
    Boot();
    KRN_RunAsTask([] {
    CHAR name[16];
    VOID* start = nullptr;
    UNSIGNED size = 0, partition = 0, available = 0, allocated = 0, waiting = 0;
    OPTION suspend = 0;
    NU_TASK* first = nullptr;
    ASSERT_EQ(NU_SUCCESS, NU_Partition_Pool_Information(&MSG_MessagePool.pool, name, &start, &size, &partition,
                                                        &available, &allocated, &suspend, &waiting, &first));
    EXPECT_STREQ("MSG m", name);
    EXPECT_EQ(sizeof(MSG_Message), partition);
    // The sum is compared and not the free count alone, so the check holds however many messages
    // are in use.
    EXPECT_EQ(150u, available + allocated);
    ASSERT_EQ(NU_SUCCESS, NU_Partition_Pool_Information(&MSG_StringPool.pool, name, &start, &size, &partition,
                                                        &available, &allocated, &suspend, &waiting, &first));
    EXPECT_STREQ("MSG s", name);
    EXPECT_EQ(184u, partition);
    EXPECT_EQ(100u, available + allocated);
    // The pool area is 100 x 192 = 19200 bytes, 8 more for each partition than the 184 that can be
    // used.
    EXPECT_EQ(100u * 192u, size);
    });
}

TEST(MsgPools, RequestHandsOutAClearedMessage) {
    Boot();
    KRN_RunAsTask([] {
        MSG_Message* m = Take();
        // Fills the code, the context and two typed parameters, so that anything left uncleared
        // would be found below.
        MSG_CmdSetup(m, 4711, 9, 0, 2, MSG_PARAM_INTEGER, 1, MSG_PARAM_INTEGER, 2);
        MSG_Release(m);
        // Memory order and FIFO reuse bring other buffers first; take them all
        // and check that none carries anything over.
        std::vector<MSG_Message*> all;
        // Takes the whole pool, which is sure to include the buffer released above. One request
        // more would be fatal.
        for (int i = 0; i < 150; ++i) all.push_back(Take());
        for (MSG_Message* x : all) {
            // Starts at a value other than the expected 0, so a getter that does not write is
            // noticed.
            MSG_CmdCode code = 1;
            u32 types = 1;
            MSG_CmdCodeGet(x, &code);
            types = x->body.cmd.types;
            EXPECT_EQ(0, code);
            EXPECT_EQ(0u, types);
            // A cleared message already reads as a command, so the kind alone does not show that a
            // message has been set up.
            EXPECT_EQ(MSG_KIND_COMMAND, Kind(x));
            // An attachment is freed along with its message, so an old pointer must not survive
            // into the next use of the buffer.
            EXPECT_EQ(nullptr, x->body.data.attachment);
        }
        for (MSG_Message* x : all) MSG_Release(x);
    });
}

TEST(MsgPoolsDeath, ExhaustionPrintsStatisticsAndReservedListThenRestarts) {
    EXPECT_EXIT(
        {
            ConsoleToStderr();
            Boot();
            KRN_RunAsTask([] {
                for (u16 i = 0; i < 150; ++i) {
                    MSG_Message* m = Take();
                    // Codes 1000 to 1149 tie each message to its place: the report must show index
                    // i with code 1000 + i, which also proves that the list is in pool order.
                    MSG_CmdCodeSet(m, static_cast<MSG_CmdCode>(1000 + i));
                }
                MSG_Message* one_too_many = nullptr;
                // The 151st request does not return. It prints the statistics and the list of
                // reserved messages and ends the process with the fatal exit status.
                MSG_Request(&one_too_many);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "\nMessages Pool Total:  150 Free:    0 MaxUsed: 150\n"
        "Strings  Pool Total:  100 Free:  100 MaxUsed: 0\n\n"
        "Reserved Msg\\[0\\]\\.CmdCode = 1000\n"
        "Reserved Msg\\[1\\]\\.CmdCode = 1001\n"
        "(.|\n)*Reserved Msg\\[149\\]\\.CmdCode = 1149\n"
        "(.|\n)*Error Code = 33510 \\(No messages in pool remaining\\)(.|\n)*MSG_Request, File=MSGAPI");
}

TEST(MsgPoolsDeath, StringPoolExhaustionIsFatal33514) {
    EXPECT_EXIT(
        {
            Boot();
            KRN_RunAsTask([] {
                MSG_StringBuffer* s = nullptr;
                // 101 requests for 100 buffers. The pointer is simply overwritten, since the last
                // call ends the child process and nothing has to be given back.
                for (int i = 0; i < 101; ++i) MSG_RequestString(&s);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 33514(.|\n)*MSG_RequestString, File=MSGAPI");
}

TEST(MsgPoolsDeath, DoubleReleaseIsFatal33501) {
    EXPECT_EXIT(
        {
            Boot();
            KRN_RunAsTask([] {
                MSG_Message* m = Take();
                MSG_Release(m);
                // The first release has cleared the tag, so the message no longer counts as
                // reserved.
                MSG_Release(m);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Error Code = 33501 \\(Message not reserved\\)(.|\n)*MSG_Release, File=MSGAPI");
    // String buffers give the same error code; only the function named in the report tells the two
    // releases apart.
    EXPECT_EXIT(
        {
            Boot();
            KRN_RunAsTask([] {
                MSG_StringBuffer* s = nullptr;
                MSG_RequestString(&s);
                MSG_ReleaseString(s);
                MSG_ReleaseString(s);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 33501(.|\n)*MSG_ReleaseString, File=MSGAPI");
}

// A matching tag is not enough for a release: a buffer that does not belong to the pool is refused
// just like one released twice.
TEST(MsgPoolsDeath, ReleasingAForeignBufferIsFatal33501) {
    EXPECT_EXIT(
        {
            Boot();
            KRN_RunAsTask([] {
                static MSG_Message fake;
                fake.tag = MSG_RESERVED_TAG;  // looks reserved, is no pool buffer
                MSG_Release(&fake);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), "Error Code = 33501(.|\n)*MSG_Release, File=MSGAPI");
}

// ---- Set-up and get/set of the four kinds ---------------------------------------------------

TEST(MsgSetup, CommandRoundTripForEveryCount) {
    Boot();
    KRN_RunAsTask([] {
        // Only addresses based on this variable are stored and compared; its value plays no part.
        static int record = 0;
        // Runs through every permitted count, from no parameter at all to the limit of eight.
        for (u16 count = 0; count <= 8; ++count) {
            MSG_Message* m = Take();
            std::vector<MSG_Word> words;
            for (u16 i = 0; i < count; ++i) {
                // Even places get an integer and odd ones a pointer, so neighbouring slots differ
                // in type and a shift by one place would be seen.
                if (i % 2 == 0) {
                    words.push_back(MSG_PARAM_INTEGER);
                    // Negative on purpose of the check below: the value is stored in an unsigned
                    // word and has to come back with its sign when cast to s32.
                    words.push_back(static_cast<s32>(-100 - i));
                } else {
                    words.push_back(MSG_PARAM_POINTER);
                    words.push_back(&record + i);
                }
            }
            // Each parameter takes two words, its type and its value, so three parameters need a
            // list of six words. A list that does not fit the count is an error.
            ASSERT_EQ(0, MSG_CmdSetupValist(m, 4700 + count, &record, 0, count,
                                            MSG_ArgList{words.data(), static_cast<u16>(words.size())}));
            MSG_CmdCode code = 0;
            MSG_CmdCodeGet(m, &code);
            EXPECT_EQ(4700 + count, code);
            EXPECT_EQ(MSG_KIND_COMMAND, Kind(m));
            MSG_Context context = 0;
            MSG_CmdContextGet(m, &context);
            // The context is kept as a number wide enough for a pointer, so an address passed in
            // comes back whole.
            EXPECT_EQ(reinterpret_cast<UNSIGNED>(&record), context);
            u16 group = 0;
            MSG_CmdGroupGet(m, &group);
            // The group is the code without its low byte: 4700 to 4708 all give 18, since 18 x 256
            // = 4608.
            EXPECT_EQ((4700 + count) >> 8, group);
            u32 expected_types = 0;
            // All eight slots are read even when fewer were given. An unused one has to overwrite
            // the 7 set here with 0.
            for (u16 i = 0; i < 8; ++i) {
                UNSIGNED wide = 7;
                u32 narrow = 7;
                // The getter takes either width: the wide form returns a pointer whole, the narrow
                // one an integer parameter in 32 bits.
                MSG_CmdParamGet(m, i, &wide);
                MSG_CmdParamGet(m, i, &narrow);
                if (i >= count) {
                    EXPECT_EQ(0u, wide);
                } else if (i % 2 == 0) {
                    // Each parameter has four bits in the type word, the first one lowest: 1 for
                    // an integer, 3 for a pointer. Three parameters give 1, 3 and 1, that is
                    // 0x131.
                    expected_types |= 1u << (4 * i);
                    EXPECT_EQ(static_cast<u32>(-100 - i), narrow);
                    EXPECT_EQ(static_cast<s32>(narrow), -100 - i);
                } else {
                    expected_types |= 3u << (4 * i);
                    EXPECT_EQ(reinterpret_cast<UNSIGNED>(&record + i), wide);
                }
            }
            // Compared only after the loop, when the expected word has been gathered from the
            // slots in use.
            EXPECT_EQ(expected_types, m->body.cmd.types) << "count " << count;
            MSG_Release(m);
        }
    });
}

TEST(MsgSetup, EightParametersFillTheTopNibble) {
    Boot();
    KRN_RunAsTask([] {
        MSG_Message* m = Take();
        // The types are written as bare numbers here: seven integers, 10 to 16, and one pointer as
        // the eighth parameter.
        MSG_CmdSetup(m, 1, 0, 0, 8, 1, 10, 1, 11, 1, 12, 1, 13, 1, 14, 1, 15, 1, 16, 3, &m);
        // The eighth type lies in bits 28 to 31, hence the 3 in front of seven 1s.
        EXPECT_EQ(0x31111111u, m->body.cmd.types);
        UNSIGNED last = 0;
        MSG_CmdParamGet(m, 7, &last);
        EXPECT_EQ(reinterpret_cast<UNSIGNED>(&m), last);
        MSG_Release(m);
    });
}

TEST(MsgSetup, StateReplyKeepsTheCommandCode) {
    Boot();
    KRN_RunAsTask([] {
        MSG_Message* m = Take();
        // The message first carries a command and is then turned into its own reply in the same
        // buffer, without a release in between.
        MSG_CmdSetup(m, 10301, 0, 0, 0);
        static const char tag[] = "tag";
        // The set-up replaces the context, 0 until now, but leaves the command code, so the
        // receiver can still see what is being answered.
        ASSERT_EQ(0, MSG_StateSetup(m, 1, tag, 2, MSG_PARAM_INTEGER, 77, MSG_PARAM_POINTER, tag));
        EXPECT_EQ(MSG_KIND_STATE, Kind(m));
        EXPECT_EQ(1, StateOf(m));
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(m, &code);
        EXPECT_EQ(10301, code);
        MSG_Context context = 0;
        MSG_CmdContextGet(m, &context);
        EXPECT_EQ(reinterpret_cast<UNSIGNED>(tag), context);
        u32 v0 = 0;
        UNSIGNED v1 = 0;
        MSG_StateParamGet(m, 0, &v0);
        MSG_StateParamGet(m, 1, &v1);
        EXPECT_EQ(77u, v0);
        EXPECT_EQ(reinterpret_cast<UNSIGNED>(tag), v1);
        // A set ORs the type into its nibble and stores the value.
        MSG_StateParamSet(m, 5, MSG_PARAM_INTEGER, 555);
        // Slot 5 already has type 1 from the set before; 1 | 2 gives 3 in its nibble. With 1 and 3
        // in the two lowest nibbles the word is 0x00300031. The value is replaced, not combined,
        // so 556 is read back.
        MSG_StateParamSet(m, 5, 2, 556);
        EXPECT_EQ(0x00300031u, m->body.state.types);
        MSG_StateParamGet(m, 5, &v0);
        EXPECT_EQ(556u, v0);
        MSG_Release(m);
    });
}

TEST(MsgSetup, ErrorReplyPacksTheGivenArgumentsIntoSlots) {
    Boot();
    KRN_RunAsTask([] {
        static const char name[] = "drum";
        MSG_Message* m = Take();
        MSG_CmdCodeSet(m, 4702);
        // The arguments are laid out one after the other: the name in slot 0, -5 in slot 1, and
        // the double at byte offset 8, where it fills slots 2 and 3.
        ASSERT_EQ(0, MSG_ErrorSetup(m, 47003, 3, name, -5, 2.5));
        EXPECT_EQ(MSG_KIND_ERROR, Kind(m));
        EXPECT_EQ(47003, StateOf(m));  // read where a state reply keeps its state
        // An error reply records no types. Its arguments are read back according to the format
        // text that belongs to the error code.
        EXPECT_EQ(0u, m->body.error.types);
        UNSIGNED pointer = 0;
        u32 word = 0;
        MSG_ErrorParamGet(m, 0, &pointer);
        EXPECT_EQ(reinterpret_cast<UNSIGNED>(name), pointer);
        MSG_ErrorParamGet(m, 1, &word);
        // The slot is unsigned, so -5 is compared in its 32-bit unsigned form.
        EXPECT_EQ(static_cast<u32>(-5), word);
        EXPECT_EQ(2.5, UTL_ParamBlockGetDouble(&m->body.error.block, 8));
        // Slots behind the double were not given and must read 0.
        for (u16 i = 4; i < 8; ++i) {
            MSG_ErrorParamGet(m, i, &word);
            EXPECT_EQ(0u, word);
        }
        // The block travels whole.
        ERR_ParamBlock copy;
        // Filling the target with 0xEE first makes any byte that the copy leaves out show in the
        // comparison.
        std::memset(&copy, 0xEE, sizeof copy);
        MSG_ErrorParamsCopy(m, &copy);
        EXPECT_EQ(0, std::memcmp(&copy, &m->body.error.block, sizeof copy));
        // A null target here and a null message next have to be accepted without a crash; no
        // result is compared for either.
        MSG_ErrorParamsCopy(m, nullptr);
        MSG_ErrorParamsCopy(nullptr, &copy);

        MSG_Message* p = Take();
        // Takes a finished parameter block in place of single arguments, so the parameters of one
        // error can be passed on in another message under a different code.
        ASSERT_EQ(0, MSG_ParamErrorDataSetup(p, 47000, &copy));
        EXPECT_EQ(MSG_KIND_ERROR, Kind(p));
        EXPECT_EQ(47000, StateOf(p));
        EXPECT_EQ(0, std::memcmp(&copy, &p->body.error.block, sizeof copy));
        MSG_Release(m);
        MSG_Release(p);
    });
}

TEST(MsgSetup, ErrorMessageToError) {
    Boot();
    KRN_RunAsTask([] {
        // A code whose text takes parameters becomes a parameterized error.
        MSG_Message* m = Take();
        // The text of 47000 holds a "%u", so the number 7 has to be kept somewhere until the text
        // is put together. The conversion stores it and answers a handle.
        MSG_ErrorSetup(m, 47000, 1, 7);
        const u16 handle = MSG_ErrorMessageToError(m);
        ASSERT_GE(handle, 1);
        // Handles lie from 1 to 99, below the error codes used here, so a single u16 can carry
        // either of them.
        ASSERT_LT(handle, 100);
        ERR_ErrorInfo info;
        ASSERT_EQ(0, ERR_ErrorInfoGet(handle, &info));
        EXPECT_EQ(47000, info.code);
        char text[128];
        // The stored text is still the format and the values stand beside it in the block; only
        // here do the two become the final text.
        UTL_SnprintfParamBlock(text, sizeof text, info.text, &info.block);
        EXPECT_STREQ("Motor 7 stalled", text);

        // A pointer slot is read back by the text's "%s".
        static const char name[] = "drum";
        // The same message is set up again without a release. A new set-up replaces the error and
        // arguments of the one before.
        MSG_ErrorSetup(m, 47003, 2, name, -3);
        const u16 named = MSG_ErrorMessageToError(m);
        ASSERT_EQ(0, ERR_ErrorInfoGet(named, &info));
        // The pointer itself was stored, not the characters, so the name has to live until the
        // text is formatted. It is static for that reason.
        UTL_SnprintfParamBlock(text, sizeof text, info.text, &info.block);
        EXPECT_STREQ("Name drum at -3", text);

        // A plain text and an unknown code come back unchanged.
        MSG_ErrorSetup(m, 47001, 0);
        EXPECT_EQ(47001, MSG_ErrorMessageToError(m));
        MSG_ErrorSetup(m, MSG_ERR_RESPONSE_TIMEOUT, 0);
        EXPECT_EQ(MSG_ERR_RESPONSE_TIMEOUT, MSG_ErrorMessageToError(m));

        // A handle in use is handed on as it is.
        const u16 existing = ERR_ParamErrorCreate(47000, 3);
        MSG_ErrorSetup(m, existing, 0);
        // The handle comes back unchanged, so handing an error on through several messages does
        // not use up a new entry each time.
        EXPECT_EQ(existing, MSG_ErrorMessageToError(m));
        MSG_Release(m);
    });
}

TEST(MsgSetup, DataMessagesUpTo132Bytes) {
    Boot();
    KRN_RunAsTask([] {
        // One byte more than a message can hold, to try both sides of the limit with the same
        // data.
        u8 bytes[133];
        // The values run from 1 to 133, so none is 0 and a byte that was not copied would differ
        // from a cleared one.
        for (int i = 0; i < 133; ++i) bytes[i] = static_cast<u8>(i + 1);
        MSG_Message* m = Take();
        MSG_CmdSetup(m, 5, 0, 0, 0);
        // Data that is too long is answered with a status, unlike too many parameters, which end
        // the process. The message can be used again afterwards.
        EXPECT_EQ(MSG_ERR_DATA_TOO_LONG, MSG_DataSetup(m, 133, bytes));
        EXPECT_EQ(MSG_KIND_COMMAND, Kind(m));  // unchanged
        EXPECT_EQ(0, MSG_DataSetup(m, 132, bytes));
        EXPECT_EQ(MSG_KIND_DATA, Kind(m));
        const u8* data = nullptr;
        u16 length = 0;
        MSG_DataGet(m, &data, &length);
        EXPECT_EQ(132, length);
        EXPECT_EQ(0, std::memcmp(bytes, data, 132));
        EXPECT_EQ(0, MSG_DataSetup(m, bytes, 0));  // an empty head packet
        MSG_DataGet(m, &data, &length);
        EXPECT_EQ(0, length);

        // The attachment goes back to the heap with the message.
        void* attachment = std::malloc(64);
        // From here on the message owns the block. The release below frees it, so the test must
        // not free it as well.
        MSG_DataAttachmentSet(m, attachment);
        void* back = nullptr;
        MSG_DataAttachmentGet(m, &back);
        EXPECT_EQ(attachment, back);
        MSG_Release(m);
        // A released buffer is still pool memory, so its fields can be looked at. The attachment
        // is gone, and the tag is 0, which marks the buffer as not reserved.
        EXPECT_EQ(nullptr, m->body.data.attachment);
        EXPECT_EQ(0u, m->tag);
    });
}

// Misuse of the setup and get/set routines: each is fatal with its own text.
TEST(MsgSetupDeath, MisuseIsFatalWithItsCodeAndText) {
    // The third field is a regular expression that holds the error code and the routine expected
    // in the report. The lambdas capture nothing, so that they fit a plain function pointer.
    struct Case {
        const char* name;
        void (*run)(MSG_Message*);
        const char* expected;
    };
    // Static, so that a pointer to a row stays good for as long as the process runs.
    static const Case cases[] = {
        {"nine command parameters",
         [](MSG_Message* m) { MSG_CmdSetup(m, 1, 0, 0, 9, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 9); },
         "Error Code = 33502(.|\n)*MSG_CmdSetup\\(\\) failed"},
        {"count not matching the pairs", [](MSG_Message* m) { MSG_CmdSetup(m, 1, 0, 0, 3, 1, 1); },
         "Error Code = 33502(.|\n)*MSG_CmdSetup\\(\\) failed"},
        {"nine state values",
         [](MSG_Message* m) { MSG_StateSetup(m, 1, 0, 9, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6, 1, 7, 1, 8, 1, 9); },
         "Error Code = 33502(.|\n)*MSG_StateSetup\\(\\) failed"},
        {"nine error values", [](MSG_Message* m) { MSG_ErrorSetup(m, 47000, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9); },
         "Error Code = 33502(.|\n)*MSG_ErrorSetup\\(\\) failed"},
        {"error values beyond 32 bytes", [](MSG_Message* m) { MSG_ErrorSetup(m, 47000, 5, 1.0, 2.0, 3.0, 4.0, 5); },
         "Error Code = 33502(.|\n)*MSG_ErrorSetup\\(\\) failed"},
        {"error count not matching",
         [](MSG_Message* m) {
             const ERR_Arg args[] = {ERR_Arg(1)};
             // The list holds one argument while the call below announces two.
             const ERR_ArgList list{args, 1};
             MSG_ErrorSetupValist(m, 47000, 2, &list);
         },
         "Error Code = 33502(.|\n)*MSG_ErrorSetupValist\\(\\) failed"},
        {"command parameter 8",
         [](MSG_Message* m) {
             // Never read: index 8 is the first one behind the slots 0 to 7, and the call does not
             // return.
             u32 v;
             MSG_CmdParamGet(m, 8, &v);
         },
         "Error Code = 33515(.|\n)*MSG_CmdParamGet\\(\\) failed"},
        {"state parameter 8",
         [](MSG_Message* m) {
             u32 v;
             MSG_StateParamGet(m, 8, &v);
         },
         "Error Code = 33515(.|\n)*MSG_StateParamGet\\(\\) failed"},
        {"state parameter set 8", [](MSG_Message* m) { MSG_StateParamSet(m, 8, 1, 1); },
         "Error Code = 33515(.|\n)*MSG_StateParamSet\\(\\) failed"},
        {"error parameter 8",
         [](MSG_Message* m) {
             u32 v;
             MSG_ErrorParamGet(m, 8, &v);
         },
         "Error Code = 33515(.|\n)*MSG_ErrorParamGet\\(\\) failed"},
        {"error of a state reply",
         [](MSG_Message* m) {
             // Makes a valid message of the wrong kind. Only an error reply can be turned into an
             // error.
             MSG_StateSetup(m, 1, 0, 0);
             MSG_ErrorMessageToError(m);
         },
         "Error Code = 33515(.|\n)*MSG_ErrorMessageToError\\(\\) failed"},
        {"null parameter block", [](MSG_Message* m) { MSG_ParamErrorDataSetup(m, 47000, nullptr); },
         "Error Code = 33518(.|\n)*MSG_ParamErrorDataSetup\\(\\) failed"},
        {"invalid trace action",
         [](MSG_Message* m) {
             // With tracing off, a record call just answers that tracing is disabled, so the wrong
             // action would not be reported.
             MSG_TraceEnable(1);
             MSG_TraceRecord(5, m, nullptr);
         },
         "Error Code = 33518(.|\n)*Invalid MSG action"},
    };
    for (const Case& c : cases) {
        // The task lambda below captures nothing, so the row reaches it through a static pointer
        // set before the child process starts.
        static const Case* current;
        current = &c;
        // Every row gets a child process and a boot of its own, because a fatal error ends the
        // process it happens in.
        EXPECT_EXIT(
            {
                Boot();
                KRN_RunAsTask([] { current->run(Take()); });
            },
            ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS), c.expected)
            << c.name;
    }
}

// ---- Queues between tasks ----------------------------------------------------------------------

namespace {

// The queues, the task block and its stack are global because the kernel goes on using them after
// StartServer has returned.
NU_QUEUE g_server_queue;
NU_QUEUE g_reply_queue;
NU_TASK g_server;
u8 g_server_stack[4096];

// A server: doubles parameter 0 and answers on the queue passed as parameter 1;
// a negative value is answered with an error reply carrying it.
void ServerTask(UNSIGNED, VOID*) {
    for (;;) {
        MSG_Message* cmd = nullptr;
        MSG_Message* reply = nullptr;
        // Sorts what arrives: a command goes to cmd, a state or error reply to reply. The -1 waits
        // without limit. On any other status there is nothing to handle, as a message of another
        // kind has already been released.
        if (MSG_CheckForCmd(&cmd, &reply, &g_server_queue, 52, -1) != 0) continue;
        if (reply != nullptr) {
            // A reply that nobody here waits for still belongs to the server and would be lost to
            // the pool if it were just skipped.
            MSG_Release(reply);
            continue;
        }
        MSG_CmdCode code = 0;
        u32 value = 0;
        UNSIGNED queue = 0;
        MSG_CmdCodeGet(cmd, &code);
        MSG_CmdParamGet(cmd, 0, &value);
        // The address of the reply queue travels as an ordinary pointer parameter, so one server
        // can answer any number of clients.
        MSG_CmdParamGet(cmd, 1, &queue);
        MSG_Message* answer = nullptr;
        MSG_Request(&answer);
        // The parameter was read as unsigned. The cast brings the sign back: -4 arrives as
        // 4294967292 and is negative again here.
        if (static_cast<s32>(value) < 0)
            MSG_ErrorSetup(answer, 47000, 1, value);
        else
            MSG_StateSetup(answer, 1, 0, 1, MSG_PARAM_INTEGER, 2 * value);
        // The answer is a fresh message with code 0. It needs the code of the command, by which
        // the waiting side recognises it.
        MSG_CmdCodeSet(answer, code);
        // After the send the answer belongs to whoever receives it, so the server may not touch it
        // any more.
        MSG_Send(answer, reinterpret_cast<NU_QUEUE*>(queue));
        // Only the command is left to give back. Without this each exchange would take one of the
        // 150 messages for good.
        MSG_Release(cmd);
    }
}

void StartServer() {
    // The queues are created before the task, because NU_START makes the server ready to run at
    // once and it begins by waiting on its queue.
    ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("SRVQ", 10, &g_server_queue));
    ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("RPLQ", 10, &g_reply_queue));
    ASSERT_EQ(NU_SUCCESS, NU_Create_Task(&g_server, "SRVTSK", ServerTask, 0, nullptr, g_server_stack,
                                         sizeof g_server_stack, 100, 0, NU_PREEMPT, NU_START));
}

}  // namespace

TEST(MsgQueues, CommandAndReplyBetweenTwoTasks) {
    Boot();
    KRN_RunAsTask([] {
        StartServer();
        char name[NU_MAX_NAME + 1];
        MSG_QueueNameGet(&g_server_queue, name);
        EXPECT_STREQ("SRVQ", name);

        // Two commands are under way before any reply is read. The first one's answer would be 42,
        // the second one's is 200.
        ASSERT_EQ(0, MSG_CmdSend(&g_server_queue, 4701, 0, 0, 2, MSG_PARAM_INTEGER, 21, MSG_PARAM_POINTER,
                                 &g_reply_queue));
        ASSERT_EQ(0, MSG_CmdSendNoWait(&g_server_queue, 4702, 0, 0, 2, MSG_PARAM_INTEGER, 100, MSG_PARAM_POINTER,
                                       &g_reply_queue));
        MSG_Message* out = nullptr;
        // Waits at most 20 ticks for two replies, one for each code listed. It returns only when
        // both have come or time runs out.
        ASSERT_EQ(0, MSG_ResponseWait(&out, &g_reply_queue, 20, 2, 4701, 4702));
        // The reply that completed the set comes back; the other was released.
        MSG_CmdCode code = 0;
        MSG_CmdCodeGet(out, &code);
        EXPECT_EQ(4702, code);
        u32 value = 0;
        MSG_StateParamGet(out, 0, &value);
        EXPECT_EQ(200u, value);
        MSG_Release(out);
        // Two commands and two replies were used. All four are back: the server released the
        // commands, the wait one reply, the test the other.
        EXPECT_EQ(150, Pools().msg_free);

        // An error reply.
        ASSERT_EQ(0, MSG_CmdSend(&g_server_queue, 4703, 0, 0, 2, MSG_PARAM_INTEGER, -4, MSG_PARAM_POINTER,
                                 &g_reply_queue));
        // The status is the error code carried by the reply. The reply itself is handed over as
        // well, so its parameters can be read, and has to be released here.
        EXPECT_EQ(47000, MSG_ResponseWait(&out, &g_reply_queue, -1, 1, 4703));
        EXPECT_EQ(MSG_KIND_ERROR, Kind(out));
        MSG_Release(out);
        EXPECT_EQ(150, Pools().msg_free);
    });
}

TEST(MsgQueues, ReceiveStatusesAndTimeOuts) {
    Boot();
    KRN_RunAsTask([] {
        NU_QUEUE q;
        ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("TSTQ", 2, &q));
        // Not null and never followed, so that a receive that fails to clear the pointers is
        // caught by the null checks below.
        MSG_Message* out = reinterpret_cast<MSG_Message*>(1);
        MSG_Message* reply = reinterpret_cast<MSG_Message*>(1);
        // A wait of 0 ticks only looks and answers "empty". A wait that runs out answers
        // "time-out" instead, so a caller can tell the two apart.
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_EMPTY, MSG_CmdReceive(&out, &q, 5, 0));
        UNSIGNED start = NU_Retrieve_Clock();
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_TIMEOUT, MSG_CmdReceive(&out, &q, 5, 7));
        // Exactly seven ticks, neither one more nor one less; the virtual clock allows the strict
        // comparison.
        EXPECT_EQ(7u, NU_Retrieve_Clock() - start);
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_EMPTY, MSG_CheckForCmd(&out, &reply, &q, 5, 0));
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(nullptr, reply);
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_TIMEOUT, MSG_Receive(&out, &q, 3));
        // A receive beside holding room waits as long as asked when both are
        // empty; what is held is handed over at once.
        MSG_Held held{};
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_EMPTY, MSG_CheckForCmdOrHeld(&out, &reply, &q, &held, 0));
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_TIMEOUT, MSG_CheckForCmdOrHeld(&out, &reply, &q, &held, 4));
        // The poll before it took no time, so the whole difference comes from the wait of four
        // ticks.
        EXPECT_EQ(4u, NU_Retrieve_Clock() - start);
        EXPECT_EQ(nullptr, out);
        EXPECT_EQ(nullptr, reply);
        MSG_Send(StateReply(7), &q);
        MSG_Send(StateReply(8), &q);
        // 7 and 8 fill the queue of two, so 9 goes into the holding room. The sender still gets 0,
        // since the message has been taken.
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(9), &q, &held));
        // First the two from the queue, then the held one, in the order sent. No tick passes
        // although each call would wait up to four.
        for (MSG_CmdCode code : {7, 8, 9}) {
            start = NU_Retrieve_Clock();
            EXPECT_EQ(0, MSG_CheckForCmdOrHeld(&out, &reply, &q, &held, 4));
            EXPECT_EQ(0u, NU_Retrieve_Clock() - start);
            ASSERT_NE(nullptr, reply);
            EXPECT_EQ(code, reply->cmd_code);
            MSG_Release(reply);
        }
        // With the queue and the holding room empty again, the receive falls back to waiting its
        // full time.
        EXPECT_EQ(MSG_ERR_CMD_QUEUE_TIMEOUT, MSG_ReceiveOrHeld(&out, &q, &held, 2));

        // A reply on a command receive is released: 33503.
        MSG_Send(StateReply(1), &q);
        EXPECT_EQ(MSG_ERR_WRONG_TYPE, MSG_CmdReceive(&out, &q, 5, 0));
        // The test never got hold of the reply, so a full pool shows that the receive itself gave
        // it back.
        EXPECT_EQ(150, Pools().msg_free);
        // The server loop takes commands and replies, and releases other kinds.
        MSG_Send(StateReply(2), &q);
        EXPECT_EQ(0, MSG_CheckForCmd(&out, &reply, &q, 5, 0));
        EXPECT_EQ(nullptr, out);
        ASSERT_NE(nullptr, reply);
        MSG_Release(reply);
        MSG_Message* data = Take();
        // Three bytes without the terminator: the length counts and not the end of the string.
        MSG_DataSetup(data, 3, "abc");
        MSG_SendNoWait(data, &q);
        // Data is neither a command nor a reply, so neither pointer can carry it and the message
        // is released inside the call.
        EXPECT_EQ(MSG_ERR_WRONG_TYPE, MSG_CheckForCmd(&out, &reply, &q, 5, 0));
        EXPECT_EQ(150, Pools().msg_free);

        // String queues: a poll waits one tick.
        NU_QUEUE sq;
        ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("STRQ", 1, &sq));
        MSG_StringBuffer* s = nullptr;
        start = NU_Retrieve_Clock();
        EXPECT_EQ(MSG_ERR_STR_QUEUE_EMPTY, MSG_StringReceive(&s, &sq, 0));
        EXPECT_EQ(1u, NU_Retrieve_Clock() - start);
        EXPECT_EQ(MSG_ERR_STR_QUEUE_TIMEOUT, MSG_StringReceive(&s, &sq, 4));
        // Counted from the same start: one tick for the poll and four for the wait.
        EXPECT_EQ(5u, NU_Retrieve_Clock() - start);

        // A full string queue leaves the buffer with the caller.
        MSG_StringBuffer* first = nullptr;
        MSG_StringBuffer* second = nullptr;
        MSG_RequestString(&first);
        MSG_RequestString(&second);
        std::strcpy(first->text, "line one");
        EXPECT_EQ(0, MSG_StringSendNoWait(first, &sq));
        // The queue holds one string. A full string queue is an answer to the caller, whereas
        // MSG_SendNoWait on a full message queue is fatal.
        EXPECT_EQ(MSG_ERR_STRING_QUEUE_FULL, MSG_StringSendNoWait(second, &sq));
        EXPECT_EQ(0, MSG_ReleaseString(second));
        ASSERT_EQ(0, MSG_StringReceive(&s, &sq, -1));
        // The queue passes the buffer itself on, so the receiver gets the very pointer that was
        // sent, together with the duty to release it.
        EXPECT_EQ(first, s);
        EXPECT_STREQ("line one", s->text);
        MSG_ReleaseString(s);
        EXPECT_EQ(100, Pools().str_free);
    });
}

TEST(MsgQueuesDeath, SendFailureIsFatalWithTheQueueName) {
    EXPECT_EXIT(
        {
            ConsoleToStderr();
            Boot();
            KRN_RunAsTask([] {
                NU_QUEUE q;
                MSG_QueueCreate("FULLQ", 1, &q);
                MSG_SendNoWait(StateReply(1), &q);
                // The queue holds one message and the call may not wait. The report shows 148
                // free: one message is queued, and the one that failed has not been given back.
                MSG_SendNoWait(StateReply(2), &q);
            });
        },
        ::testing::ExitedWithCode(ERR_FATAL_EXIT_STATUS),
        "Messages Pool Total:  150 Free:  148(.|\n)*Error Code = -46 \\(NU_QUEUE_FULL\\)(.|\n)*FULLQ, File=MSGAPI");
}

// A queue that lines can fill: a send that may not wait is refused with
// 33525 (the message stays with the caller; the command form releases it),
// or held beside the queue and handed over in the order sent among the
// queue's own messages, a notice equal to the last held one held once.
TEST(MsgQueues, FullQueueRefusesOrHoldsANoWaitSendWithoutAFatalError) {
    Boot();
    KRN_RunAsTask([] {
        NU_QUEUE q;
        ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("FULLQ", 2, &q));
        EXPECT_EQ(2u, MSG_QueueRoomGet(&q));
        EXPECT_EQ(0, MSG_TrySendNoWait(StateReply(1), &q));
        EXPECT_EQ(0, MSG_TrySendNoWait(StateReply(2), &q));
        EXPECT_EQ(0u, MSG_QueueRoomGet(&q));
        // Kept in a variable because the caller still owns the message after the refusal and has
        // to release it.
        MSG_Message* refused = StateReply(9);
        EXPECT_EQ(MSG_ERR_QUEUE_FULL, MSG_TrySendNoWait(refused, &q));
        EXPECT_EQ(0, MSG_Release(refused)) << "a refused message stays the caller's";
        // The command form takes the message from the pool itself, and the caller never sees it.
        // When the queue is full it must therefore release the message on its own.
        EXPECT_EQ(MSG_ERR_QUEUE_FULL, MSG_CmdTrySendNoWait(&q, 4701, 0, 0, 1, MSG_PARAM_INTEGER, 5));
        EXPECT_EQ(148, Pools().msg_free) << "two queued, the refused command released";

        MSG_Held held{};
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(3), &q, &held));
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(4), &q, &held));
        // 3 is already held, but only the last held message is compared, and that is 4. So this
        // one is held as well.
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(3), &q, &held));
        // Equal to the last held one: it is released and not held, and the sender still gets 0.
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(3), &q, &held));
        EXPECT_EQ(3u, held.count) << "3, 4, 3 held as sent; the repeat of the last 3 not";
        // 150 less two queued and three held.
        EXPECT_EQ(145, Pools().msg_free) << "the repeated notice went back to the pool";
        MSG_Message* m = nullptr;
        ASSERT_EQ(0, MSG_ReceiveOrHeld(&m, &q, &held));
        // The queue's oldest message comes first although others are held beside it.
        EXPECT_EQ(1, m->cmd_code);
        MSG_Release(m);
        // Room again: a notice sent now comes after those held before it, and
        // so does a waiting send that finds the room.
        EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(5), &q, &held));
        EXPECT_EQ(0, MSG_Send(StateReply(6), &q));
        std::vector<MSG_CmdCode> order;
        for (int i = 0; i < 6; ++i) {
            ASSERT_EQ(0, MSG_ReceiveOrHeld(&m, &q, &held));
            order.push_back(m->cmd_code);
            MSG_Release(m);
        }
        // The order of sending is kept across both places: 2 was left in the queue, the next four
        // went through the holding call, and 6 was sent by a plain send that knows nothing of the
        // holding room.
        EXPECT_EQ((std::vector<MSG_CmdCode>{2, 3, 4, 3, 5, 6}), order);
        EXPECT_EQ(0u, held.count);
        EXPECT_EQ(150, Pools().msg_free);

        // With the holding room full as well the message is refused.
        EXPECT_EQ(0, MSG_TrySendNoWait(StateReply(1), &q));
        EXPECT_EQ(0, MSG_TrySendNoWait(StateReply(2), &q));
        // The codes 100 and up all differ, so none is dropped as a repeat and the holding room
        // really fills.
        for (u16 i = 0; i < MSG_HELD_MAX; ++i) EXPECT_EQ(0, MSG_SendNoWaitOrHold(StateReply(100 + i), &q, &held));
        refused = StateReply(99);
        // Only when the queue and the holding room are both full is the message refused, and it
        // then stays with the caller.
        EXPECT_EQ(MSG_ERR_QUEUE_FULL, MSG_SendNoWaitOrHold(refused, &q, &held));
        EXPECT_EQ(0, MSG_Release(refused));
        for (u16 i = 0; i < MSG_HELD_MAX + 2; ++i) {
            ASSERT_EQ(0, MSG_ReceiveOrHeld(&m, &q, &held));
            // The first two, codes 1 and 2, come from the queue. From then on i = 2 gives 100, i =
            // 3 gives 101, and so on through the held ones.
            EXPECT_EQ(i < 2 ? i + 1 : 98 + i, m->cmd_code);
            MSG_Release(m);
        }
        EXPECT_EQ(150, Pools().msg_free);
    });
}

// ---- Waiting for replies --------------------------------------------------------------------------

namespace {

NU_TASK g_helper;
u8 g_helper_stack[4096];
NU_QUEUE g_wait_queue;

// The time counts from the start of the helper and not from the delivery before, so a plan has to
// be in rising order. The message is built only when it is due, by the helper task itself.
struct Delivery {
    UNSIGNED after_ticks;  // sleep before sending
    bool tick_before_receiver_runs;  // the clock moves on before the waiter gets the CPU
    MSG_Message* (*make)();
};
// Global because a task entry takes only a number and an untyped pointer, and because the plan
// must outlive StartHelper.
std::vector<Delivery> g_plan;

// Runs ahead of the waiting test task (priority 50): sends the planned
// messages at their times.
void HelperTask(UNSIGNED, VOID*) {
    UNSIGNED now = 0;
    for (const Delivery& d : g_plan) {
        // Two deliveries for the same tick go out one after the other with no sleep between them.
        // For times 1 and 3 it sleeps one tick, then two.
        if (d.after_ticks > now) NU_Sleep(d.after_ticks - now);
        now = d.after_ticks;
        MSG_Send(d.make(), &g_wait_queue);
        if (d.tick_before_receiver_runs) {
            // The helper still has the CPU at this point, so when the waiter runs, the message is
            // already in its queue and the clock stands one tick later than the sending.
            NU_Set_Clock(NU_Retrieve_Clock() + 1);
            // Keeps the count in step with the clock that was moved by hand, or the next sleep
            // would be one tick too long.
            ++now;
        }
    }
}

void StartHelper(std::vector<Delivery> plan) {
    // The plan has to be in place before the task is created, as the helper may run the moment it
    // exists.
    g_plan = std::move(plan);
    // 20 places are more than any plan here has messages, so the helper never has to wait for room
    // and its times stay exact.
    ASSERT_EQ(NU_SUCCESS, MSG_QueueCreate("WAITQ", 20, &g_wait_queue));
    ASSERT_EQ(NU_SUCCESS, NU_Create_Task(&g_helper, "HELPER", HelperTask, 0, nullptr, g_helper_stack,
                                         sizeof g_helper_stack, 50, 0, NU_PREEMPT, NU_START));
}

}  // namespace

TEST(MsgResponseWait, Endings) {
    // One way a wait can end: what arrives and when, how long the wait may take, and what status
    // and message it must give back. A timeout of -1 waits without limit.
    struct Case {
        const char* name;
        std::vector<Delivery> plan;
        s32 timeout;
        u16 expected_status;
        MSG_CmdCode expected_code;  // command code of what comes back
        u16 expected_kind;
        u16 expected_state;  // state or error code of what comes back
    };
    // Each row waits for 4701 and 4702. An error does not cut the wait short, and the first one
    // wins over later replies. A time-out outranks an error already received and gives back an
    // error message with command code 0. With a wait of 5, a reply sent at tick 4 counts even if
    // the clock reaches 5 before it is read; one sent at tick 6 is late.
    const std::vector<Case> cases = {
        {"all replies",
         {{1, false, [] { return StateReply(4701, 11); }}, {2, false, [] { return StateReply(4702, 12); }}},
         10, 0, 4702, MSG_KIND_STATE, 12},
        {"an error first",
         {{1, false, [] { return ErrorReply(4701, 47001); }}, {2, false, [] { return StateReply(4702, 12); }}},
         10, 47001, 4701, MSG_KIND_ERROR, 47001},
        {"an error last",
         {{1, false, [] { return StateReply(4702, 12); }}, {2, false, [] { return ErrorReply(4701, 47001); }}},
         10, 47001, 4701, MSG_KIND_ERROR, 47001},
        {"only the first error counts",
         {{1, false, [] { return ErrorReply(4701, 47001); }}, {2, false, [] { return ErrorReply(4702, 47000); }}},
         10, 47001, 4701, MSG_KIND_ERROR, 47001},
        {"time-out 0 on an empty queue", {}, 0, MSG_ERR_RESPONSE_TIMEOUT, 0, MSG_KIND_ERROR, MSG_ERR_RESPONSE_TIMEOUT},
        {"a reply in the last tick",
         {{4, false, [] { return StateReply(4701, 11); }}, {4, true, [] { return StateReply(4702, 12); }}},
         5, 0, 4702, MSG_KIND_STATE, 12},
        {"a late reply",
         {{1, false, [] { return StateReply(4701, 11); }}, {6, false, [] { return StateReply(4702, 12); }}},
         5, MSG_ERR_RESPONSE_TIMEOUT, 0, MSG_KIND_ERROR, MSG_ERR_RESPONSE_TIMEOUT},
        {"an error then a time-out",
         {{1, false, [] { return ErrorReply(4701, 47001); }}},
         3, MSG_ERR_RESPONSE_TIMEOUT, 0, MSG_KIND_ERROR, MSG_ERR_RESPONSE_TIMEOUT},
        {"strangers are released",
         {{1, false, [] { return StateReply(9999, 1); }},
          {1, false, [] { return ErrorReply(9998, 47000); }},
          {1, false,
           [] {
               MSG_Message* m = Take();
               // The code is one of those awaited, but the kind is wrong: a match on the code
               // alone must not end the wait.
               MSG_CmdSetup(m, 4701, 0, 0, 0);  // a command, not a reply
               return m;
           }},
          {2, false, [] { return StateReply(4701, 11); }},
          {2, false, [] { return StateReply(4701, 13); }},  // a second answer: no longer awaited
          {3, false, [] { return StateReply(4702, 12); }}},
         -1, 0, 4702, MSG_KIND_STATE, 12},
    };
    for (const Case& c : cases) {
        // The same static pointer as in the misuse test, since the lambda for the task captures
        // nothing.
        static const Case* current;
        current = &c;
        // Each row runs in a child process and reports through its exit status, because a failed
        // EXPECT_ inside the child would not reach the parent.
        EXPECT_EXIT(
            {
                Boot();
                KRN_RunAsTask([] {
                    const Case& k = *current;
                    StartHelper(k.plan);
                    MSG_Message* out = nullptr;
                    const UNSIGNED start = NU_Retrieve_Clock();
                    // The start time is taken just before, so the difference afterwards is the
                    // length of the wait alone.
                    const u16 status = MSG_ResponseWait(&out, &g_wait_queue, k.timeout, 2, 4701, 4702);
                    const UNSIGNED waited = NU_Retrieve_Clock() - start;
                    // A message has to come back in every row, even on a time-out, where the wait
                    // supplies one itself.
                    bool ok = status == k.expected_status && out != nullptr;
                    MSG_CmdCode code = 1;
                    if (ok) {
                        MSG_CmdCodeGet(out, &code);
                        ok = code == k.expected_code && Kind(out) == k.expected_kind &&
                             StateOf(out) == k.expected_state;
                    }
                    // Only a wait that ran out has a length known beforehand. A poll takes no
                    // time, and a completed wait depends on the plan.
                    if (k.timeout > 0 && status == MSG_ERR_RESPONSE_TIMEOUT)
                        ok = ok && waited == static_cast<UNSIGNED>(k.timeout);
                    if (out != nullptr) MSG_Release(out);
                    // Let a late reply arrive, then nothing may be lost or left held.
                    NU_Sleep(10);
                    MSG_Message* late = nullptr;
                    while (MSG_Receive(&late, &g_wait_queue, 0) == 0) MSG_Release(late);
                    // Strangers, second answers, outdone errors and late replies have each to be
                    // released by someone; one forgotten message would leave fewer than 150.
                    ok = ok && Pools().msg_free == 150;
                    // Goes to standard error, which a failing death test prints, so the figures of
                    // the failed row can be seen.
                    std::fprintf(stderr, "status=%u code=%u waited=%lu free=%u\n", status, code,
                                 static_cast<unsigned long>(waited), Pools().msg_free);
                    // Ends the child with the verdict; 0 is the only status the parent accepts.
                    KRN_Exit(ok ? 0 : 1);
                });
            },
            ::testing::ExitedWithCode(0), "")
            << c.name;
    }
}

TEST(MsgResponseWait, MoreThanEightCodesOrAMismatchedCount) {
    Boot();
    KRN_RunAsTask([] {
        NU_QUEUE q;
        MSG_QueueCreate("Q", 2, &q);
        MSG_Message* out = reinterpret_cast<MSG_Message*>(1);
        // Nine codes are one more than a wait can keep track of. This is answered with a status
        // and does not end the process.
        EXPECT_EQ(MSG_ERR_INVALID_ARG_LIST, MSG_ResponseWait(&out, &q, 0, 9, 1, 2, 3, 4, 5, 6, 7, 8, 9));
        // The pointer is cleared even though the arguments were refused, so a caller cannot take
        // the old value for a message.
        EXPECT_EQ(nullptr, out);
        // Two codes announced, one given.
        EXPECT_EQ(MSG_ERR_INVALID_ARG_LIST, MSG_ResponseWait(&out, &q, 0, 2, 1));
        // A refused call must not take a message from the pool, as a time-out does for the one it
        // hands back.
        EXPECT_EQ(150, Pools().msg_free);
    });
}

// ---- Message trace ------------------------------------------------------------------------------------

TEST(MsgTrace, OffAfterStartAndRecordsNothing) {
    Boot();
    KRN_RunAsTask([] {
        EXPECT_EQ(MSG_ERR_TRACE_DISABLED, MSG_TraceStatusGet());
        u16 entries = 0, filters = 0;
        MSG_TraceSizesGet(&entries, &filters);
        EXPECT_EQ(20, entries);
        EXPECT_EQ(10, filters);
        MSG_Message* m = Take();
        // Answers that tracing is off and leaves no entry, as the empty list after it shows.
        EXPECT_EQ(MSG_ERR_TRACE_DISABLED, MSG_TraceRecord(MSG_TRACE_SEND, m, nullptr));
        MSG_Release(m);
        EXPECT_TRUE(DrainTrace().empty());
        // With nothing to read the end is reported, and the null pointers do no harm.
        EXPECT_EQ(MSG_ERR_TRACE_END, MSG_TraceEntryGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        EXPECT_EQ(0, MSG_TraceEnable(1));
        // Entries can be read only while tracing is off, so that the ring does not change under
        // the reader.
        EXPECT_EQ(MSG_ERR_TRACE_NOT_DISABLED,
                  MSG_TraceEntryGet(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
        // The answer is the state after the call, so this code means that switching off worked,
        // just as 0 does for switching on.
        EXPECT_EQ(MSG_ERR_TRACE_DISABLED, MSG_TraceEnable(0));
    });
}

TEST(MsgTrace, RecordsTheJourneyOfAMessage) {
    Boot();
    KRN_RunAsTask([] {
        StartServer();
        // Lets the server reach its wait before tracing starts and moves the clock, so that a time
        // stamp left at 0 would be noticed.
        NU_Sleep(3);
        // One value serves all rows: the whole exchange takes place without a tick going by.
        const u32 ms = static_cast<u32>(NU_Retrieve_Clock()) * 50;  // time stamps: ticks x 50
        MSG_TraceEnable(1);
        MSG_CmdSend(&g_server_queue, 4701, 0, 0, 2, MSG_PARAM_INTEGER, 1, MSG_PARAM_POINTER, &g_reply_queue);
        MSG_Message* out = nullptr;
        ASSERT_EQ(0, MSG_ResponseWait(&out, &g_reply_queue, -1, 1, 4701));
        MSG_Release(out);
        MSG_TraceEnable(0);
        const std::vector<TraceRow> rows = DrainTrace();
        // A request is recorded before the message is filled, hence code 0, and requests and
        // releases have no queue, shown as "---". The server sends its answer and still releases
        // the command before the test task receives, so that row comes first.
        struct Expected {
            u16 code;
            u16 kind;
            u32 action;
            const char* task;
            const char* queue;
        } expected[] = {
            {0, 0, MSG_TRACE_REQUEST, "TEST", "---"},
            {4701, MSG_KIND_COMMAND, MSG_TRACE_SEND, "TEST", "SRVQ"},
            {4701, MSG_KIND_COMMAND, MSG_TRACE_RECEIVE, "SRVTSK", "SRVQ"},
            {0, 0, MSG_TRACE_REQUEST, "SRVTSK", "---"},
            {4701, MSG_KIND_STATE, MSG_TRACE_SEND, "SRVTSK", "RPLQ"},
            {4701, MSG_KIND_COMMAND, MSG_TRACE_RELEASE, "SRVTSK", "---"},
            {4701, MSG_KIND_STATE, MSG_TRACE_RECEIVE, "TEST", "RPLQ"},
            {4701, MSG_KIND_STATE, MSG_TRACE_RELEASE, "TEST", "---"},
        };
        // Stops here on a different number of rows; the loop uses one index for both lists.
        ASSERT_EQ(std::size(expected), rows.size());
        for (size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(expected[i].code, rows[i].code) << i;
            EXPECT_EQ(expected[i].kind, rows[i].kind) << i;
            EXPECT_EQ(expected[i].action, rows[i].action) << i;
            EXPECT_EQ(expected[i].task, rows[i].task) << i;
            EXPECT_EQ(expected[i].queue, rows[i].queue) << i;
            EXPECT_EQ(ms, rows[i].time_ms) << i;
        }
    });
}

TEST(MsgTrace, RingKeepsTheNewest20) {
    Boot();
    KRN_RunAsTask([] {
        MSG_TraceEnable(1);
        // 25 request/release pairs: 50 events; codes tell them apart.
        for (u16 i = 0; i < 25; ++i) {
            MSG_Message* m = Take();
            MSG_CmdCodeSet(m, static_cast<MSG_CmdCode>(100 + i));
            MSG_Release(m);
        }
        MSG_TraceEnable(0);
        std::vector<TraceRow> rows = DrainTrace();
        // Of the events 0 to 49 the last 20 are 30 to 49, and at two events a pair these are the
        // pairs 15 to 24.
        ASSERT_EQ(20u, rows.size());
        // The oldest kept is the request of pair 15; the newest the release of pair 24.
        EXPECT_EQ(MSG_TRACE_REQUEST, rows.front().action);
        // The second row is the release of that pair, which carries 100 + 15. The request before
        // it was recorded with code 0 and could not identify the pair.
        EXPECT_EQ(115, rows[1].code);
        EXPECT_EQ(MSG_TRACE_RELEASE, rows.back().action);
        EXPECT_EQ(124, rows.back().code);
        // Reading empties the ring; it fills again from scratch.
        EXPECT_TRUE(DrainTrace().empty());
        MSG_TraceEnable(1);
        MSG_Release(Take());
        MSG_TraceEnable(0);
        rows = DrainTrace();
        // One request and one release, with nothing left of the entries read earlier.
        ASSERT_EQ(2u, rows.size());
        EXPECT_EQ(MSG_TRACE_REQUEST, rows[0].action);
        EXPECT_EQ(MSG_TRACE_RELEASE, rows[1].action);
    });
}

TEST(MsgTrace, FilterListLeavesCodesOut) {
    Boot();
    KRN_RunAsTask([] {
        EXPECT_EQ(0, MSG_TraceFilterAdd(4701));
        // A code can be listed only once, so a single removal is enough to have it traced again.
        EXPECT_EQ(MSG_ERR_TRACE_FILTER_EXISTS, MSG_TraceFilterAdd(4701));
        MSG_TraceEnable(1);
        MSG_Message* m = Take();  // a request has code 0: recorded
        MSG_CmdCodeSet(m, 4701);
        // The filter works inside the record call and says so in its status, which differs from
        // the one for tracing being off.
        EXPECT_EQ(MSG_ERR_TRACE_FILTERED, MSG_TraceRecord(MSG_TRACE_SEND, m, nullptr));
        MSG_Release(m);  // filtered
        MSG_TraceEnable(0);
        std::vector<TraceRow> rows = DrainTrace();
        // Of three events only the request is left: it was recorded before the message had its
        // code.
        ASSERT_EQ(1u, rows.size());
        EXPECT_EQ(MSG_TRACE_REQUEST, rows[0].action);

        // With 0 listed, requests are left out as well.
        EXPECT_EQ(0, MSG_TraceFilterAdd(0));
        MSG_TraceEnable(1);
        // The message is never given a code, so its release has code 0 too and is left out along
        // with the request.
        MSG_Release(Take());
        MSG_TraceEnable(0);
        EXPECT_TRUE(DrainTrace().empty());

        // Ten slots; removal moves the last code into the gap.
        for (u16 code = 1; code <= 8; ++code) EXPECT_EQ(0, MSG_TraceFilterAdd(code));
        // 4701 and 0 hold two of the ten slots and the codes 1 to 8 the others.
        EXPECT_EQ(MSG_ERR_TRACE_FILTERS_FULL, MSG_TraceFilterAdd(9));
        EXPECT_EQ(MSG_ERR_TRACE_FILTER_MISSING, MSG_TraceFilterRemove(9));
        EXPECT_EQ(0, MSG_TraceFilterRemove(4701));
        u16 code = 0;
        ASSERT_EQ(0, MSG_TraceFilterGet(0, &code));
        // The slots held 4701, 0, 1 to 8. Removing the first moves the last code, 8, into slot 0,
        // so the order of the list is not kept.
        EXPECT_EQ(8, code);
        ASSERT_EQ(0, MSG_TraceFilterGet(8, &code));
        // Slot 8 is now the last in use and still has its old content, 7.
        EXPECT_EQ(7, code);
        // Nine codes are left in slots 0 to 8, so 9 is the first index past the end.
        EXPECT_EQ(MSG_ERR_TRACE_END, MSG_TraceFilterGet(9, &code));
    });
}

// ---- Monitor commands (handlers called directly) -------------------------------------------------------

TEST(MsgCommands, TraceStatusOnOffAndDump) {
    Boot();
    KRN_RunAsTask([] {
        // Sends the text of the commands into g_output, where it can be compared whole.
        MSGMOP_OutputHookSet(Capture);
        g_output.clear();
        MSGMOP_Trace(MON_CONTEXT_CONSOLE);
        EXPECT_EQ("Message Tracing Disabled\n*** Command Complete\n", g_output);

        MSG_TraceEnable(1);
        g_output.clear();
        MSGMOP_Trace(MON_CONTEXT_CONSOLE);
        EXPECT_EQ("Message Tracing Enabled\nBuffers allocated: 20         Filters allocated: 10\n"
                  "*** Command Complete\n",
                  g_output);

        // Moves the clock on, so the time column shows a value that is not 0.
        NU_Sleep(2);
        char ms[16];
        // The column is left-aligned and eight characters wide. It is built from the same clock as
        // the entries, at 50 ms a tick, so the expected text does not depend on how long the start
        // took.
        std::snprintf(ms, sizeof ms, "%-8lu", static_cast<unsigned long>(NU_Retrieve_Clock() * 50));
        const std::string t = ms;
        NU_QUEUE q;
        MSG_QueueCreate("DUMPQ", 4, &q);
        MSG_Message* m = Take();
        MSG_CmdSetup(m, 4701, 0, 0, 0);
        MSG_Send(m, &q);
        // A plain MSG_Receive leaves no trace entry. The dump therefore shows three rows, request,
        // send and release, and not four.
        MSG_Receive(&m, &q, 0);
        MSG_Release(m);

        g_output.clear();
        // The dump switches tracing off while it reads, since entries cannot be read otherwise,
        // and on again at the end.
        MSGMOP_TraceDump(MON_CONTEXT_CONSOLE);
        const std::string rule(63, '-');
        EXPECT_EQ("Disabling message tracing\n\n"
                  "Dumping message trace buffers\n"
                  "Time(ms)   CmdCode    State      Action     Task       Queue     \n" +
                      rule + "\n" +
                      t + "   ---        ---        Request    TEST       ---        \n" +
                      t + "   4701       Command    Send       TEST       DUMPQ      \n" +
                      t + "   4701       Command    Release    TEST       ---        \n" +
                      rule + "\n" +
                      "No more message trace entries - 3 entries displayed\n"
                      "\nEnabling message tracing\n"
                      "*** Command Complete\n",
                  g_output);
        // Tracing was on before the dump and has to be on after it.
        EXPECT_EQ(0, MSG_TraceStatusGet());

        // A second dump right after shows nothing.
        g_output.clear();
        MSGMOP_TraceDump(MON_CONTEXT_CONSOLE);
        // The first dump took the entries out of the ring, and no message was requested since.
        EXPECT_NE(std::string::npos, g_output.find("No more message trace entries - 0 entries displayed\n"));
        // Neither dump may keep a string buffer.
        EXPECT_EQ(100, Pools().str_free);
    });
}

TEST(MsgCommands, ResourceInfo) {
    Boot();
    KRN_RunAsTask([] {
        MSGMOP_OutputHookSet(Capture);
        MSG_Message* a = Take();
        MSG_Message* b = Take();
        MSG_CmdCodeSet(b, 4242);
        // Frees the first buffer and leaves the second in use, so the list must show index 1
        // without an index 0.
        MSG_Release(a);
        g_output.clear();
        MSGMOP_Res(MON_CONTEXT_CONSOLE);
        // The highest use is worked out from the low-water mark, 150 - 148 = 2, and stays at 2
        // although one message is already back.
        EXPECT_EQ("Messages Pool Total:  150 Free:  149 MaxUsed: 2\n"
                  "Strings  Pool Total:  100 Free:  100 MaxUsed: 0\n\n"
                  "Reserved Msg[1].CmdCode = 4242\n"
                  "*** Command Complete\n",
                  g_output);
        MSG_Release(b);
    });
}

TEST(MsgCommands, FilterListAndRemoveAll) {
    Boot();
    KRN_RunAsTask([] {
        MSGMOP_OutputHookSet(Capture);
        MSG_TraceFilterAdd(4701);
        MSG_TraceFilterAdd(5802);
        g_output.clear();
        // The list shows the codes in the order they were added, as nothing has been removed yet.
        MSGMOP_FilterList(MON_CONTEXT_CONSOLE);
        EXPECT_EQ("List of Command Codes\n-------------------------\nCommand code 4701\nCommand code 5802\n"
                  "-------------------------\nTotal of 2 command codes\n*** Command Complete\n",
                  g_output);
        g_output.clear();
        MSGMOP_FilterRemoveAll(MON_CONTEXT_CONSOLE);
        EXPECT_EQ("Removed command code 4701\nRemoved command code 5802\n"
                  "A total of 2 trace filter command codes were removed\n*** Command Complete\n",
                  g_output);
        u16 code = 0;
        // The end at index 0 means that the list is empty.
        EXPECT_EQ(MSG_ERR_TRACE_END, MSG_TraceFilterGet(0, &code));
    });
}

// ---- Monitor commands through the parser ----------------------------------------------------------------

namespace {

// Start-up with the command monitor: MSG_Initialize has its place between the two monitor steps.
// The test's error list is left out, as the lines below print only messaging's own errors.
void InitWithParser(void* first_free) {
    NUC_Initialize(first_free);
    ERR_Initialize();
    MOP_Initialize();
    MSG_Initialize();
    MOP_LateInitialize();
}

// Runs one line as if typed and answers only what this line wrote. Both hooks must point at
// Capture first, or part of the text would be missing.
std::string Line(const char* line) {
    g_output.clear();
    MOP_LineExecute(line);
    return g_output;
}

}  // namespace

TEST(MsgCommands, LinesThroughTheParser) {
    static char arg0[] = "msg_test";
    static char* argv[] = {arg0, nullptr};
    // Does not use Boot above, which starts without the monitor and so could not run typed lines.
    KRN_Boot(1, argv, InitWithParser, KRN_CLOCK_VIRTUAL);
    KRN_RunAsTask([] {
        MSGMOP_OutputHookSet(Capture);
        // Both hooks fill the same string, so the text of the commands and the monitor's own text,
        // such as the help, stay in the order written.
        MOP_OutputHookSet(Capture);
        EXPECT_EQ("SUCCESS: Added command code (4701) to trace filter list\n"
                  "SUCCESS: Added command code (5802) to trace filter list\n*** Command Complete\n",
                  Line("msg trace filter 4701 5802"));
        // A code that is already listed is reported in the text, but the command as a whole still
        // counts as complete.
        EXPECT_EQ("Error 33523: A trace filter with the specified command code exists (Command Code 4701)\n"
                  "*** Command Complete\n",
                  Line("msg trace filter 4701"));
        EXPECT_EQ("List of Command Codes\n-------------------------\nCommand code 4701\nCommand code 5802\n"
                  "-------------------------\nTotal of 2 command codes\n*** Command Complete\n",
                  Line("msg trace filter list"));
        // Each code is handled on its own: 4701 is removed and the unknown 9 only reported.
        EXPECT_EQ("SUCCESS: Removed command code (4701) from trace filter list\n"
                  "Error 33524: Command code not in trace filter list (Command Code 9)\n*** Command Complete\n",
                  Line("msg trace filter remove 4701 9"));
        // Only 5802 is left by now, so the total is 1.
        EXPECT_EQ("Removed command code 5802\nA total of 1 trace filter command codes were removed\n"
                  "*** Command Complete\n",
                  Line("msg trace filter remove all"));
        EXPECT_EQ("Message Tracing Enabled\nBuffers allocated: 20         Filters allocated: 10\n"
                  "*** Command Complete\n",
                  Line("msg trace on"));
        EXPECT_EQ(0, MSG_TraceStatusGet());
        // The keyword is found whatever its case.
        EXPECT_EQ("Message Tracing Disabled\n*** Command Complete\n", Line("msg trace OFF"));
        EXPECT_EQ("Message Tracing Disabled\n*** Command Complete\n", Line("msg trace"));
        // Tracing was on for a moment above, but no message was requested in that time, so the
        // ring is empty.
        EXPECT_NE(std::string::npos, Line("msg trace dump").find("No more message trace entries - 0 entries"));
        // Searching for position 0 pins the text to the start of the output without fixing what
        // follows. The highest use of 0 shows that none of the lines before took a message from
        // the pool.
        EXPECT_EQ(0u, Line("msg res").find("Messages Pool Total:  150 Free:  150 MaxUsed: 0\n"));
        // "msg" alone is the help of the msg commands.
        EXPECT_NE(std::string::npos, Line("msg").find("Displays Msg resource info"));
    });
}
