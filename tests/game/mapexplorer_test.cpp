// Minimap markers and map explorers: the markers' channel (golden bits, damaged channels, fog
// revealers, the script class), the explorer's tiles, reveals and icons, and its streams (the
// map-data blob, the channel from server to client, the user-session part and its resume).
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "game/components/minimapluaproxies.h"
#include "minimap_world.h"
#include "networklib/saves/usersessionserializer.h"
#include "transport/bitstream.h"
#include "util/compressedstring.h"

namespace {

using minimaptest::MiniMapWorld;

// Renders the used bits as text, in stream order. RakNet fills each byte from its high bit down,
// so bit i sits in byte i / 8 at shift 7 - i % 8: bit 9 is byte 1, shift 6. It reads the buffer
// directly and leaves the read position alone, so a stream can be printed and still be
// deserialized afterwards.
std::string BitsOf(const RakNet::BitStream& stream) {
    std::string out;
    for (RakNet::BitSize_t i = 0; i < stream.GetNumberOfBitsUsed(); ++i)
        out += (stream.GetData()[i / 8] >> (7 - i % 8)) & 1 ? '1' : '0';
    return out;
}

// The low count bits of value, high bit first, to match what BitsOf prints: Bits(5, 8) is
// "00000101". The value is 64 bits wide so that a 32-bit hash can be passed without any shift
// reaching the width of the type.
std::string Bits(uint64_t value, int count) {
    std::string out;
    for (int i = count - 1; i >= 0; --i) out += (value >> i) & 1 ? '1' : '0';
    return out;
}

// The comparison matters: it makes the argument a bool, which RakNet writes as a single bit.
// Passing the char itself would write eight. This allows streams that stop in the middle of a
// field.
void WriteBitString(RakNet::BitStream& out, const std::string& bits) {
    for (char c : bits) out.Write(c == '1');
}

class MarkerTest : public ::testing::Test {
protected:
    // The world member is declared further down but is still constructed before this body runs, so
    // it can be used here.
    MarkerTest() { world.MakeWorld(32, 32); }
    // A marker whose construction state was declared pristine and sent.
    MiniMapEntityComponent* Pristine() {
        // Each call adds another marker, so cases in one test don't share state. The order counts:
        // the icon is set first, then taken in as construction state, and the dirty bits go last,
        // so that a later Serialize shows just what the test changed.
        MiniMapEntityComponent* marker = world.AddMarker(Vector3(), "icon_a");
        marker->SetPristine();
        marker->ClearDirty();
        return marker;
    }
    MiniMapWorld world{true};
};

// The expected strings spell out the layout: the enabled bit, a flag and 32 bits for the icon, a
// flag and 8 bits for the priority, the fog bit, then 32 bits of restriction without a flag of its
// own. Zeros at the end are cut, so a priority change stops after 1 + 1 + 1 + 8 = 11 bits. A
// restriction needs all the bits before it: 4 + 32 = 36.
TEST_F(MarkerTest, ChangesTravelAsTheirGoldenBits) {
    const uint32_t restriction = HashStringNoCase("tag_b");
    const uint32_t icon = HashStringNoCase("icon_c");
    const struct {
        const char* what;
        void (*change)(MiniMapEntityComponent&);
        bool sendFirst;  // the change was sent once, then a new client gets the full state
        std::string bits;
    } cases[] = {
        {"priority only: 11 bits, the fog bit cut", [](auto& m) { m.SetPriority(5); }, false,
         "1" "0" "1" + Bits(5, 8)},
        {"restriction only: 36 bits", [](auto& m) { m.SetRestriction("tag_b"); }, false,
         "1" "0" "0" "0" + Bits(restriction, 32)},
        {"enabled toggled twice sends nothing",
         [](auto& m) {
             m.SetEnabled(false);
             m.SetEnabled(true);
         },
         false, ""},
        {"enabled toggled once", [](auto& m) { m.SetEnabled(false); }, false, "0"},
        {"the same icon marks nothing", [](auto& m) { m.SetIcon("icon_a"); }, false, ""},
        {"a full send after pristine carries no construction icon", [](auto& m) { m.SetPriority(3); }, true,
         "1" "0" "1" + Bits(3, 8)},
        {"a full send carries an icon changed after pristine", [](auto& m) { m.SetIcon("icon_c"); }, true,
         "1" "1" + Bits(icon, 32)},
        {"priority 200 is the byte -56", [](auto& m) { m.SetPriority(static_cast<int8_t>(200)); }, false,
         "1" "0" "1" + Bits(200, 8)},
    };
    for (const auto& c : cases) {
        MiniMapEntityComponent* marker = Pristine();
        c.change(*marker);
        RakNet::BitStream out;
        // The first send uses up the dirty bits. What the second one writes must therefore come
        // from comparing with the pristine state, which is how a client that joins late gets a
        // change that was sent long ago.
        if (c.sendFirst) {
            marker->Serialize(out, false);
            marker->ClearDirty();
            // Drops the bits of the first send, or they would stand in front of the full state in
            // the comparison.
            out.Reset();
        }
        marker->Serialize(out, c.sendFirst);
        EXPECT_EQ(BitsOf(out), c.bits) << c.what;
        // The longest channel possible: 1 enabled + 1 + 32 icon + 1 + 8 priority + 1 fog + 32
        // restriction = 76 bits.
        EXPECT_LE(out.GetNumberOfBitsUsed(), 76u);
    }
    // The priority cases rely on this default: setting a value equal to the current one would mark
    // nothing and leave their channel empty.
    EXPECT_EQ(Pristine()->GetPriority(), 0);
}

TEST_F(MarkerTest, AChannelRoundTripsAndDamagedOnesNameTheirField) {
    MiniMapEntityComponent* sender = Pristine();
    sender->SetIcon("icon_c");
    // A negative value shows that the sign survives the 8-bit field.
    sender->SetPriority(-3);
    sender->SetRestriction("tag_b");
    sender->SetEnabled(false);
    RakNet::BitStream out;
    ASSERT_TRUE(sender->Serialize(out, false));
    // The receiver starts from the same pristine state, with "icon_a", enabled and priority 0, so
    // every value checked below has to come from the channel.
    MiniMapEntityComponent* receiver = Pristine();
    EXPECT_TRUE(receiver->Deserialize(out));
    EXPECT_EQ(receiver->GetIcon().GetHash(), HashStringNoCase("icon_c"));
    EXPECT_EQ(receiver->GetPriority(), -3);
    EXPECT_EQ(receiver->GetRestriction().GetHash(), HashStringNoCase("tag_b"));
    EXPECT_FALSE(receiver->IsEnabled());
    // Otherwise a receiver would treat what it was just told as a change of its own.
    EXPECT_EQ(receiver->GetDirtyMask(), 0) << "a received value marks nothing";

    const struct {
        const char* what;
        // In the cut priority case, "0101" is too short for the 8 bits, and a failed read consumes
        // nothing. Reading goes on from the same place: the first 0 becomes the fog bit and the
        // remaining "101" is too short for a restriction, hence two errors. In the cut restriction
        // case the priority 7 has been read whole and is kept.
        std::string bits;
        std::vector<std::string> fields;  // logged, in order
        int priority;
    } cases[] = {
        {"the icon is cut", "1" "1" + Bits(0x1234, 20), {"icon"}, 0},
        {"the priority is cut: the rest is still read", "1" "0" "1" "0101", {"priority", "restriction"}, 0},
        {"the restriction is cut", "1" "0" "1" + Bits(7, 8) + "0" + Bits(1, 16), {"restriction"}, 7},
        {"an empty channel changes nothing", "", {}, 0},
    };
    for (const auto& c : cases) {
        MiniMapEntityComponent* marker = Pristine();
        world.log.Clear();
        RakNet::BitStream in;
        WriteBitString(in, c.bits);
        // The result is false as soon as one field fails, though fields read before or after the
        // failure may have been applied.
        EXPECT_EQ(marker->Deserialize(in), c.fields.empty()) << c.what;
        EXPECT_EQ(marker->GetPriority(), c.priority) << c.what;
        // A failed icon read must leave the old icon in place, not a zero or half-read hash.
        EXPECT_EQ(marker->GetIcon().GetHash(), HashStringNoCase("icon_a")) << c.what;
        for (const std::string& field : c.fields)
            EXPECT_TRUE(world.log.Contains("[MiniMapEntity] Error deserializing " + field + " for entity")) << c.what;
        if (c.fields.empty()) { EXPECT_FALSE(world.log.Contains("Error deserializing")) << c.what; }
    }
}

TEST_F(MarkerTest, FogRevealersAreSetOnTheServerAndListedWithTheMiniMap) {
    // The minimap has to exist before the marker is flagged here, since the test looks for the
    // marker in the renderer's list right after the call.
    world.AddMiniMap();
    MiniMapRenderer* renderer = world.minimap->GetRenderer();
    ASSERT_NE(renderer, nullptr);
    MiniMapEntityComponent* marker = Pristine();
    marker->SetIsFogRevealer(true);
    EXPECT_EQ(renderer->GetFogRevealers(), std::vector<MiniMapEntityComponent*>{marker});
    RakNet::BitStream out;
    marker->Serialize(out, false);
    // The fog bit is the fourth. Being 1 and last it isn't cut, while the two unset flags before
    // it must be written to keep its place.
    EXPECT_EQ(BitsOf(out), "1" "0" "0" "1");
    marker->GetEntity()->Retire();
    // Retired entities are taken down in PostUpdate; the list is checked after that. A marker left
    // in it would be a dangling pointer.
    world.manager().PostUpdate();
    EXPECT_TRUE(renderer->GetFogRevealers().empty()) << "a marker that goes leaves the list";

    // The same world now acts as a client, where setting the flag locally must have no effect.
    world.game.network.server = false;
    MiniMapEntityComponent* client = Pristine();
    client->SetIsFogRevealer(true);
    EXPECT_FALSE(client->IsFogRevealer()) << "a client takes the flag from its server";
}

TEST_F(MarkerTest, TheScriptClassSetsTheFields) {
    MiniMapEntityComponent* a = Pristine();
    MiniMapEntityComponent* b = world.AddMarker(Vector3(), "icon_c");
    lua_State* L = world.sim->GetLuaState();
    LuaBinder<MiniMapEntityLuaProxy>::Push(L, new MiniMapEntityLuaProxy(a));
    lua_setglobal(L, "a");
    LuaBinder<MiniMapEntityLuaProxy>::Push(L, new MiniMapEntityLuaProxy(b));
    lua_setglobal(L, "b");
    // The script's 200 goes through the same 8-bit narrowing as in C++: 200 - 256 = -56. The pcall
    // at the end passes a number where CopyIcon wants a marker and expects a script error that can
    // be caught, with its message.
    const char* script = R"(
        a:SetPriority(200)
        a:CopyIcon(b)
        a:SetIsProxy(true)
        a:SetCanUseCache(false)
        a:SetDrawOverFogOfWar(true)
        a:SetRestriction("tag_b")
        local ok, err = pcall(a.CopyIcon, a, 5)
        assert(not ok and string.find(err, "Bad argument supplied."), tostring(err))
    )";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    EXPECT_EQ(a->GetPriority(), -56);
    EXPECT_EQ(a->GetIcon().GetHash(), HashStringNoCase("icon_c"));
    EXPECT_TRUE(a->IsProxy());
    EXPECT_FALSE(a->CanUseCache());
    EXPECT_TRUE(a->DrawsOverFogOfWar());
    // The whole mask is compared: the proxy, cache and draw-over-fog setters change their fields
    // but mark nothing for the network.
    EXPECT_EQ(a->GetDirtyMask(), MiniMapEntityComponent::kChangedIcon | MiniMapEntityComponent::kChangedPriority |
                                     MiniMapEntityComponent::kChangedRestriction);
}

