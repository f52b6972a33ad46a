/*
 * Turns one ground layer of the tile map into static vertex buffers, region by region.
 * Construction looks up the textures and reads the mask atlas into lists of texture rectangles,
 * which must happen before building, because a tile without a rectangle emits nothing. The three
 * build calls all end in Build, which writes each tile's quad to an opaque or an alpha stream,
 * uploads both and replaces the region's old entry. mRegions owns the entries and mRegionIndex
 * points into it, so the two change together, and each change takes a new revision number.
 */
#include "game/level/maplayerrenderdata.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <string>

#include "gamelib/textfilemanager.h"
#include "maplib/tilegrid.h"
#include "maplib/tilegroupmanager.h"
#include "maplib/tileshapetable.h"
#include "renderlib/renderer.h"
#include "renderlib/texturemanager.h"
#include "systemlib/assert.h"
#include "util/xmlutil.h"

namespace {

// The most vertices one stream of a region can hold: a tile adds at most one quad, of six
// vertices, to each stream. EmitQuad does no bounds check and relies on this size.
constexpr int kVerticesPerRegion = MapLayerRenderData::kRegionSize * MapLayerRenderData::kRegionSize * 6;

// Finds a texture that is already loaded, by the case-insensitive hash of its name, and loads
// nothing itself. A missing renderer, texture manager or name gives the invalid handle.
ResourceHandle FindLoadedTexture(Renderer* renderer, const char* name) {
    TextureManager* textures = renderer ? renderer->GetTextureManager() : nullptr;
    if (!textures || !name) return INVALID_RESOURCE_HANDLE;
    return textures->FindHandle(HashStringNoCase(name));
}

// World origin of tile (0, 0) along one axis of a grid of that many tiles.
float Origin(int tiles) { return static_cast<float>(tiles) * -0.5f * MapLayerRenderData::kTileSize - 2.0f; }

}  // namespace

// Working buffers for one region at a time. BuildAllRegions passes the same object through all its
// regions to avoid allocating the vertex arrays again; what lies beyond the current vertex count
// is left over from earlier regions.
struct MapLayerRenderData::Scratch {
    std::vector<GroundVertex> vertices = std::vector<GroundVertex>(kVerticesPerRegion);
    std::vector<GroundVertex> alpha = std::vector<GroundVertex>(kVerticesPerRegion);
    std::vector<WaterfallSpot> spots;
};

MapLayerRenderData::MapLayerRenderData(Renderer* renderer, ResourceManager<TextFile>* files, Tile tileType,
                                       int32_t sampleStyle, const char* maskAtlasName, const char* maskTextureName,
                                       const char* noiseTextureName)
    : mTileType(tileType), mSampleStyle(sampleStyle), mRenderer(renderer) {
    ORVU_ASSERT_TEXT(maskTextureName, "mask_texture_filename");
    ORVU_ASSERT_TEXT(noiseTextureName, "noise_texture_filename");
    ORVU_ASSERT_TEXT(maskAtlasName, "mask_atlas_filename");
    // A device without textures never loaded either: the layer keeps invalid handles unreported.
    const bool holdsTextures = !renderer || renderer->HasGraphicsObjects();
    // With a null renderer this gives the invalid handle, and it is reported, because
    // holdsTextures is true in that case.
    mMaskTexture = FindLoadedTexture(renderer, maskTextureName);
    if (holdsTextures)
        ORVU_ASSERT_TEXT(mMaskTexture != INVALID_RESOURCE_HANDLE, "mMaskTexture != INVALID_RESOURCE_HANDLE");
    mNoiseTexture = FindLoadedTexture(renderer, noiseTextureName);
    if (holdsTextures)
        ORVU_ASSERT_TEXT(mNoiseTexture != INVALID_RESOURCE_HANDLE, "mNoiseTexture != INVALID_RESOURCE_HANDLE");

    // Looked up, not referenced: the file belongs to whoever loaded it. Without it the layer has
    // no shapes and draws nothing.
    const ResourceHandle file =
        files && maskAtlasName ? files->FindHandle(HashStringNoCase(maskAtlasName)) : INVALID_RESOURCE_HANDLE;
    ORVU_ASSERT_TEXT(file != INVALID_RESOURCE_HANDLE, "file_handle != INVALID_RESOURCE_HANDLE");
    if (const TextFile* text = file != INVALID_RESOURCE_HANDLE ? files->GetResource(file) : nullptr)
        LoadAtlas(text->GetText());
    else
        ORVU_ASSERT_TEXT(false, "xml_data");

    for (auto& colour : mColors) std::fill(std::begin(colour), std::end(colour), 1.0f);
}

