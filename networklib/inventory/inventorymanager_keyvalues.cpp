// The item service's four key-value stores of the account: the scripts register the keys they
// may store, write single values (one request per store on the wire, the rest queued behind it)
// and read the local copy. Writes made without a session wait in a signed file of the client-save
// folder and are uploaded by the next download, which then rebuilds the stores from their cache
// files and asks the service what changed since.
#include <cstdio>
#include <cstdlib>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "systemlib/persistentstorage.h"

namespace {

// name identifies the store in requests, answers and the pending file; cache is the name of its
// local copy.
struct StoreFiles {
    const char* name;
    const char* cache;
};
// Indexed directly by KeyValueStore, so the rows must stay in the order of that enum.
constexpr StoreFiles kStoreFiles[] = {{"COOKBOOK", "keyvalue_cookbook_prod"},
                                      {"PLANTREGISTRY", "keyvalue_plantregistry_prod"},
                                      {"GENERIC_KV", "keyvalue_generic_prod"},
                                      {"SKILLTREE", "keyvalue_skilltree_prod"}};

// The pending file's signature: a multiplicative hash (FNV's 32-bit offset basis and prime, used
// as start value and multiplier) over the text and then the offline user id, so that a file
// edited by hand or written for another account is not uploaded.
constexpr uint32_t kSignatureStart = 2166136261u;
// Changing either constant makes the signatures already on disk fail, and the values waiting there
// would no longer be uploaded.
constexpr uint32_t kSignatureMultiplier = 16777619u;

// Takes the running value as a parameter so that a second text can continue the first. Each step
// multiplies, then adds the byte, where FNV would combine by exclusive or: a value of 1 and the
// letter A (65) give 16777619 + 65 = 16777684. Unsigned arithmetic wraps at 32 bits by definition.
// Bytes are read as unsigned, so text beyond ASCII gives the same result on every platform.
uint32_t ContinueSignature(uint32_t value, std::string_view text) {
    for (unsigned char byte : text) value = value * kSignatureMultiplier + byte;
    return value;
}

void OnFileErased(void* erased, bool success, const char*, const uint8_t*, int32_t, int32_t, void*) {
    *static_cast<bool*>(erased) = success;
}

}  // namespace

// No range check here: the store must be a valid index into the table.
const char* cInventoryManager::KeyValueStoreName(KeyValueStore store) { return kStoreFiles[store].name; }

const char* cInventoryManager::KeyValueCacheFile(KeyValueStore store) { return kStoreFiles[store].cache; }

// The mask clears the top bit, so the number is never negative and comes back unchanged after
// being printed as a decimal and parsed again.
int32_t cInventoryManager::PendingKeyValuesSignature(const std::string& text, const std::string& offlineUserId) {
    return static_cast<int32_t>(ContinueSignature(ContinueSignature(kSignatureStart, text), offlineUserId) &
                                0x7FFFFFFFu);
}

// The callback writes through a pointer to this local, which is read right after the call, so the
// code relies on the callback running before ErasePersistentString returns. Without a storage
// object the result is false.
bool cInventoryManager::EraseClientFile(const char* name) const {
    bool erased = false;
    StorageCallback done{&erased, &OnFileErased};
    if (PersistentStorage* storage = GetPersistentStorage())
        storage->ErasePersistentString(PersistentStorage::GetClientSavePath(), name, &done, 0, nullptr);
    if (erased)
        INV_LOG("deleted %s", name);
    else
        INV_LOG("could not delete %s", name);
    return erased;
}

// --- Writing values ----------------------------------------------------------------------------------

void cInventoryManager::MarkKeyUnlocked(const std::string& key) {
    // Keys are registered before the skins are accepted; a later call changes neither the digest
    // nor the key table.
    if (mSkins.IsAccepted()) return;
    mSkins.AppendDigest("aak" + key);
    mSupportedKeys[HashedString(key)] = true;
}

