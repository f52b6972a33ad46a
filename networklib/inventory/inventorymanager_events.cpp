// The seasonal events' status on the item service: level, experience and unlocked achievements
// per event, asked by the download (its step 2), by the scripts, and by a host for every joining
// client's event level.
//
// Whether an answer belongs to the download travels with its request: a script's question asked
// while the download's is out, or after the download was cancelled, still gets its answer.
#include <algorithm>

#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorylog.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/web/onlinenetwork.h"

namespace {
constexpr const char* kMalformedEventStatus = "Malformed event status entry received from item server. ";
}  // namespace

// Answers at once, before returning, when a level is already recorded for the event. Otherwise the
// callback is kept and RecordEventStatus calls it later, so callers must cope with both timings.
void cInventoryManager::GetEventStatus(const std::string& eventName, EventStatusCallback callback, void* user) {
    if (mEventLevels.count(HashedString(eventName))) {
        if (callback) callback(user, true);
        return;
    }
    // Must be set before RequestEventStatus, which copies it into the request to mark the answer
    // as the script's and not the download's.
    mFlowOwnsEventStatus = false;
    mEventStatusCallback = {callback, user};
    RequestEventStatus(eventName);
}

void cInventoryManager::RequestEventStatus(const std::string& eventName) {
    // With no active event nothing is sent. Level 0 and experience 0 are recorded under "none" as
    // a success, within this same call, so the download or the callback goes on immediately.
    if (eventName.empty()) {
        INV_LOG("There is no active event to get the status of.");
        HashedString none;
        none.InitRegistered("none");
        StoreEventStatus(true, none, 0, 0);
        return;
    }
    SendEventStatusRequest(GetAccountClient().GetSessionToken(), eventName, mFlowOwnsEventStatus);
}

// The event, the owner and the flow number are copied into the lambda, because the members may
// have changed by the time the answer arrives.
void cInventoryManager::SendEventStatusRequest(const std::string& token, const std::string& eventName, bool flowOwned) {
    HashedString event;
    event.InitRegistered(eventName.c_str());
    json_t* body = json_object();
    json_object_set_new(body, "Token", JsonString(token));
    json_object_set_new(body, "Event", JsonString(eventName));
    const uint32_t flow = mFlow;
    mItemService->Post("gameevents/GLR/GetStatus", body, [this, event, flowOwned, flow](const WebAnswer& answer) {
        // Only the download's own answers die with it.
        if (flowOwned && !IsCurrentFlow(flow)) return;
        OnEventStatusReceived(answer, event, flowOwned);
    });
}

// Every path ends in RecordEventStatus, whether the answer is good or not. Without that call the
// download would stop at this step and a waiting script would never hear back.
void cInventoryManager::OnEventStatusReceived(const WebAnswer& answer, HashedString event, bool flowOwned) {
    JsonDocument json(answer.body);
    if (!answer.Arrived() || !json.Parsed()) {
        RecordEventStatus(flowOwned, false, event, 0, 0);
        return;
    }
    // Tested before the fields, so that an error answer is logged as an error and not as a
    // malformed entry.
    if (json_is_true(json.Get("Error"))) {
        INV_WARN("[Warning] The connection to the inventory server has failed. Error received.");
        RecordEventStatus(flowOwned, false, event, 0, 0);
        return;
    }
    const json_t* experience = json.Get("Experience");
    const json_t* level = json.Get("Level");
    const json_t* achievements = json.Get("UnlockedAchievements");
    // Names the first field with the wrong type, or nullptr when all fit. With a string KU, a
    // numeric Experience and a Level sent as "7", the result is "Level". UnlockedAchievements may
    // be a JSON null, which means no achievements.
    const char* malformed = !json_is_string(json.Get("KU"))                                ? "KU"
                            : !json_is_number(experience)                                  ? "Experience"
                            : !json_is_number(level)                                       ? "Level"
                            : !(json_is_null(achievements) || json_is_array(achievements)) ? "UnlockedAchievements"
                                                                                           : nullptr;
    if (malformed) {
        INV_LOG("%s%s", kMalformedEventStatus, malformed);
        RecordEventStatus(flowOwned, false, event, 0, 0);
        return;
    }
    std::vector<HashedString>& unlocked = mAchievements[event.GetHash()];
    // The new answer replaces the whole list, including entries added by
    // SetAchievementTempUnlocked. Failed and malformed answers return earlier and leave the list
    // alone.
    unlocked.clear();
    size_t index;
    const json_t* achievement;
    // For a JSON null the array size is 0, so the loop body does not run and the list stays empty.
    json_array_foreach(achievements, index, achievement) {
        // One bad entry is skipped and the others are still taken; the status as a whole remains a
        // success.
        if (!json_is_string(achievement)) {
            INV_LOG("%sNon-string achievement?", kMalformedEventStatus);
            continue;
        }
        INV_LOG("Adding unlocked event achievement: %s", json_string_value(achievement));
        HashedString name;
        name.InitRegistered(json_string_value(achievement));
        unlocked.push_back(name);
    }
    RecordEventStatus(flowOwned, true, event, JsonNumberToInt32(level), JsonNumberToInt32(experience));
}

