#include "gamelib/soundbankmanager.h"

#include "soundlib/soundsystem.h"

SoundBank::~SoundBank() {
    if (system && project) system->UnloadEventProject(project);
}

SoundBank* SoundBankManager::DoLoad(const char* path, bool, bool) {
    if (!mSoundSystem) return nullptr;
    // A sound system that plays nothing (the dedicated server's) keeps the bank without a project.
    if (!mSoundSystem->IsInitialized()) return new SoundBank{mSoundSystem, nullptr};
    SoundEventProject* project = mSoundSystem->LoadEventProject(path);
    if (!project) return nullptr;
    return new SoundBank{mSoundSystem, project};
}

void SoundBankManager::OnRelease(SoundBank* bank) {
    if (!bank || !bank->project) return;
    bank->system->UnloadEventProject(bank->project);
    bank->project = nullptr;
}
