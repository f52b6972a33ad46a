#pragma once
// The script class "UITransform": scripts place interface entities through it: position,
// rotation, scale, facing, anchors, scale mode and scissor (Entity:AddUITransform(),
// Ents[guid].UITransform).
#include <span>

#include "game/components/uitransformcomponent.h"
#include "simlib/componentluaproxy.h"

class UITransformLuaProxy : public ComponentLuaProxy {
public:
    using Component = UITransformComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "UITransform";
    static std::span<const LuaBinderMethod<UITransformLuaProxy>> Methods();
};
