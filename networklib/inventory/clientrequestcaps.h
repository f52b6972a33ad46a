#pragma once
// What a host may ask of the item service on its clients' behalf at once, for one kind of
// request: one request in flight for a user, and a bound on all of them. A client's messages must
// not make the host open connections without end: each request takes a connection and a file
// descriptor, which the world's saves need as well. A request over a cap is not made.
#include <cstddef>
#include <string>
#include <unordered_set>

class ClientRequestCaps {
public:
    explicit ClientRequestCaps(size_t inAll) : mInAll(inAll) {}

    // Takes the user's place for a request; false while the user has one in flight, or (unless
    // the request is one the user's admission needs) while all places are taken.
    bool TryBegin(const std::string& userId, bool admission = false) {
        if (mUsers.count(userId) != 0 || (!admission && mUsers.size() >= mInAll)) return false;
        mUsers.insert(userId);
        return true;
    }
    // The request was answered (or failed): the user's place is free again.
    void End(const std::string& userId) { mUsers.erase(userId); }
    bool IsInFlight(const std::string& userId) const { return mUsers.count(userId) != 0; }
    size_t InFlight() const { return mUsers.size(); }

private:
    size_t mInAll;
    std::unordered_set<std::string> mUsers;
};
