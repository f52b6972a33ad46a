// The host's resources downloaded by a client: the part reader, file lists and their hashes, the
// files written through the file layer (plain and zipped folders), the progress lines, and a
// host and a client peer in this process moving a folder, only what changed, and refusing names
// that would leave the download folder.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "network_fixture.h"
#include "networklib/networkfiletransfer.h"
#include "support/storage_fixture.h"
#include "support/zip_builder.h"
#include "systemlib/peerlog.h"
#include "transport/bitstream.h"
#include "transport/delay_relay.h"
#include "transport/filelist.h"
#include "transport/filelistbounds.h"
#include "transport/filelisttransfer.h"
#include "transport/pass_holder.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"
#include "transport/socketlayeroverride.h"
#include "transport/statistics.h"

namespace {

using namespace RakNet;
using testsupport::ReadFile;

std::string Bytes(size_t size, char seed = 'a') {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>(seed + (i * 7 + i / 251) % 26);
    return data;
}

// A storage root whose user folder holds the folders of one test; "<name>" zipped is "<name>.zip".
class FileLayer : public testsupport::StorageTest {
protected:
    std::string UserPath() const { return User(); }
    // A folder (plain or zipped) with the files given, named relative to it.
    std::string MakeFolder(const std::string& name, const std::map<std::string, std::string>& files, bool zipped) {
        const std::string folder = User() + name;
        if (zipped) {
            std::filesystem::create_directories(std::filesystem::path(folder).parent_path());
            std::vector<testzip::Member> members;
            for (const auto& [file, content] : files) members.push_back({file, content});
            testzip::WriteArchive(folder + ".zip", members);
        } else {
            for (const auto& [file, content] : files) {
                std::filesystem::create_directories(std::filesystem::path(folder + "/" + file).parent_path());
                std::ofstream(folder + "/" + file, std::ios::binary) << content;
            }
            std::filesystem::create_directories(folder);
        }
        return folder + "/";
    }
};

TEST_F(FileLayer, PartsAreReadInOrderAndTheFileClosedAfterItsLastByte) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        const std::map<std::string, std::string> files = {{"exact.bin", Bytes(1000000)}, {"over.bin", Bytes(1000001, 'k')}};
        const std::string folder = MakeFolder(zipped ? "Cluster_1/Zipped" : "Cluster_1/Plain", files, zipped);
        VfsIncrementalReader reader;
        std::vector<char> buffer(1000000);
        struct Case {
            const char* name;
            std::vector<uint32_t> parts;
        };
        for (const Case& c : {Case{"exact.bin", {1000000}}, Case{"over.bin", {1000000, 1}}}) {
            SCOPED_TRACE(c.name);
            FileListNodeContext context;
            std::string read;
            uint32_t offset = 0;
            for (size_t i = 0; i < c.parts.size(); ++i) {
                const uint32_t got = reader.GetFilePart(folder + c.name, offset, 1000000, buffer.data(), context);
                ASSERT_EQ(got, c.parts[i]);
                read.append(buffer.data(), got);
                offset += got;
                // Open until the last part, closed after it.
                const bool last = i + 1 == c.parts.size();
                EXPECT_EQ(context.file == nullptr && context.member == nullptr, last);
                EXPECT_EQ(context.totalSize, last ? 0u : 1000001u);
            }
            EXPECT_TRUE(read == files.at(c.name));
        }
        // A missing file and a later part without a first one read nothing.
        FileListNodeContext context;
        EXPECT_EQ(reader.GetFilePart(folder + "missing.bin", 0, 10, buffer.data(), context), 0u);
        EXPECT_EQ(reader.GetFilePart(folder + "over.bin", 10, 10, buffer.data(), context), 0u);
    }
}

TEST_F(FileLayer, HashesAndListsAreTheSamePlainAndZipped) {
    EXPECT_EQ(SuperFastHashFile(dir.Write("empty", "")), 0u);
    EXPECT_EQ(SuperFastHashFile(dir.Sub("missing")), 0u);
    const std::string block = Bytes(65536);
    const auto* data = reinterpret_cast<const unsigned char*>(block.data());
    EXPECT_EQ(SuperFastHashFile(dir.Write("block", block)), SuperFastHashIncremental(data, 65536, 65536));
    const std::string more = block + "xyz";
    EXPECT_EQ(SuperFastHashFile(dir.Write("more", more)),
              SuperFastHashIncremental(reinterpret_cast<const unsigned char*>("xyz"), 3,
                                       SuperFastHashIncremental(data, 65536, 65539)));

    const std::map<std::string, std::string> files = {
        {"top.txt", "top"}, {"a/one.txt", "one"}, {"a/b/two.bin", Bytes(70000)}, {"c/empty", ""}};
    std::vector<std::vector<std::tuple<std::string, uint32_t, uint32_t>>> lists;
    for (bool zipped : {false, true}) {
        const std::string name = zipped ? "Cluster_2/Zipped" : "Cluster_2/Plain";
        MakeFolder(name, files, zipped);
        FileList list;
        list.AddFilesFromDirectory(UserPath() + "Cluster_2", zipped ? "Zipped" : "Plain");
        std::vector<std::tuple<std::string, uint32_t, uint32_t>> entries;
        for (const FileListNode& node : list.fileList) {
            const std::string relative = node.filename.substr(node.filename.find('/') + 1);
            entries.emplace_back(relative, node.fileLengthBytes, node.hash);
            EXPECT_EQ(node.hash, SuperFastHashFile(UserPath() + "Cluster_2/" + node.filename));
        }
        std::sort(entries.begin(), entries.end());
        lists.push_back(entries);
    }
    ASSERT_EQ(lists[0].size(), files.size());
    EXPECT_EQ(lists[0], lists[1]);
}

// Peers compare these values: they are the published function's, whatever loop computes them.
TEST(SuperFastHash, KeepsThePublishedValues) {
    std::string pattern(1001, '\0');
    for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<char>((i * 31 + 7) & 0xff);
    const struct {
        std::string data;
        uint32_t seed;
        uint32_t hash;
    } cases[] = {
        {"a", 1, 0x115ea782u},
        {"ab", 2, 0x516b8b44u},
        {"abc", 3, 0xd2be198au},
        {"abcd", 4, 0xdad8b8dbu},
        {"hello world", 11, 0xa68c6882u},
        // The bytes past the last whole four count as signed.
        {"\x80", 1, 0xf30533c4u},
        {"ab\xff", 3, 0xc25f0954u},
        {"abc\xfe\xff", 5, 0x88d8ab69u},
        {pattern, 1001, 0x5d5ee4e4u},
        {pattern.substr(0, 1000), 0, 0x7da995b1u},
    };
    for (const auto& c : cases) {
        const auto* data = reinterpret_cast<const unsigned char*>(c.data.data());
        EXPECT_EQ(SuperFastHashIncremental(data, c.data.size(), c.seed), c.hash) << c.data.size() << " bytes";
    }
}