// A write takes one of three ways: without a token into the pending file, behind a running request
// into the store's queue, otherwise onto the wire at once. Unsupported keys and values that are
// too long are dropped with a log line before that.
void cInventoryManager::SetStorageValue(const std::string& key, const std::string& value, KeyValueStore store) {
    auto supported = mSupportedKeys.find(HashedString(key));
    if (supported == mSupportedKeys.end() || !supported->second) {
        INV_LOG("ERROR: Unsupported Storage key %s", key.c_str());
        return;
    }
    // The limit counts bytes, and a value of exactly that length passes.
    if (value.size() > kMaxKeyValueLength) {
        INV_LOG("ERROR: Value for Key %s is too long. Received %d of a max %d", key.c_str(),
                static_cast<int>(value.size()), static_cast<int>(kMaxKeyValueLength));
        return;
    }
    const std::string token = GetAccountClient().GetClientToken();
    const char* name = KeyValueStoreName(store);
    if (token.empty()) {
        INV_LOG("Key-Value key %s is pending to be synchronised to the server during next login.", key.c_str());
        // A later value for the same key replaces the earlier one, so only the latest waits for
        // upload. The file is rewritten with each such write, so the values outlive the program.
        mPendingKeyValues[name][key] = value;
        SavePendingKeyValues();
        return;
    }
    KeyValueStoreState& state = mStores[store];
    if (state.inFlight) {
        // The local copy is not updated yet: a queued value enters state.values when its own turn
        // to be sent comes.
        state.queue.emplace_back(key, value);
        return;
    }
    // Set before the request goes out, so that further writes to this store are queued until the
    // answer arrives. Other stores have their own flag and are not held up.
    state.inFlight = true;
    state.values[key] = value;
    if (!state.writer) state.writer = std::make_unique<ItemService>(2);
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(token));
    json_object_set_new(body, "Event", json_string(name));
    json_object_set_new(body, "Key", JsonString(key));
    json_object_set_new(body, "Value", JsonString(value));
    // A failed write is neither repeated nor kept: the next queued pair goes out all the same.
    state.writer->Post("gameevents/Gloamreach/KeyValuesSet", body, [this, store](const WebAnswer&) {
        KeyValueStoreState& done = mStores[store];
        // Must be reset before SetStorageValue is called below, which would otherwise put the pair
        // straight back into the queue.
        done.inFlight = false;
        if (done.queue.empty()) return;
        // The pair is moved out first because pop_front destroys the element.
        auto [nextKey, nextValue] = std::move(done.queue.front());
        done.queue.pop_front();
        SetStorageValue(nextKey, nextValue, store);
    });
}

// --- Pending values ------------------------------------------------------------------------------------

json_t* cInventoryManager::BuildKeyValueEvents(const PendingKeyValues& pending) const {
    // Builds one object per store with its keys and values, and leaves out entries that fail the
    // checks and stores that have none left. If one of two stores holds nothing but values that
    // are too long, only the other appears. The caller owns the result and must hand it on or
    // release it; null means that nothing is left to send.
    json_t* events = json_object();
    for (const auto& [event, values] : pending) {
        json_t* entries = json_object();
        for (const auto& [key, value] : values) {
            if (!mSupportedKeys.count(HashedString(key))) {
                INV_LOG("ERROR: Unsupported Storage Multi key %s", key.c_str());
                continue;
            }
            if (value.size() > kMaxKeyValueLength) {
                INV_LOG("ERROR: Value for Multi Key %s is too long. Received %d of a max %d", key.c_str(),
                        static_cast<int>(value.size()), static_cast<int>(kMaxKeyValueLength));
                continue;
            }
            json_object_set_new(entries, key.c_str(), JsonString(value));
        }
        // json_object_set_new takes over the reference, so only the unused object has to be
        // released here.
        if (json_object_size(entries) != 0)
            json_object_set_new(events, event.c_str(), entries);
        else
            json_decref(entries);
    }
    if (json_object_size(events) != 0) return events;
    json_decref(events);
    return nullptr;
}

void cInventoryManager::SavePendingKeyValues() {
    // Nothing is pending any more, so both files go; a remaining one would be loaded again by the
    // next download.
    if (mPendingKeyValues.empty()) {
        EraseClientFile(kPendingKeyValuesFile);
        EraseClientFile(kPendingKeyValuesSignatureFile);
        return;
    }
    json_t* events = BuildKeyValueEvents(mPendingKeyValues);
    // Entries exist but none passes the checks: the files on disk stay as they are.
    if (!events) return;
    const std::string offlineId = GetAccountClient().GetOfflineUserID();
    json_t* file = json_object();
    json_object_set_new(file, "OfflineID", JsonString(offlineId));
    json_object_set_new(file, "Events", events);
    // The signature covers exactly this text, and LoadPendingKeyValues computes it over the file
    // as read. The text must therefore be written unchanged, without reformatting.
    const std::string text = DumpJson(file);
    json_decref(file);
    WriteClientFile(kPendingKeyValuesFile, text);
    // The largest signature, 2147483647, has ten digits, so it fits with its terminator.
    char signature[16];
    std::snprintf(signature, sizeof signature, "%d", PendingKeyValuesSignature(text, offlineId));
    WriteClientFile(kPendingKeyValuesSignatureFile, signature);
}