// --- The explorer ---

class ExplorerTest : public ::testing::Test {
protected:
    // Counts over the whole grid by adding each bool as 0 or 1. It depends on the explorer's own
    // size, so the count is 0 before a Resize or a first send.
    static int CountSeeable(const MapExplorerComponent& explorer) {
        int count = 0;
        for (uint32_t y = 0; y < explorer.Height(); ++y)
            for (uint32_t x = 0; x < explorer.Width(); ++x) count += explorer.IsTileSeeable(x, y);
        return count;
    }
    // A server world with its minimap and a player at the origin whose explorer has been sent
    // once (it is initialised and sized to the map).
    MapExplorerComponent* ServerPlayer(MiniMapWorld& side, Vector3 at = Vector3()) {
        // Kept in the fixture as well as returned through its explorer; a second call replaces it.
        player = side.AddPlayer(at);
        MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(player);
        RakNet::BitStream out;
        // The initial send is made for its side effect, the sizing of the explorer. The stream is
        // thrown away, so nobody receives it.
        explorer->Serialize(out, true);
        return explorer;
    }
    MiniMapWorld server{true};
    Entity* player = nullptr;
};

// However icons arrive (one by one, in batches, merged from another map), they stay by priority,
// then hash, then arrival: the order the icon section is written in. Removals keep it too.
TEST(ExplorerIconMapTest, IconsStayByPriorityThenHashThenArrivalAndRoundTripTheSection) {
    // Builds a record whose tag can be found again wherever it ends up. The tag is in the
    // quantized x, which the section stores, and in the float positions, which the map copies into
    // its separate arrays.
    auto icon = [](int8_t priority, uint32_t hash, uint16_t tag) {
        MiniMapIconRecord record;
        record.icon = HashedString::FromHash(hash);
        record.priority = priority;
        record.qx.magnitude = tag;
        record.x = tag;
        record.z = -tag;
        return record;
    };
    // The records' tags in order; the position arrays follow the records.
    auto tags = [](const MapExplorerIconMap& map) {
        std::vector<int> out;
        const std::span<const MiniMapIconRecord> records = map.Records();
        // The position arrays run parallel to the records. An insert, merge or removal that moved
        // one without the others would give icons each other's positions.
        EXPECT_TRUE(map.Xs().size() == records.size() && map.Zs().size() == records.size());
        for (size_t i = 0; i < records.size() && i < map.Xs().size() && i < map.Zs().size(); ++i) {
            out.push_back(records[i].qx.magnitude);
            EXPECT_TRUE(map.Xs()[i] == records[i].x && map.Zs()[i] == records[i].z) << i;
        }
        return out;
    };
    MapExplorerIconMap map;
    map.AddIcon(icon(1, 7, 1));
    map.AddIcons(std::vector{icon(0, 9, 2), icon(1, 7, 3), icon(-2, 9, 4), icon(1, 5, 5), icon(0, 9, 6)});
    MapExplorerIconMap other;
    other.AddIcons(std::vector{icon(1, 7, 7), icon(-2, 9, 8)});
    map.Merge(other);
    map.AddIcon(icon(0, 9, 9));
    // By priority: -2 gives 4 and, merged later, 8. Priority 0 gives 2, 6 and 9 in order of
    // arrival. Priority 1 puts hash 5 (tag 5) before hash 7 (1, 3, 7). The input mixes all three
    // ways of adding, so the order can't come from one of them alone.
    EXPECT_EQ(tags(map), (std::vector<int>{4, 8, 2, 6, 9, 5, 1, 3, 7}));
    map.RemoveIf([](const MiniMapIconRecord& record) { return record.qx.magnitude == 6 || record.qx.magnitude == 1; });
    EXPECT_EQ(tags(map), (std::vector<int>{4, 8, 2, 9, 5, 3, 7}));

    RakNet::BitStream section;
    map.Write(section);
    MapExplorerIconMap read;
    // With a step of 1.0 a position equals its quantized magnitude, so the loop below can compare
    // x with the tag directly. The z isn't compared with the tag, because the helper leaves the
    // quantized z unset.
    ASSERT_TRUE(read.Read(section, 1.0f));
    EXPECT_EQ(tags(read), tags(map));
    for (const MiniMapIconRecord& record : read.Records()) EXPECT_EQ(record.x, record.qx.magnitude);
}

