// The effects of what lies flat on the ground: blob shadows splatted in the world pass, and the
// canopy shades drawn into the light buffer; and of particles, textured quads of a colour.
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

EffectSpec SplatEffectSpec() {
    EffectSpec spec;
    spec.name = "splat";
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    // The quads are written in world coordinates: no world matrix.
    spec.vertexSource =
        "uniform mat4 matrixp;\n"
        "uniform mat4 matrixv;\n"
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    gl_Position = matrixp * matrixv * vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD); }\n";
    spec.vertexParameters = {0, 1};
    spec.pixelParameters = {2};
    return spec;
}

EffectSpec ShadeEffectSpec() {
    EffectSpec spec;
    spec.name = "shade";
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}},
                       {"AMBIENTLIGHT", "", kEffectFloat4, 1, {1, 1, 1, 1}},
                       {"SHADESTRENGTH", "", kEffectFloat, 1, {1}},
                       {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    spec.vertexSource =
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
    // The buffer starts as the ambient light; under the texture's cover a shade brings it down to
    // the ambient light less its strength, so overlapping shades of one type do not darken further.
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform vec4 AMBIENTLIGHT;\n"
        "uniform float SHADESTRENGTH;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    float cover = texture2D(SAMPLER[0], PS_TEXCOORD).a;\n"
        "    gl_FragColor = vec4(AMBIENTLIGHT.rgb * (1.0 - SHADESTRENGTH), cover);\n"
        "}\n";
    spec.vertexParameters = {0, 1, 2};
    spec.pixelParameters = {3, 4, 5};
    return spec;
}

EffectSpec ParticleEffectSpec() {
    EffectSpec spec;
    spec.name = "particle";
    spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}}, {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    // Both particle layouts: the VFX emitters' third texture coordinate (the age) goes unused.
    spec.vertexSource =
        "uniform mat4 matrixpvw;\n"
        "attribute vec3 POSITION;\n"
        "attribute vec3 TEXCOORD0;\n"
        "attribute vec4 DIFFUSE;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec4 PS_COLOUR;\n"
        "void main() {\n"
        "    gl_Position = matrixpvw * vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0.xy;\n"
        "    PS_COLOUR = DIFFUSE;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec4 PS_COLOUR;\n"
        "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD) * PS_COLOUR; }\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

}  // namespace animarchive
