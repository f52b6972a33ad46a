#pragma once
// A bug report: the player's logs, settings and a selection of save files from the user storage
// folder (gamelib/bugreportpattern.h) packed into "bug_report.zip" there, uploaded as a multipart
// form to the bug-report web service, and the user code the service answers with, which the
// player can quote. It runs on a thread of its own ("BugReport"); at most one report exists at a
// time. The scripts start it through TheSystemService; "-submit_data_files" runs it once.
//
// The upload verifies the service's certificate (the web client's CA file) and host name: the
// archive holds the player's logs and saves. The endpoint is the web-service setting
// bugReportURL, empty (no upload) unless configured.
#include <string>

class BugReport {
public:
    static constexpr const char* kArchiveName = "bug_report.zip";
    static constexpr const char* kEntryFolder = "bug_report";

    // Does nothing while a report runs. Otherwise gathers the user storage path, the account's
    // user id and the Net ID, joins and deletes a finished report and starts a new one.
    static void Start(const std::string& description);
    // A report exists and its thread runs.
    static bool IsRunning();
    // A report exists, has finished and succeeded.
    static bool Succeeded();
    // The finished report's user code; empty while running or when there is none.
    static std::string GetUserCode();
    // Waits for a running report to finish.
    static void Wait();
    // Waits for a running report and deletes it (at shutdown).
    static void Shutdown();

    // The steps of the report's thread, each on its own for tests.
    // Writes storagePath + "/bug_report.zip" with the gathered files and the description; logs
    // "ERROR: Could not create zip file: '%s'" and returns false when it cannot be created.
    static bool WriteArchive(const std::string& storagePath, const std::string& description, std::string& archivePath);
    // Uploads the archive; true with the user code when the service answered 200 with a string
    // "UserCode" (failures are logged).
    static bool Upload(const std::string& archivePath, const std::string& url, const std::string& userId,
                       const std::string& netId, std::string& userCode);
};