TEST_F(FileLayer, ASetOfFilesHashesAsEachFileAlone) {
    // Enough bytes in all for the files to be hashed side by side; the unreadable ones still 0.
    // More files than a thread hashes at once, ending at, just past and short of a whole block.
    std::vector<std::string> paths = {dir.Write("empty", ""), dir.Sub("missing")};
    for (int i = 0; i < 6; ++i) paths.push_back(dir.Write("f" + std::to_string(i), Bytes(800000 + i, char('a' + i))));
    for (size_t size : {size_t{5}, size_t{65536}, size_t{2 * 65536}, size_t{3 * 65536 + 1}, size_t{65535}})
        paths.push_back(dir.Write("s" + std::to_string(size), Bytes(size, 'k')));
    ASSERT_GE(6 * 800000u, kParallelHashBytes);
    for (uint64_t total : {uint64_t{0}, uint64_t{6 * 800000}}) {
        const std::vector<uint32_t> hashes = SuperFastHashFiles(paths, total);
        ASSERT_EQ(hashes.size(), paths.size());
        for (size_t i = 0; i < paths.size(); ++i) EXPECT_EQ(hashes[i], SuperFastHashFile(paths[i])) << paths[i];
        EXPECT_EQ(hashes[0], 0u);
        EXPECT_EQ(hashes[1], 0u);
    }
}

TEST_F(FileLayer, EverySplitOfASetHashesAsEachFileAlone) {
    // Lanes that free up and take the next file at different times, threads sharing one set, one
    // lane, a vector or two of them, with a lane alone left to the scalar loop: files ending short
    // of, at and just past a block and a lane's read of two blocks, and more files than 16 lanes.
    std::vector<std::string> paths = {dir.Sub("missing")};
    for (size_t size : {0, 1, 5, 65535, 65536, 65537, 131072, 131073, 196608, 262145, 400003})
        paths.push_back(dir.Write("s" + std::to_string(size), Bytes(size, 'q')));
    for (int i = 0; i < 9; ++i) paths.push_back(dir.Write("g" + std::to_string(i), Bytes(300000 + 7 * i, char('a' + i))));
    std::vector<uint32_t> alone;
    for (const std::string& path : paths) alone.push_back(SuperFastHashFile(path));
    const FileHashSplit splits[] = {{1, 1, false}, {1, 16, true}, {1, 3, true},  {2, 9, true},
                                    {3, 8, true},  {4, 1, false}, {2, 16, false}, {2, 2, true}};
    for (const FileHashSplit& split : splits)
        EXPECT_EQ(SuperFastHashFiles(paths, split), alone)
            << split.threads << " threads of " << split.lanes << " lanes, vectors " << split.vectors;

    // Whatever the machine, the chosen split keeps within the threads allowed.
    for (const auto& [files, bytes] : {std::pair<size_t, uint64_t>{1, 0}, {16, 64u << 20}, {100, 1u << 30}}) {
        const FileHashSplit chosen = ChooseFileHashSplit(files, bytes);
        EXPECT_GE(chosen.threads, 1u);
        EXPECT_LE(chosen.threads, kMaxHashThreads);
        EXPECT_GE(chosen.lanes, 1u);
        EXPECT_LE(chosen.lanes, kMaxFileHashLanes);
    }
}

// A host lists its offered folder on every request: a hash is taken over from the last listing
// only while the file shows the same settled stamp. The earlier hashes are marked (hash + 1) so
// that a hash taken over shows.
TEST_F(FileLayer, ListingsTakeOverHashesOfUnchangedSettledFiles) {
    for (bool zipped : {false, true}) {
        const std::string name = zipped ? "Cluster_4/Zipped" : "Cluster_4/Plain";
        MakeFolder(name, {{"same.txt", "same"}, {"a/edited.bin", Bytes(70000)}}, zipped);
        FileList first;
        first.AddFilesFromDirectory(UserPath() + "Cluster_4", zipped ? "Zipped" : "Plain");
        ASSERT_EQ(first.fileList.size(), 2u);
        // Just written: nothing is settled yet, so nothing is taken over.
        FileList known = first;
        for (FileListNode& node : known.fileList) node.hash += 1;
        FileList again;
        again.AddFilesFromDirectory(UserPath() + "Cluster_4", zipped ? "Zipped" : "Plain", nullptr, &known);
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(again.fileList[i].hash, first.fileList[i].hash) << zipped;

        for (FileListNode& node : known.fileList) node.stamp.settled = true;
        again = FileList();
        again.AddFilesFromDirectory(UserPath() + "Cluster_4", zipped ? "Zipped" : "Plain", nullptr, &known);
        for (size_t i = 0; i < 2; ++i) EXPECT_EQ(again.fileList[i].hash, first.fileList[i].hash + 1) << zipped;

        // The same size with other bytes: the stamp moves, so the file is read again (an archive's
        // members all are, their archive having changed).
        // (Its time is set an hour back as well: the rewrite may fall in the clock tick of the first.)
        const std::string edited = UserPath() + name + (zipped ? ".zip" : "/a/edited.bin");
        const auto time = std::filesystem::last_write_time(edited);
        if (zipped) {
            testzip::WriteArchive(edited, {{"same.txt", "same"}, {"a/edited.bin", Bytes(70000, 'b')}});
        } else {
            std::ofstream(edited, std::ios::binary) << Bytes(70000, 'b');
        }
        std::filesystem::last_write_time(edited, time - std::chrono::hours(1));
        again = FileList();
        again.AddFilesFromDirectory(UserPath() + "Cluster_4", zipped ? "Zipped" : "Plain", nullptr, &known);
        for (const FileListNode& node : again.fileList) {
            const bool edited = node.filename.find("edited") != std::string::npos;
            const uint32_t fresh = SuperFastHashFile(UserPath() + "Cluster_4/" + node.filename);
            EXPECT_NE(fresh, 0u);
            EXPECT_EQ(node.hash, !zipped && !edited ? fresh + 1 : fresh) << node.filename;
        }
    }
}

TEST_F(FileLayer, ReceivedFilesCreateTheirFoldersInsideAndOutsideArchives) {
    std::filesystem::create_directories(UserPath() + "Cluster_3");
    testzip::WriteArchive(UserPath() + "Cluster_3/Master.zip", {{"save/", ""}});
    ASSERT_TRUE(FileList::WriteFileWithDirectories(UserPath() + "Cluster_3/Master/x/y/file.txt", "abc", 3));
    EXPECT_EQ(testzip::ArchiveNames(UserPath() + "Cluster_3/Master.zip"),
              (std::vector<std::string>{"save/", "x/", "x/y/", "x/y/file.txt"}));

    ASSERT_TRUE(FileList::WriteFileWithDirectories(UserPath() + "plain/x/y/file.txt", "abc", 3));
    EXPECT_EQ(ReadFile(UserPath() + "plain/x/y/file.txt"), "abc");
    EXPECT_TRUE(FileList::WriteFileWithDirectories(UserPath() + "plain/folder", nullptr, 0));
    EXPECT_TRUE(std::filesystem::is_directory(UserPath() + "plain/folder"));
    EXPECT_FALSE(FileList::WriteFileWithDirectories("", "abc", 3));

    // A file where a folder stands cannot be written: the line and its fingerprint.
    EXPECT_FALSE(FileList::WriteFileWithDirectories(UserPath() + "plain/folder", "abc", 3));
    EXPECT_TRUE(log.Contains("[CRITICAL] Failed to create file " + UserPath() + "plain/folder"));
    EXPECT_TRUE(log.Contains("[CRITICAL] Fingerprint:"));
}