// The result decides who continues the download. After true the answer does so through
// OnKeyValuesSetMulti; after false no request is out and the caller must go on itself.
bool cInventoryManager::SendKeyValuesSetMulti(const PendingKeyValues& pending) {
    const std::string token = GetAccountClient().GetClientToken();
    if (token.empty()) {
        INV_LOG("ERROR: Trying to send Multi key values when there is no authentication token!");
        return false;
    }
    json_t* events = BuildKeyValueEvents(pending);
    if (!events) return false;
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(token));
    json_object_set_new(body, "Events", events);
    // Runs even when the flow was cancelled meanwhile: the files must reflect the upload.
    mRetryingItemService->Post("gameevents/Gloamreach/KeyValuesSetMulti", body,
                               [this](const WebAnswer& answer) { OnKeyValuesSetMulti(answer); });
    return true;
}

// After a successful answer only the stores named in FailedEvents stay pending, with the values
// they had. If none is named, the pending set becomes empty and the save below erases the files.
// After a failed request everything stays pending for a later try. Either way the download goes on
// with RefreshKeyValues.
void cInventoryManager::OnKeyValuesSetMulti(const WebAnswer& answer) {
    if (answer.succeeded) {
        PendingKeyValues failed;
        JsonDocument json(answer.body);
        size_t index;
        const json_t* event;
        json_array_foreach(json.Get("FailedEvents"), index, event) {
            if (!json_is_string(event)) continue;
            const std::string name = json_string_value(event);
            auto pending = mPendingKeyValues.find(name);
            failed[name] = pending == mPendingKeyValues.end() ? std::map<std::string, std::string>() : pending->second;
        }
        mPendingKeyValues = std::move(failed);
    }
    SavePendingKeyValues();
    RefreshKeyValues();
}

void cInventoryManager::LoadPendingKeyValues() {
    // A cancelled flow ends here without touching the files or the pending values.
    if (mCancelled) return;
    mProgress = kPendingKeyValues;
    std::string signature;
    // A missing signature file counts as signature 0.
    const long long expected =
        ReadClientFile(kPendingKeyValuesSignatureFile, signature) ? std::strtoll(signature.c_str(), nullptr, 10) : 0;
    std::string text;
    const bool loaded = ReadClientFile(kPendingKeyValuesFile, text);
    mPendingKeyValues.clear();
    if (loaded)
        INV_LOG("loaded %s", kPendingKeyValuesFile);
    else
        INV_LOG("could not load %s", kPendingKeyValuesFile);

    const std::string offlineId = GetAccountClient().GetOfflineUserID();
    // The text is parsed only after the signature has matched. On a mismatch the pending set stays
    // empty, nothing is uploaded and the files are left alone.
    if (loaded && PendingKeyValuesSignature(text, offlineId) == expected) {
        JsonDocument json(text);
        const std::string fileId = JsonText(json.Root(), "OfflineID");
        const json_t* events = json.Get("Events");
        if (!json.Parsed()) {
            INV_LOG("Failed to parse pending KVs JSON.");
        } else if (fileId != offlineId) {
            INV_LOG("OfflineID mismatch (%s)v(%s).", fileId.c_str(), offlineId.c_str());
        } else if (!json_is_object(events)) {
            INV_LOG("PendingKVs is malformed.");
        } else {
            const char* event;
            const json_t* entries;
            json_object_foreach(const_cast<json_t*>(events), event, entries) {
                if (!json_is_object(entries)) continue;
                const char* key;
                const json_t* value;
                json_object_foreach(const_cast<json_t*>(entries), key, value) {
                    if (json_is_string(value)) mPendingKeyValues[event][key] = json_string_value(value);
                }
            }
            // The file was valid but held no usable string value, so saving the empty set removes
            // both files.
            if (mPendingKeyValues.empty()) {
                INV_LOG("PendingKVs is empty, attempting file cleanup.");
                SavePendingKeyValues();
            }
        }
    }
    // Nothing uploadable (no session, or no entry passes the checks) must not stall the download:
    // the files stay for a later session.
    if (mPendingKeyValues.empty() || !SendKeyValuesSetMulti(mPendingKeyValues)) RefreshKeyValues();
}

