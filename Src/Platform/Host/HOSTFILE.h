// Host file services shared by the modules that keep simulated non-volatile
// media in host files.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

struct HOST_FilePiece {
    const void* data;
    std::size_t length;
};

// Replaces `path` with the concatenated pieces so that a crash or power loss at
// any moment leaves either the old or the new content: the bytes go to a
// temporary file beside it, reach the disk, and the temporary file is renamed
// over the old one. Answers false when any step fails; the old file then stays
// and errno tells which system error stopped it.
// With `opened`, the new file stays open (read and write) there, for
// HOST_FileCheck.
bool HOST_FileReplace(const char* path, const HOST_FilePiece* pieces, std::size_t count, int* opened = nullptr);

// What became of a file this process wrote and holds open, as seen through
// its name.
enum HOST_FileState {
    HOST_FILE_SAME,     // the name still leads to it, and it holds what was checked
    HOST_FILE_GONE,     // removed, or another file put in its place
    HOST_FILE_CHANGED,  // the same file, written over in place (other length or bytes)
};
// Whether the file at `path` is still the open file `fd`, still of `size`
// bytes (0: any), holding `bytes` (length of them) at `at`. A stat of each
// and one read of the bytes (a store file's 256 KiB read and compared from
// the page cache cost a few tens of microseconds, next to milliseconds for
// the fdatasync of a save).
HOST_FileState HOST_FileCheck(int fd, const char* path, std::uint64_t size, std::uint64_t at, const void* bytes,
                              std::size_t length);

// ---- Journal of changed byte ranges ----------------------------------------------------------
//
// A journal sits beside an image file and holds the byte ranges changed since
// the file was last written whole, one record per save: a record reaches the
// disk with one write and one fdatasync, where writing the image would cost a
// whole file, an fsync and a rename. Each record carries its sequence number
// and a CRC-32C over itself, so a record cut short by a crash or changed by a
// flipped bit is known and never applied in part. Records always hold the new
// bytes of their ranges, so replaying a journal over an image that already
// holds its changes changes nothing: folding (writing the image whole, then
// starting an empty journal) is safe to interrupt at any point as long as
// the image folded is exactly the one the journal's records lead to.
//
// A journal belongs to one image file: its header names the identity of the
// file it extends (`extends`, a number the file holds, new at every fold). A
// journal that names another file is never replayed; one that marks a fold
// to the file's identity (a fold mark, below; journals made before marks
// name it in their header as `next`) is the journal of a fold that was
// interrupted after the file was written, and the file already holds all of
// it. Journals of the previous format (version
// 1) name no file: they are replayed only over a file that holds no identity
// either (as the previous format made them). Each record of a bound journal
// ends in a trailer, so that a record written whole and damaged afterwards is
// told from one whose write never finished.
//
// The first record of a journal may be a snapshot: it begins with the range
// of the file's last four bytes (its identity, which no save changes) and
// holds bytes of the file as it stood when the journal was started. Over
// that file it changes nothing; over a copy of it cut short at rest it puts
// back what the cut took, and what is left of the file must match it.

struct HOST_JournalRange {
    std::uint32_t offset;
    std::uint32_t length;
};

// An image file's identity: 0 when it holds none.
#define HOST_IDENTITY_NONE 0u
// A new identity (never HOST_IDENTITY_NONE nor 0xFFFFFFFF).
std::uint32_t HOST_IdentityNew(void);

