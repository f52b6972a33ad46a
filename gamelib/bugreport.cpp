/*
 * A report runs in two steps on a worker thread: WriteArchive packs the chosen files, then Upload
 * posts the archive and reads the user code from the reply. Start copies what the thread needs
 * before it runs, and the thread leaves its results in its own object. The static queries look at
 * that object under gReportLock and read results only once the thread has stopped. The worker
 * itself does not take that lock, so a caller may hold it while joining.
 */
#include "gamelib/bugreport.h"

#include <curl/curl.h>
#include <jansson.h>
#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <vector>

#include "gamelib/bugreportpattern.h"
#include "networklib/web/accountclient.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/webservices.h"
#include "systemlib/fileutil.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/thread.h"
#include "util/ziputil.h"

namespace {

// One report: its thread ("BugReport") and what it found.
class BugReportThread : public Thread {
public:
    // Takes its own copies of the strings, so the thread does not depend on the caller's
    // variables.
    BugReportThread(std::string storagePath, std::string userId, std::string netId, std::string description)
        : Thread("BugReport", 1),
          mStoragePath(std::move(storagePath)),
          mUserId(std::move(userId)),
          mNetId(std::move(netId)),
          mDescription(std::move(description)) {}
    // The join has to happen here and not in the base class: Main uses members of this class,
    // which are gone by the time the base destructor runs.
    ~BugReportThread() override { JoinIfRunning(); }

    // Read only once the thread has stopped: it writes them before.
    bool mSucceeded = false;
    std::string mUserCode;

protected:
    // The upload is tried only when the archive was closed successfully. mUserCode is filled only
    // by a successful upload, so it stays empty after a failure.
    void Main() override {
        std::string archivePath;
        bool succeeded = BugReport::WriteArchive(mStoragePath, mDescription, archivePath);
        if (succeeded)
            succeeded =
                BugReport::Upload(archivePath, GetWebServiceSettings().bugReportURL, mUserId, mNetId, mUserCode);
        mSucceeded = succeeded;
    }

private:
    std::string mStoragePath;
    std::string mUserId;
    std::string mNetId;
    std::string mDescription;
};

// The one report; guarded by gReportLock (the scripts' thread starts and asks, -submit_data_files
// the main thread).
std::mutex gReportLock;
std::unique_ptr<BugReportThread> gReport;

// A reply larger than this is no user code: the transfer is cut off.
constexpr size_t kMaxReplySize = 64 * 1024;
constexpr long kConnectTimeoutSeconds = 30;
// A transfer slower than 1 byte per second for this long is given up.
constexpr long kStallSeconds = 60;

// libcurl aborts the transfer when the callback returns a count other than the one it offered.
// With 65000 bytes held, a block of 536 reaches the limit of 65536 and is accepted, while one of
// 537 returns 0 and ends the upload with an error.
size_t CollectReply(char* data, size_t size, size_t count, void* target) {
    auto* reply = static_cast<std::string*>(target);
    const size_t bytes = size * count;
    if (reply->size() + bytes > kMaxReplySize) return 0;
    reply->append(data, bytes);
    return bytes;
}

// A return of 0 at the end of the file tells libcurl that the part is complete.
size_t ReadArchive(char* buffer, size_t size, size_t count, void* file) {
    return std::fread(buffer, size, count, static_cast<FILE*>(file));
}

// Lets libcurl rewind the archive when it has to send the body again.
int SeekArchive(void* file, curl_off_t offset, int origin) {
    return fseeko(static_cast<FILE*>(file), static_cast<off_t>(offset), origin) == 0 ? CURL_SEEKFUNC_OK
                                                                                     : CURL_SEEKFUNC_FAIL;
}

// One deleter for all the handles in Upload: the pointer type selects the release function, so
// each early return there frees what was acquired so far.
struct CurlCleanup {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
    void operator()(curl_mime* mime) const { curl_mime_free(mime); }
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
    void operator()(FILE* file) const { std::fclose(file); }
};

// The service's answer to a successful upload: {"UserCode": "..."}; duplicate keys are refused.
bool ReadUserCode(const std::string& reply, std::string& userCode) {
    json_error_t error;
    json_t* root = json_loadb(reply.data(), reply.size(), JSON_REJECT_DUPLICATES, &error);
    if (!root) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error in json line %d: %s\n", error.line, error.text);
        return false;
    }
    // The reference is borrowed from root, so the text must be copied before json_decref. A root
    // that is no object, a missing key and a value such as 5 all end in the error branch and leave
    // userCode unchanged.
    json_t* code = json_is_object(root) ? json_object_get(root, "UserCode") : nullptr;
    const bool found = json_is_string(code);
    if (found) {
        userCode = json_string_value(code);
    } else {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Error parsing JSON");
    }
    json_decref(root);
    return found;
}

}  // namespace

void BugReport::Start(const std::string& description) {
    std::lock_guard<std::mutex> guard(gReportLock);
    // A request made during a running report is dropped together with its description.
    if (gReport && gReport->IsRunning()) return;
    std::string netId;
    // Without a network manager the report goes out with an empty Net ID.
    if (cNetworkManager* network = cNetworkManager::Get())
        netId = network->GetPunchthrough().GetLocalNetID().ToString();
    auto report = std::make_unique<BugReportThread>(PersistentStorage::GetUserStoragePath(),
                                                    GetAccountClient().GetUserID(), std::move(netId), description);
    // The old thread has finished its work by now, so this only collects it before its object, and
    // with it the old results, is replaced.
    if (gReport) gReport->Join();
    gReport = std::move(report);
    gReport->Start();
}

bool BugReport::IsRunning() {
    std::lock_guard<std::mutex> guard(gReportLock);
    return gReport && gReport->IsRunning();
}