// The local explorer and the minimap find each other whichever comes first, and whichever goes
// first the other forgets it.
TEST_F(ExplorerTest, TheLocalExplorerAndItsMiniMapMeetInEitherOrderAndOutliveEachOther) {
    server.MakeWorld(32, 32);
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    Entity* holder = server.manager().CreateEntity();
    MiniMapComponent* minimap = server.manager().AddComponent<MiniMapComponent>(holder);
    // The explorer finds the component already, but the renderer doesn't exist until PostUpdate
    // brings the minimap into the world. The link from renderer to explorer has to be made at that
    // later point.
    explorer->ActivateLocalMiniMap();  // the minimap is not in the world yet
    ASSERT_EQ(explorer->GetLocalMiniMap(), minimap);
    server.manager().PostUpdate();
    ASSERT_NE(minimap->GetRenderer(), nullptr);
    EXPECT_EQ(minimap->GetRenderer()->GetLocalExplorer(), explorer);

    holder->Retire();
    server.manager().PostUpdate();
    EXPECT_EQ(explorer->GetLocalMiniMap(), nullptr);
    // With the minimap gone, revealing and visiting must work without a renderer to tell about it.
    explorer->RevealArea(8.0f, 8.0f);
    explorer->VisitTile(20, 20, false);

    // Another explorer takes the minimap over: the first lets go of it.
    minimap = server.AddMiniMap(false);
    explorer->ActivateLocalMiniMap();
    Entity* second = server.AddPlayer(Vector3());
    MapExplorerComponent* other = MiniMapWorld::ExplorerOf(second);
    // One minimap serves one local explorer, so taking it over has to clear both ends of the old
    // link: the first explorer's pointer and the renderer's.
    other->ActivateLocalMiniMap();
    EXPECT_EQ(explorer->GetLocalMiniMap(), nullptr);
    EXPECT_EQ(minimap->GetRenderer()->GetLocalExplorer(), other);

    // The explorer goes first.
    for (Entity* child : second->GetChildren()) child->Retire();
    second->Retire();
    server.manager().PostUpdate();
    EXPECT_EQ(minimap->GetRenderer()->GetLocalExplorer(), nullptr);
}