TEST(FileTransferCallback, ProgressPercentAndTooLargeFiles) {
    struct Case {
        uint32_t downloaded, length, partCount, partTotal;
        int percent;
    };
    const Case cases[] = {
        {1000000, 2500000, 1, 3, 33}, {2000000, 2500000, 2, 3, 66}, {2500000, 2500000, 3, 3, 100},
        // The last part is 100 percent whatever the counts say.
        {2500000, 2500000, 2, 3, 100}, {0, 0, 1, 1, 100},
    };
    for (const Case& c : cases) {
        FileListTransferCBInterface::OnFileStruct file;
        file.bytesDownloadedForThisFile = c.downloaded;
        file.byteLengthOfThisFile = c.length;
        FileListTransferCBInterface::FileProgressStruct progress;
        progress.onFileStruct = &file;
        progress.partCount = c.partCount;
        progress.partTotal = c.partTotal;
        EXPECT_EQ(cNetworkFileTransferCB::ProgressPercent(progress), c.percent) << c.downloaded << "/" << c.length;
    }
    testsupport::LogCapture log;
    cNetworkFileTransferCB callback(nullptr);
    FileListTransferCBInterface::OnFileStruct file;
    file.fileName = "big";
    file.bytesDownloadedForThisFile = 12;
    file.byteLengthOfThisFile = 10;
    file.numberOfFilesInThisSet = 1;
    FileListTransferCBInterface::FileProgressStruct progress{&file, 2, 2, 2, nullptr};
    callback.OnFileProgress(&progress);
    EXPECT_TRUE(log.Contains("0 (66%) 1/1 big 12b / 10b") || log.Contains("0 (100%) 1/1 big 12b / 10b"));
    EXPECT_TRUE(callback.OnFile(&file));
    EXPECT_EQ(log.Count("cNetworkFileTransferCB::OnFileProgress - File too large 12/10"), 2u);
}

// Counts the times a file of a folder is replaced whole (written aside, then renamed over it), as
// an archive is on every write.
class ReplacementCounter {
public:
    ReplacementCounter(const std::string& folder, std::string name)
        : mFd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)), mName(std::move(name)) {
        EXPECT_GE(mFd, 0);
        EXPECT_GE(inotify_add_watch(mFd, folder.c_str(), IN_MOVED_TO), 0);
    }
    ~ReplacementCounter() { close(mFd); }
    // The replacements since the last call.
    int Take() {
        int count = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t got; (got = read(mFd, buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->len && mName == event->name) ++count;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count;
    }

private:
    int mFd;
    std::string mName;
};

// --- A host and a client peer -------------------------------------------------------------------

struct Side {
    explicit Side(const std::string& application) {
        delta.SetApplicationDirectory(application);
        transfer.SetIncrementalReader(&reader);
        peer.peer.AttachPlugin(&transfer);
        peer.peer.AttachPlugin(&delta);
    }
    ~Side() {
        peer.peer.DetachPlugin(&delta);
        peer.peer.DetachPlugin(&transfer);
    }
    peertest::TestPeer peer;
    FileListTransfer transfer;
    DirectoryDeltaTransfer delta{transfer};
    VfsIncrementalReader reader;
};

class Download : public FileLayer {
protected:
    void SetUp() override {
        FileLayer::SetUp();
        hostRoot = UserPath() + "hostside";
        clientRoot = UserPath() + "clientside";
        std::filesystem::create_directories(hostRoot);
        std::filesystem::create_directories(clientRoot);
        host = std::make_unique<Side>(hostRoot);
        client = std::make_unique<Side>(clientRoot);
        ASSERT_TRUE(peertest::Connect(client->peer, host->peer));
    }
    void TearDown() override {
        client.reset();
        host.reset();
        FileLayer::TearDown();
    }
    // Downloads "server_temp" into "client_temp"; the files sent.
    std::vector<std::string> Fetch() {
        sent.clear();
        completions = 0;
        struct Recorder : cNetworkFileTransferCB {
            Recorder(std::vector<std::string>& names, std::function<void()> done)
                : cNetworkFileTransferCB(std::move(done)), names(names) {}
            bool OnFile(OnFileStruct* file) override {
                names.push_back(file->fileName);
                return cNetworkFileTransferCB::OnFile(file);
            }
            std::vector<std::string>& names;
        } recorder(sent, [&] { ++completions; });
        host->delta.AddUploadsFromSubdirectory("server_temp");
        const uint16_t set = client->delta.DownloadFromSubdirectory(
            "server_temp", "client_temp", true, host->peer.peer.GetMyBoundAddress(), &recorder, HIGH_PRIORITY, 0, nullptr);
        EXPECT_NE(set, kInvalidFileListSetId);
        EXPECT_TRUE(peertest::Eventually([&] {
            host->peer.Drain();
            client->peer.Drain();
            return completions > 0;
        }));
        client->peer.Drain();
        EXPECT_EQ(completions, 1);
        std::sort(sent.begin(), sent.end());
        return sent;
    }
    // Pumps both peers until done holds (bounded).
    bool Pump(const std::function<bool()>& done) {
        return peertest::Eventually([&] {
            host->peer.Drain();
            client->peer.Drain();
            return done();
        });
    }
    // The client's request for the host's "server_temp"; the set id.
    uint16_t AskForServerTemp(FileListTransferCBInterface* handler) {
        return client->delta.DownloadFromSubdirectory("server_temp", "client_temp", true,
                                                      host->peer.peer.GetMyBoundAddress(), handler, HIGH_PRIORITY, 0,
                                                      nullptr);
    }
    // What the client holds, as names to contents, read through the file layer.
    std::map<std::string, std::string> Held() {
        std::map<std::string, std::string> held;
        FileList list;
        list.AddFilesFromDirectory(clientRoot, "client_temp");
        VfsIncrementalReader reader;
        for (const FileListNode& node : list.fileList) {
            std::string data(node.fileLengthBytes, '\0');
            FileListNodeContext context;
            const uint32_t got = node.fileLengthBytes ? reader.GetFilePart(clientRoot + "/" + node.filename, 0,
                                                                           node.fileLengthBytes, data.data(), context)
                                                      : 0;
            data.resize(got);
            held[node.filename.substr(std::string("client_temp/").size())] = data;
        }
        return held;
    }

