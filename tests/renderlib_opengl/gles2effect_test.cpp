// The OpenGL ES 2 effect over the recording table: what building, applying and uploading its
// parameters asks of GL, written as call logs, and the lines of each failure.
#include "renderlib/OpenGL/gles2effect.h"

#include <gtest/gtest.h>

#include <functional>

#include "renderlib/OpenGL/gles2device.h"
#include "renderlib/OpenGL/glrecorder.h"
#include "renderlib/effectmanager.h"
#include "renderlib/renderer.h"
#include "renderlib/shaderconstantset.h"
#include "support/file_layer_fixture.h"
#include "support/gl/gl_calls.h"
#include "tools/animarchive/qshwriter.h"
#include "util/hashedstring.h"

namespace {

using animarchive::EffectSpec;
using testsupport::Call;
using testsupport::Calls;
using testsupport::InOrder;

// An effect reading "params" (a float4 array of size 3 and one of size 0, a matrix used by both
// stages) and "tex" (two samplers).
EffectSpec Spec() {
    // The colour effect supplies whatever is not replaced here; the tests compare logs against
    // this name and these parameters.
    EffectSpec spec = animarchive::ColourEffectSpec();
    spec.name = "probe";
    spec.parameters = {{"matrixw", "", animarchive::kEffectMatrix4, 1, {}},
                       {"tints", "", animarchive::kEffectFloat4, 3, {}},
                       {"fog", "", animarchive::kEffectFloat4, 0, {}},
                       {"tex", "", animarchive::kEffectSampler2D, 2, {}}};
    // These are positions in the parameter list above. Position 0, the matrix, stands in both
    // stages, which lets a test see that it is uploaded once.
    spec.vertexParameters = {0, 1};
    spec.pixelParameters = {2, 3, 0};
    return spec;
}

class GLES2EffectTest : public testsupport::FileLayerTest {
protected:
    // Locations must be set before an effect is built, because building is when they are looked
    // up.
    void SetUp() override {
        FileLayerTest::SetUp();
        renderer.CreateResourceManagers();
        // The first letter makes the location, so the names need different ones: matrixw gets 109
        // + 20 = 129, tints 136 and fog 122, all clear of the sampler locations 40 and 41.
        for (const char* name : {"matrixw", "tints", "fog"}) gl.SetUniformLocation(name, 20 + *name);
        gl.SetUniformLocation("tex[0]", 40);
        gl.SetUniformLocation("tex[1]", 41);
        gl.SetAttribLocation("POSITION", 0);
        gl.SetAttribLocation("DIFFUSE", 10);
    }
    // An effect of the spec, initialised now (this is the render thread).
    std::unique_ptr<GLES2Effect> Build(const EffectSpec& spec, const char* file = "shaders/probe.qsh") {
        // The file has to be written before the effect is constructed, since a missing file is
        // already reported by the constructor. The result of Initialize is left unchecked so that
        // the failure cases can build through here too and look at HasFailed.
        const std::vector<uint8_t> bytes = animarchive::EncodeEffect(spec);
        WriteData(file, std::string(bytes.begin(), bytes.end()));
        auto effect = std::make_unique<GLES2Effect>(file);
        effect->Initialize();
        return effect;
    }
    // The count passed is in floats, not in vectors or matrices, so a float4 array of 3 needs 12
    // values.
    void Push(const char* name, std::vector<float> values) {
        renderer.PushShaderConstant(HashedString(name).GetHash(), static_cast<uint32_t>(values.size()),
                                    values.data());
    }
    // The selected handle decides whether the program is made current again: repeating 5 leaves it
    // alone, and passing 6 stands for a switch of effect.
    void Apply(GLES2Effect& effect, ResourceHandle selected = 5) {
        renderer.GetRenderState().mSelectedEffect = selected;
        effect.Apply(renderer, *renderer.GetShaderConstants(), renderer.GetRenderState());
    }

