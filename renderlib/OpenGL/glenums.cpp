/*
 * Translates pixel formats and vertex element types into the GL values that name them. Both
 * functions are plain switches, and a value without a case reaches ORVU_BREAK_AT and then answers
 * 0.
 */
#include "renderlib/OpenGL/glenums.h"

#include "renderlib/hwvertexdescription.h"
#include "systemlib/assert.h"

namespace glenums {

GLenum TextureFormat(PixelFormat format) {
    switch (format) {
        case PixelFormat::DXT1:
            return GL_COMPRESSED_RGB_S3TC_DXT1_EXT;
        case PixelFormat::DXT3:
            return 0x83F2;  // GL_COMPRESSED_RGBA_S3TC_DXT3_EXT
        case PixelFormat::BC3:
            return 0x83F3;  // GL_COMPRESSED_RGBA_S3TC_DXT5_EXT
        case PixelFormat::RGBA:
            return GL_RGBA;
        case PixelFormat::RGB:
            return GL_RGB;
        case PixelFormat::BGRA:
            return GL_BGRA_EXT;
        case PixelFormat::Alpha:
            return GL_ALPHA;
    }
    ORVU_BREAK_AT();
    return 0;
}

GLenum VertexElementType(int type) {
    switch (type) {
        case VERTEX_ELEMENT_FLOAT:
            return GL_FLOAT;
        case VERTEX_ELEMENT_UBYTE:
        // Normalised and plain variants share a type, because glVertexAttribPointer takes
        // normalisation as a separate argument; the caller has to pass it there.
        case VERTEX_ELEMENT_UBYTE_NORMALISED:
            return GL_UNSIGNED_BYTE;
        case VERTEX_ELEMENT_SHORT:
        case VERTEX_ELEMENT_SHORT_NORMALISED:
            return GL_SHORT;
        case VERTEX_ELEMENT_INT:
            return GL_INT;
    }
    ORVU_BREAK_AT();
    return 0;
}

}  // namespace glenums
