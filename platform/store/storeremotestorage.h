#pragma once
// The store's cloud storage as one signed-in user of the local stand-in sees it: the account's
// cloud switch (from the world's settings), the application's switch (the user's, kept by the
// session) and the local files the store changed while the game runs. A change is queued with
// PostLocalFileChange; the store then owes the user the notification 1333, and while it is
// delivered the changes posted before it are the ones GetLocalFileChange reads.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class StoreWorld;

class StoreRemoteStorage {
public:
    enum ChangeType : int32_t { kChangeInvalid = 0, kFileUpdated = 1, kFileDeleted = 2 };
    enum PathType : int32_t { kPathInvalid = 0, kPathAbsolute = 1, kPathAPIFilename = 2 };

    StoreRemoteStorage(StoreWorld& world, uint64_t user) : mWorld(world), mUser(user) {}

    bool IsCloudEnabledForAccount() const;
    bool IsCloudEnabledForApp() const { return mAppEnabled; }
    void SetCloudEnabledForApp(bool enabled) { mAppEnabled = enabled; }

    // The store changed a file at the absolute path (any thread).
    void PostLocalFileChange(const std::string& path, ChangeType type);
    int GetLocalFileChangeCount() const;
    // Empty past the end.
    std::string GetLocalFileChange(int index, ChangeType* type, PathType* pathType) const;

    // The session's callback run: the posted changes become the ones read, until the next run.
    void BeginDelivery();

private:
    struct Change {
        std::string path;
        ChangeType type;
    };
    StoreWorld& mWorld;
    uint64_t mUser;
    bool mAppEnabled = true;
    mutable std::mutex mLock;
    std::vector<Change> mPosted;
    std::vector<Change> mDelivered;
};
