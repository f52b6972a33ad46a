#pragma once
// A game simulation with the particle components and their script classes, a logging game
// renderer holding a 150-pixel texture "fx/spark.tex" and the effect "shaders/vfx.qsh", and the
// game's emitter pool making particle emitters. Scripts reach the entity made by Spawn as the
// global E (its table; E.entity the handle).
#include <lua.hpp>
#include <string>
#include <vector>

#include "animlib/vfxemitterpool.h"
#include "component_sides.h"
#include "game/components/envelopemanagerluaproxy.h"
#include "game/components/particleemitterluaproxy.h"
#include "game/components/vfxeffectluaproxy.h"
#include "game/render/particleemitternode.h"
#include "gamelib/framescratch.h"
#include "logging_game_renderer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/texturemanager.h"

namespace componenttest {

class ParticlesTest : public SidesTest {
protected:
    void SetUp() override {
        SidesTest::SetUp();
        CreateFrameScratchArena();
        effect = renderer.PutEffect("shaders/vfx.qsh");
        texture = renderer.GetTextureManager()->AddNamed(
            new HWTexture(&renderer, 150, 150, PixelFormat::RGBA, TextureType::D2, 0), "fx/spark.tex", nullptr);
        server.game.SetRenderer(&renderer);
        InstallVFXEmitterFactory(Pool());
        auto& factory = server.manager().GetFactory();
        factory.RegisterPool<ParticleEmitterComponent>(4);
        factory.RegisterPool<VFXEffectComponent>(4);
        factory.RegisterPool<EnvelopeComponent>(4);
        server.manager().RegisterForUpdate(ParticleEmitterComponent::kComponentID, true);
        server.manager().RegisterForUpdate(VFXEffectComponent::kComponentID, true);
        LuaBinder<ParticleEmitterLuaProxy>::RegisterComponentProxy(L());
        LuaBinder<VFXEffectLuaProxy>::RegisterComponentProxy(L());
        LuaBinder<EnvelopeManagerLuaProxy>::RegisterComponentProxy(L());
        renderer.Take();
    }
    void TearDown() override {
        if (GetFrameScratchArena()) GetFrameScratchArena()->Reset();
        SidesTest::TearDown();
    }

    lua_State* L() { return server.L(); }
    VFXEmitterPool& Pool() { return *server.game.GetVFXEmitterPool(); }
    void Run(const std::string& code) { server.Run(code); }
    // The script error of the code, empty when it ran.
    std::string Error(const std::string& code) {
        if (luaL_dostring(L(), code.c_str()) == 0) return "";
        std::string text = lua_tostring(L(), -1);
        lua_pop(L(), 1);
        return text;
    }
    std::string Eval(const std::string& expression) { return server.Eval(expression); }
    // An entity at the position, as global `global`.
    Entity* Spawn(Vector3 at, const char* global = "E") {
        Entity* e = server.Make(false);
        Side::T(e).SetPosition(at);
        e->SetCanSleep(false);
        server.InstallScriptTable(e, global);
        return e;
    }
    void Tick(float dt = 1.0f / 30.0f) { server.manager().Update(dt); }
    // The entity and its components go now.
    void Remove(Entity* e) {
        e->Retire();
        server.manager().PostUpdate();
    }

    rendertest::LoggingGameRenderer renderer;
    ResourceHandle effect = INVALID_RESOURCE_HANDLE;
    ResourceHandle texture = INVALID_RESOURCE_HANDLE;
};

}  // namespace componenttest
