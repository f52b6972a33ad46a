#include "animlib/animationfile.h"

#include "animlib/animarchiveformat.h"
#include "animlib/animmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "renderlib/texturerequests.h"
#include "systemlib/logger.h"
#include "systemlib/orvufile.h"
#include "systemlib/pathpolicy.h"
#include "util/profiler.h"
#include "util/reader.h"
#include "util/ziputil.h"

namespace {

// Whether the archive has a member of exactly that name, readable or not.
bool HasMember(unzFile archive, const char* name) { return unzLocateFile(archive, name, 1) == UNZ_OK; }

}  // namespace

AnimationFile::~AnimationFile() = default;

// Only logs; the caller still has to set its own result to false.
void AnimationFile::Fail(const char* what, const std::string& detail) const {
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadFile %s: %s%s%s", mPath.c_str(), what,
        detail.empty() ? "" : ": ", detail.c_str());
}

bool AnimationFile::LoadFile(Renderer* renderer, AnimManager* manager, const char* path, bool dynamic) {
    ProfileScope scope("AnimationFile::LoadFile", __FILE__, __LINE__);
    mPath = path ? path : "";
    // Scripts and mods name archives: only the data and mods folders may be read.
    if (!PathPolicy::IsDataPath(mPath)) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadFile refused %s: not a path in the data folder",
            mPath.c_str());
        return false;
    }
    // The wait makes the load synchronous. The handle is closed on the failure path as well as
    // after the load.
    FileHandle* handle = OrvuFile::Open(mPath.c_str(), kFileModeBinary);
    if (OrvuFile::WaitForFile(handle) != kFileStatusReady) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadFile Failed to open %s", mPath.c_str());
        OrvuFile::Close(handle);
        return false;
    }
    // The data pointer comes from the handle, so the handle is closed only after LoadArchive has
    // returned.
    const bool loaded =
        LoadArchive(OrvuFile::GetData(handle), OrvuFile::GetSize(handle), renderer, manager, mPath.c_str(), dynamic);
    OrvuFile::Close(handle);
    return loaded;
}

bool AnimationFile::LoadArchive(const uint8_t* data, uint32_t size, Renderer* renderer, AnimManager* manager,
                                const char* path, bool dynamic) {
    // LoadFile passes mPath's own characters as path, so mPath must not be cleared or changed
    // before this assignment.
    mPath = path ? path : "";
    unzFile archive = OpenMemoryArchive(data, size);
    if (!archive) {
        Fail("not a zip archive", "");
        return false;
    }

    // One buffer for every member read.
    std::vector<uint8_t> bytes;
    std::string error;
    bool ok = true;
    // A missing member is no error, since an archive may hold only animations or only a build. A
    // member that is present but unreadable fails the load, which is why the two questions are
    // asked separately.
    if (HasMember(archive, AnimArchiveFormat::kAnimMember)) {
        if (!ReadUnzipEntry(archive, AnimArchiveFormat::kAnimMember, bytes)) {
            Fail("anim.bin cannot be read", "");
            ok = false;
        } else {
            BufferReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
            switch (ReadAnimations(reader, error)) {
                case ReadResult::kRead:
                    break;
                // A wrong magic leaves ok true, so the build is still read; a damaged description
                // clears it and ends the reading.
                case ReadResult::kBadMagic:
                    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                        "AnimationFile::LoadFile %s: anim.bin is not an animation description; its animations are "
                        "left out",
                        mPath.c_str());
                    break;
                case ReadResult::kCorrupt:
                    Fail("anim.bin is damaged", error);
                    ok = false;
                    break;
            }
        }
    }

    // Declared out here because the vertices must outlive the reading step: the buffers are made
    // further down, once both descriptions have been accepted.
    std::vector<BuildVertex> vertices;
    // The byte buffer is reused, which is fine because the reader over anim.bin has gone out of
    // scope by now.
    if (ok && HasMember(archive, AnimArchiveFormat::kBuildMember)) {
        if (!ReadUnzipEntry(archive, AnimArchiveFormat::kBuildMember, bytes)) {
            Fail("build.bin cannot be read", "");
            ok = false;
        } else {
            BufferReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
            switch (ReadBuild(reader, vertices, error)) {
                case ReadResult::kRead:
                    break;
                case ReadResult::kBadMagic:
                    // An empty, nameless build would be registered under the empty name.
                    LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_GENERAL,
                        "AnimationFile::LoadFile %s: build.bin is not a build description; its build is left out",
                        mPath.c_str());
                    break;
                case ReadResult::kCorrupt:
                    Fail("build.bin is damaged", error);
                    ok = false;
                    break;
            }
        }
    }

    // Kept for LoadDynamicTextures, which takes its lock from the manager.
    mManager = manager;
    // mBuild is null when the archive has no build.bin, and then there is nothing to upload.
    if (ok && mBuild) {
        mBuild->CreateVertexBuffers(renderer, vertices);
        // Has to run before the archive is closed, as atlas members are read from it here.
        AttachTextures(renderer, manager, archive, dynamic);
    }
    unzClose(archive);
    return ok;
}

