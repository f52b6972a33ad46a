#pragma once
// The PostProcessor component: the scripts' way to the game's one post processor (script class
// PostProcessor, postprocessorluaproxy.h). It holds nothing of its own; removing it (or its
// entity) resets the whole post-processing set-up.
#include <cstdint>

#include "simlib/component.h"
#include "util/hashedstring.h"

class PostProcessor;

class PostProcessorComponent : public cComponent {
public:
    static constexpr uint32_t kComponentID = HashStringNoCase("PostProcessor");

    ~PostProcessorComponent() override;
    uint32_t ComponentID() const override { return kComponentID; }
    const char* GetName() const override { return "PostProcessor"; }

    // The post processor of the owning simulation's game; null without one (a headless game).
    PostProcessor* GetPostProcessor() const;
};
