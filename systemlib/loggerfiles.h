#pragma once
// The files one log keeps on disk, and what reads them as one text.
//
// A session writes "x.txt". Once that file reaches its share of the log's bound it moves aside
// and the session goes on in a new "x.txt": the first time to "x.0.txt", which keeps the session's
// first lines (version, command line, the world's start) for as long as the session runs, and
// every later time to "x.1.txt", in place of the one before. A new session keeps the previous
// session's files as "x.previous.txt", "x.previous.0.txt" and "x.previous.1.txt", so a restart
// after trouble leaves its evidence. Two sessions of three files: each file takes at most a sixth
// of the bound.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace LogFiles {

constexpr uint64_t kFilesPerBound = 6;

// The path with ".tag" before its extension: "x.txt" and "0" give "x.0.txt"; "x" gives "x.0".
std::string Tagged(const std::string& path, const char* tag);
inline std::string FirstPath(const std::string& path) { return Tagged(path, "0"); }
inline std::string PredecessorPath(const std::string& path) { return Tagged(path, "1"); }
inline std::string PreviousSessionPath(const std::string& path) { return Tagged(path, "previous"); }

// A session's files in the order of their lines: first, predecessor, current.
std::array<std::string, 3> SessionPaths(const std::string& path);

// Before a new session starts at path: the files an earlier session left there take the previous
// session's names (replacing that session's files), at most keepBytes of them (0: no bound; the
// lines in between go first, then the first lines), and none stays under the new session's names.
// With no earlier text there (no file, or only empty ones: a session on a full disk) the previous
// session's files stay as they are, so restarts on a full disk keep the last session that wrote.
void KeepAsPreviousSession(const std::string& path, uint64_t keepBytes);

// The session's text in the order of its lines, one file after the other (a line feed between
// two when the first does not end in one): chunk gets the bytes piece by piece. False when none
// of its files could be opened.
bool ReadSession(const std::string& path, const std::function<void(const char* data, size_t size)>& chunk);

}  // namespace LogFiles