// The minimap's first "GenerateMap" render commands may run after it is gone: they find nothing
// to build then.
TEST_F(ExplorerTest, GenerateMapCommandsOfAMiniMapGoneBeforeTheyRunDoNothing) {
    server.MakeWorld(32, 32);
    MiniMapComponent* minimap = server.AddMiniMap();
    ASSERT_NE(minimap->GetRenderer(), nullptr);
    minimap->GetEntity()->Retire();
    server.manager().PostUpdate();
    // The frame gives the queued commands their chance to run after the minimap has been torn
    // down. There is nothing to compare; the test passes by getting through the frame.
    server.renderer.BeginFrame();
    server.renderer.EndFrame();
}

TEST_F(ExplorerTest, AVisitSeesAnAreaKeptOffTheEdgesAndARevisitChangesNothing) {
    server.MakeWorld(100, 100);
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    EXPECT_FALSE(explorer->IsTileVisited(0, 0)) << "no size yet";
    explorer->Resize(100, 100);
    // The tile visited is the corner itself, while the area seen is centred on (7, 7), the nearest
    // centre that keeps it off the edge. That is why (0, 0) ends up visited but not seeable.
    explorer->VisitTile(0, 0, false);
    EXPECT_TRUE(explorer->IsTileVisited(0, 0));
    // Thirteen rows of 5, 7, 9, 11, 13, 13, 13, 13, 13, 11, 9, 7 and 5 tiles.
    EXPECT_EQ(CountSeeable(*explorer), 129);
    // The area reaches 6 tiles from its centre. Row 1 is its first and covers x 5 to 9; row 7 is a
    // full one and covers x 1 to 13. So (7, 1), (1, 7) and (13, 7) lie on its rim and (1, 1) falls
    // in the rounded corner.
    EXPECT_TRUE(explorer->IsTileSeeable(7, 1) && explorer->IsTileSeeable(1, 7) && explorer->IsTileSeeable(13, 7));
    EXPECT_FALSE(explorer->IsTileSeeable(0, 0)) << "centred on (7, 7), not on the corner";
    EXPECT_FALSE(explorer->IsTileSeeable(1, 1));
    explorer->VisitTile(0, 0, false);
    // On a map 100 wide the last column is 99, so x = 100 must be ignored without a trace, not
    // wrapped into the next row.
    explorer->VisitTile(100, 5, false);
    EXPECT_EQ(CountSeeable(*explorer), 129);
    EXPECT_FALSE(explorer->IsTileVisited(100, 5));
    EXPECT_FALSE(server.log.Contains("INVALID SEEABLE"));

    // A map smaller than the area: what falls outside is reported and skipped.
    explorer->Resize(5, 5);
    // The centre is still pushed to (7, 7), now outside the 5 x 5 map. Row 4 of the area covers x
    // 2 to 12, so (4, 4) is marked, while row 0 isn't reached at all and (0, 0) stays unseen.
    explorer->VisitTile(2, 2, false);
    EXPECT_FALSE(explorer->IsTileSeeable(0, 0));
    EXPECT_TRUE(explorer->IsTileSeeable(4, 4));
    EXPECT_TRUE(server.log.Contains("INVALID SEEABLE: 2-2 7-7"));
}

TEST_F(ExplorerTest, ScriptRevealsQueueEachPointOnceAndIgnoreWhatLiesBelowTheOrigin) {
    server.MakeWorld(32, 32);
    server.AddMiniMap();
    MapExplorerComponent* explorer = ServerPlayer(server);
    EXPECT_EQ(explorer->Width(), 32u);
    // Tiles are 4 units wide and the map is centred on the origin, so 32 tiles run from -64. Here
    // (-65 + 64) / 4 = -0.25, which a plain conversion to an integer would turn into tile 0; the
    // sign has to be checked before that.
    explorer->RevealArea(-65.0f, 0.0f);
    explorer->RevealArea(0.0f, -65.0f);
    EXPECT_TRUE(explorer->GetPendingRevealPoints().empty());
    explorer->RevealArea(10.0f, 10.0f);
    // Both points fall on one tile: (10 + 64) / 4 = 18.5, and (11 + 64) / 4 = 18.75 with (9 + 64)
    // / 4 = 18.25, all cut to 18. The second reveal therefore adds no point to send.
    explorer->RevealArea(11.0f, 9.0f);
    ASSERT_EQ(explorer->GetPendingRevealPoints().size(), 1u);
    EXPECT_EQ(explorer->GetPendingRevealPoints()[0], (MapExplorerComponent::TilePoint{18, 18}));
    EXPECT_TRUE(explorer->IsTileVisited(18, 18));
    EXPECT_TRUE(explorer->IsDirty());
}

