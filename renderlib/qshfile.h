#pragma once
// Effect files (.qsh): the effect's name, its parameter table and the GLSL source of one vertex and
// one pixel shader, each with the list of parameters it uses. Little-endian; a text is a u32 byte
// length and that many bytes, a shader source the same with its terminating NUL inside.
//
//   text effect name, u32 N, N x {text name, text second name, u32 type, u32 array size,
//   [values only: u32 count C, C x f32 default]}, text vertex name, text vertex source,
//   text pixel name, text pixel source, u32 count + u32 indices (vertex), the same (pixel)
//
// Mods ship effects, so everything is checked before use: every length and count against the
// bytes left, every type against the table, the defaults against the parameter's size (they are
// skipped, never used), every index against the table, and sampler arrays against the eight
// texture stages.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct QshParameter {
    std::string name;        // the uniform's name, and the name of the shader constant feeding it
    std::string secondName;  // kept only for look-ups
    uint32_t type = 0;       // ShaderParameterUtil's codes
    uint32_t arraySize = 0;  // elements
};

struct QshStage {
    std::string name;
    std::string source;               // up to its first NUL
    std::vector<uint32_t> parameters;  // indices into the parameter table
};

struct QshFile {
    static constexpr uint32_t kMaxSamplerElements = 8;

    std::string effectName;
    std::vector<QshParameter> parameters;
    QshStage vertex;
    QshStage pixel;
};

// False, with the reason in error, when the bytes are not a whole, consistent effect file.
bool ReadQshFile(const uint8_t* data, size_t size, QshFile& file, std::string& error);
