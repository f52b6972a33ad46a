// The explorer's data as it leaves and enters: the map-data blob, its Base64 form for the scripts,
// the network channel to the owning client and the part of the player's user session.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "game/components/mapcomponent.h"
#include "game/components/mapexplorercomponent.h"
#include "game/components/minimapcomponent.h"
#include "game/components/minimaprenderer.h"
#include "game/components/networkcomponent.h"
#include <lua.hpp>
#include "systemlib/logger.h"
#include "transport/bitstream.h"
#include "util/compressedstring.h"

namespace {

// A field of n bits other than 16 or 32: its low bytes first, then the rest of the next byte.
void WriteExplorerField(RakNet::BitStream& out, uint32_t value, unsigned bits) {
    // Splitting the value by hand fixes the byte order on any host. In an 11-bit field 1000
    // (0x3E8) goes out as the byte 0xE8 and then the low 3 bits of 0x03. The value has to fit in
    // the given number of bits, since the stream carries no more than that.
    const unsigned char bytes[4] = {static_cast<unsigned char>(value), static_cast<unsigned char>(value >> 8),
                                    static_cast<unsigned char>(value >> 16), static_cast<unsigned char>(value >> 24)};
    out.WriteBits(bytes, bits);
}

bool ReadExplorerField(RakNet::BitStream& in, uint32_t& value, unsigned bits) {
    // The array starts as zeros because a short field fills just its first bytes, and all four are
    // combined below. On a failed read value keeps what it held.
    unsigned char bytes[4] = {};
    if (!in.ReadBits(bytes, bits)) return false;
    value = bytes[0] | (uint32_t{bytes[1]} << 8) | (uint32_t{bytes[2]} << 16) | (uint32_t{bytes[3]} << 24);
    return true;
}

void WriteQuantized(RakNet::BitStream& out, const QuantizedCoord& q) {
    // Sign and magnitude make 12 bits, so a record's x and z together fill exactly 3 bytes and the
    // icon section stays in whole bytes. The magnitude has to be at most 2047.
    out.Write(q.negative);
    WriteExplorerField(out, q.magnitude, 11);
}

bool ReadQuantized(RakNet::BitStream& in, QuantizedCoord& q) {
    uint32_t magnitude = 0;
    if (!in.Read(q.negative) || !ReadExplorerField(in, magnitude, 11)) return false;
    q.magnitude = static_cast<uint16_t>(magnitude);
    return true;
}

// A tile coordinate: 11 bits below 2048, else 15.
void WriteTileCoord(RakNet::BitStream& out, uint32_t value) {
    // 2047 takes 1 + 11 bits and 2048 takes 1 + 15; the wide form reaches 32767.
    const bool wide = value >= 2048;
    out.Write(wide);
    WriteExplorerField(out, value, wide ? 15 : 11);
}

bool ReadTileCoord(RakNet::BitStream& in, uint32_t& value) {
    bool wide = false;
    return in.Read(wide) && ReadExplorerField(in, value, wide ? 15 : 11);
}

void WriteExplorerText(RakNet::BitStream& out, std::string_view text) {
    out.Write(static_cast<uint16_t>(text.size()));
    out.WriteAlignedBytes(reinterpret_cast<const unsigned char*>(text.data()), static_cast<uint32_t>(text.size()));
}

bool ReadExplorerText(RakNet::BitStream& in, std::string& text) {
    uint16_t length = 0;
    if (!in.Read(length)) return false;
    // The 16-bit length limits this allocation to 65535 bytes, even when the stream turns out to
    // be too short for the text.
    text.resize(length);
    return in.ReadAlignedBytes(reinterpret_cast<unsigned char*>(text.data()), length);
}

// The blob's bytes as the sender wrote them; the write side of a map.
void WriteExplorerBlob(RakNet::BitStream& out, const std::vector<uint8_t>& blob) {
    // No length is written here. The reader needs it from a field the caller wrote before, or
    // takes the blob as everything up to the end of the stream, as with the cached blob of the
    // initial send.
    out.WriteAlignedBytes(blob.data(), static_cast<uint32_t>(blob.size()));
}

}  // namespace

