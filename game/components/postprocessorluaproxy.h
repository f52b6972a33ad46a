#pragma once
// The script class "PostProcessor" (Entity:AddPostProcessor(), Ents[guid].PostProcessor): the
// scripts build the post-processing chain through it. Every method forwards to the game's post
// processor (game/render/postprocessor.h) and does nothing (returning nothing) in a game without
// one. Ids go to the scripts as numbers; a post-process effect's is 2147483648 or more.
#include <span>

#include "game/components/postprocessorcomponent.h"
#include "simlib/componentluaproxy.h"

class PostProcessorLuaProxy : public ComponentLuaProxy {
public:
    using Component = PostProcessorComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "PostProcessor";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<PostProcessorLuaProxy>> Methods();
};
