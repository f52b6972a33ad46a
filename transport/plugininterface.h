#pragma once
// A plug-in of the peer: code that sees every received message before the application, runs
// once per receive cycle and hears of connections opening and closing. All calls come from
// RakPeer::Receive, on the thread that calls it, never from the network thread.
#include "transport/packet.h"

namespace RakNet {

class RakPeer;

enum PluginReceiveResult {
    RR_STOP_PROCESSING_AND_DEALLOCATE,  // consumed: the peer frees the packet
    RR_CONTINUE_PROCESSING,             // not for this plug-in: the next one (then the application) sees it
    RR_STOP_PROCESSING,                 // kept: the plug-in frees it later with RakPeer::DeallocatePacket
};

enum PI2_LostConnectionReason {
    LCR_CLOSED_BY_USER,              // this peer closed it
    LCR_DISCONNECTION_NOTIFICATION,  // the other side closed it, with or without a reason
    LCR_CONNECTION_LOST,             // the other side stopped answering
};

class PluginInterface2 {
public:
    virtual ~PluginInterface2() = default;

    virtual void OnAttach() {}
    virtual void OnDetach() {}
    // Once per RakPeer::Receive call, before any packet is handed out.
    virtual void Update() {}
    virtual PluginReceiveResult OnReceive(Packet* packet) { return RR_CONTINUE_PROCESSING; }
    virtual void OnRakPeerStartup() {}
    virtual void OnRakPeerShutdown() {}
    // A connection passed the hello (isIncoming: the other side connected to this one).
    virtual void OnNewConnection(const SystemAddress& systemAddress, RakNetGUID rakNetGUID, bool isIncoming) {}
    // An established connection ended.
    virtual void OnClosedConnection(const SystemAddress& systemAddress, RakNetGUID rakNetGUID,
                                    PI2_LostConnectionReason lostConnectionReason) {}

    // The peer the plug-in is attached to, or null.
    RakPeer* GetRakPeerInterface() const { return mPeer; }

private:
    friend class RakPeer;
    RakPeer* mPeer = nullptr;
};

}  // namespace RakNet
