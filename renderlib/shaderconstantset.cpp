/*
 * Keeps a stack of values per named constant, with the floats themselves in one shared pool. Push
 * finds the constant through a hashed bucket chain and hands over to PushAt, or registers a new
 * one; Pop takes the top value off and returns its floats when they end the used part of the pool.
 * Reset must run before each fresh round of pushes, since it alone recovers floats left behind by
 * pops out of order.
 */
#include "renderlib/shaderconstantset.h"

#include <cstring>

#include "mathlib/matrix.h"
#include "systemlib/assert.h"
#include "util/hashedstring.h"

namespace {

struct Predefined {
    const char* name;
    uint32_t numFloats;
    float value;  // every float, except the matrices, which are the identity
};

// In index order: index-based pushes rely on it.
constexpr Predefined kPredefined[] = {
    {"colour_xform", 16, 0}, {"hauntparams", 4, 1},    {"hauntparams2", 4, 1},       {"timeparams", 4, 0},
    {"cameraright", 4, 1},   {"matrixv", 16, 0},       {"matrixp", 16, 0},           {"matrixw", 16, 0},
    {"matrixpvw", 16, 0},    {"erosion_params", 3, 0}, {"float_params", 3, 0},       {"params", 3, 0},
    {"ground_col0", 4, 1},   {"ground_col1", 4, 1},    {"ground_col2", 4, 1},        {"ground_params", 4, 1},
    {"screen_params", 4, 0}, {"sprite_params", 4, 1},  {"ocean_blend_params", 4, 0},
};

}  // namespace

ShaderConstantSet::ShaderConstantSet() {
    mIndexNodes.reserve(64);
    mConstants.reserve(32);
    Reset();
}

void ShaderConstantSet::Reset() {
    // Node 0 is a valid node, so an empty bucket needs -1.
    for (int& bucket : mBuckets) bucket = -1;
    mIndexNodes.clear();
    mConstants.clear();
    mFreeConstantIdx = 0;
    RegisterPredefined();
    // The table above takes 133 floats, so later pushes start at pool offset 133.
    mPredefinedFloats = mFreeConstantIdx;
}

void ShaderConstantSet::RegisterPredefined() {
    // Every name is new after the clear, so a constant's index is its row: "matrixw" in row 7
    // matches kMatrixWorld. Inserting a row earlier would shift the indices.
    for (const Predefined& p : kPredefined) {
        float values[16];
        if (p.numFloats == 16)
            std::memcpy(values, Matrix4::Identity.m, sizeof values);
        else
            for (uint32_t i = 0; i < p.numFloats; ++i) values[i] = p.value;
        Push(HashedString(p.name).GetHash(), kPredefinedStamp, p.numFloats, values);
    }
}

int ShaderConstantSet::FindIndex(uint32_t nameHash) const {
    for (int node = mBuckets[nameHash % kBucketCount]; node >= 0; node = mIndexNodes[node].mNext)
        if (mIndexNodes[node].mHash == nameHash) return mIndexNodes[node].mIndex;
    return -1;
}

ShaderConstantSet::Constant* ShaderConstantSet::GetConstant(int index) {
    if (index < 0 || static_cast<size_t>(index) >= mConstants.size()) return nullptr;
    return &mConstants[static_cast<size_t>(index)];
}

const ShaderConstantSet::Value* ShaderConstantSet::GetTop(uint32_t nameHash) const {
    int index = FindIndex(nameHash);
    if (index < 0) return nullptr;
    const Constant& constant = mConstants[static_cast<size_t>(index)];
    return constant.mFreeIndex > 0 ? &constant.mValues[constant.mFreeIndex - 1] : nullptr;
}

