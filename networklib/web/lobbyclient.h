#pragma once
// The lobby's regions and addresses: downloads the region-capabilities document once the player
// is online (and again whenever online mode is switched), keeps the regions it lists, builds the
// lobby service's base address for a region and names the listing file of every known region.
// A region becomes part of a host name only when the capabilities document listed it.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "networklib/web/httpinterface.h"

class LobbyClient {
public:
    enum State { kNeverRequested = 0, kRequested = 1, kAnswered = 2 };

    LobbyClient();
    ~LobbyClient();
    LobbyClient(const LobbyClient&) = delete;
    LobbyClient& operator=(const LobbyClient&) = delete;

    // The default lobby address for no region, for "US" (any case) and for a region the
    // capabilities document did not list; else the default address with "-" + the region in
    // lower case after the first label of its host name. Never ends in "/".
    std::string GetBaseURL(const std::string& region) const;
    // Asks for the capabilities document again, whatever the state.
    void RequestRegionCapabilities();
    static void OnRegionCapabilities(const std::string& body, bool succeeded, int32_t status, void* client);
    // Appends (region, region + "-" + platform name + ".json.gz") for every known region.
    void GetListingFiles(std::vector<std::pair<std::string, std::string>>& files) const;
    // Per frame: the first frame with online mode on requests the document.
    void Update();

    State GetState() const { return mState; }
    bool IsRequestPending() const { return mCapabilities->HasPending(); }
    const std::vector<std::string>& GetRegions() const { return mRegions; }
    // The distribution platform's name as the scripts see it (DIST_PLATFORM).
    void SetPlatformName(std::string name) { mPlatformName = std::move(name); }

private:
    State mState = kNeverRequested;
    std::unique_ptr<HttpInterface> mCapabilities;
    std::vector<std::string> mRegions;
    std::string mPlatformName = "Steam";
};
