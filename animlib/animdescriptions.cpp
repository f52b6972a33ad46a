// Reading the two descriptions of an animation archive, anim.bin and build.bin, into the
// records of an AnimationFile. Every count is checked before it sizes or indexes anything.
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "animlib/animarchiveformat.h"
#include "animlib/animationfile.h"
#include "util/reader.h"

using namespace AnimArchiveFormat;

namespace {

// GCC accepts this attribute on a declaration but not on a definition, hence the separate line.
// With it the compiler checks the arguments from the second on against the format string.
std::string Describe(const char* format, ...) __attribute__((format(printf, 1, 2)));
// The text is built in a fixed 256-byte buffer. vsnprintf cuts longer text and still ends it with
// a zero, so a long name out of the archive shortens the message.
std::string Describe(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

// Consumes the bytes it compares and does not rewind, so after false the reader stands somewhere
// within the first four bytes. Data too short for a magic counts as a mismatch.
bool MagicMatches(BufferReader& reader, const char (&magic)[4]) {
    for (char expected : magic) {
        uint8_t byte;
        if (!reader.Read(byte) || byte != static_cast<uint8_t>(expected)) return false;
    }
    return true;
}

// Whether count records of at least recordSize bytes each can be in a member of size bytes.
bool CanHold(uint32_t size, uint32_t count, uint32_t recordSize) {
    // The product is taken in 64 bits. In 32 bits, 0x10000000 records of 16 bytes would wrap to 0
    // and fit any size.
    return static_cast<uint64_t>(count) * recordSize <= size;
}

// Whether [first, first + count) lies inside [0, total); an empty range may start anywhere.
bool RangeInside(uint32_t first, uint32_t count, uint32_t total) {
    // The sum is widened for the same reason: first 0xFFFFFFFF with count 2 would wrap to 1 and
    // look like a valid range.
    return count == 0 || static_cast<uint64_t>(first) + count <= total;
}

struct Rectangle {
    float x, y, w, h;
};

// Stops at the first failed read and leaves the later fields unset, so r may be used only after
// true.
bool ReadRectangle(BufferReader& reader, Rectangle& r) {
    return reader.Read(r.x) && reader.Read(r.y) && reader.Read(r.w) && reader.Read(r.h);
}

// The count is held against the bytes left before the resize, so a damaged count cannot demand a
// huge allocation. It also means that count * kVertexSize cannot wrap in the copy, which fills the
// records as raw bytes.
bool ReadVertices(BufferReader& reader, uint32_t count, std::vector<BuildVertex>& out) {
    if (!CanHold(reader.BytesLeft(), count, kVertexSize)) return false;
    out.resize(count);
    return reader.ReadBytes(out.data(), count * kVertexSize);
}

constexpr char kCutShort[] = "it ends before its last record";

}  // namespace

// Fills three flat tables (animations, frames, elements) and gives each animation and each frame a
// pointer to its own run in the next table, found by two running cursors. A wrong magic returns
// before error is written. A failure after the tables are sized leaves them partly filled.
AnimationFile::ReadResult AnimationFile::ReadAnimations(BufferReader& reader, std::string& error) {
    if (!MagicMatches(reader, kAnimMagic)) return ReadResult::kBadMagic;
    uint32_t version = 0, elementTotal = 0, frameTotal = 0, skipped = 0, animationCount = 0;
    // The order of the operands is the order of the fields in the file, and || stops at the first
    // read that fails. The value read into skipped is not used again; it is read to move the
    // reader past it.
    if (!reader.Read(version) || !reader.Read(elementTotal) || !reader.Read(frameTotal) ||
        (version >= kSkippedValuesVersion && !reader.Read(skipped)) || !reader.Read(animationCount)) {
        error = kCutShort;
        return ReadResult::kCorrupt;
    }
    // The smallest records: an animation with an empty name and no frames, a frame with no
    // skipped values and no elements.
    const uint32_t size = reader.mBufferLength;
    // 16 is four bytes of string length, then bank, frame rate and frame count at four each; the
    // facing mask adds one byte. The 20 for a frame below is its rectangle (16) and its element
    // count (4).
    const uint32_t smallestAnimation = version >= kFacingMaskVersion ? 17 : 16;
    // A coarse bound against the whole member, not the bytes left, which keeps the tables below in
    // proportion to the input: 1000 bytes can declare 50 frames but not 51, which would need 1020.
    // The reads further down still catch data that ends early.
    if (!CanHold(size, elementTotal, kElementSize) || !CanHold(size, frameTotal, 20) ||
        !CanHold(size, animationCount, smallestAnimation)) {
        error = Describe("%u animations, %u frames and %u elements cannot fit in %u bytes", animationCount, frameTotal,
                         elementTotal, size);
        return ReadResult::kCorrupt;
    }

    mAnimations.clear();
    // Elements and frames get their full size here, because plain pointers into both tables are
    // handed out below and a later resize would leave those dangling.
    mElements.assign(elementTotal, AnimElement{});
    mFrames.assign(frameTotal, AnimFrame{});
    mAnimations.resize(animationCount);
    mAnimationCount = animationCount;
    mFrameTotal = frameTotal;
    mElementTotal = elementTotal;

    uint32_t nextFrame = 0, nextElement = 0;
    for (Animation& animation : mAnimations) {
        animation.owner = this;
        uint32_t bank = 0;
        // Versions before kFacingMaskVersion store no mask, and the value set here, all eight
        // bits, then stands.
        animation.facingMask = 0xFF;
        if (!reader.ReadString(animation.name) ||
            (version >= kFacingMaskVersion && !reader.Read(animation.facingMask)) || !reader.Read(bank) ||
            !reader.Read(animation.frameRate) || !reader.Read(animation.frameCount)) {
            error = kCutShort;
            return ReadResult::kCorrupt;
        }
        animation.bank = HashedString::FromHash(bank);
        if (!std::isfinite(animation.frameRate)) {
            error = Describe("animation %s has a frame rate that is not a number", animation.name.c_str());
            return ReadResult::kCorrupt;
        }
        if (!RangeInside(nextFrame, animation.frameCount, frameTotal)) {
            error = Describe("animation %s runs past the %u frames declared", animation.name.c_str(), frameTotal);
            return ReadResult::kCorrupt;
        }
        // 45 frames at a rate of 30 give a duration of 1.5.
        animation.duration = static_cast<float>(animation.frameCount) / animation.frameRate;
        // An animation without frames gets a pointer too, possibly to the end of the table, so
        // frameCount has to be looked at before the pointer is followed.
        animation.frames = mFrames.data() + nextFrame;

        for (uint32_t f = 0; f < animation.frameCount; ++f) {
            AnimFrame& frame = mFrames[nextFrame + f];
            Rectangle r;
            uint32_t skippedCount = 0;
            // The skipped values are checked against the bytes left before their count is
            // multiplied: 0x40000001 * 4 would wrap to 4 and leave the reader in the wrong place.
            if (!ReadRectangle(reader, r) ||
                (version >= kSkippedValuesVersion &&
                 (!reader.Read(skippedCount) || !CanHold(reader.BytesLeft(), skippedCount, 4) ||
                  !reader.Skip(skippedCount * 4))) ||
                !reader.Read(frame.elementCount)) {
                error = kCutShort;
                return ReadResult::kCorrupt;
            }
            frame.bounds = RectangleBounds(r.x, r.y, r.w, r.h);
            // This has to come before the loop, which indexes mElements by nextElement + e with no
            // test of its own.
            if (!RangeInside(nextElement, frame.elementCount, elementTotal)) {
                error =
                    Describe("animation %s runs past the %u elements declared", animation.name.c_str(), elementTotal);
                return ReadResult::kCorrupt;
            }
            frame.elements = mElements.data() + nextElement;
            for (uint32_t e = 0; e < frame.elementCount; ++e) {
                AnimElement& element = mElements[nextElement + e];
                uint32_t symbol, layer;
                float m[6];
                if (!reader.Read(symbol) || !reader.Read(element.buildFrame) || !reader.Read(layer) ||
                    !reader.ReadBytes(m, sizeof m)) {
                    error = kCutShort;
                    return ReadResult::kCorrupt;
                }
                element.symbol = HashedString::FromHash(symbol);
                element.layer = HashedString::FromHash(layer);
                element.SetMatrix(m[0], m[1], m[2], m[3], m[4], m[5]);
            }
            nextElement += frame.elementCount;
        }
        nextFrame += animation.frameCount;
    }
    // Using fewer records than declared is accepted. If 10 frames are declared and the animations
    // take 8, the last two keep their defaults and mFrameTotal stays 10.
    return ReadResult::kRead;
}

// Works on a local AnimBuild that reaches mBuild only at the end, so a failure leaves the file's
// current build as it was. The primary vertices go to the caller's vector, which a failure may
// leave filled; the secondary ones stay in the build.
AnimationFile::ReadResult AnimationFile::ReadBuild(BufferReader& reader, std::vector<BuildVertex>& vertices,
                                                   std::string& error) {
    if (!MagicMatches(reader, kBuildMagic)) return ReadResult::kBadMagic;
    uint32_t version = 0, symbolCount = 0, frameTotal = 0, atlasCount = 0;
    auto build = std::make_unique<AnimBuild>();
    build->owner = this;
    if (!reader.Read(version) || !reader.Read(symbolCount) || !reader.Read(frameTotal) ||
        !reader.ReadString(build->name) || !reader.Read(atlasCount)) {
        error = kCutShort;
        return ReadResult::kCorrupt;
    }
    const bool rectangles = version >= kFrameRectangleVersion;
    const bool secondaryBlock = version <= kLastSecondaryVersion;
    // Four fields are in every version; the rectangle adds 16 bytes and the secondary range 8, so
    // a version with both needs 40 a frame.
    const uint32_t smallestFrame = 16 + (rectangles ? 16 : 0) + (secondaryBlock ? 8 : 0);
    const uint32_t size = reader.mBufferLength;
    if (!CanHold(size, symbolCount, 8) || !CanHold(size, frameTotal, smallestFrame)) {
        error = Describe("%u symbols and %u frames cannot fit in %u bytes", symbolCount, frameTotal, size);
        return ReadResult::kCorrupt;
    }
    // Units 0, 1 and 5 are all a build can bind.
    if (atlasCount > AnimBuild::kMaxTextures) {
        error = Describe("build %s names %u atlases; at most %zu can be bound", build->name.c_str(), atlasCount,
                         AnimBuild::kMaxTextures);
        return ReadResult::kCorrupt;
    }
    build->atlasNames.resize(atlasCount);
    for (std::string& atlas : build->atlasNames) {
        if (!reader.ReadString(atlas)) {
            error = kCutShort;
            return ReadResult::kCorrupt;
        }
    }

    build->symbolCount = symbolCount;
    build->frameTotal = frameTotal;
    // Sized once: each symbol keeps a plain pointer into this vector.
    build->frames.assign(frameTotal, BuildFrame{});
    build->symbols.resize(symbolCount);
    uint32_t nextFrame = 0;
    for (BuildSymbol& symbol : build->symbols) {
        uint32_t hash = 0;
        if (!reader.Read(hash) || !reader.Read(symbol.frameCount)) {
            error = kCutShort;
            return ReadResult::kCorrupt;
        }
        symbol.name = HashedString::FromHash(hash);
        if (!RangeInside(nextFrame, symbol.frameCount, frameTotal)) {
            error = Describe("symbol %08x runs past the %u frames declared", hash, frameTotal);
            return ReadResult::kCorrupt;
        }
        symbol.frames = build->frames.data() + nextFrame;
        for (uint32_t f = 0; f < symbol.frameCount; ++f) {
            BuildFrame& frame = build->frames[nextFrame + f];
            Rectangle r;
            if (!reader.Read(frame.frameNumber) || !reader.Read(frame.duration) ||
                (rectangles && !ReadRectangle(reader, r)) || !reader.Read(frame.firstVertex) ||
                !reader.Read(frame.vertexCount) ||
                (secondaryBlock &&
                 (!reader.Read(frame.secondaryFirstVertex) || !reader.Read(frame.secondaryVertexCount)))) {
                error = kCutShort;
                return ReadResult::kCorrupt;
            }
            // r is filled only when the version stores rectangles, so it must not be read
            // otherwise.
            if (rectangles) frame.SetBounds(r.x, r.y, r.w, r.h);
        }
        nextFrame += symbol.frameCount;
    }

    uint32_t vertexCount = 0, secondaryCount = 0;
    // Without a secondary block secondaryCount stays 0, and the check below then passes only empty
    // secondary ranges.
    if (!reader.Read(vertexCount) || !ReadVertices(reader, vertexCount, vertices) ||
        (secondaryBlock &&
         (!reader.Read(secondaryCount) || !ReadVertices(reader, secondaryCount, build->secondaryVertices)))) {
        error = kCutShort;
        return ReadResult::kCorrupt;
    }
    // The vertex counts follow the frames in the file, so the ranges can be checked only now. The
    // loop ends at nextFrame, since frames beyond it belong to no symbol.
    for (uint32_t f = 0; f < nextFrame; ++f) {
        const BuildFrame& frame = build->frames[f];
        if (!RangeInside(frame.firstVertex, frame.vertexCount, vertexCount) ||
            !RangeInside(frame.secondaryFirstVertex, frame.secondaryVertexCount, secondaryCount)) {
            error = Describe("a frame of build %s draws vertices past the %u (%u secondary) it has",
                             build->name.c_str(), vertexCount, secondaryCount);
            return ReadResult::kCorrupt;
        }
    }
    if (!build->SetVertexPositions(vertexCount, vertices.data())) {
        error = Describe("build %s has a vertex off the z = 0 plane", build->name.c_str());
        return ReadResult::kCorrupt;
    }
    build->secondaryVertexCount = secondaryCount;
    // Only the owning pointer moves. The AnimBuild stays where it is, so the symbols' pointers
    // into its frames remain valid.
    mBuild = std::move(build);
    return ReadResult::kRead;
}
