#pragma once
// The ShardClient component: a shard's view of the cluster's other shards; its behaviour comes with
// the shard link.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ShardClientComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShardClient");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShardClient"; }
};
