// TheSystemService: its state and script methods, the storage cache, system events, and every
// completion handler driven by a fake platform system service (status 0, 2 and others).
#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "game/gloamreachsystemservice.h"
#include "game/script_fixture.h"
#include "systemlib/fileutil.h"
#include "systemlib/persistentstorage.h"

namespace {

// A platform that keeps the requests it is handed and completes them when the test says.
class FakePlatform : public PlatformSystemService {
public:
    // The maker is a plain function and the service owns what it makes, so this pointer is how a
    // test reaches the platform. It owns nothing and is valid only as long as the service that
    // took the object.
    static inline FakePlatform* last = nullptr;
    static std::unique_ptr<PlatformSystemService> Make(const SystemEventHandler& events) {
        auto platform = std::make_unique<FakePlatform>();
        // The service's event handler is copied so that tests can raise system events through it
        // later.
        platform->events = events;
        last = platform.get();
        return platform;
    }

    // Keeps a clone, because the request is only borrowed for the call and may be a temporary of
    // the caller. Requests queue oldest first, and the size is recorded for the tests.
    void RequestStorageSpace(const StorageSpaceRequest& request, uint32_t size, int32_t flag) override {
        sizes.push_back(size);
        pending.push_back(request.Clone());
    }
    // Serves every kind of file request in these tests, not just saves: it only queues, and the
    // handler inside the request decides what its completion means.
    void SaveFile(const FileRequest& request) override {
        saved.push_back(request.name);
        pending.push_back(request.Clone());
    }
    void SetStalling(bool on) override { stalling = on; }
    void Update() override { ++updates; }

    // Completes the oldest request with the status (and, for a load, the data).
    void Complete(int32_t status, const std::string& data = std::string()) {
        // Completing with nothing queued fails the test and returns before front() is called on an
        // empty deque.
        ASSERT_FALSE(pending.empty());
        SystemServiceCompletion completion;
        completion.status = status;
        // The completion takes over the request, which lives until this function returns.
        completion.request = std::move(pending.front());
        // Removed before the handler runs, because the handler may queue the next request from
        // inside the call, as the chain of cache writes after OverwriteStorage does.
        pending.pop_front();
        // Only file requests have a name. For a storage space request the cast gives null and the
        // completion's name stays as constructed.
        if (auto* file = dynamic_cast<FileRequest*>(completion.request.get())) completion.name = file->name;
        // Points into the caller's string, often a temporary, so a handler that wants the bytes
        // later has to copy them before it returns.
        completion.data = data.data();
        completion.size = static_cast<uint32_t>(data.size());
        // Function and context are copied out first, so the call does not depend on what the
        // handler does with the request that the completion owns.
        const SystemServiceHandler handler = completion.request->handler;
        handler.function(handler.context, completion);
    }

    SystemEventHandler events;
    // Unanswered requests, oldest at the front: Complete takes from the front, while tests look at
    // back() for the one just made.
    std::deque<std::unique_ptr<SystemServiceRequest>> pending;
    std::vector<uint32_t> sizes;
    std::vector<std::string> saved;
    bool stalling = false;
    int updates = 0;
};

// Every call of the scripts' error and pause functions and of the storage callbacks, in order.
constexpr const char* kRecorder = R"(
calls = {}
local function rec(...) local parts = {} for i = 1, select("#", ...) do parts[i] = tostring(select(i, ...)) end
    calls[#calls + 1] = table.concat(parts, ",") end
function OnSaveLoadError(op, name, status) rec("error", op, name, status) end
function SetPauseFromCode(paused) rec("pause", paused) end
function prepared(available) rec("prepared", available) end
function overwritten(done) rec("overwritten", done) end
)";

// Runs a real service on the fake platform. Script calls go through the service to the platform's
// queue, a test completes them, and the outcome is read from the recorder's calls, userCalls and
// the service's last operation.
class SystemServiceTest : public scripttest::ScriptFixture {
protected:
    SystemServiceTest() {
        // The recorder has to be loaded before SetSimulation below, which looks up the scripts'
        // error and pause functions at that moment.
        EXPECT_EQ(Run(kRecorder), "");
        // The maker is global state, so it is set only around the construction of this one service
        // and then put back to null for services made elsewhere.
        SetPlatformSystemServiceMaker(&FakePlatform::Make);
        service = std::make_unique<GloamreachSystemService>();
        SetPlatformSystemServiceMaker(nullptr);
        platform = FakePlatform::last;
        service->SetSimulation(sim.get());
        service->RegisterLua(L());
    }
    // Destroys the service while userCalls still exists; as a later member, userCalls would
    // otherwise be destroyed first.
    ~SystemServiceTest() override { service.reset(); }

