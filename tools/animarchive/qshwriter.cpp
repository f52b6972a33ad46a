/*
 * Describes shader effects as plain data and turns them into the byte layout of an effect file.
 * The spec builders fill an EffectSpec with parameters, GLSL sources and index lists, and
 * EncodeEffect serialises it in one pass without checking that the parts agree. SampleEffectNames
 * decides which names can be encoded by name, and EncodeSampleEffect picks the builder for each.
 * The only state kept between calls is that list of names, built on first use.
 */
#include "tools/animarchive/qshwriter.h"

#include <algorithm>

#include "tools/animarchive/bytes.h"

namespace animarchive {

// The order of the writes is the file format: name, parameters, vertex shader, pixel shader, then
// the two index lists. Each list is preceded by its count, so a reader can step through without
// offsets.
std::vector<uint8_t> EncodeEffect(const EffectSpec& spec) {
    Bytes out;
    out.Text(spec.name);
    out.U32(static_cast<uint32_t>(spec.parameters.size()));
    for (const EffectParameter& parameter : spec.parameters) {
        out.Text(parameter.name);
        out.Text(parameter.secondName.empty() ? parameter.name : parameter.secondName);
        out.U32(parameter.type);
        out.U32(parameter.arraySize);
        // Samplers end here, with neither a default count nor values, even if the spec gives
        // defaults. A value type without defaults still writes a count of 0.
        if (parameter.type >= kEffectSampler2D) continue;
        out.U32(static_cast<uint32_t>(parameter.defaults.size()));
        for (float value : parameter.defaults) out.F32(value);
    }
    out.Text(spec.name + "_vs");
    // The extra character is the terminating NUL that c_str() guarantees, so it becomes part of
    // the text passed on.
    out.Text(std::string(spec.vertexSource.c_str(), spec.vertexSource.size() + 1));
    out.Text(spec.name + "_ps");
    out.Text(std::string(spec.pixelSource.c_str(), spec.pixelSource.size() + 1));
    // Vertex indices come first, then pixel indices. They are written as given, so each must be a
    // valid position in spec.parameters.
    for (const std::vector<uint32_t>* list : {&spec.vertexParameters, &spec.pixelParameters}) {
        out.U32(static_cast<uint32_t>(list->size()));
        for (uint32_t index : *list) out.U32(index);
    }
    return out.Take();
}

// The name alone chooses the variant: a leading "ui_" gives the interface program, anything else,
// even an empty name, the world one. Two world names such as "anim" and "anim_fade" therefore
// differ only in the names written, not in their shaders.
EffectSpec AnimEffectSpec(const std::string& name) {
    // Interface figures come with "matrixpvw" of their own; world figures are placed by the
    // element's "matrixw" under the camera's set and lit by the light map (stage 3, over the
    // ground the camera sees: LIGHTMAP_WORLD_EXTENTS maps world x, z to 0..1).
    const bool world = name.rfind("ui_", 0) != 0;
    EffectSpec spec;
    spec.name = name;
    if (world) {
        spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                           {"matrixv", "", kEffectMatrix4, 1, {}},
                           {"matrixw", "", kEffectMatrix4, 1, {}},
                           {"LIGHTMAP_WORLD_EXTENTS", "", kEffectFloat4, 1, {0, 0, 0, 0}},
                           {"SAMPLER", "", kEffectSampler2D, 6, {}}};
        // The extents hold an origin in xy and a scale in zw. With origin -50 and scale 0.01,
        // world x 0 maps to 0.5. The default of all zeros maps every point to 0, so real extents
        // have to be set before drawing.
        spec.vertexSource =
            "uniform mat4 matrixp;\n"
            "uniform mat4 matrixv;\n"
            "uniform mat4 matrixw;\n"
            "uniform vec4 LIGHTMAP_WORLD_EXTENTS;\n"
            "attribute vec4 POSITION;\n"
            "varying vec2 PS_TEXCOORD;\n"
            "varying vec2 PS_LIGHTCOORD;\n"
            "void main() {\n"
            "    vec4 world = matrixw * vec4(POSITION.xy, 0.0, 1.0);\n"
            "    gl_Position = matrixp * matrixv * world;\n"
            "    PS_TEXCOORD = POSITION.zw;\n"
            "    PS_LIGHTCOORD = (world.xz - LIGHTMAP_WORLD_EXTENTS.xy) * LIGHTMAP_WORLD_EXTENTS.zw;\n"
            "}\n";
        // These are positions in the list above, so reordering the parameters means changing them
        // too. The six samplers are one array parameter and take the single index 4.
        spec.vertexParameters = {0, 1, 2, 3};
        spec.pixelParameters = {4};
    } else {
        spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}}, {"SAMPLER", "", kEffectSampler2D, 6, {}}};
        spec.vertexSource =
            "uniform mat4 matrixpvw;\n"
            "attribute vec4 POSITION;\n"
            "varying vec2 PS_TEXCOORD;\n"
            "void main() {\n"
            "    gl_Position = matrixpvw * vec4(POSITION.xy, 0.0, 1.0);\n"
            "    PS_TEXCOORD = POSITION.zw;\n"
            "}\n";
        spec.vertexParameters = {0};
        spec.pixelParameters = {1};
    }
    // Atlases 0, 1 and 2 sit at u 0-1, 2-3 and 4-5 and are bound to stages 0, 1 and 5. Stages 2
    // to 4 are sampled on a branch no build reaches, so that every element of the array is live.
    const std::string lit = world ? "    gl_FragColor.rgb *= texture2D(SAMPLER[3], PS_LIGHTCOORD).rgb;\n" : "";
    // The limits 1.5, 3.5 and 5.5 fall in the gaps between the atlases' ranges. A u of 2.25 takes
    // the second branch and samples stage 1 at 0.25. The light multiplies rgb only and leaves
    // alpha as sampled. The std::string around the conditional is needed because two string
    // literals' pointers cannot be added.
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[6];\n"
        "varying vec2 PS_TEXCOORD;\n" +
        std::string(world ? "varying vec2 PS_LIGHTCOORD;\n" : "") +
        "void main() {\n"
        "    vec2 uv = PS_TEXCOORD;\n"
        "    if (uv.x < 1.5) gl_FragColor = texture2D(SAMPLER[0], uv);\n"
        "    else if (uv.x < 3.5) gl_FragColor = texture2D(SAMPLER[1], uv - vec2(2.0, 0.0));\n"
        "    else if (uv.x < 5.5) gl_FragColor = texture2D(SAMPLER[5], uv - vec2(4.0, 0.0));\n"
        "    else gl_FragColor = texture2D(SAMPLER[2], uv) + texture2D(SAMPLER[3], uv) + texture2D(SAMPLER[4], uv);\n" +
        lit + "}\n";
    return spec;
}

