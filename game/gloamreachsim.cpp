#include "game/gloamreachsim.h"

#include <cfloat>
#include <cmath>

#include <lua.hpp>

#include "animlib/vfxemitterpool.h"
#include "game/components/transformcomponent.h"
#include "game/components/vfxeffectcomponent.h"
#include "game/gloamreachgameservice.h"
#include "game/gloamreachsystemservice.h"
#include "gamelib/game.h"
#include "simlib/cameracontroller.h"
#include "simlib/entitymanager.h"
#include "util/profiler.h"

namespace {

// print(...): the values as Lua's print shows them, separated by tabs, as one line of the game's
// print. The line is built on the Lua stack: tostring may raise, and its longjmp would skip the
// destructor of a native text.
int Print(lua_State* L) {
    const int n = lua_gettop(L);
    lua_getglobal(L, "tostring");
    const int tostring = lua_gettop(L);
    int pieces = 0;
    for (int i = 1; i <= n; ++i) {
        luaL_checkstack(L, 3, "too many arguments to 'print'");
        if (i > 1) {
            lua_pushliteral(L, "\t");
            ++pieces;
        }
        lua_pushvalue(L, tostring);
        lua_pushvalue(L, i);
        lua_call(L, 1, 1);
        if (!lua_tostring(L, -1)) return luaL_error(L, "'tostring' must return a string to 'print'");
        ++pieces;
    }
    lua_concat(L, pieces);
    static_cast<GameShell*>(lua_touserdata(L, lua_upvalueindex(1)))->Print(lua_tostring(L, -1));
    return 0;
}

}  // namespace

GloamreachSim::GloamreachSim(cGame* game)
    : Simulation(game),
      mGameObject(*game),
      mInputHandler(*game),
      mSystemService(game->GetSystemService()),
      mGameService(game->GetGameService()) {
    RegisterComponentPools();
    RegisterUpdatePasses();
    if (VFXEmitterPool* pool = game->GetVFXEmitterPool()) InstallVFXEmitterFactory(*pool);
    mLastCameraHeading = 0.0f;
}

GloamreachSim::~GloamreachSim() {
    // The input handler and the services let go of the script state before it closes; the
    // simulation's own teardown (entities, pools, cameras, script state) follows in the base
    // destructor.
    mInputHandler.ReleaseLuaRefs();
    if (mGameService && mGameService->GetSimulation() == this) mGameService->ClearSimulation();
    if (mSystemService && mSystemService->GetSimulation() == this) mSystemService->ClearSimulation();
}

void GloamreachSim::RegisterScriptBindings() {
    // A new script state: the handler's references named the state just closed. It binds to the
    // new one once the scripts have loaded (ResetSubclass).
    mInputHandler.ReleaseLuaRefs();
    RegisterLuaClasses();
    lua_State* L = GetLuaState();
    lua_pushlightuserdata(L, &GetGame());
    lua_pushcclosure(L, &Print, 1);
    lua_setglobal(L, "print");
}

FreeCameraController* GloamreachSim::GetDebugCameraController() const {
    // A reset deletes the controllers before it installs new ones, and a reset that fails on the
    // way never installs them: the one remembered counts only while the simulation still holds it.
    return mDebugCameraController && GetFreeCameraController() == mDebugCameraController ? mDebugCameraController
                                                                                         : nullptr;
}

void GloamreachSim::SetDebugCameraTarget(const Vector3& target) {
    if (FreeCameraController* camera = GetDebugCameraController()) camera->SetTarget(target);
}

void GloamreachSim::SetDebugCameraRotation(float degrees) {
    if (FreeCameraController* camera = GetDebugCameraController()) camera->SetHeading(degrees);
}

bool GloamreachSim::ResetSubclass() {
    // The simulation deleted both controllers of the previous script state before it came here.
    auto* debugCamera = new FreeCameraController(this);
    SetCameraController(new CameraController(this));
    SetFreeCameraController(debugCamera);
    mDebugCameraController = debugCamera;
    mInputHandler.SetSimulation(this);
    if (mSystemService) mSystemService->SetSimulation(this);
    if (mGameService) mGameService->SetSimulation(this);
    return true;
}

void GloamreachSim::DoPostUpdate() {
    ProfileScope zone("GRS:DoPostUpdate", __FILE__, __LINE__);
    if (mSystemService) mSystemService->Update();
    mInputHandler.Update();
    RefreshTransformsForCameraHeading();
}

void GloamreachSim::RefreshTransformsForCameraHeading() {
    const Camera* camera = GetMainCamera();
    const float heading = camera ? camera->GetHeading() : 0.0f;
    if (std::fabs(static_cast<double>(heading) - static_cast<double>(mLastCameraHeading)) > DBL_EPSILON) {
        if (ComponentTypeRecord* record = GetEntityManager()->GetTypeRecord(TransformComponent::kComponentID))
            for (cComponent* component : record->mAwakeComponents)
                static_cast<TransformComponent*>(component)->RefreshForCameraHeading();
    }
    mLastCameraHeading = heading;
}
