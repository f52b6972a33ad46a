#pragma once
// The dedicated server's crash dumps: the client's handler (gloamreach/crashhandler.h), with the
// dump named by the world's shard role, "gloamreach_master.dmp" for a master world and
// "gloamreach_caves.dmp" otherwise (a secondary world, or a server without a shard link), and the
// server's own listed mods as the server mods. The handler reads nothing of the shard manager or
// the listing after a fault: the new word and texts are handed to it whenever they change.
#include <cstdint>
#include <string>
#include <vector>

struct ServerModInfo;
class cGame;
class cNetworkManager;

// "master" for the master role, "caves" for every other.
const char* ShardCrashWord(int32_t role);

// Installs the handler: the dump in the product folder, the server log's last lines, the script
// stack of the process network manager's simulation; the shard word of a server without a link.
void InstallServerCrashHandler();

class ServerCrashReport {
public:
    // Frames between two readings of the scripts' client mods (a script call each).
    static constexpr int kClientModInterval = 300;

    ServerCrashReport() = default;
    ~ServerCrashReport();
    ServerCrashReport(const ServerCrashReport&) = delete;
    ServerCrashReport& operator=(const ServerCrashReport&) = delete;

    // Follows the game's network manager: its shard role and its listed server mods reach the
    // handler the moment they change. Until Detach, or the report's end.
    void Attach(cGame& game);
    void Detach();
    // The client mods, read every kClientModInterval frames (the first frame included).
    void Refresh(cGame& game);
    // The role's word and the server mods' text to the handler, when either differs from what it has.
    void Publish(int32_t role, const std::vector<ServerModInfo>& serverMods);

private:
    cNetworkManager* mNetwork = nullptr;
    bool mPublished = false;
    int32_t mRole = 0;
    std::vector<ServerModInfo> mServerMods;
    std::string mClientMods;
    int mFramesToClientMods = 0;
};
