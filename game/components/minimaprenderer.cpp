/*
 * Draws the minimap in two steps: BuildCommands records a frame's work into frame scratch memory,
 * and ExecuteCommands replays that list against the renderer. The ground, two fog layers and the
 * finished picture each have a render target, made by GenerateMap. Ground and fog cover the whole
 * world at a fixed scale, while the merged picture has the size of the window and is composed from
 * ground, icons, fog and icons above the fog, in that order. Icons, areas and matrices travel
 * inside the commands, while handles and the vertex scratch are members. Several commands push
 * shader constants that a later command pops, so their order matters.
 */
#include "game/components/minimaprenderer.h"

#include <algorithm>
#include <type_traits>
#include <cmath>

#include "game/components/mapcomponent.h"
#include "game/components/maplayermanagercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimapentitycomponent.h"
#include "game/components/transformcomponent.h"
#include "game/level/maprenderer.h"
#include "game/render/offscreentarget.h"
#include "gamelib/framescratch.h"
#include "maplib/tilegrid.h"
#include "mathlib/frustum.h"
#include "renderlib/atlas.h"
#include "renderlib/atlasmanager.h"
#include "renderlib/effectmanager.h"
#include "renderlib/gamerenderer.h"
#include "renderlib/hwbuffer.h"
#include "renderlib/hwtexture.h"
#include "renderlib/hwvertexdescription.h"
#include "renderlib/resourcemanagers.h"
#include "renderlib/texturemanager.h"
#include "simlib/camera.h"
#include "simlib/entity.h"
#include "simlib/scenegraphnode.h"
#include "simlib/simulation.h"
#include "systemlib/assert.h"

namespace {

// These hashes serve as the keys of both the push and the matching pop of a shader constant, so
// the two must use the same one.
constexpr uint32_t kMiniMapMatrixP = HashStringNoCase("matrixp");
constexpr uint32_t kMiniMapMatrixV = HashStringNoCase("matrixv");
constexpr uint32_t kMiniMapMatrixW = HashStringNoCase("matrixw");
constexpr uint32_t kMiniMapMatrixPVW = HashStringNoCase("matrixpvw");
// A fog layer starts from zero in all four channels, so brushes add onto nothing. Opaque black is
// what the clear colour is set back to afterwards.
constexpr uint32_t kMiniMapTransparent = 0x00000000u;
constexpr uint32_t kMiniMapOpaqueBlack = 0xFF000000u;
// Five floats of 4 bytes give 20, which is why the vertex code below counts in steps of 5 floats.
constexpr uint32_t kMiniMapStride = 20;  // position (3 floats), texture coordinate (2)

// An axis-aligned quad as two triangles, position (x, 0, z) then texture coordinate.
void AddMapQuad(std::vector<float>& out, float xA, float zA, float xB, float zB) {
    // Corner (xA, zA) gets texture coordinate (0, 0) and corner (xB, zB) gets (1, 1). The two
    // triangles share the diagonal from (xA, zB) to (xB, zA), so a quad adds 6 vertices, or 30
    // floats.
    const float quad[6][5] = {{xA, 0, zB, 0, 1}, {xB, 0, zB, 1, 1}, {xB, 0, zA, 1, 0},
                              {xA, 0, zB, 0, 1}, {xB, 0, zA, 1, 0}, {xA, 0, zA, 0, 0}};
    for (const auto& vertex : quad) out.insert(out.end(), vertex, vertex + 5);
}

// The minimap's textures (its targets, the brush, icon atlases) are read at their first level: the
// stage's filter may still ask for mip levels after the ground picture, which a texture without
// them cannot answer (it samples as black).
void BindSingleLevel(Renderer& renderer, int stage, ResourceHandle texture) {
    renderer.SetTexture(stage, texture);
    renderer.SetTextureFilter(stage, TextureFilter::Linear, TextureFilter::Linear, MipFilter::None);
}

// Treats p as a point (w = 1) and applies the perspective divide. A result with w = 0 is handed
// back undivided, which avoids a division by zero.
Vector3 MiniMapTransform(const Matrix4& m, const Vector3& p) {
    const Vector4 out = m * Vector4(p.x, p.y, p.z, 1.0f);
    return out.w != 0.0f ? Vector3(out.x / out.w, out.y / out.w, out.z / out.w) : Vector3(out.x, out.y, out.z);
}

// The view matrices work on points (map x, map z, 0), so callers pass a map z as y here.
Matrix4 MiniMapTranslation(float x, float y) {
    Matrix4 m;
    return m.MakeTranslationXYZ(x, y, 0.0f);
}

Matrix4 MiniMapRotationZ(float degrees) {
    Matrix4 m;
    return m.MakeRotationZ(degrees);
}

}  // namespace

// Without a renderer no GPU resource is requested, and the destructor leaves at the same check.
MiniMapRenderer::MiniMapRenderer(GameRenderer* renderer, AtlasManager* atlases, MiniMapComponent* owner,
                                 OceanRenderer* ocean)
    : mMiniMap(owner), mRenderer(renderer), mOceanRenderer(ocean), mAtlasManager(atlases) {
    // QueueReveal measures the backlog of a hidden minimap against this same capacity.
    mShownAreas.reserve(kShownAreaCapacity);
    if (!mRenderer) return;
    if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager()) {
        mVertexDescription = layouts->Add(new HWVertexDescription(
            {{VERTEX_USAGE_POSITION, VERTEX_ELEMENT_FLOAT, 3}, {VERTEX_USAGE_TEXCOORD0, VERTEX_ELEMENT_FLOAT, 2}}));
    }
    if (EffectManager* effects = mRenderer->GetEffectManager()) {
        mMinimapEffect = effects->Load("shaders/minimap.qsh", true, false);
        mBlendEffect = effects->Load("shaders/minimapblend.qsh", true, false);
    }
}

