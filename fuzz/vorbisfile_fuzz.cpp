// Ogg Vorbis files (sound/*.ogg, which mods ship), decoded as the sound device decodes them:
// through the file layer's data folder, in buffers, once and then looping. Input: the file.
// Promises: an opened file has one or two channels and a playable rate; a read never gives more
// frames than asked and ends (0) or fails (-1) with a reason; a loop that decodes nothing ends.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "soundlib/OpenAL/vorbisdecoder.h"
#include "systemlib/filesystem/localfilesystem.h"
#include "systemlib/orvufile.h"

namespace {

// A data folder of its own, mounted once as "DEV".
const std::filesystem::path& DataFolder() {
    static const std::filesystem::path folder = [] {
        const std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("glr_vorbis_fuzz_" + std::to_string(::getpid()));
        std::filesystem::create_directories(path / "sound");
        OrvuFile::Initialize(OrvuFile::Settings{});
        auto* fs = new LocalFileSystem;
        OrvuFile::Mount(fs, ("DEV=" + path.string()).c_str(), false);
        std::atexit([] {
            OrvuFile::Shutdown();
            std::error_code ignored;
            std::filesystem::remove_all(DataFolder(), ignored);
        });
        return path;
    }();
    return folder;
}

// Decodes until the end, a failure or the frame budget.
void Decode(bool loop) {
    VorbisDecoder decoder;
    std::string error;
    if (!decoder.Open("sound/fuzz.ogg", error)) {
        FUZZ_CHECK(!error.empty());
        return;
    }
    FUZZ_CHECK(decoder.GetChannels() == 1 || decoder.GetChannels() == 2);
    FUZZ_CHECK(decoder.GetRate() >= 1000 && decoder.GetRate() <= 192000);
    constexpr long kFrames = 4096;
    std::vector<int16_t> samples(kFrames * 2);
    for (long total = 0; total < 48000 * 4;) {
        const long got = decoder.Read(samples.data(), kFrames, loop, error);
        if (got < 0) {
            FUZZ_CHECK(!error.empty());
            return;
        }
        FUZZ_CHECK(got <= kFrames);
        if (got == 0) return;
        total += got;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::ofstream file(DataFolder() / "sound" / "fuzz.ogg", std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    Decode(false);
    Decode(true);
    return 0;
}
