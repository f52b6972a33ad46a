/*
 * Carries each request from the calling thread to libcurl's worker and its outcome back. Queue
 * files it in mSubmissions and wakes the worker; TakeSubmissions turns it into a record in
 * mActive, and ReadCompletions notes the result there. Update copies finished records out and
 * calls their callbacks, after which the worker erases them on its next pass. Cancel removes a
 * request still waiting, or leaves its id in mCancels for whichever side next applies the list.
 * The submission lock guards the queue, the running flag and the replacement of the multi handle;
 * the table lock guards mActive and mCancels.
 */
#include "networklib/web/curlrequestmanager.h"

#include <cinttypes>
#include <map>
#include <mutex>
#include <utility>

#include "networklib/web/curlactiverequest.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/thread.h"

namespace {
// The longest the worker sleeps in the multi interface when nothing wakes it.
constexpr int kPollMilliseconds = 1000;

// curl_global_init must precede the other libcurl calls and runs once per process, however many
// managers are made.
void InitCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// A copy of a finished request, so that Update can call back without a lock while the worker
// erases the record.
struct Completion {
    HttpRequest request;
    std::string body;
    int32_t status;
    bool succeeded;
};
}  // namespace

// Lock order: the submission lock before the table lock; the worker never waits for the
// submission lock while it holds the table lock.
class CurlRequestManager::ClientThread final : public Thread {
public:
    explicit ClientThread(CurlOptions options) : Thread("VIZaraze", 1), mOptions(std::move(options)) {
        InitCurlOnce();
        mMulti = curl_multi_init();
    }
    ~ClientThread() override {
        // The worker is joined: its lists are empty unless it never ran.
        for (auto& [id, active] : mActive) active.reset();
        // Comes after the records are reset: members are destroyed only after this body, too late
        // for easy handles that need the multi handle.
        if (mMulti) curl_multi_cleanup(mMulti);
    }

    uint32_t Queue(const HttpRequest& request) {
        std::lock_guard<Mutex> lock(mSubmissionLock);
        uint32_t id = mNextId++;
        // New entries go in front and TakeSubmissions takes from the back, so requests start in
        // the order queued: after ids 1, 2 and 3 the vector holds 3, 2, 1.
        mSubmissions.insert(mSubmissions.begin(), {id, request});
        WakeLocked();
        return id;
    }

    // True means the request was found in time and its callback will not run. Holding the
    // submission lock throughout keeps the request from moving between the two lists while they
    // are searched.
    bool Cancel(uint32_t id) {
        if (id == 0) return false;
        std::lock_guard<Mutex> submissions(mSubmissionLock);
        {
            std::lock_guard<Mutex> table(mTableLock);
            auto found = mActive.find(id);
            if (found != mActive.end()) {
                // Update has already collected this completion, or there was no callback to run,
                // so nothing is left to stop.
                if (found->second->delivered) return false;
                mCancels.push_back(id);
                WakeLocked();
                return true;
            }
        }
        for (auto it = mSubmissions.begin(); it != mSubmissions.end(); ++it) {
            if (it->first != id) continue;
            mSubmissions.erase(it);
            return true;
        }
        return false;
    }

    void Update() {
        std::vector<Completion> ready;
        {
            std::lock_guard<Mutex> table(mTableLock);
            // Applied before collecting, so that a request cancelled after it finished still gets
            // no callback.
            ApplyCancellationsLocked();
            for (auto& [id, active] : mActive) {
                if (!active->done || active->cancelled || active->delivered) continue;
                ready.push_back({active->request, active->body, active->status, active->succeeded});
                active->delivered = true;
            }
        }
        if (!ready.empty()) {
            // Taken only after the table lock is released, because the lock order puts this one
            // first.
            std::lock_guard<Mutex> lock(mSubmissionLock);
            WakeLocked();  // so that the worker frees the delivered handles soon
        }
        // Callbacks can queue or cancel requests, which takes these same locks, so none is held
        // here.
        for (const Completion& completion : ready) {
            if (completion.request.callback)
                completion.request.callback(completion.body, completion.succeeded, completion.status,
                                            completion.request.userData);
        }
    }

