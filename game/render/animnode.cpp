/*
 * Holds what an animated figure shows and how its symbols are altered, and hands the drawing to an
 * AnimRenderJob. Setters store names, flags and offsets; Resolve turns the names into animation
 * and build pointers. GetAnimation, GetBuild and GetSymbolBuild refresh those pointers before
 * returning them, so other code should go through them and not read the cached members. Symbol
 * overrides sit in a table sorted by hash, and mAnySymbolBloom must follow its bloom flags.
 * CacheRenderJob builds the job in frame scratch memory and Render runs it later. Leader and
 * follower point at each other without ownership, so both links change together.
 */
#include "game/render/animnode.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <new>

#include "animlib/animation.h"
#include "animlib/animbuild.h"
#include "animlib/animmanager.h"
#include "game/render/animframedrawing.h"
#include "game/render/animrenderjob.h"
#include "gamelib/framescratch.h"
#include "simlib/camera.h"
#include "simlib/simulation.h"
#include "util/pcg32.h"

// --- Override table ---

namespace {

// Finds the first entry whose key is not below symbol, which works only while the entries are
// sorted by key. With keys 10, 20 and 30, asking for 20 gives the second entry, 25 the third and
// 40 gives end(), so callers must test for end() and for an equal key before using the result. The
// template serves both the const and the mutable table.
template <typename Entries>
auto LowerBound(Entries& entries, uint32_t symbol) {
    return std::lower_bound(entries.begin(), entries.end(), symbol,
                            [](const auto& entry, uint32_t key) { return entry.first < key; });
}

}  // namespace

SymbolOverride* SymbolOverrideTable::Find(uint32_t symbol) {
    auto it = LowerBound(mEntries, symbol);
    return it != mEntries.end() && it->first == symbol ? &it->second : nullptr;
}

const SymbolOverride* SymbolOverrideTable::Find(uint32_t symbol) const {
    auto it = LowerBound(mEntries, symbol);
    return it != mEntries.end() && it->first == symbol ? &it->second : nullptr;
}

// The lower bound of a missing symbol is also the place to insert it, which keeps the order the
// search needs. An insertion may move the other records, so pointers and references from earlier
// look-ups must not be used after it.
SymbolOverride& SymbolOverrideTable::FindOrInsert(uint32_t symbol) {
    auto it = LowerBound(mEntries, symbol);
    if (it == mEntries.end() || it->first != symbol) it = mEntries.insert(it, Entry(symbol, SymbolOverride()));
    return it->second;
}

void SymbolOverrideTable::Erase(uint32_t symbol) {
    auto it = LowerBound(mEntries, symbol);
    if (it != mEntries.end() && it->first == symbol) mEntries.erase(it);
}

// With flags 0x03, bits 0x02 leaves 0x01 and keeps the record; with flags 0x02 the same bits erase
// it. After Erase the record pointer is no longer valid, so nothing below reads it.
bool SymbolOverrideTable::ClearFlags(uint32_t symbol, uint8_t bits, uint8_t& anySymbolBloom) {
    SymbolOverride* record = Find(symbol);
    if (!record) return false;
    if (record->mFlags == bits)
        Erase(symbol);
    else if (record->mFlags & bits)
        record->mFlags &= static_cast<uint8_t>(~bits);
    else
        return false;
    // Clearing a bloom bit can only turn anySymbolBloom off, so the scan is skipped when it is
    // already 0. Another symbol may still bloom, hence a search and not a plain reset.
    if ((bits & SymbolOverride::kBloom) && anySymbolBloom) {
        anySymbolBloom = std::any_of(mEntries.begin(), mEntries.end(),
                                     [](const Entry& e) { return (e.second.mFlags & SymbolOverride::kBloom) != 0; });
    }
    return true;
}

// --- Node ---

AnimNode::AnimNode(AnimManager* manager, bool isUI, bool drawSeed)
    : SceneGraphNode(nullptr, HashedString::FromHash(kNodeName)), mManager(manager), mIsUI(isUI ? 1 : 0) {
    // pcg32_boundedrand excludes its bound, so the seed is a whole number from 0 to 1023.
    if (drawSeed) mRandomSeed = static_cast<float>(pcg32_boundedrand(1024));
    if (mManager) mVertexDescription = mManager->GetVertexDescription();
    // The exchange setters store a pair only while its first slot holds kUnsetExchange, so the
    // slots must carry that marker from the start.
    ClearSymbolExchanges();
}

