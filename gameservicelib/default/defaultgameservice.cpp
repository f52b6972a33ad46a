/*
 * Keeps the players in a fixed array that fills from the front; nothing removes one, so the slots
 * below mNumPlayers are the ones in use. Every request is completed before the call returns, on
 * the caller's thread. Lookup by identity searches the filled slots, while lookup by index accepts
 * any slot below the clamped limit and may read a record still empty.
 */
#include "gameservicelib/default/defaultgameservice.h"

#include <algorithm>

#include "systemlib/assert.h"

DefaultGameService::DefaultGameService(uint32_t numSimultaneousPlayers)
    : mNumSimultaneousPlayers(std::min(numSimultaneousPlayers, MaxSimultaneousPlayers)) {
    // Tests the argument because the member is already clamped: asking for 3 reports and leaves 1
    // slot.
    ORVU_ASSERT(MaxSimultaneousPlayers >= numSimultaneousPlayers);
}

void DefaultGameService::AddPlayer(const GameServiceRequest& request) {
    if (mNumPlayers >= mNumSimultaneousPlayers) {
        request.Complete(kGameServicePlayerLimit);
        return;
    }
    // The names are the identity's text; an identity without text gives empty names.
    const char* name = request.player.GetType() == PlayerId::String ? request.player.GetString() : "";
    PlayerRecord& record = mPlayers[mNumPlayers++];
    record = PlayerRecord::Make(request.player, name, name);
    record.mSignedIn = 1;
    record.mActive = 1;
    // The callback gets a pointer into mPlayers, so the record is complete, flags included, before
    // this call.
    request.Complete(kGameServiceOk, &record);
}

void DefaultGameService::Submit(const GameServiceRequest& request) { request.Complete(kGameServiceNotSupported); }

bool DefaultGameService::IsPlayerSignedIn(const PlayerId& player) const {
    for (uint32_t i = 0; i < mNumPlayers; ++i)
        if (mPlayers[i].mId == player) return mPlayers[i].mSignedIn != 0;
    return false;
}

bool DefaultGameService::IsPlayerSignedInAt(uint32_t index) const {
    ORVU_ASSERT(mNumSimultaneousPlayers > index);
    return index < mNumSimultaneousPlayers && mPlayers[index].mSignedIn != 0;
}

const PlayerId* DefaultGameService::GetPlayer(uint32_t index) const {
    ORVU_ASSERT(mNumSimultaneousPlayers > index);
    return index < mNumSimultaneousPlayers ? &mPlayers[index].mId : nullptr;
}
