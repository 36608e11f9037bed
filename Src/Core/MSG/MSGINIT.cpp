// Start-up of the messaging subsystem: its record, its error list, the two
// buffer pools, its monitor commands and the message trace.
#include "Core/ERR/ERR.h"
#include "Core/MSG/MSG.h"
#include "Core/MSG/MSGPRIV.h"
#include "Prd/PRD.h"

namespace {

// Brings the messaging subsystem up at boot. The tables describe it to the product and error
// layers; the calls after them build the message and string pools, register the monitor commands
// and prepare the trace. A refused registration is noted as a boot error and start-up goes on,
// whereas a pool that cannot be built goes to the fatal error path. The zero row closes the error
// table, so new rows belong above it.
const ERR_ErrorListEntry F_ErrorList[] = {
    {MSG_ERR_NOT_RESERVED, "Message not reserved", ERR_CLASS_FATAL},
    {MSG_ERR_INVALID_ARG_LIST, "Invalid argument list", ERR_CLASS_FATAL},
    {MSG_ERR_WRONG_TYPE, "Incorrect message type", ERR_CLASS_FATAL},
    {MSG_ERR_WRONG_GROUP, "Incorrect message group", ERR_CLASS_FATAL},
    {MSG_ERR_CMD_QUEUE_EMPTY, "Command queue is empty", ERR_CLASS_FATAL},
    {MSG_ERR_CMD_QUEUE_TIMEOUT, "Timeout waiting on command queue", ERR_CLASS_FATAL},
    {MSG_ERR_STR_QUEUE_EMPTY, "String queue is empty", ERR_CLASS_FATAL},
    {MSG_ERR_STR_QUEUE_TIMEOUT, "Timeout waiting on string queue", ERR_CLASS_FATAL},
    {MSG_ERR_NOT_RELEASED, "Message not released", ERR_CLASS_FATAL},
    {MSG_ERR_POOL_EMPTY, "No messages in pool remaining", ERR_CLASS_FATAL},
    {MSG_ERR_RESPONSE_TIMEOUT, "Timeout waiting for message response", ERR_CLASS_FATAL},
    {MSG_ERR_DATA_TOO_LONG, "Maximum head message is 31 bytes", ERR_CLASS_RECOVERABLE},
    {MSG_ERR_STRING_QUEUE_FULL, "Failure Sending String Message - Queue Full", ERR_CLASS_RECOVERABLE},
    {MSG_ERR_STRING_POOL_EMPTY, "No strings in pool remaining", ERR_CLASS_FATAL},
    {MSG_ERR_TRACE_DISABLED, "Message tracing is disabled", ERR_CLASS_INFORMATIONAL},
    {MSG_ERR_TRACE_NO_BUFFERS, "Zero message trace buffers are allocated", ERR_CLASS_INFORMATIONAL},
    {MSG_ERR_INTERNAL, "Internal firmware error", ERR_CLASS_FATAL},
    {MSG_ERR_TRACE_FILTERED, "Command code is filtered and not logged into trace buffer", ERR_CLASS_INFORMATIONAL},
    {MSG_ERR_TRACE_NOT_DISABLED, "Message tracing is not disabled, cannot perform requested action",
     ERR_CLASS_WARNING},
    {MSG_ERR_TRACE_END, "Reached the end of the message trace buffer list", ERR_CLASS_INFORMATIONAL},
    {MSG_ERR_TRACE_FILTERS_FULL, "No more free message trace filter entries", ERR_CLASS_WARNING},
    {MSG_ERR_TRACE_FILTER_EXISTS, "A trace filter with the specified command code exists", ERR_CLASS_WARNING},
    {MSG_ERR_TRACE_FILTER_MISSING, "Command code not in trace filter list", ERR_CLASS_WARNING},
    {MSG_ERR_QUEUE_FULL, "Failure Sending Message - Queue Full", ERR_CLASS_RECOVERABLE},
    {0, nullptr, 0},
};

const PRD_SubsystemInfo F_SubsystemInfo = {
    "MSG", MSG_SUBSYSTEM_ID, "06-Jan-2006 Messaging Subsystem", 1, 57, 0,
};

// The configured pool sizes (messages, strings).
const u16 F_PoolCounts[2] = {MSG_MESSAGE_COUNT, MSG_STRING_COUNT};

}  // namespace

// Meant to run once, after the system memory pool exists. A second run would clear both pool
// records and allocate new memory, losing sight of buffers still in use.
void MSG_Initialize(void) {
    const u16 status = PRD_SubsystemInfoRegister(&F_SubsystemInfo);
    if (status != 0) ERR_BootErrorAdd(status);
    // No length is passed, so the list relies on its zero row to mark the end.
    const u16 list_status = ERR_ErrorListAdd(MSG_SUBSYSTEM_ID, "Messaging", F_ErrorList);
    if (list_status != 0) ERR_BootErrorAdd(list_status);

    // The trace dump borrows its line buffers from the string pool, so both pools are built before
    // the commands are registered.
    MSGUTIL_PoolCreate(&MSG_MessagePool, "MSG m", F_PoolCounts[0], sizeof(MSG_Message), "Could not create message pool");
    MSGUTIL_PoolCreate(&MSG_StringPool, "MSG s", F_PoolCounts[1], sizeof(MSG_StringBuffer), "Could not create string pool");

    MSGMOP_CmdRegister();
    // Until this has run, the trace keeps its static "no buffers" status, which the commands
    // registered just above can already report.
    MSGUTIL_TraceInitialize();
}
