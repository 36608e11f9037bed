// Storage subsystem internals: the record engine (STGCORE) over medium
// descriptors, the simulated media (STGMEDIA) and the pieces the monitor
// commands share with the API.
//
// The engine works on plain byte arrays through a medium descriptor and a
// small driver table; it never locks, never touches files and never prints
// except the messages its own rules name. The API (STGAPI) locks, checks
// arguments and makes every change durable.
#pragma once
#include "Core/STG/STG.h"
#include "Platform/Kernel/KERNEL.h"

// ---- Record layout ---------------------------------------------------------------
// 0 u16 key, 2 u16 length, 4 u16 data sum, 6 u8 status, 7 u8 header check; data.
#define STGCORE_HEADER_SIZE 8u
#define STGCORE_STATUS_ACTIVE 0xFFu
#define STGCORE_STATUS_DELETED 0x00u
#define STGCORE_OFFSET_NONE 0xFFFFFFFFu  // write offset not established

struct STGCORE_Medium;

// Keys a start-up repair touched, for the start-up to name them.
#define STGCORE_NOTE_RESTORED 1u   // its record was taken from the other partition
#define STGCORE_NOTE_DROPPED 2u    // no sound copy, or two sound copies that disagree: left out
#define STGCORE_NOTE_DUPLICATE 3u  // older active copies were marked deleted
#define STGCORE_NOTE_DROPPED_HEADER 4u  // left out: its header failed its check in every copy (key as read)
#define STGCORE_NOTES_MAX 64u
inline bool STGCORE_NoteIsLoss(u8 kind) { return kind == STGCORE_NOTE_DROPPED || kind == STGCORE_NOTE_DROPPED_HEADER; }
struct STGCORE_KeyNote {
    u16 key;
    u8 kind;
    // STGCORE_NOTE_DROPPED_HEADER: the keys the damaged header may have held
    // (one flipped bit in its key field; 0: none).
    u16 maybe[2];
};
struct STGCORE_Report {
    STGCORE_KeyNote notes[STGCORE_NOTES_MAX];
    u32 count;
    u32 more;          // notes that did not fit
    u32 more_dropped;  // of those, keys left out
    // A partition that held no sound copy of any record the other holds was
    // rewritten whole from it (physical partitions 1 or 2; 0: none).
    u8 partition_restored;
    u8 partition_from;
    u32 partition_records;  // active records it holds now
    // Places where both partitions hold damage whose key cannot be read
    // (zeroed alike, say): whatever records stood there are gone unnamed.
    u32 unread;
};
// Some key was left out (one that did not fit the list included).
inline bool STGCORE_ReportAnyLost(const STGCORE_Report& r) {
    for (u32 i = 0; i < r.count; ++i)
        if (STGCORE_NoteIsLoss(r.notes[i].kind)) return true;
    return r.more_dropped > 0 || r.unread > 0;
}

// Per-medium operations the engine needs. Flash is changed only through
// program and erase; the RAM media are written directly and then saved.
struct STGCORE_Driver {
    // Copies granules * granularity bytes from source to address.
    u16 (*program)(STGCORE_Medium* medium, u8* address, const u8* source, u32 granules);
    // Erases (to 0xFF) the whole device that holds address.
    u16 (*erase)(STGCORE_Medium* medium, u8* address);
    // The RAM image changed.
    u16 (*save)(STGCORE_Medium* medium);
};

struct STGCORE_Medium {
    u16 id;             // STG_MEDIUM_FLASH, _BBRAM or _TEMP
    u8* base[2];        // physical partitions 1 and 2 (the temporary RAM: the same area twice)
    u32 size;           // partition size; 0: the medium does not exist
    u16 granularity;    // 1, 2 or 4
    u32 map[2];         // logical partition 1/2 -> physical partition 1/2
    u16 state[2];       // physical partition states (STG_STATE_*)
    u32 write_offset;   // first byte after the last record, or STGCORE_OFFSET_NONE
    u32* index;         // active records' offsets sorted by key (flash and battery-backed RAM)
    u16 capacity;       // 0: no index
    u16 count;
    const STGCORE_Driver* driver;
    void* context;      // the driver's own
    STGCORE_Report* report;  // collects the keys repairs touch (nullptr: not collected)
};