// The buffers go back through the renderer given at construction, so unless null it has to outlive
// the layer, and it should be the one the builds used.
MapLayerRenderData::~MapLayerRenderData() { ReleaseRegions(mRenderer); }

void MapLayerRenderData::NewRegionsRevision() {
    // fetch_add returns the value before the addition, hence the + 1, and gives each call its own
    // number even across threads. Relaxed order is enough for that, but it does not publish the
    // region data to another thread.
    mRegionsRevision = sRegionsRevisions.fetch_add(1, std::memory_order_relaxed) + 1;
}

void MapLayerRenderData::SetColor(int slot, float r, float g, float b, float a) {
    // A slot outside 0-4 is ignored without a report.
    if (slot < 0 || slot >= 5) return;
    mColors[slot][0] = r;
    mColors[slot][1] = g;
    mColors[slot][2] = b;
    mColors[slot][3] = a;
}

void MapLayerRenderData::LoadAtlas(const char* xml) {
    ORVU_ASSERT_TEXT(xml, "xml_data");
    if (!xml) return;
    // rapidxml writes into the text it parses; the file manager's copy is shared by every layer
    // of the same atlas.
    std::vector<char> copy(xml, xml + std::char_traits<char>::length(xml) + 1);
    // The nodes point into the copied text, so the copy must live as long as the document is in
    // use. It includes the terminating zero, which marks the end for the parser.
    rapidxml::xml_document<char> doc;
    if (!ParseXml(doc, copy.data())) return;
    const rapidxml::xml_node<char>* atlas = doc.first_node("Atlas");
    const rapidxml::xml_node<char>* elements = atlas ? atlas->first_node("Elements") : nullptr;
    if (!elements) return;

    // The first pass only counts, because the range test in the second needs mFreeIndex. The
    // number of elements sets the bound, not the highest name: with 20 elements, the name 25 leads
    // to list 23 and is dropped.
    int count = 0;
    for (auto* e = elements->first_node("Element"); e; e = e->next_sibling("Element")) ++count;
    mFreeIndex = std::min(count, kMaxShapes);
    for (auto& list : mShapes) list.clear();

    for (auto* e = elements->first_node("Element"); e; e = e->next_sibling("Element")) {
        std::string name;
        GetXmlAttributeString(e, "name", name);
        // atoi stops at the first character that is not a digit, so "3" and "3_b" both give 3 and
        // become two variants in list 2.
        const int n = std::atoi(name.c_str());
        // Name 17 has no list, which is why the names after it shift down by two instead of one:
        // 16 goes to list 15 and 18 to list 16.
        if (n == 17) continue;
        AtlasElement elem;
        ORVU_ASSERT_TEXT(GetXmlAttributeFloat(e, "u1", elem.u1),
                         "( XMLhelper::GetAttrFloat( element, \"u1\", elem.mUV1.x ) ) == ( true )");
        ORVU_ASSERT_TEXT(GetXmlAttributeFloat(e, "v1", elem.v1),
                         "( XMLhelper::GetAttrFloat( element, \"v1\", elem.mUV1.y ) ) == ( true )");
        ORVU_ASSERT_TEXT(GetXmlAttributeFloat(e, "u2", elem.u2),
                         "( XMLhelper::GetAttrFloat( element, \"u2\", elem.mUV2.x ) ) == ( true )");
        ORVU_ASSERT_TEXT(GetXmlAttributeFloat(e, "v2", elem.v2),
                         "( XMLhelper::GetAttrFloat( element, \"v2\", elem.mUV2.y ) ) == ( true )");
        // Names 1-16 fill lists 0-15 and 18-49 lists 16-47. A name without digits or below 1
        // gives a negative index, dropped like one past the count.
        const int idx = n <= 16 ? n - 1 : n - 2;
        if (idx < 0 || idx >= mFreeIndex) {
            ORVU_ASSERT_TEXT(false, "idx < mFreeIndex");
            continue;
        }
        mShapes[idx].push_back(elem);
    }
}

