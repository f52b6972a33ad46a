/*
 * Counts a set's files and the folders their names imply, one name at a time through Add; Check
 * runs a whole list through a fresh counter and returns the reason for refusal, or an empty string
 * when it fits.
 */
#include "transport/filelistbounds.h"

#include <algorithm>

#include "systemlib/logtext.h"
#include "transport/filelist.h"

namespace RakNet {

uint32_t FileSetBounds::FolderDepth(const std::string& name) {
    return static_cast<uint32_t>(std::count(name.begin(), name.end(), '/'));
}

FileSetBounds::Breach FileSetBounds::Add(const std::string& name) {
    // A name that is too deep is refused before it changes any count.
    if (FolderDepth(name) > kMaxNameFolders) return Breach::kTooDeep;
    ++mFiles;
    // Each parent prefix is entered: "a/b/c.txt" adds "a" and "a/b".
    for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        mFolders.insert(name.substr(0, slash));
    return GetEntries() > kMaxSetEntries ? Breach::kTooMany : Breach::kNone;
}

std::string FileSetBounds::Check(const FileList& list) {
    FileSetBounds bounds;
    for (const FileListNode& node : list.fileList) {
        if (bounds.Add(node.filename) == Breach::kTooDeep)
            return "\"" + LogText(node.filename) + "\" is more than " + std::to_string(kMaxNameFolders) +
                   " folders deep";
    }
    if (bounds.GetEntries() <= kMaxSetEntries) return {};
    return std::to_string(bounds.GetFiles()) + " files and " + std::to_string(bounds.GetFolders()) +
           " folders are more than the " + std::to_string(kMaxSetEntries) + " a set may hold";
}

}  // namespace RakNet