// The leader is asked to drop its entry for this node, while the followers only get their mLeader
// cleared, as the lists holding them go away with this node.
AnimNode::~AnimNode() {
    if (mLeader) mLeader->RemoveSymbolFollower(this);
    for (auto& [symbol, entries] : mSymbolFollowers)
        for (SymbolFollowerEntry& entry : entries) entry.mFollower->mLeader = nullptr;
}

// Calls Resolve directly and not ResolveIfStale, because the stored generation was read from the
// previous manager and says nothing about the new one. A null manager leaves mVertexDescription as
// it was but drops the looked-up pointers.
void AnimNode::SetManager(AnimManager* manager) {
    mManager = manager;
    if (mManager) mVertexDescription = mManager->GetVertexDescription();
    Resolve();
}

void AnimNode::SetBankAnimBuild(const HashedString& anim, const HashedString& bank, const HashedString& build,
                                uint32_t facing, uint32_t mode, float time) {
    // The comparisons must come before the assignments, while the members still hold the old
    // values. A call that changes just the time or play mode then costs no search, unless archives
    // were unloaded.
    const bool animChanged = !(anim == mAnimName) || !(bank == mBankName) || facing != mFacing;
    const bool buildChanged = !(build == mBuildName);
    mAnimName = anim;
    mBankName = bank;
    mBuildName = build;
    mFacing = facing;
    mPlayMode = mode;
    mTime = time;
    // Runs after the new names are stored, so that a full Resolve already searches for them and
    // not for the old ones.
    ResolveIfStale();
    if (mManager) {
        // FindAnimation takes the facing, so a changed facing alone needs a new search. A zero
        // hash skips it and mAnim stays, until a later Resolve sets it to null.
        if (animChanged && mAnimName.GetHash() != 0 && mBankName.GetHash() != 0)
            mAnim = mManager->FindAnimation(mBankName, mAnimName, static_cast<int>(mFacing));
        if (buildChanged && mBuildName.GetHash() != 0) mBuild = mManager->FindBuild(mBuildName);
    }
    if (animChanged || buildChanged) InvalidateBounds();
}

// Starts from null everywhere, so that a null manager or a zero hash leaves no old pointer behind.
void AnimNode::Resolve() {
    mAnim = nullptr;
    mBuild = nullptr;
    for (auto& [symbol, record] : mSymbolOverrides.Entries()) record.mOverrideBuild = nullptr;
    if (!mManager) return;
    // Remembering the generation keeps ResolveIfStale from searching again until the manager's
    // count changes.
    mResolvedGeneration = mManager->GetUnloadGeneration();
    if (mAnimName.GetHash() != 0 && mBankName.GetHash() != 0)
        mAnim = mManager->FindAnimation(mBankName, mAnimName, static_cast<int>(mFacing));
    if (mBuildName.GetHash() != 0) mBuild = mManager->FindBuild(mBuildName);
    for (auto& [symbol, record] : mSymbolOverrides.Entries())
        if (record.mFlags & SymbolOverride::kBuild)
            record.mOverrideBuild = mManager->FindBuild(record.mOverrideBuildName);
}

void AnimNode::ResolveIfStale() {
    if (mManager && mManager->GetUnloadGeneration() != mResolvedGeneration) Resolve();
}

const Animation* AnimNode::GetAnimation() {
    ResolveIfStale();
    return mAnim;
}

AnimBuild* AnimNode::GetBuild() {
    ResolveIfStale();
    return mBuild;
}

const AnimFrame* AnimNode::GetCurrentFrame() {
    const Animation* anim = GetAnimation();
    return anim ? anim->GetFrameAt(static_cast<int>(mPlayMode), mTime) : nullptr;
}

// --- Symbol overrides ---

bool AnimNode::HideSymbol(uint32_t symbol) {
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    // A record made just now has no flags, so a new symbol passes this test and is reported as
    // changed.
    if (record.mFlags & SymbolOverride::kHidden) return false;
    record.mFlags |= SymbolOverride::kHidden;
    return true;
}

