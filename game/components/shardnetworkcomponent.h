#pragma once
// The ShardNetwork component: the shard cluster's world state replicated between shards; its
// behaviour comes with the shard link.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class ShardNetworkComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("ShardNetwork");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "ShardNetwork"; }
};
