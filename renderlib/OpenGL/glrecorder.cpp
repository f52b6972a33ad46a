#include "renderlib/OpenGL/glrecorder.h"

#include <algorithm>
#include <cstring>

#include "systemlib/thread.h"

namespace {

GLRecorder* gActive = nullptr;

enum GLCallId {
#define GLR_GL_ID(ret, name, params, args) kCall##name,
    GLR_GL_FUNCTIONS(GLR_GL_ID)
#undef GLR_GL_ID
};

// Expanded from the same list as GLCallId, so an id is the index of its name: kCallActiveTexture
// is 0 and the first name is ActiveTexture.
const char* const kCallNames[] = {
#define GLR_GL_NAME(ret, name, params, args) #name,
    GLR_GL_FUNCTIONS(GLR_GL_NAME)
#undef GLR_GL_NAME
};

template <typename... A>
void Note(GLCallId id, A... args) {
    // When counting, the text of the call is never built, which keeps formatting and string
    // storage out of what a benchmark measures.
    if (gActive->Counting())
        gActive->NoteCount();
    else
        gActive->Note(GLRecorder::Call(kCallNames[id], args...));
}

// Logs the call and answers the return type's zero.
template <GLCallId Id, typename F>
struct Recorded;
// Takes the return and parameter types apart from the pointer type of the table's member. The id
// makes each instance a separate function even where signatures agree, as for Enable and Disable,
// so each notes its own name.
template <GLCallId Id, typename R, typename... A>
struct Recorded<Id, R (*)(A...)> {
    static R Call(A... args) {
        Note(Id, args...);
        // The test is made at compile time because a void call has no value to build; a pointer
        // result becomes null and a number 0.
        if constexpr (!std::is_void_v<R>) return R{};
    }
};

// The calls that answer something.
void GenNames(GLCallId id, GLsizei n, GLuint* names) {
    // Every kind of object, shaders and programs included, takes its name from the recorder's
    // NextName. With n at 0 the call is noted and nothing is written.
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
    const GLuint shader = gActive->NextName();
    // Remembers the type under the new name, since later queries pass only the name while compile
    // failures are kept by type.
    gActive->NoteShader(shader, type);
    return shader;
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
    // GL answers this query with two integers, width and height, so the caller's array must hold
    // two.
    if (name == GL_MAX_VIEWPORT_DIMS) data[1] = data[0];
}
// Compiled and linked with empty info logs unless the test set failures; the attributes set are
// the active ones.
void CopyLog(const std::string& text, GLsizei size, GLsizei* length, GLchar* log) {
    GLsizei written = 0;
    if (log && size > 0) {
        // The size includes the terminator, as in GL: the text "failed" with a size of 5 gives
        // "fail" and a length of 4. A null buffer or a size of 0 writes no text and gives a length
        // of 0.
        written = static_cast<GLsizei>(std::min<size_t>(text.size(), static_cast<size_t>(size - 1)));
        std::memcpy(log, text.data(), static_cast<size_t>(written));
        log[written] = '\0';
    }
    if (length) *length = written;
}
void GL_APIENTRY GetShaderiv(GLuint shader, GLenum name, GLint* value) {
    Note(kCallGetShaderiv, shader, name, value);
    *value = name == GL_COMPILE_STATUS && !gActive->CompileFailure(shader) ? GL_TRUE : 0;
}
void GL_APIENTRY GetProgramiv(GLuint program, GLenum name, GLint* value) {
    Note(kCallGetProgramiv, program, name, value);
    *value = 0;
    if (name == GL_LINK_STATUS) *value = gActive->LinkFailure() ? 0 : GL_TRUE;
    // This count bounds the indices the effect then passes to GetActiveAttrib, which walks the
    // same container.
    if (name == GL_ACTIVE_ATTRIBUTES) *value = static_cast<GLint>(gActive->Attributes().size());
}
void GL_APIENTRY GetShaderInfoLog(GLuint shader, GLsizei size, GLsizei* length, GLchar* log) {
    Note(kCallGetShaderInfoLog, shader, size, length, log);
    const std::string* failure = gActive->CompileFailure(shader);
    CopyLog(failure ? *failure : std::string(), size, length, log);
}
void GL_APIENTRY GetProgramInfoLog(GLuint program, GLsizei size, GLsizei* length, GLchar* log) {
    Note(kCallGetProgramInfoLog, program, size, length, log);
    const std::string* failure = gActive->LinkFailure();
    CopyLog(failure ? *failure : std::string(), size, length, log);
}
void GL_APIENTRY GetActiveAttrib(GLuint program, GLuint index, GLsizei size, GLsizei* length, GLint* count,
                                 GLenum* type, GLchar* name) {
    Note(kCallGetActiveAttrib, program, index, size, length, count, type, name);
    // The container is walked step by step to reach the index. An index past the end stops at the
    // end and gives an empty name.
    auto at = gActive->Attributes().begin();
    for (GLuint i = 0; i < index && at != gActive->Attributes().end(); ++i) ++at;
    CopyLog(at != gActive->Attributes().end() ? at->first : std::string(), size, length, name);
    if (count) *count = 1;
    if (type) *type = GL_FLOAT_VEC4;
}
GLint GL_APIENTRY GetUniformLocation(GLuint program, const GLchar* name) {
    Note(kCallGetUniformLocation, program, name);
    return gActive->UniformLocation(name);
}
GLint GL_APIENTRY GetAttribLocation(GLuint program, const GLchar* name) {
    Note(kCallGetAttribLocation, program, name);
    return gActive->AttribLocation(name);
}
const GLubyte* GL_APIENTRY GetString(GLenum name) {
    Note(kCallGetString, name);
    // Static, because the caller keeps using the returned pointer after the call.
    static const char kExtensions[] = "GL_OES_depth24 GL_EXT_texture_format_BGRA8888 GL_OES_packed_depth_stencil";
    return reinterpret_cast<const GLubyte*>(name == GL_EXTENSIONS ? kExtensions : "recording");
}

}  // namespace