// Counts precede what they count, so each level is walked twice: once to count its runs, once to
// write them. Two records of hash A and one of B at priority 0, plus one of A at priority 5, give
// 2 | 2, 0 | 2, A, two positions | 1, B, one position | 1, 5 | 1, A, one position: 35 bytes. An
// empty map is a single zero byte. If the array were out of order, one priority or hash would show
// up as several runs.
void MapExplorerIconMap::Write(RakNet::BitStream& out) const {
    // The records are in section order: a priority's records in a run, within it a run per hash.
    const size_t n = mRecords.size();
    // The end of the run from i that shares what same compares, not beyond limit.
    auto runEnd = [&](size_t i, size_t limit, auto same) {
        // A run holds at least the record at i, so the loops that jump from run to run always
        // advance.
        size_t end = i + 1;
        while (end < limit && same(mRecords[i], mRecords[end])) ++end;
        return end;
    };
    auto samePriority = [](const MiniMapIconRecord& a, const MiniMapIconRecord& b) { return a.priority == b.priority; };
    auto sameHash = [](const MiniMapIconRecord& a, const MiniMapIconRecord& b) {
        return a.icon.GetHash() == b.icon.GetHash();
    };
    size_t priorities = 0;
    for (size_t i = 0; i < n; i = runEnd(i, n, samePriority)) ++priorities;
    out.Write(static_cast<uint8_t>(priorities));
    for (size_t first = 0; first < n;) {
        const size_t last = runEnd(first, n, samePriority);
        size_t hashes = 0;
        for (size_t i = first; i < last; i = runEnd(i, last, sameHash)) ++hashes;
        // The count has 8 bits. A lone zero, with no priority byte after it, stands for the group
        // that is left out; ReadIconSection skips such a group in the same way, so the priority
        // count written above still holds.
        if (hashes >= 256) {
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Exceeded maximum number of minimap icon types");
            out.Write(uint8_t{0});
            first = last;
            continue;
        }
        out.Write(static_cast<uint8_t>(hashes));
        out.Write(mRecords[first].priority);
        for (size_t i = first; i < last;) {
            const size_t end = runEnd(i, last, sameHash);
            // The same device one level down: a zero record count with no hash behind it, which
            // the reader passes over without looking for a hash.
            if (end - i >= 65536) {
                LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Exceeded maximum number of minimap icons");
                out.Write(uint16_t{0});
                i = end;
                continue;
            }
            out.Write(static_cast<uint16_t>(end - i));
            out.Write(mRecords[i].icon.GetHash());
            for (; i < end; ++i) {
                // The quantized pair is what travels, not x and z, so a record must have been
                // through QuantizePosition or Read before it is written.
                WriteQuantized(out, mRecords[i].qx);
                WriteQuantized(out, mRecords[i].qz);
            }
        }
        first = last;
    }
}

