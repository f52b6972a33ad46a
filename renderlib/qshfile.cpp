/*
 * Parses an effect file front to back into a QshFile, checking each part before the next is read.
 * QshReader wraps the binary stream and its methods return false on a fault, which stops the chain
 * in ReadQshFile; the reason travels out through Error(). The order is fixed by the format, and
 * the parameter table has to come first because the stage lists are checked against its size.
 */
#include "renderlib/qshfile.h"

#include <climits>

#include "renderlib/shaderparameterutil.h"
#include "util/binarystream.h"

namespace {

// Reads the file's parts in order; the first fault ends the read with its reason.
class QshReader {
public:
    QshReader(const uint8_t* data, size_t size) : mIn(static_cast<int32_t>(size), data) {}

    // Returns false so that a caller can record the reason and leave in one statement. A later
    // reason never replaces the first.
    bool Fail(std::string reason) {
        if (mError.empty()) mError = std::move(reason);
        return false;
    }
    const std::string& Error() const { return mError; }

    bool Number(uint32_t& value, const char* what) {
        mIn.ReadUInt32(value);
        return !mIn.Failed() || Fail(std::string(what) + " runs past the end");
    }
    bool Text(std::string& value, const char* what) {
        mIn.ReadString(value);
        return !mIn.Failed() || Fail(std::string(what) + " runs past the end");
    }
    // count items of at least itemSize bytes each must still fit.
    bool Count(uint32_t& count, uint32_t itemSize, const char* what) {
        if (!Number(count, what)) return false;
        // Dividing the bytes left avoids a product that could wrap: with 100 bytes left and
        // 16-byte items, 6 pass and 7 fail.
        if (count <= mIn.GetBytesLeft() / itemSize) return true;
        return Fail(std::string(what) + " counts more than the file holds");
    }

    bool Parameter(QshParameter& parameter, uint32_t index) {
        const std::string at = "parameter " + std::to_string(index);
        if (!Text(parameter.name, at.c_str()) || !Text(parameter.secondName, at.c_str()) ||
            !Number(parameter.type, at.c_str()) || !Number(parameter.arraySize, at.c_str()))
            return false;
        if (!ShaderParameterUtil::IsKnownType(parameter.type))
            return Fail(at + " has the unknown type " + std::to_string(parameter.type));
        // Samplers carry no default block in the file, so returning here leaves the reader at the
        // next parameter.
        if (ShaderParameterUtil::IsSampler(parameter.type)) {
            if (parameter.arraySize > QshFile::kMaxSamplerElements)
                return Fail(at + " samples " + std::to_string(parameter.arraySize) + " textures, above " +
                            std::to_string(QshFile::kMaxSamplerElements));
            return true;
        }
        uint32_t values = 0;
        if (!Count(values, 4, at.c_str())) return false;
        // Widened to 64 bits before multiplying, because the array size comes unchecked from the
        // file. A type of 4 rows and 4 columns with array size 2 has room for 32 values; fewer are
        // accepted, 33 are not.
        const uint64_t room = uint64_t{ShaderParameterUtil::GetNumRows(parameter.type)} *
                              ShaderParameterUtil::GetNumColumns(parameter.type) * parameter.arraySize;
        if (values > room) return Fail(at + " has more default values than elements");
        // The defaults must still be consumed, or the next parameter would be read from the middle
        // of them. Count has already limited this allocation to the bytes left.
        std::vector<uint8_t> skipped(size_t{values} * 4);
        mIn.ReadBytes(static_cast<uint32_t>(skipped.size()), skipped.data());
        return true;
    }

    bool Stage(QshStage& stage, const char* what) {
        std::string source;
        if (!Text(stage.name, what) || !Text(source, what)) return false;
        // Without a NUL, find gives npos and the whole text is kept.
        stage.source = source.substr(0, source.find('\0'));
        return true;
    }

    bool StageList(QshStage& stage, size_t parameters, const char* what) {
        uint32_t count = 0;
        if (!Count(count, 4, what)) return false;
        // Bounded by Count: each index takes 4 bytes of the file.
        stage.parameters.resize(count);
        for (uint32_t& index : stage.parameters) {
            if (!Number(index, what)) return false;
            if (index >= parameters)
                return Fail(std::string(what) + " names parameter " + std::to_string(index) + " of " +
                            std::to_string(parameters));
        }
        return true;
    }

private:
    BinaryReader mIn;
    std::string mError;
};

}  // namespace

bool ReadQshFile(const uint8_t* data, size_t size, QshFile& file, std::string& error) {
    // Drops whatever the caller's object held; a failure further down resets it again, so no
    // half-read effect is handed back.
    file = QshFile{};
    // The reader takes its size as int32_t, so a larger one must be refused before the cast.
    if (size > static_cast<size_t>(INT32_MAX)) {
        error = "the file is too large";
        return false;
    }
    QshReader in(data, size);
    uint32_t count = 0;
    // A parameter takes at least its two lengths, its type and its size.
    bool ok = in.Text(file.effectName, "the effect name") && in.Count(count, 16, "the parameter table");
    if (ok) file.parameters.resize(count);
    for (uint32_t i = 0; ok && i < count; ++i) ok = in.Parameter(file.parameters[i], i);
    ok = ok && in.Stage(file.vertex, "the vertex shader") && in.Stage(file.pixel, "the pixel shader") &&
         in.StageList(file.vertex, count, "the vertex shader's parameter list") &&
         in.StageList(file.pixel, count, "the pixel shader's parameter list");
    if (ok) return true;
    error = in.Error();
    file = QshFile{};
    return false;
}