TEST_F(ExplorerTest, OrdinaryIconsAreTakenNearAndProxiesFarFromTheRevealCentre) {
    server.MakeWorld(32, 32);
    server.AddMiniMap();
    server.game.network.server = false;  // a client's explorer with its local minimap sees live icons
    Entity* me = server.AddPlayer(Vector3());
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(me);
    explorer->ActivateLocalMiniMap();
    // The player's tile centre is (2, 2).
    server.AddMarker(Vector3(2.0f + 29.0f, 0, 2.0f), "near");
    // The distances bracket the limits. An ordinary icon is taken at 29 and not at 31; a proxy is
    // skipped at 29 and taken at 30. The disabled and the restricted marker sit right on the
    // centre, so distance can't be what keeps them out.
    server.AddMarker(Vector3(2.0f + 31.0f, 0, 2.0f), "far");
    server.AddMarker(Vector3(2.0f + 29.0f, 0, 2.0f), "proxy_near")->SetIsProxy(true);
    server.AddMarker(Vector3(2.0f + 30.0f, 0, 2.0f), "proxy_far")->SetIsProxy(true);
    server.AddMarker(Vector3(2.0f, 0, 2.0f), "hidden")->SetEnabled(false);
    server.AddMarker(Vector3(2.0f, 0, 2.0f), "restricted")->SetRestriction("tag_b");
    explorer->WallUpdate(0.0f);
    std::vector<uint32_t> remembered, live;
    for (const MiniMapIconRecord& icon : explorer->GetRememberedIcons().Records()) remembered.push_back(icon.icon.GetHash());
    for (const MiniMapIconRecord& icon : explorer->GetUnderFogIcons()) live.push_back(icon.icon.GetHash());
    // Ordinary icons go into the remembered map, while the far proxy shows up just in the live
    // list under the fog and isn't remembered.
    EXPECT_EQ(remembered, std::vector<uint32_t>{HashStringNoCase("near")});
    EXPECT_EQ(live, std::vector<uint32_t>{HashStringNoCase("proxy_far")});

    me->AddTag(HashStringNoCase("tag_b"));
    explorer->WallUpdate(0.0f);
    // Two rather than three: collecting the same area again replaces the near icon's record
    // instead of adding a second one.
    EXPECT_EQ(explorer->GetRememberedIcons().Count(), 2u) << "the near icon again and the restricted one";
}

TEST_F(ExplorerTest, TheMiniMapGivesOneExplorerIn16ItsTurn) {
    server.MakeWorld(32, 32);
    server.AddMiniMap();
    std::vector<MapExplorerComponent*> explorers;
    for (int i = 0; i < 3; ++i) explorers.push_back(MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3())));
    std::string turns;
    for (int update = 1; update <= 17; ++update) {
        server.minimap->WallUpdate(0.0f);
        char flagged = '-';
        for (size_t i = 0; i < explorers.size(); ++i)
            if (explorers[i]->CollectsIcons()) flagged = static_cast<char>('0' + i);
        turns += flagged;
    }
    // The cycle is 16 updates long however few explorers there are: three turns, 13 idle updates,
    // then the first explorer again on the 17th. This bounds the cost of collecting icons for each
    // update.
    EXPECT_EQ(turns, "012-------------0");
}

TEST_F(ExplorerTest, WithUpdateOffTheWalkRevealsNothingButQueuedRevealsStillApply) {
    server.MakeWorld(32, 32);
    server.AddMiniMap();
    MapExplorerComponent* explorer = ServerPlayer(server);
    explorer->EnableUpdate(false);
    explorer->WallUpdate(0.0f);
    // The player stands at the origin, which is tile (0 + 64) / 4 = 16 on both axes.
    EXPECT_FALSE(explorer->IsTileVisited(16, 16));
    explorer->RevealArea(10.0f, 10.0f);
    EXPECT_TRUE(explorer->IsTileVisited(18, 18));
    explorer->EnableUpdate(true);
    explorer->WallUpdate(0.0f);
    EXPECT_TRUE(explorer->IsTileVisited(16, 16));
}

// --- Streams ---

// The raw bytes of a 5 x 3 map's blob: priority 3 with the icon 0x11223344 at (+10, -20) and
// (0, +2047) in quantized units, then p = 2 and the visited tiles (0, 0) and (4, 2).
const std::vector<uint8_t> kGoldenRaw = {0x01, 0x01, 0x03, 0x00, 0x02, 0x11, 0x22, 0x33, 0x44,
                                         0x05, 0x08, 0xA0, 0x00, 0x07, 0xFF, 0x50, 0x00, 0x40};