namespace {

// The records of an icon section, in the order read; false at the first fault.
bool ReadIconSection(RakNet::BitStream& in, float step, std::vector<MiniMapIconRecord>& records) {
    // Each record consumes 24 bits and a failed read ends the parse, so a false count cannot make
    // the list outgrow the stream. Records read before a fault stay in the list for the caller.
    uint8_t priorities = 0;
    if (!in.Read(priorities)) return false;
    for (unsigned i = 0; i < priorities; ++i) {
        uint8_t hashes = 0;
        if (!in.Read(hashes)) return false;
        if (hashes == 0) continue;
        int8_t priority = 0;
        if (!in.Read(priority)) return false;
        for (unsigned j = 0; j < hashes; ++j) {
            uint16_t count = 0;
            if (!in.Read(count)) return false;
            if (count == 0) continue;
            uint32_t hash = 0;
            // A hash of zero is treated as a fault, not as an icon to skip.
            if (!in.Read(hash) || hash == 0) return false;
            for (unsigned k = 0; k < count; ++k) {
                MiniMapIconRecord record;
                if (!ReadQuantized(in, record.qx) || !ReadQuantized(in, record.qz)) return false;
                record.icon = HashedString::FromHash(hash);
                // With a step of 0.5, a set sign bit and magnitude 120 give -60. The quantized
                // pair is kept beside the result, so the record can be written again unchanged.
                // The stream carries no GUID, so a record that was read tracks no entity.
                record.x = (record.qx.negative ? -1.0f : 1.0f) * static_cast<float>(record.qx.magnitude) * step;
                record.z = (record.qz.negative ? -1.0f : 1.0f) * static_cast<float>(record.qz.magnitude) * step;
                record.priority = priority;
                records.push_back(record);
            }
        }
    }
    return true;
}

}  // namespace

bool MapExplorerIconMap::Read(RakNet::BitStream& in, float step) {
    std::vector<MiniMapIconRecord> records;
    const bool read = ReadIconSection(in, step, records);
    // The records go in as one batch, which lets AddIcons restore the array's order once instead
    // of once per record. They come from a separate vector, as AddIcons requires.
    AddIcons(records);
    return read;
}

// --- The blob ---

bool MapExplorerComponent::EncodeMapData(std::vector<uint8_t>& blob) const {
    // The product is taken in 64 bits because two 32-bit sides can overflow 32.
    const uint64_t tiles = uint64_t{mWidth} * mHeight;
    if (tiles == 0 && mRememberedIcons.Empty()) return false;
    RakNet::BitStream raw;
    mRememberedIcons.Write(raw);
    if (tiles > 0) {
        // The blob is stored in whole bytes, so these 3 bits tell how many bits of the last byte
        // are used, with 0 for a full one. For 10 x 10 tiles, 103 mod 8 = 7: one bit of padding
        // follows. With no tiles the header is left out altogether, which ReadTileBitsHeader
        // allows for.
        WriteExplorerField(raw, static_cast<uint32_t>((3 + tiles) % 8), 3);
        // The seeable bit is not stored, so a blob does not bring it back.
        for (uint64_t i = 0; i < tiles; ++i) raw.Write((mTiles[i] & kVisited) != 0);
    }
    blob = CompressBuffer(raw.GetData(), raw.GetNumberOfBytesUsed());
    if (blob.empty()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Failed to compress minimap data");
        return false;
    }
    return true;
}

std::string MapExplorerComponent::RecordMap() const {
    std::vector<uint8_t> blob;
    return EncodeMapData(blob) ? Base64Encode(blob.data(), blob.size()) : std::string();
}

bool MapExplorerComponent::InflateBlob(const uint8_t* blob, size_t length, std::vector<uint8_t>& raw) const {
    raw.clear();
    // This has to come before the size is read at offset 8, and it also turns away the empty
    // result of a failed Base64 decoding.
    if (!blob || length < kCompressedBlockHeaderSize) return false;
    uint32_t claimed = 0;
    std::memcpy(&claimed, blob + 8, sizeof claimed);  // little-endian, as the block header is
    // The 3 is the tile header and the 7 rounds up to whole bytes: 100 tiles need (100 + 3 + 7) /
    // 8 = 13 bytes, plus the icon allowance. The cap depends on the current size, so Resize has to
    // come before any blob is taken in.
    const uint64_t cap = (uint64_t{mWidth} * mHeight + 3 + 7) / 8 + kIconAllowanceBytes;
    if (claimed > cap) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_GENERAL, "Refused minimap data of %u bytes for a %u x %u map", claimed, mWidth,
            mHeight);
        return false;
    }
    return DecompressBuffer(blob, length, raw) && !raw.empty();
}