// Gives null for a list out of range, which is reported, and for an empty list, which is not;
// callers then emit no quad. The pointer leads into mShapes and is good only until the atlas is
// loaded again.
const AtlasElement* MapLayerRenderData::PickRect(int list, Tile variantCell) const {
    if (list < 0 || list >= mFreeIndex) {
        ORVU_ASSERT_TEXT(false, "idx < mFreeIndex");
        return nullptr;
    }
    const std::vector<AtlasElement>& shapes = mShapes[list];
    if (shapes.empty()) return nullptr;
    // Bits 8-11 of the cell choose the variant, so a tile gets the same picture on each rebuild.
    // The cell 0x0503 has variant 5, which with 3 shapes picks index 5 % 3 = 2.
    const int variant = (variantCell >> 8) & 0xF;
    return &shapes[static_cast<size_t>(variant) % shapes.size()];
}

namespace {

// Appends two triangles at position n and moves n on by six; the caller guarantees the room. In
// corner style u runs along x and v along z. Otherwise the texture is transposed, with u along z
// and v along x.
void EmitQuad(std::vector<GroundVertex>& out, size_t& n, float x0, float z0, const AtlasElement& r, bool cornerStyle) {
    const float x1 = x0 + MapLayerRenderData::kTileSize, z1 = z0 + MapLayerRenderData::kTileSize;
    struct P {
        float x, z, u, v;
    };
    P p[6];
    if (cornerStyle) {
        p[0] = {x0, z0, r.u1, r.v1};
        p[1] = {x1, z0, r.u2, r.v1};
        p[2] = {x1, z1, r.u2, r.v2};
        p[3] = {x0, z0, r.u1, r.v1};
        p[4] = {x1, z1, r.u2, r.v2};
        p[5] = {x0, z1, r.u1, r.v2};
    } else {
        p[0] = {x0, z0, r.u1, r.v1};
        p[1] = {x1, z0, r.u1, r.v2};
        p[2] = {x1, z1, r.u2, r.v2};
        p[3] = {x0, z0, r.u1, r.v1};
        p[4] = {x1, z1, r.u2, r.v2};
        p[5] = {x0, z1, r.u2, r.v1};
    }
    for (const P& q : p) out[n++] = GroundVertex{q.x, 0.0f, q.z, {0.0f, 0.0f, 0.0f}, q.u, q.v, 0.0f, 0.0f};
}

}  // namespace

// Adds a spot for each side or corner where an ocean tile of this layer's type meets an impassable
// tile. Neighbours are read beyond the region's bounds, so the result also depends on the tiles
// bordering the region. Outside the map both tests are false, so the map's edge itself makes no
// waterfall.
void MapLayerRenderData::CollectWaterfalls(const TileGrid& tiles, int x0, int x1, int y0, int y1, float ox, float oz,
                                           std::vector<WaterfallSpot>& out) const {
    const TileGroupManager& groups = GetTileGroupManager();
    auto impassable = [&](int x, int y) { return tiles.IsInside(x, y) && groups.IsImpassableTile(tiles.At(x, y)); };
    auto ocean = [&](int x, int y) { return tiles.IsInside(x, y) && groups.IsOceanTile(tiles.At(x, y)); };
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Tile cell = tiles.At(x, y);
            if (cell != mTileType || !groups.IsOceanTile(cell)) continue;
            // The 2 added here cancels the 2 that Origin takes off.
            const float cx = ox + kTileSize * x + 2.0f, cz = oz + kTileSize * y + 2.0f;
            auto add = [&](float angle, int kind) { out.push_back(WaterfallSpot{cx, -0.001f, cz, angle, kind}); };
            // Sides have kind 0 and angles in steps of 90; the diagonals below have kind 1 and the
            // angle halfway between their two sides, such as 225 between 180 and 270.
            if (impassable(x, y - 1)) add(180.0f, 0);
            if (impassable(x, y + 1)) add(0.0f, 0);
            if (impassable(x - 1, y)) add(270.0f, 0);
            if (impassable(x + 1, y)) add(90.0f, 0);
            // A diagonal counts only when neither tile beside it is ocean: with impassable ground
            // at (x - 1, y - 1) and ocean at (x - 1, y), no corner spot is added.
            if (impassable(x - 1, y - 1) && !ocean(x - 1, y) && !ocean(x, y - 1)) add(225.0f, 1);
            if (impassable(x + 1, y - 1) && !ocean(x + 1, y) && !ocean(x, y - 1)) add(135.0f, 1);
            if (impassable(x - 1, y + 1) && !ocean(x - 1, y) && !ocean(x, y + 1)) add(315.0f, 1);
            if (impassable(x + 1, y + 1) && !ocean(x + 1, y) && !ocean(x, y + 1)) add(45.0f, 1);
        }
    }
}

