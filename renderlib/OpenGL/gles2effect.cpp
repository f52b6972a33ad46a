// The OpenGL ES 2 effect: building the program from the effect file.
#include "renderlib/OpenGL/gles2effect.h"

#include "renderlib/qshfile.h"
#include "renderlib/renderstate.h"
#include "renderlib/shaderparameterutil.h"
#include "systemlib/assert.h"
#include "systemlib/logger.h"
#include "util/hashedstring.h"

// The index in this table is the location Link binds the name to, and so also the bit
// ReadAttributeMask sets for it. Moving an entry changes both.
const char* const GLES2Effect::kAttributeNames[kNumAttributes] = {
    "POSITION",  "TEXCOORD0", "TEXCOORD1", "TEXCOORD2", "TEXCOORD3",    "TEXCOORD4",  "TEXCOORD5",
    "TEXCOORD6", "TEXCOORD7", "NORMAL",    "DIFFUSE",   "SPECULAR",     "BLEND_WEIGHT", "BLEND_INDEX"};

namespace {

// Sizes the stack buffers for the compile and link logs; a longer log is cut to fit.
constexpr GLsizei kInfoLogSize = 2048;
// Active attribute names are read into this many characters, the longest fixed name fitting.
constexpr GLsizei kAttributeNameSize = 15;

}  // namespace

GLES2Effect::GLES2Effect(const char* fileName) : HWEffect(fileName, true) {}

// A zero name means that step of Initialize was never reached, so there is nothing to delete. The
// calls go through gGL, so the table in place at destruction must be the one the names came from.
GLES2Effect::~GLES2Effect() {
    if (mProgram) gGL.DeleteProgram(mProgram);
    if (mVertex.shader) gGL.DeleteShader(mVertex.shader);
    if (mPixel.shader) gGL.DeleteShader(mPixel.shader);
}

// The answer is an index into mParameters, which keeps the order of the effect file.
int GLES2Effect::FindParameter(uint32_t nameHash) const {
    auto found = mByName.find(nameHash);
    return found == mByName.end() ? -1 : found->second;
}

int GLES2Effect::FindParameterBySecondName(uint32_t nameHash) const {
    auto found = mBySecondName.find(nameHash);
    return found == mBySecondName.end() ? -1 : found->second;
}

// Builds the parameter table first, then compiles, links and binds, because BindStage looks
// parameters up by their index in that table. The file's bytes are dropped on success and on
// failure alike.
bool GLES2Effect::Initialize() {
    // Failure is assumed up front and cleared only after both stages are bound, so every earlier
    // way out leaves the effect marked as failed.
    mFailed = true;
    QshFile file;
    std::string error;
    if (!ReadQshFile(mRawData.data(), mRawData.size(), file, error)) {
        // Empty data means the file could not be read, which was reported when the effect was
        // constructed; only data that is present but malformed is reported here.
        if (!mRawData.empty())
            LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Effect %s is not a valid effect file: %s", mFileName.c_str(),
                error.c_str());
        mRawData = {};
        return false;
    }
    mEffectName = file.effectName;
    mProgram = gGL.CreateProgram();

    const size_t count = file.parameters.size();
    mParameters.assign(count, Parameter{});
    mParameterNames.clear();
    for (size_t i = 0; i < count; ++i) {
        const QshParameter& source = file.parameters[i];
        Parameter& parameter = mParameters[i];
        parameter.type = source.type;
        parameter.arraySize = source.arraySize;
        const bool sampler = ShaderParameterUtil::IsSampler(source.type);
        // A sampler needs one uniform location per array element, so one of size 3 gets 3 elements
        // and one of size 0 gets none. A value array goes up in a single GL call from its first
        // location, so one element is enough whatever its size.
        parameter.elements.resize(sampler ? source.arraySize : 1);
        mParameterNames.emplace_back(source.name, source.secondName);
        // Assignment through the index operator lets the last parameter win when two share a name
        // hash.
        mBySecondName[HashedString(source.secondName).GetHash()] = static_cast<int>(i);
        mByName[HashedString(source.name).GetHash()] = static_cast<int>(i);
    }

    // The chain stops at the first failure: if the vertex shader does not compile, no pixel shader
    // is created and its name stays 0 for the destructor. Linking needs both compiled shaders.
    if (CompileStage(mVertex, GL_VERTEX_SHADER, file.vertex) && CompileStage(mPixel, GL_FRAGMENT_SHADER, file.pixel) &&
        Link()) {
        ReadAttributeMask();
        // The parameters' uniforms are set on the program made current for it; whatever program
        // was current stays so for the render state, which does not know of this one.
        GLint previous = 0;
        gGL.GetIntegerv(GL_CURRENT_PROGRAM, &previous);
        BindStage(mVertex, file);
        BindStage(mPixel, file);
        gGL.UseProgram(static_cast<GLuint>(previous));
        mFailed = false;
    }
    mRawData = {};
    return !mFailed;
}

