// The ocean's effects: "blendoceantexture" mixes the secondary water colour into its dusk variant,
// "ocean_combined" paints the screen-space ocean texture from the ground quad with scrolling
// noise, "ocean" lays that texture on the ocean tiles of the ground, and "minimapocean" draws the
// minimap's water with its shore lines, shadow and paper.
//
// Texture coordinates of the per-tile textures come from "the texture transform": (world x, z -
// transform.xy) x transform.zw. A noise layer is (offset x, offset z, scale, weight): the noise
// texture is read at (world + offset) x scale and weighs in by weight.
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

namespace {

EffectParameter Vector(const char* name) { return {name, "", kEffectFloat4, 1, {}}; }
EffectParameter Samplers(uint32_t count) { return {"SAMPLER", "", kEffectSampler2D, count, {}}; }

// The vertex shader of the ground quad through "matrixpvw" (parameter 0), with the texture
// transform (1) and the three noise layers (2 to 4): the per-tile texture coordinate, the noise
// coordinates and the layers' weights for the pixel shader.
std::string GroundQuadVertexSource() {
    std::string source = "uniform mat4 matrixpvw;\nuniform vec4 " + std::string(kOceanTextureTransform) + ";\n";
    for (const char* layer : kOceanNoiseLayers) source += "uniform vec4 " + std::string(layer) + ";\n";
    source +=
        "attribute vec3 POSITION;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec2 PS_NOISE0;\n"
        "varying vec2 PS_NOISE1;\n"
        "varying vec2 PS_NOISE2;\n"
        "varying vec3 PS_WEIGHTS;\n"
        "void main() {\n"
        "    gl_Position = matrixpvw * vec4(POSITION, 1.0);\n"
        "    vec2 world = POSITION.xz;\n"
        "    PS_TEXCOORD = (world - " +
        std::string(kOceanTextureTransform) + ".xy) * " + kOceanTextureTransform + ".zw;\n";
    for (int k = 0; k < 3; ++k) {
        const std::string layer = kOceanNoiseLayers[k];
        source += "    PS_NOISE" + std::to_string(k) + " = (world + " + layer + ".xy) * " + layer + ".z;\n";
    }
    source += "    PS_WEIGHTS = vec3(" + std::string(kOceanNoiseLayers[0]) + ".w, " + kOceanNoiseLayers[1] + ".w, " +
              kOceanNoiseLayers[2] + ".w);\n}\n";
    return source;
}

constexpr const char* kGroundQuadVaryings =
    "varying vec2 PS_TEXCOORD;\n"
    "varying vec2 PS_NOISE0;\n"
    "varying vec2 PS_NOISE1;\n"
    "varying vec2 PS_NOISE2;\n"
    "varying vec3 PS_WEIGHTS;\n";

// The weighted noise of the three layers from a channel of the sampler element given.
std::string NoiseSum(int stage, char channel) {
    const std::string s = "texture2D(SAMPLER[" + std::to_string(stage) + "], PS_NOISE";
    const std::string c = std::string(").") + channel + " * PS_WEIGHTS.";
    return s + "0" + c + "x + " + s + "1" + c + "y + " + s + "2" + c + "z";
}

}  // namespace

// Stages 0 and 1 are the secondary colour and its dusk variant, one texel a tile, mixed by the
// amount's x over the clip-space quad.
EffectSpec BlendOceanTextureEffectSpec() {
    EffectSpec spec;
    spec.name = "blendoceantexture";
    spec.parameters = {Vector(kOceanBlendAmount), Samplers(2)};
    spec.vertexSource =
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    gl_Position = vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "}\n";
    spec.pixelSource = std::string(
                           "precision mediump float;\n"
                           "uniform vec4 ") +
                       kOceanBlendAmount +
                       ";\n"
                       "uniform sampler2D SAMPLER[2];\n"
                       "varying vec2 PS_TEXCOORD;\n"
                       "void main() {\n"
                       "    gl_FragColor = mix(texture2D(SAMPLER[0], PS_TEXCOORD), texture2D(SAMPLER[1], PS_TEXCOORD), " +
                       kOceanBlendAmount + ".x);\n}\n";
    spec.pixelParameters = {0, 1};
    return spec;
}

// Stage 0 is the blended texture, 1 the noise, 2 the primary colour: the noise mixes the blended
// colour into the primary one, and the primary texture's alpha (how much water the tile shows)
// comes premultiplied, as the ocean tiles are drawn.
EffectSpec OceanCombinedEffectSpec() {
    EffectSpec spec;
    spec.name = "ocean_combined";
    spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}},
                       Vector(kOceanTextureTransform),
                       Vector(kOceanNoiseLayers[0]),
                       Vector(kOceanNoiseLayers[1]),
                       Vector(kOceanNoiseLayers[2]),
                       Samplers(3)};
    spec.vertexSource = GroundQuadVertexSource();
    spec.pixelSource = std::string(
                           "precision mediump float;\n"
                           "uniform sampler2D SAMPLER[3];\n") +
                       kGroundQuadVaryings +
                       "void main() {\n"
                       "    float noise = clamp(" +
                       NoiseSum(1, 'r') +
                       ", 0.0, 1.0);\n"
                       "    vec4 primary = texture2D(SAMPLER[2], PS_TEXCOORD);\n"
                       "    vec3 colour = mix(texture2D(SAMPLER[0], PS_TEXCOORD).rgb, primary.rgb, noise);\n"
                       "    gl_FragColor = vec4(colour * primary.a, primary.a);\n"
                       "}\n";
    spec.vertexParameters = {0, 1, 2, 3, 4};
    spec.pixelParameters = {5};
    return spec;
}

