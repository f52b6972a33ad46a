#pragma once
// What the online admission tests share: a host whose account checks joining clients' tokens on
// the fake login service, in one process; the service's scripted answers; links that keep
// reopening with bogus tokens; and players that join and try again as the sample's client does.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../network_fixture.h"
#include "../web_fixture.h"
#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/web/accountclient.h"
#include "networklib/web/steamaccountcommunication.h"
#include "systemlib/persistentstorage.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"

namespace onlineadmissiontest {

using peertest::TestPeer;
using webtest::Service;

// A JSON text as the body of a scripted answer.
inline std::string Reply(int status, const std::string& json, int delayMs = 0) {
    std::string escaped;
    for (char c : json) escaped += c == '"' ? std::string("\\\"") : std::string(1, c);
    return R"({"status": )" + std::to_string(status) + R"(, "delay_ms": )" + std::to_string(delayMs) +
           R"(, "body": ")" + escaped + R"("})";
}

// Only the requests whose body holds the text get the answer (a token picks its answers).
inline std::string For(const std::string& text, const std::string& reply) {
    return R"({"if_body_has": ")" + text + R"(", )" + reply.substr(1);
}

// A client's introduction with the token.
inline void SendIntroduction(TestPeer& peer, const std::string& token) {
    ClientInformation info;
    info.token = token;
    info.userId = "OU_1";  // an online host takes the user id from the token's check
    info.name = "hero";
    RakNet::BitStream message;
    info.Write(message);
    peer.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, RakNet::AddressOrGUID(), true);
}

// Links introduced with a bogus token, each opened again (a fresh peer) once the host closes it,
// frame by frame: from the same address, or each time from the next address of a pool; as soon as
// the host closes it, or a second later from the same address when it was told to try again (as
// a player waits), and never sooner than the pace after its last opening. Or, with primers, two
// kinds of link: primers, each opening from the pool's next address to have it told to try again
// (whatever the host says, it takes the next), and holders, which open only from addresses that
// were told so a second before.
class ReopenedLinks {
public:
    struct Shape {
        bool rotate = false;
        bool waitWhenTold = false;
        std::chrono::milliseconds pace{0};
        // Refused for its token, a link waits this long before its next address comes: once a
        // waiting link has taken the place its check left, the new address is told to try again.
        std::chrono::milliseconds afterRefusal{0};
        // The first links are primers, the others holders.
        size_t primers = 0;
    };
    // One link from each address.
    ReopenedLinks(const std::vector<std::string>& addresses, uint16_t port) : mPort(port) {
        for (const std::string& address : addresses) mLinks.push_back(Link{address, nullptr, {}});
    }
    // links links from the pool's addresses.
    ReopenedLinks(size_t links, std::vector<std::string> pool, uint16_t port, Shape shape)
        : mPort(port), mShape(shape), mPool(std::move(pool)) {
        for (size_t i = 0; i < links; ++i) {
            const bool holder = shape.primers != 0 && i >= shape.primers;
            mLinks.push_back(Link{holder ? std::string() : mPool[mNext++ % mPool.size()], nullptr, {}, holder});
        }
    }
    void Step() {
        const auto now = std::chrono::steady_clock::now();
        for (Link& link : mLinks) {
            if (!link.peer) {
                if (now < link.next) continue;
                if (link.holder && link.address.empty()) {
                    if (mPrimed.empty() || now - mPrimed.front().second < std::chrono::seconds(1)) continue;
                    link.address = mPrimed.front().first;
                    mPrimed.pop_front();
                }
                link.peer = std::make_unique<TestPeer>(8, 16, link.address.c_str());
                link.peer->peer.Connect("127.0.0.1", mPort, nullptr, 0);
                link.next = now + mShape.pace;
                ++mOpened;
                continue;
            }
            link.peer->Drain();
            bool closed = false, told = false;
            for (const peertest::Received& r : link.peer->log) {
                if (r.id == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) SendIntroduction(*link.peer, "gst-bogus");
                if (r.closed || r.id == RakNet::ID_CONNECTION_ATTEMPT_FAILED) closed = true;
                told |= r.closed && r.id == ID_GLR_INCOMING_CONNECTIONS_DISABLED;
            }
            link.peer->log.clear();
            if (!closed) continue;
            link.peer.reset();
            if (mShape.primers != 0) {
                if (told && !link.holder) mPrimed.emplace_back(link.address, now);
                link.address = link.holder ? std::string() : mPool[mNext++ % mPool.size()];
            } else if (told && mShape.waitWhenTold) {
                link.next = std::max(link.next, now + std::chrono::seconds(1));
            } else if (mShape.rotate) {
                link.address = mPool[mNext++ % mPool.size()];
                link.next = std::max(link.next, now + mShape.afterRefusal);
            }
        }
    }
    int Opened() const { return mOpened; }

private:
    struct Link {
        std::string address;
        std::unique_ptr<TestPeer> peer;
        std::chrono::steady_clock::time_point next;
        bool holder = false;
    };
    uint16_t mPort;
    Shape mShape;
    std::vector<std::string> mPool;
    size_t mNext = 0;
    // Addresses told to try again, and when.
    std::deque<std::pair<std::string, std::chrono::steady_clock::time_point>> mPrimed;
    std::vector<Link> mLinks;
    int mOpened = 0;
};

