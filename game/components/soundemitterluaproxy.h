#pragma once
// The script class "SoundEmitter": scripts play, stop and adjust their entity's sounds through it
// (Entity:AddSoundEmitter(), Ents[guid].SoundEmitter).
#include <span>

#include "game/components/soundemittercomponent.h"
#include "simlib/componentluaproxy.h"

class SoundEmitterLuaProxy : public ComponentLuaProxy {
public:
    using Component = cSoundEmitterComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "SoundEmitter";
    static std::span<const LuaBinderMethod<SoundEmitterLuaProxy>> Methods();
};
