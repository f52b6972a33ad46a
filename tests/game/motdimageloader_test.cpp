// Message-of-the-day pictures: downloads written into the data folder's images and loaded as
// atlases, failures reported to the one pending callback, names that would leave the folder
// refused; the listing's address and a picture fetched from the local fake service.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <thread>

#include "game/fake_http.h"
#include "gamelib/motdimageloader.h"
#include "networklib/web/curlrequestmanager.h"
#include "renderlib/atlasmanager.h"
#include "simlib/webservices.h"
#include "support/fake_web_service.h"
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

// The loader over the process's real web client, against the local fake web service.
class MOTDServiceTest : public MOTDImageLoaderTest {
protected:
    void SetUp() override {
        MOTDImageLoaderTest::SetUp();
        ASSERT_TRUE(service.Start());
        CurlOptions options;
        options.caFile = service.CaFile();
        web = NewCurlRequestManager(std::move(options));
        GetHttpClient().InstallClient2(web.get());
        GetWebServiceSettings().motdURL = service.Base("localhost");
    }
    void TearDown() override {
        loader.Clear();
        GetHttpClient().InstallClient2(nullptr);
        web.reset();
        GetWebServiceSettings() = WebServiceSettings();
        MOTDImageLoaderTest::TearDown();
    }
    // The bytes (all below 0x80: the fake sends its bodies as UTF-8) as a JSON string of its script.
    static std::string JsonText(const std::string& bytes) {
        std::string text = "\"";
        for (unsigned char c : bytes) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            text += c < 0x20 || c == '"' || c == '\\' ? std::string(escaped) : std::string(1, char(c));
        }
        return text + "\"";
    }
    // Runs the web client's completions until the condition holds (ten seconds at most).
    bool UpdateUntil(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!condition()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            GetHttpClient().Update();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    testsupport::FakeWebService service;
    std::unique_ptr<CurlRequestManager> web;
};

TEST_F(MOTDServiceTest, TheListingIsOnTheConfiguredServiceAndAPictureComesFromIt) {
    // The target is the scripts' own text; the address is the service's whatever it says.
    const std::string before = loader.GetQueryURL();
    loader.SetTarget("news");
    EXPECT_EQ(loader.GetTarget(), "news");
    EXPECT_EQ(loader.GetQueryURL(), before);
    EXPECT_EQ(before.rfind(service.Base("localhost") + "/motd.json/?game=glr&platform=STEAM&locale=", 0), 0u)
        << before;

    const std::string texture = Texture(0x10203040u);
    service.Script(R"({"paths": {"/motd.json/": [{"status": 200, "body": "[]"}], "/pictures/dawn.tex": [{"status": 200, "body": )" +
                   JsonText(texture) + "}]}}");
    WriteData("images/motd_dawn.xml", Xml("dawn"));
    std::optional<bool> listed;
    GetHttpClient().Request([](const std::string& body, bool ok, int32_t status,
                               void* user) { *static_cast<std::optional<bool>*>(user) = ok && status == 200 && body == "[]"; },
                            &listed, loader.GetQueryURL(), "", 5, 0, "", "");
    ASSERT_TRUE(UpdateUntil([&] { return listed.has_value(); }));
    EXPECT_EQ(listed, true);

    std::optional<bool> result;
    loader.DownloadImage(service.Base("localhost") + "/pictures/dawn.tex", "dawn", [&result](bool ok) { result = ok; });
    ASSERT_TRUE(UpdateUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result, true);
    EXPECT_EQ(testsupport::ReadFile(Sub("data/images/motd_dawn.tex")), texture);
    EXPECT_NE(loader.GetAtlasHandle("dawn"), INVALID_RESOURCE_HANDLE);
    const auto requests = service.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/motd.json/");
    EXPECT_EQ(requests[1].path, "/pictures/dawn.tex");
}

}  // namespace
