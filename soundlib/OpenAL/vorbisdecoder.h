#pragma once
// Decodes one Ogg Vorbis file of the data folder into 16-bit samples, reading the file through
// the sound file callbacks (soundlib/soundfile.h) in pieces of SoundOutput::kStreamReadBytes.
// Only mono and stereo files play; a damaged or truncated file ends with a reason, never with
// more than the file holds.
#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>
#include <vector>

class VorbisDecoder {
public:
    VorbisDecoder() = default;
    ~VorbisDecoder();
    VorbisDecoder(const VorbisDecoder&) = delete;
    VorbisDecoder& operator=(const VorbisDecoder&) = delete;

    // False with the reason when the file is missing or not a playable Ogg Vorbis file.
    bool Open(const std::string& path, std::string& error);
    int32_t GetChannels() const { return mChannels; }
    int32_t GetRate() const { return mRate; }

    // Fills up to `frames` interleaved frames; with loop, the file starts over at its end. The
    // number of frames, 0 at the end, -1 with the reason when the data cannot be decoded.
    long Read(int16_t* out, long frames, bool loop, std::string& error);

private:
    static size_t ReadCallback(void* destination, size_t size, size_t count, void* self);
    static int SeekCallback(void* self, ogg_int64_t offset, int whence);
    static long TellCallback(void* self);

    OggVorbis_File mFile{};
    bool mOpen = false;
    void* mHandle = nullptr;
    uint32_t mSize = 0;
    uint32_t mPosition = 0;
    // The piece of the file read last, and where it starts.
    std::vector<uint8_t> mPiece;
    uint32_t mPieceStart = 0;
    bool mReadFailed = false;
    int32_t mChannels = 0;
    int32_t mRate = 0;
};
