// The OpenGL ES 2 device: thread check, start-up information, the resets and the clears.
#include "renderlib/OpenGL/gles2device.h"

#include <algorithm>
#include <cinttypes>
#include <string>
#include <vector>

#include "renderlib/OpenGL/gles2effect.h"
#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/hwtexture.h"
#include "renderlib/renderer.h"
#include "systemlib/hardwaresurvey.h"
#include "systemlib/logger.h"

// The constructing thread is recorded as the owner, so unless a query is set, the device has to be
// built on the thread that makes the GL calls.
GLES2RenderDevice::GLES2RenderDevice() : mOwnerThread(std::this_thread::get_id()) {}

// A set mRenderThreadQuery decides alone; the recorded thread counts only when there is none.
bool GLES2RenderDevice::IsRenderThread() const {
    return mRenderThreadQuery ? mRenderThreadQuery() : std::this_thread::get_id() == mOwnerThread;
}

uint32_t GLES2RenderDevice::TexturePlatform() const { return PLATFORM_OPENGL; }

void GLES2RenderDevice::Finish() { gGL.Finish(); }

HWEffect* GLES2RenderDevice::CreateEffect(const char* fileName) { return new GLES2Effect(fileName); }

namespace {

// GetString answers null on an error, and building a std::string from null is undefined, so
// callers get an empty string instead.
const char* GLText(GLenum name) {
    const GLubyte* text = gGL.GetString(name);
    return text ? reinterpret_cast<const char*>(text) : "";
}

// Logs the extensions and answers their names, sorted.
std::vector<std::string> LogExtensions() {
    const std::string all = GLText(GL_EXTENSIONS);
    // Counts spaces plus one, while words takes only non-empty names: a list of two names with a
    // trailing space gives 3 here and 2 words, and both numbers are logged.
    const uint32_t count = static_cast<uint32_t>(std::count(all.begin(), all.end(), ' ')) + 1;
    std::vector<std::string> words;
    // An end at all.size() puts start one past it, which ends the loop; an empty string takes one
    // pass and adds nothing.
    for (size_t start = 0; start <= all.size();) {
        size_t end = all.find(' ', start);
        if (end == std::string::npos) end = all.size();
        if (end > start) words.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    // AdapterMegabytes finds its extension by binary search, which needs this order.
    std::sort(words.begin(), words.end());
    if (words.empty()) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "Strange, no OpenGL extensions");
        return words;
    }
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "OpenGL extensions (%u, %" PRIu64 "):", count,
        static_cast<uint64_t>(words.size()));
    for (const std::string& word : words) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%s", word.c_str());
    return words;
}

// The adapter's own memory in megabytes where the driver tells it (GL ES has no query of its
// own: only a vendor extension answers); 0 otherwise.
uint64_t AdapterMegabytes(const std::vector<std::string>& extensions) {
    constexpr GLenum kDedicatedVideoMemoryKilobytes = 0x9047;  // GL_GPU_MEMORY_INFO_DEDICATED_VIDMEM_NVX
    if (!std::binary_search(extensions.begin(), extensions.end(), std::string("GL_NVX_gpu_memory_info"))) return 0;
    GLint kilobytes = 0;
    gGL.GetIntegerv(kDedicatedVideoMemoryKilobytes, &kilobytes);
    // Reading the error also clears it, so a refused query does not surface in a later check. The
    // division rounds down: 2097152 kilobytes give 2048, and 1023 give 0.
    if (gGL.GetError() != GL_NO_ERROR || kilobytes <= 0) return 0;
    return static_cast<uint64_t>(kilobytes) / 1024;
}

// Queries and logs one limit; 0 when the device reported an error for it.
GLint LogLimit(GLenum name, const char* text) {
    // GL_MAX_VIEWPORT_DIMS writes two integers, so a single slot would be overrun. Only the first
    // is returned.
    GLint values[2] = {0, 0};
    gGL.GetIntegerv(name, values);
    if (gGL.GetError() != GL_NO_ERROR) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "%s not supported", text);
        return 0;
    }
    if (name == GL_MAX_VIEWPORT_DIMS)
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%s = %d, %d", text, values[0], values[1]);
    else
        LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%s = %d", text, values[0]);
    return values[0];
}

