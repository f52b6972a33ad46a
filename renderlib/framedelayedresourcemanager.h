#pragma once
// FrameDelayedResourceManager<T>: a resource manager for objects the graphics device may still
// be using. The last release forgets the name at once (a later Load of it makes a new copy) but
// keeps the object alive: it is destroyed, and its handle freed, at the end of the frame after
// the one in which it was released. The renderer's end-of-frame callbacks drive the two pending
// lists; whatever is still pending at shutdown is freed by FlushReleases.
//
// Locks: the manager lock of the base, then the pending lock; QueueRelease alone takes only the
// pending lock (Release calls it with the manager lock held).
#include <algorithm>
#include <vector>

#include "renderlib/renderer.h"
#include "systemlib/assert.h"
#include "systemlib/criticalsection.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"
#include "util/resourcemanager.h"

template <typename T>
class FrameDelayedResourceManager : public ResourceManager<T> {
public:
    // Registers OnEndOfFrame with the renderer (none: the owner drives the frames itself).
    explicit FrameDelayedResourceManager(Renderer* renderer);
    // The owner shuts the manager down first; one that did not is reported and shut down here,
    // so nothing pending leaks and the renderer keeps no callback into freed memory.
    ~FrameDelayedResourceManager() override;

    // Drops one user; when only the manager's own reference is left the name is forgotten and
    // the handle queued for the delayed free. A release of a handle without users (released
    // already, or free) is a caller's error: it is logged and changes nothing.
    void Release(ResourceHandle handle) override;
    // Adds the handle to the current pending list unless that list already holds it.
    void QueueRelease(ResourceHandle handle);
    // The end of a frame: switches lists and frees the one that now becomes current (it holds
    // the releases of the frame before).
    void OnEndOfFrame();
    // Frees everything pending in both lists.
    void FlushReleases();
    // Flushes, leaves the renderer's callbacks and marks the manager ready to be deleted.
    void ShutDown();
    bool IsShutDown() const { return mShutDown; }

protected:
    using typename ResourceManager<T>::Resource;

    static void EndOfFrameCallback(void* self) { static_cast<FrameDelayedResourceManager*>(self)->OnEndOfFrame(); }
    // Under both locks.
    void FreeList(std::vector<ResourceHandle>& list);

    uint32_t mFrameIndex = 0;  // the pending list releases go to
    CriticalSection mPendingLock{ResourceManager<T>::kLockSpinCount};
    std::vector<ResourceHandle> mPending[2];
    bool mShutDown = false;
    Renderer* mRenderer;
};

template <typename T>
FrameDelayedResourceManager<T>::FrameDelayedResourceManager(Renderer* renderer) : mRenderer(renderer) {
    if (mRenderer) mRenderer->AddFrameCallback(&EndOfFrameCallback, this);
}

template <typename T>
FrameDelayedResourceManager<T>::~FrameDelayedResourceManager() {
    ORVU_ASSERT(mShutDown);
    if (!mShutDown) ShutDown();
}

template <typename T>
void FrameDelayedResourceManager<T>::ShutDown() {
    if (mShutDown) return;
    FlushReleases();
    if (mRenderer) mRenderer->RemoveFrameCallback(&EndOfFrameCallback, this);
    mShutDown = true;
}

template <typename T>
void FrameDelayedResourceManager<T>::Release(ResourceHandle handle) {
    if (handle == INVALID_RESOURCE_HANDLE) return;
    CriticalSectionLock lock(this->mLock);
    ORVU_ASSERT(handle < this->mResources.size());
    if (handle >= this->mResources.size()) return;
    Resource& rec = this->mResources[handle];
    // A handle without users is queued already (or freed): queuing it again would put it in both
    // lists across a frame end and free it twice.
    if (rec.mRefCount <= 1) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RESOURCE, "%s resource handle %u released with no user left; ignored",
            this->GetTypeName(), handle);
        return;
    }
    if (--rec.mRefCount != 1) return;

    this->OnRelease(rec.mResource);
    // Looked up again: the hook may have added records.
    auto found = this->mNameMap.find(HashStringNoCase(this->mResources[handle].mName.c_str()));
    if (found != this->mNameMap.end() && found->second.mHandle == handle) this->mNameMap.erase(found);
    QueueRelease(handle);
}

template <typename T>
void FrameDelayedResourceManager<T>::QueueRelease(ResourceHandle handle) {
    CriticalSectionLock lock(mPendingLock);
    std::vector<ResourceHandle>& list = mPending[mFrameIndex];
    if (std::find(list.begin(), list.end(), handle) == list.end()) list.push_back(handle);
}

template <typename T>
void FrameDelayedResourceManager<T>::FreeList(std::vector<ResourceHandle>& list) {
    for (ResourceHandle handle : list) this->DoUnload(handle);
    list.clear();
}

template <typename T>
void FrameDelayedResourceManager<T>::OnEndOfFrame() {
    CriticalSectionLock lock(this->mLock);
    CriticalSectionLock pending(mPendingLock);
    mFrameIndex = 1 - mFrameIndex;
    FreeList(mPending[mFrameIndex]);
}

template <typename T>
void FrameDelayedResourceManager<T>::FlushReleases() {
    CriticalSectionLock lock(this->mLock);
    CriticalSectionLock pending(mPendingLock);
    FreeList(mPending[0]);
    FreeList(mPending[1]);
}
