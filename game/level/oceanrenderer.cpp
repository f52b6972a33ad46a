/*
 * Turns a map's tile grid into five per-tile RGBA textures and brings them up to date after tile
 * changes. Per-tile flags and nearest-passable indices are derived first into a struct the
 * builders share; each builder then fills its source texels from one colour slot, blurs them and
 * uploads the outcome. A tile change patches that tile's flags and source texels and marks just
 * the textures whose texel differs, and Update later works through those one step per call. The
 * grid is held by pointer, so OnGridReplaced has to run before the grid is freed.
 */
#include "game/level/oceanrenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/components/mapcomponentbase.h"
#include "game/level/maplayerrenderdata.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"

namespace {

// The farthest search box is therefore 31 by 31 tiles around an impassable tile; beyond that it
// has no nearest tile.
constexpr int kOceanRings = 15;
constexpr int32_t kWindowResizedFirst = 5;
constexpr int32_t kWindowResizedSecond = 1;

// Colour slots are not clamped by their setters: a value outside 0..1 (or NaN) saturates.
uint8_t OceanTexelByte(float value) {
    const float scaled = value * 255.0f;
    // The test is negated so that NaN, which fails every ordered comparison, ends here as 0;
    // converting NaN to an integer would be undefined.
    if (!(scaled > 0.0f)) return 0;
    if (scaled >= 255.0f) return 255;
    // The cast truncates: 0.5 gives 127.5 and is stored as 127.
    return static_cast<uint8_t>(scaled);
}

}  // namespace

// --- OceanTextureBuilder ---------------------------------------------------------------------------

OceanTextureBuilder::OceanTextureBuilder(Renderer* renderer, OceanTextureShared& shared, int slot, bool minimapKind,
                                         OceanBlur blur)
    : mRenderer(renderer),
      mShared(shared),
      mBlocksAcross((shared.width + kBlock - 1) / kBlock),
      mBlocksDown((shared.height + kBlock - 1) / kBlock),
      mMinimapKind(minimapKind),
      mBlur(blur),
      mSlot(slot) {
    // The block counts above round up: a width of 300 gives (300 + 255) / 256 = 2 blocks, the
    // second only 44 texels wide.
    const size_t bytes = static_cast<size_t>(shared.width) * shared.height * 4;
    mResult.assign(bytes, 0);
    mSource.assign(bytes, 0);
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    // Without a texture manager the builder still computes texels in memory; Upload sees the null
    // texture object and sends nothing.
    if (!textures || bytes == 0) return;
    mTextureObject = new HWTexture(renderer, static_cast<uint32_t>(shared.width), static_cast<uint32_t>(shared.height),
                                   PixelFormat::RGBA, TextureType::D2, 0);
    if (!renderer->InitializeTexture(mTextureObject, 0, nullptr, false)) {
        delete mTextureObject;
        mTextureObject = nullptr;
        return;
    }
    // From here the texture is given up through its handle in the destructor, not by delete as in
    // the failure branch above.
    mTexture = textures->AddTexture(mTextureObject);
}

OceanTextureBuilder::~OceanTextureBuilder() {
    // A handle exists only if the constructor got a renderer, so this return also keeps a null
    // mRenderer from being dereferenced.
    if (mTexture == INVALID_RESOURCE_HANDLE) return;
    if (TextureManager* textures = mRenderer->GetTextureManager()) textures->ReleaseTexture(mTexture);
}

// For the minimap kind alpha is a mask, not a colour: 255 on impassable tiles and 0 on passable
// ones, which the alpha passes then soften. The other kind takes alpha from the layer's slot and
// leaves impassable tiles wholly zero.
std::array<uint8_t, 4> OceanTextureBuilder::SourceTexel(int index) const {
    std::array<uint8_t, 4> texel{0, 0, 0, 0};
    if (mShared.impassable[index]) {
        if (mMinimapKind) texel[3] = 255;
        return texel;
    }
    const Tile tile = mShared.grid->Tiles()[index];
    const MapLayerRenderData* layer = mShared.layerOf ? mShared.layerOf(tile) : nullptr;
    if (!layer) return texel;
    const float* colour = layer->GetColor(mSlot);
    texel = {OceanTexelByte(colour[0]), OceanTexelByte(colour[1]), OceanTexelByte(colour[2]), mMinimapKind ? uint8_t{0} : OceanTexelByte(colour[3])};
    return texel;
}

