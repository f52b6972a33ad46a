#pragma once
// The workshop of the local store stand-in as the store settings file describes it: the items
// the store knows, the signed-in user's subscriptions, where the client's store library lies and
// the outcomes a test injects.
//
//   [UGC]
//   root = /some/folder       ; the client's library: items install under <root>/content/<app id>/
//   subscriptions = 11, 12    ; the user's subscribed items, in the store's order
//   io_failure = true         ; every query ends with an I/O failure
//   query_result = 15         ; every query ends with this result (1, success, when absent)
//   [ITEM.11]
//   title = Axes
//   tags = version:1.0,client_only_mod
//   metadata = {"ugc": true}  ; a current item (the store installs it itself)
//   archive = /path/mod.zip   ; a legacy item: its download is this one zip archive
//   content = /path/folder    ; what a current item's download installs
//   children = 21, 22         ; a collection of these items
//   banned = true
//   result = 9                ; the item's result in query answers (1 when absent)
//   download_results = 33     ; the results of its first downloads, in order; later ones are 1
//   app = 2100000009          ; the application the item belongs to (the product's when absent)
//   votes = 12                ; its rank in the most-voted query (more votes first)
#include <cstdint>
#include <map>
#include <string>
#include <vector>

class IniFile;

struct LocalUGCItem {
    std::string title;
    std::string tags;
    std::string metadata;
    std::string archive;
    std::string content;
    bool collection = false;
    std::vector<uint64_t> children;
    bool banned = false;
    int32_t result = 1;
    std::vector<int32_t> downloadResults;
    uint32_t appId = 0;
    int64_t votes = 0;
};

struct LocalUGCSettings {
    std::string root;
    std::vector<uint64_t> subscriptions;
    bool ioFailure = false;
    int32_t queryResult = 1;
    std::map<uint64_t, LocalUGCItem> items;
};

// appId: what an item without "app" belongs to.
LocalUGCSettings ReadUGCSettings(const IniFile& ini, uint32_t appId);

// The decimal ids of a list separated by commas or blanks; anything else in it is skipped.
std::vector<uint64_t> ParseStoreIdList(const char* text);
