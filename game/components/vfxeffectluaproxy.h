#pragma once
// The script class "VFXEffect": scripts take emitters from the game's pool for their entity's
// effect, configure each by its index and spawn its particles (Entity:AddVFXEffect(),
// Ents[guid].VFXEffect). An index is truncated and taken as unsigned: -1 addresses nothing, nor
// does one at or past the count. Every method reads all its arguments before it changes anything.
#include <span>

#include "game/components/vfxeffectcomponent.h"
#include "simlib/componentluaproxy.h"

class VFXEffectLuaProxy : public ComponentLuaProxy {
public:
    using Component = VFXEffectComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "VFXEffect";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<VFXEffectLuaProxy>> Methods();
};
