/*
 * Runs a local game server whose results are queued first and delivered later. Init claims a port
 * file and derives the store id from the query port; logging on or off queues callback ids, while
 * ticket and group requests queue answers. RunCallbacks hands out both queues, then pumps the
 * networking and the workshop. Tickets are accepted only after Init, LogOnAnonymous and a
 * RunCallbacks, in that order. Shutdown, which the destructor also runs, gives the port file up.
 */
#include "platform/store/gameserver.h"

#include <unistd.h>

#include <cstdlib>

#include <atomic>

#include "platform/store/registration.h"
#include "platform/store/storeworld.h"
#include "systemlib/inifile.h"
#include "systemlib/storeplatform.h"

namespace {
std::atomic<StoreGameServer*> gProcessServer{nullptr};

// These ids tag entries in mAnswers and select a listener method in RunCallbacks; they don't reach
// the callbacks in mCallbacks.
constexpr int32_t kCallbackClientApprove = 201;
constexpr int32_t kCallbackClientDeny = 202;
constexpr int32_t kCallbackClientGroupStatus = 208;

const char* DenyText(int32_t reason) {
    switch (reason) {
        case StoreGameServer::kDenyOtherServer:
            return "ticket for another server";
        case StoreGameServer::kDenyExpiredTicket:
            return "ticket expired";
        case StoreGameServer::kDenyReplayedTicket:
            return "ticket already used";
        case StoreGameServer::kDenyOtherUser:
            return "ticket of another user";
        default:
            return "invalid ticket";
    }
}
}  // namespace

StoreGameServer::~StoreGameServer() { Shutdown(); }

bool StoreGameServer::Init(uint32_t, uint16_t, uint16_t gamePort, uint16_t queryPort, int32_t, const char*) {
    // A second start would overwrite mPortFile and lose track of the first file, so Shutdown has
    // to come first.
    if (mStarted) return false;
    const char* settingsPath = std::getenv(kSettingsVariable);
    if (!settingsPath || !*settingsPath) return false;
    IniFile settings;
    if (!settings.Load(settingsPath)) return false;
    std::string registry = settings.GetValue("GAMESERVER", "registry", "");
    if (registry.empty()) return false;
    // Registry "/r" and query port 27016 give "/r/27016.port", with or without the trailing slash
    // in the settings.
    if (registry.back() != '/') registry += '/';
    const std::string portFile = registry + std::to_string(queryPort) + ".port";
    // The registration is the file's creation: exactly one live game server gets each port.
    if (!TakeRegistration(portFile, queryPort)) return false;
    // State is set only once the port is claimed, so after a failed Init Shutdown leaves the other
    // server's file alone.
    mPortFile = portFile;
    // Query port 27016 gives 90071992547436936, so servers sharing a registry start with different
    // ids.
    mSteamId = kGameServerIdBase + queryPort;
    mGamePort = gamePort;
    mQueryPort = queryPort;
    mStarted = true;
    return true;
}

void StoreGameServer::LogOnAnonymous() {
    if (mStarted) mPending.push_back(kCallbackServersConnected);
}

void StoreGameServer::LogOff() {
    if (!mLoggedOn) return;
    // Cleared at once, so tickets are refused from here on; only the callback waits for
    // RunCallbacks.
    mLoggedOn = false;
    mPending.push_back(kCallbackServersDisconnected);
}

bool StoreGameServer::BInitWorkshopForGameServer(uint32_t, const std::string& folder) {
    if (!mStarted) return false;
    mWorkshopFolder = folder;
    // An existing instance is redirected rather than replaced, which keeps pointers obtained from
    // GetUGC valid.
    if (mUGC)
        mUGC->SetRoot(folder);
    else
        mUGC = std::make_unique<LocalStoreUGC>(World(), folder);
    return true;
}

void StoreGameServer::RegisterCallback(int32_t callbackId, Callback callback, void* context) {
    mCallbacks.push_back({callbackId, callback, context});
}

void StoreGameServer::UnregisterCallbacks(void* context) {
    std::erase_if(mCallbacks, [context](const Registration& r) { return r.context == context; });
}