MiniMapRenderer::~MiniMapRenderer() {
    // The local explorer's link is the minimap component's, which unlinks it when it goes.
    // The markers' flags are cleared so that they do not call back into a renderer gone.
    for (MiniMapEntityComponent* revealer : mFogRevealers) revealer->ForgetFogRevealer();
    mFogRevealers.clear();
    // This check must precede ReleaseTargets, which uses the renderer without testing it.
    if (!mRenderer) return;
    if (EffectManager* effects = mRenderer->GetEffectManager()) {
        if (mMinimapEffect != INVALID_RESOURCE_HANDLE) effects->Release(mMinimapEffect);
        if (mBlendEffect != INVALID_RESOURCE_HANDLE) effects->Release(mBlendEffect);
    }
    if (mWorldQuad != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(mWorldQuad);
    ReleaseTargets();
    // The brush is a loaded image and no render target, so ReleaseTargets does not cover it.
    if (mVisitedTexture != INVALID_RESOURCE_HANDLE)
        if (TextureManager* textures = mRenderer->GetTextureManager()) textures->ReleaseTexture(mVisitedTexture);
    if (mVertexDescription != INVALID_RESOURCE_HANDLE)
        if (VertexDescriptionManager* layouts = mRenderer->GetVertexDescriptionManager())
            layouts->Release(mVertexDescription);
}

// Lets go of the targets first and then of the textures. Each handle is reset once released, so a
// second call finds nothing to do; GenerateMap relies on this, as it calls here before the first
// targets exist and again on each rebuild. The caller must have checked mRenderer.
void MiniMapRenderer::ReleaseTargets() {
    TextureManager* textures = mRenderer->GetTextureManager();
    for (ResourceHandle* target : {&mBGTarget, &mFGTarget, &mMGTarget, &mMergedTarget})
        if (*target != INVALID_RESOURCE_HANDLE) {
            mRenderer->ReleaseRenderTarget(*target);
            *target = INVALID_RESOURCE_HANDLE;
        }
    for (ResourceHandle* texture : {&mBGTexture, &mMGTexture, &mFGTexture, &mMergedTexture})
        if (*texture != INVALID_RESOURCE_HANDLE) {
            if (textures) textures->ReleaseTexture(*texture);
            *texture = INVALID_RESOURCE_HANDLE;
        }
}

// Keeps the order of the first additions and ignores repeats. The order has meaning:
// FirstAtlasLoaded looks at the front entry alone, and DrawIcons goes through the atlases in this
// sequence.
void MiniMapRenderer::AddAtlas(const HashedString& name) {
    if (std::find(mAtlases.begin(), mAtlases.end(), name) == mAtlases.end()) mAtlases.push_back(name);
}

// --- View ---

void MiniMapRenderer::WorldSize(float& w, float& h) const {
    // Both sizes stay 0 when there is no map, which callers see as an empty world.
    w = h = 0.0f;
    if (MapComponent* map = mMiniMap ? mMiniMap->GetMap() : nullptr) map->GetWorldSize(w, h);
}

void MiniMapRenderer::WindowSize(float& w, float& h) const {
    w = mRenderer ? static_cast<float>(mRenderer->mWindowWidth) : 0.0f;
    h = mRenderer ? static_cast<float>(mRenderer->mWindowHeight) : 0.0f;
}

// The player is the parent of the local explorer's entity. A player with a transform and no parent
// of its own is placed by the transform's map position, a parented one by its world position.
// Without an explorer or player the result is a default vector, so the view still has a centre.
Vector3 MiniMapRenderer::PlayerPosition() const {
    const Entity* explorer = mLocalExplorer ? mLocalExplorer->GetEntity() : nullptr;
    const Entity* player = explorer ? explorer->GetParent() : nullptr;
    if (!player) return Vector3();
    const auto* transform = static_cast<const TransformComponent*>(player->GetTransformComponent());
    return transform && !player->GetParent() ? transform->GetMapPosition() : player->GetWorldPosition();
}

// Follows the same placement rule as PlayerPosition, but finds the player through the network
// service, so it gives an answer even when no local explorer is linked.
Vector3 MiniMapRenderer::LocalPlayerPosition() const {
    const Entity* owner = mMiniMap ? mMiniMap->GetEntity() : nullptr;
    Simulation* sim = owner ? owner->GetSimulation() : nullptr;
    const Entity* player = sim ? sim->GetNetworkService().GetLocalPlayerEntity() : nullptr;
    if (!player) return Vector3();
    const auto* transform = static_cast<const TransformComponent*>(player->GetTransformComponent());
    return transform && !player->GetParent() ? transform->GetMapPosition() : player->GetWorldPosition();
}

float MiniMapRenderer::CameraHeading() const {
    const Entity* owner = mMiniMap ? mMiniMap->GetEntity() : nullptr;
    Simulation* sim = owner ? owner->GetSimulation() : nullptr;
    const Camera* camera = sim ? sim->GetCamera() : nullptr;
    return camera ? camera->GetHeading() : 0.0f;
}

void MiniMapRenderer::ViewMatrices(Matrix4& projection, Matrix4& view) const {
    const Vector3 p = PlayerPosition();
    // Matrices apply from right to left: the player is moved to the origin, the drag offset is
    // added, and the result is turned with the camera. The point shown in the centre is therefore
    // the player's position minus the offset, which ApplyOffset depends on.
    view = MiniMapRotationZ(CameraHeading() + 90.0f) * MiniMapTranslation(mOffsetX, mOffsetZ) * MiniMapTranslation(-p.x, -p.z);
    float w = 0.0f, h = 0.0f;
    WindowSize(w, h);
    // Half the visible width is w * zoom / 9. A window 1800 wide at zoom 1 shows 200 map units on
    // either side of the centre, and at zoom 2 it shows 400. QueueIcons repeats this factor for
    // its screen test, so both must change together.
    const float k = mZoom / 9.0f;
    projection.MakeOrthographic(-w * k, w * k, -h * k, h * k, 0.0f, 400.0f);
}

// Gives a place in projection space, where the visible part runs from -1 to 1 on both axes. The
// point must carry map x in x and map z in y. The projection comes from ViewMatrices, but its view
// is replaced by one centred on the local player instead of the explorer's parent.
Vector3 MiniMapRenderer::WorldPosToMapPos(const Vector3& point) const {
    Matrix4 projection, view;
    ViewMatrices(projection, view);
    const Vector3 p = LocalPlayerPosition();
    view = MiniMapRotationZ(CameraHeading() + 90.0f) * MiniMapTranslation(mOffsetX, mOffsetZ) * MiniMapTranslation(-p.x, -p.z);
    return MiniMapTransform(projection * view, point);
}

// Undoes WorldPosToMapPos by inverting the same projection and view, so the two must be built
// alike or a round trip would drift. The map z comes back in the y of the result.
Vector3 MiniMapRenderer::MapPosToWorldPos(const Vector3& point) const {
    Matrix4 projection, view;
    ViewMatrices(projection, view);
    const Vector3 p = LocalPlayerPosition();
    view = MiniMapRotationZ(CameraHeading() + 90.0f) * MiniMapTranslation(mOffsetX, mOffsetZ) * MiniMapTranslation(-p.x, -p.z);
    Matrix4 inverse;
    Matrix4::Inverse(inverse, projection * view);
    return MiniMapTransform(inverse, point);
}

void MiniMapRenderer::Zoom(float delta) {
    mZoom = std::max(std::min(mZoom + delta, kMaxZoom), kMinZoom);
    // A zero move leaves the offset unchanged at first, so this call just runs the clamp again
    // against the player's present position.
    ApplyOffset(0.0f, 0.0f);
}

void MiniMapRenderer::ApplyOffset(float dx, float dy) {
    // The move is turned by the same angle as the view, so that a drag follows the screen and not
    // the map axes. Elements 3 and 7 are then read as the turned move.
    const Matrix4 m = MiniMapRotationZ(CameraHeading() + 90.0f) * MiniMapTranslation(-dx, dy);
    // Scaling by the zoom makes a drag cover more ground when more of the map is visible. Where
    // the total rotation is zero, dx = 3 at zoom 2 adds 6 to mOffsetX.
    mOffsetX -= mZoom * m[3];
    mOffsetZ += mZoom * m[7];
    const Vector3 p = PlayerPosition();
    float w = 0.0f, h = 0.0f;
    WorldSize(w, h);
    // The view centre stays on the map: at most exactly on its edge.
    const float cx = std::max(std::min(p.x - mOffsetX, w * 0.5f), -w * 0.5f);
    const float cz = std::max(std::min(p.z - mOffsetZ, h * 0.5f), -h * 0.5f);
    // Turns the clamped centre back into an offset. With a world 1000 wide, a player at x = 450
    // and an offset of -100, the centre would be 550; it is clamped to 500 and the offset becomes
    // -50.
    mOffsetX = p.x - cx;
    mOffsetZ = p.z - cz;
}

// --- Commands ---

bool MiniMapRenderer::FirstAtlasLoaded() const {
    // Only the first atlas counts, even when later ones have already been loaded. QueueReveal and
    // the rebuild of the fog layers both wait on this answer.
    if (mAtlases.empty() || !mAtlasManager) return false;
    return mAtlasManager->FindHandle(mAtlases.front().GetHash()) != INVALID_RESOURCE_HANDLE;
}

// Adds a command with default fields and the given kind, for the caller to fill in. It returns
// null when the list is full or the scratch memory is used up, so a caller must test the pointer
// before setting fields. The list keeps pointers into frame scratch, which ties its life to that
// memory.
MiniMapRenderCommand* MiniMapRenderer::Append(MiniMapCommandList& list, MiniMapRenderCommand::Kind kind) {
    ORVU_ASSERT_TEXT(list.numQueuedCommands < MiniMapCommandList::maxCommands, "numQueuedCommands < maxCommands");
    if (list.numQueuedCommands >= MiniMapCommandList::maxCommands) return nullptr;
    void* memory = FrameScratchAlloc(sizeof(MiniMapRenderCommand));
    if (!memory) return nullptr;
    auto* command = new (memory) MiniMapRenderCommand();
    command->kind = kind;
    // The count rises only after the allocation has succeeded, so the entries below it are never
    // null.
    list.commands[list.numQueuedCommands++] = command;
    return command;
}

// Room for count records in frame scratch, left unmade: what goes there is copied in whole.
// Empty when count is 0 or the arena has none.
template <class T>
static std::span<T> ScratchSpace(size_t count) {
    // Records are written here by plain copy and no destructor is run on them, so a type that owns
    // memory must not get in.
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    void* memory = count ? FrameScratchAlloc(sizeof(T) * count) : nullptr;
    return memory ? std::span<T>(static_cast<T*>(memory), count) : std::span<T>();
}

template <class T>
static std::span<T> ScratchCopy(std::span<const T> items) {
    std::span<T> copy = ScratchSpace<T>(items.size());
    // The length comes from the copy and not from the source: when scratch has no room the copy is
    // empty, and nothing is written.
    std::copy(items.begin(), items.begin() + static_cast<ptrdiff_t>(copy.size()), copy.begin());
    return copy;
}

// Returns null outside the normal pass, without a map or when scratch has no room. Fog commands
// come first, between kBegin and kEndReveal, because they bind targets of their own; the picture
// follows between kBeginView and kEndView, and just while the minimap is visible. Building also
// uses up state: the dirty flag, the queued areas and the clear request are reset here and not
// during execution.
MiniMapCommandList* MiniMapRenderer::BuildCommands() {
    if (!mRenderer || mRenderer->GetCurrentPass() != GameRenderer::kPassNormal) return nullptr;
    if (!mMiniMap || !mMiniMap->GetMap()) return nullptr;
    void* memory = FrameScratchAlloc(sizeof(MiniMapCommandList));
    if (!memory) return nullptr;
    auto* list = new (memory) MiniMapCommandList();
    Append(*list, MiniMapRenderCommand::kBegin);
    if (mRevealedDirty) {
        // The rebuild clears both fog layers itself. A clear request left standing would make the
        // reveals queued below wipe the tiles it has just stamped.
        mMiniMap->mClearRevealedAreas = false;
        mRevealedDirty = false;
        if (MiniMapRenderCommand* command = Append(*list, MiniMapRenderCommand::kRebuildRevealed))
            command->atlasReady = FirstAtlasLoaded();
    }
    const bool continuous = mMiniMap->ContinuouslyClearsRevealedAreas();
    // The middle layer collects the shown areas and keeps them from frame to frame. The front
    // layer, queued next, is also cleared whenever forgotten fog is drawn, so that it then holds
    // just what is revealed at this moment.
    if (mDrawForgottenFogOfWar || mMiniMap->mClearRevealedAreas)
        QueueReveal(*list, MiniMapRenderCommand::kTargetMG, continuous || mMiniMap->mClearRevealedAreas, true);
    if (QueueReveal(*list, MiniMapRenderCommand::kTargetFG,
                    mDrawForgottenFogOfWar || continuous || mMiniMap->mClearRevealedAreas, false))
        mMiniMap->mClearRevealedAreas = false;
    Append(*list, MiniMapRenderCommand::kEndReveal);
    if (mVisible) {
        Matrix4 projection, view;
        ViewMatrices(projection, view);
        // The ground goes into a target of its own, so this must come before kBeginView binds the
        // merged one. The layer ids are copied because the command is read later.
        if (mMiniMap->TakeGroundChanged())
            if (MiniMapRenderCommand* command = Append(*list, MiniMapRenderCommand::kDrawBackground))
                command->layers = ScratchCopy<uint32_t>(mMiniMap->GetRenderLayers());
        if (MiniMapRenderCommand* command = Append(*list, MiniMapRenderCommand::kBeginView)) {
            command->projection = projection;
            command->view = view;
        }
        // The ground quad is the lowest layer of the picture. It is drawn with blending off, which
        // kBeginView has set.
        if (MiniMapRenderCommand* command = Append(*list, MiniMapRenderCommand::kDrawQuad)) {
            command->effect = mEffect;
            command->texture0 = MiniMapRenderCommand::kBG;
        }
        QueueIcons(*list, view);
        Append(*list, MiniMapRenderCommand::kEndView);
    }
    Append(*list, MiniMapRenderCommand::kEnd);
    return list;
}

// Queues a clear, a reveal or nothing for one fog layer. With shownAreas the areas come from the
// queue in mShownAreas; otherwise they are the player's surroundings and those of the fog
// revealers. True means the layer was handled, which BuildCommands uses to decide whether a clear
// request is finished.
bool MiniMapRenderer::QueueReveal(MiniMapCommandList& list, MiniMapRenderCommand::Target target, bool clear,
                                  bool shownAreas) {
    // No reveal is drawn before the first icon atlas is there.
    if (!FirstAtlasLoaded()) return false;
    // Used where there is nothing to reveal: a requested clear still has to happen, and without
    // one the layer is left as it is.
    auto clearTarget = [&] {
        if (!clear) return false;
        if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kClearTarget)) command->target = target;
        return true;
    };
    auto reveal = [&](std::span<const MiniMapArea> areas) {
        if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kReveal)) {
            command->target = target;
            // The clear travels with the reveal, so the layer is emptied as it is bound and the
            // brushes follow at once.
            command->clear = clear;
            command->areas = ScratchCopy<MiniMapArea>(areas);
        }
        return true;
    };
    if (shownAreas) {
        // A hidden minimap still drains the queue once it holds more than half its first room.
        const size_t n = mShownAreas.size();
        // If the capacity were 64, a hidden minimap would let up to 32 areas wait and would draw
        // them from 33 on, which keeps the queue short without drawing on each frame.
        if ((mVisible || n > kShownAreaCapacity / 2) && n > 0) {
            reveal(mShownAreas);
            // Clearing a vector keeps its capacity, so the room reserved in the constructor is
            // used again.
            mShownAreas.clear();
            return true;
        }
        return clearTarget();
    }
    if (!mLocalExplorer) return false;
    // An explorer whose updates are off reveals nothing new, but a requested clear still goes
    // through.
    if (!mLocalExplorer->IsUpdateEnabled()) return clearTarget();
    const Entity* explorer = mLocalExplorer->GetEntity();
    const bool hasPlayer = explorer && explorer->GetParent();
    if (!hasPlayer && mFogRevealers.empty()) return false;
    // A player and two revealers make 3 areas. A missing player takes no slot, so revealers alone
    // can still open the fog.
    const size_t count = (hasPlayer ? 1 : 0) + mFogRevealers.size();
    std::span<MiniMapArea> areas = FrameScratchArray<MiniMapArea>(count);
    size_t i = 0;
    // The span is tested as well as the player, because the scratch array may come back empty.
    if (hasPlayer && i < areas.size()) {
        const Vector3 p = PlayerPosition();
        areas[i++] = {p.x, p.z, MapExplorerComponent::kRevealRadius};
    }
    for (const MiniMapEntityComponent* revealer : mFogRevealers) {
        if (i >= areas.size()) break;
        const Entity* entity = revealer->GetEntity();
        const Vector3 p = entity ? entity->GetWorldPosition() : Vector3();
        areas[i++] = {p.x, p.z, MapExplorerComponent::kRevealRadius};
    }
    // The areas are already in frame scratch, so they are handed over directly instead of through
    // the reveal helper, which would copy them a second time.
    if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kReveal)) {
        command->target = target;
        command->clear = clear;
        command->areas = areas;
    }
    return true;
}