    std::string hostRoot, clientRoot;
    std::unique_ptr<Side> host, client;
    std::vector<std::string> sent;
    int completions = 0;
    // Sets that ended without their files, as the counting handler heard of them.
    struct Failure {
        uint16_t set;
        std::string reason;
        std::string details;
    };
    std::vector<Failure> failures;
    // Handlers outlive the peers that may still call them.
    cNetworkFileTransferCB callback{nullptr};
    cNetworkFileTransferCB counting{[this] { ++completions; },
                                    [this](uint16_t set, const char* reason, const std::string& details) {
                                        failures.push_back({set, reason, details});
                                    }};
};

TEST_F(Download, ANestedFolderArrivesAndLaterOnlyWhatChanged) {
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        std::filesystem::remove_all(hostRoot + "/server_temp");
        std::filesystem::remove(hostRoot + "/server_temp.zip");
        std::filesystem::remove_all(clientRoot + "/client_temp");
        std::filesystem::remove(clientRoot + "/client_temp.zip");
        std::map<std::string, std::string> files = {{"server_save", "world"},
                                                    {"mods/a/modinfo.lua", "name = 'a'"},
                                                    {"mods/a/big.bin", Bytes(2300000)},
                                                    {"empty", ""}};
        MakeFolder("hostside/server_temp", files, zipped);
        // The client's download folder is an archive too, holding another host's files.
        if (zipped) testzip::WriteArchive(clientRoot + "/client_temp.zip", {{"server_save", "other world"}});
        // The archive is written once per set, not once per file or folder.
        ReplacementCounter archiveWrites(clientRoot, "client_temp.zip");

        EXPECT_EQ(Fetch(), (std::vector<std::string>{"empty", "mods/a/big.bin", "mods/a/modinfo.lua", "server_save"}));
        EXPECT_TRUE(Held() == files);
        EXPECT_EQ(std::filesystem::exists(clientRoot + "/client_temp.zip"), zipped);
        EXPECT_EQ(archiveWrites.Take(), zipped ? 1 : 0);

        // Nothing changed: an empty set; one file changed: only that one.
        EXPECT_TRUE(Fetch().empty());
        EXPECT_EQ(archiveWrites.Take(), 0);
        files["mods/a/modinfo.lua"] = "name = 'b'";
        if (zipped) {
            std::filesystem::create_directories(hostRoot);
            std::vector<testzip::Member> members;
            for (const auto& [file, content] : files) members.push_back({file, content});
            testzip::WriteArchive(hostRoot + "/server_temp.zip", members);
        } else {
            std::ofstream(hostRoot + "/server_temp/mods/a/modinfo.lua", std::ios::binary) << files["mods/a/modinfo.lua"];
        }
        EXPECT_EQ(Fetch(), (std::vector<std::string>{"mods/a/modinfo.lua"}));
        EXPECT_TRUE(Held() == files);
        EXPECT_EQ(archiveWrites.Take(), zipped ? 1 : 0);
    }
}

// A set larger than what may wait for the link is read part by part as the link drains, so the
// host never holds the whole set queued; a set cut off by a closed connection is dropped.
TEST_F(Download, ALargeSetLeavesAsTheLinkDrains) {
    constexpr uint32_t kChunk = 256 * 1024;
    host->transfer.SetChunkSize(kChunk);
    const std::map<std::string, std::string> files = {{"a.bin", Bytes(4u << 20)}, {"b.bin", Bytes(3u << 20, 'q')}};
    MakeFolder("hostside/server_temp", files, false);
    host->delta.AddUploadsFromSubdirectory("server_temp");
    const RakNetGUID clientGuid = client->peer.peer.GetMyGUID();

    uint64_t mostWaiting = 0;
    ASSERT_NE(client->delta.DownloadFromSubdirectory("server_temp", "client_temp", true,
                                                     host->peer.peer.GetMyBoundAddress(), &counting, HIGH_PRIORITY, 0,
                                                     nullptr),
              kInvalidFileListSetId);
    // Seven megabytes: waited for while they keep arriving, however slowly.
    const auto received = [&] {
        RakNetStatistics statistics;
        return client->peer.peer.GetStatistics(UNASSIGNED_SYSTEM_ADDRESS, &statistics)
                   ? statistics.runningTotal[USER_MESSAGE_BYTES_RECEIVED_PROCESSED]
                   : 0;
    };
    ASSERT_TRUE(peertest::EventuallyWhileProgressing(
        [&] {
            host->peer.Drain();
            mostWaiting =
                std::max(mostWaiting, host->peer.peer.GetBytesWaitingToSend(AddressOrGUID(clientGuid)).value_or(0));
            client->peer.Drain();
            return completions == 1;
        },
        received));
    EXPECT_FALSE(host->transfer.IsSending());
    EXPECT_LE(mostWaiting, FileListTransfer::kSendAheadBytes + kChunk + 1024);
    EXPECT_TRUE(Held() == files);

    // Cut off while under way: the host reads no further part of the set and forgets it.
    struct CountingReader : VfsIncrementalReader {
        uint32_t GetFilePart(const std::string& filename, uint32_t start, uint32_t bytes, void* out,
                             FileListNodeContext& context) override {
            ++parts;
            return VfsIncrementalReader::GetFilePart(filename, start, bytes, out, context);
        }
        int parts = 0;
    } reader;
    host->transfer.SetIncrementalReader(&reader);
    std::filesystem::remove_all(clientRoot + "/client_temp");
    // A peer is served an offer once: the folder is offered again.
    host->delta.AddUploadsFromSubdirectory("server_temp");
    ASSERT_NE(client->delta.DownloadFromSubdirectory("server_temp", "client_temp", true,
                                                     host->peer.peer.GetMyBoundAddress(), &callback, HIGH_PRIORITY, 0,
                                                     nullptr),
              kInvalidFileListSetId);
    // Only the host runs: it takes the request and hands out what may wait for the link. A link
    // that drains faster than the parts are read (as under a thread checker) takes the whole set
    // at once, and there is nothing left to cut off.
    constexpr int kParts = 28;
    ASSERT_TRUE(peertest::Eventually([&] {
        host->peer.Drain();
        return host->transfer.IsSending() || reader.parts == kParts;
    }));
    const int partsBeforeClose = reader.parts;
    host->peer.peer.CloseConnection(AddressOrGUID(clientGuid), true);
    host->peer.Drain();
    EXPECT_FALSE(host->transfer.IsSending());
    EXPECT_EQ(reader.parts, partsBeforeClose);
    host->transfer.SetIncrementalReader(&host->reader);
}

