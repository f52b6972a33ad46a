// The checks that keep cosmetic ownership honest: a joining client's claimed items (by the item
// service online, against this build's item types offline), the report of item types this build
// does not know, and the signature of the skins dataset.
#include <algorithm>
#include <cstring>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/inventory/skinhash.h"
#include "networklib/web/onlinenetwork.h"
#include "systemlib/appversion.h"
#include "systemlib/logtext.h"
#include "systemlib/processflavour.h"

namespace {

// Item types of the game data that the item service does not list: never reported.
constexpr const char* kNeverReported[] = {"POTATOCUP", "TORCH_PILLAR", "FIREPIT_KILN", "FIREPIT_HOLE", "TORCH_SHADOW"};

void LogItemServiceCompletion(const char* name, const WebAnswer& answer) {
    INV_LOG("[%s %s:%i] %s", name, answer.succeeded ? "Success" : "Failure", answer.status, answer.body.c_str());
}

}  // namespace

// The service's answer is handed to the completion as it came, with the user it was asked for;
// nothing is recorded here. An empty completion is allowed.
void cInventoryManager::ValidateItems(const std::string& userId, const std::vector<uint64_t>& itemIds,
                                      ValidateItemsCompletion completion) {
    json_t* ids = json_array();
    for (uint64_t id : itemIds) json_array_append_new(ids, json_integer(static_cast<json_int_t>(id)));
    json_t* body = json_object();
    json_object_set_new(body, "UserID", JsonString(userId));
    json_object_set_new(body, "ItemIDs", ids);
    json_object_set_new(body, "Platform", json_string("STEAM"));
    mItemService->Post("clientitems/GLR/ValidateItems", body,
                       [userId, completion = std::move(completion)](const WebAnswer& answer) {
                           if (completion) completion(answer, userId);
                       });
}

// Wraps ValidateItems so that a user has at most one validation open. False means that no request
// went out and the completion will not run, so the caller has to deal with the user itself.
bool cInventoryManager::ValidateClientItems(const std::string& userId, const std::vector<uint64_t>& itemIds,
                                            ValidateItemsCompletion completion, bool admission) {
    const uint64_t ticket = mClientValidations.TryBegin(userId, admission);
    if (ticket == 0) {
        INV_WARN("[Warning] Not validating the items of %s: %s", LogText(userId).c_str(),
                 mClientValidations.IsInFlight(userId) ? "the user's last validation is not answered yet"
                                                       : "too many validations are in flight");
        return false;
    }
    ValidateItems(userId, itemIds,
                  [this, ticket, completion = std::move(completion)](const WebAnswer& answer, const std::string& user) {
                      // The user's place is freed before the completion runs, so the completion
                      // may start another validation for the same user. The ticket ties the
                      // release to this request.
                      mClientValidations.End(user, ticket);
                      if (completion) completion(answer, user);
                  });
    return true;
}

void cInventoryManager::AdmitValidatedClient(const WebAnswer& answer, const std::string& userId) {
    // The item list comes first, because the vanity check below reads the ownership it records.
    ProcessItemList(answer.body, answer.succeeded, answer.status, &userId, false);
    if (ClientRecord* record = FindClient(userId)) {
        // Vanity items the validated list does not cover are removed, so the client cannot show
        // what it does not own.
        std::erase_if(record->vanity, [&](const HashedString& item) { return !CheckOwnership(userId, item); });
    }
    ValidateClientEventLevel(userId);
}

// Offline the client's claim is accepted for each type this build knows. The connection is
// completed even when the user has no record.
void cInventoryManager::ValidateItemsOffline(const std::string& userId, const std::vector<HashedString>& itemTypes) {
    if (ClientRecord* record = FindClient(userId)) {
        record->items.Clear();
        // An empty claim leaves the list empty: the derived sets and free items are not added
        // either.
        if (!itemTypes.empty()) {
            for (const HashedString& type : itemTypes) {
                if (IsKnownItemType(type))
                    record->items.Insert(type.GetHash());
                else
                    INV_LOG("ValidateItemsOffline skipping unknown item %u", type.GetHash());
            }
            // Runs once all claimed types are in, since a skin set can be judged only against the
            // full list.
            RebuildClientDerivedItems(userId);
        }
    }
    if (ItemDropManager* drops = ItemDropManager::Get()) drops->ClearGifts(userId);
    GetOnlineNetwork().CompleteClientConnection(userId);
}

void cInventoryManager::ReportUnknownItemType(const std::string& typeName) {
    // Compared exactly, with case, so a name in another spelling is still reported.
    if (std::any_of(std::begin(kNeverReported), std::end(kNeverReported),
                    [&](const char* name) { return typeName == name; }))
        return;
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(GetAccountClient().GetClientToken()));
    json_object_set_new(body, "ItemType", JsonString(typeName));
    json_object_set_new(body, "Rev", json_integer(AppVersion::GetVersionNumber()));
    mItemService->Post("clientitems/GLR/ReportUnknownItemType", body, [](const WebAnswer& answer) {
        LogItemServiceCompletion("ReportUnknownItemType_Complete", answer);
    });
}

void cInventoryManager::ValidateSkinsSignature() {
    if (mCancelled) return;
    json_t* body = json_object();
    json_object_set_new(body, "Version", json_string("1"));
    json_object_set_new(body, "Signature", JsonString(mSkins.GetSignature()));
    json_object_set_new(body, "Digest", JsonString(mSkins.GetDigest()));
    PostForFlow(*mItemService, "clientitems/GLR/ValidateSignature", body, &cInventoryManager::OnSkinsSignatureChecked);
}

// Only an answer that confirms the signature leads on to pricing. The other outcomes drop the
// dataset and end the flow here.
void cInventoryManager::OnSkinsSignatureChecked(const WebAnswer& answer) {
    // The dedicated server sells nothing and prices nothing: whatever the service says, its
    // dataset is never accepted, so every download asks again and ends here.
    if (IsDedicatedServer()) {
        ClearSkinsDataset();
        EndFlow();
        return;
    }
    // The checks go from transport to content, so the log names the first thing that failed. A
    // missing "Error" counts as an error and a missing "IsValid" as invalid.
    JsonDocument json(answer.body);
    if (!answer.Arrived()) {
        INV_LOG("Error retrieving validating skins data.");
    } else if (!json.Parsed()) {
        INV_LOG("Communication error trying to validate skins data.");
    } else if (!json_is_false(json.Get("Error"))) {
        INV_LOG("Error validating skins signature");
    } else if (!json_is_true(json.Get("IsValid"))) {
        INV_LOG("Skins signature was deemed to be invalid. Signature(%s)", mSkins.GetSignature().c_str());
    } else {
        // Accepted before pricing starts. From then on AddEmoji and ClearSkinsDataset change
        // nothing.
        mSkins.Accept();
        StartPricing();
        return;
    }
    // Clearing works here because Accept was not reached. The inputs have to be added again before
    // another check can succeed.
    ClearSkinsDataset();
    EndFlow();
}