TEST_F(ExplorerTest, TheBlobOfASmallMapIsItsGoldenBitStream) {
    server.MakeWorld(5, 3);
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    // This explorer was never sent, so it has no size yet. It must match the 5 x 3 of the blob, or
    // the blob would be refused.
    explorer->Resize(5, 3);
    const std::vector<uint8_t> blob = CompressBuffer(kGoldenRaw.data(), kGoldenRaw.size());
    ASSERT_TRUE(explorer->ApplyCachedMapData(blob.data(), blob.size()));
    EXPECT_TRUE(explorer->IsTileVisited(0, 0) && explorer->IsTileVisited(4, 2));
    EXPECT_FALSE(explorer->IsTileVisited(1, 0));
    const std::span<const MiniMapIconRecord> list = explorer->GetRememberedIcons().Records();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_TRUE(list[0].priority == 3 && list[1].priority == 3);
    EXPECT_TRUE(list[0].icon.GetHash() == 0x11223344 && list[1].icon.GetHash() == 0x11223344);
    const float step = explorer->QuantizationStep();
    EXPECT_FLOAT_EQ(list[0].x, 10 * step);
    EXPECT_FLOAT_EQ(list[0].z, -20 * step);
    EXPECT_FLOAT_EQ(list[1].z, 2047 * step);
    // The blob carries no entity for its icons, so records read from it get the value that stands
    // for none.
    EXPECT_EQ(list[1].trackedGUID, UINT32_MAX);

    std::vector<uint8_t> encoded, raw;
    ASSERT_TRUE(explorer->EncodeMapData(encoded));
    ASSERT_TRUE(DecompressBuffer(encoded.data(), encoded.size(), raw));
    // The uncompressed bytes are compared, so the golden data doesn't depend on how the compressor
    // happens to pack them.
    EXPECT_EQ(raw, kGoldenRaw);
    uint32_t header[4];
    // Copied out because a byte buffer needn't be aligned for 32-bit reads. The third word, at
    // byte offset 8, is the uncompressed length.
    std::memcpy(header, encoded.data(), sizeof header);
    EXPECT_EQ(header[0], 1u);
    EXPECT_EQ(header[1], 16u);
    EXPECT_EQ(header[2], kGoldenRaw.size());
    EXPECT_EQ(Base64Decode(explorer->RecordMap()), encoded);
}

TEST_F(ExplorerTest, BlobsOfAnotherSizeOrClaimingTooMuchAreRefused) {
    server.MakeWorld(6, 3);
    server.AddMiniMap();
    MapExplorerComponent* explorer = ServerPlayer(server);
    ASSERT_EQ(explorer->Width(), 6u);
    const std::vector<uint8_t> blob = CompressBuffer(kGoldenRaw.data(), kGoldenRaw.size());
    // The blob describes 5 x 3 tiles and this map has 6 x 3. Merging and learning leave no trace
    // when they refuse, and so they are tried before ApplyCachedMapData, which keeps the icons it
    // has read by then.
    EXPECT_FALSE(explorer->MergeMapData(blob.data(), blob.size()));
    EXPECT_EQ(explorer->GetRememberedIcons().Count(), 0u);
    EXPECT_FALSE(explorer->LearnRecordedMap(Base64Encode(blob.data(), blob.size())));
    EXPECT_FALSE(explorer->ApplyCachedMapData(blob.data(), blob.size()));
    EXPECT_EQ(explorer->GetRememberedIcons().Count(), 2u) << "the icons read before the size check stay";

    std::vector<uint8_t> huge = blob;
    const uint32_t claim = 0xFFFFFFFFu;
    // Overwrites the uncompressed length in the header. The claim must be turned down by itself:
    // reserving what it asks for would take 4 GiB.
    std::memcpy(huge.data() + 8, &claim, sizeof claim);
    server.log.Clear();
    EXPECT_FALSE(explorer->ApplyCachedMapData(huge.data(), huge.size()));
    EXPECT_FALSE(explorer->MergeMapData(huge.data(), huge.size()));
    EXPECT_TRUE(server.log.Contains("Refused minimap data of 4294967295 bytes"));
    std::vector<uint8_t> broken = blob;
    // The header stays intact here and the damage is at the end of the payload, so the refusal has
    // to come from decompressing it. The next call passes 10 bytes, fewer than the 16 of the
    // header.
    broken.back() ^= 0xFF;
    EXPECT_FALSE(explorer->MergeMapData(broken.data(), broken.size()));
    EXPECT_FALSE(explorer->MergeMapData(blob.data(), 10));

    MapExplorerComponent* fresh = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    EXPECT_EQ(fresh->RecordMap(), "") << "no size and no icons";
    EXPECT_FALSE(fresh->LearnRecordedMap(Base64Encode(blob.data(), blob.size()))) << "not sent yet";
}

TEST_F(ExplorerTest, TheChannelWritesOnlyWhatChanged) {
    server.MakeWorld(32, 32);
    server.AddMiniMap();
    // Not taken from ServerPlayer, which would already have made the initial send that is checked
    // here.
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    RakNet::BitStream out;
    EXPECT_TRUE(explorer->Serialize(out, true));
    EXPECT_EQ(BitsOf(out), "1" "0" "0") << "initial without a record: flag, no points, no merges";
    out.Reset();
    EXPECT_FALSE(explorer->Serialize(out, false));
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
    explorer->EnableUpdate(false);
    EXPECT_TRUE(explorer->Serialize(out, false));
    // The update flag alone is written. As in the marker's channel, the zeros that would follow
    // are cut.
    EXPECT_EQ(BitsOf(out), "0");
}

// The server's explorer sends to the client's, both in one process.
class ExplorerStreamTest : public ExplorerTest {
protected:
    ExplorerStreamTest() {
        // Both worlds get the same map size, as tile coordinates and map data are exchanged
        // between them without conversion.
        for (MiniMapWorld* side : {&server, &client}) {
            side->MakeWorld(32, 32);
            side->AddMiniMap();
        }
        // The sender has already made its initial send into a stream nobody read, so a plain
        // Send() afterwards carries just the changes a test makes.
        sender = ServerPlayer(server);
        clientPlayer = client.AddPlayer(Vector3());
        receiver = MiniMapWorld::ExplorerOf(clientPlayer);
    }
    void Send(bool initial = false) {
        RakNet::BitStream channel;
        // When Serialize returns false there is nothing to deliver, and the receiver isn't called
        // with an empty channel.
        if (sender->Serialize(channel, initial)) { EXPECT_TRUE(receiver->Deserialize(channel)); }
    }
    // Makes a recorded map with one visited tile. It uses a player of its own, so that the sender
    // doesn't know the tile until it learns the map. That explorer was never sent and must be
    // sized by hand before it can visit or record anything.
    std::string LearnedMap(uint32_t tx, uint32_t ty) {
        MapExplorerComponent* other = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
        other->Resize(32, 32);
        other->VisitTile(tx, ty, true);
        return other->RecordMap();
    }
    MiniMapWorld client{false};
    Entity* clientPlayer = nullptr;
    MapExplorerComponent* sender = nullptr;
    MapExplorerComponent* receiver = nullptr;
};

