#pragma once
// ResourceManager<T>: the template behind every loaded asset (textures, buffers, effects,
// fonts, atlases, animation data, text files, sound banks). Callers hold 32-bit handles; a
// resource is loaded once per name, shared by reference count and unloaded when its last user
// releases it. A derived manager supplies DoLoad and the type name of its log lines.
//
// A record's count is 0 for a free slot, otherwise 1 + the number of users, so a fresh
// resource starts at 2 and is freed when a release brings it back to 1. Freed handles are
// reused last-freed-first.
//
// Managers are shared between the simulation, render and loader threads: every operation,
// the finds included, runs under the manager's critical section (recursive, so DoLoad may
// load from this manager again). DoLoad runs inside the lock.
#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "systemlib/assert.h"
#include "systemlib/criticalsection.h"
#include "systemlib/logger.h"
#include "systemlib/timer.h"
#include "util/hashedstring.h"

using ResourceHandle = uint32_t;
inline constexpr ResourceHandle INVALID_RESOURCE_HANDLE = 0xFFFFFFFFu;

template <typename T>
class ResourceManager {
public:
    static constexpr uint32_t kLockSpinCount = 100;

    struct Resource {
        int mRefCount = 0;       // 0: free slot; otherwise 1 + users
        T* mResource = nullptr;  // owned; null in a free slot
        std::string mName;       // empty for resources added without a name
    };

    ResourceManager() : mLock(kLockSpinCount) {}
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // The type name of log lines.
    virtual const char* GetTypeName() const { return "UNKNOWN"; }

protected:
    // Loads the resource of a name; null on failure.
    virtual T* DoLoad(const char* name, bool option, bool report) = 0;
    // Returns a slot whose last user has gone to the free list and deletes its resource.
    virtual void DoUnload(ResourceHandle handle);
    virtual void OnAdd(T* resource) {}
    virtual void OnLoad(T* resource) {}
    // Called before the last release frees the resource.
    virtual void OnRelease(T* resource) {}

public:
    // Reports, then deletes, what nobody released: named leftovers at level 1 under
    // "<manager name> Manager - ORPHANED UNKNOWN RESOURCES:", unnamed ones at level 2.
    virtual ~ResourceManager();

    // The handle of the named resource, loading it on first use (with a timing line); a name
    // already loaded just gains a user. INVALID_RESOURCE_HANDLE when loading fails (logged
    // only when report is set).
    virtual ResourceHandle Load(const char* name, bool report, bool option);

    // A new unnamed record; INVALID_RESOURCE_HANDLE for a null resource.
    ResourceHandle Add(T* resource);
    // A new named record. A name already present keeps its resource, gains a user and the
    // offered resource is deleted.
    ResourceHandle AddNamed(T* resource, const char* name);
    void AddRef(ResourceHandle handle);
    // Drops one user; the last one frees the resource and its handle.
    virtual void Release(ResourceHandle handle);
    // Null for INVALID_RESOURCE_HANDLE, an out-of-range handle or a free slot.
    T* GetResource(ResourceHandle handle);
    ResourceHandle FindHandle(uint32_t nameHash);
    T* FindResource(uint32_t nameHash);

    const std::string& GetManagerName() const { return mManagerName; }

protected:
    struct NameEntry {
        HashedString mName;
        ResourceHandle mHandle;
    };

    // Puts a resource in a fresh record (the last freed slot first) and returns its handle.
    // Called under the lock.
    ResourceHandle Insert(T* resource, const char* name);
    void SetManagerName(const std::string& name) { mManagerName = name; }

    CriticalSection mLock;
    std::vector<Resource> mResources;  // indexed by handle
    std::map<uint32_t, NameEntry> mNameMap;
    std::vector<ResourceHandle> mFreeList;  // a stack
    std::string mManagerName;
};

template <typename T>
ResourceManager<T>::~ResourceManager() {
    CriticalSectionLock lock(mLock);
    if (!mNameMap.empty()) {
        // Derived parts are gone by now, so the type name is the base's.
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "%s Manager - ORPHANED %s RESOURCES:", mManagerName.c_str(),
            ResourceManager<T>::GetTypeName());
        for (auto& [hash, entry] : mNameMap) {
            Resource& rec = mResources[entry.mHandle];
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL, "%s - %d", rec.mName.c_str(), rec.mRefCount);
            delete rec.mResource;
            rec.mResource = nullptr;
            rec.mRefCount = 0;
        }
    }
    for (Resource& rec : mResources) {
        if (rec.mRefCount > 1 && rec.mResource) {
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL,
                "Orphaned unnamed resource. This resource must have used Add( resource ) to insert itself into the "
                "manager.");
            delete rec.mResource;
            rec.mResource = nullptr;
        }
    }
}

