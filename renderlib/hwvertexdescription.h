#pragma once
// The layout of one vertex: which attributes it holds (by usage, the attribute location the
// effects bind), of what type and count, at which offset. Built once by its owner, kept in the
// "VDESC" manager and applied by the device at draw time against the layout applied before.
#include <cstdint>
#include <initializer_list>
#include <vector>

// The attribute location; the names are those effects bind ("POSITION", "TEXCOORD0".."7",
// "NORMAL", "DIFFUSE", "SPECULAR", "BLEND_WEIGHT", "BLEND_INDEX").
enum VertexUsage : int {
    VERTEX_USAGE_POSITION = 0,
    VERTEX_USAGE_TEXCOORD0 = 1,
    VERTEX_USAGE_TEXCOORD7 = 8,
    VERTEX_USAGE_NORMAL = 9,
    VERTEX_USAGE_DIFFUSE = 10,
    VERTEX_USAGE_SPECULAR = 11,
    VERTEX_USAGE_BLEND_WEIGHT = 12,
    VERTEX_USAGE_BLEND_INDEX = 13,
};
inline constexpr int kNumVertexUsages = 14;

// Byte types take 4 bytes whatever their count; int takes none (the device has no int attribute).
enum VertexElementType : int {
    VERTEX_ELEMENT_FLOAT = 0,
    VERTEX_ELEMENT_UBYTE = 1,
    VERTEX_ELEMENT_UBYTE_NORMALISED = 2,
    VERTEX_ELEMENT_SHORT = 3,
    VERTEX_ELEMENT_SHORT_NORMALISED = 4,
    VERTEX_ELEMENT_INT = 5,
};

class HWVertexDescription {
public:
    struct Element {
        int mUsage;
        int mType;
        uint16_t mCount;
        uint16_t mOffset;
    };

    // One element as its owner names it; its offset follows from the elements before it.
    struct Layout {
        int usage;
        int type;
        uint16_t count;
    };

    HWVertexDescription() = default;
    // The elements in order, each at the stride of those before it.
    HWVertexDescription(std::initializer_list<Layout> elements) {
        for (const Layout& element : elements) AddElement(element.usage, element.type, element.count);
    }
    virtual ~HWVertexDescription() = default;

    // Appends an element at the current stride; the stride grows by the type's size (nothing
    // for a type outside the table).
    void AddElement(int usage, int type, uint16_t count);

    // Bytes an element of the type and count adds to the stride.
    static uint16_t ElementSize(int type, uint16_t count);
    static bool IsNormalised(int type) {
        return type == VERTEX_ELEMENT_UBYTE_NORMALISED || type == VERTEX_ELEMENT_SHORT_NORMALISED;
    }

    uint16_t Stride() const { return mStride; }
    // Bit n set when some element has usage n.
    uint32_t UsageMask() const { return mUsageMask; }
    const std::vector<Element>& Elements() const { return mElements; }

private:
    uint16_t mStride = 0;
    uint32_t mUsageMask = 0;
    std::vector<Element> mElements;
};
