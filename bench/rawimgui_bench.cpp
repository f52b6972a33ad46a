// What a script pays to draw through TheRawImgui: 500 developer-UI calls made from Lua (a window,
// text, buttons, draw-list lines and a path) against the same library calls made from C++. The
// target is a ratio of at most 3.
#include <benchmark/benchmark.h>
#include <imgui.h>

#include <lua.hpp>

#include "game/developerui.h"
#include "game/imgui_luaproxy.h"

namespace {

// 1 Begin + 1 End + 6 x 83 calls = 500.
constexpr const char* kScript = R"lua(
local ui = TheRawImgui
local white = {1, 1, 1, 1}
return function()
    ui:Begin("bench")
    for i = 1, 83 do
        ui:Text("row")
        ui:SameLine()
        ui:Button("b")
        ui:DrawLine(1, 0, i, 100, i, white)
        ui:PathLineTo(2, i, 0)
        ui:PathStroke(2, white)
    end
    ui:End()
end
)lua";

void NativeCalls() {
    const ImU32 white = ImGui::ColorConvertFloat4ToU32(ImVec4(1, 1, 1, 1));
    bool open = true;
    ImGui::Begin("bench", &open, 0);
    for (int i = 1; i <= 83; ++i) {
        ImGui::TextUnformatted("row");
        ImGui::SameLine(0, 0);
        ImGui::Button("b", ImVec2(0, 0));
        ImGui::GetWindowDrawList()->AddLine(ImVec2(0, static_cast<float>(i)), ImVec2(100, static_cast<float>(i)), white, 1);
        ImGui::GetForegroundDrawList()->PathLineTo(ImVec2(static_cast<float>(i), 0));
        ImGui::GetForegroundDrawList()->PathStroke(white, 0, 1);
    }
    ImGui::End();
}

void BM_RawImguiFromScript(benchmark::State& state) {
    DeveloperUi ui;
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ImguiLuaProxy::RegisterLuaGlobal(L, nullptr);
    luaL_dostring(L, kScript);
    const int frame = luaL_ref(L, LUA_REGISTRYINDEX);
    for (auto _ : state) {
        ui.BeginFrame(1280, 720, 1.0f / 60.0f);
        lua_rawgeti(L, LUA_REGISTRYINDEX, frame);
        if (lua_pcall(L, 0, 0, 0) != 0) state.SkipWithError(lua_tostring(L, -1));
        benchmark::DoNotOptimize(ui.EndFrame());
    }
    lua_close(L);
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_RawImguiFromScript);

void BM_RawImguiFromNative(benchmark::State& state) {
    DeveloperUi ui;
    for (auto _ : state) {
        ui.BeginFrame(1280, 720, 1.0f / 60.0f);
        NativeCalls();
        benchmark::DoNotOptimize(ui.EndFrame());
    }
    state.SetItemsProcessed(state.iterations() * 500);
}
BENCHMARK(BM_RawImguiFromNative);

}  // namespace
