#pragma once
// The game's sound system. The simulation reaches it as its sound service
// (simlib/soundservice.h), whose operations and queries it takes over; without an event system
// every operation does nothing (and every query fails), which is all a headless process has.
// The game object makes it (unless "-nosound" was given), initialises it on the sound folder,
// loads the game's event projects through it and updates it once per frame.
#include <string>

#include "simlib/soundservice.h"

// A loaded event project: what the event system made of one project file.
class SoundEventProject {
public:
    explicit SoundEventProject(std::string path) : mPath(std::move(path)) {}
    const std::string& GetPath() const { return mPath; }

private:
    std::string mPath;
};

class SoundSystem : public SoundService {
public:
    static constexpr size_t kMaxMediaFolderLength = 64;

    // Keeps the media folder (cut to kMaxMediaFolderLength characters).
    bool Initialize(const char* mediaFolder, int option);
    const std::string& GetMediaFolder() const { return mMediaFolder; }
    // The project of a data file, or null: "--- ERROR LOADING %s" when it cannot be read.
    SoundEventProject* LoadEventProject(const char* path);
    void UnloadEventProject(SoundEventProject* project);
    // Once per frame.
    void Update() {}

private:
    std::string mMediaFolder;
};
