#pragma once
// The one table through which the OpenGL ES 2 device makes every GL call. The EGL layer fills it
// with the driver's functions; tests and benchmarks fill it with a recording or counting table
// (glrecorder.h), which makes the same device run without a context.
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

// X(return type, name without the gl prefix, parameter list, argument list)
#define GLR_GL_FUNCTIONS(X)                                                                                            \
    X(void, ActiveTexture, (GLenum texture), (texture))                                                                \
    X(void, AttachShader, (GLuint program, GLuint shader), (program, shader))                                          \
    X(void, BindAttribLocation, (GLuint program, GLuint index, const GLchar* name), (program, index, name))            \
    X(void, BindBuffer, (GLenum target, GLuint buffer), (target, buffer))                                              \
    X(void, BindFramebuffer, (GLenum target, GLuint framebuffer), (target, framebuffer))                               \
    X(void, BindRenderbuffer, (GLenum target, GLuint renderbuffer), (target, renderbuffer))                            \
    X(void, BindTexture, (GLenum target, GLuint texture), (target, texture))                                           \
    X(void, BlendEquation, (GLenum mode), (mode))                                                                      \
    X(void, BlendFunc, (GLenum sfactor, GLenum dfactor), (sfactor, dfactor))                                           \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage), (target, size, data, usage)) \
    X(GLenum, CheckFramebufferStatus, (GLenum target), (target))                                                       \
    X(void, Clear, (GLbitfield mask), (mask))                                                                          \
    X(void, ClearColor, (GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha), (red, green, blue, alpha))          \
    X(void, ClearStencil, (GLint s), (s))                                                                              \
    X(void, ColorMask, (GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha), (red, green, blue, alpha))   \
    X(void, CompileShader, (GLuint shader), (shader))                                                                  \
    X(void, CompressedTexImage2D,                                                                                      \
      (GLenum target, GLint level, GLenum internalformat, GLsizei width, GLsizei height, GLint border,                 \
       GLsizei imageSize, const void* data),                                                                           \
      (target, level, internalformat, width, height, border, imageSize, data))                                         \
    X(GLuint, CreateProgram, (), ())                                                                                   \
    X(GLuint, CreateShader, (GLenum type), (type))                                                                     \
    X(void, CullFace, (GLenum mode), (mode))                                                                           \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* buffers), (n, buffers))                                           \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* framebuffers), (n, framebuffers))                            \
    X(void, DeleteProgram, (GLuint program), (program))                                                                \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* renderbuffers), (n, renderbuffers))                         \
    X(void, DeleteShader, (GLuint shader), (shader))                                                                   \
    X(void, DeleteTextures, (GLsizei n, const GLuint* textures), (n, textures))                                        \
    X(void, DepthFunc, (GLenum func), (func))                                                                          \
    X(void, DepthMask, (GLboolean flag), (flag))                                                                       \
    X(void, Disable, (GLenum cap), (cap))                                                                              \
    X(void, DisableVertexAttribArray, (GLuint index), (index))                                                         \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                               \
    X(void, DrawElements, (GLenum mode, GLsizei count, GLenum type, const void* indices), (mode, count, type, indices)) \
    X(void, Enable, (GLenum cap), (cap))                                                                               \
    X(void, EnableVertexAttribArray, (GLuint index), (index))                                                          \
    X(void, Finish, (), ())                                                                                            \
    X(void, FramebufferRenderbuffer,                                                                                   \
      (GLenum target, GLenum attachment, GLenum renderbuffertarget, GLuint renderbuffer),                              \
      (target, attachment, renderbuffertarget, renderbuffer))                                                          \
    X(void, FramebufferTexture2D, (GLenum target, GLenum attachment, GLenum textarget, GLuint texture, GLint level),   \
      (target, attachment, textarget, texture, level))                                                                 \
    X(void, FrontFace, (GLenum mode), (mode))                                                                          \
    X(void, GenBuffers, (GLsizei n, GLuint * buffers), (n, buffers))                                                   \
    X(void, GenFramebuffers, (GLsizei n, GLuint * framebuffers), (n, framebuffers))                                    \
    X(void, GenRenderbuffers, (GLsizei n, GLuint * renderbuffers), (n, renderbuffers))                                 \
    X(void, GenTextures, (GLsizei n, GLuint * textures), (n, textures))                                                \
    X(void, GetActiveAttrib,                                                                                           \
      (GLuint program, GLuint index, GLsizei bufSize, GLsizei * length, GLint * size, GLenum * type, GLchar * name),   \
      (program, index, bufSize, length, size, type, name))                                                             \
    X(GLint, GetAttribLocation, (GLuint program, const GLchar* name), (program, name))                                 \
    X(GLenum, GetError, (), ())                                                                                        \
    X(void, GetIntegerv, (GLenum pname, GLint * data), (pname, data))                                                  \
    X(void, GetProgramInfoLog, (GLuint program, GLsizei bufSize, GLsizei * length, GLchar * infoLog),                  \
      (program, bufSize, length, infoLog))                                                                             \
    X(void, GetProgramiv, (GLuint program, GLenum pname, GLint * params), (program, pname, params))                    \
    X(void, GetShaderInfoLog, (GLuint shader, GLsizei bufSize, GLsizei * length, GLchar * infoLog),                    \
      (shader, bufSize, length, infoLog))                                                                              \
    X(void, GetShaderiv, (GLuint shader, GLenum pname, GLint * params), (shader, pname, params))                       \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                                \
    X(GLint, GetUniformLocation, (GLuint program, const GLchar* name), (program, name))                                \
    X(void, LinkProgram, (GLuint program), (program))                                                                  \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                                  \
    X(void, PolygonOffset, (GLfloat factor, GLfloat units), (factor, units))                                           \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels),   \
      (x, y, width, height, format, type, pixels))                                                                     \
    X(void, RenderbufferStorage, (GLenum target, GLenum internalformat, GLsizei width, GLsizei height),                \
      (target, internalformat, width, height))                                                                         \
    X(void, Scissor, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))                         \
    X(void, ShaderSource, (GLuint shader, GLsizei count, const GLchar* const* string, const GLint* length),            \
      (shader, count, string, length))                                                                                 \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                                     \
    X(void, StencilMask, (GLuint mask), (mask))                                                                        \
    X(void, StencilOp, (GLenum fail, GLenum zfail, GLenum zpass), (fail, zfail, zpass))                                \
    X(void, TexImage2D,                                                                                                \
      (GLenum target, GLint level, GLint internalformat, GLsizei width, GLsizei height, GLint border, GLenum format,   \
       GLenum type, const void* pixels),                                                                               \
      (target, level, internalformat, width, height, border, format, type, pixels))                                    \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint param), (target, pname, param))                         \
    X(void, Uniform1f, (GLint location, GLfloat v0), (location, v0))                                                   \
    X(void, Uniform1fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))               \
    X(void, Uniform1i, (GLint location, GLint v0), (location, v0))                                                     \
    X(void, Uniform2fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))               \
    X(void, Uniform3fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))               \
    X(void, Uniform4fv, (GLint location, GLsizei count, const GLfloat* value), (location, count, value))               \
    X(void, UniformMatrix2fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),              \
      (location, count, transpose, value))                                                                             \
    X(void, UniformMatrix3fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),              \
      (location, count, transpose, value))                                                                             \
    X(void, UniformMatrix4fv, (GLint location, GLsizei count, GLboolean transpose, const GLfloat* value),              \
      (location, count, transpose, value))                                                                             \
    X(void, UseProgram, (GLuint program), (program))                                                                   \
    X(void, VertexAttribPointer,                                                                                       \
      (GLuint index, GLint size, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer),              \
      (index, size, type, normalized, stride, pointer))                                                                \
    X(void, Viewport, (GLint x, GLint y, GLsizei width, GLsizei height), (x, y, width, height))