// The floats are copied, so the caller's array need not outlive the call. The pool is a member
// array that never moves, which keeps the returned pointer good until the space is reused.
float* ShaderConstantSet::TakeFloats(uint32_t numFloats, const float* floats) {
    const bool room = mFreeConstantIdx + numFloats <= MAX_NUM_FLOATS;
    ORVU_ASSERT_TEXT(room, "mFreeConstantIdx + num_floats <= MAX_NUM_FLOATS");
    if (!room) return nullptr;
    float* data = mPool + mFreeConstantIdx;
    std::memcpy(data, floats, numFloats * sizeof(float));
    mFreeConstantIdx += numFloats;
    return data;
}

void ShaderConstantSet::Push(uint32_t nameHash, uint32_t stamp, uint32_t numFloats, const float* floats) {
    if (Constant* constant = GetConstant(FindIndex(nameHash))) {
        PushAt(*constant, stamp, numFloats, floats);
        return;
    }
    // Floats are taken before anything is registered, so a full pool leaves no constant without a
    // value.
    const float* data = TakeFloats(numFloats, floats);
    if (!data) return;
    Constant constant;
    constant.mNumFloats = numFloats;
    constant.mValues[0] = Value{stamp, data};
    constant.mFreeIndex = 1;
    const int index = static_cast<int>(mConstants.size());
    // This can move the records, so a pointer from GetConstant must not be kept across a push of a
    // new name.
    mConstants.push_back(constant);
    const uint32_t bucket = nameHash % kBucketCount;
    // The new node goes to the front of its chain. Links are indices, so they survive growth of
    // the vector.
    mIndexNodes.push_back(IndexNode{nameHash, index, mBuckets[bucket]});
    mBuckets[bucket] = static_cast<int>(mIndexNodes.size()) - 1;
}

bool ShaderConstantSet::PushAt(Constant& constant, uint32_t stamp, uint32_t numFloats, const float* floats) {
    // A value of another size would be read with the constant's size: refused.
    const bool sameSize = numFloats == constant.mNumFloats;
    ORVU_ASSERT_TEXT(sameSize, "num_floats == data_vec_info.mNumFloats");
    if (!sameSize) return false;
    const bool stackRoom = constant.mFreeIndex < MaxNumElements;
    ORVU_ASSERT_TEXT(stackRoom, "mFreeIndex < MaxNumElements");
    if (!stackRoom) return false;
    // An equal stamp is taken to mean equal contents: the new floats are not looked at, and the
    // repeat shares the old data. It still uses one of the eight places, so that pushes and pops
    // stay paired.
    if (constant.mFreeIndex > 0 && constant.mValues[constant.mFreeIndex - 1].mStamp == stamp) {
        constant.mValues[constant.mFreeIndex] = constant.mValues[constant.mFreeIndex - 1];
        ++constant.mFreeIndex;
        return true;
    }
    const float* data = TakeFloats(numFloats, floats);
    if (!data) return false;
    constant.mValues[constant.mFreeIndex++] = Value{stamp, data};
    return true;
}

void ShaderConstantSet::Pop(Constant& constant) {
    const uint32_t count = constant.mFreeIndex;
    ORVU_ASSERT_TEXT(count > 0, "mFreeIndex > 0");
    if (count == 0) return;
    const Value& top = constant.mValues[count - 1];
    // A repeated value shares its floats with the one below, so they must stay until the last
    // sharer is popped.
    const bool repeated = count >= 2 && constant.mValues[count - 2].mStamp == top.mStamp;
    // With 4 floats taken at offset 133 the pool index is 137, and 133 + 4 matches, so it drops
    // back to 133. Had another constant then taken 3, the index would be 140 and the 4 floats
    // would stay taken.
    if (!repeated && top.mData + constant.mNumFloats == mPool + mFreeConstantIdx)
        mFreeConstantIdx -= constant.mNumFloats;
    constant.mFreeIndex = count - 1;
}

// An unknown name is reported and otherwise ignored.
void ShaderConstantSet::PopByHash(uint32_t nameHash) {
    Constant* constant = GetConstant(FindIndex(nameHash));
    const bool found = constant != nullptr;
    ORVU_ASSERT_TEXT(found, "i != mIndexMap.end()");
    if (constant) Pop(*constant);
}
