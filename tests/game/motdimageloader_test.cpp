// Message-of-the-day pictures: downloads written into the data folder's images and loaded as
// atlases, failures reported to the one pending callback, names that would leave the folder refused.
#include <gtest/gtest.h>

#include <optional>

#include "game/fake_http.h"
#include "gamelib/motdimageloader.h"
#include "renderlib/atlasmanager.h"
#include "support/file_layer_fixture.h"
#include "support/recording_renderer.h"
#include "tools/animarchive/animarchive.h"

namespace {

std::string Texture(uint32_t colour) {
    const std::vector<uint8_t> bytes = animarchive::EncodeRgbaTexture(4, 4, colour);
    return std::string(bytes.begin(), bytes.end());
}

std::string Xml(const std::string& name) {
    return "<Atlas><Texture filename=\"motd_" + name +
           ".tex\"/><Elements><Element name=\"all\" u1=\"0\" v1=\"0\" u2=\"1\" v2=\"1\"/></Elements></Atlas>";
}

class MOTDImageLoaderTest : public testsupport::FileLayerTest {
protected:
    void SetUp() override {
        FileLayerTest::SetUp();
        loader.SetAtlasManager(&atlases);
    }
    void TearDown() override {
        loader.Clear();
        loader.SetAtlasManager(nullptr);
        FileLayerTest::TearDown();
    }
    // Starts a download whose callback records its result.
    uint32_t Download(const std::string& name, std::optional<bool>& result) {
        loader.DownloadImage("https://motd.test/" + name, name, [&result](bool ok) { result = ok; });
        return loader.GetPendingDownload();
    }

    simtest::FakeHttpClient http;
    testsupport::RecordingRenderer renderer;
    AtlasManager atlases{&renderer};
    MOTDImageLoader loader;
};

TEST_F(MOTDImageLoaderTest, ADownloadIsWrittenLoadedAndReported) {
    WriteData("images/motd_dawn.xml", Xml("dawn"));
    std::optional<bool> result;
    const uint32_t request = Download("dawn", result);
    ASSERT_NE(request, 0u);
    const auto sent = http.SentRequests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].params.url, "https://motd.test/dawn");
    EXPECT_EQ(sent[0].params.body, "");
    EXPECT_EQ(sent[0].params.connectTimeout, 5);
    EXPECT_TRUE(log.Contains("[MOTD] Downloading image for dawn from https://motd.test/dawn"));
    EXPECT_FALSE(result.has_value());

    ASSERT_TRUE(http.Finish(request, Texture(0xFF0000FFu), true, 200));
    EXPECT_EQ(result, true);
    EXPECT_EQ(testsupport::ReadFile(Sub("data/images/motd_dawn.tex")), Texture(0xFF0000FFu));
    EXPECT_TRUE(log.Contains("[MOTD] MOTDImageLoader: Downloaded image: ../data/images/motd_dawn.tex"));
    EXPECT_NE(loader.GetAtlasHandle("dawn"), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(loader.HasImage("dawn"));
    EXPECT_EQ(loader.GetPendingDownload(), 0u);

    // A failed answer keeps the picture there is.
    result.reset();
    ASSERT_TRUE(http.Finish(Download("dawn", result), "not found", true, 404));
    EXPECT_EQ(result, false);
    EXPECT_TRUE(log.Contains(
        "[MOTD] MOTDImageLoader: Failed to download image: dawn from https://motd.test/dawn responce code: 404"));
    EXPECT_EQ(testsupport::ReadFile(Sub("data/images/motd_dawn.tex")), Texture(0xFF0000FFu));

    // Clear releases the atlas; LoadImage brings it back from the data.
    loader.Clear();
    EXPECT_EQ(atlases.FindHandle(HashedString("images/motd_dawn.xml").GetHash()), INVALID_RESOURCE_HANDLE);
    EXPECT_TRUE(loader.LoadImageNamed("dawn"));
    EXPECT_NE(loader.GetAtlasHandle("dawn"), INVALID_RESOURCE_HANDLE);
}

TEST_F(MOTDImageLoaderTest, FailuresAreReportedFalse) {
    // A picture without its atlas description.
    std::optional<bool> result;
    ASSERT_TRUE(http.Finish(Download("dusk", result), Texture(0xFFFFFFFFu), true, 200));
    EXPECT_EQ(result, false);
    EXPECT_TRUE(log.Contains("[MOTD] MOTDImageLoader: Failed to load downloaded image: ../data/images/motd_dusk.tex"));

    // A transfer that failed.
    result.reset();
    ASSERT_TRUE(http.Finish(Download("dusk", result), "", false, 0));
    EXPECT_EQ(result, false);

    // Never downloaded: nothing in the data.
    EXPECT_FALSE(loader.LoadImageNamed("never"));

    // Names that would leave the images folder are refused at once, with no request.
    const size_t before = http.SentRequests().size();
    for (const char* name : {"../x", "a/b", "..", ""}) {
        SCOPED_TRACE(name);
        result.reset();
        loader.DownloadImage("https://motd.test/x", name, [&result](bool ok) { result = ok; });
        EXPECT_EQ(result, false);
        EXPECT_FALSE(loader.LoadImageNamed(name));
    }
    EXPECT_EQ(http.SentRequests().size(), before);
    EXPECT_FALSE(std::filesystem::exists(Sub("data/x.tex")));
}

TEST_F(MOTDImageLoaderTest, OnePendingCallbackAndClearCancels) {
    std::optional<bool> first, second;
    const uint32_t a = Download("one", first);
    const uint32_t b = Download("two", second);
    // The first completion calls the second callback and clears both.
    ASSERT_TRUE(http.Finish(a, "x", true, 404));
    EXPECT_FALSE(first.has_value());
    EXPECT_EQ(second, false);
    second.reset();
    ASSERT_TRUE(http.Finish(b, "x", true, 404));
    EXPECT_FALSE(second.has_value()) << "nothing pending: no one is called";

    // Clear cancels the download and forgets the callback.
    std::optional<bool> third;
    const uint32_t c = Download("three", third);
    loader.Clear();
    EXPECT_EQ(http.Cancelled().back(), c);
    EXPECT_FALSE(http.Finish(c, "x", true, 200));
    EXPECT_FALSE(third.has_value());
}

}  // namespace