bool AnimNode::SetSymbolBloom(uint32_t symbol) {
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    if (record.mFlags & SymbolOverride::kBloom) return false;
    record.mFlags |= SymbolOverride::kBloom;
    mAnySymbolBloom = 1;
    return true;
}

// Light 0 means no override, so it clears the flag and may erase the record.
bool AnimNode::SetSymbolLightOverride(uint32_t symbol, uint8_t light) {
    if (light == 0) return ClearSymbolFlags(symbol, SymbolOverride::kLight);
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    // The value alone is not enough: a hidden symbol whose light of 40 was cleared still holds 40
    // in mLight, and setting 40 again must bring the flag back.
    if ((record.mFlags & SymbolOverride::kLight) && record.mLight == light) return false;
    record.mLight = light;
    record.mFlags |= SymbolOverride::kLight;
    return true;
}

// Takes the colour flag away once the values are back at their defaults, so an override that was
// set and undone leaves no record. If hue is the one thing changed, hue 30 makes a record and hue
// 0 erases it; a symbol that is also hidden keeps its record with kHidden.
void AnimNode::DropColourIfDefault(uint32_t symbol) {
    const SymbolOverride* record = mSymbolOverrides.Find(symbol);
    if (!record) return;
    const ColourParams& c = record->mColourParams;
    const ColourParams defaults;
    if (c.GetAddColour() == defaults.GetAddColour() && c.GetMultColour().ToUInt32() == 0xFFFFFFFFu && c.GetHue() == 0 &&
        c.GetSaturation() == 255 && c.GetBrightness() == 255)
        ClearSymbolFlags(symbol, SymbolOverride::kColour);
}

// The ColourParams setter comes in as a member pointer. Its answer is stored before
// DropColourIfDefault runs, as that call may erase the record the reference names.
bool AnimNode::SetSymbolColour(uint32_t symbol, bool (ColourParams::*setter)(PackedColour), PackedColour value) {
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    record.mFlags |= SymbolOverride::kColour;
    const bool changed = (record.mColourParams.*setter)(value);
    DropColourIfDefault(symbol);
    return changed;
}

bool AnimNode::SetSymbolChannel(uint32_t symbol, bool (ColourParams::*setter)(uint16_t), uint16_t value) {
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    // The flag has to be set before the drop below, which clears it again if the new value brings
    // the colours back to their defaults.
    record.mFlags |= SymbolOverride::kColour;
    const bool changed = (record.mColourParams.*setter)(value);
    DropColourIfDefault(symbol);
    return changed;
}

bool AnimNode::SetSymbolAddColour(uint32_t symbol, PackedColour colour) {
    return SetSymbolColour(symbol, &ColourParams::SetAddColour, colour);
}
bool AnimNode::SetSymbolMultColour(uint32_t symbol, PackedColour colour) {
    return SetSymbolColour(symbol, &ColourParams::SetMultColour, colour);
}
bool AnimNode::SetSymbolHue(uint32_t symbol, uint16_t hue) {
    return SetSymbolChannel(symbol, &ColourParams::SetHue, hue);
}
bool AnimNode::SetSymbolSaturation(uint32_t symbol, uint16_t saturation) {
    return SetSymbolChannel(symbol, &ColourParams::SetSaturation, saturation);
}
bool AnimNode::SetSymbolBrightness(uint32_t symbol, uint16_t brightness) {
    return SetSymbolChannel(symbol, &ColourParams::SetBrightness, brightness);
}

bool AnimNode::OverrideSymbolBuild(uint32_t symbol, const HashedString& build, const HashedString& overrideSymbol) {
    ResolveIfStale();
    SymbolOverride& record = mSymbolOverrides.FindOrInsert(symbol);
    record.mFlags |= SymbolOverride::kBuild;
    record.mOverrideBuild = mManager ? mManager->FindBuild(build) : nullptr;
    // The name is kept beside the pointer so that the build can be looked up again after an unload
    // or a table swap.
    record.mOverrideBuildName = build;
    record.mOverrideSymbol = overrideSymbol;
    return true;
}

