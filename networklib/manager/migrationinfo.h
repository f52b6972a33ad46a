#pragma once
// A client's move to another world of its cluster: requested by the shard manager (1), armed
// when the current server announces its silent disconnect (2), and handed to the scripts'
// "MigrateToServer" (3). The loss of the old server's connection is no failure meanwhile.
#include <cstdint>
#include <string>

#include "transport/netid.h"
#include "transport/raknettypes.h"

class cMigrationInfo {
public:
    enum State : int32_t { kNone = 0, kRequested = 1, kSilentDisconnect = 2, kScriptsTold = 3 };

    void Clear() { *this = cMigrationInfo(); }
    bool IsActive() const { return mState != kNone; }
    // Armed with somewhere to go: an address or a destination NetID.
    bool HasDestination() const { return !mAddress.empty() || !mNetID.IsEmpty(); }

    int32_t mState = kNone;
    std::string mAddress;
    uint16_t mPort = 0;
    std::string mPassword;
    // The server that announced the silent disconnect.
    RakNet::RakNetGUID mOldServer;
    NetID mNetID;
};