bool MapExplorerComponent::ReadTileBitsHeader(RakNet::BitStream& in) const {
    uint32_t used = 0;
    // A missing header is accepted just when there are no tiles and nothing is left over, which is
    // what EncodeMapData produces for icons alone.
    if (!ReadExplorerField(in, used, 3)) return uint64_t{mWidth} * mHeight == 0 && in.GetNumberOfUnreadBits() == 0;
    const uint64_t unused = used ? 8 - used : 0;
    const uint64_t remaining = in.GetNumberOfUnreadBits();
    // For 10 x 10 tiles 101 bits remain after the header and 1 is unused, leaving exactly 100. The
    // first comparison keeps the unsigned subtraction from wrapping. Since the count must match
    // exactly, the callers can read the tile bits without checking each read.
    return remaining >= unused && remaining - unused == uint64_t{mWidth} * mHeight;
}

// The blob's tiles replace the live ones, while its icons are added to those already remembered.
// Tiles are untouched until the header has been checked; icons read before a fault stay.
bool MapExplorerComponent::ApplyCachedMapData(const uint8_t* blob, size_t length) {
    std::vector<uint8_t> raw;
    if (!InflateBlob(blob, length, raw)) return false;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(raw.data(), RakNet::BitStream::BytesToBits(raw.size()));
    if (!mRememberedIcons.Read(in, mQuantizationStep)) return false;
    if (!ReadTileBitsHeader(in)) return false;
    // Both bits of every tile are cleared, so afterwards no visit from before the blob survives.
    if (mTiles) std::fill_n(mTiles.get(), size_t{mWidth} * mHeight, uint8_t{0});
    for (uint32_t y = 0; y < mHeight; ++y)
        for (uint32_t x = 0; x < mWidth; ++x) {
            bool visited = false;
            in.Read(visited);
            if (visited) VisitTile(x, y, true);
        }
    return true;
}

