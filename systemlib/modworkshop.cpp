#include "systemlib/modworkshop.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "systemlib/logger.h"

namespace {
std::atomic<ModWorkshopFacade*> gWorkshop{nullptr};

struct ServerModDownload {
    std::atomic<bool> skip{false};
    std::atomic<bool> exitWhenFinished{false};
    std::atomic<bool> done{false};
};
ServerModDownload sServerMods;
}  // namespace

void SetServerModDownloadOptions(bool skip, bool exitWhenFinished) {
    sServerMods.skip = skip;
    sServerMods.exitWhenFinished = exitWhenFinished;
    sServerMods.done = false;
}

bool IsServerModDownloadSkipped() { return sServerMods.skip; }
bool IsServerModDownloadDone() { return sServerMods.done; }

void FinishServerModDownload() {
    sServerMods.done = true;
    if (!sServerMods.exitWhenFinished) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "FinishDownloadingServerMods Complete!");
    // At once: nothing of the running game is taken down, so no destructor may run under it.
    std::fflush(nullptr);
    std::_Exit(0);
}

void ModWorkshopFacade::DownloadServerMods() {
    if (sServerMods.skip || sServerMods.done) return;
    FinishServerModDownload();
}

bool ModWorkshopFacade::StartTempDownloads(const void*, DownloadsComplete completion) {
    if (completion) completion(true, std::string(), false);
    return true;
}

void ModWorkshopFacade::QueryTopMods(const void*, TopModsComplete completion) {
    if (completion) completion(false, std::string());
}

void ModWorkshopFacade::QueryModName(const void*, uint64_t itemId, ModNameComplete completion) {
    if (completion) completion(false, itemId, std::string());
}

ModWorkshopFacade& GetModWorkshop() {
    static ModWorkshopFacade defaultWorkshop;
    ModWorkshopFacade* workshop = gWorkshop.load(std::memory_order_acquire);
    return workshop ? *workshop : defaultWorkshop;
}

void SetModWorkshop(ModWorkshopFacade* workshop) { gWorkshop.store(workshop, std::memory_order_release); }

uint64_t ParseWorkshopItemId(const char* text) {
    if (!text) return 0;
    uint64_t id = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        const uint64_t digit = static_cast<uint64_t>(*text - '0');
        if (id > (UINT64_MAX - digit) / 10) return 0;
        id = id * 10 + digit;
    }
    return id;
}
