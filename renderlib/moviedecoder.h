#pragma once
// What the movie player sees of a movie decoder: its input, the pictures and sound packets it
// queues, and its calls as a table. The decoder itself (Ogg Theora with Vorbis sound) is a
// client-only library that the client installs at start; without one, movies do not load (the
// dedicated server, headless runs).
#include <cstddef>
#include <cstdint>

// The caller's input, kept for the decoder's lifetime.
struct DecoderInput {
    // The bytes read into buffer, 0 or less at the end of the input or on an error.
    long (*read)(DecoderInput* input, void* buffer, long bytes) = nullptr;
    void (*close)(DecoderInput* input) = nullptr;
    void* userdata = nullptr;
    // Pictures wider or taller than this are refused before anything is allocated for them (0:
    // the format's own limit).
    uint32_t maxPictureSide = 0;
};

// Pixel layouts of the decoded pictures.
enum TheoraPixelFormat : int {
    kTheoraYV12 = 0,  // Y, then V, then U (each chroma plane a quarter of Y)
    kTheoraIYUV = 1,  // Y, then U, then V
    kTheoraRGB = 2,   // 3 bytes a pixel
    kTheoraRGBA = 3,  // 4 bytes a pixel, alpha 255
};

struct VideoFrame {
    uint32_t playms = 0;
    double fps = 0.0;
    uint32_t width = 0, height = 0;
    int format = 0;
    uint8_t* pixels = nullptr;  // owned
    VideoFrame* next = nullptr;
};

struct AudioPacket {
    uint32_t playms = 0;
    int channels = 0;
    int freq = 0;
    int frames = 0;
    float* samples = nullptr;  // owned; interleaved frame by frame
    AudioPacket* next = nullptr;
};

struct TheoraDecoder;

struct MovieDecoderApi {
    TheoraDecoder* (*start)(DecoderInput* input, unsigned maxFrames, int pixelFormat);
    void (*stop)(TheoraDecoder* decoder);
    int (*isDecoding)(TheoraDecoder* decoder);
    int (*isInitialized)(TheoraDecoder* decoder);
    int (*hasVideo)(TheoraDecoder* decoder);
    int (*hasAudio)(TheoraDecoder* decoder);
    unsigned (*queuedVideoFrames)(TheoraDecoder* decoder);
    VideoFrame* (*getVideo)(TheoraDecoder* decoder);
    AudioPacket* (*getAudio)(TheoraDecoder* decoder);
    void (*freeVideo)(VideoFrame* frame);
    void (*freeAudio)(AudioPacket* packet);
};

// The installed decoder, or null.
const MovieDecoderApi* GetMovieDecoder();
void InstallMovieDecoder(const MovieDecoderApi* api);
