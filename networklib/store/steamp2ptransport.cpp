/*
 * Owns the one store socket and moves it between peers as a plug-in, creating it on first need.
 */
#include "networklib/store/steamp2ptransport.h"

#include "networklib/store/steamp2psocket.h"
#include "transport/rakpeer.h"

SteamP2PTransport::~SteamP2PTransport() {
    // The peer holds a bare pointer to the socket, so it must let go before the member is
    // destroyed.
    if (mPeer && mSocket) mPeer->DetachPlugin(mSocket.get());
}

void SteamP2PTransport::AttachToPeer(RakNet::RakPeer* peer) {
    if (peer == mPeer) return;
    // A second peer takes the socket from the first.
    if (mPeer && mSocket) mPeer->DetachPlugin(mSocket.get());
    mPeer = peer;
    if (!peer) return;
    if (!mSocket) mSocket = CreateSocket();
    if (mSocket) peer->AttachPlugin(mSocket.get());
}

void SteamP2PTransport::DetachFromPeer() {
    if (mPeer && mSocket) mPeer->DetachPlugin(mSocket.get());
    mPeer = nullptr;
}

RakNet::SystemAddress SteamP2PTransport::GetSystemAddressForNetID(const NetID& netId) {
    // An address can be asked for before any peer is attached.
    if (!mSocket) mSocket = CreateSocket();
    return mSocket ? mSocket->GetSystemAddressForNetID(netId) : RakNet::UNASSIGNED_SYSTEM_ADDRESS;
}