// ---- Engine ------------------------------------------------------------------------
u32 STGCORE_Gran(const STGCORE_Medium* medium, u32 length);
// Valid: the eight bytes sum to 0 or 1 modulo 256, or all are 0xFF.
bool STGCORE_HeaderValid(const u8* header);
// Fills an active header for key and data.
void STGCORE_HeaderBuild(u8* header, u16 key, const u8* data, u16 length);
u16 STGCORE_DataSum(const u8* data, u32 length);
// A record whose header matches its own status byte and whose data matches
// its sum (the caller has seen that its data lies inside the partition).
bool STGCORE_RecordSound(const u8* header);
const char* STGCORE_MediumName(u16 medium_id);

// Base of a logical partition (nullptr when the map or base is not there).
u8* STGCORE_PartitionBase(const STGCORE_Medium* medium, u32 logical);
u16 STGCORE_PartitionCheck(const STGCORE_Medium* medium, u32 logical);
// offset out: the record's offset from the partition start; index_position out
// (when an index was searched, else 0xFFFF).
u16 STGCORE_KeyFind(const STGCORE_Medium* medium, u16 key, u32 logical, bool duplicate_check, u32* offset,
                    u16* index_position);
u16 STGCORE_Read(STGCORE_Medium* medium, u16 key, void* buffer, u32 length);
u16 STGCORE_SizeGet(STGCORE_Medium* medium, u16 key, u16* length);
u16 STGCORE_Write(STGCORE_Medium* medium, u16 key, const void* buffer, u32 length);
u16 STGCORE_Delete(STGCORE_Medium* medium, u16 key);
u16 STGCORE_DirectoryNext(STGCORE_Medium* medium, u16* cursor_key, u16* length);
u16 STGCORE_PartitionErase(STGCORE_Medium* medium, u32 logical);
// Every record of the partition passes its own checks: its header sums to 0
// when active and to 1 when deleted (a flipped bit anywhere in it shows), its
// data sum matches. False also when the walk itself fails.
bool STGCORE_RecordsSound(const STGCORE_Medium* medium, u32 logical);
// Both partitions, then the index rebuilt; partition states unchanged.
u16 STGCORE_MediumErase(STGCORE_Medium* medium);
// Records-sound and repaired flags out.
u16 STGCORE_PartitionCheckAll(STGCORE_Medium* medium, u32 logical, bool* sound, bool* repaired);
u16 STGCORE_Verify(STGCORE_Medium* medium, u8* restored);
u16 STGCORE_Optimize(STGCORE_Medium* medium);
u16 STGCORE_UsedGet(const STGCORE_Medium* medium, u32* used);
u16 STGCORE_FreeGet(const STGCORE_Medium* medium, u32* free_bytes);
u16 STGCORE_KeyCount(const STGCORE_Medium* medium, u32* active, u32* deleted);
u16 STGCORE_UsedRecompute(STGCORE_Medium* medium);
// storage: capacity entries owned by the caller (nullptr: allocation failed,
// which is fatal like a failed build).
u16 STGCORE_IndexCreate(STGCORE_Medium* medium, u16 capacity, u32* storage);
u16 STGCORE_IndexBuild(STGCORE_Medium* medium);
// Start-up repair of a change that was cut short: of two or more active
// records of one key only the last in storage order stays active; the others
// are marked deleted on every usable partition. repaired out: records deleted.
u16 STGCORE_DuplicatesRepair(STGCORE_Medium* medium, u32* repaired);

// Watchdog service point called by every scan (once per 256 records).
void STGCORE_WatchdogService(void);

