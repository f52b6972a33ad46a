#include "transport/hello.h"

#include <cstring>

#include "transport/bitstream.h"
#include "util/hmacsha256.h"

namespace RakNet::hello {
namespace {

constexpr uint8_t kMagic[4] = {'G', 'L', 'R', 'H'};

std::vector<uint8_t> Bytes(const BitStream& stream) {
    return std::vector<uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

void WriteHeader(BitStream& out, Kind kind, uint32_t version) {
    out.Write(static_cast<uint8_t>(kind));
    out.WriteAlignedBytes(kMagic, sizeof kMagic);
    out.Write(version);
}

void WriteAddress(BitStream& out, const SystemAddress& address) {
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(&address.address), 4);  // already network order
    out.Write(address.port);
}

bool ReadAddress(BitStream& in, SystemAddress& address) {
    uint32_t raw = 0;
    uint16_t port = 0;
    if (!in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(&raw), 4) || !in.Read(port)) return false;
    address = SystemAddress();
    address.address = raw;
    address.port = port;
    return true;
}

// Kind, magic and version; the version is returned so that a mismatch can be told apart.
ReadResult ReadHeader(BitStream& in, Kind kind, uint32_t& version) {
    uint8_t readKind = 0;
    uint8_t magic[4] = {};
    if (!in.Read(readKind) || readKind != kind) return ReadResult::kMalformed;
    if (!in.ReadAlignedBytes(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
        return ReadResult::kMalformed;
    if (!in.Read(version)) return ReadResult::kMalformed;
    return version == kProtocolVersion ? ReadResult::kOk : ReadResult::kVersionMismatch;
}

BitStream View(const uint8_t* data, size_t length) {
    return BitStream::ReadOnlyView(data, length > (UINT32_MAX >> 3) ? 0 : static_cast<BitSize_t>(length * 8));
}

}  // namespace

std::vector<uint8_t> Write(const Challenge& challenge) {
    BitStream out;
    WriteHeader(out, kChallenge, challenge.version);
    out.Write(challenge.serverGuid);
    out.WriteAlignedBytes(challenge.nonce, kNonceSize);
    WriteAddress(out, challenge.clientAsSeen);
    return Bytes(out);
}

std::vector<uint8_t> Write(const Proof& proof) {
    BitStream out;
    WriteHeader(out, kProof, proof.version);
    out.Write(proof.clientGuid);
    out.WriteAlignedBytes(proof.proof, kProofSize);
    WriteAddress(out, proof.serverAsSeen);
    return Bytes(out);
}

std::vector<uint8_t> WriteAccepted() { return {kAccepted}; }

ReadResult Read(const uint8_t* data, size_t length, Challenge& out) {
    BitStream in = View(data, length);
    Challenge read;
    if (const ReadResult header = ReadHeader(in, kChallenge, read.version); header != ReadResult::kOk) return header;
    if (!in.Read(read.serverGuid) || !in.ReadAlignedBytes(read.nonce, kNonceSize) ||
        !ReadAddress(in, read.clientAsSeen))
        return ReadResult::kMalformed;
    out = read;
    return ReadResult::kOk;
}

ReadResult Read(const uint8_t* data, size_t length, Proof& out) {
    BitStream in = View(data, length);
    Proof read;
    if (const ReadResult header = ReadHeader(in, kProof, read.version); header != ReadResult::kOk) return header;
    if (!in.Read(read.clientGuid) || !in.ReadAlignedBytes(read.proof, kProofSize) ||
        !ReadAddress(in, read.serverAsSeen))
        return ReadResult::kMalformed;
    out = read;
    return ReadResult::kOk;
}

bool IsAccepted(const uint8_t* data, size_t length) { return length == 1 && data[0] == kAccepted; }

void MakeProof(std::string_view password, const uint8_t nonce[kNonceSize], RakNetGUID clientGuid, RakNetGUID serverGuid,
               uint8_t out[kProofSize]) {
    BitStream message;
    const char label[] = "GLR hello proof";
    message.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(label), sizeof label - 1);
    message.WriteAlignedBytes(nonce, kNonceSize);
    message.Write(clientGuid);
    message.Write(serverGuid);
    HmacSha256(password.data(), password.size(), message.GetData(), message.GetNumberOfBytesUsed(), out);
}

bool ProofMatches(const uint8_t expected[kProofSize], const uint8_t given[kProofSize]) {
    uint8_t difference = 0;
    for (size_t i = 0; i < kProofSize; ++i) difference |= expected[i] ^ given[i];
    return difference == 0;
}

}  // namespace RakNet::hello
