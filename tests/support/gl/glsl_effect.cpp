/*
 * Builds one GL program from two GLSL sources and keeps its uniforms in step with the renderer's
 * shader constants. Initialize compiles, links and then reads back which attributes and uniforms
 * survived; Apply relies on those results at draw time. All GL work goes through the gGL table, in
 * the destructor too, so the effect has to go before that table is put back.
 */
#include "support/gl/glsl_effect.h"

#include "renderlib/renderstate.h"
#include "renderlib/shaderconstantset.h"
#include "util/hashedstring.h"

namespace testsupport {

namespace {

// The index of a name is both its attribute location and its bit in the mask: DIFFUSE is entry 10,
// so location 10 and bit 0x400. The loops in Initialize count to 14, the length of this list.
const char* const kAttributeNames[] = {"POSITION",  "TEXCOORD0", "TEXCOORD1",    "TEXCOORD2",  "TEXCOORD3",
                                       "TEXCOORD4", "TEXCOORD5", "TEXCOORD6",    "TEXCOORD7",  "NORMAL",
                                       "DIFFUSE",   "SPECULAR",  "BLEND_WEIGHT", "BLEND_INDEX"};

}  // namespace

const char* const kColourVertexShader = R"(
attribute vec3 POSITION;
attribute vec4 DIFFUSE;
uniform mat4 matrixw;
varying vec4 colour;
void main() {
    colour = DIFFUSE;
    gl_Position = matrixw * vec4(POSITION, 1.0);
}
)";

const char* const kColourFragmentShader = R"(
precision mediump float;
varying vec4 colour;
void main() { gl_FragColor = colour; }
)";

GLSLEffect::GLSLEffect(std::string vertexSource, std::string fragmentSource, std::vector<std::string> constants)
    : mVertexSource(std::move(vertexSource)), mFragmentSource(std::move(fragmentSource)) {
    for (std::string& name : constants) {
        // Hashed before the move below empties name.
        const uint32_t hash = HashedString(name.c_str()).GetHash();
        mUniforms.push_back(Uniform{std::move(name), hash, -1, 0, false});
    }
}

GLSLEffect::~GLSLEffect() {
    if (mProgram) gGL.DeleteProgram(mProgram);
}

GLuint GLSLEffect::Compile(GLenum type, const std::string& source) {
    const GLuint shader = gGL.CreateShader(type);
    const GLchar* text = source.c_str();
    gGL.ShaderSource(shader, 1, &text, nullptr);
    gGL.CompileShader(shader);
    GLint compiled = 0;
    gGL.GetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    // Both stages append to one log, and Initialize compiles both before it judges, so a single
    // run reports the errors of each.
    if (!compiled) {
        char log[2048] = {};
        gGL.GetShaderInfoLog(shader, sizeof log - 1, nullptr, log);
        mBuildLog += log;
    }
    return compiled ? shader : 0;
}

bool GLSLEffect::Initialize() {
    mFailed = true;
    const GLuint vertex = Compile(GL_VERTEX_SHADER, mVertexSource);
    const GLuint fragment = Compile(GL_FRAGMENT_SHADER, mFragmentSource);
    if (vertex && fragment) {
        mProgram = gGL.CreateProgram();
        gGL.AttachShader(mProgram, vertex);
        gGL.AttachShader(mProgram, fragment);
        // Bound locations take effect only at link time, so this has to come before LinkProgram.
        // Names the sources don't declare do no harm.
        for (GLuint i = 0; i < 14; ++i) gGL.BindAttribLocation(mProgram, i, kAttributeNames[i]);
        gGL.LinkProgram(mProgram);
        GLint linked = 0;
        gGL.GetProgramiv(mProgram, GL_LINK_STATUS, &linked);
        mFailed = !linked;
    }
    if (vertex) gGL.DeleteShader(vertex);
    if (fragment) gGL.DeleteShader(fragment);
    if (mFailed) return false;
    // The linker drops attributes the program doesn't use and gives -1 for them. The colour
    // shaders leave POSITION and DIFFUSE, a mask of 0x401.
    for (GLuint i = 0; i < 14; ++i)
        if (gGL.GetAttribLocation(mProgram, kAttributeNames[i]) >= 0) mAttributeMask |= 1u << i;
    for (Uniform& uniform : mUniforms) uniform.location = gGL.GetUniformLocation(mProgram, uniform.name.c_str());
    return true;
}

void GLSLEffect::Apply(Renderer& renderer, ShaderConstantSet& constants, RenderState& state) {
    // Uniform uploads go to the program in use, so the switch comes before the loop.
    if (state.mSelectedEffect != state.mEffectInUse) {
        gGL.UseProgram(mProgram);
        state.mEffectInUse = state.mSelectedEffect;
    }
    for (Uniform& uniform : mUniforms) {
        const ShaderConstantSet::Value* top = constants.GetTop(uniform.hash);
        // A program keeps its uniform values, so an unchanged stamp needs no upload. The uploaded
        // flag covers the first one, when the initial stamp of 0 could equal a real one.
        if (!top || (uniform.uploaded && top->mStamp == uniform.stamp)) continue;
        uniform.stamp = top->mStamp;
        uniform.uploaded = true;
        const int index = constants.FindIndex(uniform.hash);
        const uint32_t floats = constants.GetConstant(index)->mNumFloats;
        if (floats == 16)
            gGL.UniformMatrix4fv(uniform.location, 1, GL_FALSE, top->mData);
        else if (floats == 4)
            gGL.Uniform4fv(uniform.location, 1, top->mData);
        else if (floats == 1)
            gGL.Uniform1fv(uniform.location, 1, top->mData);
    }
}

}  // namespace testsupport
