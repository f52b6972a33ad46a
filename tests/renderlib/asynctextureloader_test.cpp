/*
 * Checks texture loading at three levels: queue order, reading, and the refusal of bad requests.
 * Order is tested with a Probe that reads nothing; Drain polls for results on the test's own
 * thread, so the list of finished names needs no lock. Reading is tested without a worker: Run
 * builds one request, calls DoJob directly and returns its buffer. The last test gives the loader
 * unusable requests and expects asserts and empty queues.
 */
#include "renderlib/asynctextureloader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "renderlib/dyntexturefile.h"
#include "support/file_layer_fixture.h"
#include "support/zip_builder.h"

namespace {

// Records its completion instead of handing the bytes to a texture manager.
class Probe : public AsyncTextureLoadRequest {
public:
    Probe(std::string name, std::vector<std::string>& done) : AsyncTextureLoadRequest(nullptr, name), mDone(done) {}
    void DoJob() override {}
    void Complete() override { mDone.push_back(GetTextureName()); }

private:
    // Belongs to the test, which declares it before the thread so that it outlives the queued
    // probes.
    std::vector<std::string>& mDone;
};

// Waits (bounded) until the thread has run everything queued, then completes it.
void Drain(AsyncTextureLoadthread& thread, size_t finished, std::vector<std::string>& done) {
    // If the worker stalls, the loop ends after ten seconds and the caller's comparison of the
    // list fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (done.size() < finished && std::chrono::steady_clock::now() < deadline) {
        thread.ProcessAsyncQueueResults();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

TEST(AsyncTextureLoadthread, RequestsAtTheFrontRunFirstAndCompleteInFinishingOrder) {
    std::vector<std::string> done;
    AsyncTextureLoadthread thread;  // not started: the queue fills first
    // The flag puts a request at the front. Two go to the back in order, then "dynamic" goes ahead
    // of both, giving dynamic, archive, file.
    thread.QueueRequest(new Probe("archive", done), false);
    thread.QueueRequest(new Probe("file", done), false);
    thread.QueueRequest(new Probe("dynamic", done), true);
    EXPECT_EQ(thread.GetPendingCount(), 3u);
    thread.Start();
    Drain(thread, 3, done);
    EXPECT_EQ(done, (std::vector<std::string>{"dynamic", "archive", "file"}));
    // Queued but never run: deleted with the thread (the sanitizers watch).
    thread.Join();
    thread.QueueRequest(new Probe("dropped", done), false);
}

class TextureRequestTest : public testsupport::FileLayerTest {
protected:
    // Runs a request of the kind on the calling thread and returns what it read.
    std::string Run(int kind, const char* name, const TextureLoadRequest& data) {
        // Stays null for a kind outside these three, so callers must pass one of them.
        std::unique_ptr<AsyncTextureLoadRequest> request;
        if (kind == kTextureRequestFile) request = std::make_unique<FileTextureRequest>(nullptr, name);
        if (kind == kTextureRequestDynamic) request = std::make_unique<DynamicTextureRequest>(nullptr, name, data);
        if (kind == kTextureRequestArchive) request = std::make_unique<ArchiveTextureRequest>(nullptr, name, data);
        // Complete is not called, which is why a null first argument is enough here.
        request->DoJob();
        return std::string(request->GetBuffer().begin(), request->GetBuffer().end());
    }
    std::string Zip() { return testzip::ArchiveBytes({{"body.tex", "BODY"}, {"hat.tex", "HAT"}}); }
};

TEST_F(TextureRequestTest, EachKindReadsItsSource) {
    WriteData("images/rock.tex", "ROCK");
    WriteData("anim/plain.zip", Zip());
    WriteData("anim/plain.dyn", Zip());
    std::string scrambled = Zip();
    DynTextureFile::Scramble(reinterpret_cast<uint8_t*>(scrambled.data()), scrambled.size());
    WriteData("anim/mixed.dyn", scrambled);

    EXPECT_EQ(Run(kTextureRequestFile, "images/rock.tex", {}), "ROCK");
    EXPECT_EQ(Run(kTextureRequestArchive, "t", {kTextureRequestArchive, "hat.tex", "anim/plain.zip"}), "HAT");
    EXPECT_EQ(Run(kTextureRequestDynamic, "t", {kTextureRequestDynamic, "body.tex", "anim/plain.zip"}), "BODY");
    // There is no anim/mixed.zip, only mixed.dyn, so reading "HAT" shows that the extension is
    // swapped and the scrambled bytes are restored.
    EXPECT_EQ(Run(kTextureRequestDynamic, "t", {kTextureRequestDynamic, "hat.tex", "anim/mixed.zip"}), "HAT");
    // An archive that opens but lacks the entry gives an empty buffer, without the "Failed to
    // open" line.
    EXPECT_EQ(Run(kTextureRequestDynamic, "t", {kTextureRequestDynamic, "none.tex", "anim/mixed.zip"}), "");
    EXPECT_EQ(log.Count("Failed to open"), 0u);
}

TEST_F(TextureRequestTest, MissingSourcesLeaveTheBufferEmpty) {
    // Write places this beside the data folder, not in it, so the "../" path below names a real
    // file and must still read nothing.
    Write("outside.tex", "SECRET");
    testsupport::AssertCounter asserts;
    EXPECT_EQ(Run(kTextureRequestFile, "images/missing.tex", {}), "");
    EXPECT_EQ(Run(kTextureRequestFile, "../outside.tex", {}), "");
    EXPECT_EQ(log.Count("File not found"), 2u);
    // Counted before the archive and dynamic requests run, so both asserts come from the two file
    // requests.
    EXPECT_EQ(asserts.Count(), 2u);
    EXPECT_EQ(Run(kTextureRequestArchive, "t", {kTextureRequestArchive, "hat.tex", "anim/missing.zip"}), "");
    EXPECT_EQ(Run(kTextureRequestDynamic, "t", {kTextureRequestDynamic, "hat.tex", "anim/missing.zip"}), "");
    EXPECT_TRUE(log.Contains("AnimationFile::LoadDynamicTextures Failed to open anim/missing.dyn"));
    EXPECT_EQ(Run(kTextureRequestDynamic, "t", {kTextureRequestDynamic, "hat.tex", "../outside.zip"}), "");
}

TEST(AsyncTextureLoader, RequestsWithoutTheirDataOrOfAnUnknownKindAreReportedAndDropped) {
    testsupport::AssertCounter asserts;
    testsupport::LogCapture log;
    AsyncTextureLoader loader;
    loader.QueueLoad(nullptr, kTextureRequestDynamic, "a", nullptr);
    loader.QueueLoad(nullptr, kTextureRequestArchive, "b", nullptr);
    loader.QueueLoad(nullptr, 4, "c", nullptr);
    // One assert for each call: two kinds that need data and got null, and the unknown kind 4.
    EXPECT_EQ(asserts.Count(), 3u);
    EXPECT_TRUE(log.Contains("'data'"));
    EXPECT_TRUE(log.Contains("'request'"));
    EXPECT_EQ(loader.GetFileThread().GetPendingCount() + loader.GetArchiveThread().GetPendingCount(), 0u);
}

}  // namespace
