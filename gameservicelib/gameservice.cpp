/*
 * Owns the process's one game service and forwards the free functions to it, each with its own
 * answer for when there is none. The first service installed stays until DestroyGameService
 * empties gService; after that another can be installed.
 */
#include "gameservicelib/gameservice.h"

#include <memory>

#include "gameservicelib/default/defaultgameservice.h"

namespace {
std::unique_ptr<GameService> gService;
}  // namespace

void GameServiceRequest::Complete(int32_t status, const PlayerRecord* record) const {
    if (!callback) return;
    // The result lives on this stack frame, so a callback that needs it later must copy it.
    GameServiceResult result;
    result.context = context;
    result.userValue = userValue;
    result.status = status;
    result.player = record;
    callback(result);
}

bool CreateGameService(uint32_t numSimultaneousPlayers) {
    // Tested before the call below so that no default service is built only to be refused.
    if (gService) return false;
    return InstallGameService(std::make_unique<DefaultGameService>(numSimultaneousPlayers));
}

bool InstallGameService(std::unique_ptr<GameService> service) {
    // A refused service is destroyed with the parameter that owns it.
    if (gService || !service) return false;
    gService = std::move(service);
    return true;
}

bool DestroyGameService() {
    if (!gService) return false;
    gService.reset();
    return true;
}

GameService* GetGameService() { return gService.get(); }

void UpdateGameService() {
    if (gService) gService->Update();
}

const PlayerId* GetGameServicePlayer(uint32_t index) { return gService ? gService->GetPlayer(index) : nullptr; }

void SubmitGameServiceRequest(const GameServiceRequest& request) {
    if (gService) {
        gService->Submit(request);
    } else {
        // Completing here lets the callback hear an answer even without a service.
        request.Complete(kGameServiceMissing);
    }
}
