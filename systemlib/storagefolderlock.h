#pragma once
// A running game's hold on the storage folder it writes (its logs, settings and saves). Two games
// on one folder would move each other's live logs aside and overwrite each other's files: the
// first to start holds the folder for as long as it runs, and a later one learns so before it
// touches anything in it. The hold is the system's lock on the folder itself, so no file is made
// for it, it goes with the process however that ends, and the programs a game starts never
// inherit it.
#include <string>

class StorageFolderLock {
public:
    enum class Result {
        kHeld,         // this game holds the folder now
        kInUse,        // another game holds it
        kUnavailable,  // no lock can be taken there (no such folder, one kept as an archive, a
                       // file system without locks): the game goes on without one
    };

    StorageFolderLock() = default;
    ~StorageFolderLock() { Release(); }
    StorageFolderLock(const StorageFolderLock&) = delete;
    StorageFolderLock& operator=(const StorageFolderLock&) = delete;

    // Takes the folder (a storage path), letting go of one held before; never waits.
    Result Take(const std::string& folder);
    void Release();
    bool Held() const { return mFd >= 0; }

private:
    int mFd = -1;
};
