/*
 * Builds and parses the two offline datagrams of the connection handshake, plus the one-byte
 * acceptance sent once the link is up. Both datagrams start with an identifier and the offline
 * marker, which IsHello tests before the readers decode the fields behind them. The Write and Read
 * overloads mirror each other field by field, so a change of order or width in one must be made in
 * the other. MakeProof computes the value a Proof carries, and ProofMatches compares two such
 * values. No state is kept between calls.
 */
#include "transport/hello.h"

#include <cstring>

#include "transport/bitstream.h"
#include "transport/offlinemessages.h"
#include "util/hmacsha256.h"

namespace RakNet::hello {
namespace {

constexpr uint8_t kAccepted = 3;

std::vector<uint8_t> Bytes(const BitStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

void WriteHeader(BitStream& out, MessageID id, uint64_t cookie) {
    out.Write(id);
    out.WriteAlignedBytes(offline::kMarker, offline::kMarkerSize);
    out.Write(cookie);
}

void WriteAddress(BitStream& out, const SystemAddress& address) {
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(&address.address), 4);  // already network order
    out.Write(address.port);
}

bool ReadAddress(BitStream& in, SystemAddress& address) {
    uint32_t raw = 0;
    uint16_t port = 0;
    if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(&raw), 4) || !in.Read(port)) return false;
    // Reached only after both reads succeed, so a truncated input leaves address as it was.
    address = SystemAddress();
    address.address = raw;
    address.port = port;
    return true;
}

BitStream View(const uint8_t* data, size_t length) {
    // Bits are counted in 32 bits: a length above 536870911 bytes would wrap when multiplied by 8,
    // so it becomes an empty view.
    return BitStream::ReadOnlyView(data, length > (UINT32_MAX >> 3) ? 0 : static_cast<BitSize_t>(length * 8));
}

constexpr size_t kHeader = 1 + offline::kMarkerSize;

// The identifier and the marker say whose message it is.
bool IsHello(const uint8_t* data, size_t length, MessageID id) {
    // The length is tested before any byte is read, so an empty or short datagram is rejected
    // without touching data beyond its end.
    return data && length >= kHeader && data[0] == id && std::memcmp(data + 1, offline::kMarker, offline::kMarkerSize) == 0;
}

}  // namespace

std::vector<uint8_t> Write(const Proof& proof) {
    BitStream out;
    WriteHeader(out, ID_OPEN_CONNECTION_REQUEST_2, proof.cookie);
    // Copied as raw bytes here and in Read, so the id keeps its memory order whatever the host's
    // byte order.
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(&proof.attempt), 4);
    out.Write(proof.version);
    out.Write(proof.clientGuid);
    out.WriteAlignedBytes(proof.proof, kProofSize);
    WriteAddress(out, proof.serverAsSeen);
    return Bytes(out);
}

size_t Write(const Verdict& verdict, uint8_t out[kVerdictSize]) {
    // Written in place: every proof with its cookie is answered, and the answer costs no allocation.
    out[0] = ID_OPEN_CONNECTION_REPLY_2;
    std::memcpy(out + 1, offline::kMarker, offline::kMarkerSize);
    uint8_t* p = out + kHeader;
    // Highest byte first, since Read takes this field back through BitStream; the port below is
    // split the same way, 0x1F90 giving 0x1F then 0x90.
    for (int i = 0; i < 8; ++i) *p++ = static_cast<uint8_t>(verdict.cookie >> (56 - 8 * i));
    *p++ = verdict.refusal;
    std::memcpy(p, &verdict.clientAsSeen.address, 4);  // already network order
    p[4] = static_cast<uint8_t>(verdict.clientAsSeen.port >> 8);
    p[5] = static_cast<uint8_t>(verdict.clientAsSeen.port);
    return kVerdictSize;
}

std::vector<uint8_t> Write(const Verdict& verdict) {
    std::vector<uint8_t> bytes(kVerdictSize);
    Write(verdict, bytes.data());
    return bytes;
}

ReadResult Read(const uint8_t* data, size_t length, Proof& out) {
    if (!IsHello(data, length, ID_OPEN_CONNECTION_REQUEST_2)) return ReadResult::kNotHello;
    BitStream in = View(data + kHeader, length - kHeader);
    Proof read;
    if (!in.Read(read.cookie) || !in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(&read.attempt), 4) ||
        !in.Read(read.version))
        return ReadResult::kMalformed;
    // Must come before the remaining fields are read, as another version may lay them out
    // differently. Only these three members of out are set; the others keep what the caller had.
    if (read.version != kProtocolVersion) {
        out.cookie = read.cookie;
        out.attempt = read.attempt;
        out.version = read.version;
        return ReadResult::kVersionMismatch;
    }
    if (!in.Read(read.clientGuid) || !in.ReadAlignedBytes(read.proof, kProofSize) ||
        !ReadAddress(in, read.serverAsSeen))
        return ReadResult::kMalformed;
    // Assigned whole at the end, so a malformed proof leaves out untouched.
    out = read;
    return ReadResult::kOk;
}

ReadResult Read(const uint8_t* data, size_t length, Verdict& out) {
    if (!IsHello(data, length, ID_OPEN_CONNECTION_REPLY_2)) return ReadResult::kNotHello;
    BitStream in = View(data + kHeader, length - kHeader);
    Verdict read;
    if (!in.Read(read.cookie) || !in.Read(read.refusal) || !ReadAddress(in, read.clientAsSeen))
        return ReadResult::kMalformed;
    out = read;
    return ReadResult::kOk;
}

std::vector<uint8_t> WriteAccepted() { return {kAccepted}; }

bool IsAccepted(const uint8_t* data, size_t length) { return length == 1 && data[0] == kAccepted; }

void MakeProof(std::string_view password, uint64_t cookie, RakNetGUID clientGuid, RakNetGUID serverGuid,
               uint8_t out[kProofSize]) {
    BitStream message;
    const char label[] = "GLR hello proof";
    // The label goes in without its terminating zero, 15 bytes. It keeps this HMAC distinct from
    // the link key's, which is also keyed by the password but starts with another label.
    message.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(label), sizeof label - 1);
    message.Write(cookie);
    message.Write(clientGuid);
    message.Write(serverGuid);
    HmacSha256(password.data(), password.size(), message.GetData(), message.GetNumberOfBytesUsed(), out);
}

bool ProofMatches(const uint8_t expected[kProofSize], const uint8_t given[kProofSize]) {
    uint8_t difference = 0;
    // Differences are gathered over all bytes with no early exit, so the time taken does not tell
    // where the first mismatch lies.
    for (size_t i = 0; i < kProofSize; ++i) difference |= expected[i] ^ given[i];
    return difference == 0;
}

}  // namespace RakNet::hello
