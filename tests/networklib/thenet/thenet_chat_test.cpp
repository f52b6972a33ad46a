// TheNet's binding table against its index, the client chat limiter, and the chat, announcement,
// dice, vote and world-request methods as the messages they put on the channel (a secondary's
// world requests over a real link to its master).
#include <gtest/gtest.h>

#include <lua.hpp>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../game_messages_fixture.h"
#include "../shard_fixture.h"
#include "support/flavour_scope.h"
#include "support/lua_eval.h"
#include "networklib/Shard/shardmanager.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/web/accountclient.h"
#include "../web_fixture.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/networkowner.h"
#include "simlib/luahost.h"
#include "simlib/scriptglobals.h"
#include "simlib/ticktime.h"
#include "simlib/webservices.h"
#include "systemlib/storeplatform.h"

using namespace gamemessagetest;

namespace {

TEST(TheNetTable, HoldsEveryNameOfTheIndexOnceInItsOrder) {
    // The count is pinned so that adding or dropping a method fails here first. The loop then asks
    // for each name's position by lookup and compares it with where the row really stands, so a
    // name present twice fails at one of its two rows.
    const std::span<const NetworkLuaProxy::Method> methods = NetworkLuaProxy::Methods();
    ASSERT_EQ(methods.size(), 215u);
    // Keyed by the function pointer, so names bound to the same operation gather under one key, in
    // the order the table lists them.
    std::map<int (*)(NetworkLuaProxy&, lua_State*), std::vector<std::string>> byOperation;
    for (size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(NetworkLuaProxy::TablePosition(methods[i].name), i) << methods[i].name;
        byOperation[methods[i].member].push_back(methods[i].name);
    }
    // Two pairs share an operation; every other name has its own.
    std::set<std::vector<std::string>> shared;
    for (const auto& [operation, names] : byOperation)
        if (names.size() > 1) shared.insert(names);
    // The inner vectors keep table order, so this also fixes which name of a pair comes first:
    // GetIsServer has to stand before GetIsMasterSimulation for the sets to match.
    const std::set<std::vector<std::string>> expected = {{"GetIsServer", "GetIsMasterSimulation"},
                                                          {"GetServerPVP", "GetPVPEnabled"}};
    EXPECT_EQ(shared, expected);
}

TEST(ChatLimiter, AcceptsByTheTicksOfThePenalty) {
    // How the steps run: the line at 105 is accepted and leaves a penalty of 6, so 110, five ticks
    // later, is refused. 112 is seven ticks after 105, passes and raises the penalty to 12. By 150
    // the quiet spell has cleared it to 0. A refused line moves neither the last tick nor the
    // penalty; had 110 counted as the last line, 112 would fall inside the window.
    ChatLimiter limiter;
    const struct {
        uint32_t tick;
        bool accepted;
        uint32_t penalty;
    } steps[] = {{100, true, 0}, {105, true, 6}, {110, false, 6}, {112, true, 12}, {150, true, 0}};
    for (const auto& step : steps) {
        EXPECT_EQ(limiter.Accept(step.tick), step.accepted) << step.tick;
        EXPECT_EQ(limiter.penalty, step.penalty) << step.tick;
    }
    // Ten quick lines from the start, each as soon as the penalty allows: the penalty stops at two
    // seconds.
    ChatLimiter quick;
    uint32_t tick = 1;
    for (int i = 0; i < 12; ++i) {
        ASSERT_TRUE(quick.Accept(tick));
        // The penalty grows by one step per accepted line for the first nine rounds (i = 0 to 8)
        // and sits at the maximum from the tenth on. The remaining rounds show that it stays
        // there.
        EXPECT_EQ(quick.penalty, i < 9 ? (i + 1) * ChatLimiter::kStep : ChatLimiter::kMaxPenalty) << i;
        // One tick past the penalty, counted from the last accepted line, is soon enough to pass
        // and still quick enough to raise the penalty again.
        tick = quick.last + quick.penalty + 1;
    }
    // A fresh guard lets its first line through even at tick 0, and only that one.
    ChatLimiter fresh;
    EXPECT_TRUE(fresh.Accept(0));
    EXPECT_FALSE(fresh.Accept(0));
    // Near the end of the tick range the window does not wrap round.
    ChatLimiter late{UINT32_MAX - 3, 10};
    EXPECT_FALSE(late.Accept(UINT32_MAX));
}

// A Network component owned by one connection, under a fixed network id.
class OwnedNetwork : public cComponent, public NetworkOwner {
public:
    OwnedNetwork(uint64_t owner, uint64_t id) : mOwner(owner), mId(id) {}
    uint32_t ComponentID() const override { return componentids::kNetwork; }
    const char* GetName() const override { return "Network"; }
    // The owner may change after construction, while the network id stays as given.
    void SetOwner(uint64_t owner) override { mOwner = owner; }
    uint64_t GetOwner() const override { return mOwner; }
    uint64_t GetNetworkID() const override { return mId; }
    // Sleep masks play no part in these tests: a set mask is dropped and the getter reports 0.
    void SetNetSleepMask(bool, uint64_t) override {}
    uint64_t GetNetSleepMask() const override { return 0; }
    bool IsRelevantToClient(uint64_t) const override { return true; }

private:
    uint64_t mOwner;
    uint64_t mId;
};

// A host's TheNet over the game messages' fixture; every message the channel is asked to send is
// kept as "slot route bits" (route: local, all, others, to, except, shard).
class TheNetMessages : public HostMessages {
protected:
    void SetUp() override {
        // The base fixture goes first, since the Lua binding is installed into the simulation it
        // provides.
        HostMessages::SetUp();
        cNetworkManager::SetInstance(&net);
        NetworkLuaProxy::Install(sim.get());
        net.GetMessageChannel().SetObserver([this](const cNetworkMessageChannel::Sent& message) {
            // The order of the tests matters. A shard message is named first whatever its other
            // flags are; a broadcast with an assigned target means everyone but that target, with
            // or without the local call; a target without broadcast is a plain send; and with none
            // of these the message runs locally.
            const char* route = message.shard                                  ? "shard"
                                : message.broadcast && message.invokeLocal      ? (message.target.IsAssigned() ? "except" : "all")
                                : message.broadcast                             ? (message.target.IsAssigned() ? "except" : "others")
                                : message.target.IsAssigned() ? "to"
                                                              : "local";
            sent.push_back(std::to_string(message.slot) + " " + route + " " + testsupport::Bits(message.payload));
        });
    }
    void TearDown() override {
        // The observer captures this fixture, so it is taken off before the base tears down.
        // Messages sent during that teardown are then no longer recorded.
        net.GetMessageChannel().SetObserver({});
        HostMessages::TearDown();
        cNetworkManager::SetInstance(nullptr);
    }
    std::string Run(const std::string& chunk) {
        lua_State* L = sim->GetLuaState();
        // Zero means that the chunk loaded and ran, and the result is an empty string. Otherwise
        // the error message is copied before it is popped, as the pointer from lua_tostring
        // belongs to the Lua stack value. Tests compare with an empty string, so a failure prints
        // the Lua error.
        if (luaL_dostring(L, chunk.c_str()) == 0) return "";
        std::string error = lua_tostring(L, -1);
        lua_pop(L, 1);
        return error;
    }
    // Empties the record as it returns it, so each expectation sees just the messages sent since
    // the previous Take.
    std::vector<std::string> Take() { return std::exchange(sent, {}); }
    // Makes this process a client of the fixture's host (as the scout's connection).
    void BecomeClient() {
        // The first flag is the host's role and the second the client's. After this the host is
        // another connection, so TheNet's methods take their client branch.
        net.SetRoles(false, true);
        net.AssumeNetworkGame(RakNet::RakNetGUID(kAliceGUID), false);
    }
    // Lets the simulation's static-update tick move on (a script error of an earlier test would
    // have stopped simulated time: the error countdown is the process's).
    void NextTick() {
        ResetLuaError();
        const uint32_t before = sim->GetStaticTickTime().ticks;
        // One and a half tick lengths carry the simulation over a tick boundary without depending
        // on an exact floating-point sum. The assertion below checks that the tick really moved;
        // on failure it leaves just this helper, not the calling test.
        sim->FrameUpdate(kTickLength * 1.5f, false);
        ASSERT_GT(sim->GetStaticTickTime().ticks, before);
    }
    // The script global names an Entity handle of the user's player; with networkId, the player
    // gets a Network component owned by the user's connection.
    void NamePlayer(uint64_t guid, const char* global, uint64_t networkId = 0) {
        Entity* player = net.GetClientObjectByGUID(RakNet::RakNetGUID(guid))->GetPlayerEntity();
        if (networkId) {
            // The entity is given a bare pointer, and the vector keeps the component alive for it.
            // Moving the unique_ptr when the vector grows doesn't move the component itself.
            networks.push_back(std::make_unique<OwnedNetwork>(guid, networkId));
            player->AddComponent(networks.back().get());
        }
        lua_State* L = sim->GetLuaState();
        LuaBinder<EntityLuaProxy>::Push(L, new EntityLuaProxy(player));
        lua_setglobal(L, global);
    }

