// Private interface shared by the parameter subsystem's files.
#pragma once
#include <cstring>
#include <memory>

#include "Core/PRM/PRM.h"

// Registry (PRMINIT).
extern PRM_TableSlot PRM_Slots[PRM_TABLE_SLOTS];
extern bool PRM_Initialized;
extern u32 PRM_ParamAccessLevel;

// The largest stored record: 256 elements of 4 bytes in 32 copies.
constexpr u32 PRM_RECORD_MAX = 256u * 4u * 32u;

// A record-sized scratch buffer: small records stay on the stack.
class PRM_RecordBuffer {
public:
    explicit PRM_RecordBuffer(u32 size) : size_(size) {
        if (size_ > sizeof(inline_)) heap_.reset(new u8[size_]);
        std::memset(data(), 0, size_ == 0 ? 1 : size_);
    }
    u8* data() { return heap_ ? heap_.get() : inline_; }
    u32 size() const { return size_; }

private:
    u32 size_;
    u8 inline_[256];
    std::unique_ptr<u8[]> heap_;
};

// Status of the storage layer turned into this subsystem's codes.
u16 PRMUTIL_StgStatus(u16 status);

// Fatal "PRM Subsystem Internal Failure" (34016, restart type 1).
[[noreturn]] void PRMUTIL_InternalFailure(void);

// Row of a key (34005 when the table is not registered or has no such row).
u16 PRMUTIL_RowFind(u16 key, const PRM_ParamDef** def, const PRM_TableSlot** slot);

// Storage element size of a type (1 for strings, 2 for a boolean word);
// fatal for a type that does not exist.
u16 PRMUTIL_ElementSize(PRM_DataType type);

// The default of every copy and element in stored form.
void PRMUTIL_DefaultBuild(const PRM_ParamDef* def, u8* record);

// Current value (or defaults when none is stored); status is the limit check
// of copy 0, element 0, or a storage failure.
u16 PRMUTIL_Load(const PRM_ParamDef* def, u8* record, u32 length);
// Writes the record unless it equals what is stored (or the defaults).
u16 PRMUTIL_Store(const PRM_ParamDef* def, const u8* record);

// Limit check of one element of a stored-form record.
u16 PRMUTIL_ElementCheck(const PRM_ParamDef* def, const u8* record, u16 copy, u16 element);
// Element (copy, element) of a record in read form; returns its size.
u16 PRMUTIL_ElementGet(const PRM_ParamDef* def, const u8* record, u16 copy, u16 element, void* out);

// Thousandths of a real default or limit, through its shortest decimal form
// so that 1.001 gives 1001; saturates far outside the s32 range.
s64 PRMUTIL_FixedFromDouble(double value);

// Minimum and maximum texts as the limits listing shows them.
void PRMUTIL_LimitText(const PRM_ParamDef* def, bool maximum, char* text);

// Text of a fixed-point value in thousandths.
void PRMUTIL_FixedText(s64 thousandths, char* text);

// Writes (PRMAPI).
enum PRMAPI_WriteMode : u8 {
    PRMAPI_WRITE_REPORT,   // check, store, report, callback
    PRMAPI_WRITE_SILENT,   // check, store, callback
    PRMAPI_WRITE_NOCHECK,  // store only
};
struct PRMAPI_WriteRequest {
    PRMAPI_WriteMode mode;
    u16 copy, element;  // reported element and the one given to the callback
    u16 check_copy_first, check_copy_last;        // elements checked (inclusive)
    u16 check_element_first, check_element_last;
    u32 argument;       // change-callback argument
    u16* command_taken;  // counts the callbacks that end the monitor command themselves (may be null)
    // When given, the callback runs for the first checked copy whose stored
    // form differs from this one (the reported copy when none does) and, while
    // it answers PRM_CALLBACK_ENDS_COMMAND, for every further changed copy,
    // so that each changed copy reaches the parameter's device.
    const u8* old_record;
};
// Whole stored form through the chosen variant.
u16 PRMAPI_WriteRecord(const PRM_ParamDef* def, const u8* record, u16 length, const PRMAPI_WriteRequest& request);
u16 PRMAPI_ElementWrite(u16 key, u16 copy, u16 element, const void* value, u16 length, PRMAPI_WriteMode mode,
                        u32 argument);
// Restores every copy and element to the default, as PRM_KeyDefault, and
// calls the callback with `argument` for the copies that differ from `old`
// as a write with an old record does (copy 0 when none does); callbacks that
// end the monitor command themselves are counted in *taken.
u16 PRMAPI_DefaultRestore(const PRM_ParamDef* def, const u8* old, u32 argument, u16* taken);
// Puts the copies of `mask` (bit c for copy c) of `old` back into the stored
// value, without check, report or callback.
u16 PRMAPI_CopiesRestore(const PRM_ParamDef* def, const u8* old, u32 mask);

// Monitor command registration (PRMMOP).
void PRMMOP_Register(void);
