/*
 * Collects the opening and closing of zones in one event list per thread and writes the lists as a
 * JSON trace when a recording stops. Zones are added under their thread's own lock; starting,
 * stopping and the list of threads are guarded by the process-wide lock, which is taken first
 * where both are held. Once the zone limit is passed, the thread that started the recording writes
 * the file at the close of its outermost zone and starts a continuation at once.
 */
#include "util/profiler.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "systemlib/fileutil.h"
#include "systemlib/jsontext.h"
#include "systemlib/logger.h"
#include "systemlib/mutex.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/thread.h"
#include "systemlib/timer.h"
#include "util/compressedstring.h"

namespace {

struct ProfileEvent {
    std::string name;
    uint32_t threadId;
    int64_t timeStamp;  // microseconds since the recording started
    char phase;         // 'B' opens, 'E' closes
    // Not owned: it points into the caller's text, which must stay valid until the file is
    // written.
    const char* sourceFile;
    int sourceLine;
};

// One per thread that ever opened a zone while recording; kept for the rest of the run. Its
// lock lets the writer take the events while the thread goes on opening and closing zones.
struct ThreadRecord {
    Mutex lock;
    // Zones not yet closed, innermost last; each entry supplies the name for its closing event.
    std::vector<ProfileEvent> open;
    std::vector<ProfileEvent> events;
    size_t position = 0;
    uint32_t threadId = 0;
};

// Process-wide and never destroyed: threads may still close zones while the process exits.
Mutex& ProfilerLock() {
    static Mutex* lock = new Mutex();
    return *lock;
}

std::vector<ThreadRecord*>& ThreadRecords() {
    static auto* records = new std::vector<ThreadRecord*>();
    return *records;
}

thread_local ThreadRecord* tThreadRecord = nullptr;

Profiler::MetaDataFunction gMetaDataFunction = nullptr;
void* gMetaDataContext = nullptr;

// Takes the process-wide lock only for a thread's first recorded zone; after that the thread-local
// pointer answers.
ThreadRecord* GetOrCreateThreadRecord() {
    if (tThreadRecord) return tThreadRecord;
    auto* record = new ThreadRecord();
    record->threadId = Thread::GetCurrentId();
    std::lock_guard<Mutex> guard(ProfilerLock());
    record->position = ThreadRecords().size();
    ThreadRecords().push_back(record);
    tThreadRecord = record;
    return record;
}

// Returns a pointer into the path, not a copy: "src/util/a.cpp" gives "a.cpp", and a path ending
// in a slash gives an empty text.
const char* BaseName(const char* path) {
    if (!path) return "";
    const char* base = path;
    for (const char* c = path; *c; ++c)
        if (*c == '/' || *c == '\\') base = c + 1;
    return base;
}

// Writes the entries of the traceEvents array, a comma between two of them, none after the
// last; gathered into large blocks before they reach the file.
class TraceWriter {
public:
    static constexpr size_t kBlockSize = 1 << 16;

    explicit TraceWriter(FILE* file) : mFile(file) {
        // The extra 1024 bytes let the entry that crosses the block size usually finish without a
        // reallocation.
        mBlock.reserve(kBlockSize + 1024);
        mBlock = "{\"traceEvents\":[\n";
    }
    ~TraceWriter() {
        mBlock += mAny ? "\n]}\n" : "]}\n";
        Flush();
    }

    // The text of the next entry is built in place behind this call.
    std::string& BeginEntry() {
        // The comma goes in front of every entry but the first, so the writer needn't know which
        // one is last.
        if (mAny) mBlock += ",\n";
        mAny = true;
        return mBlock;
    }
    void EndEntry() {
        // Flushed only between entries; one longer than a block simply makes the string grow.
        if (mBlock.size() >= kBlockSize) Flush();
    }

private:
    void Flush() {
        std::fwrite(mBlock.data(), 1, mBlock.size(), mFile);
        mBlock.clear();
    }