namespace {

// A view without perspective: a map point's screen place and the screen's bounds (with margin).
struct FlatView {
    // These factors are entries of the view matrix taken apart, so a place costs two
    // multiplications for each axis.
    float x0, xx, xz;  // screen x = x0 + xx · map x + xz · map z
    float y0, yx, yz;
    float left, right, bottom, top;
};

// Copies the records placed on screen to out (room for all of them), their screen height as the
// sort key, in order; answers how many. Most of a frame's icons are on screen, so the records go
// block by block: the block's places are worked out from the icon map's position arrays (a few
// vector instructions for many records), the block is copied whole to where its first on-screen
// record belongs (the one read of the records, as fast as a plain copy), and only a block with
// records off screen is then closed up.
size_t CollectOnScreen(const MapExplorerIconMap& icons, MiniMapIconRecord* out, const FlatView& view) {
    // The size of a block is also the size of the two arrays on the stack. Since count never
    // exceeds first, a whole block copied to out + count ends within the room needed for all the
    // records.
    constexpr size_t kBlock = 64;
    const std::span<const MiniMapIconRecord> records = icons.Records();
    const float* xs = icons.Xs().data();
    const float* zs = icons.Zs().data();
    float keys[kBlock];
    int32_t inside[kBlock];
    size_t count = 0;
    for (size_t first = 0; first < records.size(); first += kBlock) {
        const size_t n = std::min(kBlock, records.size() - first);
        int32_t all = 1;
        for (size_t i = 0; i < n; ++i) {
            const float x = view.x0 + view.xx * xs[first + i] + view.xz * zs[first + i];
            const float y = view.y0 + view.yx * xs[first + i] + view.yz * zs[first + i];
            keys[i] = y;
            // The single & evaluates all four tests without branches, which lets the loop be
            // vectorized. The tests are negated so that a NaN counts as inside, just as it passes
            // the comparisons in QueueIcons.
            inside[i] = static_cast<int32_t>(!(x < view.left) & !(x > view.right) & !(y < view.bottom) & !(y > view.top));
            all &= inside[i];
        }
        MiniMapIconRecord* block = out + count;
        // Records off screen are copied too. They lie past the final count or are overwritten by
        // later ones, so they do no harm.
        std::copy_n(records.data() + first, n, block);
        if (all) {
            for (size_t i = 0; i < n; ++i) block[i].sortKey = keys[i];
            count += n;
            continue;
        }
        // Forward, so a record only ever moves onto one already looked at.
        for (size_t i = 0; i < n; ++i)
            if (inside[i]) {
                // With inside = 1, 0, 1, 1 in the first block, record 0 stays, record 2 moves to
                // slot 1 and record 3 to slot 2. The count becomes 3, and the next block is copied
                // from slot 3 on. The test skips copying a record onto itself.
                if (out + count != block + i) out[count] = block[i];
                out[count++].sortKey = keys[i];
            }
    }
    return count;
}

}  // namespace

