// The real-time kernel the firmware runs on: tasks, HISRs, LISRs on simulated
// vectors, queues, pipes, semaphores, event groups, timers, partition and
// dynamic memory pools, the 50 ms tick and the object information services.
//
// Exactly one task or HISR runs firmware code at any moment. Host threads that
// are not tasks (console reader, simulators, sockets) enter only by
// raising an interrupt on a vector (KRN_InterruptRaise).
//
// Information services write an object's name as at most NU_MAX_NAME
// characters followed by a NUL: give a buffer of NU_MAX_NAME + 1 bytes.
//
// Calls that would wait (a suspend argument other than NU_NO_SUSPEND, NU_Sleep)
// made outside a task (HISR, LISR, start-up, foreign host thread) never wait:
// they answer NU_INVALID_SUSPEND.
//
// Word size: UNSIGNED is pointer-sized, so a one-word queue message, a timer id
// and a task's argv can carry a pointer. A suspend argument of NU_SUSPEND, or
// any value of 0xFFFFFFFF and above, waits for ever; 0 polls; n waits n ticks.
#pragma once
#include <cstddef>
#include <cstdint>

typedef void VOID;
typedef char CHAR;
typedef unsigned char UNSIGNED_CHAR;
typedef int INT;
typedef int STATUS;
typedef std::uintptr_t UNSIGNED;
typedef std::intptr_t SIGNED;
typedef unsigned char OPTION;
typedef unsigned char DATA_ELEMENT;
typedef int BOOLEAN;

#define NU_MAX_NAME 8

// ---- Status codes ---------------------------------------------------------
#define NU_SUCCESS 0
#define NU_END_OF_LOG -1
#define NU_GROUP_DELETED -2
#define NU_INVALID_DELETE -3
#define NU_INVALID_DRIVER -4
#define NU_INVALID_ENABLE -5
#define NU_INVALID_ENTRY -6
#define NU_INVALID_FUNCTION -7
#define NU_INVALID_GROUP -8
#define NU_INVALID_HISR -9
#define NU_INVALID_MAILBOX -10
#define NU_INVALID_MEMORY -11
#define NU_INVALID_MESSAGE -12
#define NU_INVALID_OPERATION -13
#define NU_INVALID_PIPE -14
#define NU_INVALID_POINTER -15
#define NU_INVALID_POOL -16
#define NU_INVALID_PREEMPT -17
#define NU_INVALID_PRIORITY -18
#define NU_INVALID_QUEUE -19
#define NU_INVALID_RESUME -20
#define NU_INVALID_SEMAPHORE -21
#define NU_INVALID_SIZE -22
#define NU_INVALID_START -23
#define NU_INVALID_SUSPEND -24
#define NU_INVALID_TASK -25
#define NU_INVALID_TIMER -26
#define NU_INVALID_VECTOR -27
#define NU_MAILBOX_DELETED -28
#define NU_MAILBOX_EMPTY -29
#define NU_MAILBOX_FULL -30
#define NU_MAILBOX_RESET -31
#define NU_NO_MEMORY -32
#define NU_NO_MORE_LISRS -33
#define NU_NO_PARTITION -34
#define NU_NOT_DISABLED -35
#define NU_NOT_PRESENT -36
#define NU_NOT_REGISTERED -37
#define NU_NOT_TERMINATED -38
#define NU_PIPE_DELETED -39
#define NU_PIPE_EMPTY -40
#define NU_PIPE_FULL -41
#define NU_PIPE_RESET -42
#define NU_POOL_DELETED -43
#define NU_QUEUE_DELETED -44
#define NU_QUEUE_EMPTY -45
#define NU_QUEUE_FULL -46
#define NU_QUEUE_RESET -47
#define NU_SEMAPHORE_DELETED -48
#define NU_SEMAPHORE_RESET -49
#define NU_TIMEOUT -50
#define NU_UNAVAILABLE -51

// Published name of a kernel status (-1 to -51); nullptr for any other value.
const CHAR* NU_StatusName(STATUS status);

// ---- Options --------------------------------------------------------------
#define NU_NO_SUSPEND ((UNSIGNED)0)
#define NU_SUSPEND ((UNSIGNED)0xFFFFFFFFu)
#define NU_FIFO 6
#define NU_PRIORITY 11
#define NU_FIXED_SIZE 7
#define NU_VARIABLE_SIZE 13
#define NU_PREEMPT 10
#define NU_NO_PREEMPT 8
#define NU_START 12
#define NU_NO_START 9
#define NU_ENABLE_TIMER 4
#define NU_DISABLE_TIMER 3
#define NU_AND 2
#define NU_AND_CONSUME 3
#define NU_OR 0
#define NU_OR_CONSUME 1

