// The host's resources downloaded over loopback against copying the same files through the file
// layer, and hashing the files against reading them alone: what the transfer and the fingerprints
// cost over the disk work they cannot avoid.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_support.h"
#include "networklib/networkfiletransfer.h"
#include "systemlib/fileutil.h"
#include "transport/filelist.h"
#include "transport/filelisttransfer.h"
#include "transport/rakpeer.h"

namespace {

using namespace RakNet;

constexpr size_t kFiles = 16;
constexpr size_t kFileBytes = 4u << 20;  // 64 MB in all

// A "server_temp" of 16 files of 4 MB in two folders; made once per process.
class Resources {
public:
    Resources() {
        std::string content(kFileBytes, '\0');
        for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 2654435761u) >> 13);
        for (size_t i = 0; i < kFiles; ++i) {
            const std::string name = File(i);
            std::filesystem::create_directories(std::filesystem::path(name).parent_path());
            FILE* file = std::fopen(name.c_str(), "wb");
            std::fwrite(content.data(), 1, content.size(), file);
            std::fclose(file);
        }
    }
    std::string Host() const { return mRoot.Sub("host"); }
    std::string Client() const { return mRoot.Sub("client"); }
    std::string File(size_t i) const {
        return Host() + "/server_temp/" + (i % 2 ? "mods/" : "") + "file" + std::to_string(i) + ".bin";
    }

private:
    benchsupport::TempDir mRoot{"glr-bench"};
};

Resources& Folder() {
    static Resources resources;
    return resources;
}

struct Side {
    explicit Side(const std::string& application) {
        SocketDescriptor socket(0, "127.0.0.1");
        peer.Startup(4, &socket, 1);
        peer.SetMaximumIncomingConnections(4);
        delta.SetApplicationDirectory(application);
        transfer.SetIncrementalReader(&reader);
        peer.AttachPlugin(&transfer);
        peer.AttachPlugin(&delta);
    }
    ~Side() {
        peer.Shutdown(0);
        peer.DetachPlugin(&delta);
        peer.DetachPlugin(&transfer);
    }
    RakPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta{transfer};
    VfsIncrementalReader reader;
};

void Pump(RakPeer& peer) {
    while (Packet* packet = peer.Receive()) peer.DeallocatePacket(packet);
}

// A client connected to the host, ready to download.
std::unique_ptr<Side> ConnectedClient(Side& host, const std::string& application) {
    auto client = std::make_unique<Side>(application);
    client->peer.Connect("127.0.0.1", host.peer.GetMyBoundAddress().GetPort(), nullptr, 0, nullptr, 0, 6, 1000);
    while (client->peer.NumberOfConnections() == 0) {
        Pump(host.peer);
        Pump(client->peer);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return client;
}

void BM_DownloadServerTemp(benchmark::State& state) {
    Resources& folder = Folder();
    bool done = false;
    // Made before the peers, so it outlives whatever they still tell it.
    cNetworkFileTransferCB callback([&] { done = true; }, [&](uint16_t, const char* reason, const std::string& details) {
        state.SkipWithError((std::string(reason) + ": " + details).c_str());
        done = true;
    });
    Side host(folder.Host());
    host.delta.AddUploadsFromSubdirectory("server_temp");
    for (auto _ : state) {
        // The host sends a set once to a connection: each download is a new client's.
        state.PauseTiming();
        std::filesystem::remove_all(folder.Client() + "/client_temp");
        std::unique_ptr<Side> client = ConnectedClient(host, folder.Client());
        done = false;
        state.ResumeTiming();
        client->delta.DownloadFromSubdirectory("server_temp", "client_temp", true, host.peer.GetMyBoundAddress(),
                                               &callback, HIGH_PRIORITY, 0, nullptr);
        while (!done) {
            Pump(host.peer);
            Pump(client->peer);
        }
        if (state.error_occurred()) break;
        state.PauseTiming();
        client.reset();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_DownloadServerTemp)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the download: every file read through the reader's file layer and written anew.
void BM_CopyThroughFileLayer(benchmark::State& state) {
    Resources& folder = Folder();
    std::vector<char> buffer(FileListTransfer::kDefaultChunkSize);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder.Client() + "/copy");
        state.ResumeTiming();
        for (size_t i = 0; i < kFiles; ++i) {
            FILE* in = FileUtil::OpenFile(folder.File(i), "rb");
            std::string data;
            size_t got;
            while ((got = std::fread(buffer.data(), 1, buffer.size(), in)) > 0) data.append(buffer.data(), got);
            std::fclose(in);
            FileList::WriteFileWithDirectories(folder.Client() + "/copy/" + std::to_string(i % 2) + "/f" +
                                                   std::to_string(i),
                                               data.data(), static_cast<uint32_t>(data.size()));
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_CopyThroughFileLayer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SuperFastHashFiles(benchmark::State& state) {
    Resources& folder = Folder();
    for (auto _ : state)
        for (size_t i = 0; i < kFiles; ++i) benchmark::DoNotOptimize(SuperFastHashFile(folder.File(i)));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_SuperFastHashFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same files hashed as a file list hashes them: as a set, several at once.
void BM_SuperFastHashFileSet(benchmark::State& state) {
    Resources& folder = Folder();
    std::vector<std::string> paths;
    for (size_t i = 0; i < kFiles; ++i) paths.push_back(folder.File(i));
    for (auto _ : state) benchmark::DoNotOptimize(SuperFastHashFiles(paths, kFiles * kFileBytes));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_SuperFastHashFileSet)->Unit(benchmark::kMillisecond)->UseRealTime();

// The floor of the hash: the same files read in the same blocks and nothing else.
void BM_ReadFilesAlone(benchmark::State& state) {
    Resources& folder = Folder();
    std::vector<unsigned char> block(FileList::kHashBlockBytes);
    for (auto _ : state) {
        for (size_t i = 0; i < kFiles; ++i) {
            FILE* in = FileUtil::OpenFile(folder.File(i), "rb");
            size_t total = 0, got;
            while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) total += got;
            std::fclose(in);
            benchmark::DoNotOptimize(total);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFiles * kFileBytes));
}
BENCHMARK(BM_ReadFilesAlone)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