    // A cancellation still waiting in mCancels does not lower the count until
    // ApplyCancellationsLocked has marked its record.
    size_t GetUndeliveredCount() const {
        std::lock_guard<Mutex> table(mTableLock);
        size_t count = 0;
        for (const auto& [id, active] : mActive)
            if (active->done && !active->cancelled && !active->delivered) ++count;
        return count;
    }

protected:
    void OnStart() override {
        std::lock_guard<Mutex> lock(mSubmissionLock);
        mRunningFlag = true;
    }
    void OnStop() override {
        std::lock_guard<Mutex> lock(mSubmissionLock);
        mRunningFlag = false;
        // Ends the poll at once; otherwise the worker could sleep up to 1000 ms before it sees the
        // flag.
        WakeLocked();
    }

    void Main() override {
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "CurlRequestManager::ClientThread::Main()");
        CURLMcode result = CURLM_OK;
        while (ShouldGoOn()) {
            // Deals with the failure of the previous pass before new requests join the multi
            // handle, so they start on the fresh one.
            if (result != CURLM_OK && !RenewMulti(result)) break;
            TakeSubmissions();
            {
                std::lock_guard<Mutex> table(mTableLock);
                ApplyCancellationsLocked();
                RemoveFinishedLocked();
            }
            int descriptors = 0;
            // Returns on socket activity, on a wake, when a libcurl timer is due, or after a
            // second. A wake sent before the call still counts, so a request queued just now is
            // not left waiting.
            result = curl_multi_poll(mMulti, nullptr, 0, kPollMilliseconds, &descriptors);
            if (result == CURLM_OK) result = Perform();
            // Runs even after a failed call, so that transfers already finished keep their result
            // before RenewMulti fails the others.
            ReadCompletions();
        }
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "CurlRequestManager::ClientThread::Main() complete");
        Discard();
    }

