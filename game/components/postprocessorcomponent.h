#pragma once
// The PostProcessor component: lets the scripts set the post processor's values; its methods come
// with the post processor.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class PostProcessorComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("PostProcessor");

    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "PostProcessor"; }
};
