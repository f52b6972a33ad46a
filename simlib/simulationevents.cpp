// Events that other threads queue for the scripts, and the developer overlay.
#include <cstdio>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "simlib/entitymanager.h"
#include "simlib/luaruntime.h"
#include "simlib/networkservice.h"
#include "simlib/renderservice.h"
#include "simlib/simulation.h"
#include "systemlib/appversion.h"
#include "systemlib/logger.h"
#include "systemlib/processflavour.h"
#include "util/profiler.h"

// ---------------------------------------------------------------------------------------------
// Queues. Before the first PostUpdate pass the scripts are not ready: events are dropped.

bool Simulation::HandleEvent(const cEvent& event) {
    if (GetStepCount() == 0) return false;
    if (event.type == kEventTextInput || event.type == kEventGesture || event.type == kEventTextInputDismissed) {
        std::lock_guard<Mutex> guard(mInputQueueLock);
        mInputQueue.push_back(InputEventRecord{event.mText, event.mValue, event.type});
    }
    return false;
}

bool Simulation::OnFocusEvent(const cEvent& event) {
    if (GetStepCount() == 0) return true;
    if (event.type == kEventFocusLost || event.type == kEventFocusGained) {
        std::lock_guard<Mutex> guard(mFocusQueueLock);
        mFocusQueue.push_back(event.type);
    }
    return true;
}

// Delivery takes the queue out under its lock and calls the scripts without it: a producer
// thread never waits on a script, and an event a script dispatches itself is delivered next frame.
void Simulation::ProcessFocusEvents() {
    std::vector<int32_t> events;
    {
        std::lock_guard<Mutex> guard(mFocusQueueLock);
        events.swap(mFocusQueue);
    }
    for (int32_t id : events) {
        if (!PushLuaRef(id == kEventFocusLost ? REF_ON_FOCUS_LOST : REF_ON_FOCUS_GAINED)) continue;
        CallLua(0, 0);
    }
}

void Simulation::ProcessInputEvents() {
    std::vector<InputEventRecord> events;
    {
        std::lock_guard<Mutex> guard(mInputQueueLock);
        events.swap(mInputQueue);
    }
    for (const InputEventRecord& record : events) DispatchInputEvent(record);
}

void Simulation::DispatchInputEvent(const InputEventRecord& record) {
    switch (record.kind) {
        case kEventTextInput:
            if (!PushLuaRef(REF_ON_INPUT_TEXT)) return;
            lua_pushlstring(mLuaState, record.text.data(), record.text.size());
            CallLua(1, 0);
            break;
        case kEventGesture:
            if (!PushLuaRef(REF_ON_GESTURE)) return;
            lua_pushnumber(mLuaState, record.value);
            CallLua(1, 0);
            break;
        case kEventTextInputDismissed:
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Processing TextInputDismiised C-side");
            if (!PushLuaRef(REF_ON_FLOATING_TEXT_INPUT_DISMISSED)) return;
            CallLua(0, 0);
            break;
        default:
            break;
    }
}

// ---------------------------------------------------------------------------------------------
// Developer overlay

void Simulation::DrawDeveloperOverlay() {
    // The dedicated server has no render step: what the overlay formats would never be drawn.
    if (IsDedicatedServer()) return;
    RenderService& renderer = mGame->GetRenderService();
    constexpr int kLayer = RenderService::kScreenDebugLayer;
    if (!renderer.GetDebugRenderer(kLayer)) return;
    ProfileScope zone("Debug Render", __FILE__, __LINE__);
    float w = mGame->GetWindowWidth();
    float h = mGame->GetWindowHeight();
    lua_State* L = mLuaState;

    if (mGame->IsDebugTextEnabled() && L) {
        std::string scriptText;
        LuaGetGlobalRaw(L, "GetDebugString");
        if (CallLua(0, 1)) {
            scriptText = LuaValueText(L, -1);
            lua_pop(L, 1);
        }
        int entityCount = GetEntityCount();
        int awakeCount = mEntityManager->CountAwakeEntities();
        char buffer[3072];
        std::snprintf(
            buffer, sizeof(buffer),
            "lua mem=%dkb\nEntity Count:%d (%d awake)\nSim Step:%d\nSim Tick:%d\nSim Time:%2.2f\ntime scale = "
            "%2.2f\n%s \n",
            mLuaMemoryKB, entityCount, awakeCount, static_cast<int>(GetStepCount()),
            static_cast<int>(mUpdateTickTime.ticks), static_cast<double>(mUpdateTickTime.Seconds()),
            static_cast<double>(mTimeScale), scriptText.c_str());
        renderer.AddDebugText(kLayer, buffer, 0.0f, static_cast<float>(static_cast<int>(h)), 0.0f, 16.0f, 1, 1);

        std::string extendedText;
        float extendedSize = 14.0f;
        LuaGetGlobalRaw(L, "GetExtendedDebugString");
        if (CallLua(0, 2)) {
            extendedText = LuaValueText(L, -2);
            // A size that is neither nil nor a number is a script mistake, not a reason to stop
            // the process: it is reported and the default size used.
            if (lua_isnumber(L, -1)) {
                extendedSize = static_cast<float>(lua_tonumber(L, -1));
            } else if (!lua_isnil(L, -1)) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_SCRIPT, "GetExtendedDebugString: size expected, got %s",
                    luaL_typename(L, -1));
            }
            lua_pop(L, 2);
        }
        renderer.AddDebugText(kLayer, extendedText.c_str(), w * 0.5f, h, 0.0f, extendedSize, 1, 1);

        const std::string networkText = GetNetworkService().GetDebugString();
        renderer.AddDebugText(kLayer, networkText.c_str(), w, 0.0f, 0.0f, 16.0f, 2, 2);
    }

    char version[2048];
    std::snprintf(version, sizeof(version), "Rev. %s\n%s\n%s", AppVersion::GetVersion(), AppVersion::GetBuildDate(),
                  kAppBuildTime);
    renderer.AddDebugText(kLayer, version, 0.0f, 60.0f, 0.0f, 20.0f, 1, 1);
    char fps[1024];
    std::snprintf(fps, sizeof(fps), "FPS: %4.2f\n", static_cast<double>(mGame->GetFPS()));
    renderer.AddDebugText(kLayer, fps, w, h, 0.0f, 20.0f, 2, 1);
}
