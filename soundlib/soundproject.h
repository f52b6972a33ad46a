#pragma once
// A loaded event project: its categories, events and reverb presets as read from its JSON text
// (the format is described in EVENTPROJECT.md beside this file).
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "soundlib/soundreverb.h"

struct SoundCategory;

struct SoundParameterDef {
    std::string name;
    float min = 0.0f;
    float max = 1.0f;
    float initial = 0.0f;
    bool drivesVolume = false;
    float volumeAtMin = 1.0f, volumeAtMax = 1.0f;
    bool drivesPitch = false;
    float pitchAtMin = 1.0f, pitchAtMax = 1.0f;
};

struct SoundEventDef {
    std::string path;          // the full path: project name, "/", event key
    std::string categoryPath;  // as declared
    SoundCategory* category = nullptr;  // set by the event system on load
    std::vector<std::string> sources;   // data paths (sound folder included)
    float volume = 1.0f;
    bool loop = false;
    float fadeOut = 0.0f;  // seconds
    bool is3D = false;
    float minDistance = 1.0f;
    float maxDistance = 10000.0f;
    std::vector<SoundParameterDef> parameters;

    const SoundParameterDef* FindParameter(std::string_view name) const;
};

class SoundEventProject {
public:
    // The project of a JSON text, or null with the reason. Sources are joined to mediaFolder
    // and must stay data paths.
    static std::unique_ptr<SoundEventProject> Parse(const uint8_t* data, size_t size, const std::string& mediaFolder,
                                                    std::string& error);

    const std::string& GetName() const { return mName; }
    // The file it was loaded from.
    const std::string& GetPath() const { return mPath; }
    void SetPath(std::string path) { mPath = std::move(path); }

    const std::map<std::string, float>& GetCategories() const { return mCategories; }
    std::map<std::string, SoundEventDef, std::less<>>& GetEvents() { return mEvents; }
    const SoundEventDef* FindEvent(std::string_view fullPath) const;
    const SoundReverbProperties* FindReverbPreset(std::string_view name) const;

private:
    std::string mName;
    std::string mPath;
    std::map<std::string, float> mCategories;
    std::map<std::string, SoundEventDef, std::less<>> mEvents;
    std::map<std::string, SoundReverbProperties, std::less<>> mReverbPresets;

    friend class SoundProjectReader;
};
