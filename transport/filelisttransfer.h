#pragma once
// Moving a folder from one peer to another. The host offers subfolders of its application folder
// (DirectoryDeltaTransfer::AddUploadsFromSubdirectory; a folder not offered answers as an empty
// set); a client asks for one with the list of
// what its output folder already holds (names, sizes, hashes) and the host sends, in parts read
// through an IncrementalReadInterface as the link takes them, only the files that are missing or
// differ. The client's
// FileListTransfer writes them below the output folder and tells a FileListTransferCBInterface.
// Forms on the wire: WIRE.md, "File-list transfers".
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "transport/filelist.h"
#include "transport/filelistbounds.h"
#include "transport/gettime.h"
#include "transport/packetpriority.h"
#include "transport/plugininterface.h"
#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet {

// The set id of a download that did not start.
inline constexpr uint16_t kInvalidFileListSetId = 0xFFFF;
// A set header claiming this many files is the host's refusal of the request (WIRE.md).
inline constexpr uint32_t kRefusedSetFiles = 0xFFFFFFFF;

class FileListTransferCBInterface {
public:
    struct OnFileStruct {
        uint32_t fileIndex = 0;
        std::string fileName;
        const char* fileData = nullptr;
        uint32_t byteLengthOfThisFile = 0;
        uint32_t bytesDownloadedForThisFile = 0;
        uint16_t setID = 0;
        uint32_t numberOfFilesInThisSet = 0;
        uint32_t byteLengthOfThisSet = 0;
        uint32_t bytesDownloadedForThisSet = 0;
        SystemAddress senderSystemAddress;
        RakNetGUID senderGuid;
    };
    struct FileProgressStruct {
        OnFileStruct* onFileStruct = nullptr;
        uint32_t partCount = 0;  // parts of this file received, this one included
        uint32_t partTotal = 0;
        uint32_t dataChunkLength = 0;
        const char* firstDataChunk = nullptr;
    };
    struct DownloadCompleteStruct {
        uint16_t setID = 0;
        uint32_t numberOfFilesInThisSet = 0;
        uint32_t byteLengthOfThisSet = 0;
        SystemAddress senderSystemAddress;
        RakNetGUID senderGuid;
    };
    struct DownloadFailedStruct {
        enum class Cause {
            kRefusedByHost,  // the host answered the request with its refusal
            kRefusedHere,    // what the host sent broke the bounds of a set (what it wrote is gone)
            kStalled,        // nothing of the set came for the receive time-out
        };
        uint16_t setID = 0;
        Cause cause = Cause::kRefusedByHost;
        std::string why;  // one line, safe to log (the host's words are escaped)
        RakNetGUID senderGuid;
    };

    virtual ~FileListTransferCBInterface() = default;
    // A whole file arrived (written below the output folder; into a zipped output folder's archive
    // by the time the set completes); true lets the data go.
    virtual bool OnFile(OnFileStruct* onFileStruct) = 0;
    virtual void OnFileProgress(FileProgressStruct* fps) {}
    virtual bool Update() { return true; }
    // The set is complete; the answer is not used.
    virtual bool OnDownloadComplete(DownloadCompleteStruct* dcs) { return false; }
    // The set ended without its files: it will not complete.
    virtual void OnDownloadFailed(DownloadFailedStruct* dfs) {}
    virtual void OnDereference() {}
};

class IncrementalReadInterface {
public:
    virtual ~IncrementalReadInterface() = default;
    // Up to numBytesToRead bytes of the file from startReadBytes on; parts of one file come in order.
    virtual uint32_t GetFilePart(const std::string& filename, uint32_t startReadBytes, uint32_t numBytesToRead,
                                 void* preallocatedDestination, FileListNodeContext& context) = 0;
};

