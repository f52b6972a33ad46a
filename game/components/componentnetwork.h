#pragma once
// The network role of the process a component's entity runs in, as the networked components ask
// it: through the network service of the entity's simulation; and the channel readers' float.
#include <cmath>
#include <initializer_list>

#include "mathlib/vector.h"
#include "simlib/component.h"
#include "simlib/entity.h"
#include "simlib/networkservice.h"
#include "simlib/simulation.h"
#include "transport/bitstream.h"

// Null while the component has no entity in a simulation.
inline NetworkService* NetworkServiceOf(const cComponent& component) {
    const Entity* entity = component.GetEntity();
    Simulation* sim = entity ? entity->GetSimulation() : nullptr;
    return sim ? &sim->GetNetworkService() : nullptr;
}

inline bool RunsOnServer(const cComponent& component) {
    const NetworkService* net = NetworkServiceOf(component);
    return net && net->IsServer();
}

inline bool RunsOnClient(const cComponent& component) {
    const NetworkService* net = NetworkServiceOf(component);
    return net && net->IsClient();
}

// Every axis a finite number: what reaches the physics world or the wire.
inline bool IsFinite(const Vector3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A float of a component channel: false, the value untouched, when the stream runs out or the
// float is no finite number (a peer's NaN or infinity is a read error, never a stored value).
inline bool ReadFiniteFloat(RakNet::BitStream& in, float& value) {
    float read = 0.0f;
    if (!in.Read(read) || !std::isfinite(read)) return false;
    value = read;
    return true;
}

// One optional float of a channel, named as its read error names it.
struct ChannelFloat {
    float& value;
    const char* name;
};

// Reads each field as a presence bit and, when the bit is set, a finite float, stopping quietly
// where the bits end. Returns the name of the first field whose float is missing or no finite
// number (null when none); anyRead tells whether a value was stored.
inline const char* ReadPresentFloats(RakNet::BitStream& in, std::initializer_list<ChannelFloat> fields, bool& anyRead) {
    anyRead = false;
    for (const ChannelFloat& field : fields) {
        bool present = false;
        if (in.GetNumberOfUnreadBits() == 0 || !in.Read(present)) return nullptr;
        if (!present) continue;
        if (!ReadFiniteFloat(in, field.value)) return field.name;
        anyRead = true;
    }
    return nullptr;
}
