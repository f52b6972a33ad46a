#pragma once
// Writes effect files (.qsh, renderlib/qshfile.h) for the sample data, tests and benchmarks: any
// effect described by an EffectSpec, and the engine's own effects, whose GLSL ES 1.00 sources
// live here. data/shaders holds the files these write (the tests compare them).
#include <cstdint>
#include <string>
#include <vector>

namespace animarchive {

// Parameter type codes as effect files number them.
enum EffectType : uint32_t {
    kEffectFloat = 0,
    kEffectFloat2 = 2,
    kEffectFloat3 = 3,
    kEffectFloat4 = 4,
    kEffectMatrix2 = 10,
    kEffectMatrix3 = 15,
    kEffectMatrix4 = 20,
    kEffectSampler2D = 42,
};

struct EffectParameter {
    std::string name;
    std::string secondName;  // the name when empty
    uint32_t type = kEffectFloat4;
    uint32_t arraySize = 1;
    std::vector<float> defaults;  // written for value types only
};

struct EffectSpec {
    std::string name;
    std::vector<EffectParameter> parameters;
    std::string vertexSource;  // written with its NUL
    std::string pixelSource;
    std::vector<uint32_t> vertexParameters;  // indices into parameters
    std::vector<uint32_t> pixelParameters;
};

std::vector<uint8_t> EncodeEffect(const EffectSpec& spec);

// The effect of animated figures, named name: one vertex of four floats (x, y, u + 2 * atlas, v)
// at POSITION, placed by "matrixpvw", coloured from the atlas of texture stage 0, 1 or 5 that its
// u selects.
EffectSpec AnimEffectSpec(const std::string& name);
std::vector<uint8_t> EncodeAnimEffect(const std::string& name);

// Flat colour: a position (float3) and a colour (DIFFUSE) per vertex, placed by "matrixw".
EffectSpec ColourEffectSpec();

// Blob shadows ("splat"): world positions (float3) and TEXCOORD0 (float2) through "matrixp" and
// "matrixv", coloured by the texture of stage 0.
EffectSpec SplatEffectSpec();
// Canopy shades ("shade"): the same vertices placed by "matrixw" too, drawn into the light buffer
// as "AMBIENTLIGHT" less "SHADESTRENGTH", covering as the alpha of the texture of stage 0.
EffectSpec ShadeEffectSpec();
// Particles ("particle"): world positions (float3), TEXCOORD0 (two or three floats) and a colour
// (DIFFUSE) placed by "matrixpvw", the texture of stage 0 times the colour.
EffectSpec ParticleEffectSpec();

// The game's pass effects (passeffects.cpp): lights into the light buffer ("lighting"), the depth
// pre-pass ("render_depth"), the overlay's sprites ("sprite") and the post processor's
// pass-through ("postprocess_none").
EffectSpec LightingEffectSpec();
EffectSpec RenderDepthEffectSpec();
EffectSpec SpriteEffectSpec();
EffectSpec PostProcessNoneEffectSpec();

// The minimap's effects (mapeffects.cpp): ground and roads into its ground picture ("minimap")
// and the fog of remembered and current ground ("minimapblend").
EffectSpec MinimapEffectSpec();
EffectSpec MinimapBlendEffectSpec();

// The engine pushes the ocean's constants by hash only; these names of our own hash to them (the
// suffixes make the hashes come out right). Layer k and edges 0/1, 2/3 differ in one digit.
inline constexpr const char* kOceanTextureTransform = "ocean_texture_transform_bhdwqz5";
inline constexpr const char* kOceanBlendAmount = "ocean_blend_amount_kso9o7k";
inline constexpr const char* kOceanNoiseLayers[3] = {"ocean_noise_layer0dckbv2n", "ocean_noise_layer1dckbv2n",
                                                     "ocean_noise_layer2dckbv2n"};
// Shore line 0 colour and params, shore line 1 colour and params, shadow colour and params, fade
// params, noise params: the order of the map's minimap-ocean setters.
inline constexpr const char* kMinimapOceanEdges[8] = {
    "minimap_edge_colour_d9ini5m0",   "minimap_edge_params_apic5a30",  "minimap_edge_colour_d9ini5m1",
    "minimap_edge_params_apic5a31",   "minimap_shadow_colour_acni74s", "minimap_shadow_params_a3sy20h",
    "minimap_fade_params_c8kpyre",    "minimap_noise_params_arwqw8x"};

// The world map's effects (terraineffects.cpp): its ground layers ("ground"), their overlay
// ("ground_overlay"), the walls under the ground's edge ("ground_underground"), the ground's share
// of the light buffer ("ground_lights"), the waterfalls ("waterfall2") and the ground creep
// ("creep").
EffectSpec GroundEffectSpec();
EffectSpec GroundOverlayEffectSpec();
EffectSpec GroundUndergroundEffectSpec();
EffectSpec GroundLightsEffectSpec();
EffectSpec Waterfall2EffectSpec();
EffectSpec CreepEffectSpec();
EffectSpec RoadEffectSpec();
// The road manager pushes its two constants by hash only; these names of our own hash to them.
inline constexpr const char* kRoadWidths = "road_widths_ab6xv9a";
inline constexpr const char* kRoadUVOffset = "road_uv_offset_d46lybm";

// The ocean's effects (oceaneffects.cpp): the blend of the secondary colours
// ("blendoceantexture"), the screen-space ocean texture ("ocean_combined"), the ocean tiles
// ("ocean") and the minimap's water ("minimapocean").
EffectSpec BlendOceanTextureEffectSpec();
EffectSpec OceanCombinedEffectSpec();
EffectSpec OceanEffectSpec();
EffectSpec MinimapOceanEffectSpec();

// The effects of interface quads, fonts and debug drawing (texteffects.cpp), by name.
const std::vector<std::string>& TextEffectNames();
bool EncodeTextEffect(const std::string& name, std::vector<uint8_t>& bytes);

// The effects of the sample data: data/shaders/<name>.qsh for each name.
const std::vector<std::string>& SampleEffectNames();
// The sample effect of that name; false for a name that is none.
bool EncodeSampleEffect(const std::string& name, std::vector<uint8_t>& bytes);

}  // namespace animarchive