// Builds one region and replaces its old entry. The entry value tells which public call is running
// and affects the waterfalls, the bounding box and the assertion texts. rx and ry must lie within
// the grid, because the key is made from them unchecked.
void MapLayerRenderData::Build(Renderer* renderer, int rx, int ry, const TileGrid& tiles, const TileGrid* data,
                               const LayerOrderMap* order, Entry entry, Scratch& scratch) {
    const int W = tiles.Width(), H = tiles.Height();
    const int x0 = rx * kRegionSize, y0 = ry * kRegionSize;
    // The last region of a row or column may be cut short by the map's edge: with regions of 16
    // tiles and a width of 40, region 2 covers tiles 32 to 39.
    const int x1 = std::min(x0 + kRegionSize, W), y1 = std::min(y0 + kRegionSize, H);
    const float ox = Origin(W), oz = Origin(H);

    // The scratch may still hold the previous region's spots, which would otherwise end up in this
    // region.
    scratch.spots.clear();
    if (entry != Entry::kTile && x0 < x1 && y0 < y1) CollectWaterfalls(tiles, x0, x1, y0, y1, ox, oz, scratch.spots);

    // Without an order map the tile number itself is the rank. With one, a tile it does not list
    // ranks 0.
    auto orderOf = [&](Tile t) -> int32_t {
        if (!order) return t;
        auto it = order->find(t);
        return it != order->end() ? it->second : 0;
    };
    const int32_t ownOrder = orderOf(mTileType);
    size_t nv = 0, na = 0;
    for (int y = y0; y < y1; ++y) {
        for (int x = x0; x < x1; ++x) {
            const Tile cell = tiles.At(x, y);
            const Tile variantCell = data ? data->At(x, y) : cell;
            if (mSampleStyle == kEdgeStyle) {
                // Type and variant come from one grid or from two. Without data a cell holds both,
                // so 0x0203 is type 3 with variant 2 and the type has to be masked out. With data
                // the variant is read there and the cell is compared whole.
                const Tile type = data ? cell : static_cast<Tile>(cell & 0xFF);
                const float qx = ox + kTileSize * x, qz = oz + kTileSize * y;
                if (type == mTileType) {
                    if (const AtlasElement* r = PickRect(0, variantCell))
                        EmitQuad(scratch.vertices, nv, qx, qz, *r, false);
                }
                // The layer spills over onto cells of lower rank, with a shape chosen by which
                // neighbours have its type. A cell of its own type never qualifies, as its rank
                // equals ownOrder, so a cell feeds at most one stream.
                if (orderOf(type) < ownOrder) {
                    const int shape = TileShapeTable[tiles.GetMatchingNeighbourMask(mTileType, x, y)];
                    ORVU_ASSERT_TEXT(0 <= shape && shape < kMaxShapes, "0 <= idx && idx < 48");
                    // List 0 is the full tile used above, so shape 0 adds nothing here.
                    if (shape != 0) {
                        if (const AtlasElement* r = PickRect(shape, variantCell))
                            EmitQuad(scratch.alpha, na, qx, qz, *r, false);
                    }
                }
            } else if (mSampleStyle == kCornerStyle) {
                const int code = tiles.GetCornerMask(mTileType, x, y, order);
                // Quads of this style start 2 units further along both axes than those of the edge
                // style.
                const float qx = ox + kTileSize * x + 2.0f, qz = oz + kTileSize * y + 2.0f;
                // The full mask 15 goes to the opaque stream; other masks except 0 go to the alpha
                // stream, with the mask itself as the list number.
                if (code == 15) {
                    if (const AtlasElement* r = PickRect(15, variantCell))
                        EmitQuad(scratch.vertices, nv, qx, qz, *r, true);
                } else if (code != 0) {
                    if (const AtlasElement* r = PickRect(code, variantCell))
                        EmitQuad(scratch.alpha, na, qx, qz, *r, true);
                }
            }
        }
    }

    // Regions are numbered row by row: with 4 regions across, region (1, 2) has key 1 + 2 * 4 = 9.
    const uint32_t key = static_cast<uint32_t>(rx + ry * tiles.RegionsAcross());
    mRegionsAcross = tiles.RegionsAcross();
    // The old entry goes before it is known whether a new one follows, so a region that has lost
    // its last tile disappears. The index slot is cleared with it because it points at the erased
    // element.
    if (auto it = mRegions.find(key); it != mRegions.end()) {
        renderer->ReleaseVertexBuffer(it->second.mVBHandle);
        renderer->ReleaseVertexBuffer(it->second.mAlphaVBHandle);
        mRegions.erase(it);
        mRegionIndex[key] = nullptr;
        NewRegionsRevision();
    }
    // A region without vertices gets no entry, and any spots collected for it are dropped as well.
    if (nv == 0 && na == 0) return;

    RegionRenderInfo info;
    // Invalid buffer handles are reported only when the device has graphics objects; the region is
    // stored either way.
    const bool report = renderer->HasGraphicsObjects();
    if (nv > 0) {
        info.mVBHandle = renderer->CreateVertexBuffer(BufferUsage::Static, static_cast<uint32_t>(nv),
                                                      sizeof(GroundVertex), scratch.vertices.data());
        if (report)
            ORVU_ASSERT_TEXT(info.mVBHandle != INVALID_RESOURCE_HANDLE, entry == Entry::kTile
                                                                            ? "ri.mVBHandle != INVALID_RESOURCE_HANDLE"
                                                                            : "h != INVALID_RESOURCE_HANDLE");
    }
    if (na > 0) {
        info.mAlphaVBHandle = renderer->CreateVertexBuffer(BufferUsage::Static, static_cast<uint32_t>(na),
                                                           sizeof(GroundVertex), scratch.alpha.data());
        if (report)
            ORVU_ASSERT_TEXT(info.mAlphaVBHandle != INVALID_RESOURCE_HANDLE,
                             entry == Entry::kTile ? "ri.mAlphaVBHandle != INVALID_RESOURCE_HANDLE"
                                                   : "h != INVALID_RESOURCE_HANDLE");
    }
    for (const WaterfallSpot& spot : scratch.spots) {
        if (!spot.IsValid()) {
            ORVU_ASSERT_TEXT(false, "waterfalls[i].IsValid()");
            continue;
        }
        // Equal spots are stored once. The search is linear in the spots already kept.
        if (std::find(info.waterfalls.begin(), info.waterfalls.end(), spot) == info.waterfalls.end())
            info.waterfalls.push_back(spot);
    }

    // The box spans a full region even where the map's edge cuts the region short.
    const float span = kTileSize * kRegionSize;
    float bx0 = ox + span * rx, bz0 = oz + span * ry;
    float by0 = -1.0f, by1 = 1.0f;
    if (entry == Entry::kRegion) {
        by0 = 0.0f;
        by1 = -4.0f;
    }
    if (entry == Entry::kAll && mSampleStyle == kCornerStyle) {
        bx0 += 2.0f;
        bz0 += 2.0f;
    }
    const float box[6] = {bx0, by0, bz0, bx0 + span, by1, bz0 + span};
    std::copy(std::begin(box), std::end(box), info.aabb);
    if (entry == Entry::kAll) {
        const float px = ox + span * rx + 2.0f, pz = oz + span * ry + 2.0f;
        ORVU_ASSERT_TEXT(box[0] <= px && px < box[3] && box[2] <= pz && pz < box[5], "aabb.Contains( pos )");
    }
    // The old entry is gone, so this insertion succeeds. The raw pointers in mRegionIndex rely on
    // the map leaving its elements in place while others are added or erased, as std::map and
    // std::unordered_map do.
    const RegionRenderInfo& added = mRegions.emplace(key, std::move(info)).first->second;
    // Grows only as far as the highest key built so far, and keys without a region hold null. Each
    // key in mRegions therefore has a slot here, which the erase branch above relies on.
    if (key >= mRegionIndex.size()) mRegionIndex.resize(key + 1, nullptr);
    mRegionIndex[key] = &added;
    NewRegionsRevision();
}

