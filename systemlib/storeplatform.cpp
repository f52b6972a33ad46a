/*
 * Keeps the process-wide pointers to the store's services and gives the answers that hold when
 * none is registered. Each setter stores with release and its getter loads with acquire, so a
 * thread that sees a pointer also sees what was written before it was set. The pointers are not
 * owned: replacing one deletes nothing.
 */
#include "systemlib/storeplatform.h"

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "systemlib/logger.h"

namespace {
std::atomic<StoreUGC*> gStoreUGC{nullptr};
std::atomic<StoreUser*> gStoreUser{nullptr};
std::atomic<CloudSaveService*> gCloudSaves{nullptr};
std::atomic<StoreTextFilter*> gTextFilter{nullptr};
}  // namespace

StoreUGC* GetStoreUGC() { return gStoreUGC.load(std::memory_order_acquire); }
void SetStoreUGC(StoreUGC* ugc) { gStoreUGC.store(ugc, std::memory_order_release); }
StoreUser* GetStoreUser() { return gStoreUser.load(std::memory_order_acquire); }
void SetStoreUser(StoreUser* user) { gStoreUser.store(user, std::memory_order_release); }
CloudSaveService* GetCloudSaveService() { return gCloudSaves.load(std::memory_order_acquire); }
void SetCloudSaveService(CloudSaveService* service) { gCloudSaves.store(service, std::memory_order_release); }
StoreTextFilter* GetStoreTextFilter() { return gTextFilter.load(std::memory_order_acquire); }
void SetStoreTextFilter(StoreTextFilter* filter) { gTextFilter.store(filter, std::memory_order_release); }

int StoreFilterText(int context, uint64_t senderStoreId, const char* text, char* out, uint32_t size) {
    if (StoreTextFilter* filter = GetStoreTextFilter())
        return filter->FilterText(context, senderStoreId, text, out, size);
    if (!out || size == 0) return 0;
    const size_t length = text ? std::strlen(text) : 0;
    // One byte stays for the terminator: with size 8, a text of 10 characters copies 7 and the
    // zero goes to out[7]. size is at least 1 here, so size - 1 cannot wrap.
    const size_t copied = length < size - 1 ? length : size - 1;
    if (copied) std::memcpy(out, text, copied);
    out[copied] = '\0';
    return 0;
}

bool GetInstalledItemFolder(uint64_t itemId, std::string& folder, bool logFailure) {
    StoreUGC* ugc = GetStoreUGC();
    if (!ugc || itemId == 0) return false;
    uint32_t state = ugc->GetItemState(itemId);
    // A legacy item is refused even when installed, as its location is an archive file: state 5
    // (installed, subscribed) passes, 6 (installed, legacy) does not.
    if ((state & kStoreItemStateInstalled) == 0 || (state & kStoreItemStateLegacyItem) != 0) return false;
    char buffer[260] = {};
    uint64_t sizeOnDisk = 0;
    uint32_t timeStamp = 0;
    if (!ugc->GetItemInstallInfo(itemId, &sizeOnDisk, buffer, sizeof buffer, &timeStamp)) {
        // The log prints the buffer as a string, so it must end within its 260 bytes after a
        // failed call too.
        buffer[sizeof buffer - 1] = '\0';
        if (logFailure) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
                "state: %u success: false, nPublishedFileID: %" PRIu64 ", pchFolder: %s, cchFolderSize: %u", state,
                itemId, buffer, static_cast<unsigned>(sizeof buffer));
        }
        return false;
    }
    buffer[sizeof buffer - 1] = '\0';
    folder = buffer;
    return true;
}