// The ocean tiles of the ground: the combined texture (stage 0) at the pixel's place on the
// screen, which it was drawn for.
EffectSpec OceanEffectSpec() {
    EffectSpec spec;
    spec.name = "ocean";
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}}, {"matrixv", "", kEffectMatrix4, 1, {}}, Samplers(1)};
    spec.vertexSource =
        "uniform mat4 matrixp;\n"
        "uniform mat4 matrixv;\n"
        "attribute vec3 POSITION;\n"
        "varying vec4 PS_SCREEN;\n"
        "void main() {\n"
        "    gl_Position = matrixp * matrixv * vec4(POSITION, 1.0);\n"
        "    PS_SCREEN = gl_Position;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec4 PS_SCREEN;\n"
        "void main() { gl_FragColor = texture2D(SAMPLER[0], PS_SCREEN.xy / PS_SCREEN.w * 0.5 + 0.5); }\n";
    spec.vertexParameters = {0, 1};
    spec.pixelParameters = {2};
    return spec;
}

// The minimap's water. Stage 0 is its colour, stage 1 its mask (alpha 1 on open water, blurred
// down to 0 at the shore), stage 2 the paper, whose alpha is its grain and serves as the noise. The mask, moved by
// the noise times the noise parameters' x, is the water level n:
// - shore line k (colour k, params k = (level, half width)) is drawn where n lies within the
//   half width of its level;
// - the shadow (colour, params = (offset x, offset z in world units, strength)) darkens water whose
//   mask at the offset place is low: land casting onto it;
// - the fade params' x and y are the levels between which the water fades in (none set: all of it);
// - the paper tints what is drawn. The result is premultiplied.
EffectSpec MinimapOceanEffectSpec() {
    EffectSpec spec;
    spec.name = "minimapocean";
    spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}},
                       Vector(kOceanTextureTransform),
                       Vector(kOceanNoiseLayers[0]),
                       Vector(kOceanNoiseLayers[1]),
                       Vector(kOceanNoiseLayers[2])};
    for (const char* edge : kMinimapOceanEdges) spec.parameters.push_back(Vector(edge));
    spec.parameters.push_back(Samplers(3));
    spec.vertexSource = GroundQuadVertexSource();
    // The transform's scale reaches the pixel shader through a varying: a uniform shared by both
    // stages would need one precision in both.
    spec.vertexSource.insert(spec.vertexSource.find("void main()"), "varying vec2 PS_SCALE;\n");
    spec.vertexSource.insert(spec.vertexSource.rfind('}'),
                             "    PS_SCALE = " + std::string(kOceanTextureTransform) + ".zw;\n");
    const auto edge = [](int which) { return std::string(kMinimapOceanEdges[which]); };
    std::string pixel = "precision mediump float;\n";
    for (const char* name : kMinimapOceanEdges) pixel += "uniform vec4 " + std::string(name) + ";\n";
    pixel += std::string("uniform sampler2D SAMPLER[3];\nvarying vec2 PS_SCALE;\n") + kGroundQuadVaryings +
             "float Line(float level, vec4 params) {\n"
             "    return 1.0 - smoothstep(0.0, max(params.y, 0.0001), abs(level - params.x));\n"
             "}\n"
             "void main() {\n"
             "    vec3 water = texture2D(SAMPLER[0], PS_TEXCOORD).rgb;\n"
             "    float noise = " +
             NoiseSum(2, 'a') +
             ";\n"
             "    float level = texture2D(SAMPLER[1], PS_TEXCOORD).a + (noise - 0.5) * " +
             edge(7) +
             ".x;\n"
             "    float land = 1.0 - texture2D(SAMPLER[1], PS_TEXCOORD - " +
             edge(5) + ".xy * PS_SCALE).a;\n    vec3 colour = mix(water, " + edge(4) + ".rgb, clamp(land * " +
             edge(5) + ".z, 0.0, 1.0));\n    colour = mix(colour, " + edge(0) + ".rgb, Line(level, " + edge(1) +
             "));\n    colour = mix(colour, " + edge(2) + ".rgb, Line(level, " + edge(3) +
             "));\n"
             "    float alpha = clamp((level - " +
             edge(6) + ".x) / max(" + edge(6) + ".y - " + edge(6) +
             ".x, 0.0001), 0.0, 1.0);\n"
             "    colour *= texture2D(SAMPLER[2], PS_NOISE0).rgb;\n"
             "    gl_FragColor = vec4(colour * alpha, alpha);\n"
             "}\n";
    spec.pixelSource = pixel;
    spec.vertexParameters = {0, 1, 2, 3, 4};
    for (uint32_t i = 0; i < 9; ++i) spec.pixelParameters.push_back(5 + i);
    return spec;
}

}  // namespace animarchive
