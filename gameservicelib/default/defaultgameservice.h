#pragma once
// The game service of a platform that has none: at most one local player, signed in as soon as
// it is added, and no achievements (every request completes with kGameServiceNotSupported).
#include "gameservicelib/gameservice.h"

class DefaultGameService : public GameService {
public:
    static constexpr uint32_t MaxSimultaneousPlayers = 1;

    // A count above MaxSimultaneousPlayers is reported and taken as MaxSimultaneousPlayers.
    explicit DefaultGameService(uint32_t numSimultaneousPlayers);

    // Takes the next slot (status 0, the new record) or, with every slot taken, status 7.
    void AddPlayer(const GameServiceRequest& request) override;
    void Submit(const GameServiceRequest& request) override;
    bool IsInitialized() const override { return true; }
    bool IsPlayerSignedIn(const PlayerId& player) const override;
    bool IsPlayerSignedInAt(uint32_t index) const override;
    const PlayerId* GetPlayer(uint32_t index) const override;
    void Update() override {}

    uint32_t GetNumPlayers() const { return mNumPlayers; }

private:
    uint32_t mNumSimultaneousPlayers;
    uint32_t mNumPlayers = 0;
    PlayerRecord mPlayers[MaxSimultaneousPlayers];
};
