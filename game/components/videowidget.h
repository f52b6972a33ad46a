#pragma once
// The VideoWidget component: a movie under a user-interface entity's node; its player and methods
// come with movie playback.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class VideoWidget : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("VideoWidget");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "VideoWidget"; }
};
