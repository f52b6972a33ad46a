#include "platform/store/localugc.h"

#include <sys/stat.h>

#include <cstring>
#include <utility>

#include "systemlib/fileutil.h"

LocalStoreUGC::LocalStoreUGC(std::string contentFolder) : mContentFolder(std::move(contentFolder)) {
    while (mContentFolder.size() > 1 && mContentFolder.back() == '/') mContentFolder.pop_back();
}

std::string LocalStoreUGC::ItemFolder(uint64_t itemId) const { return mContentFolder + "/" + std::to_string(itemId); }

uint32_t LocalStoreUGC::GetItemState(uint64_t itemId) {
    if (itemId == 0 || !FileUtil::DirectoryExists(ItemFolder(itemId))) return kStoreItemStateNone;
    return kStoreItemStateSubscribed | kStoreItemStateInstalled;
}

bool LocalStoreUGC::GetItemInstallInfo(uint64_t itemId, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                                       uint32_t* timeStamp) {
    if (!folder || folderSize == 0) return false;
    std::string path = ItemFolder(itemId);
    struct stat st;
    if (itemId == 0 || ::stat(FileUtil::ToDiskPath(path).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    if (path.size() + 1 > folderSize) return false;
    std::memcpy(folder, path.c_str(), path.size() + 1);
    if (sizeOnDisk) *sizeOnDisk = 0;
    if (timeStamp) *timeStamp = static_cast<uint32_t>(st.st_mtime);
    return true;
}
