#pragma once
// A GL function table without a driver: every call is logged with its arguments (or, in the
// counting form, only counted) and answered with fixed values: no error, complete framebuffers,
// compiled shaders and linked programs, fresh object names counting up from 1, uniforms at 1,
// attributes nowhere; a test may set other answers for uniforms, attributes, compiles and links. The OpenGL ES 2
// device over it is the recording device of the call-count tests and benchmarks.
//
// A recorder installs itself into the device's table while it lives (and puts the previous table
// back); one recorder at a time.
//
// Log lines read "Name(arg, arg, ...)": integers of 256 and above in hex (enums, masks), smaller
// ones in decimal, texts in quotes, data pointers as "ptr" (a small pointer value, the offset form
// of VertexAttribPointer, as its number).
#include <atomic>
#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "renderlib/OpenGL/glfunctions.h"

class GLRecorder {
public:
    enum class Mode { Record, Count };

    explicit GLRecorder(Mode mode = Mode::Record);
    ~GLRecorder();
    GLRecorder(const GLRecorder&) = delete;
    GLRecorder& operator=(const GLRecorder&) = delete;

    const std::vector<std::string>& Calls() const { return mCalls; }
    // The calls so far, and an empty log.
    std::vector<std::string> Take();
    void Clear() { mCalls.clear(); }
    // Every call since the recorder was made, in both modes.
    uint64_t Count() const { return mCount; }
    // Logged calls of one function.
    size_t CountOf(const char* name) const;
    // From now on, calls made on any thread but this one (a kernel thread id) are counted apart.
    void RequireThread(uint32_t threadId) { mRequiredThread = threadId; }
    uint64_t CallsOffThread() const { return mCallsOffThread.load(); }

    // The next GetError answers this once.
    void SetNextError(GLenum error) { mNextError = error; }
    // What GetIntegerv answers for a name (default 8, no compressed formats; two values for
    // GL_MAX_VIEWPORT_DIMS).
    void SetInteger(GLenum name, GLint value) { mIntegers[name] = value; }
    void SetFramebufferStatus(GLenum status) { mFramebufferStatus = status; }
    // GetUniformLocation's answer for the name (default 1).
    void SetUniformLocation(const std::string& name, GLint location) { mUniforms[name] = location; }
    // GetAttribLocation's answer for the name (default -1); the names set are a linked program's
    // active attributes, in name order.
    void SetAttribLocation(const std::string& name, GLint location) { mAttributes[name] = location; }
    // Shaders of the type then fail to compile with the log; programs fail to link with the log.
    void FailCompile(GLenum shaderType, const std::string& log) { mCompileFailures[shaderType] = log; }
    void FailLink(const std::string& log) {
        mLinkFails = true;
        mLinkLog = log;
    }

    // A call as the log writes it.
    template <typename... A>
    static std::string Call(const char* name, A... args) {
        std::ostringstream out;
        out << name << '(';
        int index = 0;
        ((out << (index++ ? ", " : "") << Arg(args)), ...);
        out << ')';
        return out.str();
    }

    template <typename T>
    static std::string Arg(T value) {
        if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, const GLchar*>) {
            return value ? '"' + std::string(value) + '"' : "null";
        } else if constexpr (std::is_pointer_v<T>) {
            const auto address = reinterpret_cast<uintptr_t>(value);
            return address < 0x10000 ? std::to_string(address) : "ptr";
        } else if constexpr (std::is_floating_point_v<T>) {
            std::ostringstream out;
            out << value;
            return out.str();
        } else {
            const auto number = static_cast<int64_t>(value);
            if (number < 256) return std::to_string(number);
            std::ostringstream out;
            out << "0x" << std::hex << number;
            return out.str();
        }
    }

    // The live recorder; null when none is installed.
    static GLRecorder* Active();

    // Used by the table's functions.
    bool Counting() const { return mMode == Mode::Count; }
    void Note(std::string call) {
        NoteCount();
        mCalls.push_back(std::move(call));
    }
    void NoteCount();
    GLuint NextName() { return ++mLastName; }
    GLenum TakeError() {
        GLenum error = mNextError;
        mNextError = GL_NO_ERROR;
        return error;
    }
    GLint Integer(GLenum name) const;
    GLenum FramebufferStatus() const { return mFramebufferStatus; }
    GLint UniformLocation(const char* name) const;
    GLint AttribLocation(const char* name) const;
    const std::map<std::string, GLint>& Attributes() const { return mAttributes; }
    void NoteShader(GLuint shader, GLenum type) { mShaderTypes[shader] = type; }
    // Null when the shader compiles.
    const std::string* CompileFailure(GLuint shader) const;
    const std::string* LinkFailure() const { return mLinkFails ? &mLinkLog : nullptr; }

private:
    Mode mMode;
    uint64_t mCount = 0;
    uint32_t mRequiredThread = 0;
    std::atomic<uint64_t> mCallsOffThread{0};
    std::vector<std::string> mCalls;
    GLuint mLastName = 0;
    GLenum mNextError = GL_NO_ERROR;
    GLenum mFramebufferStatus = GL_FRAMEBUFFER_COMPLETE;
    std::map<GLenum, GLint> mIntegers;
    std::map<std::string, GLint> mUniforms;
    std::map<std::string, GLint> mAttributes;
    std::map<GLuint, GLenum> mShaderTypes;
    std::map<GLenum, std::string> mCompileFailures;
    bool mLinkFails = false;
    std::string mLinkLog;
    GLFunctions mPrevious;
    GLRecorder* mPreviousRecorder;
};
