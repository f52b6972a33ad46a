#pragma once
// An effect made from two GLSL sources, for tests that draw on the OpenGL ES 2 device: vertex
// attributes bound to the engine's fixed locations by name ("POSITION", "TEXCOORD0".., "DIFFUSE"
// ...), the attribute mask read back from the linked program, and the named shader constants it
// lists uploaded as uniforms of the same name whenever their top value's stamp changes.
#include <cstdint>
#include <string>
#include <vector>

#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/hweffect.h"

namespace testsupport {

class GLSLEffect : public HWEffect {
public:
    // constants: names of shader constants of 1, 4 or 16 floats the program reads as uniforms.
    GLSLEffect(std::string vertexSource, std::string fragmentSource, std::vector<std::string> constants);
    ~GLSLEffect() override;

    bool Initialize() override;
    void Apply(Renderer& renderer, ShaderConstantSet& constants, RenderState& state) override;
    uint32_t GetAttributeMask() const override { return mAttributeMask; }

    GLuint Program() const { return mProgram; }
    const std::string& BuildLog() const { return mBuildLog; }

private:
    struct Uniform {
        std::string name;
        uint32_t hash;
        GLint location;
        uint32_t stamp;
        bool uploaded;
    };

    GLuint Compile(GLenum type, const std::string& source);

    std::string mVertexSource, mFragmentSource;
    std::vector<Uniform> mUniforms;
    GLuint mProgram = 0;
    uint32_t mAttributeMask = 0;
    std::string mBuildLog;
};

// A position (float3) and a colour (normalised bytes) per vertex, drawn with "matrixw".
extern const char* const kColourVertexShader;
extern const char* const kColourFragmentShader;

}  // namespace testsupport