// Queues the icons under the fog, then the fog itself, then the icons above it. Both icon commands
// are queued even when there are no icons or no explorer, because executing the first pushes a
// matrix and sets the fog's blend mode, and executing the second undoes this.
void MiniMapRenderer::QueueIcons(MiniMapCommandList& list, const Matrix4& view) {
    std::span<MiniMapIconRecord> under, over;
    if (mLocalExplorer) {
        float w = 0.0f, h = 0.0f;
        WindowSize(w, h);
        // This is the scale of ViewMatrices. At zoom 9, k is 1, and a window 800 wide keeps icons
        // whose x lies between -864 and 864. The margin keeps an icon whose centre is just outside
        // but whose picture reaches in.
        const float k = mZoom / 9.0f, margin = 64.0f * k;
        // The view's images of the origin and the two map axes: an icon's place is their sum, two
        // multiplications an axis (the perspective divide only for a view that needs one).
        const Vector4 origin = view * Vector4(0.0f, 0.0f, 0.0f, 1.0f);
        // The axes have w = 0 and so carry no translation, which comes in once through the origin.
        // The map's z axis is passed as y, as elsewhere in this view.
        const Vector4 axisX = view * Vector4(1.0f, 0.0f, 0.0f, 0.0f), axisZ = view * Vector4(0.0f, 1.0f, 0.0f, 0.0f);
        // The icons on screen (and 64 pixels around it) go straight into the frame's scratch,
        // their screen height as the sort key.
        const float left = -w * k - margin, right = w * k + margin, bottom = -h * k - margin, top = h * k + margin;
        auto collect = [&](const MiniMapIconRecord& icon, std::span<MiniMapIconRecord> out, size_t& count) {
            float x = origin.x + axisX.x * icon.x + axisZ.x * icon.z;
            float y = origin.y + axisX.y * icon.x + axisZ.y * icon.z;
            const float pw = origin.w + axisX.w * icon.x + axisZ.w * icon.z;
            // A w of 1 needs no division, and a w of 0 must not be divided by.
            if (pw != 1.0f && pw != 0.0f) x /= pw, y /= pw;
            if (x < left || x > right || y < bottom || y > top) return;
            // The span is empty when scratch had no room, and icons are then left out.
            if (count >= out.size()) return;
            out[count] = icon;
            out[count++].sortKey = y;
        };
        const MapExplorerIconMap& remembered = mLocalExplorer->GetRememberedIcons();
        const std::vector<MiniMapIconRecord>& underFog = mLocalExplorer->GetUnderFogIcons();
        const std::vector<MiniMapIconRecord>& overFog = mLocalExplorer->GetOverFogIcons();
        size_t underCount = 0, overCount = 0;
        // There is room for each candidate before the screen test, since how many pass is not
        // known until they have been looked at.
        under = ScratchSpace<MiniMapIconRecord>(static_cast<size_t>(remembered.Count()) + underFog.size());
        const std::span<const MiniMapIconRecord> records = remembered.Records();
        // The quick path needs a w that is 1 everywhere, which holds when the origin has 1 and the
        // axes have 0. It also needs the full room, because CollectOnScreen writes without
        // checking bounds.
        if (origin.w == 1.0f && axisX.w == 0.0f && axisZ.w == 0.0f && under.size() >= records.size()) {
            // The minimap's own view has no perspective, and remembered positions are quantized,
            // hence finite: w stays 1 and the place is the plain sum.
            const FlatView flat{origin.x, axisX.x, axisZ.x, origin.y, axisX.y, axisZ.y, left, right, bottom, top};
            underCount = CollectOnScreen(remembered, under.data(), flat);
        } else {
            for (const MiniMapIconRecord& icon : records) collect(icon, under, underCount);
        }
        // These follow the remembered icons in the same span. The sorts before drawing are stable,
        // so on equal priority and height they are drawn later, and thus on top within one atlas.
        for (const MiniMapIconRecord& icon : underFog) collect(icon, under, underCount);
        over = ScratchSpace<MiniMapIconRecord>(overFog.size());
        for (const MiniMapIconRecord& icon : overFog) collect(icon, over, overCount);
        // Cuts the spans down to the records actually written; the rest of the scratch was never
        // filled.
        under = under.first(underCount);
        over = over.first(overCount);
    }
    // One copy of the atlas names serves both icon commands.
    std::span<HashedString> atlases = ScratchCopy<HashedString>(mAtlases);
    if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kDrawIcons)) {
        command->icons = under;
        command->view = view;
        command->atlases = atlases;
    }
    if (mFogOfWar)
        if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kDrawQuad)) {
            // With forgotten fog the blend effect reads both layers, the present one on stage 0
            // and the collected one on stage 1. Otherwise the front layer alone is the fog.
            command->effect = mDrawForgottenFogOfWar ? mBlendEffect : mEffect;
            command->texture0 = MiniMapRenderCommand::kFG;
            command->texture1 = mDrawForgottenFogOfWar ? MiniMapRenderCommand::kMG : MiniMapRenderCommand::kNone;
        }
    if (MiniMapRenderCommand* command = Append(list, MiniMapRenderCommand::kDrawIconsOverFog)) {
        command->icons = over;
        command->view = view;
        command->atlases = atlases;
    }
}