std::vector<uint8_t> EncodeAnimEffect(const std::string& name) { return EncodeEffect(AnimEffectSpec(name)); }

EffectSpec ColourEffectSpec() {
    EffectSpec spec;
    spec.name = "colour";
    spec.parameters = {{"matrixw", "", kEffectMatrix4, 1, {}}};
    spec.vertexSource =
        "attribute vec3 POSITION;\n"
        "attribute vec4 DIFFUSE;\n"
        "uniform mat4 matrixw;\n"
        "varying vec4 colour;\n"
        "void main() {\n"
        "    colour = DIFFUSE;\n"
        "    gl_Position = matrixw * vec4(POSITION, 1.0);\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "varying vec4 colour;\n"
        "void main() { gl_FragColor = colour; }\n";
    // Only the vertex shader reads a parameter. The pixel list stays empty and is written as a
    // count of 0.
    spec.vertexParameters = {0};
    return spec;
}

// The list is built once, on the first call, and the returned reference stays valid afterwards.
const std::vector<std::string>& SampleEffectNames() {
    static const std::vector<std::string> kNames = [] {
        std::vector<std::string> names = {"anim",         "anim_bloom", "anim_bloom_haunted", "anim_fade",
                                          "anim_fade_haunted", "anim_haunted", "anim_holo", "shade", "splat",
                                          "particle",     "lighting",   "render_depth",       "sprite",
                                          "postprocess_none", "minimap", "minimapblend",
                                          "blendoceantexture", "ocean_combined", "ocean", "minimapocean",
                                          "ground",       "ground_overlay", "ground_underground", "ground_lights",
                                          "waterfall2",   "creep",          "road"};
        names.insert(names.end(), TextEffectNames().begin(), TextEffectNames().end());
        return names;
    }();
    return kNames;
}

// An unknown name returns false and leaves bytes untouched. This check must come first, since the
// last branch below would encode any name at all.
bool EncodeSampleEffect(const std::string& name, std::vector<uint8_t>& bytes) {
    const std::vector<std::string>& names = SampleEffectNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) return false;
    // Text effects are tried before the chain, because their names are in the list too and would
    // otherwise end up in the animation branch.
    if (EncodeTextEffect(name, bytes)) return true;
    // The comparisons are exact, so "ground" does not catch "ground_lights" and the order of the
    // branches is free. A name added to the list needs its own branch here, or it is written as an
    // animation effect without any error.
    if (name == "splat")
        bytes = EncodeEffect(SplatEffectSpec());
    else if (name == "shade")
        bytes = EncodeEffect(ShadeEffectSpec());
    else if (name == "particle")
        bytes = EncodeEffect(ParticleEffectSpec());
    else if (name == "lighting")
        bytes = EncodeEffect(LightingEffectSpec());
    else if (name == "render_depth")
        bytes = EncodeEffect(RenderDepthEffectSpec());
    else if (name == "sprite")
        bytes = EncodeEffect(SpriteEffectSpec());
    else if (name == "postprocess_none")
        bytes = EncodeEffect(PostProcessNoneEffectSpec());
    else if (name == "minimap")
        bytes = EncodeEffect(MinimapEffectSpec());
    else if (name == "minimapblend")
        bytes = EncodeEffect(MinimapBlendEffectSpec());
    else if (name == "blendoceantexture")
        bytes = EncodeEffect(BlendOceanTextureEffectSpec());
    else if (name == "ocean_combined")
        bytes = EncodeEffect(OceanCombinedEffectSpec());
    else if (name == "ocean")
        bytes = EncodeEffect(OceanEffectSpec());
    else if (name == "minimapocean")
        bytes = EncodeEffect(MinimapOceanEffectSpec());
    else if (name == "ground")
        bytes = EncodeEffect(GroundEffectSpec());
    else if (name == "ground_overlay")
        bytes = EncodeEffect(GroundOverlayEffectSpec());
    else if (name == "ground_underground")
        bytes = EncodeEffect(GroundUndergroundEffectSpec());
    else if (name == "ground_lights")
        bytes = EncodeEffect(GroundLightsEffectSpec());
    else if (name == "waterfall2")
        bytes = EncodeEffect(Waterfall2EffectSpec());
    else if (name == "creep")
        bytes = EncodeEffect(CreepEffectSpec());
    else if (name == "road")
        bytes = EncodeEffect(RoadEffectSpec());
    else  // every animation effect draws with the one program
        bytes = EncodeAnimEffect(name);
    return true;
}

}  // namespace animarchive
