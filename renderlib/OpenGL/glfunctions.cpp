#include "renderlib/OpenGL/glfunctions.h"

namespace {

GLFunctions DriverFunctions() {
    GLFunctions table;
    LoadDriverGLFunctions(table);
    return table;
}

}  // namespace

// The driver's from the start: without a current context its entry points do nothing, so a
// device used before the EGL layer ran cannot call through a null pointer.
GLFunctions gGL = DriverFunctions();

void LoadDriverGLFunctions(GLFunctions& table) {
#define GLR_GL_LOAD(ret, name, params, args) table.name = &gl##name;
    GLR_GL_FUNCTIONS(GLR_GL_LOAD)
#undef GLR_GL_LOAD
}
