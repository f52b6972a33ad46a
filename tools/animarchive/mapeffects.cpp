// The minimap's effects: "minimap" paints texture stage 0 at the first texture coordinate (the
// ground layers and roads drawn into the minimap's ground picture; it also serves the scripts as
// the minimap's own effect for quads, brushes and icons), and "minimapblend" the fog over the
// composed minimap that tells remembered ground from ground revealed now.
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

namespace {

constexpr const char* kMapVertexSource =
    "uniform mat4 matrixp;\n"
    "uniform mat4 matrixv;\n"
    "uniform mat4 matrixw;\n"
    "attribute vec3 POSITION;\n"
    "attribute vec2 TEXCOORD0;\n"
    "varying vec2 PS_TEXCOORD;\n"
    "void main() {\n"
    "    gl_Position = matrixp * matrixv * matrixw * vec4(POSITION, 1.0);\n"
    "    PS_TEXCOORD = TEXCOORD0;\n"
    "}\n";

EffectSpec MapEffectSpec(const char* name, uint32_t samplers, const char* pixelSource) {
    EffectSpec spec;
    spec.name = name;
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}},
                       {"SAMPLER", "", kEffectSampler2D, samplers, {}}};
    spec.vertexSource = kMapVertexSource;
    spec.pixelSource = pixelSource;
    spec.vertexParameters = {0, 1, 2};
    spec.pixelParameters = {3};
    return spec;
}

}  // namespace

EffectSpec MinimapEffectSpec() {
    return MapEffectSpec("minimap", 1,
                         "precision mediump float;\n"
                         "uniform sampler2D SAMPLER[1];\n"
                         "varying vec2 PS_TEXCOORD;\n"
                         "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD); }\n");
}

// Stage 0 is the ground revealed now, stage 1 the ground remembered. Drawn with the fog's blend
// (picture x alpha + fog colour x (1 - alpha)): ground revealed now shows whole, remembered ground
// through half the fog, the rest is fog.
EffectSpec MinimapBlendEffectSpec() {
    return MapEffectSpec("minimapblend", 2,
                         "precision mediump float;\n"
                         "uniform sampler2D SAMPLER[2];\n"
                         "varying vec2 PS_TEXCOORD;\n"
                         "void main() {\n"
                         "    float now = texture2D(SAMPLER[0], PS_TEXCOORD).a;\n"
                         "    float known = texture2D(SAMPLER[1], PS_TEXCOORD).a;\n"
                         "    gl_FragColor = vec4(0.09, 0.08, 0.07, max(now, 0.5 * known));\n"
                         "}\n");
}

}  // namespace animarchive