bool OceanTextureBuilder::NearestPassableColour(int index, std::array<uint8_t, 4>& out) const {
    // The index was found when the flags were built or the tile changed, so this is a plain
    // lookup. On false, out is left untouched.
    const int32_t found = mShared.nearest[index];
    if (found < 0) return false;
    out = SourceTexel(found);
    // The neighbour is read as a passable tile and so comes with alpha 0; the mask has to say that
    // this tile itself is impassable.
    if (mMinimapKind) out[3] = 255;
    return true;
}

void OceanTextureBuilder::ResetWork() {
    mStep = mBlockX = mBlockY = mPass = 0;
    // Null buffers tell the next ColourBlock or AlphaBlock to start a stage and choose its input
    // afresh.
    mInput = mOutput = nullptr;
}

void OceanTextureBuilder::FullRebuild() {
    ResetWork();
    const int count = mShared.width * mShared.height;
    for (int i = 0; i < count; ++i) {
        const std::array<uint8_t, 4> texel = SourceTexel(i);
        std::memcpy(&mSource[static_cast<size_t>(i) * 4], texel.data(), 4);
    }
    std::array<uint8_t, 4> nearest;
    // Neighbour colours are taken from the grid, not from mSource, so the order of this loop does
    // not matter. Impassable tiles without a neighbour keep the texel of the first loop.
    for (int i = 0; i < count; ++i)
        if (mShared.impassable[i] && NearestPassableColour(i, nearest))
            std::memcpy(&mSource[static_cast<size_t>(i) * 4], nearest.data(), 4);
    while (Step()) {
    }
}

// The grid must already hold the new tile and the shared flags and nearest index must be updated,
// because the texel is worked out from them here.
bool OceanTextureBuilder::OnTileChanged(int index) {
    std::array<uint8_t, 4> texel{0, 0, 0, 0};
    if (!mShared.impassable[index] || !NearestPassableColour(index, texel))
        texel = mShared.impassable[index] ? std::array<uint8_t, 4>{0, 0, 0, 0} : SourceTexel(index);
    uint8_t* stored = &mSource[static_cast<size_t>(index) * 4];
    if (std::memcmp(stored, texel.data(), 4) == 0) return false;
    std::memcpy(stored, texel.data(), 4);
    // Blocks already blurred may have averaged in the old texel, so the work starts again from the
    // first pass.
    ResetWork();
    return true;
}

// Counts blur steps only; the upload takes one more Step call. A 600 by 300 minimap texture has 3
// * 2 = 6 blocks, so 2 colour passes and 1 alpha pass make 18 steps and the 19th call uploads.
int OceanTextureBuilder::StepsPerBuild() const {
    const int blocks = mBlocksAcross * mBlocksDown;
    return mBlur.colourPasses * blocks + (mMinimapKind ? mBlur.alphaPasses * blocks : 0);
}

bool OceanTextureBuilder::Step() {
    const int blocks = mBlocksAcross * mBlocksDown;
    const int colourSteps = mBlur.colourPasses * blocks;
    // Only the minimap kind has separate alpha passes; for the others the colour passes average
    // alpha along with the colour.
    const int alphaSteps = mMinimapKind ? mBlur.alphaPasses * blocks : 0;
    if (mStep < colourSteps) {
        ColourBlock();
        ++mStep;
        return true;
    }
    if (mStep < colourSteps + alphaSteps) {
        AlphaBlock();
        ++mStep;
        return true;
    }
    // A step count of 0 here means that no passes are configured: mResult was not written by this
    // build, so the unblurred source is sent.
    Upload(mStep == 0 ? mSource : mResult);
    mStep = 0;
    return false;
}