// Runs the commands in the order they were queued. Outside the normal pass the list is left
// untouched; after a run it is emptied, so handing in the same list again draws nothing.
void MiniMapRenderer::ExecuteCommands(MiniMapCommandList* list) {
    if (!list || !mRenderer) return;
    if (mRenderer->GetCurrentPass() == GameRenderer::kPassNormal) {
        for (uint32_t i = 0; i < list->numQueuedCommands; ++i) Execute(*list->commands[i]);
        list->numQueuedCommands = 0;
    }
}

ResourceHandle MiniMapRenderer::GetTexture(MiniMapRenderCommand::Texture which) const {
    switch (which) {
        case MiniMapRenderCommand::kBG: return mBGTexture;
        case MiniMapRenderCommand::kMG: return mMGTexture;
        case MiniMapRenderCommand::kFG: return mFGTexture;
        // kNone ends up here, which makes an unused texture slot an invalid handle.
        default: return INVALID_RESOURCE_HANDLE;
    }
}

void MiniMapRenderer::ClearTarget(ResourceHandle target) {
    if (target == INVALID_RESOURCE_HANDLE) return;
    mRenderer->SetClearColour(kMiniMapTransparent);
    // The clear happens as part of binding, so nothing has to be drawn before the target is
    // unbound again.
    mRenderer->BindRenderTarget(target, Renderer::CLEAR_COLOUR);
    mRenderer->UnbindRenderTarget();
    mRenderer->SetClearColour(kMiniMapOpaqueBlack);
}

// The cases depend on one another. kBegin pushes the tile scale that kEndReveal pops, kBeginView
// pushes three matrices that kEndView pops, and the two icon cases share a matrix in the same way.
// A command left out or moved would unbalance these stacks.
void MiniMapRenderer::Execute(const MiniMapRenderCommand& command) {
    Renderer& r = *mRenderer;
    switch (command.kind) {
        case MiniMapRenderCommand::kBegin: {
            r.SetColourWrite(true);
            const float zero = 0.0f;
            r.PushShaderConstant(kTileScaleConstant, 1, &zero);
            break;
        }
        case MiniMapRenderCommand::kRebuildRevealed: RebuildRevealedLayers(command.atlasReady); break;
        case MiniMapRenderCommand::kReveal: DrawRevealBrushes(command); break;
        case MiniMapRenderCommand::kClearTarget: ClearTarget(TargetOf(command.target)); break;
        case MiniMapRenderCommand::kEndReveal: r.PopShaderConstant(kTileScaleConstant); break;
        case MiniMapRenderCommand::kDrawBackground:
            DrawBackground(mMiniMap->GetMap() ? mMiniMap->GetMap()->GetLayerManager() : nullptr, command.layers);
            break;
        case MiniMapRenderCommand::kBeginView:
            // Without a merged target nothing is pushed or bound. The quad, icon and end cases
            // test the same handle, so the whole view is skipped together and the stacks stay
            // balanced.
            if (mMergedTarget == INVALID_RESOURCE_HANDLE) break;
            r.BindRenderTarget(mMergedTarget, Renderer::CLEAR_COLOUR);
            r.PushShaderConstantMatrix(kMiniMapMatrixP, command.projection);
            r.PushShaderConstantMatrix(kMiniMapMatrixV, command.view);
            r.PushShaderConstantMatrix(kMiniMapMatrixW, Matrix4::Identity);
            r.SetBlendMode(BlendMode::Off);
            break;
        case MiniMapRenderCommand::kDrawQuad:
            if (mMergedTarget == INVALID_RESOURCE_HANDLE || mWorldQuad == INVALID_RESOURCE_HANDLE) break;
            r.SetEffect(command.effect);
            r.SetVertexDescription(mVertexDescription);
            r.SetVertexBuffer(mWorldQuad);
            BindSingleLevel(r, 0, GetTexture(command.texture0));
            // Stage 1 is bound only for the effect that mixes two fog layers.
            if (command.texture1 != MiniMapRenderCommand::kNone) BindSingleLevel(r, 1, GetTexture(command.texture1));
            r.DrawTransformed(Matrix4::Identity, 0, PrimitiveType::TriangleList);
            break;
        case MiniMapRenderCommand::kDrawIcons: DrawIconLayer(command, false); break;
        case MiniMapRenderCommand::kDrawIconsOverFog: DrawIconLayer(command, true); break;
        case MiniMapRenderCommand::kEndView:
            if (mMergedTarget == INVALID_RESOURCE_HANDLE) break;
            // The matrices come off in the reverse order of their pushes in kBeginView.
            r.PopShaderConstant(kMiniMapMatrixW);
            r.PopShaderConstant(kMiniMapMatrixV);
            r.PopShaderConstant(kMiniMapMatrixP);
            r.UnbindRenderTarget();
            break;
        // The composition leaves other blend modes behind, so the premultiplied one is set for
        // whatever is drawn next.
        case MiniMapRenderCommand::kEnd: r.SetBlendMode(BlendMode::Premultiplied); break;
    }
}

