#pragma once
// The script class "FontManager": scripts register loaded font files under names through their
// entity's Font component (Entity:AddFontManager()).
#include <span>

#include "game/components/fontcomponent.h"
#include "simlib/componentluaproxy.h"

class FontManagerLuaProxy : public ComponentLuaProxy {
public:
    using Component = FontComponent;
    using ComponentLuaProxy::ComponentLuaProxy;
    static constexpr const char* className = "FontManager";
    static constexpr const char* foreignSelfError = "Bad argument supplied.";
    static std::span<const LuaBinderMethod<FontManagerLuaProxy>> Methods();
};
