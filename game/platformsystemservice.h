#pragma once
// The platform system service: what a platform's system software does for saving (setting
// storage space aside, writing files) and the system events it reports (focus and others). The
// system service (game/gloamreachsystemservice.h) sends it requests and receives their
// completions through handlers. This platform has none: CreatePlatformSystemService yields null
// unless a maker is installed (tests install fakes), and the requests are then never performed.
//
// A request is a polymorphic record the platform clones to keep past the call; its completion
// hands the clone back, and the handler frees it.
#include <cstdint>
#include <memory>
#include <string>

#include "gameservicelib/playerid.h"

struct SystemServiceCompletion;

// (context, completion): one of the system service's completion handlers.
struct SystemServiceHandler {
    void* context = nullptr;
    void (*function)(void* context, SystemServiceCompletion& completion) = nullptr;
    bool IsSet() const { return function != nullptr; }
};

// The caller's own callback of a file request: (context, success, file name, data, size, user
// value, 0).
struct SystemServiceUserCallback {
    void* context = nullptr;
    void (*function)(void* context, bool success, const char* name, const void* data, uint32_t size, uint64_t userValue,
                     int32_t reserved) = nullptr;
    bool IsSet() const { return context != nullptr || function != nullptr; }
};

class SystemServiceRequest {
public:
    static constexpr int32_t kStateBuilt = 5;
    virtual ~SystemServiceRequest() = default;
    virtual std::unique_ptr<SystemServiceRequest> Clone() const = 0;

    SystemServiceHandler handler;
    SystemServiceUserCallback userCallback;
    uint64_t userValue = 0;
    int32_t state = kStateBuilt;
    PlayerId player;
};

class StorageSpaceRequest : public SystemServiceRequest {
public:
    // 25 MiB.
    static constexpr uint32_t kBytesWanted = 26214400;
    std::unique_ptr<SystemServiceRequest> Clone() const override {
        return std::make_unique<StorageSpaceRequest>(*this);
    }

    uint32_t bytes = kBytesWanted;
    uint8_t flag = 1;
    bool overwrite = false;
};

class FileRequest : public SystemServiceRequest {
public:
    static constexpr size_t kMaxNameLength = 255;
    std::unique_ptr<SystemServiceRequest> Clone() const override { return std::make_unique<FileRequest>(*this); }

    std::string name;  // at most kMaxNameLength characters
    uint32_t size = 0;
    const void* data = nullptr;
};

// What a completion hands back: the status (0 success), the file's name, size and data, and the
// platform's copy of the request, which the handler frees.
struct SystemServiceCompletion {
    int32_t status = 0;
    std::string name;
    uint32_t size = 0;
    const void* data = nullptr;
    std::unique_ptr<SystemServiceRequest> request;
};

class PlatformSystemService {
public:
    virtual ~PlatformSystemService() = default;
    virtual void RequestStorageSpace(const StorageSpaceRequest& request, uint32_t size, int32_t flag) = 0;
    virtual void SaveFile(const FileRequest& request) = 0;
    virtual void SetStalling(bool stalling) = 0;
    virtual void Update() = 0;
};

// (context, event kind, value): the system events the platform reports.
struct SystemEventHandler {
    void* context = nullptr;
    void (*function)(void* context, int32_t kind, int32_t value) = nullptr;
};

using PlatformSystemServiceMaker = std::unique_ptr<PlatformSystemService> (*)(const SystemEventHandler& events);

// Null on this platform unless a maker is installed.
std::unique_ptr<PlatformSystemService> CreatePlatformSystemService(const SystemEventHandler& events);
// Null restores the platform's answer (none).
void SetPlatformSystemServiceMaker(PlatformSystemServiceMaker maker);
