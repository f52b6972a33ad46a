/*
 * Downloads the regions' listing files and reads single lobby rows over two HTTP interfaces, then
 * sends both kinds of answer through one parser. Static callbacks recover the object from the
 * pointer given to Prepare, and the answer kind decides whether a listing is added to the lobby
 * list, passed on as row details or delivered as LAN details. The start of a download and its
 * answers share mSearching and mOutstanding: the counter starts at the number of files, and parsed
 * file answers lower it while the search runs, until zero ends the search.
 */
#include "networklib/listings/masterserverrequest.h"

#include <strings.h>

#include <algorithm>
#include <cinttypes>

#include "networklib/web/httpinterfacefactory.h"
#include "networklib/web/lobbyclient.h"
#include "networklib/web/onlinenetwork.h"
#include "networklib/listings/serverlisting.h"
#include "networklib/listings/serverlistingbrowser.h"
#include "simlib/accountservice.h"
#include "systemlib/jsontext.h"
#include "systemlib/logger.h"
#include "util/profiler.h"

MasterServerRequest::MasterServerRequest(cServerListingBrowser& owner, LobbyClient& lobby)
    : mOwner(owner), mLobby(lobby), mRead(NewHttpInterface(4)), mFiles(NewHttpInterface(5)) {}

MasterServerRequest::~MasterServerRequest() {
    // The endpoints cancel what is in flight before the completion records go.
    mRead.reset();
    // Members are destroyed in reverse order of declaration, so without this reset mFileRequests
    // would be freed first, while mFiles may still hold pointers to its records.
    mFiles.reset();
    mSearching = false;
}

void MasterServerRequest::StartListingDownload() {
    if (mSearching) return;
    mOwner.SetLANSearch(false);
    mFileList.clear();
    mLobby.GetListingFiles(mFileList);
    // Returning before mSearching is set lets a later call try again once regions are known.
    if (mFileList.empty()) return;
    GetOnlineNetwork().StartOfflinePeer();
    mOutstanding = static_cast<uint32_t>(mFileList.size());
    for (const auto& [region, file] : mFileList) {
        // The records are held by pointer because their addresses are given to Prepare and must
        // stay valid when the vector grows.
        mFileRequests.push_back(std::make_unique<ListingFileRequest>(ListingFileRequest{this, region}));
        mFiles->Prepare(file, &MasterServerRequest::OnListingFile, mFileRequests.back().get());
        mFiles->Send();
    }
    mSearching = true;
}

// Posts the game id, the client token and a query naming the row and region to that region's
// lobby. The set_new calls hand their values to the parent object, so the single json_decref of
// the body frees the query as well.
void MasterServerRequest::ReadRow(const std::string& rowId, const std::string& region, HttpCallback callback) {
    json_t* body = json_object();
    json_object_set_new(body, "__gameId", json_string("Gloamreach"));
    json_object_set_new(body, "__token", NewJsonString(GetAccountService().GetClientToken()));
    json_t* query = json_object();
    json_object_set_new(query, "__rowId", NewJsonString(rowId));
    json_object_set_new(query, "region", NewJsonString(region));
    json_object_set_new(body, "query", query);
    char* text = json_dumps(body, 0);
    json_decref(body);
    mRead->Prepare(mLobby.GetBaseURL(region) + "/lobby/read", callback, this);
    mRead->SetTimeoutProfile(0);
    if (text && *text) mRead->SetBody(text);
    free(text);
    mRead->Send();
}

void MasterServerRequest::ReadRowDetails(const std::string& rowId, const std::string& region) {
    ReadRow(rowId, region, &MasterServerRequest::OnRowDetails);
}

void MasterServerRequest::ReadLANRowDetails(const std::string& rowId, const std::string& region) {
    ReadRow(rowId, region, &MasterServerRequest::OnLANRowDetails);
}

void MasterServerRequest::OnListingFile(const std::string& body, bool succeeded, int32_t status, void* data) {
    auto* file = static_cast<ListingFileRequest*>(data);
    MasterServerRequest* self = file->owner;
    // Copied, because erasing the record below destroys the string it came from.
    const std::string region = file->region;
    auto& held = self->mFileRequests;
    held.erase(std::remove_if(held.begin(), held.end(), [file](const auto& entry) { return entry.get() == file; }),
               held.end());
    self->ParseServerResponse(body, succeeded, status, kListingFile, region);
}