void OceanTextureBuilder::Upload(const std::vector<uint8_t>& texels) {
    // This is a pointer to the builder's own buffer, not a snapshot, so its contents change with
    // later work.
    mLastUpload = &texels;
    ++mUploads;
    if (mTextureObject && !texels.empty())
        mRenderer->LockUpdateTexture(mTextureObject, static_cast<uint32_t>(texels.size()), texels.data());
}

void OceanTextureBuilder::ColourBlock() {
    if (!mInput) {
        mInput = &mSource;
        mOutput = &mShared.scratch;
    }
    BlurBlock(false, mBlur.colourRadius);
    AdvanceBlock(mBlur.colourPasses);
}

void OceanTextureBuilder::AlphaBlock() {
    if (!mInput) {
        // Continues from the finished colour stage. With no colour passes mResult holds nothing
        // from this build, so the source is read instead.
        mInput = mBlur.colourPasses > 0 ? &mResult : &mSource;
        mOutput = &mShared.scratch;
    }
    BlurBlock(true, mBlur.alphaRadius);
    AdvanceBlock(mBlur.alphaPasses);
}

// Moves on left to right, then down, then to the next pass. A pass must cover every block before
// the buffers swap, since windows reach into neighbouring blocks.
void OceanTextureBuilder::AdvanceBlock(int passes) {
    if (++mBlockX < mBlocksAcross) return;
    mBlockX = 0;
    if (++mBlockY < mBlocksDown) return;
    mBlockY = 0;
    ++mPass;
    if (mPass >= passes) {
        mPass = 0;
        // A stage has to end in mResult. Passes write scratch, result, scratch in turn, so an odd
        // number of passes needs this copy and an even number does not.
        if (mOutput != &mResult) mResult = *mOutput;
        mInput = mOutput = nullptr;
        return;
    }
    // The next pass reads what this one wrote, into whichever buffer it did not read.
    mInput = mOutput;
    // mSource is never chosen as output: it stays unblurred, for OnTileChanged to compare against
    // and for the next build to start from.
    mOutput = mInput == &mShared.scratch ? &mResult : &mShared.scratch;
}

