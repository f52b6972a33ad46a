// The minimap: its component (layers, tile changes, explorer turns, the script class) and its
// renderer (command lists, zoom and panning, the textures' making, icon order, reveals drawn).
#include <gtest/gtest.h>

#include <cmath>
#include <span>
#include <string>
#include <vector>

#include "game/components/imagewidget.h"
#include "game/components/minimapluaproxies.h"
#include "game/components/roadmanagercomponent.h"
#include "game/level/oceanrenderer.h"
#include "game/render/imagenode.h"
#include "game/render/mappasses.h"
#include "minimap_world.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"

namespace {

using minimaptest::MiniMapWorld;

// The kind's value indexes the table, so the names must stand in the same order as the enum's
// values. These words are what the expected command strings below are made of.
const char* KindName(MiniMapRenderCommand::Kind kind) {
    static const char* const names[] = {"Begin",     "Rebuild",   "Reveal",    "Clear",    "EndReveal", "Ground",
                                        "BeginView", "Quad",      "Icons",     "IconsOver", "EndView",  "End"};
    return names[kind];
}

// Flattens a command list into one line of words so that a test can compare a whole frame at once.
// A null list reads "none". A reveal carries its target and its number of areas, a clear only its
// target, so one area drawn into MG becomes "Reveal:MG/1".
std::string Describe(const MiniMapCommandList* list) {
    if (!list) return "none";
    std::string out;
    for (uint32_t i = 0; i < list->numQueuedCommands; ++i) {
        const MiniMapRenderCommand& c = *list->commands[i];
        if (!out.empty()) out += ' ';
        out += KindName(c.kind);
        if (c.kind == MiniMapRenderCommand::kReveal || c.kind == MiniMapRenderCommand::kClearTarget)
            out += std::string(c.target == MiniMapRenderCommand::kTargetMG ? ":MG" : ":FG") +
                   (c.kind == MiniMapRenderCommand::kReveal ? "/" + std::to_string(c.areas.size()) : "");
        // The second texture tells the two fog quads apart: the plain one reads "Quad", the one
        // that also samples MG reads "Quad:forgotten".
        if (c.kind == MiniMapRenderCommand::kDrawQuad && c.texture1 == MiniMapRenderCommand::kMG) out += ":forgotten";
    }
    return out;
}

// Shared ground of the tests: a 32 by 32 tile world in which "icons.xml" is a registered atlas. It
// has no minimap yet; each test adds one itself, so it can set up tiles, atlases or scripts first.
class MiniMapTest : public ::testing::Test {
public:
    MiniMapTest() {
        world.MakeWorld(32, 32);
        world.game.GetAtlasManager()->AddNamed(new Atlas("icons.xml"), "icons.xml");
    }
    // Dereferences without a check, so it may be called only after AddMiniMap has given the world
    // a minimap with a renderer.
    MiniMapRenderer& Renderer() { return *world.minimap->GetRenderer(); }
    MiniMapWorld world{false};
};

// The cases run in order on one renderer and lean on each other. The ground, for example, stays
// pending through the hidden cases, is drawn by the first visible one and is missing from those
// after it. Moving or inserting a case can therefore change the expected strings of its
// neighbours.
TEST_F(MiniMapTest, CommandListsFollowTheState) {
    world.AddMiniMap();
    world.minimap->AddAtlas("icons.xml");
    const struct {
        const char* what;
        // A plain function pointer, so the setups cannot capture anything and get the fixture as
        // their argument.
        void (*setup)(MiniMapTest&);
        const char* commands;
    } cases[] = {
        {"hidden with 60 areas and forgotten fog: drained at once",
         [](MiniMapTest& t) {
             t.Renderer().SetDrawForgottenFogOfWar(true);
             // Sixty waiting areas are enough to be drawn although the map is hidden, while the
             // forty of the next case are not, so the limit lies between the two.
             for (int i = 0; i < 60; ++i) t.Renderer().ShowArea(0, 0, 10);
         },
         "Begin Reveal:MG/60 EndReveal End"},
        {"hidden with 40: they wait",
         [](MiniMapTest& t) {
             t.Renderer().SetDrawForgottenFogOfWar(true);
             for (int i = 0; i < 40; ++i) t.Renderer().ShowArea(0, 0, 10);
         },
         "Begin EndReveal End"},
        {"revealed data dirty", [](MiniMapTest& t) { t.Renderer().MarkRevealedDirty(); },
         "Begin Rebuild EndReveal End"},
        {"a clear request clears both", [](MiniMapTest& t) { t.world.minimap->ClearRevealedAreas(); },
         "Begin Clear:MG EndReveal End"},
        {"shown with its fog; the ground redrawn once", [](MiniMapTest& t) { t.Renderer().ToggleVisibility(); },
         "Begin EndReveal Ground BeginView Quad Icons Quad IconsOver EndView End"},
        {"forgotten fog blends both masks",
         [](MiniMapTest& t) {
             t.Renderer().ToggleVisibility();
             t.Renderer().SetDrawForgottenFogOfWar(true);
             // A single area is enough here because the map is visible; the limit seen in the
             // hidden cases does not apply.
             t.Renderer().ShowArea(0, 0, 10);
         },
         "Begin Reveal:MG/1 EndReveal BeginView Quad Icons Quad:forgotten IconsOver EndView End"},
        {"no fog",
         [](MiniMapTest& t) {
             t.Renderer().ToggleVisibility();
             // The clean-up after each case does not restore this setting, which is why the next
             // case turns the fog on again itself.
             t.Renderer().SetFogOfWar(false);
         },
         "Begin EndReveal BeginView Quad Icons IconsOver EndView End"},
        {"the player's surroundings each frame",
         [](MiniMapTest& t) {
             t.Renderer().ToggleVisibility();
             t.Renderer().SetFogOfWar(true);
             MiniMapWorld::ExplorerOf(t.world.AddPlayer(Vector3()))->ActivateLocalMiniMap();
         },
         "Begin Rebuild Reveal:FG/1 EndReveal BeginView Quad Icons Quad IconsOver EndView End"},
        {"not the normal pass: nothing", [](MiniMapTest& t) { t.world.renderer.SetCurrentPass(0); }, "none"},
    };
    CreateFrameScratchArena();
    for (const auto& c : cases) {
        // Each build starts from an emptied frame arena. Describe returns its own string, so
        // nothing of a list is needed after the next reset.
        GetFrameScratchArena()->Reset();
        c.setup(*this);
        EXPECT_EQ(Describe(Renderer().BuildCommands()), c.commands) << c.what;
        // Back to hidden, nothing queued, for the next case.
        GetFrameScratchArena()->Reset();
        Renderer().SetDrawForgottenFogOfWar(false);
        Renderer().ClearShownAreas();
        // The request flag is taken back by hand, so that the build below and the next case do not
        // see it.
        world.minimap->mClearRevealedAreas = false;
        // Toggling flips the state, so it must be done only when the case left the map visible;
        // otherwise it would show a hidden map.
        if (Renderer().IsVisible()) Renderer().ToggleVisibility();
        // One more build uses up whatever is still marked dirty, such as the rebuild of the
        // revealed data, so that it does not appear in the next case's list. After the last case
        // the pass is still 0 and this builds nothing.
        Renderer().BuildCommands();
    }
    world.renderer.SetCurrentPass(GameRenderer::kPassNormal);
}

TEST_F(MiniMapTest, NoRevealIsQueuedBeforeTheFirstAtlasIsLoaded) {
    world.AddMiniMap();
    // Only "icons.xml" is registered by the fixture, so the first atlas in the list is one that
    // cannot be found, although the second can. Adding the first name again must not lengthen the
    // list.
    world.minimap->AddAtlas("later.xml");
    world.minimap->AddAtlas("icons.xml");
    world.minimap->AddAtlas("later.xml");
    EXPECT_EQ(Renderer().GetAtlases().size(), 2u);
    Renderer().SetDrawForgottenFogOfWar(true);
    // Sixty areas are drawn even on a hidden map once the atlas is there, as the test above shows,
    // so here only the atlas can hold them back.
    for (int i = 0; i < 60; ++i) Renderer().ShowArea(0, 0, 10);
    CreateFrameScratchArena().Reset();
    EXPECT_EQ(Describe(Renderer().BuildCommands()), "Begin EndReveal End");
    // The areas are kept for a later frame, not dropped.
    EXPECT_EQ(Renderer().GetShownAreaCount(), 60u);
}

TEST_F(MiniMapTest, ZoomAndOffsetStayInTheirBounds) {
    world.AddMiniMap();
    EXPECT_EQ(Renderer().GetZoom(), 3.0f);
    // The argument is added to the current zoom and the sum is clamped to 1 to 20: 3 + 25 = 28
    // becomes 20, then 20 - 30 = -10 becomes 1.
    Renderer().Zoom(25.0f);
    EXPECT_EQ(Renderer().GetZoom(), 20.0f);
    Renderer().Zoom(-30.0f);
    EXPECT_EQ(Renderer().GetZoom(), 1.0f);
    // A 32-tile map spans [-64, 64]: a long pan leaves the view centre exactly on the edge.
    Renderer().ApplyOffset(1000.0f, 0.0f);
    // One pan along each screen axis, so that both world offsets reach their limit. The checks
    // take absolute values because the sign depends on how the view is turned.
    Renderer().ApplyOffset(0.0f, -1000.0f);
    EXPECT_EQ(std::abs(Renderer().GetOffsetX()), 64.0f);
    EXPECT_EQ(std::abs(Renderer().GetOffsetZ()), 64.0f);
    Renderer().ResetOffset();
    EXPECT_EQ(Renderer().GetOffsetX(), 0.0f);
    EXPECT_EQ(Renderer().GetOffsetZ(), 0.0f);
}

TEST_F(MiniMapTest, TheScriptClassForwardsOnceThereIsARenderer) {
    Entity* entity = world.manager().CreateEntity();
    // Unlike AddMiniMap in the other tests, this leaves out the PostUpdate, so the component has
    // no renderer during the first script.
    MiniMapComponent* minimap = world.manager().AddComponent<MiniMapComponent>(entity);
    lua_State* L = world.sim->GetLuaState();
    LuaBinder<MiniMapLuaProxy>::Push(L, new MiniMapLuaProxy(minimap));
    lua_setglobal(L, "minimap");
    // Emptied so that the AddAtlas line looked for below can only come from the script.
    world.log.Clear();
    // A chunk that fails returns non-zero and leaves its message on top of the stack, which is
    // what the failure output prints. Without a renderer the calls must still run without a script
    // error, and GetZoom gives nil instead of a number.
    ASSERT_EQ(luaL_dostring(L, R"(
        minimap:AddAtlas("icons.xml")
        minimap:AddAtlas("icons.xml")
        minimap:Zoom(5)
        assert(minimap:IsVisible() == false)
        assert(minimap:GetZoom() == nil, "no renderer yet")
    )"), 0) << lua_tostring(L, -1);
    // Before there is a renderer the names are only collected, duplicates included.
    EXPECT_EQ(minimap->GetPendingAtlases().size(), 2u);
    EXPECT_TRUE(world.log.Contains("MiniMapComponent::AddAtlas( icons.xml )"));
    // This is the step that creates the renderer and hands it the collected atlases.
    world.manager().PostUpdate();
    ASSERT_NE(minimap->GetRenderer(), nullptr);
    EXPECT_EQ(minimap->GetRenderer()->GetAtlases().size(), 1u) << "duplicates are dropped when handed over";
    // The same calls now reach the renderer. The zoom is clamped to 20 as in the C++ test, and the
    // world's origin must survive the trip to map coordinates and back within a thousandth.
    ASSERT_EQ(luaL_dostring(L, R"(
        assert(minimap:GetTextureHandle() == 4294967295, "no texture before the map is made")
        minimap:Zoom(25)
        assert(minimap:GetZoom() == 20)
        minimap:ToggleVisibility()
        assert(minimap:IsVisible())
        minimap:ShowArea(1, 2, 3, 4)
        local x, y, z = minimap:WorldPosToMapPos(0, 0, 0)
        local wx, wy, wz = minimap:MapPosToWorldPos(x, y, z)
        assert(math.abs(wx) < 1e-3 and math.abs(wy) < 1e-3, wx .. "," .. wy)
    )"), 0) << lua_tostring(L, -1);
    EXPECT_EQ(minimap->GetRenderer()->GetShownAreaCount(), 0u) << "only the server shows areas";
}

TEST_F(MiniMapTest, TileChangesQueueEachLayerRegionOnce) {
    world.AddMiniMap();
    ASSERT_EQ(world.minimap->GetLayerByTile().count(MiniMapWorld::kLand), 1u);
    // The tile lies inside a region, so one region of the one affected layer is queued.
    world.minimap->OnTileChanged(MiniMapWorld::kLand, 2, 8, 8);
    EXPECT_EQ(world.minimap->GetPendingRegionRebuilds().size(), 1u) << "one region of the land layer";
    for (int i = 0; i < 100; ++i) world.minimap->OnTileChanged(MiniMapWorld::kLand, 2, 8, 8);
    EXPECT_EQ(world.minimap->GetPendingRegionRebuilds().size(), 1u) << "bounded while nothing drains it";
    // The region queued by the changes at (8, 8) is one of the four that meet at (16, 16), so only
    // three are new: 1 + 3 = 4.
    world.minimap->OnTileChanged(MiniMapWorld::kLand, MiniMapWorld::kLand, 16, 16);
    EXPECT_EQ(world.minimap->GetPendingRegionRebuilds().size(), 4u) << "a region corner touches four";
    world.minimap->OnTileChanged(7, 7, 0, 0);
    EXPECT_TRUE(world.minimap->IsGroundChanged());

    CreateFrameScratchArena().Reset();
    // Taking the snapshot moves the queued regions into it and leaves the component's own list
    // empty.
    MiniMapRenderSnapshot* snapshot = world.minimap->CacheForRender();
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->regionRebuilds.size(), 4u);
    EXPECT_TRUE(world.minimap->GetPendingRegionRebuilds().empty());
    // The same change counts as new again, because duplicates are judged against what is waiting
    // and not against everything ever queued.
    world.minimap->OnTileChanged(MiniMapWorld::kLand, 2, 8, 8);
    EXPECT_EQ(world.minimap->GetPendingRegionRebuilds().size(), 1u) << "queued again once taken";
}

TEST_F(MiniMapTest, GeneratingTheMapMakesTheTexturesAndTargetCommandsWaitForThem) {
    world.AddMiniMap();
    world.minimap->AddAtlas("icons.xml");
    Renderer().ToggleVisibility();
    CreateFrameScratchArena().Reset();
    MiniMapCommandList* early = Renderer().BuildCommands();
    // The count is compared with its value just before the call, so asserts raised during the
    // setup do not matter.
    const uint64_t asserts = world.asserts.Count();
    Renderer().ExecuteCommands(early);
    EXPECT_EQ(world.asserts.Count(), asserts) << "no target is bound before the job made it";

    // From here on the textures exist. The layers are 128 wide for 32 tiles, which is 4 for each
    // tile.
    ASSERT_TRUE(world.minimap->GenerateMap(world.minimap->GetRenderLayers()));
    EXPECT_EQ(Renderer().GetLayerWidth(), 128);
    EXPECT_NE(Renderer().GetMergedTexture(), INVALID_RESOURCE_HANDLE);
    for (ResourceHandle texture : {Renderer().GetBGTexture(), Renderer().GetMGTexture(), Renderer().GetFGTexture()})
        EXPECT_NE(texture, INVALID_RESOURCE_HANDLE);
    // Both are filled in by the call. They start out invalid, so a valid newHandle proves that a
    // new target was made.
    ResourceHandle oldHandle = INVALID_RESOURCE_HANDLE, newHandle = INVALID_RESOURCE_HANDLE;
    world.renderer.mWindowWidth = 1024;
    ASSERT_TRUE(Renderer().RecreateMergedTarget(oldHandle, newHandle));
    EXPECT_NE(newHandle, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(Renderer().GetMergedTexture(), newHandle);
}

TEST_F(MiniMapTest, IconsAreDrawnAtlasByAtlasByPriorityThenFromTheTop) {
    AtlasManager& atlases = *world.game.GetAtlasManager();
    auto element = [](const char* name) {
        Atlas::Element e;
        e.mName = HashedString(name);
        return e;
    };
    // The atlas registered by the fixture is looked up by the hash of its name, and gets the
    // elements "a" and "b" that the markers refer to.
    Atlas* first = atlases.GetResource(atlases.FindHandle(HashStringNoCase("icons.xml")));
    first->AddElement(element("a"));
    first->AddElement(element("b"));
    auto* second = new Atlas("second.xml");
    second->AddElement(element("c"));
    atlases.AddNamed(second, "second.xml");
    world.AddMiniMap();
    world.minimap->AddAtlas("icons.xml");
    // The order of these two calls decides which atlas is drawn first. It outranks priority: "c"
    // has the lowest priority of all and still comes last.
    world.minimap->AddAtlas("second.xml");
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(world.AddPlayer(Vector3()));
    explorer->ActivateLocalMiniMap();
    // Live icons around the player's tile centre (2, 2); with the camera's heading 0 the view's
    // y runs against world x, so the icon further west is higher on screen.
    const struct {
        const char* icon;
        int8_t priority;
        float x;
    } markers[] = {{"a", 1, 3}, {"b", 0, 4}, {"a", 0, 5}, {"b", -1, 6}, {"c", -5, 7}};
    for (const auto& m : markers)
        world.AddMarker(Vector3(m.x, 0, 2.0f), m.icon, m.priority)->SetCanUseCache(false);
    explorer->WallUpdate(0.0f);
    ASSERT_EQ(explorer->GetUnderFogIcons().size(), 5u);
    // The targets must exist before the list is executed, otherwise the commands that need them
    // wait and no icon is drawn.
    ASSERT_TRUE(world.minimap->GenerateMap(world.minimap->GetRenderLayers()));
    Renderer().ToggleVisibility();
    CreateFrameScratchArena().Reset();
    MiniMapCommandList* list = Renderer().BuildCommands();
    // The buffers are kept sorted by handle, so the last one has the highest. Only buffers with a
    // higher handle can come from the execution below.
    const ResourceHandle before = world.renderer.buffers.empty() ? -1 : world.renderer.buffers.rbegin()->first;
    Renderer().ExecuteCommands(list);
    std::vector<float> order;
    for (const auto& [handle, floats] : world.renderer.buffers) {
        // Icon batches only: six vertices of five floats per icon, at the icon's centre here
        // (the atlases have no texture, so the icons have no size).
        if (handle <= before || floats.size() % 30 != 0 || floats[2] != 0.0f) continue;
        // Thirty floats make up one icon, and the first of them is its x, which is different for
        // every marker and so identifies it.
        for (size_t i = 0; i < floats.size(); i += 30) order.push_back(floats[i]);
    }
    // The first atlas gives priority -1 (x 6), then priority 0 from the top (4 before 5, as west
    // is higher), then priority 1 (3). The second atlas follows with 7.
    EXPECT_EQ(order, (std::vector<float>{6, 4, 5, 3, 7}));
}

TEST_F(MiniMapTest, RememberedIconsWithinTheWindowAndItsMarginAreQueuedInTheirOrder) {
    world.AddMiniMap();
    world.minimap->AddAtlas("icons.xml");
    // A 30-pixel window at zoom 1 shows 30 / 9 units each way from the player, the margin 64 / 9
    // more.
    world.renderer.mWindowWidth = world.renderer.mWindowHeight = 30;
    // The default zoom of 3 minus 10 is clamped to 1, the value the reach is worked out for.
    Renderer().Zoom(-10.0f);
    // 94 / 9 is about 10.44 units on each side of the player.
    const float reach = (30.0f + 64.0f) / 9.0f, px = 0.0f;
    MapExplorerComponent* explorer = MiniMapWorld::ExplorerOf(world.AddPlayer(Vector3(px, 0, 0)));
    explorer->ActivateLocalMiniMap();
    // 150 icons on a line through the player from west to east, the first 30 beyond the view;
    // every tenth is another icon of a higher priority, so it comes after the others.
    for (int i = 0; i < 150; ++i) {
        // The first thirty run from -26 to -11.5, all beyond the reach. The other 120 run from -10
        // to about 9.04, all within it, so no icon lies close enough to the limit for rounding to
        // decide.
        const float x = i < 30 ? px - 11.0f - 0.5f * static_cast<float>(30 - i) : px - 10.0f + 0.16f * static_cast<float>(i - 30);
        world.AddMarker(Vector3(x, 0, 0), i % 10 ? "a" : "b", static_cast<int8_t>(i % 10 == 0));
    }
    explorer->WallUpdate(0.0f);
    ASSERT_EQ(explorer->GetRememberedIcons().Count(), 150u);
    // The expected icons are the remembered records filtered by distance but left in their stored
    // order, so the comparison also checks that culling does not reorder them.
    std::vector<MiniMapIconRecord> expected;
    for (const MiniMapIconRecord& record : explorer->GetRememberedIcons().Records())
        if (std::abs(record.x - px) <= reach) expected.push_back(record);
    ASSERT_EQ(expected.size(), 120u);

    Renderer().ToggleVisibility();
    CreateFrameScratchArena().Reset();
    const MiniMapCommandList* list = Renderer().BuildCommands();
    ASSERT_NE(list, nullptr);
    std::span<const MiniMapIconRecord> queued;
    // The span only points at the icons of the command, so the arena must not be reset while it is
    // in use. Icons over the fog have a kind of their own and are not looked at.
    for (uint32_t i = 0; i < list->numQueuedCommands; ++i)
        if (list->commands[i]->kind == MiniMapRenderCommand::kDrawIcons) queued = list->commands[i]->icons;
    ASSERT_EQ(queued.size(), expected.size());
    for (size_t i = 0; i < queued.size(); ++i) {
        EXPECT_EQ(queued[i].icon, expected[i].icon) << i;
        EXPECT_EQ(queued[i].priority, expected[i].priority) << i;
        EXPECT_EQ(queued[i].x, expected[i].x) << i;
        // The sort key is the screen height, which runs along world x.
        EXPECT_NEAR(std::abs(queued[i].sortKey), std::abs(expected[i].x - px), 1e-3f) << i;
    }
}

TEST_F(MiniMapTest, AResizeGivesTheMapWidgetTheNewMergedTextureAtTheWindowSize) {
    world.AddMiniMap();
    ASSERT_TRUE(world.minimap->GenerateMap(world.minimap->GetRenderLayers()));
    const ResourceHandle merged = Renderer().GetMergedTexture();
    // Makes an image widget that shows the merged texture at 200 by 100 under a parent of the
    // given name. The two widgets differ only in that name, so it alone decides which of them is
    // resized.
    auto widget = [&](const char* parentName) {
        Entity* parent = world.manager().CreateEntity();
        parent->SetName(parentName);
        Entity* entity = world.manager().CreateEntity();
        entity->SetParent(parent, false);
        ImageNode* node = world.manager().AddComponent<ImageWidget>(entity)->GetNode();
        node->SetTextureHandle(merged);
        node->SetSize(200, 100);
        node->mBlendMode = 1;
        return node;
    };
    ImageNode* map = widget("MapWidget");
    ImageNode* other = widget("HUD");
    world.manager().PostUpdate();
    world.renderer.mWindowWidth = 640;
    world.renderer.mWindowHeight = 480;
    cEvent resized;
    resized.type = MiniMapComponent::kResizeEvent;
    // The new window size is set before the event. The texture is exchanged by the time
    // CacheForRender returns, after which it no longer counts as stale.
    world.minimap->HandleEvent(resized);
    CreateFrameScratchArena().Reset();
    world.minimap->CacheForRender();
    EXPECT_FALSE(world.minimap->IsMergedTextureStale());
    EXPECT_EQ(map->GetTextureHandle(), Renderer().GetMergedTexture());
    // Every widget showing the old texture gets the new one, not just the map's; only the size is
    // left alone here.
    EXPECT_EQ(other->GetTextureHandle(), Renderer().GetMergedTexture());
    EXPECT_EQ(map->GetWidth(), 640.0f);
    EXPECT_EQ(map->GetHeight(), 480.0f);
    EXPECT_EQ(other->GetWidth(), 200.0f) << "another widget keeps its size";
    EXPECT_EQ(other->mBlendMode, 1);
}

TEST_F(MiniMapTest, TheFramesMapPassesCacheAndDrawTheFirstMinimapAndTheOcean) {
    MapPasses passes(world.renderer);
    CreateFrameScratchArena().Reset();
    EXPECT_FALSE(passes.CacheMiniMap(*world.sim)) << "no minimap";
    // With nothing cached, drawing must simply do nothing.
    passes.RenderMiniMap();

    world.AddMiniMap();
    world.minimap->AddAtlas("icons.xml");
    ASSERT_TRUE(world.minimap->GenerateMap(world.minimap->GetRenderLayers()));
    Renderer().ToggleVisibility();
    ASSERT_TRUE(passes.CacheMiniMap(*world.sim));
    EXPECT_FALSE(world.minimap->IsGroundChanged()) << "the commands were built";
    // The device's record of calls is emptied, so that the count below covers only the drawing
    // that follows.
    world.renderer.device->Clear();
    passes.RenderMiniMap();
    // Counts the recorded lines that begin with "Draw". Taking the record also empties it, so each
    // call counts only what was drawn since the last one.
    const auto draws = [&] {
        int count = 0;
        for (const std::string& line : world.renderer.device->Take()) count += line.rfind("Draw", 0) == 0;
        return count;
    };
    EXPECT_GT(draws(), 0) << "the merged picture was drawn";
    passes.RenderMiniMap();
    EXPECT_EQ(draws(), 0) << "a command is drawn once";

    // The ocean: there from the map's attachment, drawing its blend and combined passes once built.
    ASSERT_TRUE(passes.CacheOcean(*world.sim));
    world.manager().AddComponent<RoadManagerComponent>(world.world);
    world.map->Finalize();
    passes.RenderOceanTextures();
    EXPECT_EQ(draws(), 2);
    passes.RenderOceanTextures();
    EXPECT_EQ(draws(), 0) << "a kept ocean is drawn once";
}

TEST_F(MiniMapTest, TheGroundIsDrawnAgainOnceTheOceansMinimapTexturesAreRebuilt) {
    constexpr Tile kRock = 20;
    // The tile is given its role as a range of one, before the minimap is added and the map
    // finalized.
    world.application.tileGroups.AddRole(TileRole::Impassable, kRock, kRock);
    world.AddMiniMap();
    world.manager().AddComponent<RoadManagerComponent>(world.world);
    world.map->Finalize();
    OceanRenderer& ocean = *world.map->GetOceanRenderer();
    // A rock takes its neighbours' minimap colour at full alpha: the two minimap textures change,
    // each finishing in one update without blur.
    world.map->SetTile(5, 5, kRock);
    ASSERT_TRUE(ocean.IsDirty(3) && ocean.IsDirty(4));
    // Changing the tile may itself have marked the ground, so the flag is cleared here; what is
    // seen below can only come from the ocean's updates.
    world.minimap->TakeGroundChanged();
    world.map->UpdateWaterRenderers(0.0f);
    EXPECT_FALSE(world.minimap->IsGroundChanged()) << "the mask is not rebuilt yet";
    // Each update finishes one of the two dirty textures. The ground is marked only after the
    // second, since drawing it earlier would combine a new texture with an old one.
    world.map->UpdateWaterRenderers(0.0f);
    EXPECT_TRUE(world.minimap->IsGroundChanged());
    world.minimap->TakeGroundChanged();
    // Nothing is left to rebuild, so a further update must not mark the ground again and have it
    // redrawn every frame.
    world.map->UpdateWaterRenderers(0.0f);
    EXPECT_FALSE(world.minimap->IsGroundChanged()) << "once";
}

}  // namespace