TEST_F(ExplorerStreamTest, RevealsIconsAndLearnedMapsReachTheClient) {
    // The marker must be there before the reveal, which picks up the icons around its centre. The
    // point (40, 40) is tile (40 + 64) / 4 = 26.
    server.AddMarker(Vector3(40.0f, 0, 40.0f), "icon_a", 2);
    sender->RevealArea(40.0f, 40.0f);
    ASSERT_TRUE(sender->LearnRecordedMap(LearnedMap(3, 4)));
    ASSERT_TRUE(sender->LearnRecordedMap(LearnedMap(5, 6)));
    // Copied before sending, so the comparison doesn't depend on what the send does to the
    // sender's own list.
    const std::vector<std::vector<uint8_t>> merges = sender->GetPendingMergeData();
    Send();
    EXPECT_EQ(receiver->GetPendingRevealPoints(), (std::vector<MapExplorerComponent::TilePoint>{{26, 26}}));
    EXPECT_EQ(receiver->GetPendingIcons().Count(), 1u);
    EXPECT_EQ(receiver->GetPendingMergeData(), merges) << "every merge entry, in order";
    EXPECT_FALSE(sender->IsDirty());

    // Until now the client has just queued what it received. Activation gives it a minimap and the
    // next WallUpdate applies the queues, which is why the tiles are checked after both.
    receiver->ActivateLocalMiniMap();
    EXPECT_EQ(client.game.network.loadingProtectionMessages, 1);
    receiver->WallUpdate(0.0f);
    EXPECT_TRUE(receiver->IsTileVisited(26, 26));
    EXPECT_TRUE(receiver->IsTileVisited(3, 4) && receiver->IsTileVisited(5, 6));
    EXPECT_TRUE(client.map->TileVisited(3, 4)) << "the map's visited bit follows";
    EXPECT_EQ(receiver->GetRememberedIcons().Count(), 1u);
    EXPECT_TRUE(receiver->GetPendingMergeData().empty());
}

TEST_F(ExplorerStreamTest, TheCachedBlobWaitsForActivationAndIsAppliedThen) {
    MapExplorerComponent* fresh = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    fresh->Resize(32, 32);
    fresh->VisitTile(9, 9, true);
    std::vector<uint8_t> blob;
    ASSERT_TRUE(fresh->EncodeMapData(blob));
    // A resumed session brings the blob: the first send carries it and makes it the live data.
    MapExplorerComponent* resumed = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3(-1000, 0, -1000)));
    RakNet::BitStream part;
    // The layout of one entry: a 16-bit identifier length, the identifier, a 32-bit byte count and
    // the blob. The 9 is the length of "SESSION_A".
    part.Write(static_cast<uint16_t>(9));
    part.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("SESSION_A"), 9);
    part.Write(static_cast<uint32_t>(blob.size()));
    part.WriteAlignedBytes(blob.data(), static_cast<uint32_t>(blob.size()));
    ASSERT_TRUE(resumed->DeserializeRecordedMaps(part.GetData(), part.GetNumberOfBytesUsed()));
    // Send works on whatever sender points to. The resumed explorer hasn't been sent yet, so this
    // is its true initial send, the one that takes up the recorded map.
    sender = resumed;
    Send(true);
    EXPECT_TRUE(resumed->IsTileVisited(9, 9)) << "the server applied it";
    EXPECT_TRUE(resumed->GetRecordedMaps().empty());
    EXPECT_EQ(receiver->GetRecordedMaps().count("SESSION_A"), 1u) << "kept until the minimap is there";
    EXPECT_FALSE(receiver->IsTileVisited(9, 9));
    client.log.Clear();
    client.map->RefreshRenderCopies();
    receiver->ActivateLocalMiniMap();
    EXPECT_TRUE(client.log.Contains("Deserializing tile data (32 x 32)"));
    EXPECT_TRUE(receiver->IsTileVisited(9, 9));
    EXPECT_TRUE(client.map->TileVisited(9, 9));
    EXPECT_TRUE(receiver->GetRecordedMaps().empty());
    // The minimap's fog is rebuilt from the render copy, which the next caching brings up to date.
    auto visitedInCopy = [&](int x, int y) {
        // Refreshes first and then looks, so each check sees the state of the tiles after the
        // latest change and not an older copy.
        client.map->RefreshRenderCopies();
        return (client.map->GetRenderTileDataGrid().At(x, y) & MapComponentBase::kVisitedBit) != 0;
    };
    EXPECT_TRUE(visitedInCopy(9, 9));
    EXPECT_FALSE(visitedInCopy(0, 0));
    client.map->VisitTile(3, 4);
    EXPECT_TRUE(visitedInCopy(3, 4));
    client.map->ResetVisited();
    EXPECT_FALSE(visitedInCopy(9, 9));
}

