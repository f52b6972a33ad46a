#pragma once
// The lobby questions of the shard manager: a secondary world asks for its own address as the
// lobby sees it, which it reports to its master when it declares itself ready. Until the lobby's
// web requests exist every question fails, one frame after it was asked, as a request the lobby
// could not take: an online secondary cannot finish registering, an offline cluster never asks.
#include <string>

class cShardManager;

class cShardLobbyLookup {
public:
    explicit cShardLobbyLookup(cShardManager& manager) : mManager(manager) {}

    // Only a secondary asks; the answer comes through the manager's external-address outcomes.
    void RequestOwnAddress(const std::string& region);
    // Delivers the outcome of a question asked before this frame.
    void Update();
    bool IsPending() const { return mPending; }

private:
    cShardManager& mManager;
    bool mPending = false;
};