void MasterServerRequest::OnRowDetails(const std::string& body, bool succeeded, int32_t status, void* self) {
    static_cast<MasterServerRequest*>(self)->ParseServerResponse(body, succeeded, status, kRowDetails, std::string());
}

void MasterServerRequest::OnLANRowDetails(const std::string& body, bool succeeded, int32_t status, void* self) {
    static_cast<MasterServerRequest*>(self)->ParseServerResponse(body, succeeded, status, kLANRowDetails,
                                                                 std::string());
}

void MasterServerRequest::ParseServerResponse(const std::string& body, bool succeeded, int32_t status,
                                              ListingAnswerKind kind, const std::string& region) {
    ProfileScope scope("ParseServerResponse", __FILE__, __LINE__);
    if (!succeeded) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to retrieve server listings");
        // One failed file ends the search as a whole. Answers that arrive afterwards are still
        // parsed but no longer lower the counter.
        if (kind == kListingFile) mSearching = false;
        return;
    }
    if (status != 200) {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to receive server listings");
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failure error code received: %i (ResponseType: %i)", status,
            static_cast<int>(kind));
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "With Body: %s", body.c_str());
        if (kind == kListingFile) mSearching = false;
        return;
    }
    // A listing file that arrives during a LAN search is dropped, so that internet rows do not mix
    // with the LAN results; row details still pass.
    if (mOwner.IsLANSearch() && kind == kListingFile) {
        mSearching = false;
        return;
    }
    json_t* root;
    {
        ProfileScope decode("JsonDecode", __FILE__, __LINE__);
        // A body that is not valid JSON, or that repeats a key, gives null. The loop and
        // json_decref both accept null, so such a file still counts as answered below.
        root = json_loadb(body.data(), body.size(), JSON_REJECT_DUPLICATES, nullptr);
    }
    const char* key;
    json_t* value;
    json_object_foreach(root, key, value) {
        if (strcasecmp(key, "error") == 0) {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Failed to request servers: \"%s\"",
                json_is_string(value) ? json_string_value(value) : "");
            break;
        }
        if (strcasecmp(key, "GET") == 0) {
            ParseListings(value, kind, region);
            break;
        }
    }
    json_decref(root);

    // The decrement stands last so that it runs only for a file of a running search, and the test
    // before it keeps the unsigned counter from wrapping below zero. With three files the counter
    // goes 3, 2, 1, 0 and the third answer ends the search.
    if (kind != kListingFile) {
        mSearching = false;
    } else if (mSearching && mOutstanding > 0 && --mOutstanding == 0) {
        mSearching = false;
    }
}

void MasterServerRequest::ParseListings(json_t* listings, ListingAnswerKind kind, const std::string& region) {
    // The counter is lowered only after parsing. With three files it is still 3 for the first one,
    // which clears the old listings, and 2 for the next, which adds to the new ones.
    if (kind == kListingFile && mOutstanding == mFileList.size()) mOwner.ResetListings();
    size_t index;
    json_t* element;
    json_array_foreach(listings, index, element) {
        cServerListing listing;
        listing.ReadLobbyJson(element);
        if (kind == kRowDetails) {
            listing.has_details = true;
            mOwner.OnListingsUpdated(listing, false);
        } else if (kind == kListingFile) {
            listing.region = region;
            ProfileScope scope("ServerListing", __FILE__, __LINE__);
            mOwner.AddLobbyListing(listing);
        } else if (GetOnlineNetwork().GetSearchState() == OnlineNetwork::kLanSearch) {
            // Details that arrive after the LAN search has ended match no branch and are dropped.
            mOwner.OnLANListingDetails(listing);
        }
    }
    if (kind != kListingFile) return;
    // Sorted once per file, after its rows are in, rather than at every added row.
    mOwner.SortPingQueue();
    const uint64_t count = json_array_size(listings);
    if (region.empty())
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Downloaded server listings - chunk %u: %" PRIu64 " filtered completed: %i", mOutstanding, count,
            static_cast<int>(mOwner.GetListingCount()));
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL,
            "Downloaded server listings - chunk %u (%s): %" PRIu64 " filtered completed: %i", mOutstanding,
            region.c_str(), count, static_cast<int>(mOwner.GetListingCount()));
}
