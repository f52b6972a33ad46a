/*
 * Asks the lobby two questions over one web interface and turns every answer into a single
 * outcome. Each question is prepared with a static callback and this object as its context, and
 * the callback hands the answer to a member that parses it as JSON. An own-address answer ends in
 * the manager's found or failed call, a destination answer in the host's migration info or a
 * failed pending connection. mAnnounced links the own-address question to the frame check that
 * notices a new identity, and mDestination keeps what a destination answer does not carry.
 */
#include "networklib/Shard/shardlobbylookup.h"

#include <jansson.h>
#include <strings.h>

#include "networklib/Shard/shardhost.h"
#include "networklib/Shard/shardlog.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/web/chatwebhookreport.h"
#include "networklib/web/httpinterface.h"
#include "networklib/web/httpinterfacefactory.h"
#include "systemlib/logger.h"
#include "transport/netid.h"

namespace {

// A retrying interface: 3 retries, status 200 required, full addresses.
constexpr int32_t kLookupInterfaceKind = 4;

// Holds one reference to a parsed document and drops it at the end of the scope, early returns
// included. Values fetched from the document are borrowed and die with it, so text needed later
// has to be copied first.
struct JsonRef {
    json_t* value;
    ~JsonRef() {
        if (value) json_decref(value);
    }
};

}  // namespace

cShardLobbyLookup::cShardLobbyLookup(cShardManager& manager, ShardHost& host)
    : mManager(manager), mHost(host), mInterface(NewHttpInterface(kLookupInterfaceKind)) {}

cShardLobbyLookup::~cShardLobbyLookup() = default;

void cShardLobbyLookup::RequestOwnAddress(const std::string& region) {
    if (mManager.GetRole() != cShardManager::kSecondary || !mInterface) return;
    // The lobby files the address under the identity: there is nothing to ask without one. The
    // wait goes on until the transport gives one (CheckNetIDChange asks then); it is told once.
    mAnnounced = mHost.GetLocalNetID();
    // The empty identity is stored by now too, so when an identity returns after a loss seen here,
    // even the same one, CheckNetIDChange takes it for a change and asks.
    if (mAnnounced.IsEmpty()) {
        if (!mToldWaiting)
            SHARD_LOG("[Shard] Waiting for a store identity before obtaining secondary shard IP from %s lobby",
                      region.c_str());
        mToldWaiting = true;
        return;
    }
    mToldWaiting = false;
    mManager.SetNetId(mAnnounced.ToString());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Obtaining secondary shard IP from %s lobby", region.c_str());
    // Dropped before Prepare takes the interface over: a late completion of the destination
    // question then finds no request and is ignored.
    mDestination.reset();
    mInterface->Prepare(mHost.GetLobbyBaseURL(region) + "/lobby/getIP", &OwnAddressCallback, this);
    mInterface->Send();
}

void cShardLobbyLookup::CheckNetIDChange() {
    const NetID current = mHost.GetLocalNetID();
    // Having no identity at the moment is no change: going from A to none and back to A between
    // requests asks nothing, while going from A to B does.
    if (current == mAnnounced || current.IsEmpty()) return;
    // The old identity is tested first, so that a first identity does not use up the process's one
    // report.
    if (!mAnnounced.IsEmpty() && ClaimChatWebhookReport()) {
        mHost.PostChatWebhookReport(
            "NetID has changed!\tFrom: " + mAnnounced.ToString() + "\tTo: " + current.ToString(),
            ":internet-problems:");
    }
    if (mHost.IsOnlineMode())
        RequestOwnAddress(mManager.GetRegion());
    else
        mManager.OnOfflineNetIDChanged();
}

void cShardLobbyLookup::OwnAddressCallback(const std::string& body, bool succeeded, int32_t status, void* self) {
    static_cast<cShardLobbyLookup*>(self)->OnOwnAddressResponse(body, succeeded, status);
}

// Exactly one of the manager's two outcomes follows each answer. Only status 200 with a string in
// "__addr" counts as found.
void cShardLobbyLookup::OnOwnAddressResponse(const std::string& body, bool succeeded, int32_t status) {
    bool good = false;
    std::string address;
    if (!succeeded) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to send shard getIP request.");
    } else if (status == 200) {
        // A repeated key fails the whole document, so there is never a choice between two
        // addresses.
        const JsonRef root{json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr)};
        json_t* field = root.value ? json_object_get(root.value, "__addr") : nullptr;
        if (!root.value) {
            SHARD_LOG("[Shard] Error parsing JSON in shard getIP.");
        } else if (json_is_string(field)) {
            // Copied because the text belongs to root, which is released at the end of this block.
            address = json_string_value(field);
            good = true;
        } else {
            SHARD_LOG("[Shard] Error parsing JSON in field __addr.");
        }
    } else {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to shard getIP request?");
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failure error code received: %i", status);
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "With Body: %s", body.c_str());
    }
    // Told last, with the document already released, because the failed outcome may send the next
    // question from inside this call when the link is up.
    if (good)
        mManager.OnExternalAddressFound(address);
    else
        mManager.OnExternalAddressFailed();
}