// ---- Simulated media (host files) -----------------------------------------------------
#define STGMEDIA_FLASH_IMAGE_SIZE 131080u
#define STGMEDIA_FLASH_PARTITION_SIZE 65536u
#define STGMEDIA_BBRAM_TOTAL_SIZE 262144u
#define STGMEDIA_BBRAM_PARTITION_SIZE 131072u
#define STGMEDIA_GRANULARITY 2u
static_assert(2u * STGMEDIA_FLASH_IMAGE_SIZE == STG_FLASH_FILE_SIZE, "flash file: two device images");
static_assert(STGMEDIA_BBRAM_TOTAL_SIZE + 4u == STG_BBRAM_FILE_SIZE, "bbram file: the medium and 4 spare bytes");

// The storage subsystem's console text, formatted (no line end added).
__attribute__((format(printf, 1, 2))) void STGMEDIA_Print(const char* format, ...);

extern const STGCORE_Driver STGMEDIA_FlashDriver;
extern const STGCORE_Driver STGMEDIA_BbramDriver;
extern const STGCORE_Driver STGMEDIA_TempDriver;

// Discovery: loads (or creates) the host file once and gives the geometry;
// answers 0, or a non-zero status when the medium is absent.
u16 STGMEDIA_FlashGeometry(u8** base1, u8** base2, u32* size, u16* granularity);
u16 STGMEDIA_BbramGeometry(u8** base, u32* total_size, u16* granularity);
// The addresses the start-up prints for the images.
u32 STGMEDIA_PrintedAddress(const u8* address);
// Saves every changed image: its changed ranges go to its journal (one record,
// on the disk before the call returns), and now and then the file is written
// whole and the journal started afresh.
// failed_media out: bit per medium id whose save failed; its image is then
// back to the file's content.
u16 STGMEDIA_Commit(u16* failed_media);
// Why an existing file was refused at discovery (its geometry call answered
// STG_ERR_FILE_UNUSABLE), else nullptr.
const char* STGMEDIA_Refusal(u16 medium_id);
// Start of a call: remember images that hold changes not yet saved.
void STGMEDIA_Checkpoint(void);
// A failed call: every image goes back to what it was at the checkpoint.
void STGMEDIA_Rollback(void);
// A damaged journal is replaced by the first save only once it is kept:
// until then (its copy could not be made, e.g. on a full disk) every save
// first tries to keep it again and fails, with errno, when it cannot.
// Copies what the medium's file (with its journal) holds now to "<file>.lost"
// (or ".lost.2", ... when that exists) before a repair that left records out
// replaces it. False with errno set when that copy failed.
bool STGMEDIA_KeepFile(u16 medium_id);
// The name STGMEDIA_KeepFile kept the file under (nullptr: not kept).
const char* STGMEDIA_Kept(u16 medium_id);
#define STGMEDIA_DROPPED_KEYS_MAX 32u
// What the start-up found in a journal it could not replay to its end.
struct STGMEDIA_JournalNote {
    const char* journal;  // its file name
    u32 replayed;         // whole saves replayed
    u32 bad_at;           // where the unusable bytes begin (0: at its header)
    u32 bad_bytes;        // how many, up to the last non-zero byte
    u32 later;            // whole saves found beyond them, dropped with them
    bool header_damaged;  // it has no valid header (empty, zeros, damage): nothing replayed
    bool cut_short;       // shorter than a journal is made: saves may have gone with the rest
    u32 file_bytes;       // its length as found
    const char* kept;     // where the journal as found was kept (nullptr: not kept)
    int keep_error;       // why it could not be kept
    bool foreign;         // it extends another store file: none of its saves (later) replayed
    bool room_cut;        // cut short only inside the empty room after its last save: nothing lost
    bool unfinished;      // the bytes dropped are one last save whose write never finished
    bool unbound;         // of the previous format (bound to no store file)
    bool snapshot_damaged;  // its first record, a snapshot, fails its checks
    bool snapshot_skipped;  // that snapshot was stepped over (the store file is whole) and the saves after it replayed
    bool snapshot_unconfirmed;  // skipped, though nothing confirms its end: saves after it may be lost
    u32 snapshot_at;        // where that snapshot begins
    // Keys whose saves were dropped with acknowledged damage (the damaged
    // save and the whole saves beyond it), in the order first met.
    u16 keys[STGMEDIA_DROPPED_KEYS_MAX];
    u32 key_count;
    u32 keys_more;        // keys that did not fit
    bool keys_partial;    // the damaged save could not be read whole: it may have held keys not named
    bool none_read;       // no dropped save could be read at all (behind a damaged header: no whole record)
    bool keys_unplaced;   // whole saves change bytes that lie in no whole record of the store as found: keys not named
};
// nullptr when the medium's journal (if any) was whole and replayed to its end.
const STGMEDIA_JournalNote* STGMEDIA_JournalNoteGet(u16 medium_id);
// A store file found cut short at rest that lost records with the cut.
struct STGMEDIA_CutNote {
    const char* file;          // its name
    u32 at;                    // its length as found: the cut
    bool lost;                 // records of its first partition went with the cut, nothing put them back
    bool unnamed;              // some of them past a header that went with it: their keys cannot be named
    bool journal;              // a journal was found beside it
    const char* journal_kept;  // where the journal as found was kept (nullptr: not kept)
    int keep_error;            // why it could not be kept
};
// nullptr unless the medium's file was cut short and that lost records.
const STGMEDIA_CutNote* STGMEDIA_CutNoteGet(u16 medium_id);
// Tests: the image the next start would load (file, then journal), into
// STG_*_FILE_SIZE bytes. False when the file or journal cannot be read.
bool STGMEDIA_StoredImage(u16 medium_id, u8* into);
// Tests: how often a file was folded (written whole with its journal's saves).
u32 STGMEDIA_Folds(void);
// Tests: the number of file saves attempted so far.
u32 STGMEDIA_SavesMade(void);
// On while the start-up holds saves, until the held saves are made: a
// missing store file is not made at once (it is marked changed and written
// by the next save), and a line the held saves say starts on a line of its
// own (the start-up's tag line is half written then).
void STGMEDIA_SavesHeld(bool on);
// Tests: drop the loaded images so the next geometry call reads the files again.
void STGMEDIA_Reset(void);
// Tests: make the next n saves fail (as a full disk would), once the
// `after` saves before them have gone through.
void STGMEDIA_SaveFailuresInject(u32 count, u32 after = 0);
// Tests: make the next n folds fail (as a folder made read-only would).
void STGMEDIA_FoldFailuresInject(u32 count);
// Tests: make the next n journal starts fail (as a full disk would), the
// store file written by a fold before them or not.
void STGMEDIA_JournalStartFailuresInject(u32 count);
// Tests: make the next n copies of a damaged journal fail (as a full disk would).
void STGMEDIA_KeepFailuresInject(u32 count);

// ---- API internals ------------------------------------------------------------------------
extern STGCORE_Medium STGAPI_Flash;
extern STGCORE_Medium STGAPI_Bbram;
extern STGCORE_Medium STGAPI_Temp;
extern NU_SEMAPHORE STGAPI_Lock;  // "STGBLOCK"
STGCORE_Medium* STGAPI_MediumGet(u16 medium_id);
// Tests: from the record write after the next `after`, `count` writes
// (STG_Write, or an item of STG_WriteGroup) are refused with `status`, as a
// medium that cannot take them would, before they change anything.
void STGAPI_WriteRefusalsInject(u16 status, u32 count, u32 after = 0);
// Runs work(context) as one locked call whose changes are saved at its end.
u16 STGAPI_Transaction(u16 (*work)(void* context), void* context);
// The build options (STG_OPTIONS); tests may change them.
extern u32 STG_OptionsWord;
// Registers the monitor command block.
void STGMOP_Register(void);
// Tests: the commands' own lines go to the hook instead of the monitor (and
// the commands are not begun or ended on the monitor). nullptr restores.
typedef void (*STGMOP_OutputHook)(const char* text);
void STGMOP_OutputHookSet(STGMOP_OutputHook hook);
