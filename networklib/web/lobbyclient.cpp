/*
 * Learns which regions the lobby has and derives regional host names and listing file names from
 * them. Update sends the capabilities request the first time it finds the network in online mode;
 * the answer comes back through OnRegionCapabilities, which fills mRegions. GetBaseURL and
 * GetListingFiles only read that list, so their results depend on whether an answer has been read.
 */
#include "networklib/web/lobbyclient.h"

#include <jansson.h>
#include <strings.h>

#include "networklib/web/httpinterfacefactory.h"
#include "networklib/web/onlinenetwork.h"
#include "systemlib/logger.h"
#include "util/stringutil.h"

LobbyClient::LobbyClient() : mCapabilities(NewHttpInterface(9)) {}

LobbyClient::~LobbyClient() = default;

std::string LobbyClient::GetBaseURL(const std::string& region) const {
    const std::string base = GetLobbyBaseUrl();
    if (region.empty() || strcasecmp(region.c_str(), "US") == 0) return base;
    const std::string lower = ToLower(region);
    // Stays false while mRegions is empty, so the plain base address is then returned.
    bool listed = false;
    for (const std::string& known : mRegions) listed = listed || ToLower(known) == lower;
    // The region names a host: only the lobby's own regions, and only letters, digits and '-'.
    for (char c : lower) listed = listed && (std::isalnum(static_cast<unsigned char>(c)) || c == '-');
    if (!listed) return base;
    size_t hostStart = base.find("//");
    hostStart = hostStart == std::string::npos ? 0 : hostStart + 2;
    size_t labelEnd = base.find_first_of(".:/", hostStart);
    if (labelEnd == std::string::npos) labelEnd = base.size();
    // The region joins the first host label: "//lobby.host:443" with "EU" gives
    // "//lobby-eu.host:443".
    return base.substr(0, labelEnd) + "-" + lower + base.substr(labelEnd);
}

void LobbyClient::RequestRegionCapabilities() {
    // The url is empty because the endpoint's base address is already that of the whole document.
    mCapabilities->Prepare(std::string(), &LobbyClient::OnRegionCapabilities, this);
    mCapabilities->Send();
}

// Success flag and status are ignored: only whether the body parses as JSON decides. When it does
// not, the earlier regions stay.
void LobbyClient::OnRegionCapabilities(const std::string& body, bool, int32_t, void* clientData) {
    auto* client = static_cast<LobbyClient*>(clientData);
    json_t* root = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    if (!root) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ERROR reading region capabilities. %s", body.c_str());
        client->mState = kAnswered;
        return;
    }
    std::vector<std::string> regions;
    const char* key;
    json_t* value;
    json_object_foreach(root, key, value) {
        if (strcasecmp(key, "LobbyRegions") != 0 || !json_is_array(value)) continue;
        size_t index;
        json_t* element;
        json_array_foreach(value, index, element) {
            if (!json_is_object(element)) continue;
            std::string name;
            const char* member;
            json_t* field;
            json_object_foreach(element, member, field) {
                if (strcasecmp(member, "Region") != 0) continue;
                if (json_is_string(field)) name = json_string_value(field);
                break;
            }
            regions.push_back(std::move(name));
        }
    }
    // The names were copied into strings, so nothing points into the tree any more.
    json_decref(root);
    client->mRegions = std::move(regions);
    client->mState = kAnswered;
}

void LobbyClient::GetListingFiles(std::vector<std::pair<std::string, std::string>>& files) const {
    // Region "EU" on a platform named "pc" gives "EU-pc.json.gz".
    for (const std::string& region : mRegions) files.emplace_back(region, region + "-" + mPlatformName + ".json.gz");
}

void LobbyClient::Update() {
    if (GetOnlineNetwork().IsOnlineMode() && mState == kNeverRequested) {
        // Moves on before sending, so later calls do not send again; an unreadable answer ends in
        // kAnswered and is not requested again here either.
        mState = kRequested;
        RequestRegionCapabilities();
    }
}