void cShardLobbyLookup::RequestDestinationInfo(const std::string& rowId, const std::string& region,
                                               uint32_t destination, const std::string& password) {
    if (mManager.GetRole() != cShardManager::kPlayer) {
        SHARD_LOG("[Shard] Trying to get destination info while not being a player");
        return;
    }
    if (!mInterface) return;
    json_t* body = json_object();
    // The _new setters take over the reference they are given, so releasing body at the end also
    // releases query and every string.
    json_object_set_new(body, "__gameId", json_string("Gloamreach"));
    json_object_set_new(body, "__token", json_string(mHost.GetSessionToken().c_str()));
    json_t* query = json_object();
    json_object_set_new(query, "__rowId", json_stringn(rowId.data(), rowId.size()));
    json_object_set_new(query, "region", json_stringn(region.data(), region.size()));
    json_object_set_new(body, "query", query);
    char* dumped = json_dumps(body, 0);
    // json_dumps returns a buffer the caller must free, or null on failure, which becomes an empty
    // body here.
    const std::string text = dumped ? dumped : "";
    free(dumped);
    json_decref(body);
    SHARD_LOG("[Shard] Getting info of destination server...");
    mInterface->Prepare(mHost.GetLobbyBaseURL(region) + "/lobby/read", &DestinationCallback, this);
    // The answer names neither the wanted world nor its password, so both are kept here. They must
    // be in place before Send for the callback to find them.
    mDestination = std::make_unique<DestinationInfoRequest>(DestinationInfoRequest{destination, password});
    mInterface->SetBody(text);
    mInterface->Send();
}

// Takes the request out before handling the answer, so one question is answered at most once. The
// status is ignored: success and the body decide.
void cShardLobbyLookup::DestinationCallback(const std::string& body, bool succeeded, int32_t, void* self) {
    auto* lookup = static_cast<cShardLobbyLookup*>(self);
    const std::unique_ptr<DestinationInfoRequest> request = std::move(lookup->mDestination);
    if (!request) return;
    lookup->OnDestinationInfoResponse(body, succeeded, request->destination, request->password);
}

void cShardLobbyLookup::OnDestinationInfoResponse(const std::string& body, bool succeeded, uint32_t destination,
                                                  const std::string& password) {
    const auto fail = [&] { mHost.FailPendingConnection("ID_GLR_DESTINATION_SERVER_NOT_AVAILABLE"); };
    if (!succeeded || body.empty()) {
        SHARD_LOG("[Shard] Error requesting destination server info %s, %s.", succeeded ? "success" : "failed",
                  body.c_str());
        return fail();
    }
    const JsonRef root{json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr)};
    if (!root.value) {
        SHARD_LOG("[Shard] Error parsing JSON while migrating to another shard");
        return fail();
    }
    const std::string key = std::to_string(destination);
    std::string address;
    uint16_t port = 0;
    NetID netId;
    const char* member;
    json_t* value;
    // Member names match in any case. An "error" met before "GET" ends the loop with no address
    // and so fails the migration; one met after it leaves the values already read.
    json_object_foreach(root.value, member, value) {
        if (strcasecmp(member, "GET") == 0) {
            // The master is the row itself, another world an entry of its "secondaries":
            // destination 7 is read from GET[0].secondaries["7"]. The jansson getters return null
            // for a null or wrongly typed container, so the one object check below covers every
            // missing step.
            json_t* row = json_array_get(value, 0);
            if (row && destination != cShardManager::kMasterShardId)
                row = json_object_get(json_object_get(row, "secondaries"), key.c_str());
            if (!json_is_object(row)) {
                SHARD_LOG("[Shard] %s is not available in the lobby server list", key.c_str());
                return fail();
            }
            json_t* addr = json_object_get(row, "__addr");
            json_t* rowPort = json_object_get(row, "port");
            if (!json_is_string(addr) || !json_is_integer(rowPort)) {
                SHARD_LOG("[Shard] Missing field in lobby server data...");
                return fail();
            }
            address = json_string_value(addr);
            port = static_cast<uint16_t>(json_integer_value(rowPort));
            // Optional, unlike the address and port: a missing or malformed id does not stop the
            // migration.
            if (json_t* steamId = json_object_get(row, "steamid"); json_is_string(steamId)) {
                const char* text = json_string_value(steamId);
                netId = NetID();
                if (!netId.FromString(text, json_string_length(steamId)) || netId.GetKind() != NetID::STEAM)
                    SHARD_LOG("[Shard] Invalid steam id '%s'", text);
            }
        } else if (strcasecmp(member, "error") == 0) {
            SHARD_LOG("[Shard] Failed to get info for destination: \"%s\"",
                      json_is_string(value) ? json_string_value(value) : "");
            break;
        }
    }
    SHARD_LOG("[Shard] OnDestinationInfoResponse migration info: %s|%hu, netID (%s)", address.c_str(), port,
              netId.ToString().c_str());
    // Without an address there is nowhere to connect: the migration fails instead of joining
    // nothing.
    if (address.empty() || port == 0) return fail();
    mHost.SetMigrationInfo(address, port, password, netId);
}
