#include "Platform/Host/HOSTFILE.h"

#include <fcntl.h>
#include <sys/stat.h>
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
// the first record, 8 bytes zero, u32 CRC-32C of the 28 bytes before it.
// Record: u32 magic, u32 payload length, u32 sequence (1 for the first record
// of a journal), u32 CRC-32C of those 12 bytes and the payload; the payload
// holds ranges, each u32 offset, u32 length and the bytes; zeros pad the
// record to a multiple of 8. All numbers little-endian.
constexpr char F_Magic[8] = {'I', 'M', 'G', 'J', 'R', 'N', 'L', '\x01'};
constexpr std::uint32_t F_Version = 1;
constexpr std::uint32_t F_HeaderSize = 32;
constexpr std::uint32_t F_RecordMagic = 0x52434A49u;  // "IJCR"
constexpr std::uint32_t F_RecordHead = 16;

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

void F_HeaderBuild(std::uint8_t* h, std::uint32_t size) {
    std::memset(h, 0, F_HeaderSize);
    std::memcpy(h, F_Magic, sizeof F_Magic);
    F_Put(h + 8, F_Version);
    F_Put(h + 12, size);
    F_Put(h + 16, F_HeaderSize);
    F_Put(h + 28, F_Crc(0, h, 28));
}

bool F_HeaderValid(const std::vector<std::uint8_t>& file, std::uint32_t size) {
    if (file.size() < F_HeaderSize) return false;
    const std::uint8_t* h = file.data();
    return std::memcmp(h, F_Magic, sizeof F_Magic) == 0 && F_Get(h + 8) == F_Version && F_Get(h + 12) == size &&
           F_Get(h + 16) == F_HeaderSize && F_Get(h + 28) == F_Crc(0, h, 28);
}

// The record at `at` when it passes every check (sequence: the one it must
// carry; 0 takes any): answers its length padded, else 0.
std::uint32_t F_RecordCheck(const std::vector<std::uint8_t>& file, std::uint32_t at, std::uint32_t size,
                            std::uint32_t sequence) {
    const std::size_t left = file.size() - at;
    if (left < F_RecordHead) return 0;
    const std::uint8_t* r = file.data() + at;
    const std::uint32_t payload = F_Get(r + 4);
    if (F_Get(r) != F_RecordMagic || payload == 0 || payload > left - F_RecordHead) return 0;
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
    return std::min<std::uint32_t>(F_Padded(F_RecordHead + payload), static_cast<std::uint32_t>(left));
}

void F_RecordApply(const std::uint8_t* r, std::uint8_t* image) {
    const std::uint32_t payload = F_Get(r + 4);
    for (std::uint32_t q = 0; q < payload;) {
        const std::uint32_t offset = F_Get(r + F_RecordHead + q);
        const std::uint32_t length = F_Get(r + F_RecordHead + q + 4);
        std::memcpy(image + offset, r + F_RecordHead + q + 8, length);
        q += 8 + length;
    }
}

// From `from` to the last non-zero byte of the file (0: only zeros follow).
std::uint32_t F_BytesInUse(const std::vector<std::uint8_t>& file, std::uint32_t from) {
    std::size_t last = file.size();
    while (last > from && file[last - 1] == 0) --last;
    return static_cast<std::uint32_t>(last - from);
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

}  // namespace

bool HOST_FileReplace(const char* path, const HOST_FilePiece* pieces, std::size_t count) {
    return F_Replace(path, pieces, count, nullptr);
}

bool HOST_JournalReplay(const char* path, std::uint8_t* image, std::uint32_t size, HOST_JournalFinding* finding) {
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
    if (!F_HeaderValid(file, size)) {
        // A journal is made whole with its header, so one without it (empty,
        // all zeros or damaged) has lost whatever saves it held.
        finding->bad_bytes = F_BytesInUse(file, 0);
        finding->header_damaged = true;
        return true;
    }
    // Nor is a journal ever shorter than its header and room: one that is
    // was cut, and saves may have gone with the part cut off.
    finding->cut_short = file.size() < F_HeaderSize + HOST_JOURNAL_ROOM;
    std::uint32_t at = F_HeaderSize;
    std::uint32_t sequence = 1;
    // Every record is checked before any is applied to the image in part.
    while (const std::uint32_t length = F_RecordCheck(file, at, size, sequence)) {
        F_RecordApply(file.data() + at, image);
        at += length;
        ++sequence;
    }
    finding->replayed = sequence - 1;
    finding->end = at;
    finding->bad_bytes = F_BytesInUse(file, at);
    if (finding->bad_bytes == 0) return true;
    finding->bad_at = at;
    for (std::uint32_t p = at + 8; p + F_RecordHead <= file.size();) {
        const std::uint32_t length = F_RecordCheck(file, p, size, 0);
        if (length != 0 && F_Get(file.data() + p + 8) > finding->replayed + 1) {
            ++finding->later;
            p += length;
        } else {
            p += 8;
        }
    }
    return true;
}

bool HOST_JournalOpen(HOST_Journal* journal, const char* path, std::uint32_t size, const HOST_JournalFinding& found) {
    if (!found.present || found.header_damaged || found.cut_short || found.bad_bytes != 0 ||
        found.end < F_HeaderSize) {
        errno = EINVAL;
        return false;
    }
    const int fd = ::open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    HOST_JournalClose(journal);
    *journal = HOST_Journal{fd, size, found.end, found.replayed + 1, 0};
    return true;
}

bool HOST_JournalStart(HOST_Journal* journal, const char* path, std::uint32_t size) {
    std::uint8_t header[F_HeaderSize];
    F_HeaderBuild(header, size);
    // The room for records is written as zeros, so that appending a record
    // rewrites blocks the file already has: the fdatasync then has no
    // allocation to commit.
    static const std::vector<std::uint8_t> room(HOST_JOURNAL_ROOM, 0);
    const HOST_FilePiece pieces[] = {{header, sizeof header}, {room.data(), room.size()}};
    int fd = -1;
    if (!F_Replace(path, pieces, 2, &fd)) return false;
    HOST_JournalClose(journal);
    *journal = HOST_Journal{fd, size, F_HeaderSize, 1, 0};
    return true;
}

bool HOST_JournalAppend(HOST_Journal* journal, const std::uint8_t* image, const HOST_JournalRange* ranges,
                        std::size_t count) {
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
    const std::uint32_t total = F_Padded(static_cast<std::uint32_t>(F_RecordHead + payload));
    record.assign(total, 0);
    std::uint8_t* r = record.data();
    F_Put(r, F_RecordMagic);
    F_Put(r + 4, static_cast<std::uint32_t>(payload));
    F_Put(r + 8, journal->sequence);
    std::uint8_t* q = r + F_RecordHead;
    for (std::size_t i = 0; i < count; ++i) {
        F_Put(q, ranges[i].offset);
        F_Put(q + 4, ranges[i].length);
        std::memcpy(q + 8, image + ranges[i].offset, ranges[i].length);
        q += 8 + ranges[i].length;
    }
    std::uint32_t crc = F_Crc(0, r, 12);
    F_Put(r + 12, F_Crc(crc, r + F_RecordHead, payload));
    if (!F_WriteAllAt(journal->fd, r, total, journal->end) || ::fdatasync(journal->fd) != 0) {
        journal->unclean = total;
        return false;
    }
    journal->end += total;
    ++journal->sequence;
    return true;
}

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