// The shader name is kept in the stage even when compiling fails, so the destructor still deletes
// it.
bool GLES2Effect::CompileStage(Stage& stage, GLenum type, const QshStage& source) {
    stage.name = source.name;
    stage.shader = gGL.CreateShader(type);
    if (stage.shader == 0) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Error creating shader");
        return false;
    }
    const GLchar* text = source.source.c_str();
    // The null length array tells GL that the text is zero-terminated.
    gGL.ShaderSource(stage.shader, 1, &text, nullptr);
    gGL.CompileShader(stage.shader);
    GLint compiled = 0;
    gGL.GetShaderiv(stage.shader, GL_COMPILE_STATUS, &compiled);
    char log[kInfoLogSize] = {};
    gGL.GetShaderInfoLog(stage.shader, kInfoLogSize - 1, nullptr, log);
    // The log is fetched before this test but printed only on failure, so warnings from a
    // successful compile are dropped.
    if (compiled) return true;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "--- Error compiling shader %s:\n%s", stage.name.c_str(), log);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "--- Source Code:\n%s", text);
    return false;
}

bool GLES2Effect::Link() {
    gGL.AttachShader(mProgram, mVertex.shader);
    gGL.AttachShader(mProgram, mPixel.shader);
    // Attribute bindings take effect only at the next link, so they must be made before
    // LinkProgram. GL accepts names the shaders do not declare, which is why the whole table can
    // be bound for any effect.
    for (GLuint location = 0; location < kNumAttributes; ++location)
        gGL.BindAttribLocation(mProgram, location, kAttributeNames[location]);
    gGL.LinkProgram(mProgram);
    char log[kInfoLogSize] = {};
    gGL.GetProgramInfoLog(mProgram, kInfoLogSize - 1, nullptr, log);
    GLint linked = 0;
    gGL.GetProgramiv(mProgram, GL_LINK_STATUS, &linked);
    if (linked) return true;
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "Compiled shader %s: %s", mEffectName.c_str(), log);
    for (const char* name : kAttributeNames) {
        const GLint location = gGL.GetAttribLocation(mProgram, name);
        if (location != -1) LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "\tAttribute %s at %d", name, location);
    }
    return false;
}

// Collects the locations of the attributes the linked program really reads. A program using
// POSITION at 0 and NORMAL at 9 gives the mask 0x201.
void GLES2Effect::ReadAttributeMask() {
    GLint active = 0;
    gGL.GetProgramiv(mProgram, GL_ACTIVE_ATTRIBUTES, &active);
    for (GLint i = 0; i < active; ++i) {
        char name[kAttributeNameSize] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        gGL.GetActiveAttrib(mProgram, static_cast<GLuint>(i), kAttributeNameSize, &length, &size, &type, name);
        name[kAttributeNameSize - 1] = '\0';
        // A name cut short by the buffer is no attribute of the engine's.
        const GLint location = gGL.GetAttribLocation(mProgram, name);
        // A name without a location answers -1 and is skipped, as shifting by it would be
        // undefined. The remainder keeps the shift below the 32 bits of the mask.
        if (location >= 0) mAttributeMask |= 1u << (location % 32);
    }
}

// Resolves the uniform locations of the parameters one stage uses and ties its samplers to texture
// units. It needs a linked program and leaves that program current; Initialize restores the
// previous one.
void GLES2Effect::BindStage(Stage& stage, const QshFile& file) {
    // The stage is recognised by its address, so the argument must be mVertex or mPixel itself,
    // not a copy.
    const QshStage& source = &stage == &mVertex ? file.vertex : file.pixel;
    stage.used = source.parameters;
    // Uniform1i below writes to the current program, so this one has to be current before the
    // samplers are set.
    gGL.UseProgram(mProgram);
    for (uint32_t index : stage.used) {
        Parameter& parameter = mParameters[index];
        const std::string& name = mParameterNames[index].first;
        const uint32_t hash = HashedString(name).GetHash();
        if (!ShaderParameterUtil::IsSampler(parameter.type)) {
            Element& element = parameter.elements[0];
            element.nameHash = hash;
            element.location = gGL.GetUniformLocation(mProgram, name.c_str());
            if (element.location == -1) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Shader(%s), Param(%s) has GL index of 0xFFFFFFFF",
                    stage.name.c_str(), name.c_str());
                ORVU_ASSERT_TEXT(false, "array_data.mHWHandle != 0xFFFFFFFF");
            }
            // Set for value parameters only; UploadStage passes over samplers because their flag
            // stays false. A parameter whose uniform was not found is marked too, and GL ignores
            // uploads to location -1.
            parameter.uploads = true;
            continue;
        }
        // The file reader refuses more sampler elements than stages.
        ORVU_ASSERT_TEXT(parameter.elements.size() <= RenderState::MaxNumTextureSamplers,
                         "param_data.mArrayData.size() <= RenderState::MaxNumTextureSamplers");
        for (size_t i = 0; i < parameter.elements.size(); ++i) {
            Element& element = parameter.elements[i];
            element.nameHash = hash;
            // Each array element has a location of its own: a sampler called name with 2 elements
            // is looked up as name[0] and name[1], which are given texture units 0 and 1.
            const std::string uniform = name + "[" + std::to_string(i) + "]";
            element.location = gGL.GetUniformLocation(mProgram, uniform.c_str());
            if (element.location == -1) {
                LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Shader(%s), Param(%s) Idx(%u) has GL index of 0xFFFFFFFF",
                    stage.name.c_str(), name.c_str(), static_cast<unsigned>(i));
                ORVU_ASSERT_TEXT(false, "array_data.mHWHandle != 0xFFFFFFFF");
            }
            gGL.Uniform1i(element.location, static_cast<GLint>(i));
        }
    }
}
