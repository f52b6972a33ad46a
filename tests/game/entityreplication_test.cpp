/*
 * Checks how an entity's state crosses the network: tags, visibility, parent, platform and Lua
 * network variables. Serialize on a server entity writes what changed, CollectNetDirtyFlags closes
 * the cycle by making the present state the one that later deltas are measured against, and a full
 * write covers what changed since the baseline. The bits are compared with strings or fed to
 * Deserialize on a client entity. Scripts on both sides record the events pushed for changed
 * variables. Entities with changes not yet announced on their own side wait in a global dirty
 * list, which the fixture empties around each test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <lua.hpp>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "component_sides.h"
#include "game/components/networkcomponent.h"
#include "gamelib/game.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/entity.h"
#include "simlib/entityluaproxy.h"
#include "simlib/entitymanager.h"
#include "simlib/entityreplication.h"
#include "simlib/netvar.h"
#include "simlib/simulation.h"
#include "support/bit_strings.h"
#include "support/file_layer_fixture.h"
#include "transport/bitstream.h"
#include "util/hashedstring.h"

using RakNet::BitSize_t;
using RakNet::BitStream;
using testsupport::Bits;
using testsupport::Field;
using testsupport::Fill;
using testsupport::Strip;

namespace {

using componenttest::Side;

// The engine calls these two functions by name; here they record the calls, an event as
// "guid:name" and without its data.
const char* kMainScript = R"(
events = {}
replicated = {}
function PushEntityEvent(guid, name, data) events[#events + 1] = guid .. ":" .. name end
function ReplicateEntity(guid) replicated[#replicated + 1] = guid end
)";

class EntityReplicationTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        testsupport::FileLayerTest::SetUp();
        ResetLuaError();
        // The list is global and holds plain entity pointers, so an entry left over from another
        // test would point to a destroyed entity.
        GetNetVarDirtyList().clear();
        WriteData("scripts/main.lua", kMainScript);
        server.Start('s');
        client.Start('c');
    }
    void TearDown() override {
        server.sim.reset();
        client.sim.reset();
        GetNetVarDirtyList().clear();
        ResetLuaError();
        testsupport::FileLayerTest::TearDown();
    }

    // A delta (or full) write of the server entity, applied to the client entity.
    std::string Send(Entity* from, Entity* to, bool full = false) {
        // Does not close the cycle: without CollectNetDirtyFlags on the sender, the next call
        // sends the same changes again.
        BitStream stream;
        from->Serialize(stream, full);
        // The view ends at the last bit used, not at the byte boundary, so the reader meets the
        // same end that Serialize left.
        BitStream received = BitStream::ReadOnlyView(stream.GetData(), stream.GetNumberOfBitsUsed());
        to->Deserialize(received);
        return Bits(stream);
    }

    static std::string Tags(Entity* e) {
        std::vector<uint32_t> tags;
        const_cast<TagSet&>(e->GetTags()).AppendTo(tags);
        std::string text;
        for (uint32_t tag : tags) text += std::to_string(tag) + " ";
        return text;
    }

    testsupport::AssertCounter asserts;
    Side server;
    Side client;
};

constexpr uint32_t kTagA = 0x00000010;
// The top bit makes this the larger tag as an unsigned number but a negative one if signed, so the
// golden order A, B also shows that tags are sorted unsigned.
constexpr uint32_t kTagB = 0x80000001;

// The layout, in order: for the tags an added bit and a cleared bit, then the added ones as a
// 6-bit count with 32-bit values (000 means unchanged, its third bit being the removed one); one
// visibility bit; parent and platform, each a changed bit, a present bit and a 64-bit network id;
// then the variables. Absent parts at the end are not written.
TEST_F(EntityReplicationTest, WritesTheGoldenPayloads) {
    Entity* e = server.NetEntity(7);
    BitStream out;
    out.Write(true);  // whatever came before stays
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), "1") << "nothing dirty but the variables: the committed end is where the call began";

    e->AddTag(kTagB);
    e->AddTag(kTagA);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), Strip("1 1 000010" + Field(kTagA, 32) + Field(kTagB, 32)))
        << "tags ascending, nothing after them";
    e->CollectNetDirtyFlags();

    // Dirtiness is a comparison with the state at the last CollectNetDirtyFlags, not a record of
    // calls.
    e->SetVisible(false);
    e->SetVisible(true);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), "") << "hiding and showing cancel";

    e->SetVisible(false);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), Strip("000 0"));
    e->CollectNetDirtyFlags();

    Entity* parent = server.NetEntity(0x0102030405060708);
    // The visibility bit has no changed bit in front of it, so the 0 is repeated here although
    // hiding went out in the previous cycle.
    e->SetParent(parent, false);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), Strip("000 0 1 1" + Field(0x0102030405060708, 64)));
    e->CollectNetDirtyFlags();

    Entity* platformless = server.manager().CreateEntity();  // no Network component: no id to send
    e->SetParent(nullptr, false);
    // The changed bits are 1 for both parent and platform and the present bits 0: a platform
    // without an id goes out exactly as no platform.
    e->SetPlatform(platformless);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), Strip("000 0 1 0 1 0"));
    e->CollectNetDirtyFlags();

    e->RemoveTag(kTagA);
    e->RemoveTag(kTagB);
    out.Reset();
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), Strip("01")) << "removing the last tag sends cleared alone";
}

TEST_F(EntityReplicationTest, VariablesGoOutInIdOrderWithTrailingAbsencesCut) {
    Entity* e = server.NetEntity(7);
    const uint32_t guid = e->GetGUID();
    // Names chosen by their hashes: "hp" sorts before or after "armor" by hash, not by text.
    const bool hpFirst = HashStringNoCase("hp") < HashStringNoCase("armor");
    server.Run("hp = net_int(" + std::to_string(guid) + ", 'hp'); armor = net_tinybyte(" + std::to_string(guid) +
               ", 'armor')");
    ASSERT_EQ(e->GetNetVars().size(), 2u);

    BitStream out;
    e->Serialize(out, false);
    EXPECT_EQ(Bits(out), "") << "no variable is dirty";
    e->CollectNetDirtyFlags();  // the end of the replication cycle

    // A variable is a present bit, followed by its value when that bit is 1. With hp first, an
    // unchanged armor is a trailing absence and vanishes; with armor first, its 0 has to stay as a
    // placeholder before hp.
    server.Run("hp:set(5)");
    out.Reset();
    e->Serialize(out, false);
    const std::string hp = "1" + Field(5, 32);
    EXPECT_EQ(Bits(out), Strip("000 1 0 0 " + (hpFirst ? hp : "0" + hp)));
    e->CollectNetDirtyFlags();

    server.Run("armor:set(6)");
    out.Reset();
    e->Serialize(out, false);
    // Present bit 1, then 6 in three bits, 110.
    const std::string armor = "1110";
    EXPECT_EQ(Bits(out), Strip("000 1 0 0 " + (hpFirst ? "0" + armor : armor)));
    e->CollectNetDirtyFlags();

    // A full write carries every variable changed since the baseline; SetPristine empties it.
    out.Reset();
    e->Serialize(out, true);
    EXPECT_EQ(Bits(out), Strip("000 1 0 0 " + (hpFirst ? hp + armor : armor + hp)));
    e->SetPristine();
    out.Reset();
    e->Serialize(out, true);
    EXPECT_EQ(Bits(out), "");
}

TEST_F(EntityReplicationTest, AServerEntityArrivesWholeOnTheClient) {
    // The two sides share network ids, while GUIDs belong to one side, so scripts need the GUID of
    // their own side. The parent must exist on the client as well, or its id would be refused as
    // invalid.
    Entity* s = server.NetEntity(1001, "pig");
    Entity* sParent = server.NetEntity(2002, "pen");
    Entity* c = client.NetEntity(1001, "pig");
    Entity* cParent = client.NetEntity(2002, "pen");
    ASSERT_FALSE(c->IsLocallySimulated());
    const std::string sg = std::to_string(s->GetGUID());
    const std::string cg = std::to_string(c->GetGUID());
    // Both sides declare the same names and types, because the stream carries just a present bit
    // and a value, matched up by hash order. friend and quiet stay unset at first, and friend,
    // kind and awake have no event name.
    const char* declare = R"(
        hp = net_ushortint(%s, 'hp', 'hpdirty')
        mood = net_string(%s, 'mood', 'mooddirty')
        fat = net_float(%s, 'fat', 'hpdirty')
        friend = net_entity(%s, 'friend')
        bag = net_smallbytearray(%s, 'bag', 'bagdirty')
        kind = net_hash(%s, 'kind')
        awake = net_bool(%s, 'awake')
        quiet = net_byte(%s, 'quiet', 'quietdirty')
    )";
    auto declareOn = [&](Side& side, const std::string& guid) {
        std::string code = declare;
        for (size_t at; (at = code.find("%s")) != std::string::npos;) code.replace(at, 2, guid);
        side.Run(code);
    };
    declareOn(server, sg);
    declareOn(client, cg);
    server.TakeEvents();
    client.TakeEvents();

    s->AddTag(kTagA);
    s->AddTag(kTagB);
    s->SetVisible(false);
    s->SetParent(sParent, false);
    server.Run("hp:set(300) mood:set('grumpy') fat:set(2.5) bag:set({1, 2, 63}) kind:set('pig') awake:set(true)");

    const std::string bits = Send(s, c);
    EXPECT_FALSE(bits.empty());
    EXPECT_EQ(Tags(c), Tags(s));
    EXPECT_FALSE(c->IsVisible());
    EXPECT_EQ(c->GetParent(), cParent);
    EXPECT_EQ(client.Eval("hp:value()"), "300");
    EXPECT_EQ(client.Eval("mood:value()"), "grumpy");
    EXPECT_EQ(client.Eval("fat:value()"), "2.5");
    EXPECT_EQ(client.Eval("table.concat(bag:value(), ',')"), "1,2,63");
    EXPECT_EQ(client.Eval("kind:value()"), std::to_string(HashStringNoCase("pig")));
    EXPECT_EQ(client.Eval("awake:value()"), "true");
    EXPECT_EQ(client.Eval("quiet:value()"), "0") << "not sent";
    // hp and fat share an event: it is pushed once; the events come in text order.
    EXPECT_EQ(client.TakeEvents(), cg + ":bagdirty " + cg + ":hpdirty " + cg + ":mooddirty");
    EXPECT_EQ(client.Eval("table.concat(replicated, ',')"), cg);

    // The server announces its own changes when the dirty list is flushed: once per name.
    FlushNetVarDirtyEntities(true);
    EXPECT_EQ(server.TakeEvents(), sg + ":bagdirty " + sg + ":hpdirty " + sg + ":mooddirty");
    EXPECT_TRUE(GetNetVarDirtyList().empty());
    FlushNetVarDirtyEntities(true);
    EXPECT_EQ(server.TakeEvents(), "");

    // The next cycle: only what changed goes out, and the client pushes only its events.
    s->CollectNetDirtyFlags();
    // hp and the others are clean now and go out as absent, which leaves the client's values as
    // they were.
    server.Run("quiet:set(9)");
    s->SetParent(nullptr, false);
    Send(s, c);
    EXPECT_EQ(c->GetParent(), nullptr);
    EXPECT_EQ(client.Eval("quiet:value()"), "9");
    EXPECT_EQ(client.Eval("hp:value()"), "300");
    EXPECT_EQ(client.TakeEvents(), cg + ":quietdirty");
    EXPECT_EQ(client.Eval("table.concat(replicated, ',')"), cg) << "ReplicateEntity runs once";

    // A full write to a new client carries the whole baseline.
    Entity* late = client.NetEntity(1001, "pig");
    const std::string lg = std::to_string(late->GetGUID());
    // The same globals are declared again, so from here on hp, mood and quiet in the client script
    // are the late entity's variables.
    declareOn(client, lg);
    // Closes the cycle first, so a delta would be empty and what arrives below can only come from
    // the full write's baseline.
    s->CollectNetDirtyFlags();
    Send(s, late, true);
    EXPECT_EQ(Tags(late), Tags(s));
    EXPECT_FALSE(late->IsVisible());
    EXPECT_EQ(client.Eval("mood:value()"), "grumpy");
    EXPECT_EQ(client.Eval("quiet:value()"), "9");
    EXPECT_EQ(client.TakeEvents(), lg + ":bagdirty " + lg + ":hpdirty " + lg + ":mooddirty " + lg + ":quietdirty");
}

TEST_F(EntityReplicationTest, AnEntityVariableNamesTheScriptEntityOfItsNetworkID) {
    Entity* holder = client.NetEntity(1);
    Entity* pen = client.NetEntity(0x0A0B0C0D0E0F1011, "pen");
    const std::string g = std::to_string(holder->GetGUID());
    // value() goes from the network id to the entity that has it and then to that entity's entry
    // in Ents, here the table named 'the pen'.
    client.Run("Ents[" + std::to_string(pen->GetGUID()) + "] = {name = 'the pen'}; f = net_entity(" + g + ", 'f')");
    EXPECT_EQ(client.Eval("f:value()"), "nil");
    BitStream in;
    Fill(in, "000 1 0 0 1" + Field(0x0A0B0C0D0E0F1011, 64));
    holder->Deserialize(in);
    EXPECT_EQ(client.Eval("f:value().name"), "the pen");
    BitStream unknown;
    Fill(unknown, "000 1 0 0 1" + Field(12345, 64));
    holder->Deserialize(unknown);
    EXPECT_EQ(client.Eval("f:value()"), "nil") << "an id no entity has";
}

TEST_F(EntityReplicationTest, AnEntityVariableIsSetFromTheScriptTableOfAnEntity) {
    Entity* holder = server.NetEntity(1);
    constexpr uint64_t kPenID = 0x0A0B0C0D0E0F1011;
    Entity* pen = server.NetEntity(kPenID, "pen");
    Entity* plain = server.manager().CreateEntity();  // no Network component
    server.InstallScriptTable(pen, "pen");
    server.InstallScriptTable(plain, "plain");
    server.Run("f = net_entity(" + std::to_string(holder->GetGUID()) + ", 'f')");
    LuaNetVar* f = holder->GetNetVars().at(0).second;
    // Writes the variable by itself: just the value, without the present bit the entity puts in
    // front.
    auto wire = [&] {
        BitStream out;
        EXPECT_TRUE(f->Serialize(out));
        return Bits(out);
    };
    // No entity is sent as the id with all 64 bits set.
    const std::string none(64, '1');

    server.Run("f:set(pen)");
    EXPECT_EQ(wire(), Field(kPenID, 64));
    EXPECT_EQ(server.Eval("f:value() == pen"), "true");
    EXPECT_EQ(f->GetState(), LuaNetVar::kMarkedDirty);

    struct Case {
        const char* value;
        const char* why;
    };
    for (const Case& c : {Case{"plain", "an entity without Network component"}, Case{"{}", "a table without handle"},
                          Case{"{entity = 12}", "a handle field that is no userdata"}}) {
        // The pen is set first so that a bad value has to replace a valid id; from an empty
        // variable, a set that did nothing would pass as well.
        server.Run("f:set(pen) f:set(" + std::string(c.value) + ")");
        EXPECT_EQ(wire(), none) << c.why;
        EXPECT_EQ(server.Eval("f:value()"), "nil") << c.why;
    }
    // A userdata of another type as the handle raises an error, where the other bad values count
    // as no entity. pcall returns the message second.
    EXPECT_NE(server.Eval("select(2, pcall(f.set, f, {entity = f}))").find("Entity expected, got userdata"),
              std::string::npos);

    // A retired entity keeps its id until it is destroyed; then its handle is stale.
    pen->Retire();
    server.Run("f:set(pen)");
    EXPECT_EQ(wire(), Field(kPenID, 64));
    server.manager().PostUpdate();  // the flush destroys the entity
    server.Run("f:set(pen)");
    EXPECT_EQ(wire(), none);
    EXPECT_EQ(server.Eval("f:value()"), "nil");
    EXPECT_EQ(f->GetState(), LuaNetVar::kMarkedDirty) << "the id changed to none";
    FlushNetVarDirtyEntities(true);
}

TEST_F(EntityReplicationTest, MoreThan63TagsAreCappedAndTheStreamStaysReadable) {
    Entity* s = server.NetEntity(5);
    Entity* c = client.NetEntity(5);
    // The tags run from 1000 to 1069; the count has 6 bits, so 63 fit, and the lowest go: 1000 to
    // 1062.
    for (uint32_t i = 0; i < 70; ++i) s->AddTag(1000 + i);
    s->SetVisible(false);
    const std::string bits = Send(s, c);
    EXPECT_TRUE(log.Contains("Error serializing tags for entity thing[" + std::to_string(s->GetGUID()) +
                             "] - 70 tags; exceeds maximum size of 63"));
    EXPECT_EQ(bits.substr(0, 8), "11111111");
    EXPECT_EQ(bits.size(), 8u + 63u * 32u + 1u);
    EXPECT_EQ(c->GetTags().GetCount(), 63u);
    EXPECT_TRUE(c->HasTag(1000) && c->HasTag(1062) && !c->HasTag(1063));
    EXPECT_FALSE(c->IsVisible()) << "what follows the tags still arrives";
}

TEST_F(EntityReplicationTest, ACollectedVariableLeavesItsEntity) {
    Entity* e = server.NetEntity(5);
    const std::string g = std::to_string(e->GetGUID());
    server.Run("a = net_int(" + g + ", 'a'); b = net_int(" + g + ", 'b'); a:set(1); b:set(2)");
    ASSERT_EQ(e->GetNetVars().size(), 2u);
    // Clearing the global and collecting destroys the variable, which takes itself off the
    // entity's list.
    server.Run("a = nil; collectgarbage('collect')");
    ASSERT_EQ(e->GetNetVars().size(), 1u);
    BitStream out;
    e->Serialize(out, true);  // would read the freed variable if it were still listed
    EXPECT_EQ(Bits(out), Strip("000 1 0 0 1" + Field(2, 32)));

    // A duplicate id keeps the later variable; collecting the earlier one leaves it in place.
    server.Run("dup1 = net_int(" + g + ", 'dup'); dup2 = net_int(" + g + ", 'dup')");
    EXPECT_TRUE(log.Contains("Registering duplicate lua network variable " + std::to_string(HashStringNoCase("dup")) +
                             " in entity thing[" + g + "]"));
    EXPECT_TRUE(log.Contains("Break at: "));
    // dup1 no longer stands in the list under the shared id, so its collection must not remove the
    // entry of dup2. The two left are b and dup2.
    server.Run("dup1 = nil; collectgarbage('collect'); dup2:set(7)");
    ASSERT_EQ(e->GetNetVars().size(), 2u);
    EXPECT_EQ(server.Eval("dup2:value()"), "7");

    // Variables outlive their entity without reaching it.
    server.Run("keep = net_int(" + g + ", 'keep')");
    e->Retire();
    EXPECT_EQ(std::count(GetNetVarDirtyList().begin(), GetNetVarDirtyList().end(), e), 0);
    server.manager().PostUpdate();  // the flush destroys the entity
    // Both variables live on in Lua after the entity; setting them must change the value without
    // marking or reading the destroyed entity.
    server.Run("keep:set(3); b:set(4); collectgarbage('collect')");
    EXPECT_EQ(server.Eval("keep:value()"), "3");
    FlushNetVarDirtyEntities(true);
}

TEST_F(EntityReplicationTest, MalformedPayloadsAreRefusedAtTheFirstBadField) {
    Entity* target = client.NetEntity(5, "crow");
    const std::string g = std::to_string(target->GetGUID());
    client.Run("hp = net_int(" + g + ", 'hp', 'hpdirty'); z = net_bool(" + g + ", 'zzz')");
    const bool hpFirst = HashStringNoCase("hp") < HashStringNoCase("zzz");
    const std::string prefix = "Error deserializing tags for entity crow[" + g + "] - ";
    struct Case {
        std::string bits;
        std::string message;
    };
    // Two failures are told apart: an id cut short is an "Error deserializing", while a complete
    // id that no entity has, such as 99, is an invalid parent or platform. In the last case hp
    // announces a value but 16 of its 32 bits follow; the 0 in front, if needed, skips zzz.
    const Case cases[] = {
        {"1", prefix + "Failed to read cleared bit"},
        {"1 0 0001", prefix + "Failed to read added count"},
        {"1 1 000010" + Field(kTagA, 32), prefix + "Failed to read added hash"},
        {"0 0 1 000", prefix + "Failed to read removed count"},
        {"0 0 1 000001 0101", prefix + "Failed to read removed hash"},
        {"000 1 1", "Error deserializing parent for entity crow[" + g + "]"},
        {"000 1 1 1" + Field(77, 32), "Error deserializing parent for entity crow[" + g + "]"},
        {"000 1 1 1" + Field(99, 64), "Deserialized invalid parent for entity crow[" + g + "]"},
        {"000 1 0 1 1", "Error deserializing platform for entity crow[" + g + "]"},
        {"000 1 0 1 1" + Field(99, 64), "Deserialized invalid platform for entity crow[" + g + "]"},
        {"000 1 0 0 " + std::string(hpFirst ? "" : "0") + "1" + Field(3, 16),
         "Error deserializing lua state for entity crow[" + g + "] var:hp - Failed to read net var data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        log.Clear();
        BitStream in;
        Fill(in, c.bits);
        target->Deserialize(in);
        EXPECT_TRUE(log.Contains(c.message)) << (log.Texts().empty() ? "" : log.Texts().back());
    }
    // These look at the log of the last case, as it is cleared for each one: the variable case has
    // to stay at the end of the table.
    EXPECT_TRUE(log.Contains("    hp <----"));
    EXPECT_TRUE(log.Contains("    zzz"));
    EXPECT_FALSE(log.Contains("    zzz <----"));
    EXPECT_EQ(client.Eval("hp:value()"), "0") << "a short value leaves the variable as it was";
    EXPECT_EQ(client.TakeEvents(), "");

    // What came before a bad field stays applied.
    BitStream in;
    Fill(in, "1 1 000001" + Field(kTagA, 32) + "0 1 1");
    target->Deserialize(in);
    EXPECT_TRUE(target->HasTag(kTagA));
    EXPECT_FALSE(target->IsVisible());

    // A payload that ends right after the tags changes nothing else.
    BitStream tagsOnly;
    Fill(tagsOnly, "01");
    target->Deserialize(tagsOnly);
    EXPECT_EQ(target->GetTags().GetCount(), 0u);
    EXPECT_FALSE(target->IsVisible());
}

TEST_F(EntityReplicationTest, RandomPayloadsNeverReadPastTheirEnd) {
    Entity* target = client.NetEntity(5);
    client.NetEntity(6);
    const std::string g = std::to_string(target->GetGUID());
    client.Run("a = net_string(" + g + ", 'a', 'e') b = net_bytearray(" + g + ", 'b', 'e') c = net_entity(" + g +
               ", 'c')");
    // The fixed seed makes a failing round repeatable. In odd rounds the first byte loses its top
    // three bits, which reads as unchanged tags and brings the parser to visibility and beyond.
    std::mt19937 random(7);
    for (int round = 0; round < 2000; ++round) {
        std::vector<unsigned char> bytes(random() % 24);
        for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
        // Bias the first bits towards deeper sections.
        if (!bytes.empty() && round % 2) bytes[0] &= 0x1F;
        // Up to seven bits are taken off the end, so that payloads also end inside a byte: 3 bytes
        // give 17 to 24 bits.
        const BitSize_t bits = bytes.empty() ? 0 : static_cast<BitSize_t>(bytes.size() * 8 - random() % 8);
        BitStream in = BitStream::ReadOnlyView(bytes.data(), bits);
        target->Deserialize(in);
        EXPECT_LE(in.GetReadOffset(), bits);
    }
}

}  // namespace