bool AnimNode::ClearAllBuildOverrides() {
    bool changed = false;
    auto& entries = mSymbolOverrides.Entries();
    for (auto it = entries.begin(); it != entries.end();) {
        // A record with flags 0x10 is erased, while 0x12 becomes 0x02 and stays. The bloom bit is
        // untouched either way, so mAnySymbolBloom needs no new count.
        if (it->second.mFlags == SymbolOverride::kBuild) {
            it = entries.erase(it);
            changed = true;
            continue;
        }
        if (it->second.mFlags & SymbolOverride::kBuild) {
            it->second.mFlags &= static_cast<uint8_t>(~SymbolOverride::kBuild);
            changed = true;
        }
        ++it;
    }
    return changed;
}

// The incoming records may carry build pointers looked up long ago, so those with kBuild are
// searched again by name. The records handed back in the table are no longer refreshed by this
// node.
void AnimNode::ReplaceSymbolOverrides(SymbolOverrideTable& table) {
    std::swap(mSymbolOverrides.Entries(), table.Entries());
    ResolveIfStale();
    bool anyBloom = false;
    for (auto& [symbol, record] : mSymbolOverrides.Entries()) {
        anyBloom = anyBloom || (record.mFlags & SymbolOverride::kBloom) != 0;
        if (record.mFlags & SymbolOverride::kBuild)
            record.mOverrideBuild = mManager ? mManager->FindBuild(record.mOverrideBuildName) : nullptr;
    }
    mAnySymbolBloom = anyBloom ? 1 : 0;
}

AnimBuild* AnimNode::GetSymbolBuild(uint32_t symbol) {
    ResolveIfStale();
    // Returns here even when the override build is null; falling through would draw the symbol
    // from the node's own build.
    if (const SymbolOverride* record = mSymbolOverrides.Find(symbol);
        record && (record->mFlags & SymbolOverride::kBuild))
        return record->mOverrideBuild;
    return mBuild;
}

// --- Exchanges ---

void AnimNode::SetSymbolExchange(const HashedString& a, const HashedString& b) {
    // The first slot stands for the whole pair: the first call wins, and later ones are ignored
    // until ClearSymbolExchanges.
    if (mSymbolExchanges[0].GetHash() != kUnsetExchange) return;
    mSymbolExchanges[0] = a;
    mSymbolExchanges[1] = b;
}

void AnimNode::SetMultiSymbolExchange(const HashedString& a, const HashedString& b) {
    if (mSymbolExchanges[2].GetHash() != kUnsetExchange) return;
    mSymbolExchanges[2] = a;
    mSymbolExchanges[3] = b;
}

void AnimNode::ClearSymbolExchanges() {
    for (HashedString& name : mSymbolExchanges) name = HashedString::FromHash(kUnsetExchange);
}

// All four slots of out are written even when the answer is false.
bool AnimNode::GetSymbolExchanges(HashedString out[4]) const {
    bool any = false;
    for (int i = 0; i < 4; ++i) {
        out[i] = mSymbolExchanges[i];
        any = any || mSymbolExchanges[i].GetHash() != kUnsetExchange;
    }
    return any;
}

// --- Followers ---

void AnimNode::AddSymbolFollower(AnimNode* follower, const HashedString& symbol, const Vector3& offset) {
    if (!follower) return;
    if (auto it = mSymbolFollowers.find(symbol.GetHash()); it != mSymbolFollowers.end()) {
        for (SymbolFollowerEntry& entry : it->second)
            if (entry.mFollower == follower) {
                entry.mOffset = offset;
                return;
            }
    }
    // The follower leaves its old leader, or its old symbol on this node, before it is appended.
    // It is therefore listed at most once, which lets RemoveSymbolFollower stop at the first
    // match.
    if (follower->mLeader && follower->mLeader != this) follower->mLeader->RemoveSymbolFollower(follower);
    RemoveSymbolFollower(follower);
    mSymbolFollowers[symbol.GetHash()].push_back(SymbolFollowerEntry{follower, offset});
    follower->mLeader = this;
}

void AnimNode::RemoveSymbolFollower(AnimNode* follower) {
    for (auto it = mSymbolFollowers.begin(); it != mSymbolFollowers.end(); ++it) {
        auto& list = it->second;
        auto entry = std::find_if(list.begin(), list.end(),
                                  [follower](const SymbolFollowerEntry& e) { return e.mFollower == follower; });
        if (entry == list.end()) continue;
        list.erase(entry);
        // This erase ends both it and list, so the loop must not go on; the return below sees to
        // that.
        if (list.empty()) mSymbolFollowers.erase(it);
        follower->mLeader = nullptr;
        return;
    }
}

