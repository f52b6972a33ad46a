#pragma once
// One file of a log on disk, written whole lines at a time and each text whole or not at all. A
// text the disk takes only in part (a full disk, a quota) is cut off the file again, so the file
// never ends inside a line and the logger can count the line as missing. The bytes go straight to
// the disk, past the C library's buffer (which would keep a failed line and write it later, out of
// its place), through a LogFile::Io: the system's calls, or a test's that fails as a full disk does.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

class LogFile {
public:
    // The calls that put the bytes on the disk: the system's pwrite and ftruncate by default,
    // with their results (-1 and errno on failure).
    class Io {
    public:
        virtual ~Io() = default;
        virtual ssize_t Write(int fd, const void* data, size_t size, off_t offset);
        virtual int Truncate(int fd, off_t size);
    };
    static Io& SystemIo();

    LogFile() = default;
    ~LogFile() { Close(); }
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    // Opens the path (a storage path, as FileUtil takes it) for a new text, replacing a file
    // there: 0, or the C library's error number. The file is close-on-exec.
    int Open(const std::string& path, Io& io);
    void Close();
    bool IsOpen() const { return mFile != nullptr; }
    // Appends the text at the end of what the file holds: 0, or the error number when the disk
    // took it in part or not at all (the part taken is cut off again).
    int Append(const char* text, size_t size);

private:
    FILE* mFile = nullptr;  // opened through FileUtil; its stream buffer is never used
    Io* mIo = nullptr;
    uint64_t mEnd = 0;  // where the next text goes: after the last whole text
    // A part that could not be cut off stays in the file: the next text starts on a line of its own.
    bool mCut = false;
};
