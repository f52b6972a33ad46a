/*
 * Tracks the end of the file itself and writes each text at that offset, so a failed text leaves
 * the offset unmoved and the next one starts where it should have. Open resets this state through
 * Close, and Append gives EBADF while no file is open. Nothing here locks, so callers must
 * serialize their calls.
 */
#include "systemlib/logfile.h"

#include <unistd.h>

#include <cerrno>

#include "systemlib/fileutil.h"

ssize_t LogFile::Io::Write(int fd, const void* data, size_t size, off_t offset) {
    return ::pwrite(fd, data, size, offset);
}

int LogFile::Io::Truncate(int fd, off_t size) { return ::ftruncate(fd, size); }

LogFile::Io& LogFile::SystemIo() {
    static Io io;
    return io;
}

int LogFile::Open(const std::string& path, Io& io) {
    Close();
    mIo = &io;
    return FileUtil::OpenFileWithError(mFile, path, "w");
}

void LogFile::Close() {
    if (mFile) std::fclose(mFile);
    mFile = nullptr;
    mEnd = 0;
    mCut = false;
}

int LogFile::Append(const char* text, size_t size) {
    if (!mFile) return EBADF;
    const int fd = ::fileno(mFile);
    // Writes it all at the offset; the error number of the first call that made no progress.
    const auto put = [&](const char* data, size_t length, size_t& done) {
        while (done < length) {
            const ssize_t wrote = mIo->Write(fd, data + done, length - done, static_cast<off_t>(mEnd + done));
            if (wrote > 0) {
                done += static_cast<size_t>(wrote);
            } else if (wrote == 0 || errno != EINTR) {
                // A write that takes nothing without an error is a full disk by another name.
                return wrote == 0 || errno == 0 ? ENOSPC : errno;
            }
        }
        return 0;
    };
    if (mCut) {
        size_t done = 0;
        // If even this line feed fails, mCut stays set and the text is not tried, so the next
        // Append starts here again.
        if (const int error = put("\n", 1, done)) return error;
        mEnd += 1;
        mCut = false;
    }
    size_t done = 0;
    const int error = put(text, size, done);
    if (error == 0) {
        mEnd += done;
        return 0;
    }
    // When the cut fails, mEnd moves past the leftover part; otherwise a shorter next text would
    // overwrite only its beginning.
    if (done > 0 && mIo->Truncate(fd, static_cast<off_t>(mEnd)) != 0) {
        mEnd += done;
        mCut = true;
    }
    return error;
}