// Sets a camera that looks straight down on the whole world, whatever the zoom or the player's
// place, so a world position falls on the same texel in ground and fog alike. Compared with
// ViewMatrices the bottom and top of the projection are swapped, and the texture coordinates of
// mWorldQuad match that. Its four pushes must be followed by PopMapMatrices.
void MiniMapRenderer::SetMapMatrices() {
    float w = 0.0f, h = 0.0f;
    WorldSize(w, h);
    Matrix4 projection, view;
    projection.MakeOrthographic(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, 0.0f, 1000.0f);
    Vector3 direction(0.0f, -1.0f, 0.0f), up(0.0f, 0.0f, 1.0f);
    view.MakeLookAt(Vector3(0.0f, 3.0f, 0.0f), direction, up);
    mRenderer->PushShaderConstantMatrix(kMiniMapMatrixP, projection);
    mRenderer->PushShaderConstantMatrix(kMiniMapMatrixV, view);
    mRenderer->PushShaderConstantMatrix(kMiniMapMatrixW, Matrix4::Identity);
    mRenderer->PushShaderConstantMatrix(kMiniMapMatrixPVW, projection * view);
}

void MiniMapRenderer::PopMapMatrices() {
    mRenderer->PopShaderConstant(kMiniMapMatrixPVW);
    mRenderer->PopShaderConstant(kMiniMapMatrixW);
    mRenderer->PopShaderConstant(kMiniMapMatrixV);
    mRenderer->PopShaderConstant(kMiniMapMatrixP);
}

// Draws brush quads into one layer in batches of at most batch vertices, each with a temporary
// buffer. The batch size must be a multiple of 3, or a triangle would be split between two
// buffers. The additive blend lets overlapping brushes build up instead of replacing each other.
void MiniMapRenderer::DrawQuads(ResourceHandle target, bool clear, const std::vector<float>& vertices,
                                uint32_t batch, int bufferUsage) {
    const uint32_t total = static_cast<uint32_t>(vertices.size() / 5);
    uint32_t done = 0;
    // The body runs at least once, so an empty vertex list still binds the target and carries out
    // a requested clear.
    do {
        const uint32_t count = std::min(batch, total - done);
        // With 900 vertices and a batch of 600, the first pass takes 600 and the second takes 300,
        // starting at float 3000. The size_t keeps that product from overflowing 32 bits.
        const ResourceHandle buffer = mRenderer->CreateVertexBuffer(static_cast<BufferUsage>(bufferUsage), count,
                                                                    kMiniMapStride, vertices.data() + size_t{done} * 5);
        SetMapMatrices();
        mRenderer->SetEffect(mEffect);
        mRenderer->SetClearColour(kMiniMapTransparent);
        mRenderer->BindRenderTarget(target, clear ? Renderer::CLEAR_COLOUR : Renderer::CLEAR_NONE);
        BindSingleLevel(*mRenderer, 0, mVisitedTexture);
        mRenderer->SetVertexDescription(mVertexDescription);
        mRenderer->SetVertexBuffer(buffer);
        mRenderer->SetBlendMode(BlendMode::Additive);
        if (count > 0) mRenderer->DrawTransformed(Matrix4::Identity, 0, PrimitiveType::TriangleList);
        mRenderer->UnbindRenderTarget();
        mRenderer->SetClearColour(kMiniMapOpaqueBlack);
        PopMapMatrices();
        mRenderer->ReleaseVertexBuffer(buffer);
        mRenderer->SetBlendMode(BlendMode::Premultiplied);
        done += count;
        // Only the first batch may clear; a later one would wipe the brushes before it.
        clear = false;
    } while (done < total);
    ORVU_ASSERT_TEXT(done == total, "workVertices == vtx");
}

void MiniMapRenderer::DrawRevealBrushes(const MiniMapRenderCommand& command) {
    const ResourceHandle target = TargetOf(command.target);
    if (target == INVALID_RESOURCE_HANDLE) return;
    // The vertex list is shared with the tile stamps and the icons, so each user empties it first.
    // It keeps its memory between uses.
    mVertices.clear();
    for (const MiniMapArea& area : command.areas) {
        // This is half the side of the quad, which is centred on the area and grows with its
        // radius.
        const float s = kBrushScale * area.radius;
        AddMapQuad(mVertices, area.x - s, area.z - s, area.x + s, area.z + s);
    }
    // The largest possible batch size sends the brushes in a single draw.
    DrawQuads(target, command.clear, mVertices, UINT32_MAX, static_cast<int>(BufferUsage::Static));
}

// Empties both fog layers and puts the tiles already visited back into each. The clear has to come
// first, because the stamps are added on top without clearing.
void MiniMapRenderer::RebuildRevealedLayers(bool atlasReady) {
    for (ResourceHandle target : {mMGTarget, mFGTarget}) {
        if (target == INVALID_RESOURCE_HANDLE) continue;
        ClearTarget(target);
        if (atlasReady) StampVisitedTiles(target);
    }
}

void MiniMapRenderer::StampVisitedTiles(ResourceHandle target) {
    MapComponent* map = mMiniMap ? mMiniMap->GetMap() : nullptr;
    if (!map) return;
    // The render copy, taken while the simulation was stopped: the live grid may change meanwhile.
    const TileGrid& data = map->GetRenderTileDataGrid();
    const int columns = data.Width(), rows = data.Height();
    if (columns <= 0 || rows <= 0) return;
    float w = 0.0f, h = 0.0f;
    WorldSize(w, h);
    mVertices.clear();
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < columns; ++j) {
            // The column comes first in the lookup, while the loops run row by row.
            if (!(data.At(j, i) & MapComponentBase::kVisitedBit)) continue;
            // Places the brush centre by its share of the world's width, counted from the left
            // edge. In a world 400 wide with 100 columns, column 25 lies at -200 + 25 * 400 / 100
            // = -100.
            const float x = -w * 0.5f + static_cast<float>(j) * w / static_cast<float>(columns);
            const float z = -h * 0.5f + static_cast<float>(i) * h / static_cast<float>(rows);
            AddMapQuad(mVertices, x - kVisitedBrushHalf, z - kVisitedBrushHalf, x + kVisitedBrushHalf,
                       z + kVisitedBrushHalf);
        }
    // DrawQuads would still bind and upload once for an empty list, and there is no clear to carry
    // out here.
    if (mVertices.empty()) return;
    DrawQuads(target, false, mVertices, kStampBatchVertices, static_cast<int>(BufferUsage::Stream));
}

