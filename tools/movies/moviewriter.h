#pragma once
// Movies made when the tests, benchmarks and fuzz seeds run, instead of shipping media: an Ogg
// file with a Theora picture stream of flat pictures and, when asked, a Vorbis sound stream of a
// quiet tone, their pages interleaved frame by frame.
#include <cstdint>
#include <vector>

namespace movies {

struct MovieSpec {
    uint32_t width = 64;  // the picture; the coded frame is rounded up to 16
    uint32_t height = 48;
    uint32_t fps = 25;
    uint32_t frames = 10;
    bool video = true;
    bool audio = true;
    int audioRate = 22050;
    int channels = 1;
    // Picture n is filled with luma lumaBase + n * lumaStep (wrapping within 16..235), U = V = 128.
    // A picture equal to the one before is coded as a duplicate, which decoders skip, unless every
    // picture is a key frame.
    int lumaBase = 16;
    int lumaStep = 9;
    bool everyFrameKey = false;
};

std::vector<uint8_t> WriteMovie(const MovieSpec& spec);

}  // namespace movies