// Task status as the information service reports it.
#define NU_READY 0
#define NU_PURE_SUSPEND 1
#define NU_SLEEP_SUSPEND 2
#define NU_MAILBOX_SUSPEND 3
#define NU_QUEUE_SUSPEND 4
#define NU_PIPE_SUSPEND 5
#define NU_SEMAPHORE_SUSPEND 6
#define NU_EVENT_SUSPEND 7
#define NU_PARTITION_SUSPEND 8
#define NU_MEMORY_SUSPEND 9
#define NU_DRIVER_SUSPEND 10
#define NU_FINISHED 11
#define NU_TERMINATED 12

// ---- Control blocks -------------------------------------------------------
// Caller-owned, as the firmware declares them statically. The kernel keeps its
// bookkeeping behind `impl`; a zeroed block is "not created".
struct KRN_Object;
struct NU_TASK { KRN_Object* impl; };
struct NU_HISR { KRN_Object* impl; };
struct NU_QUEUE { KRN_Object* impl; };
struct NU_PIPE { KRN_Object* impl; };
struct NU_SEMAPHORE { KRN_Object* impl; };
struct NU_EVENT_GROUP { KRN_Object* impl; };
struct NU_TIMER { KRN_Object* impl; };
struct NU_PARTITION_POOL { KRN_Object* impl; };
struct NU_MEMORY_POOL { KRN_Object* impl; };

typedef VOID (*NU_TASK_ENTRY)(UNSIGNED argc, VOID* argv);
typedef VOID (*NU_HISR_ENTRY)(VOID);
typedef VOID (*NU_LISR)(INT vector);
typedef VOID (*NU_TIMER_ROUTINE)(UNSIGNED id);

// ---- Tasks ----------------------------------------------------------------
// Each task runs on a host thread of its own (512 KiB host stack); the given
// stack is only recorded for the information services. Time slices are
// recorded but not enforced: a task runs until it waits, sleeps, relinquishes
// or is pre-empted by a more urgent task (HISRs always go first). A task whose
// entry returns is NU_FINISHED; NU_Reset_Task (finished or terminated tasks
// only) leaves it suspended until NU_Resume_Task starts the entry afresh.
STATUS NU_Create_Task(NU_TASK* task, const CHAR* name, NU_TASK_ENTRY entry, UNSIGNED argc, VOID* argv,
                      VOID* stack_address, UNSIGNED stack_size, OPTION priority, UNSIGNED time_slice,
                      OPTION preempt, OPTION auto_start);
