// Effect files (.qsh), which mods ship. Input: the file's bytes.
// Promises: a file that reads has only known types, sampler arrays within the eight stages and
// stage lists that index the parameter table; one that does not read leaves an empty record and a
// reason.
#include "fuzz_input.h"
#include "renderlib/qshfile.h"
#include "renderlib/shaderparameterutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QshFile file;
    std::string error;
    if (!ReadQshFile(data, size, file, error)) {
        FUZZ_CHECK(!error.empty());
        FUZZ_CHECK(file.parameters.empty() && file.vertex.parameters.empty() && file.pixel.parameters.empty());
        return 0;
    }
    for (const QshParameter& parameter : file.parameters) {
        FUZZ_CHECK(ShaderParameterUtil::IsKnownType(parameter.type));
        if (ShaderParameterUtil::IsSampler(parameter.type))
            FUZZ_CHECK(parameter.arraySize <= QshFile::kMaxSamplerElements);
    }
    for (const QshStage* stage : {&file.vertex, &file.pixel}) {
        FUZZ_CHECK(stage->source.find('\0') == std::string::npos);
        for (uint32_t index : stage->parameters) FUZZ_CHECK(index < file.parameters.size());
    }
    return 0;
}