// --- Refreshing the stores -----------------------------------------------------------------------------

void cInventoryManager::RefreshKeyValues() {
    // Every way through the pending values leads here. The stores start from zero, take in their
    // cache files and then ask the service by the revisions found there.
    if (mCancelled) return;
    mProgress = kKeyValueStores;
    for (KeyValueStoreState& state : mStores) {
        // Values and revision are reset together: a store without a usable cache then asks with
        // revision 0 and does not claim a state it lacks.
        state.revision = 0;
        state.values.clear();
    }
    for (mCacheLoadIndex = 0; mCacheLoadIndex < kKeyValueStoreCount; ++mCacheLoadIndex) {
        const auto store = static_cast<KeyValueStore>(mCacheLoadIndex);
        std::string cached;
        // A cache file holds a whole answer of the service, so the same parser reads it and picks
        // out this store's part.
        if (ReadClientFile(KeyValueCacheFile(store), cached)) ProcessStorageData(cached, store);
    }
    // Must come after the loop, since the request carries the revisions loaded from the caches.
    SendKeyValuesGetMulti();
}

void cInventoryManager::SendKeyValuesGetMulti() {
    json_t* events = json_array();
    for (int32_t store = 0; store < kKeyValueStoreCount; ++store) {
        json_t* entry = json_object();
        json_object_set_new(entry, "Event", json_string(KeyValueStoreName(static_cast<KeyValueStore>(store))));
        // Tells the service which state is held locally, so that it can answer Unchanged for a
        // store.
        json_object_set_new(entry, "Revision", json_integer(mStores[store].revision));
        json_array_append_new(events, entry);
    }
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(GetAccountClient().GetClientToken()));
    json_object_set_new(body, "Events", events);
    PostForFlow(*mRetryingItemService, "gameevents/Gloamreach/KeyValuesGetMulti", body,
                &cInventoryManager::OnKeyValuesGetMulti);
}

void cInventoryManager::OnKeyValuesGetMulti(const WebAnswer& answer) {
    // Without an answer the stores keep what the caches gave them, and the download still moves on
    // to the item list.
    if (answer.Arrived()) {
        for (int32_t index = 0; index < kKeyValueStoreCount; ++index) {
            const auto store = static_cast<KeyValueStore>(index);
            // The file is written only when the answer had content for this store. An Unchanged
            // answer carries no values to keep, and writing it would replace the good cache.
            if (ProcessStorageData(answer.body, store)) WriteClientFile(KeyValueCacheFile(store), answer.body);
        }
    }
    StartItemList();
}

// Takes one store's part out of an answer or a cache file. False covers text that does not parse,
// an error, a missing part and an unchanged store; in all of these the store keeps its values and
// revision.
bool cInventoryManager::ProcessStorageData(const std::string& text, KeyValueStore store) {
    JsonDocument json(text);
    if (!json.Parsed()) return false;
    // Any Error member refuses the text, whatever its type.
    if (const json_t* error = json.Get("Error")) {
        INV_LOG("ProcessStorageData error in json:");
        INV_LOG("%s", json_is_string(error) ? json_string_value(error) : "non string error?");
        return false;
    }
    // json_object_get returns null for a null object, so a text without Events ends at the check
    // below.
    const json_t* part = json_object_get(json.Get("Events"), KeyValueStoreName(store));
    if (!json_is_object(part)) return false;
    if (json_is_true(json_object_get(part, "Unchanged"))) return false;
    KeyValueStoreState& state = mStores[store];
    const json_t* revision = json_object_get(part, "Revision");
    if (json_is_integer(revision)) state.revision = JsonNumberToInt32(revision);
    const char* key;
    const json_t* value;
    // Values are merged by key: those in the text overwrite, other keys stay. A part without
    // KeyValues runs the loop zero times but still counts as taken, with its revision.
    json_object_foreach(const_cast<json_t*>(json_object_get(part, "KeyValues")), key, value) {
        if (json_is_string(value)) state.values[key] = json_string_value(value);
    }
    return true;
}
