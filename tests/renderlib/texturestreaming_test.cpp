// Texture streaming with the real loader threads over a device that keeps texture objects but no
// GL: placeholders, requests, completion, eviction alone and by group, the synchronous reload with
// streaming off, the reports, and fetches racing the update step.
#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "renderlib/asynctextureloader.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "support/file_layer_fixture.h"
#include "support/object_device.h"
#include "tools/animarchive/animarchive.h"

namespace {

class TextureStreamingTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        renderer.CreateResourceManagers();
        TextureManager::SetStreamingEnabled(true);
        SetAsyncTextureLoader(loader.get());
        for (const char* name : {"images/a.tex", "images/b.tex", "images/c.tex"}) WriteTexture(name, 3);
    }
    void TearDown() override {
        textures().ClearAsyncTextureLoader();
        loader.reset();
        TextureManager::SetStreamingEnabled(false);
        FileLayerTest::TearDown();
    }
    TextureManager& textures() { return *renderer.GetTextureManager(); }
    void WriteTexture(const char* name, uint32_t mips) {
        const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(8, 8, 0x336699FFu, mips);
        WriteData(name, std::string(bytes.begin(), bytes.end()));
    }
    std::vector<uint8_t> Bytes(const char* name) {
        const std::string text = testsupport::ReadFile(Sub(std::string("data/") + name));
        return std::vector<uint8_t>(text.begin(), text.end());
    }
    // Completes what the loader threads finish until every handle has left state 2 (bounded).
    void WaitForLoads(const std::vector<ResourceHandle>& handles) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        auto waiting = [&] {
            for (ResourceHandle h : handles)
                if (textures().GetStreamState(h) == kTextureRequested) return true;
            return false;
        };
        while (waiting() && std::chrono::steady_clock::now() < deadline) {
            loader->ProcessAsyncQueueResults();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // Waits for both threads to have run everything queued, then completes it.
    void Drain() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (loader->GetFileThread().GetPendingCount() + loader->GetArchiveThread().GetPendingCount() > 0 &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        loader->ProcessAsyncQueueResults();
    }
    void CountUpdates(int n) {
        for (int i = 0; i < n; ++i) textures().CountIdleUpdates();
    }

    testsupport::AssertCounter asserts;
    Renderer renderer{std::make_unique<testsupport::ObjectDevice>()};
    std::unique_ptr<AsyncTextureLoader> loader = std::make_unique<AsyncTextureLoader>();
};