// Box sums by running windows: per block row the column sums over the rows in reach are updated
// by one row in and one out, and each row's sum slides along the columns, so any radius costs
// about what a small one does. Texels outside the grid are not in the window (nor its count).
void OceanTextureBuilder::BlurBlock(bool alphaOnly, int radius) {
    const int W = mShared.width, H = mShared.height;
    // Held in 64 bits so that adding a very large radius to a coordinate cannot overflow an int
    // before it is clipped.
    const int64_t r = std::max(radius, 0);
    const int x0 = mBlockX * kBlock, x1 = std::min(x0 + kBlock, W);
    const int y0 = mBlockY * kBlock, y1 = std::min(y0 + kBlock, H);
    // The columns any window of the block reaches.
    const int cx0 = static_cast<int>(std::max<int64_t>(x0 - r, 0));
    // x1 is one past the block, so this end is exclusive too. In a 600 wide grid with radius 3,
    // the second block covers x 256 to 511 and sums columns 253 to 514.
    const int cx1 = static_cast<int>(std::min<int64_t>(x1 + r, W));
    const int columns = cx1 - cx0;
    const int first = alphaOnly ? 3 : 0;
    const int channels = 4;
    // Clears what the previous block left; nothing is carried from one block to the next, which
    // lets the blocks run in separate steps.
    mColumnSums.assign(static_cast<size_t>(columns) * channels, 0);
    const uint8_t* in = mInput->data();
    uint8_t* out = mOutput->data();
    const auto addRow = [&](int row, int64_t sign) {
        const uint8_t* texel = in + (static_cast<size_t>(row) * W + cx0) * 4;
        uint64_t* sums = mColumnSums.data();
        // A sign of -1 wraps around in unsigned arithmetic, and adding the wrapped value subtracts
        // exactly, because only rows added earlier are taken out.
        for (int c = 0; c < columns; ++c, texel += 4, sums += channels)
            for (int ch = first; ch < channels; ++ch) sums[ch] += static_cast<uint64_t>(sign * texel[ch]);
    };
    int rowTop = static_cast<int>(std::max<int64_t>(y0 - r, 0));
    int rowEnd = static_cast<int>(std::min<int64_t>(y0 + r + 1, H));  // rows [rowTop, rowEnd) are summed
    for (int row = rowTop; row < rowEnd; ++row) addRow(row, 1);
    uint64_t window[4];
    for (int y = y0; y < y1; ++y) {
        const int wantTop = static_cast<int>(std::max<int64_t>(y - r, 0));
        const int wantEnd = static_cast<int>(std::min<int64_t>(y + r + 1, H));
        // Moving down one row brings in at most one row and drops at most one; at the grid's edges
        // the clipped bounds stand still and the window shrinks.
        for (; rowEnd < wantEnd; ++rowEnd) addRow(rowEnd, 1);
        for (; rowTop < wantTop; ++rowTop) addRow(rowTop, -1);
        const uint64_t rows = static_cast<uint64_t>(rowEnd - rowTop);
        // The window of column x covers [x - r, x + r] clipped, as offsets into the column sums.
        int left = static_cast<int>(std::max<int64_t>(x0 - r, 0)) - cx0;
        int right = static_cast<int>(std::min<int64_t>(x0 + r + 1, W)) - cx0;
        // The column sums have changed with the row, so the sliding window is summed anew at the
        // block's left edge.
        std::fill(std::begin(window), std::end(window), 0);
        for (int c = left; c < right; ++c)
            for (int ch = first; ch < channels; ++ch) window[ch] += mColumnSums[static_cast<size_t>(c) * channels + ch];
        for (int x = x0; x < x1; ++x) {
            const int wantLeft = static_cast<int>(std::max<int64_t>(x - r, 0)) - cx0;
            const int wantRight = static_cast<int>(std::min<int64_t>(x + r + 1, W)) - cx0;
            for (; right < wantRight; ++right)
                for (int ch = first; ch < channels; ++ch)
                    window[ch] += mColumnSums[static_cast<size_t>(right) * channels + ch];
            for (; left < wantLeft; ++left)
                for (int ch = first; ch < channels; ++ch)
                    window[ch] -= mColumnSums[static_cast<size_t>(left) * channels + ch];
            const size_t index = static_cast<size_t>(y) * W + x;
            const uint8_t* src = in + index * 4;
            uint8_t* dst = out + index * 4;
            // The whole texel is copied first because the next pass reads this buffer: unblurred
            // tiles and untouched channels must be carried along.
            std::memcpy(dst, src, 4);
            // Passable tiles that are not transparent ocean keep their texel, yet they still count
            // in the averages of their neighbours.
            if (!mShared.transparent[index] && !mShared.impassable[index]) continue;
            // Clipping lowers the count: with radius 3 in a larger grid, an inner texel averages
            // 49 texels and a corner one 4 * 4 = 16. It is never 0, as the texel itself is inside.
            const uint64_t count = rows * static_cast<uint64_t>(right - left);
            if (alphaOnly) {
                // Blurred texels on the grid's rim are set to full alpha in each alpha pass, so
                // averaging cannot fade them and the next pass spreads the 255 inwards.
                const bool border = x == 0 || y == 0 || x == W - 1 || y == H - 1;
                dst[3] = border ? 255 : static_cast<uint8_t>(window[3] / count);
                continue;
            }
            for (int ch = 0; ch < (mMinimapKind ? 3 : 4); ++ch) dst[ch] = static_cast<uint8_t>(window[ch] / count);
        }
    }
}

// --- OceanRenderer: the simulation thread's side ----------------------------------------------------

