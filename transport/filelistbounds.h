#pragma once
// The bounds of a file set: one definition for the host that builds a set and the peer that
// receives it, so that a host never offers a set that its clients would refuse. Each file and each
// folder that a set's names make costs the receiver an entry of its disk, whatever its bytes: a
// set makes at most kMaxSetEntries files and folders in all below the folder it is written to
// (that folder is the receiver's own, not the set's), and no name asks for more than
// kMaxNameFolders folders on the way to its file.
#include <cstdint>
#include <string>
#include <unordered_set>

namespace RakNet {

class FileList;

class FileSetBounds {
public:
    static constexpr uint32_t kMaxSetEntries = 4096;
    static constexpr uint32_t kMaxNameFolders = 8;

    enum class Breach { kNone, kTooDeep, kTooMany };

    // Counts the file of a name ("/" separated, relative to the folder the set is written to) and
    // each folder on its way that no earlier name made; the bound the set breaks with it, if any.
    Breach Add(const std::string& name);
    uint32_t GetFiles() const { return mFiles; }
    uint32_t GetFolders() const { return static_cast<uint32_t>(mFolders.size()); }
    uint32_t GetEntries() const { return GetFiles() + GetFolders(); }

    // The folders a name asks for on the way to its file.
    static uint32_t FolderDepth(const std::string& name);
    // What keeps a whole list from being a set: empty when it keeps to the bounds, else the
    // name too deep or the count of its files and folders, for a log line.
    static std::string Check(const FileList& list);

private:
    uint32_t mFiles = 0;
    std::unordered_set<std::string> mFolders;
};

}  // namespace RakNet
