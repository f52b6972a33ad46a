#pragma once
// The Twitch component: the scripts' access to the broadcast-streaming service (script class
// TwitchOptions); its methods come with that service. Its id is the hash of "Broadcasting".
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class TwitchComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("Broadcasting");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "Twitch"; }
};