// A host whose link is busy with its other players (their world's updates keep its passes going)
// goes on serving a set: what it sends the others never holds the set back, even when each look
// at what waits for the set's client finds a pass under way.
TEST_F(Download, ASetLeavesWhileTheHostsLinkIsBusyWithOthers) {
    MakeFolder("hostside/server_temp", {{"server_save", Bytes(3u << 20)}}, false);
    host->delta.AddUploadsFromSubdirectory("server_temp");
    peertest::TestPeer other;
    ASSERT_TRUE(peertest::Connect(other, host->peer));
    peertest::PassHolder holder;
    host->peer.peer.SetSocketLayerOverride(&holder);
    const std::string update(256 * 1024, 'u');
    ASSERT_NE(AskForServerTemp(&counting), kInvalidFileListSetId);
    for (int frame = 0; frame < 200 && completions == 0; ++frame) {
        host->peer.peer.Send(update.data(), static_cast<int>(update.size()), HIGH_PRIORITY, RELIABLE_ORDERED, 0,
                             AddressOrGUID(other.peer.GetMyGUID()), false);
        ASSERT_TRUE(holder.Hold());
        host->peer.Drain();
        holder.Release();
        other.Drain();
        other.log.clear();
        client->peer.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    host->peer.peer.SetSocketLayerOverride(nullptr);
    EXPECT_EQ(completions, 1);
}

// A file that shrank after it was listed still sends all its parts, the last ones short or
// empty; the client keeps the bytes there were.
TEST_F(Download, AFileShorterThanListedEndsWithShortParts) {
    host->transfer.SetChunkSize(1000);
    const std::string content = Bytes(1500);
    MakeFolder("hostside/server_temp", {{"shrunk.bin", content}}, false);
    FileList list;
    FileListNode node;
    node.filename = "shrunk.bin";
    node.fileLengthBytes = 2500;
    list.fileList.push_back(node);
    const uint16_t set = client->transfer.NewSetId();
    client->transfer.SetupReceive(set, &counting, clientRoot + "/client_temp", host->peer.peer.GetMyGUID());
    host->transfer.Send(list, hostRoot + "/server_temp", client->peer.peer.GetMyGUID(), set, HIGH_PRIORITY, 0);
    ASSERT_TRUE(peertest::Eventually([&] {
        host->peer.Drain();
        client->peer.Drain();
        return completions == 1;
    }));
    EXPECT_EQ(ReadFile(clientRoot + "/client_temp/shrunk.bin"), content);
}

TEST_F(Download, OnlyOfferedFoldersAndPlainNamesAreTaken) {
    MakeFolder("hostside/secret", {{"key", "k"}}, false);
    MakeFolder("hostside/server_temp", {{"x", "1"}}, false);
    // A folder never offered comes as an empty set.
    ASSERT_NE(client->delta.DownloadFromSubdirectory("secret", "client_temp", true, host->peer.peer.GetMyBoundAddress(),
                                                     &counting, HIGH_PRIORITY, 0, nullptr),
              kInvalidFileListSetId);
    ASSERT_TRUE(Pump([&] { return completions == 1; }));
    EXPECT_TRUE(log.Contains("Download complete[0] Files: 0 Size: 0"));
    EXPECT_FALSE(std::filesystem::exists(clientRoot + "/client_temp/key"));
    completions = 0;

    // A host that names files outside the download folder: each is refused, the set completes.
    // This host's own answer is left out: the test speaks for it.
    host->peer.peer.DetachPlugin(&host->delta);
    const uint16_t evil = client->delta.DownloadFromSubdirectory("server_temp", "client_temp", true,
                                                                 host->peer.peer.GetMyBoundAddress(), &counting,
                                                                 HIGH_PRIORITY, 0, nullptr);
    const std::vector<std::string> names = {"../escaped", "/tmp/absolute", "a/../../escaped", "a\\..\\escaped"};
    const RakNetGUID clientGuid = client->peer.peer.GetMyGUID();
    BitStream header;
    header.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(evil);
    header.Write(static_cast<uint32_t>(names.size()));
    header.Write(static_cast<uint32_t>(names.size()));
    host->peer.peer.Send(&header, HIGH_PRIORITY, RELIABLE_ORDERED, 1, AddressOrGUID(clientGuid), false);
    for (uint32_t i = 0; i < names.size(); ++i) {
        BitStream part;
        part.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_FILE));
        part.Write(evil);
        part.Write(i);
        RakString(names[i].c_str()).Serialize(part);
        for (uint32_t value : {1u, 0u, 0u, 1u, 1u}) part.Write(value);
        part.WriteAlignedBytes(reinterpret_cast<const unsigned char*>("E"), 1);
        host->peer.peer.Send(&part, HIGH_PRIORITY, RELIABLE_ORDERED, 1, AddressOrGUID(clientGuid), false);
    }
    ASSERT_TRUE(peertest::Eventually([&] {
        client->peer.Drain();
        return completions == 1;
    }));
    EXPECT_EQ(log.Count("Refused downloaded file"), names.size());
    EXPECT_FALSE(std::filesystem::exists(clientRoot + "/escaped"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/absolute"));
    EXPECT_FALSE(std::filesystem::exists(clientRoot + "/client_temp/escaped"));

    // Nobody to ask: no set.
    peertest::TestPeer alone;
    DirectoryDeltaTransfer unconnected(client->transfer);
    alone.peer.AttachPlugin(&unconnected);
    EXPECT_EQ(unconnected.DownloadFromSubdirectory("server_temp", "client_temp", true,
                                                   host->peer.peer.GetMyBoundAddress(), &callback, HIGH_PRIORITY, 0,
                                                   nullptr),
              kInvalidFileListSetId);
    alone.peer.DetachPlugin(&unconnected);
}

// The host's part of a set as the test writes it: the header, then each file as one part.
struct HostileSet {
    uint32_t claimedBytes;
    std::vector<std::pair<std::string, std::string>> files;
    std::optional<uint32_t> claimedFiles = {};  // the header's count: the number of files unless given
    std::vector<uint32_t> indices = {};         // each file's index: its place unless given
};
void SendSetHeader(peertest::TestPeer& host, const RakNetGUID& client, uint16_t set, const HostileSet& hostile) {
    BitStream header;
    header.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_HEADER));
    header.Write(set);
    header.Write(hostile.claimedFiles.value_or(static_cast<uint32_t>(hostile.files.size())));
    header.Write(hostile.claimedBytes);
    host.peer.Send(&header, HIGH_PRIORITY, RELIABLE_ORDERED, 1, AddressOrGUID(client), false);
}
// The set's file i as one part.
void SendSetFile(peertest::TestPeer& host, const RakNetGUID& client, uint16_t set, const HostileSet& hostile,
                 uint32_t i) {
    const auto& [name, data] = hostile.files[i];
    BitStream part;
    part.Write(static_cast<MessageID>(ID_FILE_LIST_TRANSFER_FILE));
    part.Write(set);
    part.Write(hostile.indices.empty() ? i : hostile.indices[i]);
    RakString(name.c_str()).Serialize(part);
    const uint32_t length = static_cast<uint32_t>(data.size());
    for (uint32_t value : {length, 0u, 0u, 1u, length}) part.Write(value);
    part.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(data.data()), length);
    host.peer.Send(&part, HIGH_PRIORITY, RELIABLE_ORDERED, 1, AddressOrGUID(client), false);
}
void SendSet(peertest::TestPeer& host, const RakNetGUID& client, uint16_t set, const HostileSet& hostile) {
    SendSetHeader(host, client, set, hostile);
    for (uint32_t i = 0; i < hostile.files.size(); ++i) SendSetFile(host, client, set, hostile, i);
}

