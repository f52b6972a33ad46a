// RurIze mods and workshop over a workshop that answers when the test says so.
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>
#include <vector>

#include "networklib/manager/networkmanager.h"
#include "game/script_fixture.h"
#include "support/flavour_scope.h"
#include "support/lua_eval.h"
#include "support/ugc_stub.h"
#include "systemlib/modworkshop.h"
#include "systemlib/steammodworkshop.h"
#include "systemlib/storeplatform.h"

namespace {

// The client's workshop without a store, with the calls the tests drive answered by the test.
class FakeWorkshop : public SteamModWorkshop {
public:
    FakeWorkshop() : SteamModWorkshop(nullptr) {}

    void CancelPendingDownloads() override { ++cancelled; }
    // Only QueryTopMods records lastOwner, so the comparison means something only after such a
    // query. The test that ends the simulation makes one first.
    void ForgetCallbacks(const void* owner) override {
        ++forgotten;
        EXPECT_EQ(owner, lastOwner) << "forgets the owner the requests named";
    }
    // The completion is kept even when startResult is false, so the return value alone tells the
    // caller whether to wait. A test finishes the download by calling downloads(ok, text,
    // cancelled).
    bool StartTempDownloads(const void* owner, DownloadsComplete completion) override {
        downloads = std::move(completion);
        return startResult;
    }
    void QueryTopMods(const void* owner, TopModsComplete completion) override {
        lastOwner = owner;
        topMods = std::move(completion);
    }
    // Queries are appended and never merged, so a test can answer them in any order, repeat an
    // answer or give a wrong id.
    void QueryModName(const void* owner, uint64_t itemId, ModNameComplete completion) override {
        nameQueries.push_back({itemId, std::move(completion)});
    }
    // Each call replaces the recorded list, so a later call without mods leaves verified empty and
    // not with the earlier entries.
    void VerifyModVersions(const void* owner, const std::vector<ModVersionRecord>& mods,
                           VersionMismatch completion) override {
        verified = mods;
        mismatch = std::move(completion);
    }
    std::string GetVersion(const std::string& mod) override { return "v-" + mod; }
    std::vector<ModDownloadRecord> GetClientModsDownloading() override { return {{"workshop-1", "One"}}; }
    std::vector<std::string> GetInstalledItemFolders() override { return {"workshop-77"}; }

    bool startResult = true;
    int forgotten = 0;
    int cancelled = 0;
    const void* lastOwner = nullptr;
    DownloadsComplete downloads;
    TopModsComplete topMods;
    struct NameQuery {
        uint64_t id;
        ModNameComplete completion;
    };
    std::vector<NameQuery> nameQueries;
    std::vector<ModVersionRecord> verified;
    VersionMismatch mismatch;
};

class RecordingNetwork : public cNetworkManager {
public:
    void SendModOutOfDateEvent(const std::string& fancyName) override { outOfDate.push_back(fancyName); }
    std::vector<std::string> outOfDate;
};

class RurIzeModsTest : public scripttest::ScriptFixture {
protected:
    RurIzeModsTest() {
        game.SetNetworkManager(&network);
        // keep(tag) makes a callback that appends "tag:ok:text" to the global table got, so an
        // answer reads like "a:true:Axes" and the table keeps the order in which callbacks ran.
        EXPECT_EQ(Run("got = {} function keep(tag) return function(ok, text) "
                      "got[#got + 1] = tag .. ':' .. tostring(ok) .. ':' .. tostring(text) end end"),
                  "");
    }
    // Joins everything recorded so far. The table is never emptied, so each later expectation in a
    // test repeats the earlier entries and would also reveal a callback that ran twice.
    std::string Got() {
        EXPECT_EQ(Run("result = table.concat(got, ';')"), "");
        lua_getglobal(L(), "result");
        std::string text = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return text;
    }
    // Registry references in use (the registry's array part, its free list aside).
    int LiveRefs() {
        int count = 0;
        lua_pushnil(L());
        while (lua_next(L(), LUA_REGISTRYINDEX) != 0) {
            // Freed reference slots hold numbers that link the free list, so counting only
            // functions under positive numeric keys leaves them out. The key's type is tested
            // without converting it, as lua_next needs the key unchanged for the next round.
            if (lua_type(L(), -2) == LUA_TNUMBER && lua_tonumber(L(), -2) > 0 && lua_isfunction(L(), -1)) ++count;
            lua_pop(L(), 1);
        }
        return count;
    }