// Builds the minimap's targets, brush and quad anew for the current map and window, and draws the
// ground once. It returns false without a renderer or a map with a size, or when a target cannot
// be created. The new fog layers start empty, so earlier reveals are not carried over.
bool MiniMapRenderer::GenerateMap(MapLayerManagerComponent* layers, std::span<const uint32_t> renderLayers) {
    MapComponent* map = mMiniMap ? mMiniMap->GetMap() : nullptr;
    if (!map || !mRenderer || map->Width() <= 0 || map->Height() <= 0) return false;
    // Each tile gets 4 by 4 texels, so a map of 100 by 100 tiles has layers of 400 by 400.
    mLayerWidth = map->Width() * 4;
    mLayerHeight = map->Height() * 4;
    ReleaseTargets();
    TextureManager* textures = mRenderer->GetTextureManager();
    if (mVisitedTexture != INVALID_RESOURCE_HANDLE && textures) textures->ReleaseTexture(mVisitedTexture);
    mVisitedTexture = INVALID_RESOURCE_HANDLE;
    float windowW = 0.0f, windowH = 0.0f;
    WindowSize(windowW, windowH);
    const uint32_t lw = static_cast<uint32_t>(mLayerWidth), lh = static_cast<uint32_t>(mLayerHeight);
    // The ground and fog sizes follow the map, while the merged picture follows the window. The
    // fog layers have an alpha channel because they start transparent and are laid over the
    // ground; the other two are opaque.
    struct Made {
        const char* name;
        uint32_t w, h;
        PixelFormat format;
        ResourceHandle* texture;
        ResourceHandle* target;
    } made[] = {
        {"MinimapBG", lw, lh, PixelFormat::RGB, &mBGTexture, &mBGTarget},
        {"MinimapMerged", static_cast<uint32_t>(windowW), static_cast<uint32_t>(windowH), PixelFormat::RGB,
         &mMergedTexture, &mMergedTarget},
        {"MinimapFG", lw, lh, PixelFormat::RGBA, &mFGTexture, &mFGTarget},
        {"MinimapMG", lw, lh, PixelFormat::RGBA, &mMGTexture, &mMGTarget},
    };
    for (const Made& m : made) {
        OffscreenTarget target;
        // On a failure the targets made before it stay in their members, where the next
        // ReleaseTargets finds them.
        if (!target.Create(*mRenderer, m.w, m.h, m.name, m.format)) return false;
        *m.texture = target.GetTexture();
        *m.target = target.GetTarget();
    }
    if (textures) mVisitedTexture = textures->Load("images/visited.tex", true, false, nullptr);
    // A new target has no defined content, and the brushes are added to what is there, so both fog
    // layers are cleared before use.
    for (ResourceHandle target : {mFGTarget, mMGTarget}) {
        mRenderer->SetClearColour(kMiniMapTransparent);
        mRenderer->BindRenderTarget(target, Renderer::CLEAR_ALL);
        mRenderer->UnbindRenderTarget();
    }
    mRenderer->SetClearColour(kMiniMapOpaqueBlack);
    DrawBackground(layers, renderLayers);
    // The quad depends on the size of the world, which may differ from that of the previous map.
    if (mWorldQuad != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseVertexBuffer(mWorldQuad);
    float w = 0.0f, h = 0.0f;
    WorldSize(w, h);
    // The map's pictures hold world z = -h/2 in their first row, which OpenGL samples at v = 0: the
    // quad's far edge (z = h/2) reads v = 1, or the ground and fog would show mirrored north to south.
    const float quad[6][5] = {{-w / 2, h / 2, 0, 0, 1}, {w / 2, h / 2, 0, 1, 1},  {w / 2, -h / 2, 0, 1, 0},
                              {-w / 2, h / 2, 0, 0, 1}, {w / 2, -h / 2, 0, 1, 0}, {-w / 2, -h / 2, 0, 0, 0}};
    // Here map z sits in the y of the position, as ViewMatrices expects, unlike the quads of
    // AddMapQuad, which lie in the x and z plane.
    mWorldQuad = mRenderer->CreateVertexBuffer(BufferUsage::Stream, 6, kMiniMapStride, quad);
    return true;
}

// Replaces just the merged picture, at the present window size; ground and fog depend on the map
// and stay. The old handle is already released when it is handed back, so it may serve to find and
// replace references but not to draw. After a failure the new handle is invalid and drawing the
// view is skipped.
bool MiniMapRenderer::RecreateMergedTarget(ResourceHandle& oldHandle, ResourceHandle& newHandle) {
    oldHandle = mMergedTexture;
    newHandle = INVALID_RESOURCE_HANDLE;
    if (!mRenderer) return false;
    if (mMergedTarget != INVALID_RESOURCE_HANDLE) mRenderer->ReleaseRenderTarget(mMergedTarget);
    if (mMergedTexture != INVALID_RESOURCE_HANDLE)
        if (TextureManager* textures = mRenderer->GetTextureManager()) textures->ReleaseTexture(mMergedTexture);
    mMergedTarget = mMergedTexture = INVALID_RESOURCE_HANDLE;
    float w = 0.0f, h = 0.0f;
    WindowSize(w, h);
    OffscreenTarget target;
    if (!target.Create(*mRenderer, static_cast<uint32_t>(w), static_cast<uint32_t>(h), "MinimapMerged",
                       PixelFormat::RGB))
        return false;
    mMergedTexture = newHandle = target.GetTexture();
    mMergedTarget = target.GetTarget();
    return true;
}

// Draws ocean, ground and roads of the whole map into the ground target, which the view then shows
// as one quad. It needs the target from GenerateMap and does nothing without it.
void MiniMapRenderer::DrawBackground(MapLayerManagerComponent* layers, std::span<const uint32_t> renderLayers) {
    MapComponent* map = mMiniMap ? mMiniMap->GetMap() : nullptr;
    if (!map || mBGTarget == INVALID_RESOURCE_HANDLE) return;
    SetMapMatrices();
    float w = 0.0f, h = 0.0f;
    WorldSize(w, h);
    // The map renderer takes its camera as a ViewData, so the matrices of SetMapMatrices are built
    // again here, with a frustum made from the same pair.
    ViewData view;
    view.mProjection.MakeOrthographic(-w * 0.5f, w * 0.5f, h * 0.5f, -h * 0.5f, 0.0f, 1000.0f);
    Vector3 direction(0.0f, -1.0f, 0.0f), up(0.0f, 0.0f, 1.0f);
    view.mView.MakeLookAt(Vector3(0.0f, 3.0f, 0.0f), direction, up);
    view.mFrustum = Frustum(view.mProjection * view.mView);
    // The colour in use is saved and put back at the end, where the fog functions set opaque black
    // instead.
    const uint32_t clearColour = mRenderer->GetRenderState().mClearColour;
    mRenderer->SetClearColour(kGroundClearColour);
    mRenderer->BindRenderTarget(mBGTarget, Renderer::CLEAR_ALL);
    mRenderer->SetColourWrite(true);
    // The swapped bottom and top of the projection mirror the picture and with it the winding of
    // the triangles, so culling by winding is turned off.
    mRenderer->SetCullMode(CullMode::None);
    const float tileScale = 1.0f / 64.0f;
    mRenderer->PushShaderConstant(kTileScaleConstant, 1, &tileScale);
    {
        MapRenderer ground(mRenderer, "shaders/minimap.qsh", "shaders/minimap.qsh", "shaders/minimap.qsh",
                           mOceanRenderer);
        ground.SetDoOceanRender(map->GetDoOceanRender());
        ground.SetLayerManager(layers);
        // The water's minimap picture and the roads are the map's own: drawn only where it has them.
        if (map->GetDoOceanRender()) ground.DrawOceanLayers(*mRenderer, view, renderLayers, true);
        // Both passes write to the same target and differ in their last argument alone.
        ground.DrawGroundLayers(*mRenderer, Matrix4::Identity, view, renderLayers, INVALID_RESOURCE_HANDLE, true, true);
        ground.DrawGroundLayers(*mRenderer, Matrix4::Identity, view, renderLayers, INVALID_RESOURCE_HANDLE, true, false);
        ground.Release();
    }
    // The roads come after the ground so that they lie on top of it, while target and tile scale
    // are still set.
    map->RenderRoadsForMinimap(*mRenderer, view, mMinimapEffect, true);
    mRenderer->PopShaderConstant(kTileScaleConstant);
    mRenderer->UnbindRenderTarget();
    PopMapMatrices();
    mRenderer->SetClearColour(clearColour);
}

// Sorts one layer of icons and draws it. The two layers form a pair: the one under the fog pushes
// the combined matrix and leaves the blend mode for the fog quad, and the one above the fog draws
// with that same matrix and then pops it.
void MiniMapRenderer::DrawIconLayer(const MiniMapRenderCommand& command, bool overFog) {
    if (mMergedTarget == INVALID_RESOURCE_HANDLE) return;
    // The command's icons are read-only, so the sorting works on a copy.
    std::vector<MiniMapIconRecord> sorted(command.icons.begin(), command.icons.end());
    // The second stable sort keeps this order among equal priorities. Icons with (priority,
    // height) of (1, 5), (0, 2) and (1, 9) end up as (0, 2), (1, 9), (1, 5). Higher priorities are
    // drawn later and so on top, and among equals the icon lower on the screen covers the one
    // above it.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MiniMapIconRecord& a, const MiniMapIconRecord& b) { return a.sortKey > b.sortKey; });
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const MiniMapIconRecord& a, const MiniMapIconRecord& b) { return a.priority < b.priority; });
    if (!overFog)
        mRenderer->PushShaderConstantMatrix(
            kMiniMapMatrixPVW, mRenderer->GetMatrix(GameRenderer::kProjectionMatrix) *
                            mRenderer->GetMatrix(GameRenderer::kViewMatrix) * command.view);
    mRenderer->SetBlendMode(BlendMode::Alpha);
    DrawIcons(command.view, sorted, command.atlases);
    if (!overFog) {
        // The fog quad sets no blend mode of its own, so it is drawn with the one left here.
        mRenderer->SetBlendMode(BlendMode::InverseAlpha);
    } else {
        mRenderer->SetBlendMode(BlendMode::Premultiplied);
        mRenderer->PopShaderConstant(kMiniMapMatrixPVW);
    }
}