    // Returns the recorded calls joined by " | " and empties the list, so each check sees only
    // what happened since the previous one.
    std::string Calls() {
        lua_State* state = L();
        EXPECT_EQ(luaL_dostring(state, "return table.concat(calls, ' | ')"), 0);
        // Copied into a std::string before the pop, since Lua may collect its own string once
        // nothing on the stack refers to it.
        std::string text = lua_tostring(state, -1);
        lua_pop(state, 1);
        EXPECT_EQ(Run("calls = {}"), "");
        return text;
    }
    // A file request of the handler's kind, with a user callback that records into userCalls.
    FileRequest FileOf(GloamreachSystemService::Handler kind, const std::string& name) {
        FileRequest request;
        request.handler = service->GetHandler(kind);
        request.name = name;
        // An arbitrary value that must come back unchanged through the callback, where it ends
        // each userCalls entry.
        request.userValue = 77;
        // The callback is a plain function pointer plus a context, so the lambda captures nothing
        // and gets the fixture back through self. A load of 4 bytes for profile that succeeds is
        // recorded as "ok profile 4 77".
        request.userCallback = {
            this, [](void* self, bool success, const char* file, const void*, uint32_t size, uint64_t value, int32_t) {
                static_cast<SystemServiceTest*>(self)->userCalls.push_back(std::string(success ? "ok " : "failed ") +
                                                                           file + " " + std::to_string(size) + " " +
                                                                           std::to_string(value));
            }};
        return request;
    }
    // Operation first, status second, so one comparison covers both; after ClearLastOperation the
    // pair is 4 and 7.
    std::pair<int32_t, int32_t> LastOperation() const {
        return {service->GetLastOperation(), service->GetLastStatus()};
    }

