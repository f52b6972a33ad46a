// The effects of the world map's own meshes: the ground layers ("ground"), the overlay laid over
// them ("ground_overlay"), the walls under the ground's edge ("ground_underground"), the ground's
// share of the light buffer ("ground_lights"), the waterfalls at the ocean's edge ("waterfall2"),
// the creep spread over the ground ("creep") and the roads' strips ("road").
#include <string>
#include <vector>

#include "tools/animarchive/qshwriter.h"

namespace animarchive {

namespace {

// Where a ground-like vertex lands: the uniforms (and their parameters) that place it, its world
// position, its clip position from that, and its noise coordinate. The ground's is a world
// position placed by "matrixw" under the camera's set, with one noise repeat every 32 world units.
struct Placement {
    std::vector<EffectParameter> parameters;
    std::string uniforms, world, clip, noise;
};

Placement GroundPlacement() {
    return {{{"matrixp", "", kEffectMatrix4, 1, {}},
             {"matrixv", "", kEffectMatrix4, 1, {}},
             {"matrixw", "", kEffectMatrix4, 1, {}}},
            "uniform mat4 matrixp;\n"
            "uniform mat4 matrixv;\n"
            "uniform mat4 matrixw;\n",
            "matrixw * vec4(POSITION, 1.0)",
            "matrixp * matrixv * world",
            "world.xz / 32.0"};
}

// The vertex: placed as given, with the mask's texture coordinate, the noise coordinate and where
// the point falls in the light map (LIGHTMAP_WORLD_EXTENTS maps world x, z to 0..1).
std::string GroundVertexSource(const Placement& place) {
    return place.uniforms +
           "uniform vec4 LIGHTMAP_WORLD_EXTENTS;\n"
           "attribute vec3 POSITION;\n"
           "attribute vec2 TEXCOORD0;\n"
           "varying vec2 PS_TEXCOORD;\n"
           "varying vec2 PS_NOISECOORD;\n"
           "varying vec2 PS_LIGHTCOORD;\n"
           "void main() {\n"
           "    vec4 world = " +
           place.world + ";\n    gl_Position = " + place.clip +
           ";\n"
           "    PS_TEXCOORD = TEXCOORD0;\n"
           "    PS_NOISECOORD = " +
           place.noise +
           ";\n"
           "    PS_LIGHTCOORD = (world.xz - LIGHTMAP_WORLD_EXTENTS.xy) * LIGHTMAP_WORLD_EXTENTS.zw;\n"
           "}\n";
}

// The passes bind the layer's mask at stage 0 and its noise (or the overlay) at stage 1; the
// light map stays at stage 3 from the light buffer. Stage 2 is sampled on a branch no draw
// reaches, so that every element of the array is live.
EffectSpec GroundSpec(const char* name, const char* colour, const Placement& place = GroundPlacement()) {
    EffectSpec spec;
    spec.name = name;
    spec.parameters = place.parameters;
    spec.parameters.push_back({"LIGHTMAP_WORLD_EXTENTS", "", kEffectFloat4, 1, {0, 0, 0, 0}});
    spec.parameters.push_back({"SAMPLER", "", kEffectSampler2D, 4, {}});
    spec.vertexSource = GroundVertexSource(place);
    spec.pixelSource = std::string(
                           "precision mediump float;\n"
                           "uniform sampler2D SAMPLER[4];\n"
                           "varying vec2 PS_TEXCOORD;\n"
                           "varying vec2 PS_NOISECOORD;\n"
                           "varying vec2 PS_LIGHTCOORD;\n"
                           "void main() {\n") +
                       colour +
                       "    if (PS_TEXCOORD.x < -8.0) gl_FragColor += texture2D(SAMPLER[2], PS_TEXCOORD);\n"
                       "    gl_FragColor.rgb *= texture2D(SAMPLER[3], PS_LIGHTCOORD).rgb;\n"
                       "}\n";
    for (uint32_t i = 0; i + 1 < spec.parameters.size(); ++i) spec.vertexParameters.push_back(i);
    spec.pixelParameters = {static_cast<uint32_t>(spec.parameters.size() - 1)};
    return spec;
}

}  // namespace

// The mask's colour, brightened and darkened by the world-space noise so that the tiles of one
// layer do not repeat one picture; the creep's layers are drawn the same way.
constexpr const char* kGrainedMask =
    "    vec4 mask = texture2D(SAMPLER[0], PS_TEXCOORD);\n"
    "    float grain = texture2D(SAMPLER[1], PS_NOISECOORD).r;\n"
    "    gl_FragColor = vec4(mask.rgb * (0.75 + 0.5 * grain), mask.a);\n";

EffectSpec GroundEffectSpec() { return GroundSpec("ground", kGrainedMask); }

EffectSpec CreepEffectSpec() { return GroundSpec("creep", kGrainedMask); }

// The overlay's picture where the layer's mask covers.
EffectSpec GroundOverlayEffectSpec() {
    return GroundSpec("ground_overlay",
                      "    float cover = texture2D(SAMPLER[0], PS_TEXCOORD).a;\n"
                      "    vec4 overlay = texture2D(SAMPLER[1], PS_NOISECOORD);\n"
                      "    gl_FragColor = vec4(overlay.rgb, overlay.a * cover);\n");
}

// The falloff layer's mask on the wall, darkened by the noise.
EffectSpec GroundUndergroundEffectSpec() {
    return GroundSpec("ground_underground",
                      "    vec4 mask = texture2D(SAMPLER[0], PS_TEXCOORD);\n"
                      "    float grain = texture2D(SAMPLER[1], PS_NOISECOORD).r;\n"
                      "    gl_FragColor = vec4(mask.rgb * (0.4 + 0.3 * grain), 1.0);\n");
}

// The sample's ground gives no light of its own: the depth pre-pass's vertices, every fragment
// dropped, so the light buffer keeps the ambient and the lights whatever blend the pass leaves set.
EffectSpec GroundLightsEffectSpec() {
    EffectSpec spec = RenderDepthEffectSpec();
    spec.name = "ground_lights";
    spec.pixelSource =
        "precision mediump float;\n"
        "void main() {\n"
        "    gl_FragColor = vec4(0.0);\n"
        "    discard;\n"
        "}\n";
    return spec;
}

// A waterfall mesh placed by "matrixpvw", showing the ocean's combined picture (stage 0) paler
// towards the mesh's lower end (v 1), premultiplied.
EffectSpec Waterfall2EffectSpec() {
    EffectSpec spec;
    spec.name = "waterfall2";
    spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}}, {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "uniform mat4 matrixpvw;\n"
        "attribute vec3 POSITION;\n"
        "attribute vec2 TEXCOORD0;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    gl_Position = matrixpvw * vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "void main() {\n"
        "    float alpha = 1.0 - 0.8 * clamp(PS_TEXCOORD.y, 0.0, 1.0);\n"
        "    gl_FragColor = vec4(texture2D(SAMPLER[0], PS_TEXCOORD).rgb * alpha, alpha);\n"
        "}\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

// A road's strip: the road's own ground (stage 1, laid in world space: one repeat every two widths
// of the first road constant, scrolled by the strip's offset) where the strip's shape (stage 0, at
// the strip's texture coordinate: across the road and along its ends) covers, premultiplied, and
// lit as the ground under it is. The road manager places it by "matrixpvw" in world positions.
EffectSpec RoadEffectSpec() {
    const std::string widths = kRoadWidths, offset = kRoadUVOffset;
    const Placement place{{{"matrixpvw", "", kEffectMatrix4, 1, {}},
                           {widths, "", kEffectFloat2, 1, {4, 29}},
                           {offset, "", kEffectFloat2, 1, {0, 0}}},
                          "uniform mat4 matrixpvw;\nuniform vec2 " + widths + ";\nuniform vec2 " + offset + ";\n",
                          "vec4(POSITION, 1.0)",
                          "matrixpvw * world",
                          "world.xz / (2.0 * " + widths + ".x) + " + offset};
    return GroundSpec("road",
                      "    float cover = texture2D(SAMPLER[0], PS_TEXCOORD).a;\n"
                      "    gl_FragColor = vec4(texture2D(SAMPLER[1], PS_NOISECOORD).rgb * cover, cover);\n",
                      place);
}

}  // namespace animarchive