TEST_F(ExplorerStreamTest, DamagedChannelsNameTheirField) {
    const struct {
        const char* what;
        // Each stream stops inside or just before the field named. The first has 6 of a
        // coordinate's 11 bits; the merge announces 9 bytes and has 16 bits left. In the last case
        // 3 + 5 = 8 bits reach a byte boundary, so 0xAB is read as the cached data itself.
        std::string bits;
        const char* field;
    } cases[] = {
        {"a point cut short", "1" "1" "0" + Bits(5, 6), "revealed area"},
        {"icons missing", "1" "1" "0" + Bits(5, 11) + "0" + Bits(6, 11) + "0", "revealed icons"},
        {"a merge length of 0", "1" "0" "1" "0" + Bits(0, 14), "merge data size"},
        {"merge bytes missing", "1" "0" "1" "0" + Bits(9, 14) + Bits(0, 2) + Bits(1, 16), "merge data"},
        {"cached data that is no blob", "1" "0" "0" + Bits(0, 5) + Bits(0xAB, 8), "cached data"},
    };
    // Without a local minimap a cached blob is kept for later and not decoded, so the last case
    // needs the activation in order to fail here.
    receiver->ActivateLocalMiniMap();
    for (const auto& c : cases) {
        client.log.Clear();
        RakNet::BitStream in;
        WriteBitString(in, c.bits);
        EXPECT_FALSE(receiver->Deserialize(in)) << c.what;
        EXPECT_TRUE(client.log.Contains(std::string("[MapExplorer] Error deserializing ") + c.field)) << c.what;
    }
}

TEST_F(ExplorerStreamTest, TheSessionRecordIsWrittenAndResumedThroughTheUserSession) {
    sender->VisitTile(4, 4, true);
    MapExplorerComponent* other = MiniMapWorld::ExplorerOf(server.AddPlayer(Vector3()));
    std::vector<uint8_t> mapData;
    // The map data goes the whole way of a saved session: written by the explorer, wrapped with
    // the script text by the session serializer, unwrapped, and handed to another explorer that
    // hasn't visited the tile.
    sender->SerializeRecordedMaps(mapData);
    RakNet::BitStream record;
    ASSERT_TRUE(UserSessionSerializer::Serialize(record, "return {}", mapData));
    UserSessionData session;
    ASSERT_TRUE(UserSessionSerializer::Deserialize(record, session));
    ASSERT_TRUE(other->DeserializeRecordedMaps(session.mapData, session.mapDataLength));
    ASSERT_EQ(other->GetRecordedMaps().count("SESSION_A"), 1u);
    RakNet::BitStream out;
    // Reading the record just stores it under its session. The first send is what turns it into
    // the explorer's live tiles.
    other->Serialize(out, true);
    EXPECT_TRUE(other->IsTileVisited(4, 4)) << "resumed";

    const struct {
        const char* what;
        std::string id;
        uint32_t count;
        // Fewer than 8 bits after an entry count as padding, since a bit stream passed on as whole
        // bytes can carry up to 7 unused ones. From 8 bits on, another entry is expected, and 8
        // bits can't hold even its 16-bit identifier length.
        std::string tail;
        bool ok;
    } cases[] = {
        {"an empty identifier", "", 2, "", false},
        {"a count of 0", "S", 0, "", false},
        {"bytes missing", "S", 9, "", false},
        {"fewer than 8 trailing bits end cleanly", "S", 2, "10101", true},
        {"8 trailing bits are another entry", "S", 2, "10101010", false},
    };
    for (const auto& c : cases) {
        RakNet::BitStream stream;
        stream.Write(static_cast<uint16_t>(c.id.size()));
        stream.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(c.id.data()), static_cast<uint32_t>(c.id.size()));
        stream.Write(c.count);
        // Writes at most 4 bytes whatever the count says, so the case with a count of 9 runs out
        // of data.
        for (uint32_t i = 0; i < c.count && i < 4; ++i) stream.Write(static_cast<uint8_t>(i));
        WriteBitString(stream, c.tail);
        EXPECT_EQ(other->DeserializeSession(stream), c.ok) << c.what;
    }
    // Entries are keyed by identifier: reading "S" again leaves one entry, and a bad entry after
    // it doesn't take it away.
    EXPECT_EQ(other->GetRecordedMaps().count("S"), 1u);
}

TEST_F(ExplorerStreamTest, ScriptsRecordAndLearnEveryMap) {
    lua_State* L = server.sim->GetLuaState();
    LuaBinder<MapExplorerLuaProxy>::Push(L, new MapExplorerLuaProxy(sender));
    lua_setglobal(L, "explorer");
    const std::string learned = LearnedMap(7, 7);
    // A recorded map is Base64 text without zero bytes, so passing it as a C string doesn't
    // shorten it.
    lua_pushstring(L, learned.c_str());
    lua_setglobal(L, "learned");
    // The two maps take different ways. SESSION_A is the current session, so its map is merged
    // into the live tiles and (7, 7) is visited at once. SESSION_B belongs to another session: it
    // is stored as it came and handed back unchanged by RecordAllMaps. The tile at x = -1 checks
    // that a negative coordinate from a script is simply not visited.
    const char* script = R"(
        local maps = explorer:RecordAllMaps()
        assert(maps and maps.SESSION_A, "the live map under the current session")
        assert(explorer:LearnAllMaps({ SESSION_A = learned, SESSION_B = learned, SESSION_C = "" }))
        assert(explorer:IsTileVisited(7, 7))
        assert(not explorer:IsTileVisited(-1, 7))
        local all = explorer:RecordAllMaps()
        assert(all.SESSION_B == learned and all.SESSION_C == nil)
    )";
    ASSERT_EQ(luaL_dostring(L, script), 0) << lua_tostring(L, -1);
    // The entry left is SESSION_B. The current session's map lives in the explorer's tiles and is
    // encoded when asked for, so it isn't stored here.
    EXPECT_EQ(sender->GetRecordedMaps().size(), 1u);
}

}  // namespace