// Builds a quad for each icon and draws them atlas by atlas. The order of the records holds within
// one atlas; between atlases their own order decides what lies on top. An icon is drawn from each
// atlas that has an element of its name.
void MiniMapRenderer::DrawIcons(const Matrix4& view, std::span<const MiniMapIconRecord> records,
                                std::span<const HashedString> atlases) {
    if (!mAtlasManager) return;
    TextureManager* textures = mRenderer->GetTextureManager();
    Matrix4 inverse;
    // The inverse view turns the screen's right and up directions into map directions. Quads built
    // along them stay upright on screen however the map is turned.
    Matrix4::Inverse(inverse, view);
    const Vector4 right = inverse * Vector4(1.0f, 0.0f, 0.0f, 0.0f);
    const Vector4 upward = inverse * Vector4(0.0f, 1.0f, 0.0f, 0.0f);
    const float rx = right.x * 80.0f, rz = right.y * 80.0f, ux = upward.x * 80.0f, uz = upward.y * 80.0f;
    for (const HashedString& name : atlases) {
        const ResourceHandle handle = mAtlasManager->FindHandle(name.GetHash());
        Atlas* atlas = handle == INVALID_RESOURCE_HANDLE ? nullptr : mAtlasManager->GetResource(handle);
        // An atlas that is not there is passed over, and the others are still drawn.
        if (!atlas) continue;
        const ResourceHandle texture = atlas->GetTextureHandle(textures);
        HWTexture* hw = textures && texture != INVALID_RESOURCE_HANDLE ? textures->GetTexture(texture) : nullptr;
        // Without a texture the width is 0, which shrinks the quads to points.
        const float t = hw ? static_cast<float>(hw->Width()) : 0.0f;
        mVertices.clear();
        for (const MiniMapIconRecord& record : records) {
            const Atlas::Element* element = atlas->FindElement(record.icon.GetHash());
            if (!element) continue;
            const float uA = element->mUVParams[0], vA = element->mUVParams[1];
            const float uB = element->mUVParams[2], vB = element->mUVParams[3];
            // The size follows the icon's width in texels. An element that spans 0.0625 of an
            // atlas 1024 wide is 64 texels, so f is 0.0625 and each half side is 80 * 0.0625 = 5
            // map units. The same f is used for both directions, so the quad is square whatever
            // the element's height.
            const float f = t * (uB - uA) / 1024.0f;
            const float cx = record.x, cz = record.z;
            // The corners on the screen's upper side take vB and those on the lower side vA. As
            // the positions are in map units, the icons grow and shrink on screen with the zoom.
            const float v[6][5] = {
                {cx + (ux - rx) * f, cz + (uz - rz) * f, 0, uA, vB}, {cx + (rx + ux) * f, cz + (rz + uz) * f, 0, uB, vB},
                {cx + (rx - ux) * f, cz + (rz - uz) * f, 0, uB, vA}, {cx + (ux - rx) * f, cz + (uz - rz) * f, 0, uA, vB},
                {cx + (rx - ux) * f, cz + (rz - uz) * f, 0, uB, vA}, {cx - (rx + ux) * f, cz - (rz + uz) * f, 0, uA, vA}};
            for (const auto& vertex : v) mVertices.insert(mVertices.end(), vertex, vertex + 5);
        }
        const uint32_t total = static_cast<uint32_t>(mVertices.size() / 5);
        uint32_t done = 0;
        // Unlike DrawQuads this loop may run zero times, since no clear depends on it; an atlas
        // without matching icons costs no buffer.
        while (done < total) {
            const uint32_t count = std::min(kIconBatchVertices, total - done);
            const ResourceHandle buffer =
                mRenderer->CreateVertexBuffer(BufferUsage::Stream, count, kMiniMapStride, mVertices.data() + size_t{done} * 5);
            mRenderer->SetEffect(mEffect);
            BindSingleLevel(*mRenderer, 0, texture);
            mRenderer->SetVertexDescription(mVertexDescription);
            mRenderer->SetVertexBuffer(buffer);
            mRenderer->Draw(0, PrimitiveType::TriangleList);
            // Each batch has its own buffer and releases it straight after its draw call, so none
            // outlives the loop.
            mRenderer->ReleaseVertexBuffer(buffer);
            done += count;
        }
        ORVU_ASSERT_TEXT(done == total, "workVertices == vtx");
    }
}
