#pragma once
// Random bytes from the operating system's cryptographic generator, for whatever an attacker must
// not guess: nonces, session names, passwords. The simulation's own generator (pcg32) is
// predictable and serves only the game.
#include <cstddef>
#include <string>

// Fills the buffer; false only when the kernel generator cannot be read (the buffer is then
// unspecified and must not be used as a secret).
bool SecureRandomBytes(void* out, size_t length);

// The characters of a random password or name: digits, upper-case and lower-case letters.
inline constexpr char kRandomStringAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
inline constexpr size_t kRandomStringLength = 14;

// length characters, each drawn uniformly from kRandomStringAlphabet; empty when the kernel
// generator cannot be read.
std::string RandomString(size_t length = kRandomStringLength);