// A host whose set brings more than its header claimed: the set is refused there and the files it
// wrote are removed; one that claims more than any set may hold is refused at its header; and a
// set of many small files logs a few progress lines, not one each.
TEST_F(Download, ASetIsHeldToItsClaimAndItsProgressLinesToTheHostsLimit) {
    host->peer.peer.DetachPlugin(&host->delta);
    const RakNetGUID clientGuid = client->peer.peer.GetMyGUID();
    const auto ask = [&] { return AskForServerTemp(&counting); };
    const auto settle = [&](const std::function<bool()>& done) {
        return peertest::Eventually([&] {
            client->peer.Drain();
            return done();
        });
    };
    for (bool zipped : {false, true}) {
        SCOPED_TRACE(zipped ? "zipped" : "plain");
        std::filesystem::remove_all(clientRoot + "/client_temp");
        if (zipped) testzip::WriteArchive(clientRoot + "/client_temp.zip", {{"kept", "k"}});
        log.Clear();
        const uint16_t set = ask();
        SendSet(host->peer, clientGuid, set, {2, {{"a", "1"}, {"b", "2"}, {"big", Bytes(100000)}, {"c", "3"}}});
        ASSERT_TRUE(settle([&] { return log.Contains("Refused file set"); }));
        EXPECT_TRUE(
            log.Contains("it brings more bytes than its header claimed (2 bytes and 4 files claimed); its 2 files "
                         "written so far are removed"));
        // The download ends there, with its reason.
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].set, set);
        EXPECT_EQ(failures[0].reason, "DOWNLOAD_INVALID");
        EXPECT_EQ(failures[0].details, "it brings more bytes than its header claimed");
        failures.clear();
        const std::map<std::string, std::string> none = {};
        const std::map<std::string, std::string> kept = {{"kept", "k"}};
        EXPECT_TRUE(Held() == (zipped ? kept : none));
        EXPECT_EQ(completions, 0);
        std::filesystem::remove(clientRoot + "/client_temp.zip");
    }

    log.Clear();
    SendSet(host->peer, clientGuid, ask(), {FileListTransfer::kMaxFileBytes + 1u, {{"a", "1"}}});
    ASSERT_TRUE(settle([&] { return log.Contains("Refused file set"); }));
    EXPECT_TRUE(log.Contains("it claims more bytes than a set may hold"));
    EXPECT_FALSE(std::filesystem::exists(clientRoot + "/client_temp/a"));

    HostileSet many{200, {}};
    for (int i = 0; i < 200; ++i) many.files.emplace_back("f" + std::to_string(i) + "\nDownload complete[7]", "x");
    log.Clear();
    SendSet(host->peer, clientGuid, ask(), many);
    ASSERT_TRUE(settle([&] { return completions == 1; }));
    // The refused sets' files took some of the host's lines already.
    EXPECT_LE(log.Count("(100%)"), PeerLogLimiter::kBurst);
    EXPECT_GE(log.Count("(100%)"), 1u);
    EXPECT_EQ(log.Count("\\nDownload complete[7]"), log.Count("(100%)"));
    for (const std::string& line : log.Texts()) EXPECT_EQ(line.find('\n'), std::string::npos) << line;
}

// A set that nothing comes of for the receive time-out ends with its reason, whether its host never
// answered or stopped after its header; so does one that trickles, each of its parts within the
// time-out but all of them less than the bytes a set must bring in it. One whose parts bring that
// much in each time-out completes however long it takes in all.
TEST_F(Download, ASetThatStopsComingOrTricklesEndsAtItsTimeOut) {
    host->peer.peer.DetachPlugin(&host->delta);
    const RakNetGUID clientGuid = client->peer.peer.GetMyGUID();
    constexpr auto kTimeout = std::chrono::milliseconds(600);
    constexpr uint32_t kLeast = 1024;
    client->transfer.SetReceiveTimeout(static_cast<uint32_t>(kTimeout.count()), kLeast);
    const HostileSet three{3, {{"a", "1"}, {"b", "2"}, {"c", "3"}}};
    for (bool headerCame : {false, true}) {
        SCOPED_TRACE(headerCame ? "its header came" : "nothing came");
        failures.clear();
        const auto asked = std::chrono::steady_clock::now();
        const uint16_t set = AskForServerTemp(&counting);
        if (headerCame) SendSetHeader(host->peer, clientGuid, set, three);
        ASSERT_TRUE(Pump([&] { return !failures.empty(); }));
        EXPECT_GE(std::chrono::steady_clock::now() - asked, kTimeout);
        EXPECT_EQ(failures[0].set, set);
        EXPECT_EQ(failures[0].reason, "DOWNLOAD_TIMED_OUT");
        // Its header is a few bytes of it.
        EXPECT_EQ(failures[0].details.rfind(headerCame ? "only " : "nothing of it came for 1 s", 0), 0u)
            << failures[0].details;
        EXPECT_FALSE(client->transfer.IsReceiving(set));
    }

    const auto pause = [&] {
        const auto until = std::chrono::steady_clock::now() + kTimeout / 3;
        while (std::chrono::steady_clock::now() < until) {
            client->peer.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    };
    struct Case {
        const char* name;
        size_t fileBytes;
        bool completes;
    };
    for (const Case& c : {Case{"a trickle", 16, false}, Case{"slow but steady", kLeast, true}}) {
        SCOPED_TRACE(c.name);
        failures.clear();
        completions = 0;
        HostileSet files{0, {}};
        for (const char* name : {"a", "b", "c", "d", "e", "f"}) files.files.push_back({name, Bytes(c.fileBytes)});
        files.claimedBytes = static_cast<uint32_t>(files.files.size() * c.fileBytes);
        const uint16_t set = AskForServerTemp(&counting);
        pause();
        SendSetHeader(host->peer, clientGuid, set, files);
        for (uint32_t i = 0; i < files.files.size() && failures.empty(); ++i) {
            pause();
            SendSetFile(host->peer, clientGuid, set, files, i);
        }
        ASSERT_TRUE(Pump([&] { return completions == 1 || !failures.empty(); }));
        EXPECT_EQ(completions, c.completes ? 1 : 0);
        if (c.completes) continue;
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].reason, "DOWNLOAD_TIMED_OUT");
        EXPECT_EQ(failures[0].details.rfind("only ", 0), 0u) << failures[0].details;
    }
}

