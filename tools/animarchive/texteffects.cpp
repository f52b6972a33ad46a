// The effects of interface quads, text and debug drawing. Colours leave them premultiplied by
// their alpha, as blend mode 3 expects.
#include "tools/animarchive/qshwriter.h"

namespace animarchive {

namespace {

// POSITION, TEXCOORD0 and DIFFUSE placed by "matrixpvw": the sprite batch's vertices, or the
// developer UI's, whose positions are two-dimensional.
EffectSpec InterfaceSpec(const std::string& name, int samplers, const std::string& colour, bool flat = false) {
    EffectSpec spec;
    spec.name = name;
    spec.parameters = {{"matrixpvw", "", kEffectMatrix4, 1, {}},
                       {"SAMPLER", "", kEffectSampler2D, static_cast<uint32_t>(samplers), {}}};
    spec.vertexSource =
        std::string("uniform mat4 matrixpvw;\n") + (flat ? "attribute vec2 POSITION;\n" : "attribute vec3 POSITION;\n") +
        "attribute vec2 TEXCOORD0;\n"
        "attribute vec4 DIFFUSE;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec4 PS_COLOUR;\n"
        "void main() {\n" +
        (flat ? "    gl_Position = matrixpvw * vec4(POSITION, 0.0, 1.0);\n"
              : "    gl_Position = matrixpvw * vec4(POSITION, 1.0);\n") +
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "    PS_COLOUR = vec4(DIFFUSE.rgb * DIFFUSE.a, DIFFUSE.a);\n"
        "}\n";
    spec.pixelSource = "precision mediump float;\nuniform sampler2D SAMPLER[" + std::to_string(samplers) +
                       "];\nvarying vec2 PS_TEXCOORD;\nvarying vec4 PS_COLOUR;\nvoid main() {\n" + colour + "}\n";
    spec.vertexParameters = {0};
    spec.pixelParameters = {1};
    return spec;
}

// The text vertex: POSITION, DIFFUSE, TEXCOORD0 and the channel mask at TEXCOORD1, placed by the
// matrix set and the text's world matrix.
EffectSpec FontSpec(const std::string& name, const std::string& coverage) {
    EffectSpec spec;
    spec.name = name;
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}},
                       {"SAMPLER", "", kEffectSampler2D, 1, {}}};
    spec.vertexSource =
        "uniform mat4 matrixp;\n"
        "uniform mat4 matrixv;\n"
        "uniform mat4 matrixw;\n"
        "attribute vec3 POSITION;\n"
        "attribute vec4 DIFFUSE;\n"
        "attribute vec2 TEXCOORD0;\n"
        "attribute vec4 TEXCOORD1;\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec4 PS_COLOUR;\n"
        "varying vec4 PS_MASK;\n"
        "void main() {\n"
        "    gl_Position = matrixp * matrixv * matrixw * vec4(POSITION, 1.0);\n"
        "    PS_TEXCOORD = TEXCOORD0;\n"
        "    PS_COLOUR = DIFFUSE;\n"
        "    PS_MASK = TEXCOORD1;\n"
        "}\n";
    spec.pixelSource =
        "precision mediump float;\n"
        "uniform sampler2D SAMPLER[1];\n"
        "varying vec2 PS_TEXCOORD;\n"
        "varying vec4 PS_COLOUR;\n"
        "varying vec4 PS_MASK;\n"
        "void main() {\n"
        "    vec4 texel = texture2D(SAMPLER[0], PS_TEXCOORD);\n" +
        coverage + "}\n";
    spec.vertexParameters = {0, 1, 2};
    spec.pixelParameters = {3};
    return spec;
}