    std::unique_ptr<GloamreachSystemService> service;
    FakePlatform* platform = nullptr;
    std::vector<std::string> userCalls;
};

TEST_F(SystemServiceTest, ANewServiceAndItsScriptMethods) {
    // The expected 47 is operation 4 times 10 plus status 7, which checks both return values in
    // one comparison.
    EXPECT_EQ(Run(R"(
        local S = TheSystemService
        eq(S:IsStorageAvailable(), false, "available")
        eq(S:IsStorageEnabled(), true, "enabled")
        eq(S:IsAutosaveEnabled(), true, "autosave")
        eq(S:HasFocus(), true, "focus")
        eq(S:IsDisplaySafeAreaAdjusted(), true, "safe area")
        local op, status = S:GetLastOperation()
        eq(op * 10 + status, 47, "no operation yet")
        S:EnableStorage(false) S:EnableAutosave(false) S:SetStalling(true)
        S:AdjustDisplaySafeArea() S:GotoStorePageWYE()
        eq(S:IsStorageEnabled(), false, "storage off")
        eq(S:IsAutosaveEnabled(), false, "autosave off")
        eq(SystemService.new, nil, "no constructor")
    )"),
              "");
    EXPECT_TRUE(platform->stalling);
    // Calls the method with an object of another script class, which has to end in a script error
    // rather than an answer.
    EXPECT_NE(Run("SystemService.HasFocus(TheGameService)").find("Bad argument supplied."), std::string::npos);
    service->Update();
    EXPECT_EQ(platform->updates, 1);
}

TEST_F(SystemServiceTest, StoragePreparationAndItsCallback) {
    // One status the platform may answer with, and the callback text and availability expected
    // from it. Both 0 and 1 count as success; 2 does not.
    struct Case {
        int32_t status;
        const char* calls;
        bool available;
    };
    for (const Case& c :
         {Case{0, "prepared,true", true}, Case{1, "prepared,true", true}, Case{2, "prepared,false", false}}) {
        SCOPED_TRACE(c.status);
        EXPECT_EQ(Run("TheSystemService:PrepareStorage(prepared)"), "");
        // The request asks for 25 * 1024 * 1024 = 26214400.
        ASSERT_EQ(platform->sizes.back(), 26214400u);
        auto* request = dynamic_cast<StorageSpaceRequest*>(platform->pending.back().get());
        ASSERT_NE(request, nullptr);
        EXPECT_FALSE(request->overwrite);
        EXPECT_EQ(request->state, SystemServiceRequest::kStateBuilt);
        platform->Complete(c.status);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(service->IsStorageAvailable(), c.available);
        // The operation number for preparing storage is 0, and the status is kept as it came, so a
        // 1 stays 1 although the script was told true.
        EXPECT_EQ(LastOperation(), std::make_pair(0, c.status));
    }
    // A later call without a function lets go of the earlier one's.
    EXPECT_EQ(Run("TheSystemService:PrepareStorage(prepared) TheSystemService:PrepareStorage()"), "");
    // Both requests are still queued and both are completed, yet prepared is not called for
    // either: the function is held by the service, not by the request it came with.
    platform->Complete(0);
    platform->Complete(0);
    EXPECT_EQ(Calls(), "");
    EXPECT_EQ(Run("TheSystemService:ClearLastOperation()"), "");
    EXPECT_EQ(LastOperation(), std::make_pair(4, 7));
}

TEST_F(SystemServiceTest, OverwritingStorageWritesTheCacheFromTheLastUnwrittenItemOn) {
    // Both items go in as already written, so the writes seen below come from the overwrite
    // marking them unwritten and not from their first state.
    SystemStorageCache& cache = service->GetStorageCache();
    cache.Put("profile", "p", 1, true);
    cache.Put("saveindex", "s", 1, true);
    EXPECT_EQ(Run("TheSystemService:OverwriteStorage(overwritten)"), "");
    // The cast to a reference throws if the newest request is not one for storage space, so a
    // wrong type cannot pass unnoticed.
    EXPECT_TRUE(dynamic_cast<StorageSpaceRequest&>(*platform->pending.back()).overwrite);
    platform->Complete(0);  // storage set aside: everything is written again, last hash first
    EXPECT_TRUE(service->IsStorageAvailable());
    ASSERT_EQ(platform->saved.size(), 1u);
    const std::string first = platform->saved[0];
    // The item stays unwritten while its save is under way; only the completion marks it. A
    // failure in between therefore leaves it due for writing.
    EXPECT_EQ(cache.FindLastUnwritten()->name, first);
    platform->Complete(0);
    ASSERT_EQ(platform->saved.size(), 2u);
    EXPECT_NE(platform->saved[1], first);
    // The last write's completion finds nothing left to write, and only then is overwritten
    // called, once for the whole chain.
    platform->Complete(0);
    EXPECT_EQ(cache.FindLastUnwritten(), nullptr);
    EXPECT_EQ(Calls(), "overwritten,true");
    EXPECT_EQ(LastOperation(), std::make_pair(2, 0));

    // A failed write answers the pending callback with false and reports the file.
    cache.SetWritten("profile", false);
    EXPECT_EQ(Run("TheSystemService:OverwriteStorage(overwritten)"), "");
    platform->Complete(0);
    // The first 0 grants the storage and starts the write of profile; this 5 fails that write. The
    // chain stops there, so saveindex stays unwritten until the retry below.
    platform->Complete(5);
    EXPECT_EQ(Calls(), "overwritten,false | error,2,profile,5");
    EXPECT_FALSE(cache.Find("profile")->written);
    // RetryOperation 2 writes it again.
    EXPECT_EQ(Run("TheSystemService:RetryOperation(2, 'profile')"), "");
    platform->Complete(0);
    EXPECT_TRUE(cache.Find("profile")->written);
    platform->Complete(0);  // and then the rest
    EXPECT_EQ(cache.FindLastUnwritten(), nullptr);

    // Refused storage reports "Dummy".
    EXPECT_EQ(Run("TheSystemService:OverwriteStorage()"), "");
    // The calls were last read after the failed write. That only this error shows up here also
    // proves that the retried writes did not call overwritten again: its one answer, false, had
    // used it up.
    platform->Complete(3);
    EXPECT_EQ(Calls(), "error,2,Dummy,3");
}

// No completion is delivered here, so the answer comes from the retry itself: it finds no
// unwritten item and answers the waiting function at once. The second retry finds no function left
// to call.
TEST_F(SystemServiceTest, OverwriteCallbackOnAnEmptyCacheIsCalledOnce) {
    EXPECT_EQ(Run(R"(
        TheSystemService:OverwriteStorage(overwritten)
        TheSystemService:RetryOperation(2, "")
        TheSystemService:RetryOperation(2, "")
    )"),
              "");
    EXPECT_EQ(Calls(), "overwritten,true");
}

TEST_F(SystemServiceTest, FileCompletionsByStatus) {
    using S = GloamreachSystemService;
    // The expected result of one handler and status: the last operation as a pair, the script
    // calls, and the line of the user callback.
    struct Case {
        S::Handler handler;
        int32_t status;
        std::pair<int32_t, int32_t> operation;
        const char* calls;
        const char* user;
    };
    // Status 2 depends on the operation. A load counts it as no error and stores 0, an erase
    // stores 2 without telling the scripts, and a save reports it as an error. The user callback
    // gets false in all three.
    const Case cases[] = {
        {S::kFileLoaded, 0, {1, 0}, "", "ok profile 4 77"},
        {S::kFileLoaded, 2, {1, 0}, "", "failed profile 4 77"},
        {S::kFileLoaded, 6, {1, 6}, "error,1,profile,6", "failed profile 4 77"},
        {S::kFileSaved, 0, {2, 0}, "", "ok profile 4 77"},
        {S::kFileSaved, 2, {2, 2}, "error,2,profile,2", "failed profile 4 77"},
        {S::kFileErased, 0, {3, 0}, "", "ok profile 4 77"},
        {S::kFileErased, 2, {3, 2}, "", "failed profile 4 77"},
        {S::kFileErased, 9, {3, 9}, "error,3,profile,9", "failed profile 4 77"},
        {S::kPlainCompletion, 5, {4, 7}, "", "failed profile 4 77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.handler) + " status " + std::to_string(c.status));
        // Goes back to 4 and 7, so that the plain completion, which sets no operation, can be told
        // from one that left an old value.
        service->ClearLastOperation();
        userCalls.clear();
        platform->SaveFile(FileOf(c.handler, "profile"));
        // The same 4 bytes are handed over with every status, which is why the failed rows also
        // show size 4.
        platform->Complete(c.status, "data");
        EXPECT_EQ(LastOperation(), c.operation);
        EXPECT_EQ(Calls(), c.calls);
        EXPECT_EQ(userCalls, std::vector<std::string>{c.user});
    }
    // A load puts the file into the cache as written; a failed save marks it unwritten.
    const SystemStorageCache::Item* item = service->GetStorageCache().Find("profile");
    // The item is still found although a successful erase came after the saves in the table, so
    // completing an erase does not take it out of the cache.
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(std::string(item->data.begin(), item->data.end()), "data");
    EXPECT_FALSE(item->written);
}

// With no error function bound, a failed save raises one assert instead of a script call.
TEST_F(SystemServiceTest, ErrorsWithoutTheScriptsFunctionAreReported) {
    EXPECT_EQ(Run("OnSaveLoadError = nil"), "");
    service->SetSimulation(sim.get());  // binds again: no function now
    platform->SaveFile(FileOf(GloamreachSystemService::kFileSaved, "profile"));
    platform->Complete(4);
    EXPECT_EQ(asserts.Count(), 1u);
    EXPECT_EQ(Calls(), "");
}

TEST_F(SystemServiceTest, FocusEventsPauseThroughTheScripts) {
    // Event 2 carries the focus: value 0 means lost and pauses, 1 means regained and resumes.
    // Event 1 passes without a log line, while the unknown 5 is logged.
    platform->events.function(platform->events.context, 2, 0);
    EXPECT_FALSE(service->HasFocus());
    platform->events.function(platform->events.context, 2, 1);
    EXPECT_TRUE(service->HasFocus());
    platform->events.function(platform->events.context, 1, 0);
    platform->events.function(platform->events.context, 5, 3);
    EXPECT_EQ(Calls(), "pause,true | pause,false");
    EXPECT_TRUE(log.Contains("[SystemService] Unhandled system event:5"));
    EXPECT_FALSE(log.Contains("Unhandled system event:1"));
    // The service keeps following the focus without a simulation; only the call into the scripts
    // is dropped.
    service->ClearSimulation();
    platform->events.function(platform->events.context, 2, 0);  // nothing to call now
    EXPECT_FALSE(service->HasFocus());
}

TEST_F(SystemServiceTest, RetryingAnEraseDeletesTheClientSaveFile) {
    testsupport::TempDir storage;
    // The storage state is static and shared by all tests in the process, so it is reset before
    // use and again at the end, before the temporary folder goes away.
    PersistentStorage::ResetState();
    PersistentStorage::SetStorageRoot(storage.Sub("root"));
    PersistentStorage::CreateAgreementsFolders();
    PersistentStorage::CreateUserFolders();
    const std::string saves = FileUtil::ToDiskPath(PersistentStorage::GetClientSavePath());
    const std::string outside = storage.Write("keep.txt", "kept");
    // The temporary stream is closed within this statement, so the file is complete on disk before
    // the erase.
    ASSERT_TRUE(std::ofstream(saves + "profile") << "old");
    EXPECT_EQ(
        Run("TheSystemService:RetryOperation(3, 'profile') TheSystemService:RetryOperation(3, '../../../keep.txt')"),
        "");
    // Nothing was completed on the platform: the retry deletes the file itself.
    EXPECT_FALSE(FileUtil::FileExists(saves + "profile"));
    EXPECT_TRUE(FileUtil::FileExists(outside));  // names stay inside the storage root
    PersistentStorage::ResetState();
}

TEST(SystemStorageCache, SameDataKeepsTheItemAndOtherDataReplacesIt) {
    SystemStorageCache cache;
    ASSERT_TRUE(cache.Put("profile", "abc", 3, true));
    // A copy, not a reference, because the later Put replaces the contents and the comparison of
    // checksums needs the old one.
    const SystemStorageCache::Item before = *cache.Find("PROFILE");  // names by case-blind hash
    EXPECT_EQ(before.crc, 0x6AA6B148u);
    // The same bytes again with written false: the item is kept as it is, flag included, so known
    // data does not become due for another write.
    cache.Put("profile", "abc", 3, false);
    EXPECT_TRUE(cache.Find("profile")->written);  // unchanged
    cache.Put("profile", "abcd", 4, false);
    const SystemStorageCache::Item& after = *cache.Find("profile");
    EXPECT_EQ(after.size, 4u);
    EXPECT_FALSE(after.written);
    EXPECT_NE(after.crc, before.crc);
    EXPECT_EQ(std::string(after.data.begin(), after.data.end()), "abcd");
    // The stored name is cut to 255 characters, yet the full 300-character name still finds the
    // item. Empty data is a valid item too and counts in the size.
    cache.Put(std::string(300, 'n'), "", 0, false);
    EXPECT_EQ(cache.Find(std::string(300, 'n'))->name.size(), 255u);
    EXPECT_EQ(cache.GetSize(), 2u);
}

}  // namespace
