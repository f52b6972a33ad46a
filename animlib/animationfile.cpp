#include "animlib/animationfile.h"

#include "animlib/animarchiveformat.h"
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
    FileHandle* handle = OrvuFile::Open(mPath.c_str(), kFileModeBinary);
    if (OrvuFile::WaitForFile(handle) != kFileStatusReady) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "AnimationFile::LoadFile Failed to open %s", mPath.c_str());
        OrvuFile::Close(handle);
        return false;
    }
    const bool loaded =
        LoadArchive(OrvuFile::GetData(handle), OrvuFile::GetSize(handle), renderer, manager, mPath.c_str(), dynamic);
    OrvuFile::Close(handle);
    return loaded;
}

bool AnimationFile::LoadArchive(const uint8_t* data, uint32_t size, Renderer* renderer, AnimManager* manager,
                                const char* path, bool dynamic) {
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
    if (HasMember(archive, AnimArchiveFormat::kAnimMember)) {
        if (!ReadUnzipEntry(archive, AnimArchiveFormat::kAnimMember, bytes)) {
            Fail("anim.bin cannot be read", "");
            ok = false;
        } else {
            BufferReader reader(bytes.data(), static_cast<uint32_t>(bytes.size()));
            switch (ReadAnimations(reader, error)) {
                case ReadResult::kRead:
                    break;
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

    std::vector<BuildVertex> vertices;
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

    if (ok && mBuild) {
        (void)renderer;
        (void)manager;
        (void)dynamic;
    }
    unzClose(archive);
    return ok;
}