// What a replay found.
struct HOST_JournalFinding {
    bool present;             // a journal file exists
    bool header_damaged;      // it exists but has no valid header (empty, zeros, damage): nothing replayed
    bool foreign;             // its header is sound but names another file: nothing replayed (later: its saves)
    bool folded;              // the journal of an interrupted fold: the file holds all of it, nothing replayed
    bool cut_short;           // its header is sound but the file is shorter than a journal is made
    bool room_cut;            // cut_short, but only inside the empty room after its last save: nothing lost
    bool unfinished;          // the bytes dropped are one last save whose write never finished
    std::uint32_t version;    // of a sound header (1: the previous format, bound to no file)
    std::uint32_t next;       // a sound header's identity for the file's next fold (0: none)
    std::uint32_t file_bytes; // the file's length
    std::uint32_t replayed;   // whole saves applied, in order (a snapshot is no save)
    std::uint32_t marks;      // fold marks among the records replayed (no saves either)
    std::uint32_t end;        // where the next record goes (after the last one applied)
    std::uint32_t bad_at;     // 0, or where unusable bytes begin (a cut or damaged record)
    std::uint32_t bad_bytes;  // from bad_at to the last non-zero byte of the file
    std::uint32_t later;      // whole saves found beyond bad_at (dropped with it), or of a foreign journal
    std::uint32_t snapshot;   // bytes of its first record when that is a sound snapshot, or one skipped (0: none)
    bool snapshot_damaged;    // its first record is a snapshot that fails its checks
    bool snapshot_skipped;    // that snapshot was stepped over (a whole file, its length sound): saves replayed past it
    bool snapshot_unconfirmed;  // skipped, though neither its trailer nor a save after it confirms its end: saves
                                // after it may have been lost with it
};

// Applies the whole records of the journal at `path` to `image` (size bytes),
// stopping at the first record that fails its checks, when the journal
// belongs to the file of that identity (HOST_IDENTITY_NONE: a file that holds
// none). `known` masks the bits of the identity the file still holds: a file
// cut short at its end keeps only part of its identity, or none (0), and is
// still the file its journal extends unless what is left of it says
// otherwise. A missing journal is not an error (present false). Answers false
// with errno set when the file exists but cannot be read (EINVAL: it is not a
// regular file); image is then unchanged. A snapshot is applied only with
// `snapshot` (over a file cut short): over a whole file it would only hide
// damage the file took since, which start-up must find and name. Nor is it
// needed there: a damaged one whose length still says where the saves
// begin is stepped over, and the saves after it replayed.
bool HOST_JournalReplay(const char* path, std::uint8_t* image, std::uint32_t size, std::uint32_t identity,
                        HOST_JournalFinding* finding, std::uint32_t known = 0xFFFFFFFFu, bool snapshot = false);

#define HOST_JOURNAL_HEADER_SIZE 32u
struct HOST_Journal {
    int fd;                   // -1: not open
    std::uint32_t size;       // of the image the records change
    std::uint32_t end;        // where the next record goes
    std::uint32_t sequence;   // of the next record
    std::uint32_t unclean;    // bytes from `end` a failed append may have left
    std::uint32_t next;       // the identity its header names for the file's next fold (0: none)
    std::uint64_t file_bytes; // the file's length as last written (0: not known after a failed append)
    std::uint8_t header[HOST_JOURNAL_HEADER_SIZE];  // as written
    std::vector<std::uint8_t> held;  // its bytes up to `end`, as written or replayed
    std::uint32_t snapshot = 0;      // bytes of its snapshot record (0: none); not room for saves
};
#define HOST_JOURNAL_CLOSED {-1, 0, 0, 0, 0, 0, 0, {}, {}}
// Bytes of zeros a fresh journal holds for records; a record that ends
// beyond them still goes in (the file grows), and the owner folds soon.
#define HOST_JOURNAL_ROOM 65536u

// Opens the journal a replay found clean (bound to its file and replayed, no
// header damage, not cut short, no snapshot stepped over, nothing unusable
// after its records) for more records. False with errno when it cannot be opened.
bool HOST_JournalOpen(HOST_Journal* journal, const char* path, std::uint32_t size, const HOST_JournalFinding& found);
// Starts an empty journal at `path` in place of any there (new file made
// durable, then renamed over the old one), bound to the file of identity
// `extends`; its header names `next` as the identity of the file's next fold
// (HOST_IDENTITY_NONE: none, the fold marks it when it comes). The image file must already
// hold everything the old journal's records lead to. With `snapshot`
// ranges, its first record is a snapshot of `image` (the file's bytes, its
// identity in its last four): the identity's range, then those; the room
// for saves follows it. False with errno on failure; the journal open
// before, if any, then stays as it was.
bool HOST_JournalStart(HOST_Journal* journal, const char* path, std::uint32_t size, std::uint32_t extends,
                       std::uint32_t next, const std::uint8_t* image = nullptr,
                       const HOST_JournalRange* snapshot = nullptr, std::size_t count = 0);
