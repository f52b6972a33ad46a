/*
 * Looks up OpenAL extension functions by name at run time and stores them in the members of two
 * tables. Both loaders first ask whether the extension is present, then report whether the whole
 * set was found.
 */
#include "soundlib/OpenAL/efx.h"

namespace {

template <class F>
bool Get(F& function, const char* name) {
    function = reinterpret_cast<F>(alGetProcAddress(name));
    return function != nullptr;
}

template <class F>
bool GetAlc(F& function, const char* name) {
    function = reinterpret_cast<F>(alcGetProcAddress(nullptr, name));
    return function != nullptr;
}

}  // namespace

bool EfxFunctions::Load(ALCdevice* device) {
    if (!alcIsExtensionPresent(device, "ALC_EXT_EFX")) return false;
    // The first missing name ends the chain with false, leaving earlier pointers set and later
    // ones as they were.
    return Get(alGenFilters, "alGenFilters") && Get(alDeleteFilters, "alDeleteFilters") &&
           Get(alFilteri, "alFilteri") && Get(alFilterf, "alFilterf") && Get(alGenEffects, "alGenEffects") &&
           Get(alDeleteEffects, "alDeleteEffects") && Get(alEffecti, "alEffecti") && Get(alEffectf, "alEffectf") &&
           Get(alGenAuxiliaryEffectSlots, "alGenAuxiliaryEffectSlots") &&
           Get(alDeleteAuxiliaryEffectSlots, "alDeleteAuxiliaryEffectSlots") &&
           Get(alAuxiliaryEffectSloti, "alAuxiliaryEffectSloti");
}

bool LoopbackFunctions::Load() {
    // The null device asks the library itself, because the loopback device is opened through one
    // of these functions.
    if (!alcIsExtensionPresent(nullptr, "ALC_SOFT_loopback")) return false;
    return GetAlc(alcLoopbackOpenDeviceSOFT, "alcLoopbackOpenDeviceSOFT") &&
           GetAlc(alcIsRenderFormatSupportedSOFT, "alcIsRenderFormatSupportedSOFT") &&
           GetAlc(alcRenderSamplesSOFT, "alcRenderSamplesSOFT");
}
