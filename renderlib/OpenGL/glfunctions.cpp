#include "renderlib/OpenGL/glfunctions.h"

GLFunctions gGL;

void LoadDriverGLFunctions(GLFunctions& table) {
#define GLR_GL_LOAD(ret, name, params, args) table.name = &gl##name;
    GLR_GL_FUNCTIONS(GLR_GL_LOAD)
#undef GLR_GL_LOAD
}
