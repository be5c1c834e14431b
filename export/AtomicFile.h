#pragma once
// Saving a file so that its name only ever holds a complete file: the earlier one, or the new.

#include <span>
#include <string>

namespace tarquel::exports {

// Writes bytes to path through a file without a name in path's folder (O_TMPFILE; where the
// file system or /proc allows none, a hidden ".<name>.tmp.XXXXXX" made by mkstemp, cut short
// when needed to fit 255 bytes), flushes it to disk (fsync) and only then renames it over
// path. An interrupted or failing save leaves path as it was: a good earlier file survives,
// and no empty or partial file ever appears under it. A process killed outright can at worst
// leave a hidden name behind (complete, unless it came from the mkstemp fallback).
// Returns "" on success, otherwise "cannot write '<path>': <reason>". The new file gets mode
// 0666 less the umask, like a file opened with O_CREAT; a symbolic link at path is replaced,
// not followed.
std::string WriteFileAtomically(const std::string& path, std::span<const unsigned char> bytes);

}  // namespace tarquel::exports
