// What the network manager reports: the chat log and the backups of the process's logs, a
// dedicated server's status lines for a hosting backend and the session's statistics text.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "networklib/networklog.h"
#include "networklib/manager/networkmanager.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "transport/rakpeer.h"
#include "transport/statistics.h"

namespace {

// A formatted status line is cut to this many characters.
constexpr size_t kStatusLineLimit = 255;

// Where a process keeps its logs: a dedicated server in its shard's folder, a client in the
// storage root.
struct LogPlace {
    // The folder is joined to the log's name with nothing between them, so it has to end with its
    // separator.
    std::string folder;
    const char* mainLog;
    const char* chatLog;
};
LogPlace GetLogPlace(bool dedicated) {
    if (dedicated) return {PersistentStorage::GetShardFolder(), "server_log", "server_chat_log"};
    return {PersistentStorage::GetStorageRoot(), "client_log", "client_chat_log"};
}

}  // namespace

// The backup comes before the file is opened, while the name still belongs to the last run's chat
// log. The stamp taken here also starts the period that BackupLogsIfDue measures.
void cNetworkManager::OpenChatLog() {
    const CommandLineOptions& options = GetCommandLineOptions();
    const LogPlace place = GetLogPlace(mDedicated);
    GetTimeStamp(mLogBackupStamp);
    if (options.backupLogCount != 0) BackupLogFile(place.folder.c_str(), place.chatLog, options.backupLogCount);
    mChatLog = std::make_unique<Logger>();
    mChatLog->SetStdoutEnabled(false);
    mChatLog->OpenFile((place.folder + place.chatLog).c_str());
    const std::string secondary = PersistentStorage::GetSecondaryLogPath(options.secondaryLogPrefix, place.chatLog);
    if (!secondary.empty()) mChatLog->OpenSecondaryFile(secondary);
    // The global chat logger is a plain pointer to an object this manager owns, so CloseChatLog
    // has to withdraw it before destroying the logger.
    SetChatLogger(mChatLog.get());
}

void cNetworkManager::CloseChatLog() {
    if (!mChatLog) return;
    // A zipped shard folder keeps its chat log inside its archive.
    if (mDedicated) PersistentStorage::StoreChatLogInArchive();
    // The pointer is cleared only if it is still ours, so a logger registered since by someone
    // else stays in place. This must precede the reset, or the global pointer would dangle.
    if (GetChatLogger() == mChatLog.get()) SetChatLogger(nullptr);
    mChatLog.reset();
}

// Either option at 0 turns periodic backups off. The stamp is renewed before the copying, so the
// time the copying takes counts towards the next period.
void cNetworkManager::BackupLogsIfDue() {
    const CommandLineOptions& options = GetCommandLineOptions();
    if (options.backupLogCount == 0 || options.backupLogPeriod == 0) return;
    if (GetSecondsSince(mLogBackupStamp) < static_cast<float>(options.backupLogPeriod)) return;
    GetTimeStamp(mLogBackupStamp);
    const LogPlace place = GetLogPlace(mDedicated);
    BackupLogFile(place.folder.c_str(), place.mainLog, options.backupLogCount);
    BackupLogFile(place.folder.c_str(), place.chatLog, options.backupLogCount);
}

void cNetworkManager::PrintNetwork() const {
    if (mPeer) NET_LOG("Network GUID %s", mPeer->GetMyGUID().ToString().c_str());
    NET_LOG("Number of replicas created by me %u", static_cast<unsigned>(mReplicaManager->GetReplicaCount()));
    if (!mPeer) return;
    // The count goes in as the room in the vector and comes back as the number filled in. If the
    // list cannot be had it is set to 0, so no blank addresses are printed.
    unsigned short count = mPeer->NumberOfConnections();
    std::vector<RakNet::SystemAddress> systems(count);
    if (count > 0 && !mPeer->GetConnectionList(systems.data(), &count)) count = 0;
    NET_LOG("Number of connections %u", static_cast<unsigned>(count));
    for (unsigned short i = 0; i < count; ++i) NET_LOG("System: %s", systems[i].ToString(true, ':').c_str());
}

// Can be called repeatedly: the connection is tried once, even if the variable was not set then,
// while the reader is started by a later call once there is a game.
void cNetworkManager::StartCloudServerChannel() {
    if (!mDedicated || !mCommandLine.cloudServer) return;
    if (!mBackendConnectTried) {
        mBackendConnectTried = true;
        const char* path = std::getenv(BackendChannel::kSocketVariable);
        if (path && *path && !mBackend.IsWritable()) mBackend.Connect(path);
    }
    // The reader runs the backend's commands in the game: not before there is one.
    if (mGame && !mRemoteCommands->HasHandle()) mRemoteCommands->Start();
}

void cNetworkManager::StopRemoteCommandInterface() { mRemoteCommands->Join(); }

// A line the channel does not take goes to the log instead, followed by a note. Without the cloud
// server option nothing is sent or logged.
void cNetworkManager::SendMessageToBackend(const std::string& line) const {
    if (!mCommandLine.cloudServer) return;
    // Status lines go out from the main thread only; the channel's lock keeps them whole beside
    // the remote command interface's replies.
    if (mBackend.WriteLine(line)) return;
    NET_LOG("%s", line.c_str());
    NET_LOG("SendMessageToBackend is not implemented on this platform. Only available on linux.");
}

