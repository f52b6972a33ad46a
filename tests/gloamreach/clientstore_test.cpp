// The client program started alone with the local store's settings and its web services on the
// fake service: the user the settings name is signed in, a script logs in with the store's ticket,
// downloads its inventory and reports it, and "+connect_lobby" reaches the store's lobbies.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "installed_client.h"
#include "support/fake_web_service.h"
#include "support/quiet_globals.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUser = "76561190000000001";
// No such lobby in a store of one process: the party logs the failed join.
constexpr const char* kLobby = "109775240917000001";

// Logs in when it starts; once the account service answered, downloads the inventory, reports each
// item and quits. Gives up (and says so) after a bound of frames rather than hanging the test.
const char* kFixtureScript = R"lua(
local account
local downloading = false
local frames = 0

local function report(format, ...) print("[fixture] " .. string.format(format, ...)) end

function Start()
    local front = RurIze:CreateEntity()
    account = front:AddAccountManager()
    report("store user %s", TheNet:GetLocalUserName())
    report("login answers '%s'", account:Login("Client Login"))
end

function OnAccountEvent(success, kind, text)
    report("account event %s %d %s", tostring(success), kind, text)
    if kind ~= 3 then return end
    if not success then
        RurIze:Quit()
        return
    end
    report("ticket held %s, token %s", tostring(account:HasSteamTicket()), account:GetToken())
    TheInventory:StartGetAllItems()
    downloading = true
end

function Update(dt)
    frames = frames + 1
    if downloading and TheInventory:HasDownloadedInventory() and not TheInventory:IsDownloadingInventory() then
        downloading = false
        -- Everyone owns the free items (id 0); the service's own are reported one by one.
        local items = TheInventory:GetFullInventory()
        report("inventory of %d", #items)
        for _, item in ipairs(items) do
            if item.item_id ~= "0" then
                report("owns %s %s modified %d", item.item_type, item.item_id, item.modified_time)
            end
        end
        report("done")
        RurIze:Quit()
    elseif frames > 20000 then
        report("gave up")
        RurIze:Quit()
    end
end

function GetActiveFestivalEventServerName() return "" end
function Networking_JoinedParty() report("joined a party") end
function DisplayError(text)
    print("Script error:\n" .. text)
    RurIze:Quit()
end
)lua";

std::string Answer(const std::string& body) {
    std::string quoted;
    for (char c : body) quoted += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": 200, "body": ")" + quoted + "\"}";
}

TEST(ClientStore, AClientStartedAloneLogsInWithItsStoreTicketAndDownloadsItsInventory) {
    testsupport::FakeWebService service;
    ASSERT_TRUE(service.Start());
    service.Script(R"({"default": )" + Answer(R"({"Error": false})") + R"(, "paths": {)" +
                   R"("/login/LoginViaSteam": [)" +
                   Answer(R"({"Error": false, "Token": "token-ada", "UserID": "QU_ada", "Username": "Ada", )"
                          R"("AnalyticsJWT": "jwt"})") +
                   R"(], "/clientitems/GLR/GetAllItems": [)" +
                   Answer(R"({"Error": false, "UserID": "QU_ada", "InventoryStateToken": "state-1", "EventHash": "", )"
                          R"("Items": [{"ItemID": 4242, "ItemType": "bellox_tail_ice", "Context": 1, "Modified": 7}], )"
                          R"("CurrencyMap": {"SKEINS": 3}})") +
                   R"(], "/clientitems/GLR/ValidateSignature": [)" + Answer(R"({"Error": false, "IsValid": true})") +
                   R"(], "/gameevents/Gloamreach/KeyValuesGetMulti": [)" + Answer(R"({"Events": {}})") + "]}}");

    const clienttest::InstalledClient installed("client_store");
    const fs::path& root = installed.root;
    std::ofstream(root / "data" / "scripts" / "main.lua") << testsupport::kQuietGlobals << kFixtureScript;
    std::ofstream(root / "store.ini") << "[STORE]\nuser = " << kUser << "\nsecret = fixture-store-secret\n"
                                      << "[USER." << kUser << "]\nname = Ada\n";
    std::string resolve;
    for (const std::string& entry : service.ResolveList()) resolve += (resolve.empty() ? "" : ", ") + entry;
    std::ofstream(root / "web.ini") << "[WEB_SERVICES]\nlogin_url = " << service.Base("login.test")
                                    << "\nitem_service_url = " << service.Base("items.test")
                                    << "\nevent_service_url = " << service.Base("events.test")
                                    << "\nlobby_url = " << service.Base("lobby.test")
                                    << "\nlobby_content_url = " << service.Base("content.test") << "/"
                                    << "\nca_file = " << service.CaFile() << "\nresolve = " << resolve
                                    << "\n[METRICS]\nurl = " << service.Base("items.test") << "/metrics/write\n";

    int code = -1;
    std::string log;
    ASSERT_TRUE(installed.Run({"+connect_lobby", kLobby},
                              {{"GLR_STORE_SETTINGS", (root / "store.ini").string()},
                               {"GLR_WEB_SERVICES_SETTINGS", (root / "web.ini").string()}},
                              code, log));
    EXPECT_EQ(code, 0) << log;
    for (const char* problem : {"Script error", "LUA ERROR", "gave up"})
        EXPECT_EQ(log.find(problem), std::string::npos) << problem << "\n" << log;

    // Signed in as the settings' user: its storage folder, its name; the login waits for its ticket.
    EXPECT_NE(log.find(std::string("SteamID: ") + kUser), std::string::npos) << log;
    EXPECT_TRUE(fs::is_directory(root / "storage" / "Gloamreach" / kUser / "client_save")) << log;
    EXPECT_NE(log.find("[fixture] store user Ada"), std::string::npos) << log;
    EXPECT_NE(log.find("[fixture] login answers ''"), std::string::npos) << log;
    EXPECT_NE(log.find("[Steam] Got Auth Session Ticket"), std::string::npos) << log;
    EXPECT_NE(log.find("[fixture] account event true 3 Success"), std::string::npos) << log;
    EXPECT_NE(log.find("[fixture] ticket held true, token token-ada"), std::string::npos) << log;
    EXPECT_NE(log.find("[fixture] owns bellox_tail_ice 4242 modified 7"), std::string::npos) << log;
    EXPECT_NE(log.find("[fixture] done"), std::string::npos) << log;
    // "+connect_lobby" went to the party once the game ran: this store has no such lobby.
    EXPECT_NE(log.find(std::string("[Steam] Failed to join party '") + kLobby + "'"), std::string::npos) << log;

    // The service saw the ticket login (the store's ticket as upper-case hex) and the item download
    // with the token it gave.
    std::vector<std::string> paths;
    std::string loginBody, itemsBody;
    for (const auto& request : service.Requests()) {
        paths.push_back(request.path);
        if (request.path == "/login/LoginViaSteam") loginBody = request.body;
        if (request.path == "/clientitems/GLR/GetAllItems") itemsBody = request.body;
    }
    EXPECT_TRUE(std::regex_search(loginBody, std::regex(R"("SteamTicket": "01[0-9A-F]{152}")"))) << loginBody;
    EXPECT_NE(loginBody.find(R"("FriendlyHostDescriptor": "Client Login")"), std::string::npos) << loginBody;
    EXPECT_NE(itemsBody.find(R"("ClientToken": "token-ada")"), std::string::npos) << itemsBody;
    fs::remove_all(root);
}

}  // namespace