// A client that stops taking what it receives for longer than the time-out (a long frame) finds
// the set's parts waiting in its own queue: the set completes.
TEST_F(Download, ASetWaitingInTheClientsQueueOutlastsALongFrame) {
    constexpr auto kTimeout = std::chrono::milliseconds(500);
    client->transfer.SetReceiveTimeout(static_cast<uint32_t>(kTimeout.count()));
    const std::map<std::string, std::string> files = {{"a.bin", Bytes(20000)}, {"b.bin", Bytes(30000, 'k')}};
    MakeFolder("hostside/server_temp", files, false);
    host->delta.AddUploadsFromSubdirectory("server_temp");
    ASSERT_NE(AskForServerTemp(&counting), kInvalidFileListSetId);
    // Only the host runs meanwhile: it takes the request and sends the set.
    const auto until = std::chrono::steady_clock::now() + 3 * kTimeout;
    while (std::chrono::steady_clock::now() < until) {
        host->peer.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(Pump([&] { return completions == 1 || !failures.empty(); }));
    EXPECT_TRUE(failures.empty()) << failures[0].details;
    EXPECT_TRUE(Held() == files);
}

// A set crosses a thin line (30 KB a second with a bounded queue) whole, though its one part takes
// the line far longer than the receive time-out: its bytes keep it going as they come. And the
// connection holds meanwhile.
TEST_F(Download, ASetCrossesAThinLineWholeThoughAPartTakesLongerThanTheTimeOut) {
    const std::map<std::string, std::string> files = {{"server_save", Bytes(200 * 1024)}};
    MakeFolder("hostside/server_temp", files, false);
    host->delta.AddUploadsFromSubdirectory("server_temp");
    peertest::DelayRelay line(host->peer.Port(), peertest::LineShape{std::chrono::milliseconds(0), 30000, 64 * 1024});
    std::filesystem::create_directories(UserPath() + "farside");
    Side far(UserPath() + "farside");
    far.transfer.SetReceiveTimeout(2000);
    ASSERT_EQ(far.peer.ConnectTo(line.Port()), CONNECTION_ATTEMPT_STARTED);
    ASSERT_TRUE(far.peer.WaitFor(ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(host->peer.WaitFor(ID_NEW_INCOMING_CONNECTION));
    SystemAddress hostAsSeen;
    ASSERT_TRUE(hostAsSeen.FromStringExplicitPort("127.0.0.1", line.Port()));
    ASSERT_NE(far.delta.DownloadFromSubdirectory("server_temp", "client_temp", true, hostAsSeen, &counting,
                                                 HIGH_PRIORITY, 0, nullptr),
              kInvalidFileListSetId);
    // Seven seconds at the line's rate.
    ASSERT_TRUE(peertest::Eventually(
        [&] {
            host->peer.Drain();
            far.peer.Drain();
            return completions == 1 || !failures.empty() || far.peer.Saw(ID_CONNECTION_LOST);
        },
        std::chrono::seconds(60)));
    EXPECT_TRUE(failures.empty()) << failures[0].reason << " " << failures[0].details;
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(far.peer.Saw(ID_CONNECTION_LOST));
    EXPECT_TRUE(ReadFile(UserPath() + "farside/client_temp/server_save") == files.at("server_save"));
}

// Sets that claim no bytes are held to their file count as well: a set that claims too many
// files, brings a file index twice, names a file too many folders deep or makes too many files
// and folders in all is refused, and the files and folders it wrote are removed.
TEST_F(Download, ASetIsHeldToItsFileCountAndItsFoldersWhateverItsBytes) {
    host->peer.peer.DetachPlugin(&host->delta);
    const RakNetGUID clientGuid = client->peer.peer.GetMyGUID();
    std::string deep;
    for (uint32_t i = 0; i <= FileSetBounds::kMaxNameFolders; ++i) deep += "d" + std::to_string(i) + "/";
    // Each file of this set makes as many folders as a name may ask for.
    HostileSet sprawling{0, {}};
    std::string folders;
    for (uint32_t i = 1; i < FileSetBounds::kMaxNameFolders; ++i) folders += "/" + std::to_string(i);
    for (uint32_t i = 0; i <= FileSetBounds::kMaxSetEntries / (FileSetBounds::kMaxNameFolders + 1); ++i)
        sprawling.files.emplace_back("s" + std::to_string(i) + folders + "/f", "");
    const struct {
        const char* name;
        HostileSet set;
        const char* why;
    } cases[] = {
        {"more files claimed than a set may hold",
         {0, {{"a", ""}}, FileSetBounds::kMaxSetEntries + 1},
         "it claims more files than a set may hold (0 bytes and 4097 files claimed); its 0 files"},
        {"a file index twice",
         {0, {{"a/x", ""}, {"b", ""}, {"c/y", ""}}, 3u, {0, 1, 0}},
         "it brings a file it brought already (0 bytes and 3 files claimed); its 2 files written so far are "
         "removed, and 1 folders it made"},
        {"a name too many folders deep",
         {0, {{"a/b/x", ""}, {deep + "f", ""}}},
         "a file's name asks for too many folders (0 bytes and 2 files claimed); its 1 files written so far are "
         "removed, and 2 folders it made"},
        {"too many files and folders in all", sprawling, "it makes more files and folders than a set may hold"},
    };
    // A long set may take a while on a loaded machine: the wait lasts while files still arrive.
    struct Arrivals : cNetworkFileTransferCB {
        using cNetworkFileTransferCB::cNetworkFileTransferCB;
        void OnFileProgress(FileProgressStruct* part) override {
            ++parts;
            cNetworkFileTransferCB::OnFileProgress(part);
        }
        uint64_t parts = 0;
    } arrivals{[this] { ++completions; }};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(clientRoot + "/client_temp");
        std::filesystem::create_directories(clientRoot + "/client_temp");
        log.Clear();
        const uint16_t set = AskForServerTemp(&arrivals);
        SendSet(host->peer, clientGuid, set, c.set);
        ASSERT_TRUE(peertest::EventuallyWhileProgressing(
            [&] {
                client->peer.Drain();
                return !client->transfer.IsReceiving(set);
            },
            [&] { return arrivals.parts; }));
        EXPECT_TRUE(log.Contains(c.why)) << (log.Texts().empty() ? "" : log.Texts().back());
        EXPECT_TRUE(std::filesystem::is_empty(clientRoot + "/client_temp"));
        EXPECT_EQ(completions, 0);
    }
}

// A set of as many files as a set may hold arrives whole, though the folder it is written to is
// new: that folder is the client's own, not one of the set's.
TEST_F(Download, ASetOfAsManyFilesAsASetMayHoldArrivesWholeInANewFolder) {
    host->peer.peer.DetachPlugin(&host->delta);
    HostileSet full{0, {}};
    for (uint32_t i = 0; i < FileSetBounds::kMaxSetEntries; ++i) full.files.emplace_back("f" + std::to_string(i), "");
    std::filesystem::remove_all(clientRoot + "/client_temp");
    struct Arrivals : cNetworkFileTransferCB {
        using cNetworkFileTransferCB::cNetworkFileTransferCB;
        bool OnFile(OnFileStruct* file) override {
            ++files;
            return cNetworkFileTransferCB::OnFile(file);
        }
        uint64_t files = 0;
    } arrivals{[this] { ++completions; }};
    const uint16_t set = AskForServerTemp(&arrivals);
    SendSet(host->peer, client->peer.peer.GetMyGUID(), set, full);
    ASSERT_TRUE(peertest::EventuallyWhileProgressing(
        [&] {
            client->peer.Drain();
            return !client->transfer.IsReceiving(set);
        },
        [&] { return arrivals.files; }));
    EXPECT_FALSE(log.Contains("Refused file set"));
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(clientRoot + "/client_temp"), {}),
              std::ptrdiff_t{FileSetBounds::kMaxSetEntries});
}