// Takes the owner from the member at the moment of the call, which suits a result that needed no
// request. Answers from the service carry their own copy and go straight to RecordEventStatus.
void cInventoryManager::StoreEventStatus(bool success, HashedString event, int32_t level, int32_t experience) {
    RecordEventStatus(mFlowOwnsEventStatus, success, event, level, experience);
}

// Stores the numbers, then wakes whoever asked. The download moves on to the daily gift whatever
// the value of success, while a script gets that value through its callback.
void cInventoryManager::RecordEventStatus(bool flowOwned, bool success, HashedString event, int32_t level,
                                          int32_t experience) {
    mEventLevels[event] = level;
    mEventExperience[event] = experience;
    if (flowOwned) {
        mFlowOwnsEventStatus = false;
        // Guards against a result that comes in when no download is running, which must not start
        // the gift step.
        if (mDownloading && !mCancelled) RequestDailyGift();
        return;
    }
    auto [callback, user] = mEventStatusCallback;
    // The slot is emptied before the call, so a callback that asks for another event through
    // GetEventStatus does not have its new registration wiped afterwards.
    mEventStatusCallback = {};
    if (callback) callback(user, success);
}

// An event without a recorded status gives 0, the same as one with no experience yet.
int32_t cInventoryManager::GetWXP(HashedString event) const {
    auto found = mEventExperience.find(event);
    return found == mEventExperience.end() ? 0 : found->second;
}

int32_t cInventoryManager::GetEventLevel(HashedString event) const {
    // Uses find and not the index operator, which would create an entry; GetEventStatus takes an
    // existing entry as a status already received.
    auto found = mEventLevels.find(event);
    return found == mEventLevels.end() ? 0 : found->second;
}

bool cInventoryManager::IsAchievementUnlocked(HashedString event, HashedString achievement) const {
    auto found = mAchievements.find(event.GetHash());
    return found != mAchievements.end() &&
           std::find(found->second.begin(), found->second.end(), achievement) != found->second.end();
}

// Only the local list changes and nothing is sent. The entry lasts until the next well-formed
// status answer for the event rebuilds the list.
void cInventoryManager::SetAchievementTempUnlocked(HashedString event, HashedString achievement) {
    mAchievements[event.GetHash()].push_back(achievement);
}

// Appends to out without clearing it, so results for several events can be collected in one
// vector. An unknown event adds nothing.
void cInventoryManager::GetAllUnlockedAchievements(HashedString event, std::vector<HashedString>& out) const {
    auto found = mAchievements.find(event.GetHash());
    if (found != mAchievements.end()) out.insert(out.end(), found->second.begin(), found->second.end());
}

// --- A joining client's event level, on the host ---------------------------------------------------

void cInventoryManager::ValidateClientEventLevel(const std::string& userId) {
    OnlineNetwork& network = GetOnlineNetwork();
    const std::string event = network.GetActiveFestivalEventName();
    std::string token;
    if (!network.FindClientToken(userId, token)) {
        INV_LOG("User disconnected during Inventory validation");
    } else if (event.empty()) {
        INV_LOG("There is no active event to validate against.");
    } else {
        json_t* body = json_object();
        json_object_set_new(body, "Token", JsonString(token));
        json_object_set_new(body, "Event", JsonString(event));
        // userId is captured by value because the reference may be gone when the answer arrives.
        // The answer has its own handler, so the client's level goes to the network object and
        // does not overwrite the host's own entry in mEventLevels.
        mItemService->Post("gameevents/GLR/GetStatus", body,
                           [this, userId](const WebAnswer& answer) { OnClientEventStatusReceived(answer, userId); });
        return;
    }
    network.CompleteClientConnection(userId);
}

// Only the level is read from the answer. If the request failed or Level is not a number, no level
// is set, but the client still gets in, because the check does not decide on admission.
void cInventoryManager::OnClientEventStatusReceived(const WebAnswer& answer, const std::string& userId) {
    OnlineNetwork& network = GetOnlineNetwork();
    JsonDocument json(answer.body);
    if (answer.Arrived() && json.Parsed()) {
        const json_t* level = json.Get("Level");
        if (json_is_true(json.Get("Error")))
            INV_WARN("[Warning] The connection to the inventory server has failed. Error received.");
        else if (!json_is_number(level))
            INV_LOG("%sLevel", kMalformedEventStatus);
        else
            network.SetClientEventLevel(userId, JsonNumberToInt32(level));
    }
    network.CompleteClientConnection(userId);
}