TEST_F(TextureStreamingTest, AStreamedTextureDrawsItsPlaceholderUntilTheLoaderBringsItIn) {
    const ResourceHandle h = textures().LoadTexture("images/a.tex");
    ASSERT_NE(h, INVALID_RESOURCE_HANDLE);
    EXPECT_EQ(textures().GetStreamState(h), kTextureLoaded);
    HWTexture* placeholder = textures().GetTexture(h, true);
    ASSERT_NE(placeholder, nullptr);
    EXPECT_EQ(textures().GetStreamState(h), kTextureLoaded);  // noStream asks for nothing
    EXPECT_EQ(textures().GetTexture(h), placeholder);
    EXPECT_EQ(textures().GetStreamState(h), kTextureRequested);
    EXPECT_EQ(textures().GetTexture(h), placeholder);  // asked once
    WaitForLoads({h});
    EXPECT_EQ(textures().GetStreamState(h), kTextureResident);
    EXPECT_TRUE(textures().IsResident(h));
    HWTexture* full = textures().GetTexture(h);
    ASSERT_NE(full, placeholder);
    EXPECT_EQ(full->NumMips(), 3u);
    EXPECT_EQ(textures().GetStreamState(h), kTextureResident);

    // Two requests for one name both complete; the second finds the texture resident and is dropped.
    const ResourceHandle b = textures().LoadTexture("images/b.tex");
    textures().GetTexture(b);
    loader->QueueLoad(&textures(), kTextureRequestFile, "images/b.tex", nullptr);
    Drain();
    WaitForLoads({b});
    HWTexture* first = textures().GetTexture(b);
    Drain();
    EXPECT_EQ(textures().GetTexture(b), first);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(TextureStreamingTest, AMissingFileLeavesTheTextureOnItsPlaceholder) {
    const ResourceHandle h = textures().LoadTexture("images/a.tex");
    HWTexture* placeholder = textures().GetTexture(h, true);
    std::filesystem::remove(Sub("data/images/a.tex"));
    log.Clear();
    textures().GetTexture(h);
    Drain();
    EXPECT_TRUE(log.Contains("File not found images/a.tex"));
    EXPECT_EQ(textures().GetStreamState(h), kTextureRequested);
    EXPECT_EQ(textures().GetTexture(h), placeholder);
    EXPECT_EQ(asserts.Count(), 2u);  // the read ("false") and the completion ("texture")
}

TEST_F(TextureStreamingTest, AnUnusedTextureIsDroppedAtTheLimitAndAskedForAgain) {
    const ResourceHandle h = textures().LoadTexture("images/a.tex");
    HWTexture* placeholder = textures().GetTexture(h);
    WaitForLoads({h});
    CountUpdates(599);
    textures().EvictUnused(TextureManager::kEvictionLimit);
    EXPECT_EQ(textures().GetStreamState(h), kTextureResident);
    CountUpdates(1);
    EXPECT_EQ(textures().GetIdleCount(h), 600u);
    textures().EvictUnused(TextureManager::kEvictionLimit);
    EXPECT_EQ(textures().GetStreamState(h), kTextureEvicted);
    EXPECT_FALSE(textures().IsResident(h));
    CountUpdates(5);
    EXPECT_EQ(textures().GetIdleCount(h), 600u);  // only resident textures count
    EXPECT_EQ(textures().GetTexture(h), placeholder);
    EXPECT_EQ(textures().GetStreamState(h), kTextureRequested);
    EXPECT_EQ(textures().GetIdleCount(h), 0u);
    WaitForLoads({h});
    EXPECT_EQ(textures().GetStreamState(h), kTextureResident);

    // The update step: dropped on the 601st update without a fetch.
    for (int i = 0; i < 600; ++i) textures().ProcessAsyncTextureLoads();
    EXPECT_EQ(textures().GetStreamState(h), kTextureResident);
    textures().ProcessAsyncTextureLoads();
    EXPECT_EQ(textures().GetStreamState(h), kTextureEvicted);
}

TEST_F(TextureStreamingTest, AGroupIsAskedForTogetherAndDroppedOnlyWhenEveryMemberWentUnused) {
    textures().SetStreamingGroup(HashStringNoCase("images/a.tex"), 3);
    textures().SetStreamingGroup(HashStringNoCase("images/b.tex"), 3);
    textures().SetStreamingGroup(HashStringNoCase("images/c.tex"), 64);  // refused: no group
    EXPECT_TRUE(log.Contains("Streaming group 64 is not one of -1 to 63"));
    const ResourceHandle a = textures().LoadTexture("images/a.tex");
    const ResourceHandle b = textures().LoadTexture("images/b.tex");
    const ResourceHandle c = textures().LoadTexture("images/c.tex");
    textures().GetTexture(a);
    EXPECT_EQ(textures().GetStreamState(b), kTextureRequested);  // asked for with a
    EXPECT_EQ(textures().GetStreamState(c), kTextureLoaded);
    loader.reset();  // the test completes the requests itself, in its own order
    SetAsyncTextureLoader(nullptr);

    textures().CompleteAsyncLoad("images/a.tex", Bytes("images/a.tex"));
    CountUpdates(1);
    textures().CompleteAsyncLoad("images/b.tex", Bytes("images/b.tex"));
    CountUpdates(599);
    EXPECT_EQ(textures().GetIdleCount(a), 600u);
    EXPECT_EQ(textures().GetIdleCount(b), 599u);
    textures().EvictUnused(TextureManager::kEvictionLimit);
    EXPECT_TRUE(textures().IsResident(a) && textures().IsResident(b));  // retained by b
    CountUpdates(1);
    textures().EvictUnused(TextureManager::kEvictionLimit);
    EXPECT_EQ(textures().GetStreamState(a), kTextureEvicted);
    EXPECT_EQ(textures().GetStreamState(b), kTextureEvicted);

    // Bytes for a record that waits for none are dropped.
    textures().CompleteAsyncLoad("images/a.tex", Bytes("images/a.tex"));  // not waiting: dropped
    EXPECT_EQ(textures().GetStreamState(a), kTextureEvicted);
}

TEST_F(TextureStreamingTest, WithStreamingOffADroppedTextureIsReadAgainAtOnce) {
    const ResourceHandle h = textures().LoadTexture("images/a.tex");
    HWTexture* placeholder = textures().GetTexture(h, true);
    TextureManager::SetStreamingEnabled(false);
    HWTexture* full = textures().GetTexture(h);
    ASSERT_NE(full, nullptr);
    EXPECT_NE(full, placeholder);
    EXPECT_EQ(full->NumMips(), 3u);
    EXPECT_EQ(textures().GetStreamState(h), kTextureLoaded);
    // Loaded with streaming off: whole from the start, never resident, never dropped.
    const ResourceHandle b = textures().LoadTexture("images/b.tex");
    HWTexture* whole = textures().GetTexture(b, true);
    CountUpdates(1000);
    textures().EvictUnused(TextureManager::kEvictionLimit);
    EXPECT_EQ(textures().GetTexture(b), whole);
    EXPECT_FALSE(textures().IsResident(b));
}

TEST_F(TextureStreamingTest, TheLoaderRunsTwoNamedThreads) {
    auto named = [] {
        int count = 0;
        for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(task.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == std::string("AsynTextureLoadthread").substr(0, 15)) ++count;
        }
        return count;
    };
    EXPECT_EQ(loader->GetFileThread().GetName(), "AsynTextureLoadthread");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (named() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(named(), 2);
    textures().ClearAsyncTextureLoader();
    loader.reset();
    EXPECT_EQ(named(), 0);
}

TEST_F(TextureStreamingTest, TheReportsListEveryTexture) {
    const ResourceHandle h = textures().LoadTexture("images/a.tex");
    textures().LoadTexture("images/b.tex");
    textures().GetTexture(h);
    WaitForLoads({h});
    log.Clear();
    textures().PrintLoadedTextureInfo();
    const std::vector<std::string> lines = log.Texts();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "Name, Width, Height, Mips, DataSize, altDatasize");
    // The resident one with its full size (8x8, 4x4, 2x2 levels) and its placeholder's; the other
    // with its placeholder's alone (the device here keeps one whole level: none is low-resolution).
    EXPECT_EQ(lines[1], "    0 - images/a.tex, 8, 8, 3 - 336 - 336");
    EXPECT_EQ(lines[2], "    1 - images/b.tex, 8, 8, 3 - 0 - 336");
    EXPECT_EQ(lines[3], "= (calculated) 0.00 MB - (display) 0.00");

    EXPECT_TRUE(textures().PrintTextureInfo("textures.csv"));
    EXPECT_EQ(testsupport::ReadFile(Sub("data/textures.csv")),
              "Filename,Size,Num_Mips,RefCount\nimages/a.tex,336,3,2\n");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(textures().PrintTextureInfo(""));
    EXPECT_FALSE(textures().PrintTextureInfo("../outside.csv"));
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Filename,Size,Num_Mips,RefCount\nimages/a.tex,336,3,2\n") +
                       "Filename,Size,Num_Mips,RefCount\nimages/a.tex,336,3,2\n");
}