// The table and the active recorder are copied in the initialisers, before the body overwrites
// both.
GLRecorder::GLRecorder(Mode mode) : mMode(mode), mPrevious(gGL), mPreviousRecorder(gActive) {
    gActive = this;
// Covers every row of the list, so no driver function stays in the table. It has to come before
// the assignments below, which it would otherwise overwrite.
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
    gGL.GetAttribLocation = &GetAttribLocation;
    gGL.GetActiveAttrib = &GetActiveAttrib;
    gGL.GetString = &GetString;
}

GLRecorder::~GLRecorder() {
    gGL = mPrevious;
    gActive = mPreviousRecorder;
}

GLRecorder* GLRecorder::Active() { return gActive; }

void GLRecorder::NoteCount() {
    ++mCount;
    // A required thread of 0 turns the check off; otherwise calls from any other thread are
    // tallied as well as counted.
    if (mRequiredThread != 0 && Thread::GetCurrentId() != mRequiredThread) mCallsOffThread.fetch_add(1);
}

std::vector<std::string> GLRecorder::Take() {
    std::vector<std::string> calls;
    // The swap empties the log, so the next Take returns only the calls made after this one.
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
    // Without a value from the test, most limits answer 8. No compressed formats and no current
    // program are the exceptions, so restoring the previous program after an effect is built
    // passes 0 to UseProgram.
    return name == GL_NUM_COMPRESSED_TEXTURE_FORMATS || name == GL_CURRENT_PROGRAM ? 0 : 8;
}

GLint GLRecorder::UniformLocation(const char* name) const {
    auto found = mUniforms.find(name ? name : "");
    // A uniform the test did not set is still found, at location 1, so effects bind without
    // listing their uniforms. A test gets the missing case by setting -1.
    return found == mUniforms.end() ? 1 : found->second;
}

GLint GLRecorder::AttribLocation(const char* name) const {
    auto found = mAttributes.find(name ? name : "");
    // Unlike uniforms, attributes not set by the test are absent, so only those set reach an
    // effect's attribute mask.
    return found == mAttributes.end() ? -1 : found->second;
}

// Goes from the shader's name to its type and from there to the failure, so a failure set for one
// type applies to every shader of that type. Null means the shader compiles; otherwise the pointer
// refers to the recorder's own text and is not the caller's to free.
const std::string* GLRecorder::CompileFailure(GLuint shader) const {
    auto type = mShaderTypes.find(shader);
    if (type == mShaderTypes.end()) return nullptr;
    auto failure = mCompileFailures.find(type->second);
    return failure == mCompileFailures.end() ? nullptr : &failure->second;
}
