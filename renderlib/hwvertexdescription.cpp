/*
 * Builds a vertex layout by placing each element at the stride reached so far, then growing the
 * stride by its size.
 */
#include "renderlib/hwvertexdescription.h"

uint16_t HWVertexDescription::ElementSize(int type, uint16_t count) {
    switch (type) {
        case VERTEX_ELEMENT_FLOAT:
            return static_cast<uint16_t>(4 * count);
        case VERTEX_ELEMENT_UBYTE:
        case VERTEX_ELEMENT_UBYTE_NORMALISED:
            return 4;
        case VERTEX_ELEMENT_SHORT:
        case VERTEX_ELEMENT_SHORT_NORMALISED:
            return static_cast<uint16_t>(2 * count);
        default:  // int, and types outside the table (the device reports those)
            return 0;
    }
}

void HWVertexDescription::AddElement(int usage, int type, uint16_t count) {
    // The offset is stored before the stride grows: three floats, then a byte colour, get offsets
    // 0 and 12 and end at stride 16.
    mElements.push_back(Element{usage, type, count, mStride});
    mUsageMask |= 1u << (static_cast<unsigned>(usage) % 32u);
    mStride = static_cast<uint16_t>(mStride + ElementSize(type, count));
}