OceanRenderer::OceanRenderer(Renderer* renderer, MapComponentBase* map, cEventDispatcher* first,
                             cEventDispatcher* second)
    : mRenderer(renderer), mMap(map), mFirstEvents(first), mSecondEvents(second) {
    // Without a map the lookup stays empty, which makes no tile transparent and gives passable
    // tiles zero texels. The lambda keeps the raw pointer, so the map must outlive the lookup's
    // use.
    if (map) mLayerLookup = [map](Tile tile) -> const MapLayerRenderData* { return map->GetLayerRenderData(tile); };
    if (mFirstEvents) {
        mFirstListener = std::make_unique<SizeListener>(*this);
        mFirstEvents->AddListener(mFirstListener.get(), kWindowResizedFirst);
    }
    if (mSecondEvents) {
        mSecondListener = std::make_unique<SizeListener>(*this);
        mSecondEvents->AddListener(mSecondListener.get(), kWindowResizedSecond);
    }
}

OceanRenderer::~OceanRenderer() {
    // The listeners go first: their destructors stop the events that would otherwise write to this
    // object while it is torn down.
    mFirstListener.reset();
    mSecondListener.reset();
    // Builders release their textures through the renderer, which therefore has to outlive this
    // object.
    for (auto& builder : mBuilders) builder.reset();
    ReleasePasses();
}

bool OceanRenderer::SizeListener::HandleEvent(const cEvent& event) {
    if (event.type != kWindowResizedFirst && event.type != kWindowResizedSecond) return false;
    mOwner.mResized = true;
    return true;
}

void OceanRenderer::BuildFlags(const TileGrid& grid) {
    const TileGroupManager& groups = GetTileGroupManager();
    OceanTextureShared& shared = *mShared;
    const int W = grid.Width(), H = grid.Height();
    const size_t count = static_cast<size_t>(W) * H;
    shared.width = W;
    shared.height = H;
    // Setting this pointer is also what makes IsInitialized true.
    shared.grid = &grid;
    shared.layerOf = mLayerLookup;
    shared.transparent.assign(count, 0);
    shared.impassable.assign(count, 0);
    shared.nearest.assign(count, -1);
    shared.scratch.assign(count * 4, 0);
    const Tile* tiles = grid.Tiles();
    for (size_t i = 0; i < count; ++i) {
        shared.impassable[i] = groups.IsImpassableTile(tiles[i]) ? 1 : 0;
        // The lookup is tested before the call because calling an empty std::function throws. A
        // tile without a layer is not transparent, whatever its group says.
        shared.transparent[i] =
            (mLayerLookup && mLayerLookup(tiles[i]) && groups.IsTransparentOceanTile(tiles[i])) ? 1 : 0;
    }
    // Passable counts over boxes, so that rings without a passable tile are skipped whole.
    std::vector<int32_t> prefix(static_cast<size_t>(W + 1) * (H + 1), 0);
    // P(x, y) counts the passable tiles in columns below x and rows below y; the extra zero row
    // and column spare the sums a special case at the edges.
    const auto P = [&](int x, int y) -> int32_t& { return prefix[static_cast<size_t>(y) * (W + 1) + x]; };
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            P(x + 1, y + 1) = P(x, y + 1) + P(x + 1, y) - P(x, y) + (shared.impassable[y * W + x] ? 0 : 1);
    // Passable tiles in the box of radius r, clipped to the grid, from four table reads. At (0, 0)
    // with r = 1 it covers the 2 by 2 corner.
    const auto passableIn = [&](int x, int y, int r) {
        const int ax = std::max(x - r, 0), ay = std::max(y - r, 0);
        const int bx = std::min(x + r + 1, W), by = std::min(y + r + 1, H);
        return P(bx, by) - P(ax, by) - P(bx, ay) + P(ax, ay);
    };
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            if (!shared.impassable[y * W + x]) continue;
            int inside = 0;  // passable tiles within the rings so far (none: the tile is impassable)
            for (int r = 1; r <= kOceanRings && shared.nearest[y * W + x] < 0; ++r) {
                const int total = passableIn(x, y, r);
                if (total == inside) continue;
                inside = total;
                // Distance is counted in rings, so a diagonal step is as near as a straight one.
                // Within a ring the topmost row wins, then the leftmost column; OnTileChanged
                // scans in the same order, so both pick the same tile.
                for (int row = std::max(y - r, 0); row <= std::min(y + r, H - 1); ++row) {
                    const bool edgeRow = std::abs(row - y) == r;
                    for (int col = std::max(x - r, 0); col <= std::min(x + r, W - 1); ++col) {
                        if (!edgeRow && std::abs(col - x) != r) continue;
                        if (shared.impassable[row * W + col]) continue;
                        shared.nearest[y * W + x] = row * W + col;
                        row = H;  // found: leave both loops
                        break;
                    }
                }
            }
        }
    }
}

