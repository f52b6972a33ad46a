#include "renderlib/OpenGL/glrecorder.h"

#include <cstring>

namespace {

GLRecorder* gActive = nullptr;

enum GLCallId {
#define GLR_GL_ID(ret, name, params, args) kCall##name,
    GLR_GL_FUNCTIONS(GLR_GL_ID)
#undef GLR_GL_ID
};

const char* const kCallNames[] = {
#define GLR_GL_NAME(ret, name, params, args) #name,
    GLR_GL_FUNCTIONS(GLR_GL_NAME)
#undef GLR_GL_NAME
};

template <typename... A>
void Note(GLCallId id, A... args) {
    if (gActive->Counting())
        gActive->NoteCount();
    else
        gActive->Note(GLRecorder::Call(kCallNames[id], args...));
}

// Logs the call and answers the return type's zero.
template <GLCallId Id, typename F>
struct Recorded;
template <GLCallId Id, typename R, typename... A>
struct Recorded<Id, R (*)(A...)> {
    static R Call(A... args) {
        Note(Id, args...);
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// The calls that answer something.
void GenNames(GLCallId id, GLsizei n, GLuint* names) {
    Note(id, n, names);
    for (GLsizei i = 0; i < n; ++i) names[i] = gActive->NextName();
}
void GL_APIENTRY GenBuffers(GLsizei n, GLuint* names) { GenNames(kCallGenBuffers, n, names); }
void GL_APIENTRY GenTextures(GLsizei n, GLuint* names) { GenNames(kCallGenTextures, n, names); }
void GL_APIENTRY GenFramebuffers(GLsizei n, GLuint* names) { GenNames(kCallGenFramebuffers, n, names); }
void GL_APIENTRY GenRenderbuffers(GLsizei n, GLuint* names) { GenNames(kCallGenRenderbuffers, n, names); }

GLuint GL_APIENTRY CreateProgram() {
    Note(kCallCreateProgram);
    return gActive->NextName();
}
GLuint GL_APIENTRY CreateShader(GLenum type) {
    Note(kCallCreateShader, type);
    return gActive->NextName();
}
GLenum GL_APIENTRY GetError() {
    Note(kCallGetError);
    return gActive->TakeError();
}
GLenum GL_APIENTRY CheckFramebufferStatus(GLenum target) {
    Note(kCallCheckFramebufferStatus, target);
    return gActive->FramebufferStatus();
}
void GL_APIENTRY GetIntegerv(GLenum name, GLint* data) {
    Note(kCallGetIntegerv, name, data);
    data[0] = gActive->Integer(name);
    if (name == GL_MAX_VIEWPORT_DIMS) data[1] = data[0];
}
// Compiled and linked, with empty info logs and no active attribute.
void GL_APIENTRY GetShaderiv(GLuint shader, GLenum name, GLint* value) {
    Note(kCallGetShaderiv, shader, name, value);
    *value = name == GL_COMPILE_STATUS ? GL_TRUE : 0;
}
void GL_APIENTRY GetProgramiv(GLuint program, GLenum name, GLint* value) {
    Note(kCallGetProgramiv, program, name, value);
    *value = name == GL_LINK_STATUS ? GL_TRUE : 0;
}
void GL_APIENTRY GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
    Note(kCallGetShaderInfoLog, shader, size, length, log);
    if (length) *length = 0;
    if (log && size > 0) log[0] = '\0';
}
void GL_APIENTRY GetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
    Note(kCallGetProgramInfoLog, program, size, length, log);
    if (length) *length = 0;
    if (log && size > 0) log[0] = '\0';
}
GLint GL_APIENTRY GetUniformLocation(GLuint program, const GLchar* name) {
    Note(kCallGetUniformLocation, program, name);
    return 1;
}
const GLubyte* GL_APIENTRY GetString(GLenum name) {
    Note(kCallGetString, name);
    static const char kExtensions[] = "GL_OES_depth24 GL_EXT_texture_format_BGRA8888 GL_OES_packed_depth_stencil";
    return reinterpret_cast<const GLubyte*>(name == GL_EXTENSIONS ? kExtensions : "recording");
}

}  // namespace

GLRecorder::GLRecorder(Mode mode) : mMode(mode), mPrevious(gGL), mPreviousRecorder(gActive) {
    gActive = this;
#define GLR_GL_RECORD(ret, name, params, args) gGL.name = &Recorded<kCall##name, decltype(gGL.name)>::Call;
    GLR_GL_FUNCTIONS(GLR_GL_RECORD)
#undef GLR_GL_RECORD
    gGL.GenBuffers = &GenBuffers;
    gGL.GenTextures = &GenTextures;
    gGL.GenFramebuffers = &GenFramebuffers;
    gGL.GenRenderbuffers = &GenRenderbuffers;
    gGL.CreateProgram = &CreateProgram;
    gGL.CreateShader = &CreateShader;
    gGL.GetError = &GetError;
    gGL.CheckFramebufferStatus = &CheckFramebufferStatus;
    gGL.GetIntegerv = &GetIntegerv;
    gGL.GetShaderiv = &GetShaderiv;
    gGL.GetProgramiv = &GetProgramiv;
    gGL.GetShaderInfoLog = &GetShaderInfoLog;
    gGL.GetProgramInfoLog = &GetProgramInfoLog;
    gGL.GetUniformLocation = &GetUniformLocation;
    gGL.GetString = &GetString;
}

GLRecorder::~GLRecorder() {
    gGL = mPrevious;
    gActive = mPreviousRecorder;
}

GLRecorder* GLRecorder::Active() { return gActive; }

std::vector<std::string> GLRecorder::Take() {
    std::vector<std::string> calls;
    calls.swap(mCalls);
    return calls;
}

size_t GLRecorder::CountOf(const char* name) const {
    const size_t length = std::strlen(name);
    size_t count = 0;
    for (const std::string& call : mCalls)
        if (call.compare(0, length, name) == 0 && call.size() > length && call[length] == '(') ++count;
    return count;
}

GLint GLRecorder::Integer(GLenum name) const {
    auto found = mIntegers.find(name);
    if (found != mIntegers.end()) return found->second;
    return name == GL_NUM_COMPRESSED_TEXTURE_FORMATS ? 0 : 8;
}
