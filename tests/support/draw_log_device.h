#pragma once
// A device with objects but no graphics that writes down what drawing asks of it: state calls
// as text lines, and at each draw the state the draw would run with (effect, buffers, range,
// stencil, depth, colour write, the tops of "params" and "colour_xform", the world matrix).
// Draw tests compare these logs instead of pixels.
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "mathlib/matrix.h"
#include "renderlib/renderer.h"
#include "renderlib/shaderconstantset.h"
#include "support/object_device.h"

namespace testsupport {

class DrawLogDevice : public ObjectDevice {
public:
    struct DrawRecord {
        Matrix4 world;
        uint32_t first, count;
        ResourceHandle effect, vertexBuffer, vertexDescription;
        CompareFunction stencilFunction;
        int32_t stencilReference;
        bool colourWrite, stencilWrite, depthWrite;
        CompareFunction depthFunction;
        float params[3];
        Matrix4 colour;  // the top of "colour_xform", as pushed (transposed)
    };

    void SetBlendMode(BlendMode mode) override { Log("Blend " + std::to_string(static_cast<int>(mode))); }
    void SetTexture(int stage, ResourceHandle texture) override {
        ObjectDevice::SetTexture(stage, texture);
        Log("Texture " + std::to_string(stage) + " " + Handle(texture));
    }
    void SetTextureAddressModeUV(int stage, TextureAddressMode u, TextureAddressMode v) override {
        Log("Address " + std::to_string(stage) + " " + std::to_string(static_cast<int>(u)) + " " +
            std::to_string(static_cast<int>(v)));
    }
    void SetTextureFilter(int stage, TextureFilter mag, TextureFilter min, MipFilter mip) override {
        ObjectDevice::SetTextureFilter(stage, mag, min, mip);
        Log("Filter " + std::to_string(stage) + " " + std::to_string(static_cast<int>(mag)) + " " +
            std::to_string(static_cast<int>(min)) + " " + std::to_string(static_cast<int>(mip)));
    }
    void EnableScissor(int x, int y, int w, int h) override {
        Log("Scissor " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(w) + " " +
            std::to_string(h));
    }
    void DisableScissor() override { Log("NoScissor"); }
    void Draw(const Matrix4* world, uint32_t first, uint32_t count, PrimitiveType type) override {
        if (onDraw) onDraw();
        RenderState& state = mRenderer->GetRenderState();
        DrawRecord r{};
        r.world = world ? *world : Matrix4();
        r.first = first;
        r.count = count;
        r.effect = state.mSelectedEffect;
        r.vertexBuffer = state.mSelectedVertexBuffer;
        r.vertexDescription = state.mSelectedVertexDescription;
        r.stencilFunction = state.mPendingStencil.mFunction;
        r.stencilReference = state.mPendingStencil.mReference;
        r.colourWrite = state.mColourWrite;
        r.stencilWrite = state.mStencilWrite;
        r.depthWrite = state.mPendingDepth.mWrite;
        r.depthFunction = state.mPendingDepth.mFunction;
        if (ShaderConstantSet* constants = mRenderer->GetShaderConstants()) {
            if (const float* p = Top(*constants, 11)) std::copy(p, p + 3, r.params);
            if (const float* c = Top(*constants, 0)) std::copy(c, c + 16, r.colour.m);
        }
        draws.push_back(r);
        char line[160];
        std::snprintf(line, sizeof line, "Draw vb=%s %u+%u fx=%s stencil=%d/%d cw=%d params=%g,%g,%g",
                      Handle(r.vertexBuffer).c_str(), first, count, Handle(r.effect).c_str(),
                      static_cast<int>(r.stencilFunction), r.stencilReference, r.colourWrite ? 1 : 0, r.params[0],
                      r.params[1], r.params[2]);
        Log(line);
        ObjectDevice::Draw(world, first, count, type);
    }

    static const float* Top(ShaderConstantSet& constants, int index) {
        ShaderConstantSet::Constant* c = constants.GetConstant(index);
        return c && c->mFreeIndex > 0 ? c->mValues[c->mFreeIndex - 1].mData : nullptr;
    }
    static std::string Handle(ResourceHandle h) { return h == INVALID_RESOURCE_HANDLE ? "-" : std::to_string(h); }
    void Log(const std::string& line) { log.push_back(line); }
    // The lines so far, and an empty log.
    std::vector<std::string> Take() { return std::exchange(log, {}); }
    void Clear() {
        log.clear();
        draws.clear();
    }

    std::vector<std::string> log;
    std::vector<DrawRecord> draws;
    // Called at each draw first, to look at state the record leaves out.
    std::function<void()> onDraw;
};

}  // namespace testsupport