template <typename T>
ResourceHandle ResourceManager<T>::Insert(T* resource, const char* name) {
    ResourceHandle handle;
    if (!mFreeList.empty()) {
        handle = mFreeList.back();
        mFreeList.pop_back();
    } else {
        handle = static_cast<ResourceHandle>(mResources.size());
        mResources.emplace_back();
    }
    Resource& rec = mResources[handle];
    rec.mRefCount = 2;
    rec.mResource = resource;
    rec.mName = name ? name : "";
    return handle;
}

template <typename T>
ResourceHandle ResourceManager<T>::Load(const char* name, bool report, bool option) {
    CriticalSectionLock lock(mLock);
    HashedString key(name);
    auto found = mNameMap.find(key.GetHash());
    if (found != mNameMap.end()) {
        ++mResources[found->second.mHandle].mRefCount;
        return found->second.mHandle;
    }

    int64_t stamp = GetTimeStamp();
    T* resource = DoLoad(name, option, report);
    if (!resource) {
        if (report)
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RESOURCE, "Error loading %s resource %s. Is the filename case correct?",
                GetTypeName(), name);
        return INVALID_RESOURCE_HANDLE;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RESOURCE, "%s Resource %s loaded in %2.2fms", GetTypeName(), name,
        GetSecondsSince(stamp) * 1000.0f);
    ResourceHandle handle = Insert(resource, name);
    mNameMap[key.GetHash()] = NameEntry{key, handle};
    OnLoad(resource);
    return handle;
}

template <typename T>
ResourceHandle ResourceManager<T>::Add(T* resource) {
    if (!resource) return INVALID_RESOURCE_HANDLE;
    ResourceHandle handle;
    {
        CriticalSectionLock lock(mLock);
        handle = Insert(resource, nullptr);
    }
    OnAdd(resource);
    return handle;
}

template <typename T>
ResourceHandle ResourceManager<T>::AddNamed(T* resource, const char* name) {
    CriticalSectionLock lock(mLock);
    HashedString key(name);
    auto found = mNameMap.find(key.GetHash());
    if (found != mNameMap.end()) {
        Resource& rec = mResources[found->second.mHandle];
        ++rec.mRefCount;
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RESOURCE, "Incremented %s resource refcount : %s is now %d", GetTypeName(),
            name, rec.mRefCount);
        // Offering the very resource that is already held must not destroy it.
        if (resource != rec.mResource) delete resource;
        return found->second.mHandle;
    }
    if (!resource) return INVALID_RESOURCE_HANDLE;
    ResourceHandle handle = Insert(resource, name);
    mNameMap[key.GetHash()] = NameEntry{key, handle};
    OnAdd(resource);
    return handle;
}

template <typename T>
void ResourceManager<T>::AddRef(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    if (handle >= mResources.size()) return;
    Resource& rec = mResources[handle];
    ORVU_ASSERT(rec.mRefCount > 1);
    ++rec.mRefCount;
}

template <typename T>
void ResourceManager<T>::Release(ResourceHandle handle) {
    if (handle == INVALID_RESOURCE_HANDLE) return;
    CriticalSectionLock lock(mLock);
    ORVU_ASSERT(handle < mResources.size());
    if (handle >= mResources.size()) return;
    if (mResources[handle].mRefCount-- != 2) return;

    OnRelease(mResources[handle].mResource);
    // Looked up again: the hook may have added records.
    auto found = mNameMap.find(HashStringNoCase(mResources[handle].mName.c_str()));
    if (found != mNameMap.end() && found->second.mHandle == handle) mNameMap.erase(found);
    DoUnload(handle);
}

template <typename T>
void ResourceManager<T>::DoUnload(ResourceHandle handle) {
    ORVU_ASSERT(std::find(mFreeList.begin(), mFreeList.end(), handle) == mFreeList.end());
    CriticalSectionLock lock(mLock);
    mFreeList.push_back(handle);
    Resource& rec = mResources[handle];
    ORVU_ASSERT(rec.mRefCount == 1);
    ORVU_ASSERT(rec.mResource != NULL);
    rec.mRefCount = 0;
    delete rec.mResource;
    rec.mResource = nullptr;
    rec.mName.clear();
}

template <typename T>
T* ResourceManager<T>::GetResource(ResourceHandle handle) {
    CriticalSectionLock lock(mLock);
    if (handle >= mResources.size()) return nullptr;  // INVALID_RESOURCE_HANDLE included
    const Resource& rec = mResources[handle];
    return rec.mRefCount > 0 ? rec.mResource : nullptr;
}

template <typename T>
ResourceHandle ResourceManager<T>::FindHandle(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mNameMap.find(nameHash);
    return found != mNameMap.end() ? found->second.mHandle : INVALID_RESOURCE_HANDLE;
}

template <typename T>
T* ResourceManager<T>::FindResource(uint32_t nameHash) {
    CriticalSectionLock lock(mLock);
    auto found = mNameMap.find(nameHash);
    if (found == mNameMap.end()) return nullptr;
    Resource& rec = mResources[found->second.mHandle];
    ORVU_ASSERT(rec.mRefCount > 0);
    return rec.mResource;
}
