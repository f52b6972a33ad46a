#pragma once
// The sound system's event projects held by name and shared by reference count: the prefab assets
// of kind "SOUNDPACKAGE". Without a sound system ("-nosound") nothing loads.
#include "util/resourcemanager.h"

class SoundEventProject;
class SoundSystem;

// One loaded project; the last release unloads it from the sound system.
struct SoundBank {
    SoundSystem* system = nullptr;
    SoundEventProject* project = nullptr;
    // A bank still loaded when its manager goes (reported as orphaned) is unloaded here.
    ~SoundBank();
};

class SoundBankManager : public ResourceManager<SoundBank> {
public:
    // The sound system may be null.
    explicit SoundBankManager(SoundSystem* soundSystem) : mSoundSystem(soundSystem) {}

protected:
    // Null without a sound system or when the project does not load; a bank without a project
    // when the sound system has no event system.
    SoundBank* DoLoad(const char* path, bool option, bool report) override;
    void OnRelease(SoundBank* bank) override;

private:
    SoundSystem* mSoundSystem;
};