// Takes one recorded error, which GL clears as it is read.
bool CheckGLError() {
    const GLenum error = gGL.GetError();
    if (error == GL_NO_ERROR) return true;
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, ">GLError: 0x%x", error);
    LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "break me please");
    return false;
}

}  // namespace

void GLES2RenderDevice::DescribeAdapter(HardwareGpu& gpu) const {
    // GL tells no driver date.
    gpu.name = mAdapterName;
    gpu.megsOfRam = mAdapterMegabytes;
    gpu.driverVersion = mDriverVersion;
}

// Needs a current context, a loaded gGL and mRenderer set. Too few texture units or a GL error
// make the result false but do not stop the remaining steps: the state is still set and the
// buffers cleared before it is returned.
bool GLES2RenderDevice::Initialize() {
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "GLInfo");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "~~~~~~");
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "GL_VENDOR: %s", GLText(GL_VENDOR));
    mAdapterName = GLText(GL_RENDERER);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "GL_RENDERER: %s", mAdapterName.c_str());
    mDriverVersion = GLText(GL_VERSION);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "GL_VERSION: %s", mDriverVersion.c_str());
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "GL_SHADING_LANGUAGE_VERSION: %s", GLText(GL_SHADING_LANGUAGE_VERSION));
    mAdapterMegabytes = AdapterMegabytes(LogExtensions());

// The argument is passed both as a value and as its spelling, so the log shows the constant's own
// name.
#define GLR_LIMIT(name) LogLimit(name, #name)
    mMaxTextureSize = GLR_LIMIT(GL_MAX_TEXTURE_SIZE);
    const GLint textureUnits = GLR_LIMIT(GL_MAX_TEXTURE_IMAGE_UNITS);
    GLR_LIMIT(GL_MAX_RENDERBUFFER_SIZE);
    GLR_LIMIT(GL_MAX_VIEWPORT_DIMS);
    GLR_LIMIT(GL_MAX_VARYING_VECTORS);
    GLR_LIMIT(GL_MAX_VERTEX_ATTRIBS);
    GLR_LIMIT(GL_MAX_VERTEX_UNIFORM_VECTORS);
    GLR_LIMIT(GL_MAX_VERTEX_TEXTURE_IMAGE_UNITS);
    GLR_LIMIT(GL_MAX_FRAGMENT_UNIFORM_VECTORS);
#undef GLR_LIMIT

    bool result;
    // A failed query answered 0, which fails this test as well.
    if (textureUnits < RenderState::MaxNumTextureSamplers) {
        LOG(LOG_LEVEL_ERROR, LOG_CHANNEL_RENDER, "GL_MAX_TEXTURE_IMAGE_UNITS = %d", textureUnits);
        result = false;
    } else {
        result = CheckGLError();
    }

    mRenderer->ResetRenderState();
    RenderState& state = mRenderer->GetRenderState();
    state.ForceDepthAndStencil();
    gGL.StencilFunc(GL_ALWAYS, 0, 0);
    gGL.ClearColor(0, 0, 0, 1);
    // Clears obey the write masks, so a closed mask would leave its buffer as it was. The flag
    // records that the mask is already open and saves the call.
    if (!state.mStencilWriteApplied) {
        gGL.StencilMask(0xFFFFFFFFu);
        state.mStencilWriteApplied = true;
    }
    if (!state.mColourWriteApplied) {
        gGL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        state.mColourWriteApplied = true;
    }
    gGL.DepthMask(GL_TRUE);
    gGL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    gGL.Enable(GL_POLYGON_OFFSET_FILL);
    // Rows are read without padding. With GL's default of 4, a row of five RGB pixels, 15 bytes,
    // would be taken as 16 and every later row would shift.
    gGL.PixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // An earlier false must survive, so this check runs only while the result is still good.
    if (result) result = CheckGLError();

    GLint formats = 0;
    gGL.GetIntegerv(GL_NUM_COMPRESSED_TEXTURE_FORMATS, &formats);
    LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "%d compressed texture formats", formats);
    if (formats > 0) {
        // GL writes as many integers as the count it just gave, so the list must have that size
        // before the query.
        std::vector<GLint> list(static_cast<size_t>(formats), 0);
        gGL.GetIntegerv(GL_COMPRESSED_TEXTURE_FORMATS, list.data());
        for (GLint format : list) LOG(LOG_LEVEL_INFO, LOG_CHANNEL_RENDER, "texture format 0x%x", format);
    }
    return result;
}

