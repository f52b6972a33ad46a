#pragma once
// A host's network manager without a peer, for the game messages' handlers: its scripts record
// every call they get, its chat log's lines are kept, and messages reach its message channel as
// a connection's or as its own local calls. The users are client objects set up completely.
#include <gtest/gtest.h>

#include <lua.hpp>
#include <memory>
#include <string>
#include <vector>

#include "manual_clock.h"
#include "network_fixture.h"
#include "networklib/chatlimiter.h"
#include "networklib/replication/networkclientobject.h"
#include "networklib/messages/networkmessagechannel.h"
#include "simlib/entitymanager.h"
#include "simlib/luahost.h"
#include "support/bit_strings.h"
#include "support/lua_eval.h"
#include "transport/bitstream.h"
#include "transport/packet.h"
#include "transport/rakstring.h"
#include "util/hashedstring.h"

namespace gamemessagetest {

using Slot = cNetworkMessageChannel::Slot;
using testsupport::Field;

constexpr uint64_t kHostGUID = 0x1001;
constexpr uint64_t kScoutGUID = 0x2002;
constexpr uint64_t kAliceGUID = 0x3003;
constexpr uint32_t kRed = 0xFF0000FFu;  // r = 255, a = 255: {1,0,0,1} for the scripts

// Each script function the messages call records its arguments: take() returns them, one call
// per entry, and empties the record. Tables print as {a,b,...}.
constexpr const char* kRecorder = R"LUA(
calls = {}
dice_allowed = true
local function text(v)
    if type(v) ~= "table" then return tostring(v) end
    local parts = {}
    for i = 1, #v do parts[#parts + 1] = tostring(v[i]) end
    return "{" .. table.concat(parts, ",") .. "}"
end
local function recorder(name, answer)
    return function(...)
        local parts = {}
        for i = 1, select("#", ...) do parts[#parts + 1] = text((select(i, ...))) end
        calls[#calls + 1] = name .. "(" .. table.concat(parts, ",") .. ")"
        if answer then return answer() end
    end
end
for _, name in ipairs({"Networking_Say", "Networking_Talk", "Networking_SystemMessage",
        "Networking_ModOutOfDateAnnouncement", "Networking_JoinAnnouncement", "Networking_LeaveAnnouncement",
        "Networking_KickAnnouncement", "Networking_BanAnnouncement", "Networking_DeathAnnouncement",
        "Networking_ResurrectAnnouncement", "Networking_Announcement", "Networking_SkinAnnouncement",
        "Networking_RollAnnouncement", "Networking_SlashCmd", "ExecuteConsoleCommand", "WorldResetFromSim",
        "Shard_StartVote", "Shard_ReceiveVote", "Shard_StopVote", "Networking_KickMetricsEvent",
        "Networking_BanMetricsEvent"}) do
    _G[name] = recorder(name)
end
Networking_VoteAnnouncement = recorder("Networking_VoteAnnouncement", function() return "Skip the night" end)
Shard_OnDiceRollRequest = recorder("Shard_OnDiceRollRequest", function() return dice_allowed end)
GetEntityDisplayName = recorder("GetEntityDisplayName", function() return "Scout the Brave" end)
function take() local t = table.concat(calls, "; ") calls = {} return t end
)LUA";

// A message string's bits: the 16-bit length, then the bytes.
inline std::string Text(const std::string& text) {
    std::string bits = Field(text.size(), 16);
    for (const unsigned char c : text) bits += Field(c, 8);
    return bits;
}

// The bits before a message string, then the string: its length right after them, its bytes from
// the next byte boundary.
inline std::string AndText(const std::string& before, const std::string& text) {
    std::string bits = before + Field(text.size(), 16);
    while (bits.size() % 8 != 0) bits += '0';
    for (const unsigned char c : text) bits += Field(c, 8);
    return bits;
}

class HostMessages : public nettest::NetworkTest {
protected:
    void SetUp() override {
        nettest::NetworkTest::SetUp();
        if (!GetHashStringLookup()) SetHashStringLookup(&mNames);
        sim = std::make_unique<Simulation>(&shell);
        sim->CreateLuaState();
        ASSERT_EQ(luaL_dostring(sim->GetLuaState(), kRecorder), 0);
        net.SetGame(&shell);
        net.SetSimulation(sim.get());
        net.SetMyGUID(kHostGUID);
        net.SetRoles(true, false);
        net.AssumeNetworkGame(RakNet::RakNetGUID(kHostGUID), false);
        net.GetChatLog()->SetLineSink([this](int level, uint32_t channels, const char* line) {
            if (level == LOG_LEVEL_WARNING && channels == LOG_CHANNEL_GENERAL) chat.emplace_back(LineText(line));
        });
        AddUser(kHostGUID, "QU_host", "host", true);
    }
    void TearDown() override {
        net.GetChatLog()->SetLineSink({});
        // The client objects hold the simulation's player entities.
        net.ShutdownNetwork(false);
        net.SetSimulation(nullptr);
        sim.reset();
        if (GetHashStringLookup() == &mNames) SetHashStringLookup(nullptr);
        nettest::NetworkTest::TearDown();
    }

    // A user set up completely, with a player entity unless told otherwise.
    cNetworkClientObject2& AddUser(uint64_t guid, const std::string& userId, const std::string& name, bool admin,
                                   bool player = true) {
        auto object = std::make_unique<cNetworkClientObject2>(RakNet::RakNetGUID(guid));
        cNetworkClientObject2& client = net.AssignClientSlot(std::move(object));
        client.SetUserID(userId);
        client.SetNetID(NetID());
        client.SetName(name);
        client.SetServerAdmin(admin);
        client.SetLANClient(false);
        client.SetMigratingIn(false);
        client.MarkAuthenticated();
        client.GetListing().SetColour(kRed);
        if (player) client.SetPlayerEntity(sim->GetEntityManager()->CreateEntity());
        return client;
    }
    // Hands the channel a message of the slot from a connection (or as a local call).
    void Deliver(int slot, const std::string& bits, uint64_t from, bool local = false) {
        RakNet::BitStream payload;
        testsupport::Fill(payload, bits);
        RakNet::Packet packet;
        packet.guid = RakNet::RakNetGUID(from);
        packet.wasGeneratedLocally = local;
        net.GetMessageChannel().Dispatch(slot, payload, packet);
    }
    std::string Calls() { return testsupport::LuaEval(sim->GetLuaState(), "take()"); }
    // Lets the host's chat clock and the simulation's static-update ticks (a client's own guard)
    // run on until any user's chat penalty is paid. The recorder defines none of the frame's
    // script functions: the errors of their calls would stop simulated time a few frames later,
    // so they are forgotten frame by frame.
    void LetChatPenaltiesPass() {
        constexpr uint32_t kTicks = ChatLimiter::kMaxPenalty + ChatLimiter::kGrace + 1;
        clock.Advance(static_cast<double>(kTicks) / ChatLimiter::kTicksPerSecond);
        const uint32_t until = sim->GetStaticTickTime().ticks + kTicks;
        for (int frames = 0; sim->GetStaticTickTime().ticks < until && frames < 1000; ++frames) {
            ResetLuaError();
            sim->FrameUpdate(kTickLength, false);
        }
        ASSERT_GE(sim->GetStaticTickTime().ticks, until);
    }
    std::string TakeChat() {
        std::string text;
        for (const std::string& line : chat) text += (text.empty() ? "" : " | ") + line;
        chat.clear();
        return text;
    }
    uint32_t PlayerGUID(uint64_t guid) {
        return net.GetClientObjectByGUID(RakNet::RakNetGUID(guid))->GetPlayerEntity()->GetGUID();
    }

    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<Simulation> sim;
    // The host's chat clock, made before the manager that starts it.
    webtest::ManualClock clock;
    cNetworkManager net;
    std::vector<std::string> chat;

private:
    // The chat log's line after its time prefix.
    static std::string LineText(const char* line) { return std::string(line).substr(Logger::kPrefixLength); }
    HashStringLookup mNames;
};

}  // namespace gamemessagetest
