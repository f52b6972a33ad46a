#pragma once
// The client's side of downloading the host's resources ("server_temp" into "client_temp") and
// the host's part reader for the files it uploads: both go through the file layer, so either
// folder may be a zipped folder.
#include <functional>
#include <string>

#include "transport/filelisttransfer.h"

class cNetworkFileTransferCB : public RakNet::FileListTransferCBInterface {
public:
    // onComplete: what a finished download leads to (the world's load from the download folder).
    explicit cNetworkFileTransferCB(std::function<void()> onComplete) : mOnComplete(std::move(onComplete)) {}

    bool OnFile(OnFileStruct* onFileStruct) override;
    void OnFileProgress(FileProgressStruct* fps) override;
    bool Update() override { return true; }
    bool OnDownloadComplete(DownloadCompleteStruct* dcs) override;
    void OnDereference() override {}

    // The percentage a progress line shows: 100 once the file is whole.
    static int ProgressPercent(const FileProgressStruct& fps);

private:
    std::function<void()> mOnComplete;
};

class VfsIncrementalReader : public RakNet::IncrementalReadInterface {
public:
    uint32_t GetFilePart(const std::string& filename, uint32_t startReadBytes, uint32_t numBytesToRead,
                         void* preallocatedDestination, RakNet::FileListNodeContext& context) override;
};
