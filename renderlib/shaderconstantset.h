#pragma once
// The named shader constants draws read: each constant (found by the 32-bit hash of its name,
// or by its index) has a fixed float count and a stack of up to eight values, so that a pass
// pushes a value for its draws and pops it afterwards. Effects upload the top value when its
// stamp (the renderer's push counter at the time of the push) differs from the one they sent.
//
// Values live in one pool of MAX_NUM_FLOATS floats taken like a stack; the records and the name
// index reuse their storage from frame to frame, so pushes and pops do not allocate once the
// first frames have run. Everything is cleared at each frame start (Reset), which registers the
// predefined constants again. Used on the render thread only.
#include <cstdint>
#include <vector>

class ShaderConstantSet {
public:
    static constexpr uint32_t MAX_NUM_FLOATS = 8192;
    static constexpr uint32_t MaxNumElements = 8;  // values per constant
    // Stamp of the predefined values.
    static constexpr uint32_t kPredefinedStamp = 0xFFFFFFFFu;
    static constexpr int kMatrixWorld = 7;  // index of "matrixw"

    struct Value {
        uint32_t mStamp;
        const float* mData;
    };
    struct Constant {
        uint32_t mNumFloats = 0;
        uint32_t mFreeIndex = 0;  // values on the stack
        Value mValues[MaxNumElements];
    };

    ShaderConstantSet();
    ShaderConstantSet(const ShaderConstantSet&) = delete;
    ShaderConstantSet& operator=(const ShaderConstantSet&) = delete;

    // Empties everything and registers the predefined constants again.
    void Reset();

    // A new name becomes a constant of numFloats floats; a known one gets a value on its stack.
    void Push(uint32_t nameHash, uint32_t stamp, uint32_t numFloats, const float* floats);
    // Refused with a report when the float count is not the constant's, the stack holds eight
    // values or the pool is full. A second push with the top value's stamp repeats that value.
    // True when a value went on the stack.
    bool PushAt(Constant& constant, uint32_t stamp, uint32_t numFloats, const float* floats);
    // The pool gets the floats back only when they are its last allocation; otherwise they stay
    // taken until the frame ends.
    void Pop(Constant& constant);
    void PopByHash(uint32_t nameHash);

    // -1 for an unknown name.
    int FindIndex(uint32_t nameHash) const;
    // Null for an index that is not registered.
    Constant* GetConstant(int index);
    // The top value of the named constant; null when it is unknown or its stack is empty.
    const Value* GetTop(uint32_t nameHash) const;

    uint32_t GetNumConstants() const { return static_cast<uint32_t>(mConstants.size()); }
    uint32_t GetFreeFloatIndex() const { return mFreeConstantIdx; }
    uint32_t GetPredefinedFloatCount() const { return mPredefinedFloats; }

private:
    static constexpr uint32_t kBucketCount = 31;
    struct IndexNode {
        uint32_t mHash;
        int mIndex;
        int mNext;  // -1 ends the chain
    };

    void RegisterPredefined();
    // Null (with a report) when the pool cannot give numFloats more floats.
    float* TakeFloats(uint32_t numFloats, const float* floats);

    uint32_t mFreeConstantIdx = 0;
    uint32_t mPredefinedFloats = 0;
    float mPool[MAX_NUM_FLOATS];
    int mBuckets[kBucketCount];
    std::vector<IndexNode> mIndexNodes;
    std::vector<Constant> mConstants;
};
