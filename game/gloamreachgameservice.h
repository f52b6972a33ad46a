#pragma once
// The scripts' TheGameService (script class "GameService"): achievements the scripts register by
// name and award by name, through the platform game service (gameservicelib/), which this object
// creates for one local player and destroys again. The application makes it at start-up and
// hands it to the game object, which updates it every frame and signs its player 0 in to the
// input manager; every game simulation binds it to its script state and registers its global.
#include <cstdint>
#include <map>
#include <string_view>

#include "gameservicelib/playerid.h"

struct lua_State;
class Simulation;

class GloamreachGameService {
public:
    // Creates the platform service for one simultaneous player.
    GloamreachGameService();
    // Destroys the platform service.
    virtual ~GloamreachGameService();
    GloamreachGameService(const GloamreachGameService&) = delete;
    GloamreachGameService& operator=(const GloamreachGameService&) = delete;

    // The simulation must have its script state (both reported otherwise).
    void SetSimulation(Simulation* sim);
    void ClearSimulation();
    Simulation* GetSimulation() const { return mSimulation; }

    // Once per game update.
    void Update();
    // The platform's local player 0; null without a platform service.
    const PlayerId* GetPlayer() const;

    // Replaces an earlier identity of the name; the identity keeps its first 31 characters.
    void RegisterAchievement(std::string_view name, std::string_view identity);
    // An unknown name is logged ("[GameService] AwardAchievement failed: %s is not a valid
    // achievement.") and awards nothing; a known one is submitted for player 0 with progress 1.
    void AwardAchievement(const char* name);
    // Null for a name never registered.
    const PlayerId* FindAchievement(std::string_view name) const;

    // The class "GameService" (no constructor) and the global "TheGameService" holding this service.
    void RegisterLua(lua_State* L);

private:
    Simulation* mSimulation = nullptr;
    lua_State* mLuaState = nullptr;
    std::map<uint32_t, PlayerId> mAchievements;  // by the name's hash
};