    // Declared before the renderer, so the recorder exists when the device is made and is
    // destroyed after it.
    GLRecorder gl;
    testsupport::AssertCounter asserts;
    Renderer renderer{std::make_unique<GLES2RenderDevice>()};
};

TEST_F(GLES2EffectTest, BuildingBindsTheFixedAttributesAndTiesSamplerElementsToStages) {
    std::unique_ptr<GLES2Effect> effect = Build(Spec());
    ASSERT_FALSE(effect->HasFailed());
    EXPECT_TRUE(effect->GetRawData().empty());
    EXPECT_EQ(effect->GetEffectName(), "probe");
    const GLuint program = effect->GetProgram();
    // The program is created first and the two shaders take the next two object names, hence
    // program + 1 for vertex and program + 2 for fragment. Source and compile calls are not part
    // of this list.
    Calls wanted = {Call("CreateProgram"), Call("CreateShader", GL_VERTEX_SHADER),
                    Call("CreateShader", GL_FRAGMENT_SHADER), Call("AttachShader", program, program + 1),
                    Call("AttachShader", program, program + 2)};
    // Attribute bindings take effect only at the next link, so all 14 must come before
    // LinkProgram.
    for (GLuint i = 0; i < 14; ++i) wanted.push_back(Call("BindAttribLocation", program, i, GLES2Effect::kAttributeNames[i]));
    // Uniform locations exist only after linking, and Uniform1i writes to the current program, so
    // the program is in use while samplers are tied: tex[0] to unit 0, tex[1] to unit 1.
    // Afterwards no program is left current.
    wanted.insert(wanted.end(), {Call("LinkProgram", program), Call("UseProgram", program),
                                 Call("GetUniformLocation", program, "matrixw"), Call("GetUniformLocation", program, "tints"),
                                 Call("GetUniformLocation", program, "fog"), Call("GetUniformLocation", program, "tex[0]"),
                                 Call("Uniform1i", 40, 0), Call("GetUniformLocation", program, "tex[1]"),
                                 Call("Uniform1i", 41, 1), Call("UseProgram", 0)});
    EXPECT_TRUE(InOrder(gl.Calls(), wanted));
    // Attributes the program reads, by their bound locations.
    EXPECT_EQ(effect->GetAttributeMask(), (1u << 0) | (1u << 10));
    // Lookup ignores case and returns the position in the parameter list, or -1 for an unknown
    // name.
    EXPECT_EQ(effect->FindParameter(HashedString("TINTS").GetHash()), 1);
    EXPECT_EQ(effect->FindParameterBySecondName(HashedString("tex").GetHash()), 3);
    EXPECT_EQ(effect->FindParameter(HashedString("missing").GetHash()), -1);
    EXPECT_EQ(asserts.Count(), 0u);
}

TEST_F(GLES2EffectTest, ApplyUploadsOnlyWhatChangedOnceForBothStagesAndSwitchesProgramOnlyOnChange) {
    std::unique_ptr<GLES2Effect> effect = Build(Spec());
    renderer.BeginFrame();
    const std::vector<float> matrix(16, 0.5f), tints(12, 0.25f), fog(4, 1.0f);
    Push("matrixw", matrix);
    Push("tints", tints);
    Push("fog", fog);
    // Drops the calls made while building, so that the exact comparisons below see Apply alone.
    gl.Clear();
    Apply(*effect);
    // Vertex parameters go first, then the pixel ones. The matrix is not sent again for the pixel
    // stage, and the samplers cause no call because their units were set at build time.
    EXPECT_EQ(gl.Take(), (Calls{Call("UseProgram", effect->GetProgram()),
                                Call("UniformMatrix4fv", 'm' + 20, 1, GL_FALSE, matrix.data()),
                                Call("Uniform4fv", 't' + 20, 3, tints.data()),  // array size 3
                                Call("Uniform4fv", 'f' + 20, 1, fog.data())}));  // size 0 counts 1
    Apply(*effect);
    EXPECT_EQ(gl.Take(), Calls{});  // same effect, same stamps
    Push("fog", fog);               // a new stamp, the same values
    Apply(*effect);
    EXPECT_EQ(gl.Take(), (Calls{Call("Uniform4fv", 'f' + 20, 1, fog.data())}));
    // Uniform values are kept by the program object, so switching back needs no upload while the
    // stamps are unchanged.
    Apply(*effect, 6);  // another effect selected: the program goes current again
    EXPECT_EQ(gl.Take(), (Calls{Call("UseProgram", effect->GetProgram())}));
    renderer.EndFrame();
}

TEST_F(GLES2EffectTest, ParametersThatCannotBeUploadedAreReportedAndSkipped) {
    EffectSpec spec = Spec();
    spec.parameters.push_back({"odd", "", 9, 1, {}});  // a value type without an upload
    spec.vertexParameters = {0, 1, 4};
    // With no pixel parameters, each upload counted below comes from the vertex stage.
    spec.pixelParameters = {};
    std::unique_ptr<GLES2Effect> effect = Build(spec);
    renderer.BeginFrame();
    Push("matrixw", std::vector<float>(16, 1.0f));
    // Three float4 elements need 12 floats; uploading from these 4 would read 8 past the end, so
    // the parameter has to be skipped whole.
    Push("tints", std::vector<float>(4, 1.0f));  // the effect reads 12
    Push("odd", std::vector<float>(4, 1.0f));
    gl.Clear();
    log.Clear();
    Apply(*effect);
    // The matrix still arrives: a parameter that is skipped does not stop the others.
    EXPECT_EQ(gl.CountOf("UniformMatrix4fv"), 1u);
    EXPECT_EQ(gl.CountOf("Uniform4fv"), 0u);
    EXPECT_TRUE(log.Contains("Effect probe reads 12 floats of a constant holding 4"));
    EXPECT_TRUE(log.Contains(" - Unhandled shader constant type"));
    renderer.EndFrame();

    // A frame without the constants ("matrixw" is one the frame start gives a value): each is
    // undefined, every draw.
    renderer.BeginFrame();
    log.Clear();
    // The counter runs through the whole test, so only the difference belongs to this draw: one
    // assert each for tints and odd.
    const uint64_t before = asserts.Count();
    Apply(*effect);
    EXPECT_EQ(log.Count("Shader uniform is undefined."), 2u);
    EXPECT_EQ(asserts.Count() - before, 2u);
    EXPECT_TRUE(log.Contains("src_data != NULL"));
    renderer.EndFrame();
}

TEST_F(GLES2EffectTest, UniformsWithoutALocationAreReported) {
    // GL answers -1 for a uniform it does not find, which the log shows unsigned as 0xFFFFFFFF.
    // This replaces the fixture's location and must precede the build.
    gl.SetUniformLocation("fog", -1);
    gl.SetUniformLocation("tex[1]", -1);
    std::unique_ptr<GLES2Effect> effect = Build(Spec());
    // A missing location is reported but does not fail the effect.
    EXPECT_FALSE(effect->HasFailed());
    EXPECT_TRUE(log.Contains("Shader(probe_ps), Param(fog) has GL index of 0xFFFFFFFF"));
    EXPECT_TRUE(log.Contains("Shader(probe_ps), Param(tex) Idx(1) has GL index of 0xFFFFFFFF"));
    EXPECT_EQ(log.Count("array_data.mHWHandle != 0xFFFFFFFF"), 2u);
}

TEST_F(GLES2EffectTest, FailuresLeaveTheEffectFailedWithTheirLines) {
    // Each case stops the build one step later than the one before, and names the following step
    // as absent: no fragment compile after a bad vertex shader, no link after a bad fragment
    // shader, no uniform lookup after a failed link.
    struct Case {
        const char* what;
        std::function<void(GLRecorder&)> arrange;
        std::vector<std::string> lines;
        const char* absent;  // a step that must not have run
    } cases[] = {
        {"vertex compile",
         [](GLRecorder& g) { g.FailCompile(GL_VERTEX_SHADER, "0:3: bad vertex"); },
         {"--- Error compiling shader probe_vs:\n0:3: bad vertex", "--- Source Code:\nattribute vec3 POSITION;"},
         "CompileShader(3)"},
        {"pixel compile",
         [](GLRecorder& g) { g.FailCompile(GL_FRAGMENT_SHADER, "0:1: bad pixel"); },
         {"--- Error compiling shader probe_ps:\n0:1: bad pixel", "--- Source Code:\nprecision mediump float;"},
         "LinkProgram"},
        {"link",
         [](GLRecorder& g) { g.FailLink("varyings differ"); },
         {"Compiled shader probe: varyings differ", "\tAttribute POSITION at 0", "\tAttribute DIFFUSE at 10"},
         "GetUniformLocation"},
    };
    for (const Case& c : cases) {
        // A fresh recorder for each case keeps an arranged failure from reaching the next one and
        // starts the call counts at zero. It is declared before the effect and so outlives it.
        GLRecorder local;
        local.SetAttribLocation("POSITION", 0);
        local.SetAttribLocation("DIFFUSE", 10);
        c.arrange(local);
        log.Clear();
        std::unique_ptr<GLES2Effect> effect = Build(Spec());
        EXPECT_TRUE(effect->HasFailed()) << c.what;
        for (const std::string& line : c.lines) EXPECT_TRUE(log.Contains(line)) << c.what << ": " << line;
        EXPECT_EQ(local.CountOf(c.absent), 0u) << c.what;
        // Only the link case lists three lines, and that count selects it here: a failed link logs
        // both attributes, a failed compile none. A third line added to a compile case would upset
        // this check.
        EXPECT_EQ(log.Count("\tAttribute "), c.lines.size() == 3 ? 2u : 0u) << c.what;
    }

    // A file that is no effect file, and one that is missing.
    log.Clear();
    WriteData("shaders/garbage.qsh", "not an effect");
    // Content is judged by Initialize, while a file that is not there is logged as soon as the
    // effect is constructed; Initialize returns false for both.
    GLES2Effect garbage("shaders/garbage.qsh");
    EXPECT_FALSE(garbage.Initialize());
    EXPECT_TRUE(log.Contains("Effect shaders/garbage.qsh is not a valid effect file: "));
    GLES2Effect missing("shaders/none.qsh");
    EXPECT_TRUE(log.Contains("ERROR: Missing Shader 'shaders/none.qsh'."));
    EXPECT_FALSE(missing.Initialize());
}

}  // namespace
