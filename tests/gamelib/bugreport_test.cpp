// Bug reports: which files the patterns gather, the archive made of a storage tree, and the upload
// to a local HTTPS service (tests/support/fake_web_service.py) with the service's answers, a
// certificate no trusted authority signed, and a second start while one report runs.
#include "gamelib/bugreport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "gamelib/bugreportpattern.h"
#include "simlib/webservices.h"
#include "support/fake_web_service.h"
#include "support/storage_fixture.h"
#include "support/test_support.h"
#include "util/ziputil.h"

namespace {

// Follows a bug report from choosing its files to the code the service returns. The patterns
// decide which paths below the user storage folder are gathered, WriteArchive packs those under
// bug_report/ in a zip, and Upload posts the zip and reads the user code from the answer. Start
// does the whole chain in the background, and its outcome is read after Wait. The fixtures build
// on each other: the first cleans up the report and the web settings, which are shared by the
// process, and the second adds a running service and a ready archive.
TEST(BugReportPattern, PathsOfTheGatheredFiles) {
    struct Case {
        const char* path;
        bool gathered;
    };
    // Many refused paths are a small step from a gathered one. A match must reach the end of the
    // path, so client.ini.bak fails although it begins with client.ini.
    const Case cases[] = {
        {"client.ini", true},
        {"CLIENT_LOG.TXT", true},  // both sides compared in lower case
        {"client.ini.bak", false},
        {"Cluster_1/Master/server.ini", true},
        {"cluster_12/caves/server_log.txt", true},
        {"Cluster_/Master/server.ini", true},  // a class may match nothing
        {"Cluster_1/Forest/server.ini", false},
        {"Cluster_1/Master/backup/server_log/server_log_2024-01-31-12-00-00.txt", true},
        {"backup/client_log/client_log_2024-01-31-12-00-00.txt", true},
        {"backup/client_log/client_log_2024-01-31_x.txt", false},
        {"client_save/session/0A1B2C/0000000012", true},
        {"client_save/session/0A1B2C/", false},  // the path ends before the last class
        {"client_save/session/0A1B2C/12/extra", false},
        {"Cluster_3/Caves/save/session/ab12/0003", true},
        {"client_save/profile", true},
        {"client_save/profile_backup", false},
        {"mods/modsettings.lua", false},
    };
    for (const Case& c : cases) EXPECT_EQ(BugReportPattern::IsGathered(c.path), c.gathered) << c.path;
    // Pins the size of the list: a pattern added or removed must be matched by a change here.
    EXPECT_EQ(BugReportPattern::FilePatterns().size(), 18u);
}

TEST(BugReportPattern, TheLanguageItself) {
    struct Case {
        const char* pattern;
        const char* path;
        bool matches;
    };
    // A class in braces takes the longest run of its characters, possibly none, and gives nothing
    // back. For {ab}{ba} on abba the first class takes all four letters, the path has ended, and
    // the second class is left over, so the match fails. In the backslash row C++ halves the
    // backslashes: the pattern is x{\\}y, and its class takes both backslashes of the path.
    const Case cases[] = {
        {"a{\\d}b", "a123b", true},
        {"a{\\d}b", "ab", true},
        {"a{\\d}b", "a1x2b", false},  // no backtracking
        {"{\\a}", "", false},         // a class left over once the path ended
        {"x{\\\\}y", "x\\\\y", true},
        {"x{\\q}y", "xqy", false},    // an unknown escape fails the match
        {"a{bc", "abc", false},       // a class never closed matches nothing
        {"{ab}{ba}", "abba", false},  // the first class takes every letter
        {"", "", true},
    };
    for (const Case& c : cases) EXPECT_EQ(BugReportPattern::Matches(c.pattern, c.path), c.matches) << c.pattern;
}

// The archive's member names, and one member's text.
std::vector<std::string> Members(const std::string& archive, const char* read = nullptr, std::string* text = nullptr) {
    const std::string bytes = testsupport::ReadFile(archive);
    unzFile zip = OpenMemoryArchive(bytes.data(), bytes.size());
    std::vector<std::string> names;
    // An archive that cannot be opened gives an empty list, which the callers' comparisons then
    // report.
    if (!zip) return names;
    for (int more = unzGoToFirstFile(zip); more == UNZ_OK; more = unzGoToNextFile(zip)) {
        char name[512];
        unzGetCurrentFileInfo64(zip, nullptr, name, sizeof name, nullptr, 0, nullptr, 0);
        names.push_back(name);
    }
    if (read && text) {
        std::vector<uint8_t> member;
        // The text is left as it was when the member cannot be read.
        if (ReadUnzipEntry(zip, read, member)) text->assign(member.begin(), member.end());
    }
    unzClose(zip);
    // Sorted so that the order of packing does not matter. Capitals sort before small letters,
    // which puts Cluster_1 ahead of client.ini.
    std::sort(names.begin(), names.end());
    return names;
}

class BugReportTest : public testsupport::StorageTest {
protected:
    void TearDown() override {
        // Shut down first, because a report works with the settings and the storage folder that
        // the next steps take away.
        BugReport::Shutdown();
        GetWebServiceSettings() = WebServiceSettings();
        StorageTest::TearDown();
    }
    // A file below the user storage folder, which lies inside the temporary folder.
    std::string UserFile(const std::string& relative, const std::string& content) {
        // The folder object wants a path relative to itself, so its own path and the slashes after
        // it are cut off. With /tmp/t as the folder and /tmp/t/store/ as user storage, client.ini
        // is written to store/client.ini.
        const std::string user = User();
        return dir.Write(user.substr(user.find_first_not_of('/', dir.Path().size())) + relative, content);
    }
    testsupport::LogCapture log;
};

TEST_F(BugReportTest, TheArchiveHoldsTheGatheredFilesAndTheDescription) {
    UserFile("client.ini", "[MISC]");
    UserFile("client_log.txt", "log");
    UserFile("Cluster_1/Master/server.ini", "[SHARD]");
    UserFile("Cluster_1/Forest/server.ini", "not gathered");
    UserFile("client_save/session/A1/0001", "snapshot");
    UserFile("client_save/secret_notes", "not gathered");
    std::string archive;
    ASSERT_TRUE(BugReport::WriteArchive(User(), "the fire went out", archive));
    std::string description;
    EXPECT_EQ(Members(archive, "bug_report/description.txt", &description),
              (std::vector<std::string>{"bug_report/Cluster_1/Master/server.ini", "bug_report/client.ini",
                                        "bug_report/client_log.txt", "bug_report/client_save/session/A1/0001",
                                        "bug_report/description.txt"}));
    // The archive adds the closing newline.
    EXPECT_EQ(description, "the fire went out\n");

    // A second report replaces the archive; an empty description adds no entry.
    ASSERT_TRUE(BugReport::WriteArchive(User(), "", archive));
    // The five members less the description. The first report's zip already lies in the same
    // folder and is not gathered into the second.
    EXPECT_EQ(Members(archive).size(), 4u);

    std::string nowhere;
    // A missing folder is not created; the call fails and logs the path it tried.
    EXPECT_FALSE(BugReport::WriteArchive(dir.Sub("missing/folder"), "", nowhere));
    EXPECT_TRUE(log.Contains("ERROR: Could not create zip file: '" + dir.Sub("missing/folder") + "/bug_report.zip'"));
}

class BugReportUploadTest : public BugReportTest {
protected:
    void SetUp() override {
        BugReportTest::SetUp();
        ASSERT_TRUE(service.Start());
        // Makes the uploader accept the certificate of the local service, which no public
        // authority signed.
        GetWebServiceSettings().caFile = service.CaFile();
        UserFile("client_log.txt", "log");
        ASSERT_TRUE(BugReport::WriteArchive(User(), "", archive));
    }
    void Answer(int status, const std::string& body, int delayMs = 0) {
        // The body is itself JSON text with quotes and line breaks. Packing it as a string escapes
        // them, so the result can be pasted into the script below.
        json_t* answer = json_pack("{s:i, s:s, s:i}", "status", status, "body", body.c_str(), "delay_ms", delayMs);
        char* text = json_dumps(answer, 0);
        service.Script(std::string("{\"paths\": {\"/bugreport\": [") + text + "]}}");
        // json_dumps hands over allocated text that the caller must free, apart from the reference
        // to the object.
        free(text);
        json_decref(answer);
    }
    std::string Url(int port = 0) const { return service.Base("localhost", port) + "/bugreport"; }

