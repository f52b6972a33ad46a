#include <algorithm>

#include "platform/store/storeuser.h"

uint32_t StoreUserSession::GetAuthSessionTicket(void* buffer, int size, uint32_t* length) {
    if (length) *length = 0;
    if (!mSignedIn) return 0;
    // A web ticket names no game server.
    const size_t made = buffer && size > 0 ? mWorld.MakeTicket(mUserId, 0, kStoreAppId, static_cast<uint8_t*>(buffer),
                                                                static_cast<size_t>(size))
                                           : 0;
    if (length) *length = static_cast<uint32_t>(made);
    const uint32_t handle = mNextTicket++;
    if (mNextTicket == 0) mNextTicket = 1;
    if (made) mActiveTickets.push_back(handle);
    mTicketAnswers.emplace_back(handle, made != 0);
    return handle;
}

void StoreUserSession::CancelAuthTicket(uint32_t handle) {
    std::erase(mActiveTickets, handle);
    std::erase_if(mTicketAnswers, [handle](const auto& answer) { return answer.first == handle; });
}

bool StoreUserSession::IsAuthTicketActive(uint32_t handle) const {
    return std::find(mActiveTickets.begin(), mActiveTickets.end(), handle) != mActiveTickets.end();
}

void StoreUserSession::PostJoinServerRequest(std::optional<JoinServerRequest> request) {
    mJoinServerRequests.push_back(std::move(request));
}

void StoreUserSession::PostRichPresenceJoinRequest(std::optional<RichPresenceJoinRequest> request) {
    mRichPresenceJoinRequests.push_back(std::move(request));
}

void StoreUserSession::RunTicketAndJoinCallbacks() {
    // Taken first: a callback may ask for the next ticket, which answers at the next pump.
    auto answers = std::move(mTicketAnswers);
    mTicketAnswers.clear();
    auto joins = std::move(mJoinServerRequests);
    mJoinServerRequests.clear();
    auto presenceJoins = std::move(mRichPresenceJoinRequests);
    mRichPresenceJoinRequests.clear();
    for (const auto& [handle, ok] : answers)
        if (mAuthTicketCallback) mAuthTicketCallback(handle, ok);
    for (const auto& request : joins)
        if (mJoinServerCallback) mJoinServerCallback(request ? &*request : nullptr);
    for (const auto& request : presenceJoins)
        if (mRichPresenceJoinCallback) mRichPresenceJoinCallback(request ? &*request : nullptr);
}