void MapLayerRenderData::BuildAllRegions(Renderer* renderer, const TileGrid& tiles, const TileGrid* data,
                                         const LayerOrderMap* order) {
    // Clearing first keeps no region of an earlier grid, whose keys could mean other places in a
    // grid of another width.
    ReleaseRegions(renderer);
    Scratch scratch;
    for (int ry = 0; ry < tiles.RegionsDown(); ++ry)
        for (int rx = 0; rx < tiles.RegionsAcross(); ++rx)
            Build(renderer, rx, ry, tiles, data, order, Entry::kAll, scratch);
}

void MapLayerRenderData::BuildRegion(Renderer* renderer, int rx, int ry, const TileGrid& tiles, const TileGrid* data,
                                     const LayerOrderMap* order) {
    // Coordinates outside the grid are ignored, which meets Build's condition on rx and ry.
    if (rx < 0 || ry < 0 || rx >= tiles.RegionsAcross() || ry >= tiles.RegionsDown()) return;
    Scratch scratch;
    Build(renderer, rx, ry, tiles, data, order, Entry::kRegion, scratch);
}

void MapLayerRenderData::RebuildRegionOfTile(int x, int y, Renderer* renderer, const TileGrid& tiles,
                                             const TileGrid* data, const LayerOrderMap* order) {
    if (!tiles.IsInside(x, y)) return;
    Scratch scratch;
    // Integer division finds the region: with regions of 16 tiles, tile 35 lies in region 2. Only
    // that one is rebuilt; CollectRegionsOfTile names the others that border on the tile.
    Build(renderer, x / kRegionSize, y / kRegionSize, tiles, data, order, Entry::kTile, scratch);
}

