/*
 * Passes local file changes to one user in two stages: posting fills mPosted and puts a notice in
 * the user's inbox, and BeginDelivery moves the batch to mDelivered, which the getters read.
 */
#include "platform/store/storeremotestorage.h"

#include "platform/store/storeworld.h"

bool StoreRemoteStorage::IsCloudEnabledForAccount() const { return mWorld.IsCloudEnabledForAccount(mUser); }

void StoreRemoteStorage::PostLocalFileChange(const std::string& path, ChangeType type) {
    {
        std::lock_guard lock(mLock);
        mPosted.push_back({path, type});
    }
    // The change is queued before the notice, so a delivery it prompts finds the change. mLock is
    // already released and is not held during the post.
    StoreCallbackRecord notification;
    notification.id = StoreCallbackRecord::kLocalFileChange;
    mWorld.GetSocial().Post(mUser, notification);
}

int StoreRemoteStorage::GetLocalFileChangeCount() const {
    std::lock_guard lock(mLock);
    return static_cast<int>(mDelivered.size());
}

std::string StoreRemoteStorage::GetLocalFileChange(int index, ChangeType* type, PathType* pathType) const {
    std::lock_guard lock(mLock);
    const bool inRange = index >= 0 && static_cast<size_t>(index) < mDelivered.size();
    if (type) *type = inRange ? mDelivered[index].type : kChangeInvalid;
    if (pathType) *pathType = inRange ? kPathAbsolute : kPathInvalid;
    return inRange ? mDelivered[index].path : std::string();
}

void StoreRemoteStorage::BeginDelivery() {
    std::lock_guard lock(mLock);
    // Replaces the previous batch, so indices start again at 0.
    mDelivered = std::move(mPosted);
    mPosted.clear();
}
