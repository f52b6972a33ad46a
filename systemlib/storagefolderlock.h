#pragma once
// A running game's hold on the storage folder it writes (its logs, settings and saves). Two games
// on one folder would move each other's live logs aside and overwrite each other's files: the
// first to start holds the folder for as long as it runs, and a later one learns so before it
// touches anything in it. The hold is the system's lock on the folder itself, so no file is made
// for it, it goes with the process however that ends, and the programs a game starts never
// inherit it.
//
// Beside the hold the game keeps a second mark, "running", which it lets go of the moment it
// begins to end (a stop signal, its window closed), while the hold stays until the process is
// gone. A game started again at once finds the folder held by one that is ending: it waits for it,
// within a bound, where one that goes on running refuses it. The mark is a record lock on the
// folder, of the kind that belongs to one open of it (not to the process), and that lock is
// independent of the hold's.
//
// A folder kept as its archive (a shard's "Master.zip" in place of its "Master/") is held as its
// folder would be. The archive cannot carry the hold, since every write replaces it with a new
// file: the hold and the mark are record locks on the folder around it instead, on bytes of the
// archive's own, so that the other shards kept beside it stay free.
#include <atomic>
#include <chrono>
#include <functional>
#include <string>

class StorageFolderLock {
public:
    enum class Result {
        kHeld,         // this game holds the folder now
        kInUse,        // a running game holds it
        kEnding,       // a game that is ending holds it still, when the wait (if any) ran out
        kUnavailable,  // no lock can be taken there (neither such a folder nor its archive, a
                       // file system without locks): the game goes on without one
    };

    // How long Take waits for another game's folder.
    struct Wait {
        // A running holder is looked at again for this long before it refuses the folder: a stop
        // it was sent a moment ago may not have reached it yet.
        std::chrono::milliseconds runningGrace{0};
        // How long a holder that is ending gets to let go.
        std::chrono::milliseconds endingBound{0};
        // Called once, when the wait for a holder that is ending begins.
        std::function<void()> onWaiting;
    };

    StorageFolderLock() = default;
    ~StorageFolderLock() { Release(); }
    StorageFolderLock(const StorageFolderLock&) = delete;
    StorageFolderLock& operator=(const StorageFolderLock&) = delete;

    // Takes the folder (a storage path, or the folder of an archive kept in its place) and the
    // running mark, letting go of one held before; never waits.
    Result Take(const std::string& folder) { return Take(folder, Wait()); }
    // Takes the folder, waiting for its holder as the wait says.
    Result Take(const std::string& folder, const Wait& wait);
    // Lets go of the running mark and keeps the folder. Safe in a signal handler and on any thread.
    void MarkEnding();
    void Release();
    bool Held() const { return mFd >= 0; }

private:
    int mFd = -1;
    std::atomic<int> mRunningFd{-1};
};