bool BugReport::Succeeded() {
    std::lock_guard<std::mutex> guard(gReportLock);
    return gReport && !gReport->IsRunning() && gReport->mSucceeded;
}

// The running test comes before the read because the worker writes mUserCode without the lock.
std::string BugReport::GetUserCode() {
    std::lock_guard<std::mutex> guard(gReportLock);
    return gReport && !gReport->IsRunning() ? gReport->mUserCode : std::string();
}

// The lock is held during the join, so the other calls that take it block until the thread ends.
void BugReport::Wait() {
    std::lock_guard<std::mutex> guard(gReportLock);
    // Join also collects a thread whose work has ended; the report and its results stay.
    if (gReport && gReport->HasHandle()) gReport->Join();
}

// Deleting the object joins its thread through the destructor. Afterwards the queries answer as if
// no report had been made.
void BugReport::Shutdown() {
    std::lock_guard<std::mutex> guard(gReportLock);
    gReport.reset();
}

bool BugReport::WriteArchive(const std::string& storagePath, const std::string& description, std::string& archivePath) {
    archivePath = storagePath + "/" + kArchiveName;
    ZipWriter zip;
    if (!zip.Open(archivePath)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ERROR: Could not create zip file: '%s'", archivePath.c_str());
        return false;
    }
    std::vector<std::string> files;
    // The listing is taken after the archive was created in the same folder, but no pattern
    // matches bug_report.zip, so the archive does not pack itself.
    FileUtil::ListDirectory(storagePath, files, FileUtil::kEntryFile, true);
    const std::string folder = std::string(kEntryFolder) + "/";
    for (const std::string& file : files) {
        // A file that cannot be read whole is left out.
        if (BugReportPattern::IsGathered(file)) zip.AddFile(storagePath + "/" + file, folder + file, false, true);
    }
    // A description "crash" becomes the six bytes "crash" plus a newline in
    // bug_report/description.txt; an empty one adds no entry.
    if (!description.empty()) {
        const std::string text = description + "\n";
        zip.AddBuffer(text.data(), folder + "description.txt", static_cast<uint32_t>(text.size()), true);
    }
    // The result rests on closing the archive, not on the single files.
    return zip.Close();
}

bool BugReport::Upload(const std::string& archivePath, const std::string& url, const std::string& userId,
                       const std::string& netId, std::string& userCode) {
    std::unique_ptr<CURL, CurlCleanup> curl(curl_easy_init());
    if (!curl) return false;
    std::unique_ptr<FILE, CurlCleanup> archive(FileUtil::OpenFile(archivePath, "rb"));
    struct stat info;
    // The size read here is announced as the length of the file part, so the archive must be
    // completely written and closed before Upload is called.
    if (!archive || fstat(fileno(archive.get()), &info) != 0) return false;

    const WebServiceSettings& settings = GetWebServiceSettings();
    std::string reply;
    char error[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    // The transfer runs on a worker thread, where libcurl must not use signals for its timeouts.
    curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    // With no CA file set, libcurl keeps its default certificate store.
    if (!settings.caFile.empty()) curl_easy_setopt(curl.get(), CURLOPT_CAINFO, settings.caFile.c_str());
    std::unique_ptr<curl_slist, CurlCleanup> resolve;
    // curl_slist_append returns the head of the list it extended. The pointer is released first,
    // as reset would otherwise free the very list it is given.
    for (const std::string& entry : settings.resolve)
        resolve.reset(curl_slist_append(resolve.release(), entry.c_str()));
    if (resolve) curl_easy_setopt(curl.get(), CURLOPT_RESOLVE, resolve.get());
    // The upload goes in one request: no waiting for a "100 Continue" first.
    std::unique_ptr<curl_slist, CurlCleanup> headers(curl_slist_append(nullptr, "Expect:"));
    // libcurl keeps only the pointer to this list, as it does for the resolve list, so both must
    // live until the transfer is over.
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, kStallSeconds);
    curl_easy_setopt(curl.get(), CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &CollectReply);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &reply);

    std::unique_ptr<curl_mime, CurlCleanup> form(curl_mime_init(curl.get()));
    curl_mimepart* file = curl_mime_addpart(form.get());
    curl_mime_name(file, "file");
    // The archive is read through the callbacks during the transfer instead of being loaded into
    // memory, so the file has to stay open until curl_easy_perform returns.
    curl_mime_data_cb(file, static_cast<curl_off_t>(info.st_size), &ReadArchive, &SeekArchive, nullptr, archive.get());
    curl_mime_filename(file, kArchiveName);
    curl_mime_type(file, "application/zip");
    curl_mimepart* user = curl_mime_addpart(form.get());
    curl_mime_name(user, "username");
    curl_mime_data(user, userId.c_str(), CURL_ZERO_TERMINATED);
    curl_mimepart* id = curl_mime_addpart(form.get());
    curl_mime_name(id, "netid");
    curl_mime_data(id, netId.c_str(), CURL_ZERO_TERMINATED);
    curl_easy_setopt(curl.get(), CURLOPT_MIMEPOST, form.get());

    const CURLcode result = curl_easy_perform(curl.get());
    // The error buffer starts empty and may stay so; the general text for the result code then
    // takes its place.
    if (result != CURLE_OK) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "ERROR: UploadBugReport: '%s'",
            error[0] ? error : curl_easy_strerror(result));
        return false;
    }
    // CURLE_OK only means that the transfer completed: a 404 page arrives the same way. The status
    // is therefore tested before the reply is parsed.
    long status = 0;
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &status);
    return status == 200 && ReadUserCode(reply, userCode);
}