void MapLayerRenderData::ReleaseRegions(Renderer* renderer) {
    // Without a renderer the entries are only forgotten and their handles are not released.
    if (renderer) {
        for (auto& [key, info] : mRegions) {
            renderer->ReleaseVertexBuffer(info.mVBHandle);
            renderer->ReleaseVertexBuffer(info.mAlphaVBHandle);
        }
    }
    // The index points into the map, so neither may be cleared without the other.
    mRegions.clear();
    mRegionIndex.clear();
    NewRegionsRevision();
}

// Shapes depend on neighbouring tiles, so a changed tile can affect the regions it borders on as
// well as its own. The regions are appended to out, which is not cleared, so repeated calls can
// list a region twice. The tile must lie inside the grid.
void CollectRegionsOfTile(int x, int y, const TileGrid& tiles, std::vector<RegionCoord>& out) {
    constexpr int S = MapLayerRenderData::kRegionSize;
    const int W = tiles.Width(), H = tiles.Height();
    const int rx = x / S, ry = y / S;
    const int px = x % S, py = y % S;
    // The tests against the map's edge keep the coordinates within the grid: a tile at x = 0
    // starts a region but has none to its left.
    const bool left = x > 0 && px == 0;
    const bool right = x < W - 1 && px == S - 1;
    const bool down = y > 0 && py == 0;
    const bool up = y < H - 1 && py == S - 1;
    // The tile's own region comes first, then the sides, then the diagonals. With regions of 16 on
    // a 64 by 64 map, tile (16, 31) gives (1, 1), (1, 2), (0, 1) and (0, 2).
    out.push_back({rx, ry});
    if (down) out.push_back({rx, ry - 1});
    if (right) out.push_back({rx + 1, ry});
    if (up) out.push_back({rx, ry + 1});
    if (left) out.push_back({rx - 1, ry});
    if (down && right) out.push_back({rx + 1, ry - 1});
    if (up && right) out.push_back({rx + 1, ry + 1});
    if (up && left) out.push_back({rx - 1, ry + 1});
    if (down && left) out.push_back({rx - 1, ry - 1});
}
