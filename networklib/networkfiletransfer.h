#pragma once
// The client's side of downloading the host's resources ("server_temp" into "client_temp") and
// the host's part reader for the files it uploads: both go through the file layer, so either
// folder may be a zipped folder.
#include <functional>
#include <string>

#include "transport/filelisttransfer.h"

class cNetworkFileTransferCB : public RakNet::FileListTransferCBInterface {
public:
    // The disconnect reasons of a download that ends without its files: the host refused it, what
    // it sent broke the bounds of a set, or nothing of it came for the transfer's time-out.
    static constexpr const char* kReasonRefused = "DOWNLOAD_REFUSED";
    static constexpr const char* kReasonInvalid = "DOWNLOAD_INVALID";
    static constexpr const char* kReasonTimedOut = "DOWNLOAD_TIMED_OUT";
    // The download of a set ended without its files: its set id, the reason and why in words.
    using FailureHandler = std::function<void(uint16_t setId, const char* reason, const std::string& details)>;

    // onComplete: what a finished download leads to (the world's load from the download folder);
    // onFailed: what one that ends without its files leads to.
    explicit cNetworkFileTransferCB(std::function<void()> onComplete, FailureHandler onFailed = nullptr)
        : mOnComplete(std::move(onComplete)), mOnFailed(std::move(onFailed)) {}

    bool OnFile(OnFileStruct* onFileStruct) override;
    void OnFileProgress(FileProgressStruct* fps) override;
    bool Update() override { return true; }
    bool OnDownloadComplete(DownloadCompleteStruct* dcs) override;
    void OnDownloadFailed(DownloadFailedStruct* dfs) override;
    void OnDereference() override {}

    // The percentage a progress line shows: 100 once the file is whole.
    static int ProgressPercent(const FileProgressStruct& fps);

private:
    std::function<void()> mOnComplete;
    FailureHandler mOnFailed;
};

class VfsIncrementalReader : public RakNet::IncrementalReadInterface {
public:
    uint32_t GetFilePart(const std::string& filename, uint32_t startReadBytes, uint32_t numBytesToRead,
                         void* preallocatedDestination, RakNet::FileListNodeContext& context) override;
};
