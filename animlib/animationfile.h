#pragma once
// One loaded animation archive: a zip holding the animation description "anim.bin", the build
// description "build.bin" and the build's atlas textures. The file owns flat arrays of its
// animations, their frames and elements, and at most one build; other code keeps plain
// pointers into them for as long as the file stays loaded.
//
// Archives come from the game's data and from mods, so nothing they declare is trusted: counts
// are checked against the totals and the member sizes before anything is allocated, and any
// inconsistency fails the whole load.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "animlib/animation.h"
#include "animlib/animbuild.h"

class AnimManager;
class AtlasSource;
class BufferReader;
class Renderer;

class AnimationFile {
public:
    AnimationFile() = default;
    ~AnimationFile();
    AnimationFile(const AnimationFile&) = delete;
    AnimationFile& operator=(const AnimationFile&) = delete;

    // Loads the archive at a data path (the path policy's IsDataPath) into this empty file.
    // dynamic: the build's atlas textures come from the archive's ".dyn" file. False, with a
    // log line, when the archive cannot be opened or read or a description is inconsistent. A
    // description with the wrong magic is left out (logged) and the rest still loads.
    bool LoadFile(Renderer* renderer, AnimManager* manager, const char* path, bool dynamic);
    // The same for archive bytes already in memory; path names the archive in log lines and
    // texture names.
    bool LoadArchive(const uint8_t* data, uint32_t size, Renderer* renderer, AnimManager* manager, const char* path,
                     bool dynamic);

    // Fills this empty file with a build made from the named atlas: one symbol of one frame and
    // one quad per element, the quad scale wide and as high as the element's pixel aspect makes
    // it. An atlas that is not loaded, has no object or whose texture cannot be had is logged and
    // leaves the file without a build.
    void LoadFromAtlas(Renderer* renderer, AtlasSource* atlases, const char* atlasName, float scale);

    // Reads the ".dyn" file and puts a texture made from each atlas member found in place of the
    // build's texture of that atlas (the trans texture until then). Under the manager's lock,
    // as the archive's unloading edits the same list; an unloaded archive loads nothing.
    void LoadDynamicTextures(Renderer* renderer);
    // The manager has let the archive go: its textures are released, the list must not change.
    void MarkUnloaded() { mUnloaded = true; }
    bool IsUnloaded() const { return mUnloaded; }

    // The name of the texture of an atlas of the build: "<path>:<build>--<atlas>".
    std::string BuildTextureName(const std::string& atlas) const;

    const std::string& GetPath() const { return mPath; }
    const std::vector<Animation>& GetAnimations() const { return mAnimations; }
    const std::vector<AnimFrame>& GetFrames() const { return mFrames; }
    const std::vector<AnimElement>& GetElements() const { return mElements; }
    uint32_t GetAnimationCount() const { return mAnimationCount; }
    uint32_t GetFrameTotal() const { return mFrameTotal; }
    uint32_t GetElementTotal() const { return mElementTotal; }
    AnimBuild* GetBuild() const { return mBuild.get(); }

private:
    enum class ReadResult { kRead, kBadMagic, kCorrupt };

    // The descriptions; on kCorrupt error says why. Vertices of the build are returned, not yet
    // turned into buffers.
    ReadResult ReadAnimations(BufferReader& reader, std::string& error);
    ReadResult ReadBuild(BufferReader& reader, std::vector<BuildVertex>& vertices, std::string& error);
    void Fail(const char* what, const std::string& detail) const;
    // Turns the build's atlas names into texture handles (archive is the zip being loaded).
    void AttachTextures(Renderer* renderer, AnimManager* manager, void* archive, bool dynamic);

    std::string mPath;
    std::vector<Animation> mAnimations;
    std::vector<AnimElement> mElements;
    std::vector<AnimFrame> mFrames;
    uint32_t mAnimationCount = 0;
    uint32_t mFrameTotal = 0;
    uint32_t mElementTotal = 0;
    std::unique_ptr<AnimBuild> mBuild;
    AnimManager* mManager = nullptr;
    bool mUnloaded = false;
};