void StoreGameServer::RunCallbacks() {
    std::vector<int32_t> pending;
    // Swapped out so that a callback may log on or off: the new id lands in mPending and waits for
    // the next call.
    pending.swap(mPending);
    for (int32_t id : pending) {
        mLogOnAnswered = true;
        if (id == kCallbackServersConnected) {
            // The flag and the endpoint are set up before the callbacks run, so they already see a
            // logged-on server. Without a registry the log-on still succeeds, just without
            // peer-to-peer.
            mLoggedOn = true;
            const StoreWorld* world = World();
            if (world && !world->GetRegistry().empty() && !mNetworking.IsOpen())
                mNetworking.Open(world->GetRegistry(), mSteamId);
        }
        // The copy lets a callback register or unregister safely for the loop. One removed midway
        // is still called for this id, so its context must last that long.
        for (const Registration& registration : std::vector<Registration>(mCallbacks)) {
            if (registration.id == id) registration.callback(registration.context, id);
        }
    }
    std::vector<Answer> answers;
    answers.swap(mAnswers);
    for (const Answer& answer : answers) {
        // Without a listener the answers are dropped, not kept for a later one.
        if (!mListener) continue;
        if (answer.id == kCallbackClientApprove)
            mListener->OnClientApprove(answer.user, answer.other);
        else if (answer.id == kCallbackClientDeny)
            mListener->OnClientDeny(answer.user, answer.reason, DenyText(answer.reason));
        else if (answer.id == kCallbackClientGroupStatus)
            mListener->OnClientGroupStatus(answer.user, answer.other, answer.member, answer.officer);
    }
    mNetworking.RunCallbacks();
    if (mUGC) mUGC->RunCallbacks();
}

// Looked up on each call, so a world set after Init takes effect with the next request.
const StoreWorld* StoreGameServer::World() const { return mWorld ? mWorld : StoreWorld::Process(); }

bool StoreGameServer::SendUserConnectAndAuthenticate(uint32_t ip, const void* ticket, uint32_t length,
                                                     uint64_t* storeId) {
    const StoreWorld* world = World();
    if (!mStarted || !mLoggedOn || !world || !ticket || length == 0 || !storeId) return false;
    uint64_t user = 0;
    std::string nonce;
    int64_t issued = 0;
    const StoreWorld::TicketCheck check =
        world->CheckTicket(static_cast<const uint8_t*>(ticket), length, mSteamId, kStoreAppId, user, nonce, issued);
    // A malformed ticket gets no queued answer, and mLastIp keeps its earlier value.
    if (check == StoreWorld::TicketCheck::kMalformed) return false;
    mLastIp = ip;
    const int64_t now = world->Now();
    // With a lifetime of 60, a nonce issued at 100 is kept through 160 and dropped at 161.
    std::erase_if(mSeenNonces, [&](const auto& entry) { return now - entry.second > world->GetTicketLifetime(); });
    int32_t reason = 0;
    switch (check) {
        case StoreWorld::TicketCheck::kValid:
            // The user is compared before the nonce is recorded, so a ticket presented under
            // another id is not used up. The emplace then tests and records in one step.
            if (user != *storeId)
                reason = kDenyOtherUser;
            else if (!mSeenNonces.emplace(nonce, issued).second)
                reason = kDenyReplayedTicket;
            break;
        case StoreWorld::TicketCheck::kOtherServer:
            reason = kDenyOtherServer;
            break;
        case StoreWorld::TicketCheck::kExpired:
            reason = kDenyExpiredTicket;
            break;
        default:
            reason = kDenyInvalidTicket;
            break;
    }
    // The nonce is already recorded here, so a ticket counts as used even when no answer is sent.
    if (!mAnswering) return true;
    // The answer concerns the user the connection claims to be: that is whom the server asks about.
    if (reason == 0)
        mAnswers.push_back({kCallbackClientApprove, user, user, 0, false, false});
    else
        mAnswers.push_back({kCallbackClientDeny, *storeId, 0, reason, false, false});
    return true;
}

void StoreGameServer::SendUserDisconnect(uint64_t storeId) {
    mDetails.players.erase(storeId);
    mDetails.disconnected.push_back(storeId);
}

bool StoreGameServer::RequestUserGroupStatus(uint64_t user, uint64_t group) {
    const StoreWorld* world = World();
    if (!mStarted || !mLoggedOn || !world || user == 0 || group == 0) return false;
    // Membership is read now, not at delivery; later changes in the world don't alter the queued
    // answer.
    if (mAnswering)
        mAnswers.push_back({kCallbackClientGroupStatus, user, group, 0, world->IsGroupMember(user, group),
                            world->IsGroupOfficer(user, group)});
    return true;
}

bool StoreGameServer::BUpdateUserData(uint64_t user, const std::string& name, uint32_t score) {
    if (!mStarted || user == 0) return false;
    mDetails.players[user] = {name, score};
    return true;
}

StoreGameServer* StoreGameServer::Process() { return gProcessServer.load(); }
void StoreGameServer::SetProcess(StoreGameServer* server) { gProcessServer = server; }

void StoreGameServer::Shutdown() {
    // Makes a repeated call harmless, as when the destructor follows an explicit Shutdown.
    if (!mStarted) return;
    ::unlink(mPortFile.c_str());
    mPortFile.clear();
    mNetworking.Close();
    mAnswers.clear();
    mStarted = false;
    mLoggedOn = false;
}
