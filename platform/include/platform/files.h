#pragma once

#include <string>

namespace platform {

// File operations whose atomicity and durability the update swap relies on
// (MoveFileEx without replacing, FlushFileBuffers and write-through on
// Windows).
namespace files {

// True when anything stands at `path`: a file, a directory, or a symbolic
// link (not followed, so a dangling link counts too).
bool exists(const std::string &path);

// Renames `from` to `to` in one atomic step and refuses, with EEXIST, when
// anything already stands at `to`. It never falls back to copying: the name
// is either moved whole or not at all. False with errno set on failure.
bool renameNoReplace(const std::string &from, const std::string &to);

// Flushes a file's or a directory's contents and metadata to the disk (for a
// directory: the names created, renamed or removed in it).
bool sync(const std::string &path);

// Replaces `path` with a file holding `contents` so that a reader, also after
// a crash or a power loss, finds either the previous file or the whole new
// one. The text goes to `path` + ".tmp" first, is flushed, and is renamed
// over `path`; the directory is flushed last.
bool writeDurably(const std::string &path, const std::string &contents);

} // namespace files
} // namespace platform
