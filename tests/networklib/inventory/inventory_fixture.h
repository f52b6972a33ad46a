#pragma once
// The inventory manager over the fake web service and a temporary storage root: the account
// signed in as QU_hero (offline id OU_76561198000000077), a network manager stand-in that records
// what the inventory asks of it, the item-drop and purchase managers, and a name lookup that
// knows the test's item types.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../fake_online_network.h"
#include "../web_fixture.h"
#include "networklib/web/accountclient.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/inventory/itemdropmanager.h"
#include "networklib/inventory/itempurchasemanager.h"
#include "support/test_support.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/storeplatform.h"
#include "transport/bitstream.h"

namespace invtest {

constexpr const char* kUser = "QU_hero";
constexpr const char* kToken = "token-hero";
constexpr const char* kOfflineUser = "OU_76561198000000077";
// A client of a host.
constexpr const char* kScout = "QU_scout";

// The network manager as the inventory sees it: the test sets the answers and reads the calls.
class InventoryNetwork : public webtest::FakeOnlineNetwork {
public:
    std::string GetActiveFestivalEventName() override { return activeEvent; }
    void CallScriptFunction(const char* name, const std::string& text) override {
        scriptCalls.emplace_back(name, text);
    }
    bool FindClientToken(const std::string& userId, std::string& token) const override {
        auto client = clientTokens.find(userId);
        if (client == clientTokens.end()) return false;
        token = client->second;
        return true;
    }
    void SetClientEventLevel(const std::string& userId, int32_t level) override {
        if (clientTokens.count(userId)) eventLevels[userId] = level;
    }
    void CompleteClientConnection(const std::string& userId) override { completed.push_back(userId); }
    void SendItemOpened(uint64_t itemId) override { openedNotices.push_back(itemId); }
    std::string GetLocalUserID() const override { return localUserId; }
    bool SendToHost(const RakNet::BitStream& message) override {
        toHost.push_back(Copy(message));
        return hostAccepts;
    }
    ClientSend SendToClient(const std::string& userId, const RakNet::BitStream& message) override {
        if (!clientTokens.count(userId)) return ClientSend::kNoClient;
        toClients.emplace_back(userId, Copy(message));
        return ClientSend::kSent;
    }
    bool GetClientEventLevel(const std::string& userId, uint16_t& level) const override {
        if (!clientTokens.count(userId)) return false;
        auto found = eventLevels.find(userId);
        level = found == eventLevels.end() ? 0 : static_cast<uint16_t>(found->second);
        return true;
    }
    bool FindReadyClient(const RakNet::RakNetGUID& sender, std::string& userId) const override {
        auto found = readyClients.find(sender.g);
        if (found == readyClients.end()) return false;
        userId = found->second;
        return true;
    }
    bool IsClientConnected(const std::string& userId) const override { return clientTokens.count(userId) != 0; }
    void PushClientPlayerEvent(const std::string& userId, const char* event) override {
        playerEvents.emplace_back(userId, event);
    }
    bool HasLocalPlayerForDrops() const override { return localPlayer; }
    void SendGiftReceipt(RakNet::BitStream& stream) override { giftReceipts.push_back(Copy(stream)); }
    void SendInventoryNotification(const std::string& userId, RakNet::BitStream& stream) override {
        notifications.emplace_back(userId, Copy(stream));
    }

    // The bytes of a stream (its last byte's unused bits are 0).
    static std::vector<uint8_t> Copy(const RakNet::BitStream& stream) {
        return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
    }