    testsupport::FakeWebService service;
    std::string archive;
};

TEST_F(BugReportUploadTest, TheServicesAnswers) {
    struct Case {
        int status;
        const char* body;
        bool succeeded;
        const char* logged;
    };
    const Case cases[] = {
        {200, R"({"UserCode": "ABC-123"})", true, nullptr},
        {200, R"({"UserCode": 123})", false, "Error parsing JSON"},
        {200, R"({"Other": "x"})", false, "Error parsing JSON"},
        {200, "{\n\"UserCode\": ", false, "Error in json line 2"},
        {200, R"({"UserCode": "A", "UserCode": "B"})", false, "Error in json line 1"},
        {500, R"({"UserCode": "ABC-123"})", false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        // Two neighbouring rows expect the same message, so an earlier one must not satisfy a
        // later row.
        log.Clear();
        Answer(c.status, c.body);
        std::string code;
        EXPECT_EQ(BugReport::Upload(archive, Url(), "QU_alice", "76561", code), c.succeeded);
        EXPECT_EQ(code, c.succeeded ? "ABC-123" : "");
        if (c.logged) { EXPECT_TRUE(log.Contains(c.logged)); }
    }
    ASSERT_FALSE(service.Requests().empty());
    const testsupport::FakeWebService::Request request = service.Requests().front();
    EXPECT_EQ(request.method, "POST");
    EXPECT_NE(request.Header("content-type").find("multipart/form-data"), std::string::npos);
    const size_t file = request.body.find("name=\"file\"; filename=\"bug_report.zip\"");
    const size_t user = request.body.find("name=\"username\"\r\n\r\nQU_alice");
    const size_t netid = request.body.find("name=\"netid\"\r\n\r\n76561");
    ASSERT_NE(file, std::string::npos);
    EXPECT_NE(request.body.find("Content-Type: application/zip", file), std::string::npos);
    // npos is the largest size_t, so a missing username passes this check but fails the next. A
    // missing netid would pass both, which is why it is tested separately.
    EXPECT_LT(file, user);
    EXPECT_LT(user, netid);
    EXPECT_NE(netid, std::string::npos);
}

TEST_F(BugReportUploadTest, ACertificateNoTrustedAuthoritySignedIsRefused) {
    Answer(200, R"({"UserCode": "ABC-123"})");
    std::string code;
    EXPECT_FALSE(BugReport::Upload(archive, Url(service.ForeignPort()), "QU_alice", "", code));
    EXPECT_TRUE(log.Contains("ERROR: UploadBugReport: '"));
    // The connection is refused before any request is sent.
    EXPECT_TRUE(service.Requests().empty());
    EXPECT_FALSE(BugReport::Upload(archive, "", "QU_alice", "", code));  // no endpoint configured
    // The second error comes from the empty address, which fails with the same prefix.
    EXPECT_EQ(log.Count("ERROR: UploadBugReport: '"), 2u);
}

TEST_F(BugReportUploadTest, AStartWhileOneRunsChangesNothing) {
    GetWebServiceSettings().bugReportURL = Url();
    // The answer is held back 300 ms so that the first report is still running during the checks
    // and the second Start.
    Answer(200, R"({"UserCode": "NIGHT-7"})", 300);
    BugReport::Start("first");
    EXPECT_TRUE(BugReport::IsRunning());
    EXPECT_EQ(BugReport::GetUserCode(), "");
    BugReport::Start("second");
    BugReport::Wait();
    EXPECT_FALSE(BugReport::IsRunning());
    EXPECT_TRUE(BugReport::Succeeded());
    EXPECT_EQ(BugReport::GetUserCode(), "NIGHT-7");
    ASSERT_EQ(service.Requests().size(), 1u);
    std::string description;
    Members(User() + "bug_report.zip", "bug_report/description.txt", &description);
    // The second Start neither posted a request nor rewrote the archive with its own description.
    EXPECT_EQ(description, "first\n");
}

}  // namespace
