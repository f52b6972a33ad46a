// The server browser's filter over 1,000 lobby listings, with the store's friend checks (a user
// with 100 friends, 40 of them playing on servers and 20 announcing hosted ones) and with the
// friends service of a build without store friends, which answers every check at once. The
// friend lists are marked stale once per pass, as a search does: the store is asked only by the
// one rebuild of the pass.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <memory>
#include <string>
#include <vector>

#include "networklib/web/lobbyclient.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "networklib/store/steamfriendsmanager.h"
#include "platform/store/storeuser.h"
#include "platform/store/storeworld.h"
#include "systemlib/appversion.h"
#include "systemlib/storeplatform.h"

namespace {

// Times how fast the listing browser takes in a thousand lobby listings, with either the
// store-backed friends manager or the plain one behind the installed network. FriendsWorld writes
// the store's users as settings text and then plays the friends' sessions, using the same address
// and id formulas as Listings, so that friends match real entries. Each pass empties the browser,
// marks the friends stale and adds the listings again.
constexpr uint64_t kBase = 0x0110000100000000ull;
constexpr uint64_t kUser = kBase + 1;
constexpr int kFriends = 100;
constexpr int kListings = 1000;

class BenchNetwork : public OnlineNetwork {
public:
    FriendsManager& GetFriendsManager() override { return *friends; }
    // Not owned, and dereferenced without a check, so it must be set before the network is
    // installed.
    FriendsManager* friends = nullptr;
};

std::string Dotted(int n) { return "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250); }

uint32_t HostOrder(const std::string& dotted) {
    in_addr address{};
    inet_pton(AF_INET, dotted.c_str(), &address);
    return ntohl(address.s_addr);
}

struct FriendsWorld {
    FriendsWorld() {
        std::string settings = "[USER." + std::to_string(kUser) + "]\nname = User\nfriends = ";
        for (int n = 0; n < kFriends; ++n) settings += (n ? ", " : "") + std::to_string(kBase + 100 + n);
        settings += "\n";
        for (int n = 0; n < kFriends; ++n)
            settings += "[USER." + std::to_string(kBase + 100 + n) + "]\nname = Friend" + std::to_string(n) + "\n";
        world.LoadText(settings);
        user = std::make_unique<StoreUserSession>(world, kUser);
        for (int n = 0; n < 40; ++n) {
            StoreUserSession friendSession(world, kBase + 100 + n);
            // Friend n plays on listing n * 25, with the same address and port: friend 39 is on
            // listing 975, at 10.1.3.225. A larger step could run past the last listing.
            friendSession.SetGamePlayed(kStoreAppId, HostOrder(Dotted(n * 25)), 10999);
            // Matches the steamid of listing n * 50, up to 950 for friend 19. Those indexes are
            // even, so the listings are client-hosted ones.
            if (n < 20) friendSession.SetRichPresence("server_steamid", std::to_string(90071992547410001ull + n * 50));
        }
    }
    StoreWorld world;
    // Created only after the world has loaded its text, and declared after the world so that it is
    // destroyed first.
    std::unique_ptr<StoreUserSession> user;
};

std::vector<cServerListing> Listings() {
    std::vector<cServerListing> listings(kListings);
    for (int n = 0; n < kListings; ++n) {
        cServerListing& listing = listings[n];
        listing.name = "A server " + std::to_string(n);
        listing.ip = Dotted(n);
        listing.port = 10999;
        listing.platform = 1;
        listing.v = AppVersion::GetVersionNumber();
        listing.maxconnections = 6;
        listing.ping = 50;
        listing.clienthosted = n % 2 == 0;
        listing.dedicated = !listing.clienthosted;
        const std::string id = std::to_string(90071992547410001ull + n);
        listing.steamid.FromString(id.c_str(), id.size());
    }
    return listings;
}

// range(0): 1 with the store's friend checks, 0 without.
void BM_FilterListings(benchmark::State& state) {
    FriendsWorld world;
    SteamFriendsManager store;
    store.SetStoreUser(world.user.get());
    FriendsManager none;
    BenchNetwork network;
    network.friends = state.range(0) ? static_cast<FriendsManager*>(&store) : &none;
    InstallOnlineNetwork(&network);
    const std::vector<cServerListing> listings = Listings();
    LobbyClient lobby;
    {
        // The inner scope ends the browser's life while the network is still installed and the
        // lobby still exists.
        cServerListingBrowser browser(lobby);
        for (auto _ : state) {
            browser.ResetListings();
            const int before = store.GetRefreshCount();
            network.friends->RefreshFriends();
            for (const cServerListing& listing : listings) browser.AddLobbyListing(listing);
            if (browser.GetListingCount() != kListings) state.SkipWithError("listings were filtered out");
            // A count of 5 before the pass must be 6 after it: one rebuild serves all thousand
            // listings. The plain manager never touches the store's count, so that run skips the
            // check.
            if (state.range(0) && store.GetRefreshCount() != before + 1) state.SkipWithError("the store was asked again");
        }
        browser.Shutdown();
    }
    // The network is a local object, so the global pointer to it has to go before this function
    // returns.
    InstallOnlineNetwork(nullptr);
    state.SetItemsProcessed(state.iterations() * kListings);
}
BENCHMARK(BM_FilterListings)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
