/*
 * Exercises the sets of name hashes that tell whether a mod contains a file. A load takes the
 * manifest shipped in the mod's folder if it is sound, and otherwise a cached one, built from the
 * folder and tied to the mod's version string. Queries are then answered from memory until the mod
 * is unloaded; a mod with no loaded set answers yes. Tests write their files before they load,
 * since loading a mod that is already loaded reads nothing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/file_layer_fixture.h"
#include "support/test_support.h"
#include "systemlib/manifestmanager.h"
#include "util/hashedstring.h"

using testsupport::ReadFile;

namespace {

// Puts the low byte first whatever the host's byte order: 258 becomes 02 01 00 00.
std::string Little32(uint32_t v) {
    std::string out;
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
    return out;
}

// The count is written as given, not taken from the paths, so a test can make a header that lies:
// Manifest(3, {"a.lua"}) is 12 + 4 = 16 bytes but promises 12 + 3 * 4 = 24.
std::string Manifest(uint32_t count, const std::vector<std::string>& paths) {
    std::string out = "MNFS" + Little32(1) + Little32(count);
    for (const std::string& path : paths) out += Little32(HashStringNoCase(path));
    return out;
}

class ManifestManagerTest : public testsupport::FileLayerTest {
protected:
    std::string Cached(const std::string& mod) { return Sub("cached_mod_manifests/" + mod + ".manifest"); }
    ManifestManager manager;
};

TEST_F(ManifestManagerTest, ShippedManifestsNeedNoCache) {
    Write("mods/shipped/mod.manifest", Manifest(2, {"modmain.lua", "scripts/a.lua"}));
    EXPECT_TRUE(manager.LoadModManifest("shipped", "1.0"));
    EXPECT_FALSE(std::filesystem::exists(Sub("cached_mod_manifests")));
    EXPECT_TRUE(manager.FileExistsInMod("shipped", "SCRIPTS\\A.lua"));
    EXPECT_FALSE(manager.FileExistsInMod("shipped", "scripts/b.lua"));
    EXPECT_TRUE(manager.FileExistsInMod("never_loaded", "anything"));

    std::filesystem::remove(Sub("mods/shipped/mod.manifest"));
    EXPECT_TRUE(manager.LoadModManifest("shipped", "2.0"));  // already loaded: nothing is read
    manager.AddFileToModManifest("shipped", "scripts/b.lua");
    EXPECT_TRUE(manager.FileExistsInMod("shipped", "scripts/b.lua"));
    manager.UnloadModManifest("shipped");
    EXPECT_TRUE(manager.FileExistsInMod("shipped", "whatever"));
}

TEST_F(ManifestManagerTest, CachedManifestsFollowTheVersion) {
    Write("mods/m/modmain.lua", "");
    Write("mods/m/scripts/x.lua", "");
    // The dot in the folder's name keeps out the files below it as well.
    Write("mods/m/.git/config", "");
    Write("mods/m/.hidden", "");
    ASSERT_TRUE(manager.LoadModManifest("m", "1.0"));
    EXPECT_EQ(ReadFile(Cached("m") + ".version"), "1.0");
    std::string written = ReadFile(Cached("m"));
    ASSERT_EQ(written.size(), 20u);  // header and two hashes: dot names are left out
    EXPECT_EQ(written.substr(0, 12), "MNFS" + Little32(1) + Little32(2));
    EXPECT_TRUE(manager.FileExistsInMod("m", "scripts/x.lua"));
    EXPECT_FALSE(manager.FileExistsInMod("m", ".git/config"));

    // Same version: the cache is used, so a file added since is not seen.
    Write("mods/m/added.lua", "");
    // Without this the next load would return at once and never look at the cache.
    manager.UnloadModManifest("m");
    ASSERT_TRUE(manager.LoadModManifest("m", "1.0"));
    EXPECT_FALSE(manager.FileExistsInMod("m", "added.lua"));
    // A new version rewrites it.
    manager.UnloadModManifest("m");
    ASSERT_TRUE(manager.LoadModManifest("m", "1.1"));
    EXPECT_TRUE(manager.FileExistsInMod("m", "added.lua"));
    EXPECT_EQ(ReadFile(Cached("m") + ".version"), "1.1");
}

TEST_F(ManifestManagerTest, BrokenManifestsFailOrAreRewritten) {
    // Only the first is sound: its count of 0 fits its 12 bytes. In the third, a.lua and A.LUA
    // hash alike, so two entries stand for one name.
    const struct {
        const char* what;
        std::string shipped;
        bool empty;  // loads as a set without files
    } cases[] = {
        {"count 0, 12 bytes", Manifest(0, {}), true},
        {"count larger than the hashes", Manifest(3, {"a.lua"}), false},
        {"duplicate hashes", Manifest(2, {"a.lua", "A.LUA"}), false},
        {"foreign magic", "MNFX" + Little32(1) + Little32(0), false},
        {"short", "MNFS", false},
    };
    // Each case needs a fresh name, as the cases share one manager and one cache folder.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string mod = "mod" + std::to_string(n++);
        Write("mods/" + mod + "/a.lua", "");
        Write("mods/" + mod + "/mod.manifest", c.shipped);
        ASSERT_TRUE(manager.LoadModManifest(mod, "v"));
        // a.lua is on disk in each case, so the first one's no comes from its empty set, which is
        // not the same as having no set.
        EXPECT_EQ(manager.FileExistsInMod(mod, "a.lua"), !c.empty);
        // A broken shipped manifest falls back to a cached one listing the folder.
        EXPECT_EQ(std::filesystem::exists(Cached(mod)), !c.empty);
    }

    // A stale cache whose count promises more than it holds is rewritten.
    Write("mods/stale/a.lua", "");
    // Five hashes need 32 bytes and this holds 16. The version beside it matches, so only a check
    // of the contents can turn the cache down.
    Write("cached_mod_manifests/stale.manifest", Manifest(5, {"a.lua"}));
    Write("cached_mod_manifests/stale.manifest.version", "v");
    ASSERT_TRUE(manager.LoadModManifest("stale", "v"));
    EXPECT_EQ(ReadFile(Cached("stale")), Manifest(1, {"a.lua"}));

    // Mod names are single folder names.
    EXPECT_FALSE(manager.LoadModManifest("../../escape", "v"));
    EXPECT_FALSE(manager.LoadModManifest("a/b", "v"));
    EXPECT_FALSE(std::filesystem::exists(Sub("escape.manifest")));
}

TEST_F(ManifestManagerTest, TwoScriptThreadsShareTheManager) {
    for (int i = 0; i < 4; ++i) Write("mods/t" + std::to_string(i) + "/f.lua", "");
    std::atomic<int> wrong{0};
    auto worker = [&](int seed) {
        // Both threads go round the same four mods, one step apart. Unloading in rounds 0, 7, ...
        // 49 hits each mod twice per thread, so a call can meet a mod the other thread has just
        // dropped.
        for (int round = 0; round < 50; ++round) {
            std::string mod = "t" + std::to_string((round + seed) % 4);
            if (!manager.LoadModManifest(mod, "1")) ++wrong;
            manager.FileExistsInMod(mod, "f.lua");
            manager.AddFileToModManifest(mod, "g.lua");
            if (round % 7 == 0) manager.UnloadModManifest(mod);
        }
    };
    std::thread simulation(worker, 0), worldgen(worker, 1);
    simulation.join();
    worldgen.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
