// What the network manager reports about a hosted game: the dedicated server's chat log, its
// status lines for a hosting backend and the session's statistics text.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>

#include "networklib/networklog.h"
#include "networklib/networkmanager.h"
#include "simlib/commandlineoptions.h"
#include "systemlib/logger.h"
#include "systemlib/persistentstorage.h"
#include "systemlib/timer.h"
#include "transport/rakpeer.h"

namespace {

constexpr const char* kChatLogName = "server_chat_log";
// A formatted status line is cut to this many characters.
constexpr size_t kStatusLineLimit = 255;

}  // namespace

// Opens the chat log of a dedicated server and makes it the process's chat logger. The earlier log
// is backed up before OpenFile takes the same name, and the time stamp starts the period that
// BackupLogsOnSave measures.
void cNetworkManager::OpenChatLog() {
    if (!mDedicated) return;
    const CommandLineOptions& options = GetCommandLineOptions();
    const std::string shard = PersistentStorage::GetShardFolder();
    GetTimeStamp(mLogBackupStamp);
    if (options.backupLogCount != 0) BackupLogFile(shard.c_str(), kChatLogName, options.backupLogCount);
    mChatLog = std::make_unique<Logger>();
    mChatLog->SetStdoutEnabled(false);
    mChatLog->OpenFile((shard + kChatLogName).c_str());
    const std::string secondary = PersistentStorage::GetSecondaryLogPath(options.secondaryLogPrefix, kChatLogName);
    if (!secondary.empty()) mChatLog->OpenSecondaryFile(secondary);
    // This hands out a plain pointer while mChatLog keeps ownership, so CloseChatLog has to
    // withdraw it before the logger is destroyed.
    SetChatLogger(mChatLog.get());
}

void cNetworkManager::CloseChatLog() {
    if (!mChatLog) return;
    PersistentStorage::StoreChatLogInArchive();
    // Another logger may have been set since; only our own is withdrawn.
    if (GetChatLogger() == mChatLog.get()) SetChatLogger(nullptr);
    mChatLog.reset();
}

// Saves may come often, so backups are spaced by the period in seconds. With a period of 600, a
// save 599 seconds after the last backup does nothing, while one at 600 backs up both logs and
// restarts the wait.
void cNetworkManager::BackupLogsOnSave() {
    if (!mDedicated) return;
    const CommandLineOptions& options = GetCommandLineOptions();
    if (options.backupLogCount == 0 || options.backupLogPeriod == 0) return;
    if (GetSecondsSince(mLogBackupStamp) < static_cast<float>(options.backupLogPeriod)) return;
    GetTimeStamp(mLogBackupStamp);
    const std::string shard = PersistentStorage::GetShardFolder();
    BackupLogFile(shard.c_str(), "server_log", options.backupLogCount);
    BackupLogFile(shard.c_str(), kChatLogName, options.backupLogCount);
}

void cNetworkManager::SendMessageToBackend(const std::string& line) const {
    // This platform has no channel to a backend: the line is only logged.
    if (mCommandLine.cloudServer) NET_LOG("%s", line.c_str());
}

void cNetworkManager::SendMessageToBackendF(const char* format, ...) const {
    char line[kStatusLineLimit + 1];
    va_list args;
    va_start(args, format);
    // The size includes the terminating null, so a longer line is cut but still ends properly.
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    SendMessageToBackend(line);
}

// Meant to be called repeatedly: each call returns quietly until the world is loaded and the game
// is running, and the latch is set only after the line went out.
void cNetworkManager::SendReadyLineOnce() {
    if (mReadyLineSent || !mCommandLine.cloudServer || !mIsServer || !mWorldLoaded || mConnectionState != kInGame)
        return;
    if (mCommandLine.storeNetworkServer) {
        // Players reach a store-networked server by its store identity: none yet, ask next frame.
        const NetID self = mPunchthrough.GetLocalNetID();
        if (self.GetKind() != NetID::STEAM) return;
        SendMessageToBackendF("GLR_Master_Ready|%hu|%" PRIu64, GetExternalPort(), self.GetSteamID());
    } else {
        // Without store networking players connect by port alone, so the line carries the
        // configured server port and no identity.
        SendMessageToBackendF("GLR_Master_Ready|%hu", mServerPort);
    }
    mReadyLineSent = true;
}

std::string cNetworkManager::GetNetworkStatisticsText() const {
    if (!mPeer || !mInNetworkGame) return "Disconnected";
    std::string text;
    char line[256];
    const std::string user = GetLocalUserID();
    if (!user.empty()) text += "UserID: " + user + "\n";
    // Only a client with a known host has a ping to report; a server would be measuring itself.
    if (mGameInfo.mHostGUID.IsAssigned() && !mIsServer) {
        std::snprintf(line, sizeof line, "Ping: (last)%3i (average)%3i\n", mPeer->GetLastPing(mGameInfo.mHostGUID),
                      mPeer->GetAveragePing(mGameInfo.mHostGUID));
        text += line;
    }
    // The count is right-aligned to eight characters, so 42 is preceded by six spaces.
    std::snprintf(line, sizeof line, "%8u :Total Network Entities\n",
                  static_cast<unsigned>(mReplicaManager->GetReplicaCount()));
    text += line;
    std::snprintf(line, sizeof line, "%u/%u :Players\n", static_cast<unsigned>(GetPlayerCount()),
                  static_cast<unsigned>(mMaxPlayers));
    text += line;
    return text;
}
