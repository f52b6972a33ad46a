#pragma once
// Builds a folder beside its target and renames it into place on Commit, so that a folder filled
// from an archive appears whole or not at all: a damaged member leaves nothing behind. Destroying
// an uncommitted writer removes the temporary folder with everything in it. The temporary folder
// is named as the file writer's temporary files are (FileUtil::NewWriterTempPath).
//
// Names inside the folder are kept byte for byte: a Linux name may hold a backslash, which a
// storage path reads as a separator.
#include <cstddef>
#include <string>

namespace FileUtil {

class AtomicFolderWriter {
public:
    AtomicFolderWriter() = default;
    ~AtomicFolderWriter();
    AtomicFolderWriter(const AtomicFolderWriter&) = delete;
    AtomicFolderWriter& operator=(const AtomicFolderWriter&) = delete;

    // Creates the temporary folder in the target's parent (which must exist). The target is a
    // storage path, with or without a trailing separator.
    bool Open(const std::string& targetFolder);
    // A folder or a file at a relative name inside the new folder; parents come first.
    bool MakeFolder(const std::string& name);
    bool WriteFile(const std::string& name, const void* data, size_t size);
    // Renames the new folder over the target, which must be missing or an empty folder. False,
    // with the target untouched and the temporary folder removed, when that fails.
    bool Commit();
    void Abandon();

private:
    std::string mTarget;  // disk paths, without a trailing separator
    std::string mTemp;
};

}  // namespace FileUtil