// Joins a map to the live one: tiles already visited stay visited and new ones are added.
// Everything that can fail comes first and reads into a separate icon map, so a refused blob
// changes nothing here.
bool MapExplorerComponent::MergeMapData(const uint8_t* blob, size_t length) {
    std::vector<uint8_t> raw;
    if (!InflateBlob(blob, length, raw)) return false;
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(raw.data(), RakNet::BitStream::BytesToBits(raw.size()));
    MapExplorerIconMap learned;
    if (!learned.Read(in, mQuantizationStep) || !ReadTileBitsHeader(in)) return false;
    std::vector<uint8_t> set(size_t{mWidth} * mHeight);
    MapComponent* map = mLocalMiniMap ? mLocalMiniMap->GetMap() : nullptr;
    bool any = false;
    for (uint32_t y = 0; y < mHeight; ++y)
        for (uint32_t x = 0; x < mWidth; ++x) {
            bool visited = false;
            in.Read(visited);
            if (!visited) continue;
            // Marked before the test for tiles already visited, because the icon pass below must
            // consider every tile the blob knows, not just the new ones.
            set[x + size_t{y} * mWidth] = 1;
            any = true;
            TileCentre(x, y, mRevealX, mRevealZ);
            if (IsTileVisited(x, y)) continue;
            VisitTile(x, y, true);
            if (!mLocalMiniMap) continue;
            // The local minimap's map has its own grid, so the tile is checked against that grid's
            // bounds, not this explorer's.
            if (map && map->GetTileDataGrid().IsInside(int(x), int(y))) map->VisitTile(int(x), int(y));
            mLocalMiniMap->ShowArea(mRevealX, mRevealZ, kRevealRadius);
        }
    // Remembered icons near any learned tile go: the learned map knows better. One pass over the
    // icons, each looking at the tiles within reach of it, rather than one pass per tile.
    if (any) {
        auto nearSetTile = [&](float x, float z) {
            // The inverse of TileCentre, giving fractional tile coordinates. The reveal radius of
            // 30 is 7.5 tiles of 4 units, so 8 tiles to each side cover every candidate. With an
            // origin of -100, x = 10 gives fx = 27 and columns 19 to 35; column 34 is 28 units
            // away and within reach, column 35 is 32 away and not.
            const float fx = (x - mOriginX - 2.0f) * 0.25f, fz = (z - mOriginZ - 2.0f) * 0.25f;
            // Clamping in signed 64 bits lets the upper bound fall below the lower one for an icon
            // outside the grid; the loops then run zero times.
            const int64_t x0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(fx - 8.0f)));
            const int64_t x1 = std::min<int64_t>(int64_t{mWidth} - 1, static_cast<int64_t>(std::ceil(fx + 8.0f)));
            const int64_t y0 = std::max<int64_t>(0, static_cast<int64_t>(std::floor(fz - 8.0f)));
            const int64_t y1 = std::min<int64_t>(int64_t{mHeight} - 1, static_cast<int64_t>(std::ceil(fz + 8.0f)));
            for (int64_t ty = y0; ty <= y1; ++ty)
                for (int64_t tx = x0; tx <= x1; ++tx) {
                    if (!set[static_cast<size_t>(tx + ty * mWidth)]) continue;
                    float cx = 0.0f, cz = 0.0f;
                    TileCentre(static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), cx, cz);
                    if ((x - cx) * (x - cx) + (z - cz) * (z - cz) < kRevealRadiusSq) return true;
                }
            return false;
        };
        mRememberedIcons.RemoveIf([&](const MiniMapIconRecord& record) {
            // Infinite or NaN positions cannot be turned into tile indices, so such records are
            // kept without a search.
            if (!std::isfinite(record.x) || !std::isfinite(record.z)) return false;
            if (nearSetTile(record.x, record.z)) return true;
            // An icon that follows an entity gets a second test at the entity's present position,
            // since the stored one may be out of date. If the entity cannot be found or is
            // retired, the stored position has already decided and the icon stays.
            if (record.trackedGUID == UINT32_MAX) return false;
            const Entity* entity = GetEntity();
            cEntityManager* manager = entity && entity->GetSimulation() ? entity->GetSimulation()->GetEntityManager() : nullptr;
            const Entity* tracked = manager ? manager->GetEntityByGUID(record.trackedGUID) : nullptr;
            if (!tracked || tracked->IsRetired()) return false;
            MiniMapIconRecord now;
            QuantizePosition(tracked->GetWorldPosition().x, tracked->GetWorldPosition().z, now);
            return nearSetTile(now.x, now.z);
        });
    }
    // This must follow the removal: the learned icons tend to lie near learned tiles and would be
    // dropped again if they were merged first.
    mRememberedIcons.Merge(learned);
    return true;
}

// --- What the scripts record and teach ---

bool MapExplorerComponent::LearnRecordedMap(std::string_view text) {
    // Needs either the initial send behind it or a local minimap; otherwise the text is turned
    // down without being decoded.
    if (!mInitialised && !mLocalMiniMap) return false;
    std::vector<uint8_t> blob = Base64Decode(text);
    if (!MergeMapData(blob.data(), blob.size())) return false;
    if (mInitialised) {
        // Queued after the merge succeeded, so the client is sent just what this side could apply.
        // The dirty flag goes with it because Serialize writes nothing without it.
        mPendingMergeData.push_back(std::move(blob));
        mDirty = true;
    }
    return true;
}