private:
    bool ShouldGoOn() {
        std::lock_guard<Mutex> lock(mSubmissionLock);
        return mRunningFlag && mMulti;
    }

    // Under the submission lock, which keeps the multi handle from being renewed meanwhile.
    void WakeLocked() {
        if (mMulti) curl_multi_wakeup(mMulti);
    }

    // The running count is not used; finished transfers are found through curl_multi_info_read.
    CURLMcode Perform() {
        int running = 0;
        CURLMcode result;
        do {
            result = mOptions.multiPerform(mMulti, &running);
        } while (result == CURLM_CALL_MULTI_PERFORM);
        return result;
    }

    void TakeSubmissions() {
        std::lock_guard<Mutex> submissions(mSubmissionLock);
        while (!mSubmissions.empty()) {
            auto& [id, request] = mSubmissions.back();
            auto active = std::make_unique<CurlActiveRequest>(id, request);
            // A request that could not start is still filed in mActive, as a finished failure, so
            // Update reports it like the others.
            if (!active->Begin(mMulti, mOptions)) active->Fail("the request could not be set up");
            {
                std::lock_guard<Mutex> table(mTableLock);
                mActive.emplace(id, std::move(active));
            }
            // Removed last, because id and request are references into this entry.
            mSubmissions.pop_back();
        }
    }

    // Runs on the main thread as well as the worker, so it only marks records; erasing them is
    // left to the worker, which owns the handles. Ids no longer in the table are ignored.
    void ApplyCancellationsLocked() {
        for (uint32_t id : mCancels) {
            auto found = mActive.find(id);
            if (found != mActive.end()) found->second->cancelled = true;
        }
        mCancels.clear();
    }

    void RemoveFinishedLocked() {
        for (auto it = mActive.begin(); it != mActive.end();) {
            if (it->second->cancelled || it->second->delivered)
                it = mActive.erase(it);
            else
                ++it;
        }
    }

    void ReadCompletions() {
        std::lock_guard<Mutex> table(mTableLock);
        int waiting = 0;
        while (CURLMsg* message = curl_multi_info_read(mMulti, &waiting)) {
            if (message->msg != CURLMSG_DONE) continue;
            CurlActiveRequest* active = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &active);
            if (!active) continue;
            auto found = mActive.find(active->id);
            // Accepts the message only when the table holds this very record under its id.
            if (found == mActive.end() || found->second.get() != active) continue;
            long status = 0;
            curl_easy_getinfo(active->easy, CURLINFO_RESPONSE_CODE, &status);
            active->status = static_cast<int32_t>(status);
            active->done = true;
            CURLcode code = message->data.result;
            // Nobody waits for this outcome, so it counts as delivered and the worker erases it on
            // its next pass.
            if (!active->request.callback || active->cancelled) {
                active->delivered = true;
            } else if (code != CURLE_OK) {
                // The size limit gets a text of its own; otherwise text already present is kept,
                // and libcurl's general wording fills in only when there is none.
                if (active->bodyTooLarge)
                    std::snprintf(active->errorText, sizeof active->errorText, "answer larger than %zu bytes",
                                  active->maxBodyBytes);
                else if (active->errorText[0] == '\0')
                    std::snprintf(active->errorText, sizeof active->errorText, "%s", curl_easy_strerror(code));
                // Room for 256 + 320 = 576 bytes; snprintf cuts a line that a very long host name
                // would make larger.
                char line[sizeof active->errorText + 320];
                std::snprintf(line, sizeof line, "CURL ERROR: (%s) [%d]%s", UrlHost(active->request.url).c_str(),
                              static_cast<int>(code), active->errorText);
                // The line replaces whatever part of the body had arrived; without the flag the
                // body stays and the line is logged.
                if (active->request.failureLineToCaller)
                    active->body = line;
                else
                    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "%s", line);
                active->succeeded = false;
            } else {
                // Only the transfer is judged: an answer with status 404 that arrived whole is a
                // success here.
                active->succeeded = true;
            }
        }
    }

    // After a failed multi call: the transfers under way fail, and a new multi handle takes
    // over. False when none can be made.
    bool RenewMulti(CURLMcode failure) {
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "curl multi interface failed: %s", curl_multi_strerror(failure));
        {
            std::lock_guard<Mutex> table(mTableLock);
            for (auto& [id, active] : mActive) {
                // Easy handles leave the multi handle before it is cleaned up, the order libcurl
                // asks for. Requests already done keep their outcome.
                active->Detach();
                if (!active->done) active->Fail(curl_multi_strerror(failure));
            }
        }
        std::lock_guard<Mutex> submissions(mSubmissionLock);
        curl_multi_cleanup(mMulti);
        mMulti = curl_multi_init();
        if (!mMulti) LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "curl_multi_init failed");
        return mMulti != nullptr;
    }

    // Runs on the worker as it ends. Only finished, uncollected completions are counted; waiting
    // and unfinished requests are dropped uncounted.
    void Discard() {
        std::lock_guard<Mutex> submissions(mSubmissionLock);
        std::lock_guard<Mutex> table(mTableLock);
        uint64_t discarded = 0;
        for (const auto& [id, active] : mActive)
            if (active->done && !active->cancelled && !active->delivered) ++discarded;
        mActive.clear();
        mSubmissions.clear();
        mCancels.clear();
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_LIFETIME, "HttpClient2 discarded %" PRIu64 " callbacks.", discarded);
    }

    const CurlOptions mOptions;
    Mutex mSubmissionLock;
    bool mRunningFlag = false;
    std::vector<std::pair<uint32_t, HttpRequest>> mSubmissions;
    // Starts at 1, because 0 stands for no request and Cancel refuses it.
    uint32_t mNextId = 1;
    CURLM* mMulti = nullptr;
    mutable Mutex mTableLock;
    // Ordered by id, which gives Update its ascending callback order.
    std::map<uint32_t, std::unique_ptr<CurlActiveRequest>> mActive;
    std::vector<uint32_t> mCancels;
};

CurlRequestManager::CurlRequestManager(CurlOptions options)
    : mThread(std::make_unique<ClientThread>(std::move(options))) {}

// Joined while the ClientThread is still whole, since its Main uses members that destruction would
// take away.
CurlRequestManager::~CurlRequestManager() { mThread->Join(); }

void CurlRequestManager::Start() { mThread->Start(); }
uint32_t CurlRequestManager::Queue(const HttpRequest& request) { return mThread->Queue(request); }
void CurlRequestManager::Update() { mThread->Update(); }
bool CurlRequestManager::Cancel(uint32_t requestId) { return mThread->Cancel(requestId); }
size_t CurlRequestManager::GetUndeliveredCount() const { return mThread->GetUndeliveredCount(); }

// The same ClientThread runs again, so ids continue from the last one, while requests not yet
// collected by Update are lost without a callback.
void CurlRequestManager::Restart() {
    mThread->Join();
    mThread->Start();
}

std::unique_ptr<CurlRequestManager> NewCurlRequestManager(CurlOptions options) {
    auto manager = std::make_unique<CurlRequestManager>(std::move(options));
    manager->Start();
    return manager;
}
