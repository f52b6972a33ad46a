#pragma once
// The client's friends service, on the store's friends interface. Friends are the store friends
// and ignored friends (flags 0x404); a friend counts as playing when the store names this product
// as the friend's game. The browser's friend checks run once per listed server, so the store is
// asked only when the lists are rebuilt: the servers friends play on (by store identity, as their
// rich presence announces, and by address and port, as the store reports), the user's groups and
// the friends themselves, each kept sorted without repeats. A search marks them stale
// (RefreshFriends); the next check that reads them rebuilds them once. IsFriend never rebuilds:
// it reads the friends copied at the last rebuild while the store's friend lists have not moved
// on since (a hosted server's join checks must see a friend added after the last search), and
// asks the store otherwise.
#include <cstdint>
#include <vector>

#include "networklib/store/friendsmanager.h"

class Party;
class cNetworkManager;
class StoreUserSession;

class SteamFriendsManager : public FriendsManager {
public:
    // The party answers who is in a party; the network manager who is in the user's session.
    // Either may be null (no party, no session).
    explicit SteamFriendsManager(const Party* party = nullptr, const cNetworkManager* network = nullptr)
        : mParty(party), mNetwork(network) {}

    // The store user; the process's (GetStoreUser) unless set.
    void SetStoreUser(StoreUserSession* user) { mUser = user; }

    bool IsFriend(const NetID& id) override;
    bool IsFriendPlayingOnServer(const std::string& address, uint16_t port) override;
    bool IsFriendPlayingHosted(const NetID& host) override;
    bool IsInClan(const NetID& clan) override;
    void ListFriends(std::vector<cFriendEntry>& entries) const override;
    void RefreshFriends() override { mDirty = true; }
    void SetPlayedWith(uint64_t storeUserId) override;

    bool IsDirty() const { return mDirty; }
    // How many times the lists were rebuilt (test support).
    int GetRefreshCount() const { return mRefreshes; }

private:
    // The keys of one list for the checks: open addressing over a power-of-two table, rebuilt
    // with its list. The checks run once per listed server and nearly all of them miss, so a
    // bit per hash value (eight per slot) answers most misses with one load and no loop whose
    // length the processor cannot foresee.
    class ProbeSet {
    public:
        void Assign(const std::vector<uint64_t>& keys);
        bool Contains(uint64_t key) const {
            if (key == 0) return mHasZero;
            // The product's top bits: they depend on every bit of the key (its lower bits see
            // only the key's lower bits, and fingerprints of similar texts share those).
            const uint64_t hash = key * 0x9E3779B97F4A7C15ull;
            const uint64_t bit = hash >> mFilterShift;
            if ((mFilter[bit >> 6] >> (bit & 63) & 1) == 0) return false;
            for (size_t slot = static_cast<size_t>(hash >> mShift) & mMask;; slot = (slot + 1) & mMask) {
                if (mSlots[slot] == key) return true;
                if (mSlots[slot] == 0) return false;
            }
        }

    private:
        std::vector<uint64_t> mSlots = std::vector<uint64_t>(1, 0);  // 0: empty
        std::vector<uint64_t> mFilter = std::vector<uint64_t>(1, 0);
        size_t mMask = 0;
        unsigned mShift = 63, mFilterShift = 63;
        bool mHasZero = false;
    };

    StoreUserSession* User() const;
    // Rebuilds the lists when they are stale.
    void Refresh();
    // Whether mFriends answers for the user's store now.
    bool FriendsCopyCurrent(StoreUserSession& user) const;

    const Party* mParty;
    const cNetworkManager* mNetwork;
    StoreUserSession* mUser = nullptr;
    bool mDirty = true;
    int mRefreshes = 0;
    std::vector<uint64_t> mHostedServers;
    // Address (host byte order) and port as address << 16 | port: sorted by address, then port.
    std::vector<uint64_t> mDedicatedServers;
    std::vector<uint64_t> mClans;
    // The user's friends (flags 0x404), with the user and the store revision they were read at.
    std::vector<uint64_t> mFriends;
    const StoreUserSession* mFriendsOf = nullptr;
    uint64_t mFriendsRevision = 0;
    ProbeSet mHostedProbe, mDedicatedProbe, mClanProbe, mFriendProbe;
    // The dedicated servers' address texts and ports as fingerprints, and their probe.
    std::vector<uint64_t> mDedicatedTexts;
    ProbeSet mDedicatedTextProbe;
};

// The network manager's friends service: the dedicated server's stub or the store's.
std::unique_ptr<FriendsManager> CreateFriendsManager(bool dedicated, bool startedByClient, const Party* party,
                                                     const cNetworkManager* network);