int MapExplorerComponent::RecordAllMaps(lua_State* L) const {
    lua_newtable(L);
    int entries = 0;
    bool holdsCurrent = false;
    const std::string& current = SessionIdentifier();
    for (const auto& [identifier, blob] : mRecordedMaps) {
        lua_pushlstring(L, identifier.data(), identifier.size());
        const std::string text = Base64Encode(blob.data(), blob.size());
        lua_pushlstring(L, text.data(), text.size());
        // lua_rawset takes the key and value off the stack, leaving the table on top for the next
        // pair.
        lua_rawset(L, -3);
        ++entries;
        holdsCurrent = holdsCurrent || identifier == current;
    }
    std::vector<uint8_t> live;
    // A stored blob under the current identifier takes precedence; the live tiles are encoded just
    // when there is none.
    if (!holdsCurrent && !current.empty() && EncodeMapData(live)) {
        lua_pushlstring(L, current.data(), current.size());
        const std::string text = Base64Encode(live.data(), live.size());
        lua_pushlstring(L, text.data(), text.size());
        lua_rawset(L, -3);
        ++entries;
    }
    if (entries > 0) return 1;
    // The empty table is removed again so that the stack matches the answer of 0 pushed values.
    lua_pop(L, 1);
    return 0;
}

bool MapExplorerComponent::LearnAllMaps(lua_State* L, int index) {
    // A negative index counts from the top and would point elsewhere once lua_next pushes its key
    // and value. With 3 values on the stack, -1 becomes 3.
    if (index < 0) index = lua_gettop(L) + index + 1;
    bool ok = true;
    const std::string current = SessionIdentifier();
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {
        // Only text keys and values name sessions and carry maps.
        if (lua_type(L, -2) == LUA_TSTRING && lua_type(L, -1) == LUA_TSTRING) {
            size_t keyLength = 0, valueLength = 0;
            // Both are known to be strings here, so lua_tolstring converts nothing in place;
            // converting a numeric key would confuse lua_next. The pointers belong to Lua, so they
            // are used before the value is popped.
            const char* key = lua_tolstring(L, -2, &keyLength);
            const char* value = lua_tolstring(L, -1, &valueLength);
            const std::string identifier(key, keyLength);
            const std::string_view text(value, valueLength);
            if ((mInitialised || mLocalMiniMap) && identifier == current) {
                // The live session is merged and passed on to the client, while other sessions are
                // just stored. A failure is remembered, but the remaining entries are still taken.
                if (!LearnRecordedMap(text)) ok = false;
            } else if (std::vector<uint8_t> blob = Base64Decode(text); blob.empty()) {
                // A value that decodes to nothing makes the explorer forget that session's map.
                mRecordedMaps.erase(identifier);
            } else {
                // Replaces an earlier map of that session and is stored without being inflated;
                // ApplyCachedMapData examines the contents if the blob is applied later.
                mRecordedMaps[identifier] = std::move(blob);
            }
        }
        // The value goes, the key stays: lua_next needs it to find the next pair.
        lua_pop(L, 1);
    }
    return ok;
}

// --- The channel ---

bool MapExplorerComponent::Serialize(RakNet::BitStream& out, bool initial) {
    // A call that gets past this consumes the pending points, icons and merges, so the result has
    // to be sent.
    if (!mDirty) return false;
    out.Write(mUpdateEnabled);
    // The mark is the end of the last useful bit. Deserialize takes the end of the data as
    // "nothing more", so an update can drop its closing 0: if just the update flag changed, one
    // bit remains. Once a merge entry follows, the mark moves past the 0 and it stays.
    RakNet::BitSize_t mark = out.GetWriteOffset();
    if (!mPendingRevealPoints.empty()) {
        for (const TilePoint& point : mPendingRevealPoints) {
            out.Write(true);
            WriteTileCoord(out, point.x);
            WriteTileCoord(out, point.y);
        }
        out.Write(false);
        // The icon section starts on a byte boundary, and Deserialize skips the same padding
        // before reading it.
        out.AlignWriteToByteBoundary();
        mPendingIcons.Write(out);
        mPendingRevealPoints.clear();
        mark = out.GetWriteOffset();
    } else {
        out.Write(false);
    }
    // Pending icons travel just with revealed points; this clears them in either case.
    mPendingIcons.Clear();
    for (const std::vector<uint8_t>& merge : mPendingMergeData) {
        if (merge.size() >= kMaxMergeLength) {
            LOG(LOG_LEVEL_WARNING, LOG_CHANNEL_NETWORK, "Exceeded maximum merge map data size");
            // Skipped before its leading flag is written, so the reader sees no trace of the
            // entry.
            continue;
        }
        // 16383 bytes is the longest entry with a 14-bit length. The limit above keeps the others
        // within 30 bits.
        const bool wide = merge.size() >= 0x4000;
        out.Write(true);
        out.Write(wide);
        WriteExplorerField(out, static_cast<uint32_t>(merge.size()), wide ? 30 : 14);
        WriteExplorerBlob(out, merge);
        mark = out.GetWriteOffset();
    }
    mPendingMergeData.clear();
    if (initial) {
        out.Write(false);
        // The cached blob has to be written before OnInitialSerialize runs, because that call
        // moves it out of the table. It has no length field and so must be the last thing in the
        // stream.
        if (auto cached = mRecordedMaps.find(SessionIdentifier()); cached != mRecordedMaps.end())
            WriteExplorerBlob(out, cached->second);
        OnInitialSerialize();
    } else {
        out.SetWriteOffset(mark);
    }
    mDirty = false;
    return true;
}

