#pragma once
// The device values of the renderer's enumerations. A value outside a table answers 0, which the
// device never sends (primitives, whose table holds a 0, are checked with HasPrimitive).
#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderstate.h"

namespace glenums {

inline GLenum Compare(CompareFunction function) {
    static constexpr GLenum kTable[] = {GL_NEVER,    GL_LESS,   GL_EQUAL,  GL_LEQUAL, GL_GREATER,
                                        GL_NOTEQUAL, GL_GEQUAL, GL_ALWAYS, GL_ALWAYS};
    const auto index = static_cast<unsigned>(function);
    return index < 9 ? kTable[index] : GL_ALWAYS;
}

inline GLenum Stencil(StencilOperation operation) {
    static constexpr GLenum kTable[] = {GL_KEEP,      GL_ZERO, GL_REPLACE,   GL_INCR,
                                        GL_INCR_WRAP, GL_DECR, GL_DECR_WRAP, GL_INVERT};
    const auto index = static_cast<unsigned>(operation);
    return index < 8 ? kTable[index] : GL_KEEP;
}

// GL_POINTS is 0 too: whether a type has a primitive is asked apart from its value.
inline bool HasPrimitive(PrimitiveType type) { return static_cast<unsigned>(type) < 7; }
inline GLenum Primitive(PrimitiveType type) {
    static constexpr GLenum kTable[] = {GL_POINTS,         GL_LINE_STRIP,   GL_LINE_LOOP, GL_LINES,
                                        GL_TRIANGLE_STRIP, GL_TRIANGLE_FAN, GL_TRIANGLES};
    return HasPrimitive(type) ? kTable[static_cast<unsigned>(type)] : GL_POINTS;
}

// Border (2) has no counterpart.
inline GLenum Address(TextureAddressMode mode) {
    switch (mode) {
        case TextureAddressMode::Repeat:
            return GL_REPEAT;
        case TextureAddressMode::Clamp:
        case TextureAddressMode::ClampToEdge:
            return GL_CLAMP_TO_EDGE;
        default:
            return 0;
    }
}

inline GLenum Magnification(TextureFilter filter) {
    switch (filter) {
        case TextureFilter::Nearest:
            return GL_NEAREST;
        case TextureFilter::Linear:
            return GL_LINEAR;
        default:
            return 0;
    }
}

inline GLenum Minification(TextureFilter filter, MipFilter mip) {
    const bool linear = filter == TextureFilter::Linear;
    if (!linear && filter != TextureFilter::Nearest) return 0;
    switch (mip) {
        case MipFilter::None:
            return linear ? GL_LINEAR : GL_NEAREST;
        case MipFilter::Nearest:
            return linear ? GL_LINEAR_MIPMAP_NEAREST : GL_NEAREST_MIPMAP_NEAREST;
        case MipFilter::Linear:
            return linear ? GL_LINEAR_MIPMAP_LINEAR : GL_NEAREST_MIPMAP_LINEAR;
        default:
            return 0;
    }
}

// The format a texture's levels are uploaded as; 0 (reported) outside the table.
GLenum TextureFormat(PixelFormat format);

// The attribute type of a vertex element type; 0 (reported) outside the table.
GLenum VertexElementType(int type);

}  // namespace glenums
