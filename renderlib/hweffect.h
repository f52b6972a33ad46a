#pragma once
// An effect: what the device applies before a draw (its program with the parameters that changed
// since it last uploaded them) and the attribute mask that says which vertex attributes its
// program reads. This base keeps the raw bytes of the effect file it was loaded from and applies
// nothing: it is the effect of a device without programs (the dedicated server), and the base of
// the device's own effects.
#include <cstdint>
#include <string>
#include <vector>

struct RenderState;
class Renderer;
class ShaderConstantSet;

class HWEffect {
public:
    // An effect made in code: no file behind it.
    HWEffect() = default;
    // Reads the whole file through the file layer; a missing or refused file leaves the effect
    // without raw data (reported when reportMissing is set).
    HWEffect(const char* fileName, bool reportMissing);
    virtual ~HWEffect() = default;
    HWEffect(const HWEffect&) = delete;
    HWEffect& operator=(const HWEffect&) = delete;

    // Builds the device program (render thread). The base has none to build: it succeeds when
    // its file was read, and an effect without one has failed.
    virtual bool Initialize();
    // Makes the program current unless it already is, then uploads the changed parameters.
    virtual void Apply(Renderer& renderer, ShaderConstantSet& constants, RenderState& state) {}
    // Bit n set when the program reads attribute location n.
    virtual uint32_t GetAttributeMask() const { return 0; }

    bool HasFailed() const { return mFailed; }
    const std::string& GetFileName() const { return mFileName; }
    const std::vector<uint8_t>& GetRawData() const { return mRawData; }

protected:
    std::string mFileName;
    std::vector<uint8_t> mRawData;
    bool mFailed = false;
};