void OceanRenderer::Initialize(const TileGrid& grid) {
    // On a repeated call the old builders refer to the freed struct until the loop below replaces
    // them; their destructors do not read it.
    mShared = std::make_unique<OceanTextureShared>();
    BuildFlags(grid);
    const size_t count = mShared->impassable.size();
    const bool allImpassable =
        std::all_of(mShared->impassable.begin(), mShared->impassable.end(), [](uint8_t f) { return f != 0; });
    for (int i = 0; i < kTextureCount; ++i) {
        // Slots 3 and 4 are the minimap kind. Each builder copies its blur here, so a later
        // SetBlur is not picked up by RebuildAll.
        mBuilders[i] = std::make_unique<OceanTextureBuilder>(mRenderer, *mShared, i, i >= 3, mBlur[i]);
        mDirty[i] = 0;
        if (!allImpassable && count) mBuilders[i]->FullRebuild();
    }
    const float w = static_cast<float>(grid.Width()), h = static_cast<float>(grid.Height());
    // An empty grid would divide by zero and leaves the transform as it was. A grid of 100 by 50
    // tiles gives -202, -102, 0.0025 and 0.005.
    if (w > 0.0f && h > 0.0f) {
        const float transform[4] = {-2.0f * w - 2.0f, -2.0f * h - 2.0f, 1.0f / (4.0f * w), 1.0f / (4.0f * h)};
        std::lock_guard lock(mSettingsLock);
        std::copy(transform, transform + 4, mTextureTransform);
    }
    MakePasses(grid);
}

void OceanRenderer::RebuildAll(const TileGrid& grid) {
    if (!IsInitialized()) return;
    // The flags take this grid's size while the builders keep the buffers they were made with, so
    // the grid must be as large as the one given to Initialize.
    BuildFlags(grid);
    for (int i = 0; i < kTextureCount; ++i) {
        if (mBuilders[i]) mBuilders[i]->FullRebuild();
        mDirty[i] = 0;
    }
    mBlendDirty = true;
}

void OceanRenderer::OnGridReplaced() {
    // The null pointer makes IsInitialized false, which turns away tile changes and rebuilds. Blur
    // steps still pending can finish, since they read only the texel buffers and flags.
    if (mShared) mShared->grid = nullptr;
}

