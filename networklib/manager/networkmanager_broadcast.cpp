// The hosting tick of a dedicated server that is online: the cloud server's ready line, the
// announcement (the store's own server list, or else the lobby's row) and what the store's game
// server is told about the server and its players. A client that hosts has its running game
// registered in the lobby (the registration itself checks that broadcasting is on).
#include "networklib/manager/networkmanager.h"

void cNetworkManager::UpdateListingBroadcast() {
    if (!mIsServer) return;
    if (!mDedicated) {
        if (mWorldLoaded && mConnectionState == kInGame && !mBrowser.IsBroadcastEnabled()) mBrowser.StartBroadcast();
        return;
    }
    if (mWorldLoaded && mConnectionState == kInGame) {
        SendReadyLineOnce();
        if (mPunchthrough.ShouldAdvertiseServer()) {
            mPunchthrough.AdvertiseServer();
        } else {
            // The row stands while the internet may see the server (internet_broadcasting_enabled,
            // never on a secondary world) and new players may come: a locked server or one closed
            // to newcomers has its row removed, and gets a fresh one when it opens again.
            const bool wanted = mBrowser.IsBroadcasting() && GetAllowNewPlayersToConnect();
            const bool running = mBrowser.IsBroadcastEnabled();
            if (wanted && !running)
                mBrowser.StartBroadcast();
            else if (!wanted && running)
                mBrowser.StopBroadcast();
        }
    }
    mPunchthrough.UpdateServerDetails();
}