    FILE* mFile;
    std::string mBlock;
    bool mAny = false;
};

// Leaves the metadata zone open; the caller adds the matching "E" entry. With three texts, the
// first pair ends in a comma and the lone third key gets an empty value and no comma.
void AppendMetaDataOpening(std::string& text, const std::vector<std::string>& pairs) {
    text += "{\"cat\":\"gloamreach\",\"name\":\"metadata\",\"pid\":0,\"tid\":0,\"ts\":0,\"ph\":\"B\" ,\n\"args\":{\n";
    static const std::string kNoValue;
    for (size_t i = 0; i < pairs.size(); i += 2) {
        const std::string& value = i + 1 < pairs.size() ? pairs[i + 1] : kNoValue;  // a lone last key
        AppendJsonString(text, pairs[i]);
        text += ':';
        AppendJsonString(text, value.size() > Profiler::kMetaDataValueLimit ? CompressString(value) : value);
        text += i + 2 < pairs.size() ? ",\n" : "\n";
    }
    text += "}}";
}

void AppendNumber(std::string& text, long long value) {
    // 24 characters hold any 64-bit value, the longest taking 20 with its sign; to_chars adds no
    // terminator, hence the append up to its end pointer.
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
    text.append(digits, end);
}

void AppendEvent(std::string& text, const ProfileEvent& event) {
    text += "{\"cat\":\"gloamreach\",\"name\":";
    AppendJsonString(text, event.name);
    text += ",\"pid\":0,\"tid\":";
    AppendNumber(text, event.threadId);
    text += ",\"ts\":";
    AppendNumber(text, event.timeStamp);
    text += ",\"ph\":\"";
    text += event.phase;
    text += '"';
    if (event.phase == 'B') {
        text += " , \"args\":{\"src_file\":";
        AppendJsonString(text, event.sourceFile);
        text += ",\"src_line\":";
        AppendNumber(text, static_cast<unsigned>(event.sourceLine));
        text += "}}";
    } else {
        text += '}';
    }
}

// Index 0 gives profile.json, 7 gives profile_007.json; from 1000 on the number just gets wider.
std::string ProfileFilePath(int fileIndex) {
    if (fileIndex == 0) return PersistentStorage::GetStorageRoot() + "profile.json";
    char name[32];
    std::snprintf(name, sizeof(name), "profile_%03d.json", fileIndex);
    return PersistentStorage::GetStorageRoot() + name;
}

}  // namespace


Profiler::Profiler() {
    mStartSpeedIndex = GetSpeedIndex();
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "ProfileIndex:%.2f", mStartSpeedIndex);
}

Profiler::~Profiler() {
    {
        std::lock_guard<Mutex> guard(ProfilerLock());
        if (mRecording.load(std::memory_order_acquire)) StopAndWrite();
    }
    if (GetProfiler() == this) SetProfiler(nullptr);
}

void Profiler::SetMetaDataProvider(MetaDataFunction function, void* context) {
    std::lock_guard<Mutex> guard(ProfilerLock());
    gMetaDataFunction = function;
    gMetaDataContext = function ? context : nullptr;
}

float Profiler::GetSpeedIndex() {
    const int64_t start = GetTimeStamp();
    // Volatile keeps the compiler from dropping the counting loop, which has no other effect.
    volatile uint32_t counter = 0;
    while (counter < kSpeedIndexCount) counter = counter + 1;
    return GetSecondsSince(start) * 1000.0f;
}

int64_t Profiler::Now() const {
    const int64_t ticks = GetTimeStamp() - mStart.load(std::memory_order_relaxed);
    return static_cast<int64_t>(static_cast<double>(ticks) * GetSecondsPerTick() * 1000000.0);
}

void Profiler::PushRecorded(const char* name, const char* sourceFile, int sourceLine) {
    mZoneCount.fetch_add(1, std::memory_order_relaxed);
    ThreadRecord* record = GetOrCreateThreadRecord();
    ProfileEvent event{name ? name : "", record->threadId, Now(), 'B', BaseName(sourceFile), sourceLine};
    std::lock_guard<Mutex> guard(record->lock);
    // Copied here before the move below, which would leave the name empty.
    record->events.push_back(event);
    record->open.push_back(std::move(event));
}

