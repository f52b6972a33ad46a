// A world-generation run on its thread: what its result text holds for each way a recipe ends,
// the state it runs in, and that destroying a running run waits for the script.
#include <atomic>
#include <filesystem>

#include "mathlib/noise.h"
#include "simlib/storeutilsservice.h"
#include "simlib/worldgen_fixture.h"

namespace worldgentest {
namespace {

class WorldSimTest : public WorldGenFixture {};

TEST_F(WorldSimTest, ResultTextForEachWayARecipeEnds) {
    struct Case {
        const char* recipe;  // null: no recipe file
        bool success;
        const char* prefix;  // of the result text
        const char* value;   // of the text run as Lua ("table" for a table); null: not Lua
        bool valueIsPart;    // the value only contains it (messages carry a traceback)
    };
    // A run fails when its recipe cannot be loaded or raises an error. Otherwise a string or
    // number becomes the text as it is, nil and a function become the empty text, and a table
    // becomes a chunk that rebuilds it. A message holding ]] needs a higher bracket level.
    const Case cases[] = {
        {"return { world = 'return 1', map = { tiles = 'return \"ab\"' } }", true, "local savedata = {}\n", "table",
         false},
        {"return 'plain text'", true, "plain text", nullptr, false},
        {"return 42", true, "42", nullptr, false},
        {"local x = 1", true, "", nullptr, false},
        {"return function() end", true, "", nullptr, false},
        {"error('it broke')", false, "error = [[", "it broke", true},
        {"error('it ]] broke]')", false, "error = [=[", "it ]] broke]", true},
        {"this is not Lua", false, "error = [[", "'=' expected", true},
        {nullptr, false, "error = [[]]return error", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipe ? c.recipe : "(missing)");
        // Earlier cases left their recipe in the data folder, so the missing file has to be
        // brought about by removing it.
        if (c.recipe)
            WriteRecipe(c.recipe);
        else
            std::filesystem::remove(Sub("data/") + WorldSim::kMainScript);
        // Starts as the wrong answer, so a success value that was not stored would show.
        bool success = !c.success;
        const std::string text = Generate("", &success);
        EXPECT_EQ(success, c.success);
        if (!c.value) {
            EXPECT_EQ(text, c.prefix);
            continue;
        }
        EXPECT_EQ(text.rfind(c.prefix, 0), 0u) << text;
        const std::string value = RunResult(text);
        if (c.valueIsPart)
            EXPECT_NE(value.find(c.value), std::string::npos) << value;
        else
            EXPECT_EQ(value, c.value);
    }
}

TEST_F(WorldSimTest, AReturnedTableBecomesOneChunkPerPiece) {
    WriteRecipe("return { map = { width = 'return 3' } }");
    const std::string text = Generate();
    EXPECT_EQ(text.rfind("local savedata = {}\n", 0), 0u);
    EXPECT_EQ(text.substr(text.size() - std::string("return savedata\n").size()), "return savedata\n");
    // The path of keys names the piece: map and width give map_width_fn, and its result is stored
    // under the same two keys.
    EXPECT_NE(text.find("savedata[\"map\"][\"width\"] = tablefunctions[\"map_width_fn\"]()"), std::string::npos);
}

TEST_F(WorldSimTest, AnErrorChunkEndsWithTheMessageAndItsTraceback) {
    WriteRecipe("local function fail() error('deep trouble') end\nfail()\n");
    const std::string text = Generate();
    const std::string end = "]]return error";
    // For a shorter text the subtraction below would wrap round and substr would throw.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    const std::string message = RunResult(text);
    EXPECT_NE(message.find("deep trouble"), std::string::npos);
    EXPECT_NE(message.find("stack traceback"), std::string::npos) << message;
}

TEST(WorldGenErrorChunk, TakesTheLowestBracketLevelThatKeepsTheMessageWhole) {
    struct Case {
        std::string message;
        const char* opening;
    };
    // A level is ruled out when its closing occurs in the message, or when the message's end and
    // the closing form one too early. "ends in ]" before ]] gives ]]], which closes one character
    // too soon, so level 1 is taken; an end of ]= before ]=] gives ]=]=], so that case needs level
    // 2.
    const Case cases[] = {
        {"", "[["},
        {"plain", "[["},
        {"a ] b", "[["},
        {"a ]=] b", "[["},
        {"a ]] b", "[=["},
        {"ends in ]", "[=["},
        {"]] and ]=]", "[==["},
        {"]] and ends ]=", "[==["},
        {"]]]=]]==]", "[===["},
        {std::string("zero \0 byte ]]", 14), "[=["},
        {"\nstarts with a line break", "[["},
    };
    for (const Case& c : cases) {
        const std::string chunk = MakeWorldGenErrorChunk(c.message);
        EXPECT_EQ(chunk.rfind(std::string("error = ") + c.opening, 0), 0u) << chunk;
        // Each chunk gets its own state, because running one overwrites the global function error.
        lua_State* L = luaL_newstate();
        ASSERT_EQ(LoadLuaSaveData(L, chunk.data(), chunk.size(), "=chunk"), 0) << chunk;
        ASSERT_EQ(lua_pcall(L, 0, 1, 0), 0);
        size_t length = 0;
        // A message may hold a zero byte, so the length comes from Lua and not from a terminator.
        // Lua also drops a line break right after the opening bracket, so the last case matches
        // only if the chunk makes up for that.
        const char* value = lua_tolstring(L, -1, &length);
        EXPECT_EQ(std::string(value, length), c.message) << chunk;
        lua_close(L);
    }
}

// The state the recipe runs in: its own globals, the shared objects, none of the simulation's,
// and nothing kept from an earlier run.
TEST_F(WorldSimTest, EachRunHasAFreshStateWithTheWorldGenerationGlobals) {
    // Set before Generate because the run takes its SEED from this clock; SetUp puts 7 back for
    // the next test.
    gSeed = 1234.0;
    // rawget bypasses any metatable on the globals. Deviations are listed ahead of the final line,
    // so a failed comparison names the global at fault. A RUNS kept from an earlier run would read
    // 2.
    WriteRecipe(R"lua(
        RUNS = (RUNS or 0) + 1
        local present = { "GEN_PARAMETERS", "GEN_MODDATA", "SEED", "PLATFORM", "CONFIGURATION", "BRANCH",
            "MODS_ROOT", "APP_REGION", "APP_VERSION", "APP_BUILD_DATE", "APP_BUILD_TIME", "WorldSim",
            "WorldSimActual", "TileGroupManager", "ManifestManager", "bit", "perlin", "getminimumradius",
            "getrealtime", "utf8char", "utf8strlen", "utf8substr", "utf8strtoupper", "utf8strtolower", "toarray",
            "toarrayornil", "walltime", "orvuloadlua", "orvufileexists", "requireeventfile",
            "string_search_subwords", "_TRACEBACK" }
        local absent = { "RurIze", "Ents", "createTable", "VisitURL", "anglediff", "hash", "smallhash", "CWD",
            "RUN_GLOBAL_INIT", "DIST_PLATFORM", "CONSOLE_ENABLED", "APP_ARCHITECTURE", "PRINT_TEXTURE_INFO" }
        local out = {}
        for _, name in ipairs(present) do if rawget(_G, name) == nil then out[#out + 1] = "missing " .. name end end
        for _, name in ipairs(absent) do if rawget(_G, name) ~= nil then out[#out + 1] = "has " .. name end end
        if debug.getsize then out[#out + 1] = "has debug.getsize" end
        out[#out + 1] = table.concat({ RUNS, GEN_PARAMETERS, GEN_MODDATA, SEED, MODS_ROOT,
            type(MODS_ENABLED), type(IS_STEAM_DECK), tostring(WorldSim):match("^WorldSimActual %(") and "ok" or "?" }, "|")
        return table.concat(out, "\n")
    )lua");
    EXPECT_EQ(Generate("the parameters"), "1|the parameters|mods|1234|../mods/|boolean|boolean|ok");
    EXPECT_EQ(Generate("again"), "1|again|mods|1234|../mods/|boolean|boolean|ok");
    EXPECT_EQ(asserts.Count(), 0u);
}

// The world generator's state asks the store the same as the game's does.
TEST_F(WorldSimTest, IsSteamDeckIsTheStoresAnswer) {
    WriteRecipe("return tostring(IS_STEAM_DECK)");
    EXPECT_EQ(Generate("off the deck"), "false");
    struct OnADeck : StoreUtilsService {
        bool RunsOnSteamDeck() const override { return true; }
    } deck;
    // Has to be in place before the run whose state takes the answer. deck lives on the stack, so
    // it is taken out again before the test returns.
    InstallStoreUtilsService(&deck);
    EXPECT_EQ(Generate("on the deck"), "true");
    InstallStoreUtilsService(nullptr);
}

TEST_F(WorldSimTest, WorldGenerationGlobalFunctions) {
    // A lone number gives no results, while an empty table still gives three. The 4 x 2 rectangle,
    // passed second, has its centre at 2, 1 and the radius sqrt(4.16^2 + 2.16^2 + 0.16^2) / 2 =
    // 2.345, which prints as 2.35. getrealtime gives a multiple of 1000, so its remainder is 0.
    WriteRecipe(R"lua(
        local out = {}
        out[#out + 1] = select("#", getminimumradius(5))
        local x, y, r = getminimumradius("ignored", { 0, 0, 4, 0, 4, 2, 0, 2 })
        out[#out + 1] = string.format("%.2f %.2f %.2f", x, y, r)
        out[#out + 1] = select("#", getminimumradius({}))
        out[#out + 1] = getrealtime() % 1000
        out[#out + 1] = string.format("%.6f", perlin(0.5, 0.25, 0.125))
        return table.concat(out, " ")
    )lua");
    // Half the diagonal of the hull's box with Bullet's margins: 4.16 x 2.16 x 0.16.
    EXPECT_EQ(
        Generate(), "0 2.00 1.00 2.35 3 0 " + [] {
            // The same noise is formatted the same way here, so the expected text follows the
            // generator in use and not a fixed number.
            char text[32];
            std::snprintf(text, sizeof text, "%.6f", GetPerlinNoiseOrDefault().Noise(0.5, 0.25, 0.125));
            return std::string(text);
        }());
}

// Shutdown destroys a run that still runs: that waits for the script's end, and no completion
// is called.
TEST_F(WorldSimTest, DestroyingARunningRunWaitsForItsScript) {
    WriteRecipe(R"lua(
        local start = walltime()
        while not orvufileexists("release.txt") and walltime() - start < 30 do end
        return "finished"
    )lua");
    // Other threads may touch both counters, and both are declared before the run and the releaser
    // so that they outlive them.
    std::atomic<bool> released{false};
    std::atomic<int> completions{0};
    auto run = std::make_unique<WorldSim>("", "", nullptr, &completions, [](void* counter, const char*, uint32_t) {
        ++*static_cast<std::atomic<int>*>(counter);
    });
    run->Start();
    EXPECT_FALSE(run->IsFinished());
    // This has to start before the run is destroyed, since reset blocks the test's thread and no
    // one else would write the file. The flag is raised before the file is written, so a script
    // that ended because of the file implies that released is true.
    std::thread releaser([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        released = true;
        WriteData("release.txt", "go");
    });
    run.reset();
    EXPECT_TRUE(released) << "the run was destroyed before its script ended";
    // Needed even when the check above fails, as destroying a thread that is still joinable
    // terminates the program.
    releaser.join();
    EXPECT_EQ(completions, 0);
}

TEST_F(WorldSimTest, TakeResultHandsTheTextAndItsLengthToTheCompletion) {
    WriteRecipe("return 'the world'");
    std::string received;
    WorldSim run("", "", nullptr, &received, [](void* out, const char* text, uint32_t length) {
        static_cast<std::string*>(out)->assign(text, length);
    });
    run.Start();
    ASSERT_TRUE(WaitUntilFinished(run));
    // The run has to be finished by now. The completion is called before TakeResult returns, so
    // the text can be read directly afterwards.
    run.TakeResult();
    EXPECT_EQ(received, "the world");
}

}  // namespace
}  // namespace worldgentest
