#pragma once
// What a host may ask of the item service on its clients' behalf at once, for one kind of
// request: one request in flight for a user, and a bound on all of them. A client's messages must
// not make the host open connections without end: each request takes a connection and a file
// descriptor, which the world's saves need as well. A request over a cap is not made.
//
// With a lifetime, a request not answered within it stops holding its place: a service that
// never calls back must not shut a user out for good. Each place carries the ticket of the
// request that took it, so a late answer to a request given up frees nobody's newer place.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <unordered_map>

#include "systemlib/timer.h"

class ClientRequestCaps {
public:
    // lifetimeSeconds 0: a place is held until its request is answered.
    explicit ClientRequestCaps(size_t inAll, float lifetimeSeconds = 0.0f)
        : mInAll(inAll), mLifetime(lifetimeSeconds) {}

    // Takes the user's place for a request and returns its ticket; 0 while the user has one in
    // flight, or (unless the request is one the user's admission needs) while all places are
    // taken.
    uint64_t TryBegin(const std::string& userId, bool admission = false) {
        DropExpired();
        if (mUsers.count(userId) != 0 || (!admission && mUsers.size() >= mInAll)) return 0;
        const uint64_t ticket = ++mLastTicket;
        mUsers[userId] = Place{ticket, GetTimeStamp()};
        return ticket;
    }
    // The request of that ticket was answered (or failed): the user's place is free again, unless
    // a newer request holds it.
    void End(const std::string& userId, uint64_t ticket) {
        auto place = mUsers.find(userId);
        if (place != mUsers.end() && place->second.ticket == ticket) mUsers.erase(place);
    }
    // The ticket of the user's place; 0 without one.
    uint64_t Ticket(const std::string& userId) const {
        auto place = mUsers.find(userId);
        return place == mUsers.end() ? 0 : place->second.ticket;
    }
    bool IsInFlight(const std::string& userId) const {
        auto place = mUsers.find(userId);
        return place != mUsers.end() && !Expired(place->second);
    }
    size_t InFlight() const {
        size_t count = 0;
        for (const auto& [user, place] : mUsers) count += Expired(place) ? 0 : 1;
        return count;
    }

private:
    struct Place {
        uint64_t ticket = 0;
        int64_t since = 0;
    };
    bool Expired(const Place& place) const { return mLifetime > 0.0f && GetSecondsSince(place.since) > mLifetime; }
    void DropExpired() {
        for (auto place = mUsers.begin(); place != mUsers.end();)
            place = Expired(place->second) ? mUsers.erase(place) : std::next(place);
    }

    size_t mInAll;
    float mLifetime;
    uint64_t mLastTicket = 0;
    std::unordered_map<std::string, Place> mUsers;
};