void Profiler::PopRecorded() {
    ThreadRecord* record = tThreadRecord;
    if (!record) return;
    size_t depth;
    {
        std::lock_guard<Mutex> guard(record->lock);
        // StartRecording empties this list, so a zone opened before the current recording closes
        // without leaving an event.
        if (record->open.empty()) return;
        // The opening event is reused with a new time and phase, so both ends carry the same name
        // and thread.
        ProfileEvent event = std::move(record->open.back());
        record->open.pop_back();
        event.timeStamp = Now();
        event.phase = 'E';
        record->events.push_back(std::move(event));
        depth = record->open.size();
    }
    // Rolling over only at depth 0 of the owner thread keeps its zones whole within one file;
    // other threads may have zones cut. 15360 zones still fit, and the 15361st makes the next such
    // close roll over.
    if (depth != 0 || mZoneCount.load(std::memory_order_relaxed) <= kZonesPerFile ||
        mOwnerThread.load(std::memory_order_relaxed) != record->threadId)
        return;
    std::lock_guard<Mutex> guard(ProfilerLock());
    // Tested again under the lock, since another thread may have stopped or restarted the
    // recording meanwhile. The record's own lock is released by now, as StopAndWrite takes it.
    if (!mRecording.load(std::memory_order_acquire) || mZoneCount.load() <= kZonesPerFile) return;
    StopAndWrite();
    StartRecording(true);
}

void Profiler::Toggle() {
    std::lock_guard<Mutex> guard(ProfilerLock());
    if (mRecording.load(std::memory_order_acquire)) {
        StopAndWrite();
    } else {
        StartRecording(false);
    }
}

void Profiler::StartRecording(bool continuation) {
    mOwnerThread.store(Thread::GetCurrentId(), std::memory_order_relaxed);
    for (ThreadRecord* record : ThreadRecords()) {
        std::lock_guard<Mutex> guard(record->lock);
        record->open.clear();
        record->events.clear();
    }
    mZoneCount.store(0, std::memory_order_relaxed);
    // A continuation counts up from the last file; a fresh recording begins again at index 0.
    mFileIndex.store(continuation ? mFileIndex.load() + 1 : 0, std::memory_order_release);
    mStart.store(GetTimeStamp(), std::memory_order_relaxed);
    // Raised last, after the lists, the count and the start time were reset for this recording.
    mRecording.store(true, std::memory_order_release);
}

void Profiler::StopAndWrite() {
    // Lowered first so that threads stop adding zones; one already past the flag test may still
    // add an event, which the next start discards.
    mRecording.store(false, std::memory_order_release);
    const int fileIndex = mFileIndex.load();
    FILE* file = FileUtil::OpenFile(ProfileFilePath(fileIndex), "wt");
    if (!file) return;
    {
        TraceWriter writer(file);
        if (fileIndex == 0 && gMetaDataFunction) {
            AppendMetaDataOpening(writer.BeginEntry(), gMetaDataFunction(gMetaDataContext));
            writer.BeginEntry() +=
                "{\"cat\":\"gloamreach\",\"name\":\"metadata\",\"pid\":0,\"tid\":0,\"ts\":100,\"ph\":\"E\" }";
            writer.EndEntry();
        }
        for (ThreadRecord* record : ThreadRecords()) {
            // Taken out under the thread's lock; the thread goes on while they are formatted.
            std::vector<ProfileEvent> events;
            {
                std::lock_guard<Mutex> guard(record->lock);
                // The swap keeps the lock for a moment only, not for the formatting and file
                // writes.
                events.swap(record->events);
            }
            for (const ProfileEvent& event : events) {
                AppendEvent(writer.BeginEntry(), event);
                writer.EndEntry();
            }
        }
    }
    // The writer's scope has ended, so its destructor has already written the closing bracket to
    // the file.
    std::fclose(file);
}
