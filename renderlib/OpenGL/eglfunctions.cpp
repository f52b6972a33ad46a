/*
 * Fills the global table gEGL at static initialization by taking the linked egl function's address
 * for every list entry.
 */
#include "renderlib/OpenGL/eglfunctions.h"

void LoadDriverEGLFunctions(EGLFunctions& table) {
#define GLR_EGL_LOAD(ret, name, params, args) table.name = &egl##name;
    GLR_EGL_FUNCTIONS(GLR_EGL_LOAD)
#undef GLR_EGL_LOAD
}

namespace {

EGLFunctions DriverFunctions() {
    EGLFunctions table;
    LoadDriverEGLFunctions(table);
    return table;
}

}  // namespace

EGLFunctions gEGL = DriverFunctions();
