#pragma once
// The animation manager's look-up tables over the loaded archives: banks of animations by bank
// hash, animation name hash and facing, and builds by name hash. They are sorted arrays, searched
// by binary search without allocating, because animation nodes query them every frame.
//
// Several archives may serve the same animation (each for the facings in its mask) or give a
// build of the same name; the newest archive wins. When an archive goes, only what points into
// it is removed, and whatever another loaded archive provides is filled in again from the newest
// of them.
//
// The tables take no lock; the manager keeps loads and unloads away from look-ups.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "animlib/animationfile.h"
#include "util/hashedstring.h"

inline constexpr int kFacingCount = 8;
// The facing of things without one; served by facing 0.
inline constexpr int kFacingNone = 8;

struct AnimEntry {
    HashedString name;  // hash and registered text
    std::string nameText;
    std::array<const Animation*, kFacingCount> facings{};  // null where no loaded archive serves

    // The animation of facing 0-7, facing 0's for kFacingNone, null for anything else.
    const Animation* GetFacing(int facing) const;
    bool IsEmpty() const;
};

struct AnimBank {
    HashedString name;               // hash only
    std::vector<AnimEntry> entries;  // ascending by name hash
};

class AnimCatalogue {
public:
    // Files the archive's animations and its build. A build whose name is taken already is
    // logged ("Tried to add build [%s] from file [%s] but we've already added a build with
    // that name!") and replaces the one there.
    void AddFile(const AnimationFile& file);
    // Removes the archive: the facings and the build name that point into it, refilled from
    // the newest other loaded archive that provides them; entries left without any facing go.
    void RemoveFile(const AnimationFile& file);

    // Logs a missing bank or animation (level 1, channel 1024) and answers null; a facing no
    // archive serves answers null without a message.
    const Animation* FindAnimation(HashedString bank, HashedString animation, int facing) const;
    // Logs a missing build ("Could not find anim build %s") and answers null.
    AnimBuild* FindBuild(HashedString build) const;
    // Whether some loaded archive or atlas gives a build of that name hash; nothing logged.
    bool HasBuild(uint32_t hash) const;

    const std::vector<AnimBank>& GetBanks() const { return mBanks; }
    size_t GetBuildCount() const { return mBuilds.size(); }

private:
    struct BuildEntry {
        HashedString name;
        AnimBuild* build;
    };

    AnimBank& FindOrAddBank(uint32_t hash);
    AnimBank* FindBank(uint32_t hash);
    const AnimBank* FindBank(uint32_t hash) const;
    // The newest loaded archive's animation of that bank and name serving the facing, or null.
    const Animation* NewestServing(uint32_t bank, uint32_t name, int facing) const;
    AnimBuild* NewestBuild(uint32_t name) const;
    void SetBuild(HashedString name, AnimBuild* build);

    std::vector<AnimBank> mBanks;              // ascending by bank hash
    std::vector<BuildEntry> mBuilds;           // ascending by name hash
    std::vector<const AnimationFile*> mFiles;  // in load order
};