    // Runs before the members are destroyed, so the global pointer to storeUGC is dropped while
    // the stub still exists.
    ~RurIzeModsTest() override { SetStoreUGC(nullptr); }

    ModWorkshopFacade facade{std::make_unique<FakeWorkshop>()};
    // Bound to the object the facade owns, so it has to be declared after facade; members are
    // initialised in declaration order.
    FakeWorkshop& workshop = static_cast<FakeWorkshop&>(facade.GetImplementation());
    // The store's workshop interface is there: the methods reach the workshop.
    testsupport::StubStoreUGC storeUGC;
    // The value is always true; the point is the comma expression, which installs both globals
    // once facade and storeUGC exist and before the constructor's body runs any script.
    bool installed = (SetModWorkshop(&facade), SetStoreUGC(&storeUGC), true);
    RecordingNetwork network;
};

TEST_F(RurIzeModsTest, WorkshopNameQueriesAnswerEveryWaitingCallbackOnce) {
    // The registry can already hold function references, so the test compares against this
    // starting count and not against zero.
    const int refsBefore = LiveRefs();
    EXPECT_EQ(Run(R"(
        RurIze:QueryWorkshopModName("123", keep("a"))
        RurIze:QueryWorkshopModName("123", keep("b"))
        RurIze:QueryWorkshopModName("18446744073709551615", keep("max"))
    )"),
              "");
    // The two calls for "123" each reach the workshop. Callbacks waiting for the same id are
    // brought together only when an answer arrives.
    ASSERT_EQ(workshop.nameQueries.size(), 3u);
    EXPECT_EQ(workshop.nameQueries[0].id, 123u);
    // This id is 2^64 - 1. A Lua number is a double here and would round it, which is why the
    // script passes ids as strings.
    EXPECT_EQ(workshop.nameQueries[2].id, 18446744073709551615ull);
    EXPECT_EQ(LiveRefs(), refsBefore + 3);

    // One answer serves both callbacks waiting for 123, in the order they were registered, and
    // releases them.
    workshop.nameQueries[0].completion(true, 123, "Axes");
    EXPECT_EQ(Got(), "a:true:Axes;b:true:Axes");
    // The second query's answer and one for an id nobody asked about are dropped.
    workshop.nameQueries[1].completion(true, 123, "Axes again");
    // The first query's completion is used again with another id: the id in the answer picks the
    // callbacks, not the query it came from.
    workshop.nameQueries[0].completion(false, 999, "stray");
    EXPECT_EQ(Got(), "a:true:Axes;b:true:Axes");
    // A failed query still calls its callback, with false and an empty name, which gives
    // "max:false:".
    workshop.nameQueries[2].completion(false, 18446744073709551615ull, "");
    EXPECT_EQ(Got(), "a:true:Axes;b:true:Axes;max:false:");
    // Every reference was released once: the registry is as it was and hands out fresh ones.
    EXPECT_EQ(LiveRefs(), refsBefore);
    EXPECT_EQ(Run(R"(RurIze:QueryWorkshopModName("5", keep("c")))"), "");
    workshop.nameQueries.back().completion(true, 5, "Five");
    EXPECT_EQ(Got(), "a:true:Axes;b:true:Axes;max:false:;c:true:Five");
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(RurIzeModsTest, OneDownloadAndOneTopModsQueryAtATime) {
    EXPECT_EQ(Run(R"(
        eq(RurIze:StartDownloadTempMods(keep("d1")), true, "started")
        eq(RurIze:StartDownloadTempMods(keep("d2")), false, "refused")
        RurIze:QueryTopMods(keep("t1"))
        RurIze:QueryTopMods(keep("t2"))
    )"),
              "");
    EXPECT_TRUE(log.Contains("SimLuaProxy::StartDownloadTempMods called again before completing."));
    EXPECT_TRUE(log.Contains("SimLuaProxy::QueryTopMods called again before completing."));
    // Only t1 may be recorded from this answer. Had the second call replaced the waiting callback,
    // the entry would be t2.
    workshop.topMods(true, "[1,2]");
    // A cancelled download calls nothing and allows the next one.
    workshop.downloads(false, "cancelled", true);
    EXPECT_TRUE(log.Contains("SimLuaProxy::OnDownloadTempModsComplete(failed, cancelled)"));
    EXPECT_EQ(Got(), "t1:true:[1,2]");
    // Starting returns true again, so the cancelled download did release its pending state even
    // though d1 was never called.
    EXPECT_EQ(Run(R"(eq(RurIze:StartDownloadTempMods(keep("d3")), true, "again"))"), "");
    workshop.downloads(true, "done", false);
    EXPECT_EQ(Got(), "t1:true:[1,2];d3:true:done");
    // Downloads that could not start leave nothing pending.
    workshop.startResult = false;
    EXPECT_EQ(Run(R"(eq(RurIze:StartDownloadTempMods(keep("d4")), false, "not started")
                     eq(RurIze:StartDownloadTempMods(keep("d5")), false, "not started either"))"),
              "");
    // Still the two refusals from the first script, d2 and t2. Had d4 stayed pending, d5 would
    // have logged a third; it was turned down by the workshop instead.
    EXPECT_EQ(log.Count("called again before completing"), 2u);
}

TEST_F(RurIzeModsTest, VersionsAndTheVersionCheck) {
    // Stands in for the script function that gives a mod its display name. The mismatch answer
    // goes through it, so "workshop-42" reaches the network as "Fancy workshop-42".
    lua_pushcfunction(L(), [](lua_State* state) -> int {
        lua_pushstring(state, (std::string("Fancy ") + lua_tostring(state, 1)).c_str());
        return 1;
    });
    lua_setglobal(L(), "GetModFancyName");
    EXPECT_EQ(Run(R"(
        eq(RurIze:GetWorkshopVersion(""), nil, "empty")
        eq(RurIze:GetWorkshopVersion(5), "v-5", "number")
        eq(RurIze:GetWorkshopVersion({}), nil, "table")
        RurIze:VerifyModVersions({{name = "mymod", version = "1"},
                                  {name = "workshop-42", version_compatible = "0.9"}})
        local downloading = RurIze:GetClientModsDownloading()
        eq(downloading[1].modname, "workshop-1", "modname") eq(downloading[1].fancy_name, "One", "fancy")
        eq(#RurIze:GetServerModsDownloading(), 0, "server")
        eq(RurIze:ShouldWarnModsLoaded(), true, "first") eq(RurIze:ShouldWarnModsLoaded(), false, "second")
    )"),
              "");
    // Of the two mods in the script only workshop-42 is passed on; "mymod" is left out. The
    // version it does not give arrives as an empty string.
    ASSERT_EQ(workshop.verified.size(), 1u);
    EXPECT_EQ(workshop.verified[0].name, "workshop-42");
    EXPECT_EQ(workshop.verified[0].version, "");
    EXPECT_EQ(workshop.verified[0].versionCompatible, "0.9");
    workshop.mismatch("workshop-42");
    EXPECT_EQ(network.outOfDate, std::vector<std::string>{"Fancy workshop-42"});

    // An entry without a name is a script error, while a call with no table at all goes through as
    // an empty list.
    EXPECT_NE(Run(R"(RurIze:VerifyModVersions({{version = "1"}}))"), "");
    EXPECT_EQ(Run(R"(RurIze:VerifyModVersions())"), "");
    EXPECT_TRUE(workshop.verified.empty());
}

TEST_F(RurIzeModsTest, WithoutTheStoreInterfaceOnlyTheLogLine) {
    SetStoreUGC(nullptr);
    EXPECT_EQ(Run(R"(
        RurIze:StartWorkshopQuery()
        eq(RurIze:GetWorkshopVersion("workshop-1"), nil, "version")
        eq(RurIze:QueueDownloadTempMod("a", "b"), nil, "queue")
        eq(RurIze:StartDownloadTempMods(keep("d")), nil, "downloads")
        RurIze:QueryTopMods(keep("t"))
        RurIze:QueryWorkshopModName("1", keep("n"))
    )"),
              "");
    // One line for each of the six script calls. Those with a result give nil, which differs from
    // the false of a download that was refused or could not start.
    EXPECT_EQ(log.Count("SteamUGC returned NULL"), 6u);
    EXPECT_TRUE(workshop.nameQueries.empty());
    EXPECT_FALSE(workshop.downloads);
}

TEST_F(RurIzeModsTest, EndingTheSimulationCancelsDownloadsAndForgetsItsCallbacks) {
    EXPECT_EQ(Run(R"(RurIze:QueryTopMods(keep("t")) RurIze:StartDownloadTempMods(keep("d")))"), "");
    // The address is read before the reset because it is needed afterwards, when it is only
    // compared and never followed.
    const void* owner = sim.get();
    sim.reset();
    // Once by the simulation, once by its script object.
    EXPECT_EQ(workshop.cancelled, 2);
    EXPECT_EQ(workshop.forgotten, 1);
    EXPECT_EQ(workshop.lastOwner, owner);
}

// The client lists the mods folder, then the store's installed items; the dedicated server the
// folder alone, asking no workshop (so none missing is reported either).
TEST_F(RurIzeModsTest, ModFolderNamesThenInstalledItems) {
    const struct {
        const char* name;
        ProcessFlavour flavour;
        bool storeWorkshop;
        const char* folder;  // made under mods/, or null
        const char* expected;
    } cases[] = {
        {"client", ProcessFlavour::Client, true, "local-mod", "local-mod,workshop-77"},
        {"server", ProcessFlavour::DedicatedServer, true, "local-mod", "local-mod"},
        {"server, empty folder, no store workshop", ProcessFlavour::DedicatedServer, false, nullptr, ""},
    };
    char cwd[PATH_MAX];
    // The listing depends on the working directory: each case runs from data, with mods beside it,
    // and then returns to the folder saved here.
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir root;
        std::filesystem::create_directories(root.Sub("data"));
        std::filesystem::create_directories(root.Sub("mods"));
        if (c.folder) std::filesystem::create_directories(root.Sub(std::string("mods/") + c.folder));
        // A plain file under mods must not be listed, and no expected text contains it.
        root.Write("mods/readme.txt", "not a mod");
        SetStoreUGC(c.storeWorkshop ? &storeUGC : nullptr);
        // The log carries on across the cases, so only the difference from this count belongs to
        // the current one.
        const size_t errorsBefore = log.Count("SteamUGC returned NULL");
        ASSERT_EQ(::chdir(root.Sub("data").c_str()), 0);
        std::string listed;
        {
            // The inner block limits the flavour to the script call and to reading its result.
            testsupport::FlavourScope flavour(c.flavour);
            EXPECT_EQ(Run("names = table.concat(RurIze:GetModDirectoryNames(), ',')"), "");
            listed = testsupport::LuaEval(L(), "names");
        }
        // Returns before the checks and before root is destroyed at the end of the round, so the
        // process is not left standing in a temporary folder.
        ASSERT_EQ(::chdir(cwd), 0);
        EXPECT_EQ(listed, c.expected);
        EXPECT_EQ(log.Count("SteamUGC returned NULL"), errorsBefore);
    }
}

}  // namespace