    // Messages in the order they were sent, each in the form that Line() builds for the expected
    // values.
    std::vector<std::string> sent;
    // Outlive the simulation's entities (the fixture's TearDown ends them).
    std::vector<std::unique_ptr<OwnedNetwork>> networks;
};

std::string Line(int slot, const char* route, const std::string& bits) {
    return std::to_string(slot) + " " + route + " " + bits;
}

TEST_F(TheNetMessages, SayIsSpokenForTheHostAndWhispersStayInTheWorld) {
    net.GetShardManager().SetRole(cShardManager::kMaster);
    // What the host sends is the text followed by the user id of the speaker, here the host
    // itself.
    const std::string say = Text("hi") + Text("QU_host");
    ASSERT_EQ(Run("TheNet:Say('hi') TheNet:Say('hi', true)"), "");
    // The plain line goes to the host's own world and to the other shards, the whisper to the
    // world alone. Eight flag bits follow the line when a flag is set and are left out otherwise:
    // Say's second argument sets the first bit, and its third, used by the client below, sets the
    // second.
    EXPECT_EQ(Take(), (std::vector<std::string>{Line(21, "all", say), Line(21, "shard", say),
                                                Line(21, "all", say + "10000000")}));
    // Apart from the messages, speaking on the host also reaches the script function of this name.
    EXPECT_NE(Calls().find("Networking_Say"), std::string::npos);

    // A client sends its line without a sender, to its host only, as its limiter lets it: its
    // first even at tick 0, and not another right after it.
    BecomeClient();
    ASSERT_EQ(Run("TheNet:Say('yo', false, true) TheNet:Say('again')"), "");
    EXPECT_EQ(Take(), std::vector<std::string>{Line(21, "to", Text("yo") + "01000000")});
    // A single tick later the penalty of the first line still covers the new one, so nothing is
    // sent and no Lua error is raised either.
    NextTick();
    ASSERT_EQ(Run("TheNet:Say('again')"), "");
    EXPECT_EQ(Take(), std::vector<std::string>{});
}

TEST_F(TheNetMessages, TheHostFiltersEmojiByTheSendersOwnership) {
    // The account client is the process's, made on first use with the login address of that
    // moment: the inventory's installation makes it, and the web tests that follow expect it to
    // speak to the fake service.
    const WebServiceSettings saved = GetWebServiceSettings();
    GetWebServiceSettings().loginURL = webtest::Service().Base("login.test");
    GetAccountClient();
    GetWebServiceSettings() = saved;

    cInventoryManager inventory;
    InstallInventoryManager(&inventory);
    // Item "hat" unlocks the emoji named "heart", whose character form is "<3".
    inventory.AddEmoji("hat", "heart", "<3");
    // Both users get an inventory record, but the hat goes to the host alone. The two lines
    // therefore differ in ownership and not in whether a record exists.
    inventory.CreateClientRecords("QU_host", false);
    inventory.CreateClientRecords("OU_scout", false);
    inventory.AddClientItem("QU_host", HashedString("hat"));
    AddUser(kScoutGUID, "OU_scout", "scout", false);
    ASSERT_EQ(Run("TheNet:Say(':heart: <3')"), "");
    // The scout's line comes to the host in the client form (the host's guard takes no line at
    // the world's first tick).
    NextTick();
    // The delivered line carries no sender. The host finds the user from the connection it came
    // over, which is why OU_scout appears in the messages it sends on.
    Deliver(Slot::SLOT_SAY, Text(":heart: <3"), kScoutGUID);
    // The manager is a local of this test, so it is withdrawn before it goes out of scope.
    InstallInventoryManager(nullptr);
    // An owner's ":heart:" becomes "<3", and a typed "<3" stays. For the scout, who lacks the
    // item, it works the other way round: the name is left as text and a typed "<3" is turned back
    // into ":heart:".
    const std::string own = Text("<3 <3") + Text("QU_host");
    const std::string scouts = Text(":heart: :heart:") + Text("OU_scout");
    EXPECT_EQ(Take(), (std::vector<std::string>{Line(21, "all", own), Line(21, "shard", own),
                                                Line(21, "all", scouts), Line(21, "shard", scouts)}));
}

TEST_F(TheNetMessages, TalkerAndAnnouncementsReadTheEntitysOwner) {
    AddUser(kScoutGUID, "OU_scout", "scout", false);
    // The scout's player has a Network component, the host's has none. The two globals make the
    // networked and the unnetworked case of each method below.
    NamePlayer(kScoutGUID, "Scout", 0x77);
    NamePlayer(kHostGUID, "Unnetworked");
    const std::string id = testsupport::Field(0x77, 64);
    // The third call yields no message: without a network id there is nothing to tell the
    // receivers who is talking.
    ASSERT_EQ(Run("TheNet:Talker('boo', Scout) TheNet:Talker('boo', Scout, 2.5, 7, 'loud') "
                  "TheNet:Talker('boo', Unnetworked)"),
              "");
    // After the id and the text come three presence bits, each followed by its value when set.
    // 0x40200000 is 2.5 as a 32-bit float. The last text is spelled out because its characters
    // start on a byte boundary: 64 + 40 + 33 + 33 + 1 bits, then 16 for the length, make 187, so
    // five zero bits pad it to 192.
    EXPECT_EQ(Take(), (std::vector<std::string>{
                          Line(22, "others", id + Text("boo") + "000"),
                          Line(22, "others", id + Text("boo") + "1" + testsupport::Field(0x40200000, 32) + "1" +
                                                 testsupport::Field(7, 32) + "1" + testsupport::Field(4, 16) +
                                                 "00000" + Text("loud").substr(16))}));

    const std::string red = testsupport::Field(kRed, 32);
    // The third argument leaves out the connection that owns the entity, and the fifth keeps the
    // announcement off the other shards. The second call sets neither and so goes out twice.
    ASSERT_EQ(Run("TheNet:Announce('hi', Scout, true, 'day', true) TheNet:Announce('hi', Scout) "
                  "TheNet:Announce('plain', Unnetworked, true, 7, true)"),
              "");
    // A player without a Network component has no owner, so there is nobody to leave out ("all"
    // despite the third argument) and no colour is added. The number 7 is not taken as a type: an
    // empty text goes out in its place.
    EXPECT_EQ(Take(), (std::vector<std::string>{Line(17, "except", Text("hi") + Text("day") + red),
                                                Line(17, "all", Text("hi") + Text("") + red),
                                                Line(17, "shard", Text("hi") + Text("") + red),
                                                Line(17, "all", Text("plain") + Text(""))}));
    // The resurrection puts nothing on the channel, as its entity has no Network component.
    ASSERT_EQ(Run("TheNet:AnnounceDeath('fell', Scout) TheNet:AnnounceResurrect('rose', Unnetworked)"), "");
    EXPECT_EQ(Take(), (std::vector<std::string>{Line(15, "all", Text("fell") + red),
                                                Line(15, "shard", Text("fell") + red)}));
}

TEST_F(TheNetMessages, AnnouncementsAndTheirEmptyCases) {
    // Without an entity the announcement goes out with no colour. A death with an empty text is
    // not sent at all.
    ASSERT_EQ(Run("TheNet:Announce('dawn', nil, nil, 'day', true) TheNet:AnnounceDeath('', nil)"), "");
    EXPECT_EQ(Take(), std::vector<std::string>{Line(17, "all", Text("dawn") + Text("day"))});
    ASSERT_EQ(Run("TheNet:SystemMessage('storm') TheNet:AnnounceVoteResult(3, 'OU_scout', true) "
                  "TheNet:AnnounceVoteResult(4, nil, false)"),
              "");
    // A passed vote names its target after the vote's number. A failed one uses a slot of its own
    // and carries the number alone.
    const std::string passed = testsupport::Field(3, 32) + Text("OU_scout");
    const std::string failed = testsupport::Field(4, 32);
    EXPECT_EQ(Take(), (std::vector<std::string>{Line(23, "all", Text("storm")), Line(23, "shard", Text("storm")),
                                                Line(29, "all", passed), Line(29, "shard", passed),
                                                Line(30, "all", failed), Line(30, "shard", failed)}));
    // A non-entity in place of the entity raises the type error naming Entity.
    EXPECT_NE(Run("TheNet:Talker('boo', io.stdout)").find("Entity expected"), std::string::npos);
}

TEST_F(TheNetMessages, DiceAndVotesGoToTheHost) {
    ASSERT_EQ(Run("TheNet:DiceRoll(6)"), "");
    EXPECT_EQ(Take(), std::vector<std::string>{});  // no local player
    net.SetLocalPlayerEntity(net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID))->GetPlayerEntity());
    // Covers the limits and the change of width. Zero sides become 100 and a missing count becomes
    // 1; 20000 sides with 50 dice are cut to 10000 and 10; 127 and 128 lie on either side of the
    // switch from the short to the long field.
    ASSERT_EQ(Run("TheNet:DiceRoll(0) TheNet:DiceRoll(20000, 50) TheNet:DiceRoll(127) TheNet:DiceRoll(128, 2)"), "");
    net.SetLocalPlayerEntity(nullptr);
    const std::vector<std::string> dice = Take();
    // The sides as the integer-range field writes them (7 bits below 128, else 15), the count only
    // above 1.
    const auto roll = [](uint16_t sides, uint8_t count) {
        RakNet::BitStream out;
        // The leading bit tells the reader which range follows, and both ends have to use the same
        // range, since the field's width comes from it.
        out.Write(sides > 127);
        out.WriteBitsFromIntegerRange<uint16_t>(sides, 0, sides > 127 ? 32767 : 127);
        if (count > 1) out.Write(count);
        return Line(20, "local", testsupport::Bits(out));
    };
    const std::vector<std::string> expected = {roll(100, 1), roll(10000, 10), roll(127, 1), roll(128, 2)};
    // Checks the helper itself against bits written by hand. Otherwise a change in the range
    // writer would alter both sides of the comparison below and go unnoticed.
    EXPECT_EQ(roll(127, 1), Line(20, "local", "0" + testsupport::Field(127, 7)));
    // The host's own rolls run locally and announce their results: only the requests count here.
    std::vector<std::string> requests;
    for (const std::string& line : dice)
        if (line.rfind("20 local", 0) == 0) requests.push_back(line);
    EXPECT_EQ(requests, expected);

    // An empty target counts as none, so the first two calls cover a vote without and with a
    // target.
    ASSERT_EQ(Run("TheNet:StartVote(5, '') TheNet:StartVote(5, 'OU_x') TheNet:StopVote() TheNet:Vote(2)"), "");
    std::vector<std::string> votes;
    // Keeps messages whose slot has two digits and begins with 2 and whose route is local. That
    // drops what the host sends on while it handles these requests.
    for (const std::string& line : Take())
        if (line.rfind("2", 0) == 0 && line.find(" local ") == 2) votes.push_back(line);
    // Compared as a prefix: the vote's number, then the bit saying that a target follows. The
    // target's own bits are not checked.
    const std::string withTarget = Line(26, "local", testsupport::Field(5, 32) + "1");
    ASSERT_EQ(votes.size(), 4u);
    EXPECT_EQ(votes[0], Line(26, "local", testsupport::Field(5, 32)));
    EXPECT_EQ(votes[1].substr(0, withTarget.size()), withTarget);
    EXPECT_EQ(votes[2], Line(27, "local", ""));
    EXPECT_EQ(votes[3], Line(28, "local", testsupport::Field(2, 8)));
}

