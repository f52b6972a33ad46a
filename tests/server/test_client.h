#pragma once
// A client of the dedicated server built on the transport, for the tests that play a stranger or
// a player by hand: it connects (with a password), introduces itself, completes the offline
// join (the platform's message, the inventory) and asks the sample's tick through a remote call,
// or stops anywhere on the way, or sends what no client should.
#include <string>

#include <vector>

#include "networklib/messages/clientinformation.h"
#include "networklib/messages/gamemessageids.h"
#include "networklib/inventory/inventorymanager.h"
#include "networklib/messages/networkmessagechannel.h"
#include "transport/bitstream.h"
#include "transport/peer_harness.h"
#include "transport/rakstring.h"
#include "transport/rpc4.h"

namespace servertest {

class TestClient {
public:
    explicit TestClient(const char* source = "127.0.0.1") : mPeer(8, 16, source) {}

    // True once the transport accepted the connection (the password proved).
    bool Connect(unsigned short port, const std::string& password) {
        if (mPeer.ConnectTo(port, password) != RakNet::CONNECTION_ATTEMPT_STARTED) return false;
        peertest::Received accepted;
        if (!mPeer.WaitFor(RakNet::ID_CONNECTION_REQUEST_ACCEPTED, &accepted, kWait)) return false;
        mHost = accepted.guid;
        return true;
    }
    void Introduce(const std::string& userId, const std::string& name) {
        ClientInformation info;
        info.userId = userId;
        info.name = name;
        RakNet::BitStream message;
        info.Write(message);
        Send(message);
    }
    // The offline join after the introduction, up to the host's replica manager being ready; the
    // inventory claims no items and the vanity items' type hashes (two at most).
    bool CompleteJoin(const std::vector<uint32_t>& vanity = {}) {
        if (!mPeer.WaitFor(ID_GLR_HANDSHAKE_SERVER_INFO, nullptr, kWait)) return false;
        SendId(ID_GLR_STEAM_AUTHENTICATION_BLOB);  // offline: the identifier alone
        if (!mPeer.WaitFor(ID_GLR_HANDSHAKE_REQUEST_INVENTORY, nullptr, kWait)) return false;
        RakNet::BitStream inventory;
        inventory.Write(static_cast<uint8_t>(ID_GLR_HANDSHAKE_CLIENT_INVENTORY));
        inventory.Write(false);  // offline
        inventory.WriteBitsFromIntegerRange<uint16_t>(0, 0, cInventoryManager::kMaxSerializedItems);
        inventory.WriteBitsFromIntegerRange<uint8_t>(static_cast<uint8_t>(vanity.size()), 0,
                                                     cInventoryManager::kMaxSerializedVanity);
        if (!vanity.empty()) inventory.AlignWriteToByteBoundary();
        for (const uint32_t hash : vanity) inventory.Write(hash);
        Send(inventory);
        return mPeer.WaitFor(ID_GLR_REPLICA_MGR_READY, nullptr, kWait);
    }
    // The join of a player another world of the cluster sent here: the world has its inventory
    // already and asks for none.
    bool CompleteArrival() {
        if (!mPeer.WaitFor(ID_GLR_HANDSHAKE_SERVER_INFO, nullptr, kWait)) return false;
        SendId(ID_GLR_STEAM_AUTHENTICATION_BLOB);
        return mPeer.WaitFor(ID_GLR_REPLICA_MGR_READY, nullptr, kWait) && !mPeer.Saw(ID_GLR_HANDSHAKE_REQUEST_INVENTORY);
    }
    bool Join(unsigned short port, const std::string& password, const std::string& userId,
              const std::string& name = "hero") {
        if (!Connect(port, password)) return false;
        Introduce(userId, name);
        return CompleteJoin();
    }
    // A remote call to the host of the code (a call the sample knows: 20 asks its tick), with the
    // values' bytes after it.
    void Call(unsigned char code, const std::vector<unsigned char>& values = {}) {
        RakNet::BitStream call;
        RakNet::RPC4::WriteSignalHeader(call, "0");
        call.Write(false);
        call.WriteBits(&code, 7);
        if (!values.empty()) call.WriteAlignedBytes(values.data(), static_cast<RakNet::BitSize_t>(values.size()));
        Send(call);
    }
    // Asks the sample's tick (its remote call 20) and waits for the answer (call 21).
    bool AskTick() {
        Call(20);
        const auto deadline = std::chrono::steady_clock::now() + kWait;
        while (std::chrono::steady_clock::now() < deadline) {
            peertest::Received signal;
            if (!mPeer.WaitFor(RakNet::ID_RPC_SIGNAL, &signal, std::chrono::milliseconds(100))) continue;
            RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(
                signal.bytes.data(), static_cast<RakNet::BitSize_t>(signal.bytes.size() * 8));
            in.SetReadOffset(16);
            RakNet::RakString slot;
            if (!slot.Deserialize(in) || slot.Str() != "2") continue;
            in.AlignReadToByteBoundary();
            bool parity = false;
            unsigned char code = 0;
            if (in.Read(parity) && in.ReadBits(&code, 7) && code == 21) return true;
        }
        return false;
    }
    // A chat line (the client's form of the message channel's slot 21).
    void Say(const std::string& line) {
        RakNet::BitStream say;
        RakNet::RPC4::WriteSignalHeader(say, cNetworkMessageChannel::SlotName(cNetworkMessageChannel::SLOT_SAY));
        RakNet::RakString(line).Serialize(say);
        Send(say);
    }
    // A voice packet naming the speaker, with four voice bytes.
    void Voice(const std::string& speaker) {
        RakNet::BitStream voice;
        voice.Write(static_cast<uint8_t>(ID_GLR_VOICE_PACKET));
        RakNet::RakString(speaker).Serialize(voice);
        voice.Write(uint32_t{0x01020304});
        Send(voice);
    }
    // Asks the host for the files of its "server_temp", holding none of them.
    void AskForFiles(uint16_t set) {
        RakNet::BitStream request;
        request.Write(static_cast<RakNet::MessageID>(RakNet::ID_DDT_DOWNLOAD_REQUEST));
        request.Write(set);
        RakNet::RakString("server_temp").Serialize(request);
        request.Write(uint32_t{0});
        Send(request);
    }
    void Send(const RakNet::BitStream& message) {
        mPeer.peer.Send(&message, RakNet::HIGH_PRIORITY, RakNet::RELIABLE_ORDERED, 0, mHost, false);
    }
    void SendId(uint8_t id) {
        RakNet::BitStream message;
        message.Write(id);
        Send(message);
    }
    bool WaitFor(RakNet::MessageID id, std::chrono::milliseconds limit = kWait) {
        return mPeer.WaitFor(id, nullptr, limit);
    }
    bool Saw(RakNet::MessageID id) { return mPeer.Saw(id); }
    peertest::TestPeer& Peer() { return mPeer; }

private:
    static constexpr std::chrono::milliseconds kWait{60000};
    peertest::TestPeer mPeer;
    RakNet::RakNetGUID mHost;
};

}  // namespace servertest