STATUS NU_Delete_Task(NU_TASK* task);
STATUS NU_Reset_Task(NU_TASK* task, UNSIGNED argc, VOID* argv);
STATUS NU_Terminate_Task(NU_TASK* task);
STATUS NU_Resume_Task(NU_TASK* task);
STATUS NU_Suspend_Task(NU_TASK* task);
VOID NU_Relinquish(VOID);
VOID NU_Sleep(UNSIGNED ticks);
OPTION NU_Change_Priority(NU_TASK* task, OPTION new_priority);
OPTION NU_Change_Preemption(OPTION preempt);
UNSIGNED NU_Change_Time_Slice(NU_TASK* task, UNSIGNED time_slice);
NU_TASK* NU_Current_Task_Pointer(VOID);
UNSIGNED NU_Established_Tasks(VOID);
UNSIGNED NU_Task_Pointers(NU_TASK** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Task_Information(NU_TASK* task, CHAR* name, DATA_ELEMENT* status, UNSIGNED* scheduled_count,
                           OPTION* priority, OPTION* preempt, UNSIGNED* time_slice, VOID** stack_base,
                           UNSIGNED* stack_size, UNSIGNED* minimum_stack);

// ---- HISRs and LISRs ------------------------------------------------------
// HISR priorities 0 (most urgent) to 2; every HISR runs ahead of every task.
STATUS NU_Create_HISR(NU_HISR* hisr, const CHAR* name, NU_HISR_ENTRY entry, OPTION priority, VOID* stack_address,
                      UNSIGNED stack_size);
STATUS NU_Delete_HISR(NU_HISR* hisr);
STATUS NU_Activate_HISR(NU_HISR* hisr);
NU_HISR* NU_Current_HISR_Pointer(VOID);
UNSIGNED NU_Established_HISRs(VOID);
UNSIGNED NU_HISR_Pointers(NU_HISR** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_HISR_Information(NU_HISR* hisr, CHAR* name, UNSIGNED* scheduled_count, DATA_ELEMENT* priority,
                           VOID** stack_base, UNSIGNED* stack_size, UNSIGNED* minimum_stack);
// Vectors 0 to 255. new_lisr == nullptr removes the registration.
STATUS NU_Register_LISR(INT vector, NU_LISR new_lisr, NU_LISR* old_lisr);

// ---- Queues (sizes counted in UNSIGNED words) -----------------------------
// The messages are kept by the kernel; start_address is recorded for the
// information services but never written. A variable-size message takes its
// length plus one word. When a receiver waits, a send hands the message
// straight over.
STATUS NU_Create_Queue(NU_QUEUE* queue, const CHAR* name, VOID* start_address, UNSIGNED queue_size,
                       OPTION message_type, UNSIGNED message_size, OPTION suspend_type);
STATUS NU_Delete_Queue(NU_QUEUE* queue);
STATUS NU_Reset_Queue(NU_QUEUE* queue);
STATUS NU_Send_To_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Send_To_Front_Of_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Receive_From_Queue(NU_QUEUE* queue, VOID* message, UNSIGNED size, UNSIGNED* actual_size,
                             UNSIGNED suspend);
UNSIGNED NU_Established_Queues(VOID);
UNSIGNED NU_Queue_Pointers(NU_QUEUE** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Queue_Information(NU_QUEUE* queue, CHAR* name, VOID** start_address, UNSIGNED* queue_size,
                            UNSIGNED* available, UNSIGNED* messages, OPTION* message_type,
                            UNSIGNED* message_size, OPTION* suspend_type, UNSIGNED* tasks_waiting,
                            NU_TASK** first_task);

// ---- Pipes (sizes counted in bytes) ---------------------------------------
// Kept by the kernel like queues; a variable-size message takes four bytes
// plus its length rounded up to four.
STATUS NU_Create_Pipe(NU_PIPE* pipe, const CHAR* name, VOID* start_address, UNSIGNED pipe_size, OPTION message_type,
                      UNSIGNED message_size, OPTION suspend_type);
STATUS NU_Delete_Pipe(NU_PIPE* pipe);
STATUS NU_Send_To_Pipe(NU_PIPE* pipe, VOID* message, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Receive_From_Pipe(NU_PIPE* pipe, VOID* message, UNSIGNED size, UNSIGNED* actual_size, UNSIGNED suspend);
UNSIGNED NU_Established_Pipes(VOID);
UNSIGNED NU_Pipe_Pointers(NU_PIPE** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Pipe_Information(NU_PIPE* pipe, CHAR* name, VOID** start_address, UNSIGNED* pipe_size,
                           UNSIGNED* available, UNSIGNED* messages, OPTION* message_type, UNSIGNED* message_size,
                           OPTION* suspend_type, UNSIGNED* tasks_waiting, NU_TASK** first_task);

// ---- Semaphores -----------------------------------------------------------
STATUS NU_Create_Semaphore(NU_SEMAPHORE* semaphore, const CHAR* name, UNSIGNED initial_count, OPTION suspend_type);
STATUS NU_Delete_Semaphore(NU_SEMAPHORE* semaphore);
STATUS NU_Obtain_Semaphore(NU_SEMAPHORE* semaphore, UNSIGNED suspend);
STATUS NU_Release_Semaphore(NU_SEMAPHORE* semaphore);
UNSIGNED NU_Established_Semaphores(VOID);
UNSIGNED NU_Semaphore_Pointers(NU_SEMAPHORE** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Semaphore_Information(NU_SEMAPHORE* semaphore, CHAR* name, UNSIGNED* current_count,
                                OPTION* suspend_type, UNSIGNED* tasks_waiting, NU_TASK** first_task);

// ---- Event groups ---------------------------------------------------------
STATUS NU_Create_Event_Group(NU_EVENT_GROUP* group, const CHAR* name);
STATUS NU_Delete_Event_Group(NU_EVENT_GROUP* group);
// operation: NU_OR sets the bits, NU_AND keeps only the bits given.
STATUS NU_Set_Events(NU_EVENT_GROUP* group, UNSIGNED events, OPTION operation);
STATUS NU_Retrieve_Events(NU_EVENT_GROUP* group, UNSIGNED requested_flags, OPTION operation,
                          UNSIGNED* retrieved_flags, UNSIGNED suspend);
UNSIGNED NU_Established_Event_Groups(VOID);
UNSIGNED NU_Event_Group_Pointers(NU_EVENT_GROUP** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Event_Group_Information(NU_EVENT_GROUP* group, CHAR* name, UNSIGNED* event_flags,
                                  UNSIGNED* tasks_waiting, NU_TASK** first_task);

// ---- Application timers ---------------------------------------------------
// Expiration routines run one after the other in the timer HISR's context.
// initial_time 0 is NU_INVALID_OPERATION. After its last expiry a one-shot
// timer is disabled; enabling a disabled timer starts initial_time afresh.
// Reset and delete need a disabled timer (else NU_NOT_DISABLED).
STATUS NU_Create_Timer(NU_TIMER* timer, const CHAR* name, NU_TIMER_ROUTINE expiration_routine, UNSIGNED id,
                       UNSIGNED initial_time, UNSIGNED reschedule_time, OPTION enable);
STATUS NU_Delete_Timer(NU_TIMER* timer);
STATUS NU_Reset_Timer(NU_TIMER* timer, NU_TIMER_ROUTINE expiration_routine, UNSIGNED initial_time,
                      UNSIGNED reschedule_time, OPTION enable);
STATUS NU_Control_Timer(NU_TIMER* timer, OPTION enable);
UNSIGNED NU_Established_Timers(VOID);
UNSIGNED NU_Timer_Pointers(NU_TIMER** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Timer_Information(NU_TIMER* timer, CHAR* name, OPTION* enable, UNSIGNED* expirations, UNSIGNED* id,
                            UNSIGNED* initial_time, UNSIGNED* reschedule_time);

// ---- Partition pools ------------------------------------------------------
// pool_size / (partition_size rounded up to 4, plus 8) partitions, each
// 8-byte aligned; the bookkeeping stays outside the pool's memory.
STATUS NU_Create_Partition_Pool(NU_PARTITION_POOL* pool, const CHAR* name, VOID* start_address, UNSIGNED pool_size,
                                UNSIGNED partition_size, OPTION suspend_type);
STATUS NU_Delete_Partition_Pool(NU_PARTITION_POOL* pool);
STATUS NU_Allocate_Partition(NU_PARTITION_POOL* pool, VOID** return_pointer, UNSIGNED suspend);
// NU_INVALID_POINTER for a pointer that is not an allocated partition (a
// double release included).
STATUS NU_Deallocate_Partition(VOID* partition);
UNSIGNED NU_Established_Partition_Pools(VOID);
UNSIGNED NU_Partition_Pool_Pointers(NU_PARTITION_POOL** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Partition_Pool_Information(NU_PARTITION_POOL* pool, CHAR* name, VOID** start_address,
                                     UNSIGNED* pool_size, UNSIGNED* partition_size, UNSIGNED* available,
                                     UNSIGNED* allocated, OPTION* suspend_type, UNSIGNED* tasks_waiting,
                                     NU_TASK** first_task);

// ---- Dynamic memory pools -------------------------------------------------
// First fit; every block is at least min_allocation bytes, rounded up to 16,
// and 16-byte aligned; the bookkeeping stays outside the pool's memory, so
// `available` starts at the whole (aligned) pool. A bogus or repeated release
// is NU_INVALID_POINTER.
STATUS NU_Create_Memory_Pool(NU_MEMORY_POOL* pool, const CHAR* name, VOID* start_address, UNSIGNED pool_size,
                             UNSIGNED min_allocation, OPTION suspend_type);
STATUS NU_Delete_Memory_Pool(NU_MEMORY_POOL* pool);
STATUS NU_Allocate_Memory(NU_MEMORY_POOL* pool, VOID** return_pointer, UNSIGNED size, UNSIGNED suspend);
STATUS NU_Deallocate_Memory(VOID* memory);
UNSIGNED NU_Established_Memory_Pools(VOID);
UNSIGNED NU_Memory_Pool_Pointers(NU_MEMORY_POOL** pointer_list, UNSIGNED maximum_pointers);
STATUS NU_Memory_Pool_Information(NU_MEMORY_POOL* pool, CHAR* name, VOID** start_address, UNSIGNED* pool_size,
                                  UNSIGNED* min_allocation, UNSIGNED* available, OPTION* suspend_type,
                                  UNSIGNED* tasks_waiting, NU_TASK** first_task);

// ---- Clock and release ----------------------------------------------------
UNSIGNED NU_Retrieve_Clock(VOID);
VOID NU_Set_Clock(UNSIGNED new_value);
const CHAR* NU_Release_Information(VOID);

// ---- Interrupt control ----------------------------------------------------
// The one-runner rule makes these no-ops; kept for callers that bracket
// critical sections. They answer and take the previous level.
#define NU_DISABLE_INTERRUPTS 1
#define NU_ENABLE_INTERRUPTS 0
INT NU_Control_Interrupts(INT new_level);
INT NU_Local_Control_Interrupts(INT new_level);
