#pragma once
// The workshop of the local store stand-in: items installed by the store are the folders named
// by their item id inside one content folder ("<content>/<id>/"). An item folder is installed;
// an id with no folder is unknown. Legacy items do not exist here.
#include <string>

#include "systemlib/storeplatform.h"

class LocalStoreUGC : public StoreUGC {
public:
    explicit LocalStoreUGC(std::string contentFolder);

    uint32_t GetItemState(uint64_t itemId) override;
    bool GetItemInstallInfo(uint64_t itemId, uint64_t* sizeOnDisk, char* folder, uint32_t folderSize,
                            uint32_t* timeStamp) override;

    const std::string& GetContentFolder() const { return mContentFolder; }

private:
    std::string ItemFolder(uint64_t itemId) const;

    std::string mContentFolder;
};