TEST_F(TheNetMessages, HostOnlyMethodsOnAClientSendAndReadNothing) {
    BecomeClient();
    // Bad arguments would raise errors if they were read.
    ASSERT_EQ(Run("TheNet:Talker({}) TheNet:SystemMessage({}) TheNet:Announce({}) TheNet:AnnounceDeath({}) "
                  "TheNet:AnnounceResurrect({}) TheNet:AnnounceVoteResult({}) "
                  "TheNet:SendWorldRollbackRequestToServer({}) TheNet:SetLobbyCharacter({}) "
                  "TheNet:SpawnSeamlessPlayerReplacement({})"),
              "");
    EXPECT_EQ(Take(), std::vector<std::string>{});
}

TEST_F(TheNetMessages, WorldRequests) {
    // The host runs the script function directly. An explicit 0 is passed on as 0, while a missing
    // count becomes 1, so the two must not be treated alike.
    ASSERT_EQ(Run("function WorldRollbackFromSim(n) rolled = n end TheNet:SendWorldRollbackRequestToServer(0) "
                  "assert(rolled == 0) TheNet:SendWorldRollbackRequestToServer() assert(rolled == 1)"),
              "");
    // A secondary asks its master instead (nothing without a link).
    net.GetShardManager().SetRole(cShardManager::kSecondary);
    // The unset global shows that a secondary does not fall back to rolling back its own world
    // when the request cannot travel.
    ASSERT_EQ(Run("rolled = nil TheNet:SendWorldRollbackRequestToServer(3) assert(rolled == nil)"), "");
    net.GetShardManager().SetRole(cShardManager::kDisabled);
    ASSERT_EQ(Run("TheNet:SendRemoteExecute(nil)"), "");
    EXPECT_TRUE(log.Contains("Failed to send RemoteExecution, invalid parameter"));
    EXPECT_EQ(Take(), std::vector<std::string>{});
    // The coordinates are optional: the first message carries them as two 32-bit floats
    // (0x3F800000 is 1.0, 0x40000000 is 2.0), the second ends after the text. A number in place of
    // the command is taken as its text, "42".
    ASSERT_EQ(Run("TheNet:SendRemoteExecute('c_spawn()', 1, 2) TheNet:SendRemoteExecute(42)"), "");
    EXPECT_TRUE(log.Contains("SendRemoteExecute(c_spawn(), 1.000000, 2.000000)"));
    EXPECT_TRUE(log.Contains("SendRemoteExecute(42)"));
    const std::vector<std::string> remote = Take();
    ASSERT_EQ(remote.size(), 2u);
    EXPECT_EQ(remote[0], Line(12, "local",
                              Text("c_spawn()") + testsupport::Field(0x3F800000, 32) + testsupport::Field(0x40000000, 32)));
    EXPECT_EQ(remote[1], Line(12, "local", Text("42")));
}