void MapExplorerComponent::OnInitialSerialize() {
    mInitialised = true;
    const Entity* entity = GetEntity();
    MiniMapComponent* minimap = FirstMiniMap(entity && entity->GetSimulation() ? entity->GetSimulation()->GetEntityManager() : nullptr);
    MapComponent* map = minimap ? minimap->GetMap() : nullptr;
    // Without a map there is no size to decode against, so the cached blob stays in the table.
    if (!map || map->GetTileGrid().Width() <= 0) return;
    // Must precede ApplyCachedMapData, which checks the blob's size and tile count against the
    // width and height.
    Resize(static_cast<uint32_t>(map->GetTileGrid().Width()), static_cast<uint32_t>(map->GetTileGrid().Height()));
    if (auto cached = mRecordedMaps.find(SessionIdentifier()); cached != mRecordedMaps.end()) {
        const std::vector<uint8_t> blob = std::move(cached->second);
        // From here on the live tiles stand for this session. With the stored entry gone,
        // RecordAllMaps and SerializeForSession encode them afresh instead of handing out the old
        // blob.
        mRecordedMaps.erase(cached);
        ApplyCachedMapData(blob.data(), blob.size());
    }
}

bool MapExplorerComponent::Deserialize(RakNet::BitStream& in) {
    auto atEnd = [&] { return in.GetNumberOfUnreadBits() == 0; };
    auto fail = [&](const char* field) {
        LogComponentDeserializeError(this, field);
        return false;
    };
    // Data may end after any complete part, matching the cut made in Serialize, so the end is
    // tested between parts and is not an error.
    if (atEnd()) return true;
    if (!in.Read(mUpdateEnabled)) return fail("update flag");
    if (atEnd()) return true;
    bool more = false;
    in.Read(more);
    if (more) {
        do {
            TilePoint point;
            if (!ReadTileCoord(in, point.x) || !ReadTileCoord(in, point.y)) return fail("revealed area");
            // Points gather across updates until they are used, so one that is already waiting is
            // not added twice.
            if (std::find(mPendingRevealPoints.begin(), mPendingRevealPoints.end(), point) == mPendingRevealPoints.end())
                mPendingRevealPoints.push_back(point);
            if (atEnd()) return true;
            in.Read(more);
        } while (more);
        in.AlignReadToByteBoundary();
        if (!mPendingIcons.Read(in, mQuantizationStep)) return fail("revealed icons");
    }
    while (!atEnd()) {
        bool merge = false;
        in.Read(merge);
        if (merge) {
            bool wide = false;
            uint32_t length = 0;
            if (!in.Read(wide) || !ReadExplorerField(in, length, wide ? 30 : 14) || length == 0) return fail("merge data size");
            in.AlignReadToByteBoundary();
            // Checked before allocating, since the length field alone could ask for almost 1 GiB.
            if (atEnd() || in.GetNumberOfUnreadBits() < uint64_t{length} * 8) return fail("merge data");
            std::vector<uint8_t> bytes(length);
            in.ReadAlignedBytes(bytes.data(), length);
            // Merges are just queued here and not applied; the loop goes on to the next entry.
            mPendingMergeData.push_back(std::move(bytes));
            continue;
        }
        // A 0 flag ends the merge list, and the rest is the cached blob. If padding is all that
        // follows, there was no blob.
        in.AlignReadToByteBoundary();
        if (atEnd()) return true;
        if (in.GetNumberOfUnreadBits() % 8 != 0) return fail("cached data");
        std::vector<uint8_t> bytes(in.GetNumberOfUnreadBits() / 8);
        in.ReadAlignedBytes(bytes.data(), static_cast<uint32_t>(bytes.size()));
        if (!mLocalMiniMap) {
            // With no minimap to show it, the blob waits in the table under the current session,
            // where the recording methods also find it.
            mRecordedMaps[SessionIdentifier()] = std::move(bytes);
            return true;
        }
        if (!ApplyCachedMapData(bytes.data(), bytes.size())) return fail("cached data");
        // ApplyCachedMapData fills just the explorer's own tiles, so the minimap's map and fog are
        // brought into line afterwards.
        CopyVisitedToMap();
        return true;
    }
    return true;
}