// Holds one plain pointer per row of the list, so assigning one table to another copies every
// entry. The recorder relies on this: it saves the whole table by copy, overwrites gGL, and later
// puts the saved copy back. A newly made table is all null and must be filled before anything is
// called through it. Since the members come from the list, a call such as gGL.Clear(mask) compiles
// only if Clear has a row there.
struct GLFunctions {
// Turns one row into one member. The parameter list carries its own parentheses, which keep its
// commas inside a single macro argument and complete the declarator: the row for ActiveTexture
// becomes void(GL_APIENTRYP ActiveTexture)(GLenum texture) = nullptr. GL_APIENTRYP supplies both
// the calling convention and the star of the pointer. The argument list is not needed for a
// declaration, but the macro must still accept it, because every row passes four arguments.
#define GLR_GL_MEMBER(ret, name, params, args) ret(GL_APIENTRYP name) params = nullptr;
    // Declares all the members in the order of the rows. Each expansion ends with its own
    // semicolon, so none follows here. The member macro is needed only for this line and is
    // undefined straight after it, which keeps it out of the files that include this header.
    GLR_GL_FUNCTIONS(GLR_GL_MEMBER)
#undef GLR_GL_MEMBER
};

// The table the device calls through: the driver's functions unless a recording table is
// installed; not changed while a device draws.
extern GLFunctions gGL;

// Fills the table with the functions of the GL library the EGL layer links.
void LoadDriverGLFunctions(GLFunctions& table);