// The master of a cluster, running before the world under test reads its settings: a secondary
// whose shard link reaches that master.
struct LinkedSecondaryProcess {
    LinkedSecondaryProcess() {
        master.ConfigureMaster();
        master.Start();
        // The document needs the port of the running master, so it can be made only after Start().
        // That is why the member is a pointer filled here and not built with the others.
        settings = std::make_unique<nettest::SettingsDocuments>(
            "", "[SHARD]\nshard_enabled = true\nis_master = false\nid = 2\nname = Caves\nmaster_ip = 127.0.0.1"
                "\nmaster_port = " + std::to_string(master.LinkPort()) + "\ncluster_key = key\n");
    }
    // Declared ahead of the flavour scope, so the master object is constructed before the process
    // flavour is switched. Members go in reverse order, which leaves the master until last.
    shardtest::World master;
    testsupport::FlavourScope flavour{ProcessFlavour::DedicatedServer};
    std::unique_ptr<nettest::SettingsDocuments> settings;
};

// The order of the bases matters. LinkedSecondaryProcess is constructed first, so the settings are
// in place when the messages fixture is built and set up, and it is destroyed last, so the master
// outlives the world linked to it.
class TheNetOnASecondary : public LinkedSecondaryProcess, public TheNetMessages {
protected:
    void SetUp() override {
        TheNetMessages::SetUp();
        cShardManager& shards = net.GetShardManager();
        shards.SetWorldDataComponent(&worldData);
        shards.StartShardMode(false);
        shards.OnServerStarted();
        ASSERT_EQ(shards.GetRole(), cShardManager::kSecondary);
        // Waits for both ends. The secondary may see its link as up before the master has entered
        // it in its table, and the tests need the master ready to take requests. Find() may give
        // null until then, hence the check before the state is read.
        ASSERT_TRUE(Until([&] {
            const ShardRecord* record = master.manager->GetShardTable().Find(2);
            return shards.GetLinkState() == cShardManager::kLinkUp && record && record->state == 1;
        }));
    }
    void TearDown() override {
        // The link is stopped first, and then the world data it was given is withdrawn.
        net.GetShardManager().StopShardMode(false);
        net.GetShardManager().SetWorldDataComponent(nullptr);
        TheNetMessages::TearDown();
    }
    // Polls a condition while driving both shard managers by hand, as both worlds live in this
    // process. Returns false once the wait is over, and callers assert on that. The steady clock
    // keeps the limit independent of changes to the system time.
    bool Until(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + shardtest::kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            net.GetShardManager().Update(0.0f);
            master.manager->Update(0.0f);
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    shardtest::FakeWorldData worldData;
};

TEST_F(TheNetOnASecondary, RollbackAndSaveRequestsReachTheMasterOverTheLink) {
    ASSERT_EQ(Run("function WorldRollbackFromSim(n) rolled = n end "
                  "TheNet:SendWorldRollbackRequestToServer(0) TheNet:SendWorldRollbackRequestToServer(3) "
                  "TheNet:SendWorldSaveRequestToMaster()"),
              "");
    // The function exists in the secondary's own script state too, so an unset global means that
    // it was not called here.
    EXPECT_EQ(testsupport::LuaEval(sim->GetLuaState(), "tostring(rolled)"), "nil") << "a secondary rolls nothing back";
    // Waits for the exact number of calls before looking at their arguments, since the requests
    // arrive over a real link some time after Run() has returned.
    ASSERT_TRUE(Until([&] {
        return master.host.CountCalls("WorldRollbackFromSim") == 2 && master.host.CountCalls("Shard_WorldSave") == 1;
    }));
    // A count below 1 travels as no count at all, which the master reads as 0; a count of 0 on the
    // wire would have been refused.
    std::vector<double> counts;
    for (const shardtest::ScriptCall& call : master.host.calls)
        if (call.function == "WorldRollbackFromSim") counts.push_back(std::get<double>(call.arguments.at(0)));
    EXPECT_EQ(counts, (std::vector<double>{0, 3}));
    EXPECT_FALSE(log.Contains("Error reading shard ID_SHD_S2M_WORLD_ROLLBACK packet"));
}

TEST_F(TheNetMessages, SetLobbyCharacterMarksOnlyWhatChanged) {
    cNetworkClientObject2& scout = AddUser(kScoutGUID, "OU_scout", "scout", false, false);
    cPlayerListingData& listing = scout.GetListing();
    // The skin is set and the dirty bits are cleared beforehand, so passing "base_a" again is no
    // change. The dirty value is then compared as a whole: any further bit would mean that an
    // unchanged field had been marked.
    listing.SetBaseSkin(HashedString("base_a"));
    listing.ClearDirty();
    ASSERT_EQ(Run("TheNet:SetLobbyCharacter('OU_scout', 'knight', 'base_a', '', '', '', '')"), "");
    EXPECT_EQ(listing.GetLobbyCharacter(), HashedString("knight"));
    EXPECT_EQ(listing.GetDirty(), cPlayerListingData::kDirtyLobbyCharacter);
    // A user with a player keeps the character it has.
    ASSERT_EQ(Run("TheNet:SetLobbyCharacter('QU_host', 'knight', '', '', '', '', '')"), "");
    EXPECT_EQ(net.GetClientObjectByGUID(RakNet::RakNetGUID(kHostGUID))->GetListing().GetLobbyCharacter(),
              HashedString());
}

TEST_F(TheNetMessages, SeamlessReplacementNeedsTheUserAndIgnoresCaseInTheAnswer) {
    // The stubs record how far a request gets. The validation answers with the prefab in capitals,
    // "KNIGHT" for "knight", and the missing log line at the end shows that this still counts as
    // the same prefab.
    ASSERT_EQ(Run("function VerifySpawnNewPlayerOnServerRequest(u) verified = u return true end "
                  "function ValidateSpawnPrefabRequest(u, p, a, b, c, d, e) return p:upper(), a, b, c, d, e end "
                  "function SpawnSeamlessPlayerReplacementFromSim(...) replaced = select('#', ...) end "
                  "TheNet:SpawnSeamlessPlayerReplacement('OU_nobody', 'knight')"),
              "");
    // For an unknown user the request ends before the script is asked to verify anything.
    EXPECT_EQ(testsupport::LuaEval(sim->GetLuaState(), "tostring(verified)"), "nil");
    ASSERT_EQ(Run("TheNet:SpawnSeamlessPlayerReplacement('QU_host', 'knight', 'Base')"), "");
    EXPECT_EQ(testsupport::LuaEval(sim->GetLuaState(), "tostring(verified)"), "QU_host");
    EXPECT_FALSE(log.Contains("Invalid spawn request"));
}

TEST_F(TheNetMessages, CallClientRPCRefusesASizeTheStackCannotHold) {
    // The failure comes back as a false result and a log line. Run() returning an empty string
    // shows that no Lua error is raised.
    ASSERT_EQ(Run("called = TheNet:CallClientRPC(function() end, {size = 100000})"), "");
    EXPECT_EQ(testsupport::LuaEval(sim->GetLuaState(), "tostring(called)"), "false");
    EXPECT_TRUE(log.Contains("CallLuaRPC failed to allocate the stack to slot size"));
}



// --- Party, friends and the store's pages over fake services --------------------------------------

constexpr uint64_t kClanSteamId = 0x0170000000000005ull;

class FakeFriends : public FriendsManager {
public:
    bool IsInClan(const NetID& clan) override { return clan.GetSteamID() == kClanSteamId; }
    // Appends to the caller's vector and does not clear it.
    void ListFriends(std::vector<cFriendEntry>& entries) const override {
        entries.insert(entries.end(), rows.begin(), rows.end());
    }
    // Keeps one entry per call, the number of players in it, so a test can tell a call with few
    // players from no call at all.
    void OnPlayerHistoryUpdated(const std::vector<NetID>& players) override { history.push_back(players.size()); }

