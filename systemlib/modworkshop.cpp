/*
 * Keeps the process-wide pointer to the workshop facade and the server's download options, all
 * atomic so that threads can read them without a lock.
 */
#include "systemlib/modworkshop.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "systemlib/logger.h"

namespace {
std::atomic<ModWorkshopFacade*> gWorkshop{nullptr};

struct ServerModDownloadOptions {
    std::atomic<bool> skip{false};
    std::atomic<bool> exitWhenFinished{false};
};
ServerModDownloadOptions sServerMods;
}  // namespace

ModWorkshopFacade::ModWorkshopFacade(std::unique_ptr<ModWorkshop> workshop) : mWorkshop(std::move(workshop)) {}

ModWorkshopFacade::~ModWorkshopFacade() {
    ModWorkshopFacade* self = this;
    // Clears the pointer only if it still names this facade, so deleting one that was never
    // installed or has been replaced leaves the current one in place.
    gWorkshop.compare_exchange_strong(self, nullptr);
}

ModWorkshopFacade* GetModWorkshop() { return gWorkshop.load(std::memory_order_acquire); }

// The release store pairs with the acquire load in GetModWorkshop: a thread that sees the pointer
// also sees the facade fully constructed.
void SetModWorkshop(ModWorkshopFacade* workshop) { gWorkshop.store(workshop, std::memory_order_release); }

void SetServerModDownloadOptions(bool skip, bool exitWhenFinished) {
    sServerMods.skip = skip;
    sServerMods.exitWhenFinished = exitWhenFinished;
}

bool IsServerModDownloadSkipped() { return sServerMods.skip; }

void FinishServerModDownload() {
    if (!sServerMods.exitWhenFinished) return;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "FinishDownloadingServerMods Complete!");
    // At once: nothing of the running game is taken down, so no destructor may run under it.
    std::fflush(nullptr);
    // _Exit runs no atexit handlers and need not write out stdio buffers, which is why the flush
    // comes first.
    std::_Exit(0);
}