// --- Geometry ---

Matrix4 AnimNode::GetFacingScaleMatrix(const Matrix4& world) const { return FacingScaleMatrix(world, mScale, mFacing); }

Matrix4 AnimNode::GetFacingFlipMatrix() const {
    Matrix4 out;
    out[5] = -1.0f;
    if (IsMirroredFacing(mFacing)) out[0] = -1.0f;
    return out;
}

Matrix4 AnimNode::GetModelMatrix(const Matrix4& world, const Matrix4& view, float cameraHeading) const {
    return FigureModelMatrix(world, view, GetFacingScaleMatrix(world), mFacing, mOrientation, mOrientationAngle,
                             cameraHeading);
}

float AnimNode::CameraHeading() const {
    if (!mSimulation) return 0.0f;
    const Camera* camera = mSimulation->GetCamera();
    return camera ? camera->GetHeading() : 0.0f;
}

// Moves the corners of the frame's box through the model matrix and takes their extremes, so the
// result is axis aligned and may be larger than the turned box itself.
AABB AnimNode::GetBounds(const Matrix4& world, const Matrix4& view) {
    const AnimFrame* frame = GetCurrentFrame();
    if (!frame || !GetBuild()) return SceneGraphNode::GetBounds(world, view);
    const Matrix4 model = GetModelMatrix(world, view, CameraHeading());
    Vector3 lo(FLT_MAX, FLT_MAX, FLT_MAX), hi(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    // The bits of corner choose min or max for each axis: 5 is binary 101 and takes max x, min y
    // and max z.
    for (int corner = 0; corner < 8; ++corner) {
        const Vector4 p((corner & 1) ? frame->bounds.max.x : frame->bounds.min.x,
                        (corner & 2) ? frame->bounds.max.y : frame->bounds.min.y,
                        (corner & 4) ? frame->bounds.max.z : frame->bounds.min.z, 1.0f);
        Vector4 q = model * p;
        // Brings the point back to w = 1 before it is compared; a w of 0 cannot be divided by and
        // is left alone.
        if (q.w != 0.0f) q = Vector4(q.x / q.w, q.y / q.w, q.z / q.w, 1.0f);
        lo = Vector3(std::min(lo.x, q.x), std::min(lo.y, q.y), std::min(lo.z, q.z));
        hi = Vector3(std::max(hi.x, q.x), std::max(hi.y, q.y), std::max(hi.z, q.z));
    }
    return AABB(lo, hi);
}

bool AnimNode::GetSymbolTransform(uint32_t symbol, const Vector3& offset, Matrix4& out) {
    Matrix4 translation;
    Matrix4Translation(translation, offset);
    const AnimFrame* frame = GetBuild() ? GetCurrentFrame() : nullptr;
    if (frame) {
        // Counts an unsigned index down without wrapping inside the body: 3 elements give 2, 1, 0,
        // and an empty frame gives none.
        for (uint32_t i = frame->elementCount; i-- > 0;) {
            const AnimElement& e = frame->elements[i];
            if (e.symbol.GetHash() != symbol) continue;
            // The offset stands on the right, so it applies first, in the element's own space.
            out = ElementMatrix(e) * translation;
            return true;
        }
    }
    out = translation;
    return false;
}

// --- Drawing ---

void AnimNode::CacheRenderJob(const Matrix4& world, std::vector<RenderJob*>& jobs) {
    if (mFollowFlags & kFollowAttach) return;
    // These getters also refresh stale pointers before the job copies the figure.
    if (!GetAnimation() || !GetBuild()) return;
    void* memory = FrameScratchAlloc(sizeof(AnimRenderJob));
    if (!memory) return;
    auto* job = new (memory) AnimRenderJob(*this, world);
    // A job whose copies did not fit is left in the arena unused; it owns nothing.
    if (job->IsComplete()) jobs.push_back(job);
}

void AnimNode::Render(Renderer& renderer, RenderJob* job, const ViewData& view, const PassData* pass,
                      bool destroyAfter) {
    if (!job) return;
    job->Execute(renderer, view, pass);
    // The job was built with placement new in scratch memory, so its destructor is called by hand;
    // delete would try to free memory that did not come from new.
    if (destroyAfter) job->~RenderJob();
}