void OceanRenderer::OnTileChanged(int tx, int ty, int index, Tile, Tile newTile) {
    if (!IsInitialized() || index < 0 || static_cast<size_t>(index) >= mShared->impassable.size()) return;
    const TileGroupManager& groups = GetTileGroupManager();
    mShared->impassable[index] = groups.IsImpassableTile(newTile) ? 1 : 0;
    mShared->transparent[index] =
        (mLayerLookup && mLayerLookup(newTile) && groups.IsTransparentOceanTile(newTile)) ? 1 : 0;
    // The nearest passable tile is looked up again for the changed tile only, as a full build
    // would find it now.
    const int W = mShared->width, H = mShared->height;
    // Has to be settled before the builders are told below, because an impassable tile takes its
    // colour through this index.
    mShared->nearest[index] = -1;
    if (mShared->impassable[index]) {
        for (int r = 1; r <= kOceanRings && mShared->nearest[index] < 0; ++r)
            for (int row = std::max(ty - r, 0); row <= std::min(ty + r, H - 1) && mShared->nearest[index] < 0; ++row)
                for (int col = std::max(tx - r, 0); col <= std::min(tx + r, W - 1); ++col) {
                    // Only the ring's outline is new; the tiles inside it were checked at smaller
                    // radii.
                    if (std::abs(row - ty) != r && std::abs(col - tx) != r) continue;
                    if (mShared->impassable[row * W + col]) continue;
                    mShared->nearest[index] = row * W + col;
                    break;
                }
    }
    // Every builder is asked, as the same change may alter one colour slot and not another.
    for (int i = 0; i < kTextureCount; ++i)
        if (mBuilders[i] && mBuilders[i]->OnTileChanged(index)) mDirty[i] = 1;
}

void OceanRenderer::Update(float) {
    int i = 0;
    while (i < kTextureCount && !mDirty[i]) ++i;
    if (i == kTextureCount || !mBuilders[i]) return;
    // The texture stays dirty until Step reports its upload, so a build spreads over as many calls
    // as it has blocks and passes, plus one.
    mDirty[i] = mBuilders[i]->Step() ? 1 : 0;
    if (mDirty[i]) return;
    // Textures 3 and 4 are used together, so the redraw waits until neither has work left; the
    // next line does the same for 0 to 2 and the blend.
    if (i >= 3 && !mDirty[3] && !mDirty[4]) mMinimapRedraw = true;
    if (i <= 2 && !mDirty[0] && !mDirty[1] && !mDirty[2]) mBlendDirty = true;
}

void OceanRenderer::SetTextureBlendAmount(float amount) {
    std::lock_guard lock(mSettingsLock);
    mBlendParameters[0] = amount;
    // Setting the same amount again does not ask for another blend pass.
    if (!mBlendDirty && mBlendAmount[0] == amount) return;
    mBlendAmount[0] = amount;
    mBlendDirty = true;
}

void OceanRenderer::SetNoiseParameters(int index, float a, float b, float c, float d) {
    ORVU_ASSERT_TEXT(index >= 0, "idx >= 0");
    ORVU_ASSERT_TEXT(index < MAX_NOISE_PARAMETERS, "idx < MAX_NOISE_PARAMETERS");
    // Keeps the write inside mNoise where execution goes on after a failed assert.
    if (index < 0 || index >= MAX_NOISE_PARAMETERS) return;
    const float values[4] = {a, b, c, d};
    std::lock_guard lock(mSettingsLock);
    std::copy(values, values + 4, mNoise[index]);
}

void OceanRenderer::SetMinimapEdge(EdgeVector which, const float* values, int count) {
    if (which < 0 || which >= kMinimapEdgeVectors) return;
    std::lock_guard lock(mSettingsLock);
    // Components beyond count become 0 instead of keeping older values: a count of 2 sets the
    // first two and clears the rest. Counts above 4 copy just 4.
    std::fill(std::begin(mMinimapEdge[which]), std::end(mMinimapEdge[which]), 0.0f);
    std::copy(values, values + std::clamp(count, 0, 4), mMinimapEdge[which]);
}

void OceanRenderer::SetBlur(int texture, const OceanBlur& blur) {
    if (texture < 0 || texture >= kTextureCount) return;
    mBlur[texture] = {std::max(blur.colourRadius, 0), std::max(blur.colourPasses, 0), std::max(blur.alphaRadius, 0),
                      std::max(blur.alphaPasses, 0)};
}

void OceanRenderer::CombinedSize(int windowWidth, int windowHeight, int& width, int& height) {
    // Integer division drops the remainder: 1920 by 1080 gives 960 by 540, or 480 by 270 with
    // small textures, and a window side smaller than d gives 0.
    const int d = HWTexture::UseSmallTextures() ? 4 : 2;
    width = windowWidth / d;
    height = windowHeight / d;
}
