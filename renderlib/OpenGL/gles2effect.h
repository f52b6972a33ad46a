#pragma once
// The OpenGL ES 2 device's effect: one GL program built from an effect file (renderlib/qshfile.h)
// with its parameter table. Initialising compiles both shaders, binds the vertex attributes to the
// engine's fixed locations by name ("POSITION" 0, "TEXCOORD0".."TEXCOORD7" 1-8, "NORMAL" 9,
// "DIFFUSE" 10, "SPECULAR" 11, "BLEND_WEIGHT" 12, "BLEND_INDEX" 13), links, reads which attributes
// the program uses, finds each used parameter's uniform and ties sampler element i ("name[i]") to
// texture stage i. Applying makes the program current when another one is, then uploads each used
// value parameter whose shader constant (of the same name) has a new top value since it last
// uploaded it.
//
// Render thread only (initialising directly or through the renderer's queued command).
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "renderlib/OpenGL/glfunctions.h"
#include "renderlib/hweffect.h"

struct QshFile;
struct QshStage;

class GLES2Effect : public HWEffect {
public:
    static constexpr int kNumAttributes = 14;
    static const char* const kAttributeNames[kNumAttributes];

    // Reads the file through the file layer; a missing one is reported and fails to initialise.
    explicit GLES2Effect(const char* fileName);
    // Deletes the program and both shaders.
    ~GLES2Effect() override;

    bool Initialize() override;
    void Apply(Renderer& renderer, ShaderConstantSet& constants, RenderState& state) override;
    uint32_t GetAttributeMask() const override { return mAttributeMask; }

    GLuint GetProgram() const { return mProgram; }
    const std::string& GetEffectName() const { return mEffectName; }
    // The index of the parameter of that name hash (or second-name hash); -1 when there is none.
    int FindParameter(uint32_t nameHash) const;
    int FindParameterBySecondName(uint32_t nameHash) const;

private:
    static constexpr uint32_t kNeverUploaded = 0xFFFFFFFEu;

    struct Element {
        uint32_t nameHash = 0;
        uint32_t stamp = kNeverUploaded;
        GLint location = -1;
    };
    struct Parameter {
        uint32_t type = 0;
        uint32_t arraySize = 0;
        // One per sampler stage; a value parameter keeps element 0 only, the one Apply uploads.
        std::vector<Element> elements;
        bool uploads = false;
    };
    struct Stage {
        GLuint shader = 0;
        std::string name;
        std::vector<uint32_t> used;
    };

    bool CompileStage(Stage& stage, GLenum type, const QshStage& source);
    bool Link();
    void ReadAttributeMask();
    void BindStage(Stage& stage, const QshFile& file);
    void UploadStage(const Stage& stage, ShaderConstantSet& constants);
    // floats: what the constant holds; a parameter reading more is not uploaded.
    void Upload(const Parameter& parameter, GLint location, const float* values, uint32_t floats);

    Stage mVertex;
    Stage mPixel;
    GLuint mProgram = 0;
    uint32_t mAttributeMask = 0;
    std::unordered_map<uint32_t, int> mBySecondName;
    std::unordered_map<uint32_t, int> mByName;
    std::vector<Parameter> mParameters;
    std::vector<std::pair<std::string, std::string>> mParameterNames;
    std::string mEffectName;
};