// Players joining as the sample's client does, each from an address of its own: told to try again,
// a player tries again after 1, 2, 4, then 8 s, until 30 s have passed since its first refusal;
// any other refusal ends its join.
class RetryingPlayers {
public:
    using Clock = std::chrono::steady_clock;
    struct Player {
        std::string address, token;
        std::unique_ptr<TestPeer> peer;
        Clock::time_point nextTry, firstRefusal;
        std::chrono::seconds wait{1};
        bool admitted = false, gaveUp = false;
        double admittedAfter = 0;  // seconds from the start
        int tries = 0;
        uint8_t refusal = 0;  // a reason other than the one to try again on
    };

    // Player i joins from address i with token i, from a second after the start on.
    RetryingPlayers(const std::vector<std::string>& addresses, const std::vector<std::string>& tokens, uint16_t port)
        : mPort(port), mStart(Clock::now()) {
        for (size_t i = 0; i < addresses.size(); ++i) {
            Player player;
            player.address = addresses[i];
            player.token = tokens[i];
            player.nextTry = mStart + std::chrono::seconds(1);
            players.push_back(std::move(player));
        }
    }
    void Step() {
        const auto now = Clock::now();
        for (Player& player : players) {
            if (player.admitted || player.refusal || player.gaveUp) continue;
            if (!player.peer) {
                if (now < player.nextTry) continue;
                player.peer = std::make_unique<TestPeer>(8, 16, player.address.c_str());
                player.peer->peer.Connect("127.0.0.1", mPort, nullptr, 0);
                ++player.tries;
                continue;
            }
            player.peer->Drain();
            for (const peertest::Received& r : player.peer->log) {
                if (r.id == RakNet::ID_CONNECTION_REQUEST_ACCEPTED) SendIntroduction(*player.peer, player.token);
                if (r.id == ID_GLR_HANDSHAKE_SERVER_INFO && !player.admitted) {
                    player.admitted = true;
                    player.admittedAfter = std::chrono::duration<double>(now - mStart).count();
                }
                if (!r.closed) continue;
                if (r.id != ID_GLR_INCOMING_CONNECTIONS_DISABLED) player.refusal = r.id;
                if (player.tries == 1) player.firstRefusal = now;
                player.gaveUp = now - player.firstRefusal >= std::chrono::seconds(30);
                player.peer.reset();
                player.nextTry = now + player.wait;
                player.wait = std::min(player.wait * 2, std::chrono::seconds(8));
                break;
            }
            if (player.peer) player.peer->log.clear();
        }
    }
    bool Done() const {
        return std::all_of(players.begin(), players.end(),
                           [](const Player& p) { return p.admitted || p.refusal || p.gaveUp; });
    }
    size_t Admitted() const {
        return std::count_if(players.begin(), players.end(), [](const Player& p) { return p.admitted; });
    }

    std::vector<Player> players;

private:
    uint16_t mPort;
    Clock::time_point mStart;
};

class OnlineAdmission : public webtest::WebServicesTest {
protected:
    OnlineAdmission() {
        PersistentStorage::ResetState();
        PersistentStorage::SetStorageRoot(root.Path());
    }
    ~OnlineAdmission() override {
        if (net) net->ShutdownNetwork(false);
        cNetworkManager::SetInstance(nullptr);
        net.reset();
        GetAccountClient().LogOut();
        PersistentStorage::ResetState();
    }
    void Frame() {
        if (net) net->Update(0.01);
        GetHttpClient().Update();
        GetAccountClient().Update(0.0f);
    }
    bool Pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return webtest::PumpUntil([&] { Frame(); }, done, limit);
    }

    // An online host whose account is "QU_host", its world loaded.
    void Host() {
        GetAccountClient().SetLoggedIn("QU_host", "host-session");
        net = std::make_unique<cNetworkManager>(nettest::HostOnFreePort());
        cNetworkManager::SetInstance(net.get());
        net->GetPortMapper().SetDiscovery([](int) -> UPNPDev* { return nullptr; });
        net->SetGame(&shell);
        net->SetOnlineMode(true);
        ASSERT_TRUE(net->IsOnline());
        ASSERT_TRUE(net->StartServer());
        net->NotifyLoadingState(cNetworkManager::kDoneLoading, "", nullptr);
        net->DoneLoadingMap();
    }
    // Connects the peer (to the host, or through a relay on viaPort) and introduces it with the
    // token.
    bool Introduce(TestPeer& peer, const std::string& token, uint16_t viaPort = 0) {
        const uint16_t port = viaPort ? viaPort : net->GetGameInfo().mHostAddress.GetPort();
        peertest::Received accepted;
        if (peer.peer.Connect("127.0.0.1", port, nullptr, 0) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
        if (!Pump([&] { return peer.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &accepted, {}); })) return false;
        SendIntroduction(peer, token);
        return true;
    }
    // Connects the peer and introduces it with the token; the host's first word about it, within
    // the limit.
    uint8_t Join(TestPeer& peer, const std::string& token, uint16_t viaPort = 0,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        if (!Introduce(peer, token, viaPort)) return 0;
        uint8_t answer = 0;
        // The listing, or the reason the host closed the connection with.
        Pump(
            [&] {
                peer.Drain();
                for (const peertest::Received& r : peer.log)
                    if (r.id == ID_GLR_HANDSHAKE_SERVER_INFO || r.closed) answer = r.id;
                return answer != 0;
            },
            limit);
        return answer;
    }

    // The requests to the path (an online process also asks the lobby for its regions).
    static std::vector<testsupport::FakeWebService::Request> Requests(const std::string& path) {
        std::vector<testsupport::FakeWebService::Request> found;
        for (auto& request : Service().Requests())
            if (request.path == path) found.push_back(request);
        return found;
    }

    testsupport::TempDir root;
    testsupport::LogCapture log;
    nettest::RecordingShell shell;
    std::unique_ptr<cNetworkManager> net;
};
}  // namespace onlineadmissiontest
