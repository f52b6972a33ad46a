/*
 * Returns the game record to its state between games, destroying the client objects the map owns.
 */
#include "networklib/manager/networkgameinfo.h"

void cNetworkGameInfo::Reset() {
    mHostGUID = RakNet::UNASSIGNED_RAKNET_GUID;
    mHostAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    mConnectAddress = RakNet::UNASSIGNED_SYSTEM_ADDRESS;
    mClientObjects.clear();
    mPlayerSlotMask = 0;
    mListing = cServerListing();
}