// Lines (POSITION, DIFFUSE) or textured triangles (with TEXCOORD0) of the debug layers.
EffectSpec DebugSpec(const std::string& name, bool textured) {
    EffectSpec spec;
    spec.name = name;
    spec.parameters = {{"matrixp", "", kEffectMatrix4, 1, {}},
                       {"matrixv", "", kEffectMatrix4, 1, {}},
                       {"matrixw", "", kEffectMatrix4, 1, {}}};
    if (textured) spec.parameters.push_back({"SAMPLER", "", kEffectSampler2D, 1, {}});
    const std::string uv = textured ? "attribute vec2 TEXCOORD0;\nvarying vec2 PS_TEXCOORD;\n" : "";
    spec.vertexSource = "uniform mat4 matrixp;\nuniform mat4 matrixv;\nuniform mat4 matrixw;\n"
                        "attribute vec3 POSITION;\nattribute vec4 DIFFUSE;\nvarying vec4 PS_COLOUR;\n" +
                        uv +
                        "void main() {\n"
                        "    gl_Position = matrixp * matrixv * matrixw * vec4(POSITION, 1.0);\n"
                        "    PS_COLOUR = vec4(DIFFUSE.rgb * DIFFUSE.a, DIFFUSE.a);\n" +
                        (textured ? "    PS_TEXCOORD = TEXCOORD0;\n" : "") + "}\n";
    spec.pixelSource = "precision mediump float;\nvarying vec4 PS_COLOUR;\n" +
                       (textured ? "uniform sampler2D SAMPLER[1];\nvarying vec2 PS_TEXCOORD;\n"
                                   "void main() { gl_FragColor = PS_COLOUR * texture2D(SAMPLER[0], PS_TEXCOORD).a; }\n"
                                 : std::string("void main() { gl_FragColor = PS_COLOUR; }\n"));
    spec.vertexParameters = {0, 1, 2};
    if (textured) spec.pixelParameters = {3};
    return spec;
}

}  // namespace

const std::vector<std::string>& TextEffectNames() {
    static const std::vector<std::string> kNames = {"ui",   "ui_yuv",      "ui_anim",
                                                    "ui_anim_holo", "font", "font_packed",
                                                    "font_packed_outline", "debug_line", "debug_tri",
                                                    "imgui"};
    return kNames;
}

bool EncodeTextEffect(const std::string& name, std::vector<uint8_t>& bytes) {
    EffectSpec spec;
    if (name == "ui") {
        spec = InterfaceSpec(name, 1, "    gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD) * PS_COLOUR;\n");
    } else if (name == "ui_yuv") {
        // Movie planes: luma at stage 0, the two chroma planes at stages 1 and 2 (BT.601). The
        // planes are one-channel alpha textures: their bytes sample as alpha.
        spec = InterfaceSpec(name, 3,
                             "    float y = texture2D(SAMPLER[0], PS_TEXCOORD).a - 0.0625;\n"
                             "    float u = texture2D(SAMPLER[1], PS_TEXCOORD).a - 0.5;\n"
                             "    float v = texture2D(SAMPLER[2], PS_TEXCOORD).a - 0.5;\n"
                             "    vec3 rgb = vec3(1.164 * y + 1.596 * v, 1.164 * y - 0.392 * u - 0.813 * v,\n"
                             "                    1.164 * y + 2.017 * u);\n"
                             "    gl_FragColor = vec4(clamp(rgb, 0.0, 1.0), 1.0) * PS_COLOUR;\n");
    } else if (name == "ui_anim" || name == "ui_anim_holo") {
        spec = AnimEffectSpec(name);
    } else if (name == "font") {
        // Glyphs in colour: the texel tinted by the text colour.
        spec = FontSpec(name,
                        "    vec4 c = texel * PS_COLOUR;\n"
                        "    gl_FragColor = vec4(c.rgb * c.a, c.a);\n");
    } else if (name == "font_packed") {
        // One glyph per channel: coverage is the masked channel.
        spec = FontSpec(name,
                        "    float a = dot(texel, PS_MASK) * PS_COLOUR.a;\n"
                        "    gl_FragColor = vec4(PS_COLOUR.rgb * a, a);\n");
    } else if (name == "font_packed_outline") {
        // Below one half the channel is outline (black), above it the glyph.
        spec = FontSpec(name,
                        "    float value = dot(texel, PS_MASK);\n"
                        "    float a = clamp(value * 2.0, 0.0, 1.0) * PS_COLOUR.a;\n"
                        "    float fill = clamp(value * 2.0 - 1.0, 0.0, 1.0);\n"
                        "    gl_FragColor = vec4(PS_COLOUR.rgb * fill * a, a);\n");
    } else if (name == "imgui") {
        // The developer UI: textures premultiplied like the interface's (its font atlas too).
        spec = InterfaceSpec(name, 1, "    gl_FragColor = texture2D(SAMPLER[0], PS_TEXCOORD) * PS_COLOUR;\n", true);
    } else if (name == "debug_line" || name == "debug_tri") {
        spec = DebugSpec(name, name == "debug_tri");
    } else {
        return false;
    }
    bytes = EncodeEffect(spec);
    return true;
}

}  // namespace animarchive