// The receiving and the sending side of file sets, on one peer.
class FileListTransfer : public PluginInterface2 {
public:
    static constexpr uint32_t kDefaultChunkSize = 1000000;
    // The most one file or one set may claim. A set's header claims its bytes: a set that claims
    // more than this, or brings more than it claimed, is refused and the files it wrote removed.
    static constexpr uint32_t kMaxFileBytes = 512u * 1024 * 1024;
    // A set's header claims its files too: a set that claims more files than FileSetBounds
    // lets it make, brings more than it claimed (or one of them twice), or breaks those bounds
    // with its names is refused and what it wrote removed.
    // What a file's claimed length may set aside before its bytes come.
    static constexpr uint32_t kReserveFileBytes = 16u * 1024 * 1024;
    // A set's next part is read and handed to the peer only while less than this waits to leave
    // for its recipient: the link's scheduler walks all it holds on every pass, so a whole set
    // queued at once would cost it time quadratic in the set's size (and the set's memory).
    static constexpr uint64_t kSendAheadBytes = 2u * 1024 * 1024;
    // Files received into a zipped folder wait in its open archive until their set completes,
    // or until this much waits: every write of an archive copies all of it.
    static constexpr uint64_t kZipWriteBatchBytes = 64u * 1024 * 1024;
    // A set asked for ends when it brought less than this many bytes in this long: the bytes of
    // its messages, counted as they arrive (a part of a megabyte takes half a minute at 33 KB a
    // second), so that a slow link keeps a set going and a trickle does not.
    static constexpr uint32_t kDefaultReceiveTimeoutMs = 30000;
    static constexpr uint32_t kDefaultReceiveMinBytes = 1024;
    // How often sets under way are looked at for that.
    static constexpr Time kStallCheckMs = 100;
    // A set on its way out that could hand the link nothing for this long says so, once.
    static constexpr uint32_t kHeldSetLogMs = 10000;

    FileListTransfer();
    ~FileListTransfer() override;

    // Sends the files of the list (their names relative to applicationDirectory) as set setId:
    // the header at once, the parts from here and from each Update as the link drains.
    void Send(const FileList& list, const std::string& applicationDirectory, const RakNetGUID& recipient,
              uint16_t setId, PacketPriority priority, char orderingChannel);
    // Expects set setId from sender, written below outputDirectory.
    void SetupReceive(uint16_t setId, FileListTransferCBInterface* handler, const std::string& outputDirectory,
                      const RakNetGUID& sender);
    uint16_t NewSetId();
    // Answers a request for set setId with the refusal (why: a line for the asker's log).
    void SendRefusal(const RakNetGUID& recipient, uint16_t setId, const std::string& why, PacketPriority priority,
                     char orderingChannel);

    void SetIncrementalReader(IncrementalReadInterface* reader) { mReader = reader; }
    void SetChunkSize(uint32_t bytes) { mChunkSize = bytes ? bytes : kDefaultChunkSize; }
    void SetReceiveTimeout(uint32_t ms, uint32_t minBytes = kDefaultReceiveMinBytes) {
        mReceiveTimeoutMs = ms;
        mReceiveMinBytes = minBytes;
    }
    bool IsReceiving(uint16_t setId) const { return mReceives.count(setId) != 0; }

    bool IsSending() const { return !mSends.empty(); }
    // The recipient's queued bytes at its link (RakPeer::GetSendBacklog) just after the last part
    // of a set handed to it, 0 when none was: the set's bytes have left once that many have.
    uint64_t GetPartsQueuedThrough(const RakNetGUID& recipient) const {
        const auto found = mPartsQueuedThrough.find(recipient);
        return found == mPartsQueuedThrough.end() ? 0 : found->second;
    }

    void Update() override;
    PluginReceiveResult OnReceive(Packet* packet) override;
    void OnClosedConnection(const SystemAddress& systemAddress, RakNetGUID rakNetGUID,
                            PI2_LostConnectionReason lostConnectionReason) override;
    void OnRakPeerShutdown() override;
    // Sets still open end with the peer they came through.
    void OnDetach() override { OnRakPeerShutdown(); }

private:
    struct Receive;
    struct Outgoing;
    void OnHeader(Packet* packet);
    void OnFilePart(Packet* packet);
    void Finish(uint16_t setId);
    // Ends a set its sender broke the bounds of, removing the files it wrote and the folders it
    // made for them.
    void Refuse(uint16_t setId, const char* why);
    // Ends a set that will not complete and tells its handler.
    void Fail(uint16_t setId, FileListTransferCBInterface::DownloadFailedStruct::Cause cause, const std::string& why);
    void EndStalledReceives();
    void SendParts();
    // Reads and sends the set's next part; the bytes handed to the peer.
    uint32_t SendNextPart(Outgoing& set);

