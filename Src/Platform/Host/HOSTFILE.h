// Host file services shared by the modules that keep simulated non-volatile
// media in host files.
#pragma once
#include <cstddef>

struct HOST_FilePiece {
    const void* data;
    std::size_t length;
};

// Replaces `path` with the concatenated pieces so that a crash or power loss at
// any moment leaves either the old or the new content: the bytes go to a
// temporary file beside it, reach the disk, and the temporary file is renamed
// over the old one. Answers false when any step fails; the old file then stays
// and errno tells which system error stopped it.
bool HOST_FileReplace(const char* path, const HOST_FilePiece* pieces, std::size_t count);