    std::string activeEvent;
    std::map<std::string, std::string> clientTokens;
    std::vector<std::pair<std::string, std::string>> scriptCalls;
    std::map<std::string, int32_t> eventLevels;
    std::vector<std::string> completed;
    std::vector<uint64_t> openedNotices;
    std::string localUserId = kUser;
    bool hostAccepts = true;
    bool localPlayer = false;
    std::map<uint64_t, std::string> readyClients;
    std::vector<std::vector<uint8_t>> toHost;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> toClients;
    std::vector<std::pair<std::string, std::string>> playerEvents;
    std::vector<std::vector<uint8_t>> giftReceipts;
    std::vector<std::pair<std::string, std::vector<uint8_t>>> notifications;
};

class StoreUserStub : public StoreUser {
public:
    uint64_t GetUserId() override { return 76561198000000077ull; }
};

// One scripted answer of the fake service.
inline std::string Reply(const std::string& body, int status = 200) {
    json_t* text = json_string(body.c_str());
    const std::string encoded = DumpJson(text);
    json_decref(text);
    return R"({"status": )" + std::to_string(status) + R"(, "body": )" + encoded + "}";
}

// Made before the request manager's worker starts and gone only after it stopped: the worker
// logs too.
struct CapturedLog {
    testsupport::LogCapture log;
};

class InventoryTest : protected CapturedLog, public webtest::WebServicesTest {
protected:
    InventoryTest() {
        SetHashStringLookup(&names);
        for (const char* type : {"hat", "scarf", "boots", "cape", "set_hero", "festival_winter", "smile"})
            Register(type);
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(dir.Path());
        PersistentStorage::CreateUserFolders();
        SetStoreUser(&storeUser);
        GetAccountClient().Init(AccountStartup());
        GetAccountClient().SetLoggedIn(kUser, kToken);
        network.online = true;
        inventory = std::make_unique<cInventoryManager>();
    }
    ~InventoryTest() override {
        inventory.reset();
        GetAccountClient().LogOut();
        SetStoreUser(nullptr);
        PersistentStorage::ResetState();
        SetHashStringLookup(nullptr);
    }

    static HashedString Register(const char* name) {
        HashedString type;
        type.InitRegistered(name);
        return type;
    }
    static HashedString Type(const char* name) { return HashedString(name); }
    static InventoryItem Item(uint64_t id, const char* type, int32_t context, float modified = 0.0f) {
        InventoryItem item;
        item.itemId = id;
        item.itemType = HashedString(type);
        item.context = context;
        item.modified = modified;
        return item;
    }
    // The local entries' types and contexts, "type:context" in list order, derived ones left out.
    std::vector<std::string> Listed() const {
        std::vector<std::string> out;
        for (const InventoryItem& item : inventory->GetItems())
            if (!item.derived)
                out.push_back(std::string(item.itemType.GetString()) + ":" + std::to_string(item.context));
        return out;
    }
    // The answers of each path, in turn (the last repeats).
    void Answers(const std::map<std::string, std::vector<std::string>>& paths) {
        std::string script = R"({"paths": {)";
        bool firstPath = true;
        for (const auto& [path, replies] : paths) {
            script += (firstPath ? "\"" : ", \"") + path + "\": [";
            firstPath = false;
            for (size_t i = 0; i < replies.size(); ++i) script += (i ? ", " : "") + replies[i];
            script += "]";
        }
        script += R"(}, "default": {"status": 404, "body": "{}"}})";
        webtest::Service().Script(script);
    }
    // The item-list answer of the hero with the items (a JSON array text).
    static std::string ItemListAnswer(const std::string& items, const std::string& extra = "") {
        return R"({"Error": false, "UserID": "QU_hero", "InventoryStateToken": "state-1", "EventHash": "ev-1", )" +
               extra + R"("Items": )" + items + "}";
    }
    // The item service accepts the skins signature; the chain that would follow is stopped.
    void AcceptSkins() {
        Answers({{"/clientitems/GLR/ValidateSignature", {Reply(R"({"Error": false, "IsValid": true})")}}});
        inventory->ValidateSkinsSignature();
        ASSERT_TRUE(Pump([&] { return inventory->GetSkinsDataset().IsAccepted(); }));
        inventory->CancelGetAllItems();
        // The prices were asked already; their answer is dropped.
        ASSERT_TRUE(webtest::Service().WaitForRequests(2));
        webtest::Service().ClearRequests();
        log.Clear();
    }
    // The paths the fake service received, in order.
    static std::vector<std::string> Paths() {
        std::vector<std::string> paths;
        for (const auto& request : webtest::Service().Requests()) paths.push_back(request.path);
        return paths;
    }
    std::string ClientFile(const std::string& name) const {
        return testsupport::ReadFile(PersistentStorage::GetClientSavePath() + name);
    }
    void WriteClientFile(const std::string& name, const std::string& text) const {
        std::ofstream(PersistentStorage::GetClientSavePath() + name, std::ios::binary | std::ios::trunc) << text;
    }
    bool HasClientFile(const std::string& name) const {
        return std::filesystem::exists(PersistentStorage::GetClientSavePath() + name);
    }

    HashStringLookup names;
    testsupport::TempDir dir;
    PersistentStorage storage;
    StoreUserStub storeUser;
    InventoryNetwork network;
    ItemPurchaseManager purchases;
    ItemDropManager drops;
    std::unique_ptr<cInventoryManager> inventory;
};

}  // namespace invtest
