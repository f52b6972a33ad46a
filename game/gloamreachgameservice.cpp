/*
 * Lets scripts register achievements by name and award them by name, turning each award into one
 * request to the platform game service. Registration stores a platform identity under the
 * case-blind hash of the name; an award looks that hash up, pairs the identity with local player 0
 * and submits the request without waiting for a result. Scripts reach the service through a small
 * proxy that holds a plain pointer to it. The platform service lives as long as this object,
 * created in the constructor and destroyed in the destructor.
 */
#include "game/gloamreachgameservice.h"

#include <lua.hpp>
#include <span>

#include "gameservicelib/gameservice.h"
#include "simlib/luaargs.h"
#include "simlib/luabinder.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "systemlib/processflavour.h"
#include "util/hashedstring.h"

namespace {

// The award's completion: on this platform it is always "not supported", and nobody waits for it.
void IgnoreAwardResult(const GameServiceResult&) {}

// The script object: a pointer to the one service, which outlives every script state.
struct GameServiceProxy {
    static constexpr const char* className = "GameService";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<GameServiceProxy>> Methods();

    GloamreachGameService* mService = nullptr;
};

// RegisterAchievement(name, identity). The dedicated server reads the name and registers nothing:
// its scripts have no achievements to award.
int RegisterAchievement(GameServiceProxy& self, lua_State* L) {
    ORVU_ASSERT(NULL != self.mService);
    const std::string_view name = CheckText(L, 1);
    if (IsDedicatedServer() || !self.mService) return 0;
    // The identity is read only past the check above, so on a dedicated server a script may leave
    // the second argument out.
    self.mService->RegisterAchievement(name, CheckText(L, 2));
    return 0;
}

// AwardAchievement(name)
int AwardAchievement(GameServiceProxy& self, lua_State* L) {
    ORVU_ASSERT(NULL != self.mService);
    // lua_tostring gives null for a value that is neither a string nor a number; AwardAchievement
    // returns on null before any lookup.
    const char* name = lua_tostring(L, 1);
    if (self.mService) self.mService->AwardAchievement(name);
    return 0;
}

std::span<const LuaBinderMethod<GameServiceProxy>> GameServiceProxy::Methods() {
    static const LuaBinderMethod<GameServiceProxy> methods[] = {
        {"RegisterAchievement", &RegisterAchievement},
        {"AwardAchievement", &AwardAchievement},
    };
    return methods;
}

}  // namespace

GloamreachGameService::GloamreachGameService() { CreateGameService(1); }

GloamreachGameService::~GloamreachGameService() { DestroyGameService(); }

void GloamreachGameService::SetSimulation(Simulation* sim) {
    ORVU_ASSERT(NULL != sim);
    ORVU_ASSERT(NULL != sim->GetLuaState());
    mSimulation = sim;
    mLuaState = sim ? sim->GetLuaState() : nullptr;
}

void GloamreachGameService::ClearSimulation() {
    mSimulation = nullptr;
    mLuaState = nullptr;
}

void GloamreachGameService::Update() { UpdateGameService(); }

const PlayerId* GloamreachGameService::GetPlayer() const { return GetGameServicePlayer(0); }

void GloamreachGameService::RegisterAchievement(std::string_view name, std::string_view identity) {
    // The subscript adds or overwrites, and the hash ignores case, so registering a name again in
    // other letter case replaces the same entry.
    mAchievements[HashStringNoCase(name)] = PlayerId::FromString(identity);
}

const PlayerId* GloamreachGameService::FindAchievement(std::string_view name) const {
    auto found = mAchievements.find(HashStringNoCase(name));
    // The pointer leads into the map's own node, so it stays valid while further names are added;
    // registering the same name again changes the identity it points to.
    return found == mAchievements.end() ? nullptr : &found->second;
}

void GloamreachGameService::AwardAchievement(const char* name) {
    ORVU_ASSERT(NULL != name);
    if (!name) return;
    const PlayerId* achievement = FindAchievement(name);
    if (!achievement) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "[GameService] AwardAchievement failed: %s is not a valid achievement.", name);
        return;
    }
    const PlayerId* currentPlayer = GetPlayer();
    ORVU_ASSERT(NULL != currentPlayer);
    if (!currentPlayer) return;
    GameServiceRequest request;
    request.callback = &IgnoreAwardResult;
    request.context = this;
    request.kind = GameServiceRequest::kAwardAchievement;
    request.player = *currentPlayer;
    request.achievement = *achievement;
    request.progress = 1.0f;
    SubmitGameServiceRequest(request);
}

void GloamreachGameService::RegisterLua(lua_State* L) {
    RegisterLuaGlobalObject(L, new GameServiceProxy{this}, "TheGameService");
}