// --- The user session ---

void MapExplorerComponent::SerializeForSession(RakNet::BitStream& out) const {
    bool holdsCurrent = false;
    const std::string& current = SessionIdentifier();
    // No entry count is written; DeserializeSession reads until less than a byte is left.
    for (const auto& [identifier, blob] : mRecordedMaps) {
        WriteExplorerText(out, identifier);
        out.Write(static_cast<uint32_t>(blob.size()));
        WriteExplorerBlob(out, blob);
        holdsCurrent = holdsCurrent || identifier == current;
    }
    std::vector<uint8_t> live;
    // The live map is added as one more entry unless the table already speaks for the current
    // session, so an identifier appears once.
    if (!holdsCurrent && !current.empty() && EncodeMapData(live)) {
        WriteExplorerText(out, current);
        out.Write(static_cast<uint32_t>(live.size()));
        WriteExplorerBlob(out, live);
    }
}

bool MapExplorerComponent::DeserializeSession(RakNet::BitStream& in) {
    // The stream replaces what was known. If reading fails later, the entries completed before the
    // fault remain.
    ClearAll();
    while (in.GetNumberOfUnreadBits() >= 8) {
        std::string identifier;
        uint32_t count = 0;
        if (!ReadExplorerText(in, identifier) || !in.Read(count)) return false;
        if (identifier.empty() || count == 0) return false;
        in.AlignReadToByteBoundary();
        // Tested before the blob is resized, so a false count allocates nothing. An earlier entry
        // with the same identifier is dropped as well.
        if (in.GetNumberOfUnreadBits() < uint64_t{count} * 8) {
            mRecordedMaps.erase(identifier);
            return false;
        }
        // If an identifier occurs twice in the stream, the later bytes overwrite the earlier ones.
        std::vector<uint8_t>& blob = mRecordedMaps[identifier];
        blob.resize(count);
        in.ReadAlignedBytes(blob.data(), count);
    }
    return true;
}

bool MapExplorerComponent::DeserializeRecordedMaps(const uint8_t* data, uint32_t length) {
    RakNet::BitStream in = RakNet::BitStream::ReadOnlyView(data, RakNet::BitStream::BytesToBits(length));
    return DeserializeSession(in);
}

void MapExplorerComponent::SerializeRecordedMaps(std::vector<uint8_t>& out) const {
    RakNet::BitStream stream;
    SerializeForSession(stream);
    // Replaces whatever out held; with no maps to write it ends up empty.
    out.assign(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}
