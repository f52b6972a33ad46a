// The method families of mods, web, rendering, debugging and sound bind every method their
// table names, each once.
#include <set>
#include <string>

#include "simlib/rurize_methods.h"

#include <gtest/gtest.h>

namespace {

// Turns a family's method table into a set of names and checks each entry on the way. The checks
// are needed here because a set drops duplicates: a name bound twice would otherwise still compare
// equal to the expected list. They are EXPECTs, so one bad entry does not hide the others.
std::set<std::string> Names(RurIzeMethods methods) {
    std::set<std::string> names;
    for (const SimLuaProxy::Method& method : methods) {
        // insert reports false in second when the name is already there.
        EXPECT_TRUE(names.insert(method.name).second) << method.name << " bound twice";
        // Catches an entry that has a name but no member function to call.
        EXPECT_NE(method.member, nullptr) << method.name;
    }
    return names;
}

// Each row pairs the function that returns a family's table with the full set of names it has to
// hold. Binding a new method or renaming one in a family therefore needs the same change here.
TEST(RurIzeFamiliesTest, EachFamilyBindsItsMethods) {
    const struct {
        // A pointer to the function, not its result, so each table is built only when the loop
        // reaches its row.
        RurIzeMethods (*family)();
        std::set<std::string> names;
    } families[] = {
        {&RurIzeModMethods,
         {"StartWorkshopQuery", "TryLockModDir", "LockModDir", "UnlockModDir", "GetWorkshopVersion",
          "GetWorkshopVersionCompatible", "UpdateWorkshopMod", "QueueDownloadTempMod", "StartDownloadTempMods",
          "SubscribeToMod", "CleanAllMods", "QueryTopMods", "QueryWorkshopModName", "GetModDirectoryNames",
          "GetClientModsDownloading", "GetServerModsDownloading", "VerifyModVersions", "ShouldWarnModsLoaded"}},
        {&RurIzeWebMethods,
         {"QueryServer",        "ReportAction",    "SendHardwareStats",   "SendProfileStats", "SendGameStat",
          "LogBulkMetric",      "RequestPlayerID", "SendJSMessage",       "SendUITrigger",    "SetMOTDTarget",
          "GetMOTDQueryURL",    "HasMOTDImage",    "DownloadMOTDImage",   "LoadMOTDImage",    "DownloadMOTDImages",
          "GetSteamIDNumber",   "GetUsersName",    "GetGameID",           "GetSteamAppID",    "GetSteamBetaBranchName",
          "IsSteamChinaClient", "IsLoggedOn",      "ApplyLocalWordFilter"}},
        {&RurIzeRenderMethods,
         {"SetCameraPos",
          "SetCameraDir",
          "SetCameraUp",
          "SetCameraFOV",
          "GetScreenPos",
          "ProjectScreenPos",
          "GetGroundViewDirection",
          "SetDebugCameraTarget",
          "SetDebugCameraRotation",
          "ToggleDebugCamera",
          "SetAmbientColour",
          "GetAmbientColour",
          "SetVisualAmbientColour",
          "SetErosionTexture",
          "SetHoloTexture",
          "SetRenderPassDefaultEffect",
          "UpdateRenderExtents",
          "DebugStringScreen",
          "GetDebugRenderEnabled",
          "SetDebugRenderEnabled",
          "GetDebugPhysicsRenderEnabled",
          "SetDebugPhysicsRenderEnabled",
          "LoadFont",
          "UnloadFont",
          "SetupFontFallbacks",
          "AdjustFontAdvance",
          "AtlasContains",
          "PrintTextureInfo",
          "PrintLoadedTextureInfo",
          "AddTextureToStreamingGroup",
          "TogglePerfGraph"}},
        {&RurIzeDebugMethods,
         {"Profile", "ProfilerPush", "ProfilerPop", "ToggleFrameProfiler", "ValidateHeap", "DumpMemoryStats",
          "DumpMemInfo", "SetMemInfoTrackingInterval", "MemTrackerPush", "MemTrackerPop", "ToggleDataProfiler",
          "ToggleDebugTexture", "UpdateDebugTexture", "DebugPushJsonMessage", "SetMemoryTracking"}},
        {&RurIzeSoundMethods,
         {"SetSoundVolume", "GetSoundVolume", "SetLowPassFilter", "SetHighPassFilter", "RemapSoundEvent", "ClearDSP",
          "ClearAllDSP", "SetReverbPreset", "TurnOffReverb", "StopAllSounds", "SetListener", "GetMouseButtonState",
          "GetAnalogControl", "GetDigitalControl", "IsKeyDown", "ClearInput", "GetPosition"}},
    };
    // Sets compare by content, so the order of binding does not matter, while a missing name and
    // an extra one both fail. A name moved from one family to another fails twice, once in each
    // row.
    for (const auto& family : families) EXPECT_EQ(Names(family.family()), family.names);
}

}  // namespace
