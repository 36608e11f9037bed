#include "Platform/Host/HOSTFILE.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

bool F_WriteAll(int fd, const void* data, std::size_t length) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::write(fd, p, length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

bool F_WriteAllAt(int fd, const void* data, std::size_t length, off_t at) {
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        ssize_t n = ::pwrite(fd, p, length, at);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        at += n;
        length -= static_cast<std::size_t>(n);
    }
    return true;
}

std::string F_DirectoryOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// The pieces go to "<path>.new", reach the disk and are renamed over `path`;
// then the rename itself is made durable. opened (when not null) receives the
// new file, still open for reading and writing.
bool F_Replace(const char* path, const HOST_FilePiece* pieces, std::size_t count, int* opened) {
    const std::string target(path);
    const std::string temporary = target + ".new";
    int fd = ::open(temporary.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    bool ok = true;
    int error = 0;
    for (std::size_t i = 0; ok && i < count; ++i) ok = F_WriteAll(fd, pieces[i].data, pieces[i].length);
    ok = ok && ::fsync(fd) == 0;
    if (!ok) error = errno;
    if (opened == nullptr && ::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && ::rename(temporary.c_str(), target.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        if (opened != nullptr) ::close(fd);
        ::unlink(temporary.c_str());
        errno = error;  // the caller tells the user why
        return false;
    }
    // The rename itself must reach the disk, or a power loss could bring the
    // old name back without the new content.
    int dir = ::open(F_DirectoryOf(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    if (opened != nullptr) *opened = fd;
    return true;
}

// ---- Journal layout ---------------------------------------------------------------------------
// Header (32 bytes): 8-byte magic, u32 version, u32 image size, u32 offset of
// the first record, u32 identity of the file it extends, u32 identity the
// file takes at its next fold, u32 CRC-32C of the 28 bytes before it.
// Record: u32 magic, u32 payload length, u32 sequence (1 for the first record
// of a journal), u32 CRC-32C of those 12 bytes and the payload; the payload
// holds ranges, each u32 offset, u32 length and the bytes; zeros pad the
// record to a multiple of 8; then the trailer, u32 magic and u32 sequence.
// All numbers little-endian. Version 1 (the previous format) has zeros for
// both identities and records without a trailer.
constexpr char F_Magic[8] = {'I', 'M', 'G', 'J', 'R', 'N', 'L', '\x01'};
constexpr std::uint32_t F_Version = 2;
constexpr std::uint32_t F_VersionUnbound = 1;
constexpr std::uint32_t F_HeaderSize = HOST_JOURNAL_HEADER_SIZE;
constexpr std::uint32_t F_RecordMagic = 0x52434A49u;  // "IJCR"
constexpr std::uint32_t F_RecordHead = 16;
constexpr std::uint32_t F_TrailerMagic = 0x45434A49u;  // "IJCE"
constexpr std::uint32_t F_Trailer = 8;

std::array<std::uint32_t, 256> F_CrcTable() {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (c >> 1) ^ 0x82F63B78u : c >> 1;  // Castagnoli
        t[i] = c;
    }
    return t;
}

std::uint32_t F_Crc(std::uint32_t crc, const std::uint8_t* p, std::size_t n) {
    static const std::array<std::uint32_t, 256> table = F_CrcTable();
    crc = ~crc;
    while (n-- > 0) crc = table[(crc ^ *p++) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

void F_Put(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

std::uint32_t F_Get(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::uint32_t F_Padded(std::uint32_t n) { return (n + 7u) & ~7u; }

void F_HeaderBuild(std::uint8_t* h, std::uint32_t size, std::uint32_t extends, std::uint32_t next) {
    std::memset(h, 0, F_HeaderSize);
    std::memcpy(h, F_Magic, sizeof F_Magic);
    F_Put(h + 8, F_Version);
    F_Put(h + 12, size);
    F_Put(h + 16, F_HeaderSize);
    F_Put(h + 20, extends);
    F_Put(h + 24, next);
    F_Put(h + 28, F_Crc(0, h, 28));
}

// The version of a sound header (0: none).
std::uint32_t F_HeaderVersion(const std::vector<std::uint8_t>& file, std::uint32_t size) {
    if (file.size() < F_HeaderSize) return 0;
    const std::uint8_t* h = file.data();
    const std::uint32_t version = F_Get(h + 8);
    const bool sound = std::memcmp(h, F_Magic, sizeof F_Magic) == 0 && F_Get(h + 12) == size &&
                       F_Get(h + 16) == F_HeaderSize && F_Get(h + 28) == F_Crc(0, h, 28);
    if (!sound) return 0;
    if (version == F_Version && F_Get(h + 20) != HOST_IDENTITY_NONE) return version;
    if (version == F_VersionUnbound && F_Get(h + 20) == 0 && F_Get(h + 24) == 0) return version;
    return 0;
}

// The record at `at` when it passes every check (sequence: the one it must
// carry; 0 takes any): answers its length padded (with its trailer), else 0.
std::uint32_t F_RecordCheck(const std::vector<std::uint8_t>& file, std::uint32_t at, std::uint32_t size,
                            std::uint32_t sequence, std::uint32_t version) {
    const std::size_t left = file.size() - at;
    if (left < F_RecordHead) return 0;
    const std::uint8_t* r = file.data() + at;
    const std::uint32_t payload = F_Get(r + 4);
    const std::uint32_t trailer = version == F_VersionUnbound ? 0 : F_Trailer;
    if (F_Get(r) != F_RecordMagic || payload == 0 || payload > left - F_RecordHead) return 0;
    if (trailer != 0) {
        const std::uint64_t tail = at + static_cast<std::uint64_t>(F_Padded(F_RecordHead + payload));
        if (payload > 0x7FFFFFF0u || tail + F_Trailer > file.size() || F_Get(file.data() + tail) != F_TrailerMagic ||
            F_Get(file.data() + tail + 4) != F_Get(r + 8))
            return 0;
    }
    if (sequence != 0 ? F_Get(r + 8) != sequence : F_Get(r + 8) == 0) return 0;
    std::uint32_t crc = F_Crc(0, r, 12);
    crc = F_Crc(crc, r + F_RecordHead, payload);
    if (crc != F_Get(r + 12)) return 0;
    for (std::uint32_t q = 0; q < payload;) {
        if (payload - q < 8) return 0;
        const std::uint32_t offset = F_Get(r + F_RecordHead + q);
        const std::uint32_t length = F_Get(r + F_RecordHead + q + 4);
        if (length == 0 || offset > size || length > size - offset || length > payload - q - 8) return 0;
        q += 8 + length;
    }
    return std::min<std::uint32_t>(F_Padded(F_RecordHead + payload) + trailer, static_cast<std::uint32_t>(left));
}

// Whether the unusable bytes at `at` are a record that was written whole
// (and damaged since) rather than one whose write never finished: its
// trailer is there, or its head is sound and something stands where its
// trailer belongs. A write cut short leaves zeros where it did not reach.
bool F_WrittenWhole(const std::vector<std::uint8_t>& file, std::uint32_t at, std::uint32_t end,
                    std::uint32_t sequence) {
    for (std::uint64_t p = at; p < end && p + F_Trailer <= file.size(); p += 8)
        if (F_Get(file.data() + p) == F_TrailerMagic && F_Get(file.data() + p + 4) == sequence) return true;
    if (file.size() - at < F_RecordHead) return false;
    const std::uint8_t* r = file.data() + at;
    const std::uint64_t tail = at + static_cast<std::uint64_t>(F_Padded(F_RecordHead + F_Get(r + 4)));
    if (F_Get(r) != F_RecordMagic || F_Get(r + 8) != sequence || tail + F_Trailer > file.size()) return false;
    for (std::uint32_t i = 0; i < F_Trailer; ++i)
        if (file[tail + i] != 0) return true;
    return false;
}

// Calls fn(offset, length, where its bytes lie from the record's start) for
// each range of a record that passed its checks; fn answers false to stop.
template <class Fn>
bool F_RecordRanges(const std::uint8_t* r, Fn fn) {
    const std::uint32_t payload = F_Get(r + 4);
    for (std::uint32_t q = 0; q < payload;) {
        const std::uint32_t length = F_Get(r + F_RecordHead + q + 4);
        if (!fn(F_Get(r + F_RecordHead + q), length, F_RecordHead + q + 8)) return false;
        q += 8 + length;
    }
    return true;
}

void F_RecordApply(const std::uint8_t* r, std::uint8_t* image) {
    F_RecordRanges(r, [&](std::uint32_t offset, std::uint32_t length, std::uint32_t at) {
        std::memcpy(image + offset, r + at, length);
        return true;
    });
}

// Whether the image already holds every byte the record sets.
bool F_RecordHeld(const std::uint8_t* r, const std::uint8_t* image) {
    return F_RecordRanges(r, [&](std::uint32_t offset, std::uint32_t length, std::uint32_t at) {
        return std::memcmp(image + offset, r + at, length) == 0;
    });
}

// Whether a record that passed its checks is a snapshot: its first range is
// the image's last four bytes (the identity), which no save changes.
bool F_IsSnapshot(const std::uint8_t* r, std::uint32_t size) {
    return F_Get(r + 4) > 12 && size >= 4 && F_Get(r + F_RecordHead) == size - 4 && F_Get(r + F_RecordHead + 4) == 4;
}

// Whether a record that passed its checks is a fold's mark: the identity's
// range alone, holding the identity the fold gives the file. It changes no
// byte of the image a replay builds.
bool F_IsFoldMark(const std::uint8_t* r, std::uint32_t size) {
    return F_Get(r + 4) == 12 && size >= 4 && F_Get(r + F_RecordHead) == size - 4 && F_Get(r + F_RecordHead + 4) == 4;
}

std::uint32_t F_FoldMarkIdentity(const std::uint8_t* r) { return F_Get(r + F_RecordHead + 8); }

// The length of a bound journal's first record when it is a sound snapshot (0: none).
std::uint32_t F_SnapshotLength(const std::vector<std::uint8_t>& file, std::uint32_t size, std::uint32_t version) {
    if (version != F_Version) return 0;
    const std::uint32_t length = F_RecordCheck(file, F_HeaderSize, size, 1, version);
    return length != 0 && F_IsSnapshot(file.data() + F_HeaderSize, size) ? length : 0;
}

// One record holding image's bytes in the ranges, with its sequence and trailer.
// The bytes of each range lie at image + (its offset - base).
void F_RecordBuild(std::vector<std::uint8_t>* record, const std::uint8_t* image, const HOST_JournalRange* ranges,
                   std::size_t count, std::size_t payload, std::uint32_t sequence, std::uint32_t base = 0) {
    const std::uint32_t body = F_Padded(static_cast<std::uint32_t>(F_RecordHead + payload));
    const std::uint32_t total = body + F_Trailer;
    record->assign(total, 0);
    std::uint8_t* r = record->data();
    F_Put(r, F_RecordMagic);
    F_Put(r + 4, static_cast<std::uint32_t>(payload));
    F_Put(r + 8, sequence);
    std::uint8_t* q = r + F_RecordHead;
    for (std::size_t i = 0; i < count; ++i) {
        F_Put(q, ranges[i].offset);
        F_Put(q + 4, ranges[i].length);
        std::memcpy(q + 8, image + (ranges[i].offset - base), ranges[i].length);
        q += 8 + ranges[i].length;
    }
    const std::uint32_t crc = F_Crc(0, r, 12);
    F_Put(r + 12, F_Crc(crc, r + F_RecordHead, payload));
    F_Put(r + body, F_TrailerMagic);
    F_Put(r + body + 4, sequence);
}

// Where the records found whole from `from` on start: those that pass every
// check and carry a sequence above `after`.
std::vector<std::uint32_t> F_WholeFrom(const std::vector<std::uint8_t>& file, std::uint32_t from, std::uint32_t size,
                                       std::uint32_t version, std::uint32_t after) {
    std::vector<std::uint32_t> whole;
    for (std::uint32_t p = from; p + F_RecordHead <= file.size();) {
        const std::uint32_t length = F_RecordCheck(file, p, size, 0, version);
        if (length != 0 && F_Get(file.data() + p + 8) > after) {
            whole.push_back(p);
            p += length;
        } else {
            p += 8;
        }
    }
    return whole;
}

// Where the records found whole beyond the damage at `bad_at` start: those
// that come after the `replayed` saves and the damaged one.
std::vector<std::uint32_t> F_WholeBeyond(const std::vector<std::uint8_t>& file, std::uint32_t bad_at,
                                         std::uint32_t size, std::uint32_t version, std::uint32_t replayed) {
    return F_WholeFrom(file, bad_at + 8, size, version, replayed + 1);
}

// From `from` to the last non-zero byte of the file (0: only zeros follow).
std::uint32_t F_BytesInUse(const std::vector<std::uint8_t>& file, std::uint32_t from) {
    std::size_t last = file.size();
    while (last > from && file[last - 1] == 0) --last;
    return static_cast<std::uint32_t>(last - from);
}

// Whether the first record of a bound journal, sound or not, is a snapshot:
// its first range is the identity's (offset, length 4, the identity the
// journal extends), with at most one of those 12 bytes damaged. No save
// ever changes the identity, so a save's first range differs from it in
// most of them.
bool F_FirstIsSnapshot(const std::vector<std::uint8_t>& file, std::uint32_t size, std::uint32_t version) {
    if (version != F_Version || size < 4 || file.size() < F_HeaderSize + F_RecordHead + 12) return false;
    std::uint8_t expected[12];
    F_Put(expected, size - 4);
    F_Put(expected + 4, 4);
    std::memcpy(expected + 8, file.data() + 20, 4);
    const std::uint8_t* q = file.data() + F_HeaderSize + F_RecordHead;
    int differing = 0;
    for (int i = 0; i < 12; ++i) differing += q[i] != expected[i];
    return differing <= 1;
}

// Whether a payload's ranges fill it exactly, each inside an image of `size` bytes.
bool F_RangesFill(const std::uint8_t* payload, std::uint32_t length, std::uint32_t size) {
    for (std::uint32_t q = 0; q < length;) {
        if (length - q < 8) return false;
        const std::uint32_t offset = F_Get(payload + q);
        const std::uint32_t n = F_Get(payload + q + 4);
        if (n == 0 || offset > size || n > size - offset || n > length - q - 8) return false;
        q += 8 + n;
    }
    return true;
}

// The length (with its trailer) of a damaged snapshot (a bound journal's
// first record) whose stated length is sound: its trailer stands where
// that length puts it, or the second record begins there whole, or its
// ranges fill it exactly and nothing but the journal's empty room follows.
// 0: not sound. In the last case (`unconfirmed`) neither its trailer nor a
// save confirms where it ends: zeros written over its end and the saves
// after it look the same as a snapshot nothing followed.
std::uint32_t F_DamagedSnapshotLength(const std::vector<std::uint8_t>& file, std::uint32_t size,
                                      std::uint32_t version, bool* unconfirmed) {
    *unconfirmed = false;
    const std::uint32_t payload = F_Get(file.data() + F_HeaderSize + 4);
    if (payload < 12 || payload > 0x7FFFFFF0u) return 0;
    const std::uint64_t tail = F_HeaderSize + static_cast<std::uint64_t>(F_Padded(F_RecordHead + payload));
    if (tail + F_Trailer > file.size()) return 0;
    const std::uint32_t next = static_cast<std::uint32_t>(tail) + F_Trailer;
    const bool trailer = F_Get(file.data() + tail) == F_TrailerMagic && F_Get(file.data() + tail + 4) == 1;
    const bool followed = F_RecordCheck(file, next, size, 2, version) != 0;
    const bool alone =
        F_RangesFill(file.data() + F_HeaderSize + F_RecordHead, payload, size) && F_BytesInUse(file, next) == 0;
    *unconfirmed = alone && !trailer && !followed;
    return trailer || followed || alone ? next - F_HeaderSize : 0;
}

bool F_ReadFile(int fd, std::vector<std::uint8_t>* into) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return false;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return false;
    }
    into->assign(static_cast<std::size_t>(st.st_size), 0);
    std::size_t done = 0;
    while (done < into->size()) {
        const ssize_t n = ::pread(fd, into->data() + done, into->size() - done, static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    into->resize(done);
    return true;
}

// Whether the open file holds `expected` (length bytes; nullptr: zeros) at `at`.
bool F_Holds(int fd, std::uint64_t at, const std::uint8_t* expected, std::size_t length) {
    // A buffer of the call's own: tasks on small stacks may check both media
    // at once.
    std::vector<std::uint8_t> buffer(std::min<std::size_t>(length, 65536));
    std::uint8_t* const chunk = buffer.data();
    while (length > 0) {
        const std::size_t n = std::min(length, buffer.size());
        const ssize_t got = ::pread(fd, chunk, n, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        const std::size_t k = static_cast<std::size_t>(got);
        if (expected != nullptr) {
            if (std::memcmp(chunk, expected, k) != 0) return false;
            expected += k;
        } else if (chunk[0] != 0 || std::memcmp(chunk, chunk + 1, k - 1) != 0) {
            return false;
        }
        at += k;
        length -= k;
    }
    return true;
}

}  // namespace

bool HOST_FileReplace(const char* path, const HOST_FilePiece* pieces, std::size_t count, int* opened) {
    return F_Replace(path, pieces, count, opened);
}

HOST_FileState HOST_FileCheck(int fd, const char* path, std::uint64_t size, std::uint64_t at, const void* bytes,
                              std::size_t length) {
    struct stat held {};
    struct stat named {};
    if (::fstat(fd, &held) != 0 || held.st_nlink == 0) return HOST_FILE_GONE;
    if (::stat(path, &named) != 0 || named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return HOST_FILE_GONE;
    if (size != 0 && static_cast<std::uint64_t>(held.st_size) != size) return HOST_FILE_CHANGED;
    return F_Holds(fd, at, static_cast<const std::uint8_t*>(bytes), length) ? HOST_FILE_SAME : HOST_FILE_CHANGED;
}

bool HOST_JournalReplay(const char* path, std::uint8_t* image, std::uint32_t size, std::uint32_t identity,
                        HOST_JournalFinding* finding, std::uint32_t known, bool snapshot) {
    *finding = HOST_JournalFinding{};
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        struct stat st {};
        if (errno != ENOENT) return false;
        if (::lstat(path, &st) != 0) return true;  // no journal
        errno = EINVAL;  // a link to nothing: the journal may be elsewhere
        return false;
    }
    std::vector<std::uint8_t> file;
    const bool read = F_ReadFile(fd, &file);
    const int error = errno;
    ::close(fd);
    if (!read) {
        errno = error;
        return false;
    }
    finding->present = true;
    finding->file_bytes = static_cast<std::uint32_t>(std::min<std::size_t>(file.size(), 0xFFFFFFFFu));
    const std::uint32_t version = F_HeaderVersion(file, size);
    if (version == 0) {
        // A journal is made whole with its header, so one without it (empty,
        // all zeros or damaged) has lost whatever saves it held.
        finding->bad_bytes = F_BytesInUse(file, 0);
        finding->header_damaged = true;
        return true;
    }
    finding->version = version;
    finding->next = F_Get(file.data() + 24);
    finding->snapshot = F_SnapshotLength(file, size, version);
    const std::uint32_t extends = F_Get(file.data() + 20);
    if ((extends & known) != (identity & known)) {
        std::uint32_t at = F_HeaderSize;
        std::uint32_t sequence = 1;
        std::uint32_t marks = 0;
        while (const std::uint32_t length = F_RecordCheck(file, at, size, sequence, version)) {
            marks += F_IsFoldMark(file.data() + at, size) ? 1u : 0u;
            at += length;
            ++sequence;
        }
        // The file was written whole from this journal's records and the
        // fold ended before the empty journal replaced this one: the fold
        // marked the identity it gives the file in this journal before it
        // wrote the file (a journal made before folds were marked names it in
        // its header). A journal of the previous format names no next
        // identity; it can only be the one folded when the file already holds
        // every byte of it.
        bool marked = false;
        if (version == F_Version && identity != HOST_IDENTITY_NONE)
            for (const std::uint32_t p : F_WholeFrom(file, F_HeaderSize, size, version, 0))
                marked = marked || (F_IsFoldMark(file.data() + p, size) &&
                                    (F_FoldMarkIdentity(file.data() + p) & known) == (identity & known));
        bool held = version == F_VersionUnbound && F_BytesInUse(file, at) == 0;
        for (std::uint32_t p = F_HeaderSize; held && p < at; p += F_RecordCheck(file, p, size, 0, version))
            held = F_RecordHeld(file.data() + p, image);
        if (marked ||
            (version == F_Version && identity != HOST_IDENTITY_NONE && finding->next != HOST_IDENTITY_NONE &&
             (finding->next & known) == (identity & known)) ||
            (held && identity != HOST_IDENTITY_NONE)) {
            finding->folded = true;
            finding->end = at;
            return true;
        }
        finding->foreign = true;
        finding->later = sequence - 1 - marks - (finding->snapshot != 0 ? 1u : 0u);
        finding->bad_bytes = F_BytesInUse(file, 0);
        return true;
    }
    std::uint32_t at = F_HeaderSize;
    std::uint32_t sequence = 1;
    finding->snapshot_damaged = finding->snapshot == 0 && F_FirstIsSnapshot(file, size, version) &&
                                F_RecordCheck(file, F_HeaderSize, size, 1, version) == 0;
    // Over a whole file the snapshot puts back nothing: one that is damaged
    // is stepped over when its length says where the saves begin.
    if (!snapshot && finding->snapshot_damaged) {
        bool unconfirmed = false;
        finding->snapshot = F_DamagedSnapshotLength(file, size, version, &unconfirmed);
        finding->snapshot_skipped = finding->snapshot != 0;
        finding->snapshot_unconfirmed = finding->snapshot_skipped && unconfirmed;
        at += finding->snapshot;
        if (finding->snapshot_skipped) sequence = 2;
    }
    // Every record is checked before any is applied to the image in part.
    // A fold's mark is no save: the fold it marks never wrote the file (the
    // file still holds the identity this journal extends).
    while (const std::uint32_t length = F_RecordCheck(file, at, size, sequence, version)) {
        if (sequence != 1 && F_IsFoldMark(file.data() + at, size))
            ++finding->marks;
        else if (snapshot || sequence != 1 || finding->snapshot == 0)
            F_RecordApply(file.data() + at, image);
        at += length;
        ++sequence;
    }
    finding->replayed = sequence - 1 - finding->marks - (finding->snapshot != 0 ? 1u : 0u);
    finding->end = at;
    finding->bad_bytes = F_BytesInUse(file, at);
    // Nor is a journal ever shorter than its header and room: one that is
    // was cut, and saves may have gone with the part cut off - unless the cut
    // lies in the zeros after its last record, where no record began.
    finding->cut_short = file.size() < static_cast<std::uint64_t>(F_HeaderSize) + finding->snapshot + HOST_JOURNAL_ROOM;
    finding->room_cut = finding->cut_short && finding->bad_bytes == 0 && file.size() > at;
    if (finding->bad_bytes == 0) return true;
    finding->bad_at = at;
    for (const std::uint32_t p : F_WholeBeyond(file, at, size, version, sequence - 1))
        finding->later += F_IsFoldMark(file.data() + p, size) ? 0u : 1u;
    // Only a bound journal's trailers tell an unfinished last write from
    // damage; in the previous format any dropped save may have been
    // acknowledged.
    // A snapshot goes to the disk with the journal's header, whole or not at all.
    finding->unfinished = version == F_Version && finding->later == 0 && !finding->cut_short &&
                          !(finding->snapshot_damaged && !finding->snapshot_skipped) &&
                          !F_WrittenWhole(file, at, at + finding->bad_bytes, sequence);
    return true;
}

namespace {
// The saves of a journal none of which was replayed: its header is damaged
// (it no longer says which file it extends nor in which format it was
// written) or names another file, but its records carry checks of their own.
// Those that pass them are read as they stand (trailed records first, else
// the previous format's). The rest of the journal is
// accounted for when every byte after the header lies in such a record or is
// one of the zeros a journal is made with, and it is not cut short where a
// save may have stood.
bool F_UnreplayedRanges(const std::vector<std::uint8_t>& file, std::uint32_t size,
                           std::vector<HOST_JournalDropped>* ranges) {
    std::uint32_t version = F_Version;
    std::vector<std::uint32_t> whole = F_WholeFrom(file, F_HeaderSize, size, version, 0);
    if (whole.empty()) {
        version = F_VersionUnbound;
        whole = F_WholeFrom(file, F_HeaderSize, size, version, 0);
    }
    auto zeros = [&file](std::size_t from, std::size_t to) {
        return std::all_of(file.begin() + static_cast<std::ptrdiff_t>(std::min(from, file.size())),
                           file.begin() + static_cast<std::ptrdiff_t>(std::min(to, file.size())),
                           [](std::uint8_t b) { return b == 0; });
    };
    bool exact = true;
    std::size_t covered = F_HeaderSize;
    std::size_t snapshot = 0;
    for (const std::uint32_t at : whole) {
        exact = exact && zeros(covered, at);
        const std::uint32_t length = F_RecordCheck(file, at, size, 0, version);
        // A snapshot holds no save: only what its own file held.
        if (at == F_HeaderSize && version == F_Version && F_Get(file.data() + at + 8) == 1 &&
            F_IsSnapshot(file.data() + at, size))
            snapshot = length;
        else if (!(version == F_Version && F_IsFoldMark(file.data() + at, size)))
            F_RecordRanges(file.data() + at, [&](std::uint32_t offset, std::uint32_t n, std::uint32_t from) {
                ranges->push_back({offset, n, at + from, false});
                return true;
            });
        covered = at + length;
    }
    exact = exact && zeros(covered, file.size());
    if (file.size() < F_HeaderSize + snapshot + HOST_JOURNAL_ROOM && file.size() <= covered) exact = false;
    return exact;
}
}  // namespace

bool HOST_JournalDroppedRanges(const std::vector<std::uint8_t>& file, std::uint32_t size,
                               const HOST_JournalFinding& found, std::vector<HOST_JournalDropped>* ranges) {
    ranges->clear();
    if (found.header_damaged || found.foreign) return F_UnreplayedRanges(file, size, ranges);
    if (found.bad_at < F_HeaderSize ||
        static_cast<std::uint64_t>(found.bad_at) + F_RecordHead > file.size())
        return false;
    // The whole records beyond the damage, as the replay counted them.
    const std::vector<std::uint32_t> whole = F_WholeBeyond(file, found.bad_at, size, found.version,
                                                           found.replayed + found.marks + (found.snapshot != 0 ? 1u : 0u));
    // The damaged record's ranges, read no further than the next whole record.
    const std::uint64_t limit = whole.empty() ? file.size() : whole.front();
    const std::uint64_t stated = static_cast<std::uint64_t>(found.bad_at) + F_RecordHead +
                                 F_Get(file.data() + found.bad_at + 4);
    const std::uint64_t stop = std::min(stated, limit);
    std::uint64_t q = found.bad_at + F_RecordHead;
    // A damaged snapshot holds no save, only what its file held.
    const bool snapshot = found.snapshot_damaged && !found.snapshot_skipped && found.bad_at == F_HeaderSize;
    while (!snapshot && q + 8 <= stop) {
        const std::uint32_t offset = F_Get(file.data() + q);
        const std::uint32_t length = F_Get(file.data() + q + 4);
        if (length == 0 || offset > size || length > size - offset || length > stop - q - 8) break;
        ranges->push_back({offset, length, static_cast<std::uint32_t>(q + 8), true});
        q += 8 + length;
    }
    const bool exact = snapshot || (q == stated && stated <= limit);
    for (const std::uint32_t at : whole)
        if (!F_IsFoldMark(file.data() + at, size))
            F_RecordRanges(file.data() + at, [&](std::uint32_t offset, std::uint32_t length, std::uint32_t from) {
                ranges->push_back({offset, length, at + from, false});
                return true;
            });
    return exact;
}

bool HOST_JournalOpen(HOST_Journal* journal, const char* path, std::uint32_t size, const HOST_JournalFinding& found) {
    if (!found.present || found.header_damaged || found.foreign || found.folded || found.version != F_Version ||
        found.cut_short || found.bad_bytes != 0 || found.snapshot_skipped || found.end < F_HeaderSize) {
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    // What the replay applied is what later checks compare the file with.
    std::vector<std::uint8_t> held;
    if (!F_ReadFile(fd, &held) || held.size() < found.end) {
        const int error = errno;
        ::close(fd);
        errno = error != 0 ? error : EIO;
        return false;
    }
    held.resize(found.end);
    HOST_JournalClose(journal);
    *journal = HOST_Journal{fd,   size, found.end, found.replayed + found.marks + (found.snapshot != 0 ? 2u : 1u), 0, found.next,
                            found.file_bytes, {}, {}};
    std::memcpy(journal->header, held.data(), sizeof journal->header);
    journal->held = std::move(held);
    journal->snapshot = found.snapshot;
    return true;
}

bool HOST_JournalStart(HOST_Journal* journal, const char* path, std::uint32_t size, std::uint32_t extends,
                       std::uint32_t next, const std::uint8_t* image, const HOST_JournalRange* snapshot,
                       std::size_t count) {
    if (extends == HOST_IDENTITY_NONE || (count > 0 && (image == nullptr || size < 4))) {
        errno = EINVAL;
        return false;
    }
    std::uint8_t header[F_HeaderSize];
    F_HeaderBuild(header, size, extends, next);
    std::vector<std::uint8_t> first;
    if (count > 0) {
        std::vector<HOST_JournalRange> ranges(1, HOST_JournalRange{size - 4, 4});
        std::size_t payload = 12;
        for (std::size_t i = 0; i < count; ++i) {
            if (snapshot[i].length == 0 || snapshot[i].offset > size || snapshot[i].length > size - snapshot[i].offset) {
                errno = EINVAL;
                return false;
            }
            ranges.push_back(snapshot[i]);
            payload += 8u + snapshot[i].length;
        }
        F_RecordBuild(&first, image, ranges.data(), ranges.size(), payload, 1);
    }
    // The room for records is written as zeros, so that appending a record
    // rewrites blocks the file already has: the fdatasync then has no
    // allocation to commit.
    static const std::vector<std::uint8_t> room(HOST_JOURNAL_ROOM, 0);
    const HOST_FilePiece pieces[] = {{header, sizeof header}, {first.data(), first.size()}, {room.data(), room.size()}};
    int fd = -1;
    if (!F_Replace(path, pieces, 3, &fd)) return false;
    HOST_JournalClose(journal);
    const std::uint32_t taken = static_cast<std::uint32_t>(first.size());
    *journal = HOST_Journal{fd,       size, F_HeaderSize + taken, taken > 0 ? 2u : 1u, 0, next,
                            F_HeaderSize + taken + HOST_JOURNAL_ROOM, {}, {}};
    journal->snapshot = taken;
    std::memcpy(journal->header, header, sizeof header);
    journal->held.assign(header, header + sizeof header);
    journal->held.insert(journal->held.end(), first.begin(), first.end());
    return true;
}

bool HOST_JournalSnapshot(const std::vector<std::uint8_t>& file, std::uint32_t size,
                          std::vector<HOST_JournalDropped>* ranges) {
    ranges->clear();
    const std::uint32_t version = F_HeaderVersion(file, size);
    if (F_SnapshotLength(file, size, version) == 0) return false;
    F_RecordRanges(file.data() + F_HeaderSize, [&](std::uint32_t offset, std::uint32_t length, std::uint32_t at) {
        ranges->push_back({offset, length, F_HeaderSize + at, false});
        return true;
    });
    return true;
}

HOST_FileState HOST_JournalCheck(const HOST_Journal* journal, const char* path) {
    if (journal->fd < 0) return HOST_FILE_SAME;
    const HOST_FileState state =
        HOST_FileCheck(journal->fd, path, journal->file_bytes, 0, journal->header, sizeof journal->header);
    if (state != HOST_FILE_SAME) return state;
    // A copy of this journal from before its last save has the same header.
    std::uint8_t trailer[F_Trailer];
    if (journal->sequence > 1 &&
        (::pread(journal->fd, trailer, sizeof trailer, static_cast<off_t>(journal->end - F_Trailer)) !=
             static_cast<ssize_t>(sizeof trailer) ||
         F_Get(trailer) != F_TrailerMagic || F_Get(trailer + 4) != journal->sequence - 1))
        return HOST_FILE_CHANGED;
    // A byte changed inside an earlier record would stop the next start's
    // replay there and drop every save after it; bytes in the room after the
    // last record would be taken for damage. The journal is small (it is
    // folded past 64 KiB), so it is compared whole.
    if (journal->held.size() != journal->end ||
        !F_Holds(journal->fd, 0, journal->held.data(), journal->held.size()))
        return HOST_FILE_CHANGED;
    if (journal->unclean == 0 && journal->file_bytes > journal->end &&
        !F_Holds(journal->fd, journal->end, nullptr, journal->file_bytes - journal->end))
        return HOST_FILE_CHANGED;
    return HOST_FILE_SAME;
}

std::uint32_t HOST_IdentityNew(void) {
    static std::uint32_t counter = 0;
    for (;;) {
        std::uint32_t v = 0;
        if (::getrandom(&v, sizeof v, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof v)) {
            // No entropy to be had: the time, the process and a count, mixed.
            struct timespec now {};
            ::clock_gettime(CLOCK_REALTIME, &now);
            std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(now.tv_sec) << 20) ^
                              (static_cast<std::uint64_t>(::getpid()) << 40) ^ ++counter;
            x ^= x >> 33;
            x *= 0xFF51AFD7ED558CCDull;
            x ^= x >> 33;
            v = static_cast<std::uint32_t>(x);
        }
        if (v != HOST_IDENTITY_NONE && v != 0xFFFFFFFFu) return v;
    }
}

namespace {
// The mark of a fold to `next`, with its sequence and trailer: the
// identity's range alone, its bytes the new identity.
void F_FoldMarkBuild(std::vector<std::uint8_t>* record, std::uint32_t size, std::uint32_t next,
                     std::uint32_t sequence) {
    std::uint8_t identity[4];
    F_Put(identity, next);
    const HOST_JournalRange range = {size - 4, 4};
    F_RecordBuild(record, identity, &range, 1, 12, sequence, size - 4);
}
}  // namespace

bool HOST_JournalFoldMarkAt(const char* path, std::uint32_t size, std::uint32_t next) {
    const int fd = ::open(path, O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    std::vector<std::uint8_t> file;
    bool ok = F_ReadFile(fd, &file);
    const std::uint32_t version = ok ? F_HeaderVersion(file, size) : 0;
    if (ok && version == F_Version) {
        // After its last record in order, as an append puts it, where only
        // zeros follow; else after its last byte in use, where a replay that
        // stops at the damage still finds it among the whole records.
        std::uint32_t at = F_HeaderSize;
        std::uint32_t sequence = 1;
        while (const std::uint32_t length = F_RecordCheck(file, at, size, sequence, version)) {
            at += length;
            ++sequence;
        }
        if (F_BytesInUse(file, at) != 0) {
            at = (F_BytesInUse(file, 0) + 7u) & ~7u;
            sequence = 0xFFFFFFFFu;
        }
        std::vector<std::uint8_t> record;
        F_FoldMarkBuild(&record, size, next, sequence);
        ok = F_WriteAllAt(fd, record.data(), record.size(), static_cast<off_t>(at)) && ::fdatasync(fd) == 0;
    }
    // A journal of the previous format is known as folded by its saves the
    // file holds; one without a sound header is no store's.
    const int error = errno;
    ::close(fd);
    errno = error;
    return ok;
}

namespace {
bool F_Append(HOST_Journal* journal, const std::uint8_t* image, const HOST_JournalRange* ranges, std::size_t count,
              std::uint32_t base);
}  // namespace

bool HOST_JournalFoldMark(HOST_Journal* journal, std::uint32_t next) {
    if (journal->size < 4) {
        errno = EINVAL;
        return false;
    }
    std::uint8_t identity[4];
    F_Put(identity, next);
    const HOST_JournalRange range = {journal->size - 4, 4};
    return F_Append(journal, identity, &range, 1, journal->size - 4);
}

bool HOST_JournalAppend(HOST_Journal* journal, const std::uint8_t* image, const HOST_JournalRange* ranges,
                        std::size_t count) {
    return F_Append(journal, image, ranges, count, 0);
}

namespace {
bool F_Append(HOST_Journal* journal, const std::uint8_t* image, const HOST_JournalRange* ranges, std::size_t count,
              std::uint32_t base) {
    if (journal->fd < 0) {
        errno = EBADF;
        return false;
    }
    if (journal->unclean > 0) {
        // A failed append may have left a whole record here: it must not be
        // replayed after the records that follow.
        const std::vector<std::uint8_t> zeros(journal->unclean, 0);
        if (!F_WriteAllAt(journal->fd, zeros.data(), zeros.size(), journal->end) || ::fdatasync(journal->fd) != 0)
            return false;
        journal->unclean = 0;
    }
    std::size_t payload = 0;
    for (std::size_t i = 0; i < count; ++i) payload += 8u + ranges[i].length;
    if (count == 0 || payload > 0x7FFFFFFFu) {
        errno = EINVAL;
        return false;
    }
    static std::vector<std::uint8_t> record;
    F_RecordBuild(&record, image, ranges, count, payload, journal->sequence, base);
    const std::uint32_t total = static_cast<std::uint32_t>(record.size());
    const std::uint8_t* r = record.data();
    if (!F_WriteAllAt(journal->fd, r, total, journal->end) || ::fdatasync(journal->fd) != 0) {
        journal->unclean = total;
        journal->file_bytes = 0;  // the write may have grown the file by any part of the record
        return false;
    }
    if (journal->file_bytes == 0) {
        struct stat st {};
        if (::fstat(journal->fd, &st) == 0) journal->file_bytes = static_cast<std::uint64_t>(st.st_size);
    } else {
        journal->file_bytes = std::max<std::uint64_t>(journal->file_bytes, journal->end + total);
    }
    journal->held.resize(journal->end);
    journal->held.insert(journal->held.end(), r, r + total);
    journal->end += total;
    ++journal->sequence;
    return true;
}
}  // namespace

void HOST_JournalClose(HOST_Journal* journal) {
    if (journal->fd >= 0) ::close(journal->fd);
    *journal = HOST_Journal HOST_JOURNAL_CLOSED;
}

std::size_t HOST_DiffRanges(const std::uint8_t* before, const std::uint8_t* now, std::uint32_t size,
                            HOST_JournalRange* ranges, std::size_t max) {
    // Differences closer than a range's own 8-byte head go in one range.
    constexpr std::uint32_t kJoin = 16;
    constexpr std::uint32_t kBlock = 64;
    std::size_t count = 0;
    std::uint32_t at = 0;
    while (at < size) {
        const std::uint32_t block = std::min(kBlock, size - at);
        if (std::memcmp(before + at, now + at, block) == 0) {
            at += block;
            continue;
        }
        for (const std::uint32_t stop = at + block; at < stop; ++at) {
            if (before[at] == now[at]) continue;
            HOST_JournalRange* last = count > 0 ? &ranges[count - 1] : nullptr;
            if (last != nullptr && (at - (last->offset + last->length) < kJoin || count == max))
                last->length = at + 1 - last->offset;
            else if (count < max)
                ranges[count++] = HOST_JournalRange{at, 1};
        }
    }
    return count;
}
