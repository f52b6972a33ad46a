#include <arpa/inet.h>
#include <enet/enet.h>
#include <linux/filter.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "systemlib/logger.h"
#include "transport/datagramsocket.h"
#include "transport/rakpeer.h"

namespace RakNet {
namespace {

// Room for bursts of datagrams while the network thread is busy. Receiving gets more: a link to
// this machine sends as much ahead as the receiving buffer holds (RakPeer's loopback window).
// The kernel grants at most its own limit (net.core.rmem_max).
constexpr int kSendBufferBytes = 256 * 1024;
constexpr int kReceiveBufferBytes = 2 * 1024 * 1024;

// The connection layer reads datagrams into a buffer of its largest size and fails its whole
// pass on a longer one without telling whose it was. The kernel drops such datagrams instead
// (the filter sees the UDP header and the payload), so they cost nothing and log nothing.
void DropDatagramsLongerThanTheLinkReads(int fd) {
    constexpr uint32_t kLongest = 8 + ENET_PROTOCOL_MAXIMUM_MTU;
    sock_filter code[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_LEN, 0),
        BPF_JUMP(BPF_JMP | BPF_JGT | BPF_K, kLongest, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, 0),
        BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFFu),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
    if (::setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) != 0)
        LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Cannot filter oversized datagrams: errno %d", errno);
}

// What every socket of the peer gets: its buffers, and the filter above.
void SetBuffers(int fd) {
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBufferBytes, sizeof kReceiveBufferBytes);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSendBufferBytes, sizeof kSendBufferBytes);
    DropDatagramsLongerThanTheLinkReads(fd);
}

// A link's socket shares the peer's port with it: the kernel lets a socket bind a port that others
// hold only when all of them allow it (SO_REUSEPORT) and belong to the same user, and hands a
// datagram to the socket connected to its sender ahead of the unconnected one. The peer's socket
// allows it only once it is bound, so that it never joins another program's group: a second
// server on the same port still finds it in use. A program of the same user that asks for the
// port with SO_REUSEPORT set is let in, and shares the strangers' datagrams (not the links').
class UdpSocket final : public DatagramSocket {
public:
    ~UdpSocket() override = default;  // the descriptor belongs to the connection layer once opened

    StartupResult Open(const SocketDescriptor& descriptor) override {
        if (descriptor.socketFamily != AF_INET) return SOCKET_FAMILY_NOT_SUPPORTED;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(descriptor.port);
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (descriptor.hostAddress[0] != '\0') {
            SystemAddress host;
            if (!host.FromStringExplicitPort(descriptor.hostAddress, descriptor.port)) return SOCKET_FAILED_TO_BIND;
            address.sin_addr.s_addr = host.address;
        }
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return STARTUP_OTHER_FAILURE;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        SetBuffers(fd);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int error = errno;
            ::close(fd);
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Cannot bind UDP port %u: errno %d", unsigned{descriptor.port},
                error);
            return error == EADDRINUSE ? SOCKET_PORT_ALREADY_IN_USE : SOCKET_FAILED_TO_BIND;
        }
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        socklen_t size = sizeof address;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
        mBound = SystemAddress::FromSockaddr(address);
        mFd = fd;
        return RAKNET_STARTED;
    }

    int Descriptor() const override { return mFd; }
    SystemAddress BoundAddress() const override { return mBound; }

    bool SendTo(const SystemAddress& target, const void* data, size_t length) override {
        if (mFd < 0) return false;
        sockaddr_in address{};
        target.ToSockaddr(address);
        const ssize_t sent =
            ::sendto(mFd, data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address), sizeof address);
        return sent == static_cast<ssize_t>(length);
    }

    int OpenConnected(const SystemAddress& remote) override {
        if (mFd < 0) return -1;
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) return -1;
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        SetBuffers(fd);
        sockaddr_in here{}, there{};
        mBound.ToSockaddr(here);
        remote.ToSockaddr(there);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&here), sizeof here) != 0 ||
            ::connect(fd, reinterpret_cast<const sockaddr*>(&there), sizeof there) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    }

private:
    int mFd = -1;
    SystemAddress mBound;
};

}  // namespace

std::unique_ptr<DatagramSocket> MakeUdpSocket() { return std::make_unique<UdpSocket>(); }

}  // namespace RakNet