// The host holds its own set to the bounds its clients hold it to, and says so once: with a name
// too many folders deep, or more files and folders in all than a set may hold, whether it broke
// them when it was offered or grew past them after, it serves nothing of it and answers each
// request with its refusal, which ends the client's download with the host's reason, rather than
// with a set the client refuses after the whole download. Offered again once it keeps to them,
// it is served.
TEST_F(Download, TheHostServesOnlyASetItsClientsTake) {
    const std::string clientGuid = client->peer.peer.GetMyGUID().ToString();
    // Offers the folder (unless it was offered before it grew) and asks for it.
    const auto expectRefused = [&](const std::string& breach, bool offer) {
        log.Clear();
        failures.clear();
        if (offer) {
            EXPECT_EQ(host->delta.AddUploadsFromSubdirectory("server_temp"), 0u);
        }
        const std::map<std::string, std::string> held = Held();
        completions = 0;
        const uint16_t refused = AskForServerTemp(&counting);
        ASSERT_TRUE(Pump([&] { return !failures.empty(); }));
        EXPECT_FALSE(client->transfer.IsReceiving(refused));
        EXPECT_EQ(completions, 0);
        EXPECT_EQ(failures[0].set, refused);
        EXPECT_EQ(failures[0].reason, "DOWNLOAD_REFUSED");
        EXPECT_EQ(failures[0].details, "\"server_temp\": " + breach);
        EXPECT_TRUE(Held() == held);
        EXPECT_EQ(log.Count("Not serving the download set"), 1u);
        EXPECT_TRUE(log.Contains("Not serving the download set of \"server_temp\": " + breach));
        EXPECT_TRUE(
            log.Contains("Refused the download request of \"server_temp\" from <" + clientGuid + ">: " + breach));
        EXPECT_TRUE(log.Contains("Download failed[" + std::to_string(refused) + "]: DOWNLOAD_REFUSED"));
    };
    std::string deep = "d";
    for (uint32_t i = 1; i <= FileSetBounds::kMaxNameFolders; ++i) deep += "/d" + std::to_string(i);
    const std::string tooDeep = "\"" + deep + "/f\" is more than 8 folders deep";
    MakeFolder("hostside/server_temp", {{"save", "world"}, {deep + "/f", "x"}}, false);
    {
        SCOPED_TRACE("a name too many folders deep");
        expectRefused(tooDeep, true);
    }
    std::filesystem::remove_all(hostRoot + "/server_temp/d");
    EXPECT_EQ(Fetch(), std::vector<std::string>{"save"});
    {
        SCOPED_TRACE("a name too many folders deep, written after the offer");
        ASSERT_EQ(host->delta.AddUploadsFromSubdirectory("server_temp"), 1u);
        MakeFolder("hostside/server_temp", {{deep + "/f", "x"}}, false);
        expectRefused(tooDeep, false);
    }
    std::filesystem::remove_all(hostRoot + "/server_temp/d");

    std::map<std::string, std::string> many = {{"mods/extra", "x"}};
    for (uint32_t i = 0; i < FileSetBounds::kMaxSetEntries; ++i) many["f" + std::to_string(i)] = "";
    MakeFolder("hostside/server_temp", many, false);
    SCOPED_TRACE("more files and folders than a set holds");
    expectRefused("4098 files and 1 folders are more than the 4096 a set may hold", true);
}

// The host serves a peer its filter admits, each offer once (a repeat is refused), and starts its
// sets at a bounded rate: requests beyond it wait their turn.
TEST_F(Download, TheHostServesAdmittedPeersEachOfferOnceAtABoundedRate) {
    MakeFolder("hostside/server_temp", {{"save", "world"}}, false);
    bool admitted = false;
    host->delta.SetRequestFilter([&](const RakNetGUID&) { return admitted; });
    host->delta.AddUploadsFromSubdirectory("server_temp");
    const auto ask = [&] { return AskForServerTemp(&counting); };
    const auto pump = [&](const std::function<bool()>& done) {
        return peertest::Eventually([&] {
            host->peer.Drain();
            client->peer.Drain();
            return done();
        });
    };
    ask();
    ASSERT_TRUE(pump([&] { return log.Contains("Ignored a download request from 127.0.0.1"); }));
    EXPECT_EQ(completions, 0);

    admitted = true;
    ask();
    ASSERT_TRUE(pump([&] { return completions == 1; }));
    std::filesystem::remove_all(clientRoot + "/client_temp");
    const uint16_t repeated = ask();
    ASSERT_TRUE(pump([&] { return !failures.empty(); }));
    EXPECT_TRUE(log.Contains("Refused the download request of \"server_temp\" from <" +
                             client->peer.peer.GetMyGUID().ToString() + ">: it was sent to this peer already"));
    EXPECT_EQ(failures[0].set, repeated);
    EXPECT_EQ(failures[0].reason, "DOWNLOAD_REFUSED");
    EXPECT_EQ(completions, 1);
    // The request of a peer not admitted was neither answered nor refused.
    EXPECT_EQ(failures.size(), 1u);

    // Many admitted peers asking at once: the first sets start, the others wait their turn.
    constexpr int kPeers = DirectoryDeltaTransfer::kSetStartBurst + 6;
    host->peer.peer.SetMaximumIncomingConnections(kPeers + 1);
    int served = 0;
    cNetworkFileTransferCB each{[&] { ++served; }};
    std::vector<std::unique_ptr<Side>> peers;
    for (int i = 0; i < kPeers; ++i) {
        peers.push_back(std::make_unique<Side>(UserPath() + "peer" + std::to_string(i)));
        ASSERT_TRUE(peertest::Connect(peers.back()->peer, host->peer));
    }
    for (auto& peer : peers)
        peer->delta.DownloadFromSubdirectory("server_temp", "client_temp", true, host->peer.peer.GetMyBoundAddress(),
                                             &each, HIGH_PRIORITY, 0, nullptr);
    size_t mostWaiting = 0;
    ASSERT_TRUE(peertest::Eventually([&] {
        host->peer.Drain();
        mostWaiting = std::max(mostWaiting, host->delta.GetWaitingRequests());
        for (auto& peer : peers) peer->peer.Drain();
        return served == kPeers;
    }));
    EXPECT_GT(mostWaiting, 0u);
    peers.clear();
}

using ServerResources = nettest::TheNetTest;

TEST_F(ServerResources, AnUnreachableHostLogsItsLineAndLoadsNothing) {
    // No connection to a host: the download cannot start and the world does not load.
    net.ServerModsDownloadCompleted(true, "", "");
    EXPECT_TRUE(log.Contains("Download failed.  Host unreachable."));
    EXPECT_FALSE(log.Contains("Downloading ["));
}

}  // namespace
