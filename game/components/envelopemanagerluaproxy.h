#pragma once
// The script class "EnvelopeManager": scripts register named envelopes of colours, floats or
// two-component values for the particle emitters (Entity:AddEnvelopeManager(),
// Ents[guid].EnvelopeManager).
#include <span>

#include "game/components/envelopecomponent.h"
#include "simlib/componentluaproxy.h"

class EnvelopeManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = EnvelopeComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "EnvelopeManager";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<EnvelopeManagerLuaProxy>> Methods();
};