// A fold's mark: before a fold writes the file whole under a new identity,
// the journal the file's saves went to names that identity in a record of
// its own (one write and one fdatasync, as a save), so that a start after a
// fold cut short, finding the file under it, knows the journal as already
// folded; a journal that marks no fold to the file's identity is another
// store's. The mark changes no byte a replay applies. False with errno
// when it could not be written (the fold must not go on).
bool HOST_JournalFoldMark(HOST_Journal* journal, std::uint32_t next);
// The same for a journal that is not open (found at the start, damaged or
// not to be added to): the mark goes after its last record, as an append
// would put it, or where damage lies before that, after its last byte in
// use, where a replay that stops at the damage still finds it among the
// whole records. A journal without a sound header of this format is left
// alone (true).
bool HOST_JournalFoldMarkAt(const char* path, std::uint32_t size, std::uint32_t next);
// Whether the open journal is still the file at `path` as this process last
// wrote it: GONE when the name leads elsewhere (removed, or another file put
// in its place), CHANGED when the same file was written over in place (its
// length, any byte of its header and records, or its empty room after them
// differ, as after a copy over it, a truncation or a byte changed inside a
// record). Either way records appended to it would be lost, the later ones
// behind a damaged record included.
HOST_FileState HOST_JournalCheck(const HOST_Journal* journal, const char* path);
// Appends one record holding image's bytes in the ranges, on the disk before
// it answers true. On failure (errno set) the record counts as not written
// and the next append first clears what it may have left.
bool HOST_JournalAppend(HOST_Journal* journal, const std::uint8_t* image, const HOST_JournalRange* ranges,
                        std::size_t count);
void HOST_JournalClose(HOST_Journal* journal);

// A range a replay dropped, with where its bytes lie in the journal.
struct HOST_JournalDropped {
    std::uint32_t offset;  // in the image
    std::uint32_t length;
    std::uint32_t at;      // of its bytes in the journal
    bool damaged;          // read from the record that failed its checks (its bytes may be wrong)
};
// The ranges of the saves a replay (`found`) dropped from `journal` (the
// journal's bytes as found): those of the record at found.bad_at read as
// far as they go in bounds of an image of `size` bytes (that record failed
// its checks), then those of every whole record found beyond it, in order.
// Answers whether the damaged record's ranges filled its payload exactly
// (false: some of it could not be read). Of a journal whose header is
// damaged: the ranges of every record that passes its own checks, in order;
// answers whether those records account for all of it (false: bytes that
// are no whole record, or a cut where a save may have stood). The same of a
// journal that names another file.
bool HOST_JournalDroppedRanges(const std::vector<std::uint8_t>& journal, std::uint32_t size,
                               const HOST_JournalFinding& found, std::vector<HOST_JournalDropped>* ranges);
// The ranges of the snapshot record of a journal (its bytes as read), the
// identity's range first, where its header is sound and bound and its first
// record is a snapshot that passes its checks; else false.
bool HOST_JournalSnapshot(const std::vector<std::uint8_t>& journal, std::uint32_t size,
                          std::vector<HOST_JournalDropped>* ranges);

// The ranges where `now` differs from `before` (size bytes each), nearby
// differences joined; answers how many were stored (at most max: when more
// would be needed, the last one reaches over the rest).
std::size_t HOST_DiffRanges(const std::uint8_t* before, const std::uint8_t* now, std::uint32_t size,
                            HOST_JournalRange* ranges, std::size_t max);