    std::vector<cFriendEntry> rows;
    std::vector<size_t> history;
};

class FakeParty : public Party {
public:
    void PartyChat(const std::string& text) override { chats.push_back(text); }

    std::vector<std::string> chats;
};

// A global because the URL opener is a plain function without access to the fixture. It lives on
// between tests, so SetUp() clears it.
std::vector<std::string> gOpened;
bool RecordUrl(const char* url) {
    gOpened.emplace_back(url);
    return true;
}

class TheNetSocial : public TheNetMessages {
protected:
    void SetUp() override {
        TheNetMessages::SetUp();
        net.SetFriendsManager(&friends);
        net.SetParty(&party);
        SetUrlOpener(&RecordUrl);
        gOpened.clear();
    }
    void TearDown() override {
        // The opener and the two fakes are detached before the base teardown, so that nothing
        // there calls into them.
        SetUrlOpener(nullptr);
        net.SetFriendsManager(nullptr);
        net.SetParty(nullptr);
        TheNetMessages::TearDown();
    }

    FakeFriends friends;
    FakeParty party;
};

TEST_F(TheNetSocial, FriendTablesComeInTheirOrder) {
    const auto row = [](const char* name, bool myself, bool ingame, bool mygame, bool myparty) {
        cFriendEntry entry;
        entry.name = name;
        entry.myself = myself;
        entry.ingame = ingame;
        entry.mygame = mygame;
        entry.inparty = myparty;
        entry.myparty = myparty;
        return entry;
    };
    // The rows are given in the opposite order to the expected one, so a list passed through
    // unsorted would fail. The order wanted is oneself, the party, friends in this game, friends
    // not in a game, then those in another.
    friends.rows = {row("elsewhere", false, true, false, false), row("idle", false, false, false, false),
                    row("here", false, true, true, false), row("party", false, false, false, true),
                    row("me", true, false, false, false)};
    EXPECT_EQ(testsupport::LuaEval(sim->GetLuaState(),
                                   "(function() local t = TheNet:GetFriendsList() local n = {} "
                                   "for i, f in ipairs(t) do n[i] = f.name end return table.concat(n, ',') end)()"),
              "me,party,here,idle,elsewhere");
    // The row was filled without an id, which reaches the script as an empty string and not as
    // nil.
    EXPECT_EQ(Run("local f = TheNet:GetFriendsList()[1] "
                  "assert(f.netid == '' and f.myself == true and f.ingame == false and f.myparty == false)"),
              "");
    EXPECT_EQ(Run("assert(#TheNet:GetPartyTable() == 0 and #TheNet:GetPartyChatHistory() == 0)"), "");
}

TEST_F(TheNetSocial, PlatformAnswers) {
    // A nil id is answered with false and raises no error. The branch is "prod" unless the caller
    // names one, and a history that is not a table is passed over without a result.
    EXPECT_EQ(Run("assert(TheNet:IsNetIDPlatformValid(nil) == false) "
                  "assert(TheNet:IsNetIDPlatformValid('76561198000000001') == true) "
                  "assert(TheNet:IsNetIDPlatformValid('P:someone') == false) "
                  "assert(TheNet:GetItemsBranch() == 'prod' and TheNet:GetItemsBranch('beta') == 'beta') "
                  "assert(select('#', TheNet:OnPlayerHistoryUpdated(5)) == 0)"),
              "");
    EXPECT_TRUE(friends.history.empty());
    // Of the three entries just the first holds a usable id; the malformed one and the one without
    // a netid are skipped. The service gets a single call with one player.
    EXPECT_EQ(Run("TheNet:OnPlayerHistoryUpdated({{netid = '76561198000000001'}, {netid = 'x y'}, {}})"), "");
    EXPECT_EQ(friends.history, std::vector<size_t>{1});

    // The clan question follows the friends service; "0" is no clan.
    EXPECT_EQ(Run("assert(TheNet:IsClanIDValid('5') == true and TheNet:IsClanIDValid('6') == false "
                  "and TheNet:IsClanIDValid('0') == false)"),
              "");
}

TEST_F(TheNetSocial, ProfilesOpenTheCommunityPageByAccountType) {
    const std::string host = GetWebServiceSettings().communityURL;
    EXPECT_EQ(Run("assert(TheNet:ViewNetProfile('P:someone') == false)"), "");
    EXPECT_EQ(Run("assert(TheNet:ViewNetProfile('76561198000000001') == true)"), "");
    EXPECT_EQ(Run("assert(TheNet:ViewNetProfile('" + std::to_string(kClanSteamId) + "') == true)"), "");
    // Two pages for three calls: the id that is not of this platform opened nothing. A user's id
    // leads to the profiles path and a clan's to the gid path.
    EXPECT_EQ(gOpened, (std::vector<std::string>{host + "/profiles/76561198000000001",
                                                 host + "/gid/" + std::to_string(kClanSteamId)}));
}

// The store's signed-in user, as the store layer answers it.
class SignedInStoreUser : public StoreUser {
public:
    explicit SignedInStoreUser(uint64_t id) : mId(id) {}
    uint64_t GetUserId() override { return mId; }

private:
    uint64_t mId;
};

TEST_F(TheNetSocial, TheFriendsPageIsTheSignedInUsersOwn) {
    StoreUser* const saved = GetStoreUser();
    // Three stages: no store user at all, one whose id is 0, which counts as signed out, and one
    // with a real id. Just the last has a page to open.
    SetStoreUser(nullptr);
    EXPECT_EQ(Run("assert(TheNet:ViewNetFriends() == false)"), "");
    SignedInStoreUser signedOut(0);
    SetStoreUser(&signedOut);
    EXPECT_EQ(Run("assert(TheNet:ViewNetFriends() == false)"), "");
    SignedInStoreUser user(76561198000000001ull);
    SetStoreUser(&user);
    EXPECT_EQ(Run("assert(TheNet:ViewNetFriends() == true)"), "");
    // A page the browser cannot open.
    SetUrlOpener([](const char*) { return false; });
    EXPECT_EQ(Run("assert(TheNet:ViewNetFriends() == false)"), "");
    SetUrlOpener(&RecordUrl);
    // The users above are locals, so the saved pointer is put back before they go out of scope.
    SetStoreUser(saved);
    // One entry, because the opener that refused was a different function and recorded nothing.
    EXPECT_EQ(gOpened, std::vector<std::string>{GetWebServiceSettings().communityURL +
                                                "/profiles/76561198000000001/friends/"});
}

TEST_F(TheNetSocial, PartyChatIsLimitedOnAClient) {
    BecomeClient();
    NextTick();
    // Both lines fall in the same tick, so the second is refused by the limiter and never reaches
    // the party.
    ASSERT_EQ(Run("TheNet:PartyChat('first') TheNet:PartyChat('second')"), "");
    EXPECT_EQ(party.chats, std::vector<std::string>{"first"});
}

}  // namespace
