#pragma once
// The hello that opens every connection, on channel 0 of the link (WIRE.md has the byte
// layout): the accepting side sends a challenge, the connecting side answers with its proof,
// the accepting side accepts or closes the link with the reason.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "transport/raknettypes.h"
#include "transport/systemaddress.h"

namespace RakNet::hello {

// Raised whenever the hello or the messages of the link change shape.
inline constexpr uint32_t kProtocolVersion = 1;

enum Kind : uint8_t { kChallenge = 1, kProof = 2, kAccepted = 3 };

inline constexpr size_t kNonceSize = 16;
inline constexpr size_t kProofSize = 32;

struct Challenge {
    uint32_t version = kProtocolVersion;
    RakNetGUID serverGuid;
    uint8_t nonce[kNonceSize] = {};
    // The connecting side as the accepting side sees it.
    SystemAddress clientAsSeen;
};

struct Proof {
    uint32_t version = kProtocolVersion;
    RakNetGUID clientGuid;
    uint8_t proof[kProofSize] = {};
    // The accepting side as the connecting side sees it.
    SystemAddress serverAsSeen;
};

enum class ReadResult { kOk, kMalformed, kVersionMismatch };

std::vector<uint8_t> Write(const Challenge& challenge);
std::vector<uint8_t> Write(const Proof& proof);
std::vector<uint8_t> WriteAccepted();

// A message of another version is told apart as soon as its version is readable, whatever
// follows it.
ReadResult Read(const uint8_t* data, size_t length, Challenge& out);
ReadResult Read(const uint8_t* data, size_t length, Proof& out);
bool IsAccepted(const uint8_t* data, size_t length);

// HMAC-SHA256 keyed by the password over the nonce and both GUIDs: proves the password without
// sending it, and only for this challenge between these two peers.
void MakeProof(std::string_view password, const uint8_t nonce[kNonceSize], RakNetGUID clientGuid, RakNetGUID serverGuid,
               uint8_t out[kProofSize]);
// Compares in constant time.
bool ProofMatches(const uint8_t expected[kProofSize], const uint8_t given[kProofSize]);

}  // namespace RakNet::hello
