#pragma once
// Writes an unpacked mod's files on a thread of its own while the caller inflates the next members:
// creating files costs the system more than inflating them costs the processor, so the two
// overlap. Members are written in the order given; the caller stays at most kMaxPendingBytes
// ahead, and once it had to wait it goes on when half of them are written, so that neither side
// wakes the other for every member. The first failed write is logged at error level and ends the
// writing.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ModFileWriter {
public:
    static constexpr size_t kMaxPendingBytes = 16u << 20;

    explicit ModFileWriter(std::string target);
    // Finish, if not done yet.
    ~ModFileWriter();
    ModFileWriter(const ModFileWriter&) = delete;
    ModFileWriter& operator=(const ModFileWriter&) = delete;

    // Queues one member under the target: a name ending in "/" only makes its folders. False once a
    // write has failed (the member is then dropped).
    bool Write(std::string name, std::vector<uint8_t> bytes);
    // Waits until everything queued is written; false when a write failed.
    bool Finish();

private:
    struct Member {
        std::string name;
        std::vector<uint8_t> bytes;
    };

    void Run();
    bool WriteMember(const Member& member);

    const std::string mTarget;
    std::mutex mMutex;
    std::condition_variable mQueued;
    std::condition_variable mTaken;
    std::deque<Member> mPending;
    size_t mPendingBytes = 0;
    bool mClosed = false;
    bool mFailed = false;
    // Who sleeps, so that the other wakes it only then.
    bool mWriterWaiting = false;
    bool mCallerWaiting = false;
    std::string mMadeFolder;  // the writer thread's own
    std::thread mThread;
};