// Fetches on two threads while the update step drops, counts and completes: the manager lock
// keeps them apart (the thread sanitizer watches).
TEST_F(TextureStreamingTest, FetchesOnTwoThreadsRaceTheUpdateStepSafely) {
    std::vector<ResourceHandle> handles;
    for (const char* name : {"images/a.tex", "images/b.tex", "images/c.tex"})
        handles.push_back(textures().LoadTexture(name));
    textures().SetStreamingGroup(HashStringNoCase("images/c.tex"), 1);
    std::atomic<bool> stop{false};
    auto fetcher = [&](size_t first) {
        for (size_t i = first; !stop.load(); ++i) textures().GetTexture(handles[i % handles.size()], i % 5 == 0);
    };
    std::thread one(fetcher, 0), two(fetcher, 1);
    for (int update = 0; update < 300; ++update) {
        textures().EvictUnused(update % 3);
        textures().CountIdleUpdates();
        loader->ProcessAsyncQueueResults();
    }
    stop.store(true);
    one.join();
    two.join();
    EXPECT_EQ(asserts.Count(), 0u);
}

// Shutdown while a fetch on another thread may be handing the loader a request: cleared under the
// manager's lock, the loader is never reached once it is going (the address sanitizer watches).
TEST_F(TextureStreamingTest, ClearingTheLoaderWhileFetchesRunLeavesNoneOfThemOnIt) {
    std::vector<ResourceHandle> handles;
    for (const char* name : {"images/a.tex", "images/b.tex", "images/c.tex"})
        handles.push_back(textures().LoadTexture(name));
    std::atomic<bool> stop{false};
    std::atomic<int> fetches{0};
    std::thread update([&] {
        for (size_t i = 0; !stop.load(); ++i) {
            textures().GetTexture(handles[i % handles.size()]);
            // Dropped again at once, so that every fetch asks anew.
            textures().EvictUnused(0);
            fetches.fetch_add(1);
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (int round = 0; round < 30 && std::chrono::steady_clock::now() < deadline; ++round) {
        const int before = fetches.load();
        while (fetches.load() < before + 5 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        textures().ClearAsyncTextureLoader();
        loader.reset();
        loader = std::make_unique<AsyncTextureLoader>();
        SetAsyncTextureLoader(loader.get());
    }
    stop.store(true);
    update.join();
    EXPECT_LT(std::chrono::steady_clock::now(), deadline);
}

}  // namespace
