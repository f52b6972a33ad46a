#pragma once
// The lobby reads of the server browser: every region's listing file downloaded in parallel from
// the lobby content host (gzip-encoded, decoded by the request layer), and single lobby rows
// read through "/lobby/read". Each listing read is handed to the browser, which owns it.
#include <jansson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "networklib/web/httpinterface.h"

class cServerListingBrowser;
class LobbyClient;

class MasterServerRequest {
public:
    // What ParseServerResponse is reading.
    enum ListingAnswerKind { kRowDetails = 1, kListingFile = 2, kLANRowDetails = 3 };

    MasterServerRequest(cServerListingBrowser& owner, LobbyClient& lobby);
    virtual ~MasterServerRequest();
    MasterServerRequest(const MasterServerRequest&) = delete;
    MasterServerRequest& operator=(const MasterServerRequest&) = delete;

    // Asks for every known region's listing file at once; nothing while a download runs or
    // while no region is known.
    void StartListingDownload();
    // Answers still in flight are processed, but no longer counted.
    void StopListingDownload() { mSearching = false; }
    void ReadRowDetails(const std::string& rowId, const std::string& region);
    void ReadLANRowDetails(const std::string& rowId, const std::string& region);
    void ParseServerResponse(const std::string& body, bool succeeded, int32_t status, ListingAnswerKind kind,
                             const std::string& region);

    bool IsSearching() const { return mSearching; }
    uint32_t GetOutstanding() const { return mOutstanding; }

private:
    struct ListingFileRequest {
        MasterServerRequest* owner;
        std::string region;
    };
    void ReadRow(const std::string& rowId, const std::string& region, HttpCallback callback);
    void ParseListings(json_t* listings, ListingAnswerKind kind, const std::string& region);
    static void OnListingFile(const std::string& body, bool succeeded, int32_t status, void* request);
    static void OnRowDetails(const std::string& body, bool succeeded, int32_t status, void* self);
    static void OnLANRowDetails(const std::string& body, bool succeeded, int32_t status, void* self);

    bool mSearching = false;
    cServerListingBrowser& mOwner;
    LobbyClient& mLobby;
    std::unique_ptr<HttpInterface> mRead;
    std::unique_ptr<HttpInterface> mFiles;
    uint32_t mOutstanding = 0;
    std::vector<std::pair<std::string, std::string>> mFileList;
    // The completion records of files in flight; a file's record goes with its answer.
    std::vector<std::unique_ptr<ListingFileRequest>> mFileRequests;
};
