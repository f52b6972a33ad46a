/*
 * Buffers cannot be loaded by name: each request hits the break macro, then yields null, whatever
 * option and report say.
 */
#include "renderlib/resourcemanagers.h"

#include "renderlib/renderer.h"
#include "systemlib/assert.h"

HWBuffer* VertexBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}

HWBuffer* IndexBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}

RenderBuffer* RenderBufferManager::DoLoad(const char* name, bool option, bool report) {
    ORVU_BREAK_AT();
    return nullptr;
}
