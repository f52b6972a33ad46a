#pragma once
// Port forwarding on the internet gateway for a hosted online game. No gateway is asked: the
// NAT type stays unknown.
#include <cstdint>

// The NAT type of a server that learned nothing about its gateway.
inline constexpr uint16_t kNatTypeUnknown = 5;
// The NAT type of a server whose gateway maps its ports.
inline constexpr uint16_t kNatTypeSupportsUPnP = 7;

inline void OpenUPNP(uint16_t port) {}
