#pragma once
// The peer's datagram side: the socket it opens, the descriptor its connection layer (ENet)
// reads and writes, and the sends of its unconnected messages (pings, pongs, broadcasts). The
// peer opens and addresses the network only through this interface; a stand-in for plain UDP
// (the store's peer-to-peer networking) gives the connection layer a descriptor whose
// datagrams it carries itself, and sends the unconnected messages its own way.
#include <cstddef>
#include <memory>

#include "transport/systemaddress.h"

namespace RakNet {

enum StartupResult : int;
struct SocketDescriptor;

class DatagramSocket {
public:
    virtual ~DatagramSocket() = default;

    // RAKNET_STARTED, or why the socket could not be opened.
    virtual StartupResult Open(const SocketDescriptor& descriptor) = 0;
    // The descriptor the connection layer polls, reads and writes; -1 before Open. The
    // connection layer closes it when it is destroyed.
    virtual int Descriptor() const = 0;
    virtual SystemAddress BoundAddress() const = 0;
    virtual bool SendTo(const SystemAddress& target, const void* data, size_t length) = 0;
    // A socket for one established link: bound where this one is and connected to the other side,
    // so that the kernel queues that side's datagrams there rather than behind everyone else's
    // (-1 when it cannot be had). The caller reads and closes it; sends still leave from this one.
    virtual int OpenConnected(const SystemAddress& remote) { return -1; }
};

// A non-blocking IPv4 UDP socket that may send to broadcast addresses.
std::unique_ptr<DatagramSocket> MakeUdpSocket();

}  // namespace RakNet
