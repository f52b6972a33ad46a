// The effects of the game's own passes: the lights added into the light buffer, the depth
// pre-pass, the full-screen overlay's flip-book sprites and the post processor's pass-through.
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

// One light: the unit square in the x-z plane scaled to the light's calculated radius by
// "matrixw", moved to LIGHT_POS on the ground and seen through the light buffer's top-down
// matrices. The light falls off with the ground distance as the simulation's light sampling
// does: exp((d / radius) ^ -(falloff / ln intensity) x ln intensity), nothing beyond the radius.
EffectSpec LightingEffectSpec() {
    EffectSpec spec;
    spec.name = "lighting";
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}},
                       {"LIGHT_POS", "", kEffectFloat3, 1, {0, 0, 0}},
                       {"LIGHT_COLOUR", "", kEffectFloat3, 1, {1, 1, 1}},
                       {"LIGHT_PARAMETERS", "", kEffectFloat3, 1, {1, 1, 1}},
                       {"LIGHT_CONSTANTS", "", kEffectFloat3, 1, {0, 0, 0}}};
    spec.vertexSource =
        "uniform mat4 matrixp;\n"
        "uniform mat4 matrixv;\n"
        "uniform mat4 matrixw;\n"
        "uniform vec3 LIGHT_POS;\n"
        "attribute vec3 POSITION;\n"
        "varying vec2 PS_OFFSET;\n"
        "varying vec2 PS_UNIT;\n"
        "void main() {\n"
        "    vec4 local = matrixw * vec4(POSITION, 1.0);\n"
        "    PS_OFFSET = local.xz;\n"
        "    PS_UNIT = POSITION.xz;\n"
        "    gl_Position = matrixp * matrixv * vec4(local.x + LIGHT_POS.x, 0.0, local.z + LIGHT_POS.z, 1.0);\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform vec3 LIGHT_COLOUR;\n"
        "uniform vec3 LIGHT_PARAMETERS;\n"
        "uniform vec3 LIGHT_CONSTANTS;\n"
        "varying vec2 PS_OFFSET;\n"
        "varying vec2 PS_UNIT;\n"
        "void main() {\n"
        "    float d = length(PS_OFFSET);\n"
        "    float factor = 1.0;\n"
        "    if (d > 0.0 && abs(LIGHT_CONSTANTS.x) > 1e-6)\n"
        "        factor = exp(pow(d / LIGHT_PARAMETERS.y, -LIGHT_CONSTANTS.y) * LIGHT_CONSTANTS.x);\n"
        "    factor *= step(length(PS_UNIT), 1.0);\n"
        "    gl_FragColor = vec4(LIGHT_COLOUR * factor, 1.0);\n"
        "}\n";
    spec.vertexParameters = {0, 1, 2, 3};
    spec.pixelParameters = {4, 5, 6};
    return spec;
}

// Depth as a grey level, for the pre-pass's colour target.
EffectSpec RenderDepthEffectSpec() {
    EffectSpec spec;
    spec.name = "render_depth";
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}}};
    spec.vertexSource =
        "uniform mat4 matrixp;\n"
        "uniform mat4 matrixv;\n"
        "uniform mat4 matrixw;\n"
        "attribute vec3 POSITION;\n"
        "void main() { gl_Position = matrixp * matrixv * matrixw * vec4(POSITION, 1.0); }\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "void main() { gl_FragColor = vec4(vec3(gl_FragCoord.z), 1.0); }\n";
    spec.vertexParameters = {0, 1, 2};
    return spec;
}

// An overlay sprite: the unit quad scaled and offset in clip space by "sprite_params" (scale x,
// scale y, offset x, offset y), textured by its frame at stage 0.
EffectSpec SpriteEffectSpec() {
    EffectSpec spec;
    spec.name = "sprite";
    spec.parameters = {{"sprite_params", "", kEffectFloat4, 1, {1, 1, 0, 0}}, {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "uniform vec4 sprite_params;\n"
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    gl_Position = vec4(POSITION.xy * sprite_params.xy + sprite_params.zw, 0.0, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD); }\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

// The post processor's pass-through: the full-screen quad (clip-space positions) showing the
// texture of stage 0 as it is.
EffectSpec PostProcessNoneEffectSpec() {
    EffectSpec spec;
    spec.name = "postprocess_none";
    spec.parameters = {{"SAMPLER", "", kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    gl_Position = vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD); }\n";
    spec.pixelParameters = {0};
    return spec;
}

}  // namespace animarchive