std::string AnimationFile::BuildTextureName(const std::string& atlas) const {
    // For path "anim/hut.zip", build "hut" and atlas "atlas-0.tex" this gives
    // "anim/hut.zip:hut--atlas-0.tex". LoadDynamicTextures builds the same name, so a swapped-in
    // texture keeps the name of its atlas.
    return mPath + ":" + (mBuild ? mBuild->name : std::string()) + "--" + atlas;
}

void AnimationFile::AttachTextures(Renderer* renderer, AnimManager* manager, void* archive, bool dynamic) {
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    if (!textures) return;
    const bool streaming = TextureManager::IsStreamingEnabled();
    const bool placeholders = renderer->GetDevice().HasGraphicsObjects();
    // Stands in for a texture that is not there (yet): a dynamic build's until its ".dyn" file is
    // read, and an atlas member missing from the archive, so later atlases keep their units.
    auto transTexture = [&]() {
        // Each list entry takes a reference of its own, since LoadDynamicTextures releases one for
        // each entry it replaces.
        const ResourceHandle trans = textures->FindHandle(HashStringNoCase(AnimManager::kTransTextureName));
        textures->AddRef(trans);
        return trans;
    };
    std::vector<uint8_t> bytes;
    for (const std::string& atlas : mBuild->atlasNames) {
        const std::string name = BuildTextureName(atlas);
        // With streaming on, a dynamic atlas gets a named texture over the placeholder, and the
        // request records which atlas of which archive to load. No atlas bytes are read here.
        if (dynamic && streaming) {
            HWTexture* placeholder = manager ? textures->GetTexture(manager->GetTransTexture(), true) : nullptr;
            const TextureLoadRequest request{kTextureRequestDynamic, atlas, mPath};
            mBuild->textures.push_back(textures->AddNamed(placeholder, name.c_str(), &request));
        } else if (dynamic) {
            // texturesLoaded stays false in this branch, and that is what makes BindTextures call
            // LoadDynamicTextures later.
            mBuild->textures.push_back(transTexture());
        } else if (ReadUnzipEntry(static_cast<unzFile>(archive), atlas, bytes)) {
            const TextureLoadRequest request{kTextureRequestArchive, atlas, mPath};
            mBuild->textures.push_back(renderer->CreateTextureFromMemory(
                static_cast<uint32_t>(bytes.size()), bytes.data(), name.c_str(), streaming ? &request : nullptr));
            // One real texture is enough to set the flag, even if other atlases are missing.
            mBuild->texturesLoaded = true;
        } else {
            LOG(LOG_LEVEL_INFO, LOG_CHANNEL_GENERAL, "Material file failed to load: %s",
                (mPath + ":" + mBuild->name + "'s " + atlas).c_str());
            // A device without textures has no placeholder: the build has one texture fewer.
            if (placeholders) mBuild->textures.push_back(transTexture());
        }
    }
}

void AnimationFile::LoadDynamicTextures(Renderer* renderer) {
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    if (!mBuild || !textures) return;
    std::unique_ptr<CriticalSectionLock> lock;
    // The lock is held until the function returns, so the texture list cannot be edited by another
    // holder during the swap. Without a manager there is no lock to take.
    if (mManager) lock = std::make_unique<CriticalSectionLock>(mManager->GetTableLock());
    // Tested after the lock is taken, because the archive may be unloaded while this call waits
    // for it.
    if (mUnloaded) return;

    std::vector<uint8_t> file, bytes;
    // Leaves texturesLoaded false, so with streaming off the next BindTextures tries the file
    // again.
    if (!ReadDynamicFile(mPath, file)) return;
    // Both sizes are checked because the texture list can be shorter than the list of atlas names.
    for (size_t i = 0; i < mBuild->atlasNames.size() && i < mBuild->textures.size(); ++i) {
        // An atlas absent from the file keeps the texture it has.
        if (!ReadArchiveMember(file, mBuild->atlasNames[i], bytes)) continue;
        // Gives back the entry's reference before the handle is overwritten; afterwards nothing
        // here would know the old handle.
        textures->ReleaseTexture(mBuild->textures[i]);
        mBuild->textures[i] =
            renderer->CreateTextureFromMemory(static_cast<uint32_t>(bytes.size()), bytes.data(),
                                              BuildTextureName(mBuild->atlasNames[i]).c_str(), nullptr);
        mBuild->texturesLoaded = true;
    }
}