    std::map<uint16_t, std::unique_ptr<Receive>> mReceives;
    std::vector<std::unique_ptr<Outgoing>> mSends;  // in the order they were asked for
    std::map<RakNetGUID, uint64_t> mPartsQueuedThrough;
    std::vector<char> mPartBuffer;                  // a part's frame; kept while sets are on their way out
    ZippedFolderWrites mZipWrites;                  // received files not yet in their archives
    IncrementalReadInterface* mReader = nullptr;
    uint32_t mChunkSize = kDefaultChunkSize;
    uint32_t mReceiveTimeoutMs = kDefaultReceiveTimeoutMs;
    uint32_t mReceiveMinBytes = kDefaultReceiveMinBytes;
    Time mLastStallCheck = 0;
    uint16_t mNextSetId = 0;
};

// The request for a folder's changes and the host's answer to it. The host serves a peer its
// filter admits, each offered set once (until the folder is offered again or the peer leaves),
// and starts sets at a bounded rate: a request beyond it waits its turn. A folder whose listing
// breaks FileSetBounds is not served at all (one line says why): every client would refuse it,
// after the whole download. Every request of an admitted peer that it does not serve is answered
// with a refusal, so that no client waits for a set that will not come.
class DirectoryDeltaTransfer : public PluginInterface2 {
public:
    using RequestFilter = std::function<bool(const RakNetGUID& requester)>;
    // Sets started per second, and at most at once after a quiet while.
    static constexpr uint32_t kSetStartsPerSecond = 4;
    static constexpr uint32_t kSetStartBurst = 8;

    explicit DirectoryDeltaTransfer(FileListTransfer& transfer) : mTransfer(transfer) {}

    void SetApplicationDirectory(const std::string& directory) { mApplicationDirectory = directory; }
    const std::string& GetApplicationDirectory() const { return mApplicationDirectory; }
    // Who may ask: a request from a peer the filter refuses is ignored. Without one, anyone.
    void SetRequestFilter(RequestFilter filter) { mFilter = std::move(filter); }
    // Offers the subfolder to the peers that may ask, each once; the number of files it holds now
    // (0 when they break the bounds of a set: then requests for it are refused). Its list is
    // kept, so that each request hashes again only the files changed since (FileList's stamps).
    uint32_t AddUploadsFromSubdirectory(const std::string& subdirectory);
    void ClearUploads() { mUploads.clear(); }
    // Asks the host for the subfolder's files that the output subfolder lacks or holds otherwise.
    // The set id, or kInvalidFileListSetId when the host is not connected.
    uint16_t DownloadFromSubdirectory(const std::string& subdirectory, const std::string& outputSubdirectory,
                                      bool prependAppDirToOutputSubdir, const SystemAddress& host,
                                      FileListTransferCBInterface* handler, PacketPriority priority,
                                      char orderingChannel, FileListProgress* progress);
    size_t GetWaitingRequests() const { return mWaiting.size(); }

    PluginReceiveResult OnReceive(Packet* packet) override;
    void Update() override { StartWaitingSets(); }
    void OnClosedConnection(const SystemAddress& systemAddress, RakNetGUID rakNetGUID,
                            PI2_LostConnectionReason lostConnectionReason) override;
    // Requests wait for the peer they came through only.
    void OnRakPeerShutdown() override { mWaiting.clear(); }
    void OnDetach() override { mWaiting.clear(); }

private:
    struct Upload {
        FileList list;                // the folder's last listing
        std::set<RakNetGUID> served;  // the peers that asked for it since it was offered
        std::string breach;           // how its listing broke the bounds of a set; empty when it did not
    };
    struct Request {
        RakNetGUID requester;
        uint16_t setId = 0;
        std::string subdirectory;
        std::map<std::string, std::pair<uint32_t, uint32_t>> held;  // name: size, hash
    };
    void OnDownloadRequest(Packet* packet, bool admitted);
    // Answers the request with a refusal and says why in the log.
    void Refuse(const Request& request, const std::string& why);
    void StartWaitingSets();
    void Serve(Request& request);
    // Whether the folder's new listing keeps to the bounds of a set; refuses it with one line if not.
    static bool KeepsToBounds(const std::string& subdirectory, Upload& upload);

    FileListTransfer& mTransfer;
    std::string mApplicationDirectory;
    std::map<std::string, Upload> mUploads;  // the offered folders
    RequestFilter mFilter;
    std::deque<Request> mWaiting;  // requests admitted, in order of arrival
    double mStartTokens = kSetStartBurst;
    uint64_t mLastRefillMs = 0;
};

}  // namespace RakNet