void GLES2RenderDevice::ResetRenderState() {
    gGL.UseProgram(0);
    gGL.Enable(GL_BLEND);
    // The equation too: a reverse-subtract mode may be left from before.
    gGL.BlendEquation(GL_FUNC_ADD);
    // Expects colours already multiplied by alpha: source 0.5 at alpha 0.5 over 1.0 gives 0.5 +
    // 1.0 * 0.5 = 1.0.
    gGL.BlendFunc(GL_ONE, GL_ONE_MINUS_SRC_ALPHA);
    gGL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    gGL.StencilMask(0);
    gGL.FrontFace(GL_CCW);
    gGL.Enable(GL_CULL_FACE);
    gGL.CullFace(GL_BACK);
    // Counting down leaves texture unit 0 active for whatever binds next.
    for (int stage = RenderState::MaxNumTextureSamplers - 1; stage >= 0; --stage) {
        gGL.ActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(stage));
        gGL.BindTexture(GL_TEXTURE_2D, 0);
    }
    gGL.ClearColor(0, 0, 0, 1);
}

void GLES2RenderDevice::ResetFrameState() {
    mRenderer->SetActiveRenderTarget(0);
    for (GLuint index = 0; index < 14; ++index) gGL.DisableVertexAttribArray(index);
    // Goes back to zero together with the arrays disabled above, so the record agrees with GL.
    mEnabledArrays = 0;
    gGL.Viewport(0, 0, mRenderer->mWindowWidth, mRenderer->mWindowHeight);
    mRenderer->GetRenderState().ForceDepthAndStencil();
}

namespace {

// Red is the lowest byte and alpha the highest: 0xFF336699 gives red 0.6, green 0.4, blue 0.2,
// alpha 1.
void SetClearColour(uint32_t packed) {
    gGL.ClearColor(static_cast<float>(packed & 0xFF) / 255.0f, static_cast<float>((packed >> 8) & 0xFF) / 255.0f,
                   static_cast<float>((packed >> 16) & 0xFF) / 255.0f, static_cast<float>(packed >> 24) / 255.0f);
}

// Call before any stencil clear, which the mask would otherwise limit. Setting the flag with the
// mask lets the next call return at once.
void OpenStencilMask(RenderState& state) {
    if (state.mStencilWriteApplied) return;
    gGL.StencilMask(0xFFFFFFFFu);
    state.mStencilWriteApplied = true;
}

void OpenColourMask(RenderState& state) {
    if (state.mColourWriteApplied) return;
    gGL.ColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    state.mColourWriteApplied = true;
}

}  // namespace

void GLES2RenderDevice::ClearAll() {
    RenderState& state = mRenderer->GetRenderState();
    SetClearColour(state.mClearColour);
    OpenStencilMask(state);
    OpenColourMask(state);
    // Depth has no flag like the other two masks, so it is opened on every clear.
    gGL.DepthMask(GL_TRUE);
    gGL.ClearStencil(0);
    gGL.Clear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
    state.ForceDepthAndStencil();
}

void GLES2RenderDevice::ClearColour() {
    RenderState& state = mRenderer->GetRenderState();
    OpenColourMask(state);
    SetClearColour(state.mClearColour);
    gGL.Clear(GL_COLOR_BUFFER_BIT);
}

void GLES2RenderDevice::ClearDepthStencil() {
    RenderState& state = mRenderer->GetRenderState();
    OpenStencilMask(state);
    state.ForceDepthAndStencil();
    // Opened after ForceDepthAndStencil and right before the clear, so depth is writable whatever
    // that call did. The stencil clear value is not set here: it is the one GL holds, 0 by default
    // and after ClearAll.
    gGL.DepthMask(GL_TRUE);
    gGL.Clear(GL_DEPTH_BUFFER_BIT | GL_STENCIL_BUFFER_BIT);
}