void cNetworkManager::PrintRemote(std::string_view text) { mBackend.Write(text); }

void cNetworkManager::SendMessageToBackendF(const char* format, ...) const {
    // The extra byte is for the terminator. vsnprintf cuts a longer line and still terminates it,
    // so the conversion to a string in the call below is sound.
    char line[kStatusLineLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    SendMessageToBackend(line);
}

// Each early return leaves the mark unset, so a later call tries again. The mark is set after the
// line has been handed over, which happens once.
void cNetworkManager::SendReadyLineOnce() {
    if (mReadyLineSent || !mCommandLine.cloudServer || !mIsServer || !mWorldLoaded || mConnectionState != kInGame)
        return;
    if (mCommandLine.storeNetworkServer) {
        // Players reach a store-networked server by its store identity: none yet, ask next frame.
        const NetID self = mPunchthrough.GetLocalNetID();
        if (self.GetKind() != NetID::STEAM) return;
        // The port is the one players use from outside: the command line's external port, or the
        // bound one if any free port was asked for. With port 11000 the line starts
        // "GLR_Master_Ready|11000|".
        SendMessageToBackendF("GLR_Master_Ready|%hu|%" PRIu64, GetExternalPort(), self.GetSteamID());
    } else {
        SendMessageToBackendF("GLR_Master_Ready|%hu", mServerPort);
    }
    mReadyLineSent = true;
}

// Works from the given figures alone, without touching the manager; GetNetworkStatisticsText
// gathers them. A single buffer is reused, so each piece is appended before the next is formatted.
std::string FormatNetworkStatistics(const NetworkStatisticsLines& lines) {
    std::string text;
    char line[256];
    if (!lines.userId.empty()) text += "UserID: " + lines.userId + "\n";
    if (lines.hostKnown) {
        std::snprintf(line, sizeof line, "Ping: (last)%3i (average)%3i\n", lines.lastPing, lines.averagePing);
        text += line;
    }
    std::snprintf(line, sizeof line, "%8u :Total Network Entities\n", lines.replicas);
    text += line;
    // The number in brackets is the position in the list. A connection without a name gets nine
    // blanks, the width of the padded name and its space, so the columns stay aligned.
    for (size_t i = 0; i < lines.connections.size(); ++i) {
        const NetworkStatisticsLines::Connection& connection = lines.connections[i];
        if (connection.named)
            std::snprintf(line, sizeof line, "%8s (%2u) %8u :Network Entities\n", connection.name.c_str(),
                          static_cast<unsigned>(i), connection.replicas);
        else
            std::snprintf(line, sizeof line, "         (%2u) %8u :Network Entities\n", static_cast<unsigned>(i),
                          connection.replicas);
        text += line;
    }
    text += RakNet::StatisticsToString(lines.statistics, 1);
    // A limit that is not in force still adds an empty line, so the lines after it keep their
    // places as limits come and go.
    const auto limit = [&](bool limited, uint64_t bytes, const char* name) {
        if (!limited) {
            text += "\n";
            return;
        }
        std::snprintf(line, sizeof line, "%10llu !! %s\n", static_cast<unsigned long long>(bytes), name);
        text += line;
    };
    limit(lines.statistics.isLimitedByCongestionControl, lines.statistics.BPSLimitByCongestionControl,
          "isLimitedByCongestionControl");
    limit(lines.statistics.isLimitedByOutgoingBandwidthLimit, lines.statistics.BPSLimitByOutgoingBandwidthLimit,
          "isLimitedByOutgoingBandwidthLimit");
    std::snprintf(line, sizeof line, "%u/%u :Players\n", lines.players, lines.maxPlayers);
    text += line;
    return text;
}

// "Disconnected" covers no peer, no network game and a peer without statistics. After that, the
// ping is filled in only when the host is known, and the text leaves its line out otherwise.
std::string cNetworkManager::GetNetworkStatisticsText() const {
    if (!mPeer || !mInNetworkGame) return "Disconnected";
    NetworkStatisticsLines lines;
    // The statistics are the connections' summed: without a connection there are none.
    if (!mPeer->GetStatistics(RakNet::UNASSIGNED_SYSTEM_ADDRESS, &lines.statistics)) return "Disconnected";
    lines.userId = GetLocalUserID();
    lines.hostKnown = mGameInfo.mHostGUID.IsAssigned();
    if (lines.hostKnown) {
        lines.lastPing = mPeer->GetLastPing(mGameInfo.mHostGUID);
        lines.averagePing = mPeer->GetAveragePing(mGameInfo.mHostGUID);
    }
    lines.replicas = static_cast<unsigned>(mReplicaManager->GetReplicaCount());
    // Only a server lists its connections one by one. A connection that has no client object yet
    // is still listed, marked as unnamed, so its entities are not lost from the text.
    if (mIsServer) {
        for (const auto& connection : mReplicaManager->GetConnections()) {
            const cNetworkClientObject2* client = GetClientObjectByGUID(connection->GetRakNetGUID());
            lines.connections.push_back({client != nullptr, client ? client->GetListing().GetName() : std::string(),
                                         static_cast<unsigned>(connection->GetHeldCount())});
        }
    }
    // A dedicated server's own entry is nobody, there as on its clients.
    lines.players = static_cast<unsigned>(GetPlayerCount());
    lines.maxPlayers = static_cast<unsigned>(mMaxPlayers);
    return FormatNetworkStatistics(lines);
}
