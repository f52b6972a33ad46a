#pragma once
// The script class "Transform": scripts move, turn and scale their entities, choose the facing
// model and read the placement back through it (Entity:AddTransform(), Ents[guid].Transform).
#include <span>

#include "game/components/transformcomponent.h"
#include "simlib/componentluaproxy.h"

class TransformLuaProxy : public ComponentLuaProxy {
public:
    using Component = TransformComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "Transform";
    static std::span<const LuaBinderMethod<TransformLuaProxy>> Methods();
};
