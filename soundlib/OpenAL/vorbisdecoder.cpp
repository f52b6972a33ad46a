/*
 * Feeds libvorbisfile from the sound file callbacks and turns its output into whole interleaved
 * frames. Open connects the library to the three static callbacks, which get the decoder itself as
 * their user pointer, and Read then pulls samples, during which the library calls back for bytes.
 * The callbacks share mPosition, the library's logical place in the file, and ReadCallback serves
 * it from the one piece held in memory. A failed file read sets mReadFailed for good, and Read
 * reports it.
 */
#include "soundlib/OpenAL/vorbisdecoder.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "soundlib/soundfile.h"
#include "soundlib/soundoutput.h"

namespace {

// Takes a long because ov_read returns its negative codes as one; the int from ov_open_callbacks
// widens to it.
const char* VorbisError(long code) {
    switch (code) {
        case OV_EREAD:
            return "the file cannot be read";
        case OV_ENOTVORBIS:
            return "not an Ogg Vorbis file";
        case OV_EVERSION:
            return "an unknown Vorbis version";
        case OV_EBADHEADER:
            return "a damaged Vorbis header";
        case OV_EBADLINK:
        case OV_EINVAL:
            return "damaged Ogg data";
        default:
            return "the file cannot be decoded";
    }
}

}  // namespace

VorbisDecoder::~VorbisDecoder() {
    // The library's state goes before the handle its callbacks use. Open gives the library no
    // close callback, so the handle is closed here, also after an Open that failed halfway.
    if (mOpen) ov_clear(&mFile);
    if (mHandle) fmod_fs_close(mHandle, nullptr);
}

bool VorbisDecoder::Open(const std::string& path, std::string& error) {
    if (fmod_fs_open(path.c_str(), &mSize, &mHandle, nullptr) != kSoundFileOk) {
        error = "the file is not in the data folder";
        return false;
    }
    ov_callbacks callbacks{&ReadCallback, &SeekCallback, nullptr, &TellCallback};
    const int opened = ov_open_callbacks(this, &mFile, nullptr, 0, callbacks);
    if (opened != 0) {
        error = VorbisError(opened);
        return false;
    }
    // Set only after success: when ov_open_callbacks fails, there is no decoder state for ov_clear
    // to free.
    mOpen = true;
    const vorbis_info* info = ov_info(&mFile, -1);
    if (!info || info->channels < 1 || info->channels > 2) {
        error = "only mono and stereo files play";
        return false;
    }
    if (info->rate < 1000 || info->rate > 192000) {
        error = "an unplayable sample rate";
        return false;
    }
    mChannels = info->channels;
    mRate = static_cast<int32_t>(info->rate);
    return true;
}

// Loops because ov_read usually returns less than asked for. An error drops the frames already
// decoded in this call and returns -1.
long VorbisDecoder::Read(int16_t* out, long frames, bool loop, std::string& error) {
    long done = 0;
    bool restarted = false;
    while (done < frames) {
        int section = 0;
        const int bytes = static_cast<int>((frames - done) * mChannels * sizeof(int16_t));
        // The last arguments ask for little-endian, 2-byte, signed samples.
        const long got = ov_read(&mFile, reinterpret_cast<char*>(out + done * mChannels), bytes, 0, 2, 1, &section);
        if (got == OV_HOLE) continue;  // a gap in the data: decoding goes on after it
        // The library can take a failed read for the end of the data, so the flag is checked even
        // when got is 0; otherwise a broken file would seem to end normally or loop.
        if (got < 0 || mReadFailed) {
            error = mReadFailed ? "the file cannot be read" : VorbisError(got);
            return -1;
        }
        if (got == 0) {
            // A loop starts over once per call: a file with nothing to decode ends instead.
            if (!loop || restarted || ov_raw_seek(&mFile, 0) != 0) break;
            restarted = true;
            continue;
        }
        // A chained Ogg file can change its format from one section to the next, while the
        // caller's buffer is laid out for mChannels.
        const vorbis_info* info = ov_info(&mFile, section);
        if (!info || info->channels != mChannels) {
            error = "the file changes its channel count";
            return -1;
        }
        // Decoded data permits another restart: a looped file of 1000 frames starts over four
        // times to fill 4096.
        restarted = false;
        // ov_read counts bytes: 4096 bytes of stereo are 1024 frames.
        done += got / static_cast<long>(mChannels * sizeof(int16_t));
    }
    return done;
}

size_t VorbisDecoder::ReadCallback(void* destination, size_t size, size_t count, void* self) {
    auto& d = *static_cast<VorbisDecoder*>(self);
    // The library looks at errno when it gets 0 bytes, to tell a read error from the end of the
    // file.
    errno = 0;
    if (size == 0 || d.mReadFailed) return 0;
    // SeekCallback keeps mPosition within mSize, so this subtraction cannot wrap; at the end of
    // the file it gives 0.
    size_t wanted = std::min<size_t>(size * count, d.mSize - d.mPosition);
    auto* to = static_cast<uint8_t*>(destination);
    size_t copied = 0;
    while (copied < wanted) {
        const bool inPiece = d.mPosition >= d.mPieceStart && d.mPosition < d.mPieceStart + d.mPiece.size();
        if (!inPiece) {
            // The next piece of the file, never past its end (a short read is a failed read).
            d.mPiece.resize(std::min<uint32_t>(SoundOutput::kStreamReadBytes, d.mSize - d.mPosition));
            uint32_t read = 0;
            fmod_fs_seek(d.mHandle, d.mPosition, nullptr);
            if (fmod_fs_read(d.mHandle, d.mPiece.data(), static_cast<uint32_t>(d.mPiece.size()), &read, nullptr) !=
                    kSoundFileOk ||
                read == 0) {
                d.mReadFailed = true;
                d.mPiece.clear();
                errno = EIO;
                break;
            }
            // Shrinks the piece to the bytes that came, so that the range test never serves bytes
            // that were not read. The loop fetches the rest as a new piece.
            d.mPiece.resize(read);
            d.mPieceStart = d.mPosition;
        }
        const size_t offset = d.mPosition - d.mPieceStart;
        const size_t take = std::min(wanted - copied, d.mPiece.size() - offset);
        std::memcpy(to + copied, d.mPiece.data() + offset, take);
        copied += take;
        d.mPosition += static_cast<uint32_t>(take);
    }
    return copied / size;
}

// Moves only the logical position; the piece in memory stays, so a seek within it costs no file
// read. The end itself is a valid target, which the library needs to measure the file: with 1000
// bytes, 1000 is accepted and 1001 gives -1.
int VorbisDecoder::SeekCallback(void* self, ogg_int64_t offset, int whence) {
    auto& d = *static_cast<VorbisDecoder*>(self);
    ogg_int64_t base = 0;
    if (whence == SEEK_CUR) base = d.mPosition;
    if (whence == SEEK_END) base = d.mSize;
    const ogg_int64_t target = base + offset;
    if (target < 0 || target > d.mSize) return -1;
    d.mPosition = static_cast<uint32_t>(target);
    return 0;
}

long VorbisDecoder::TellCallback(void* self) { return static_cast<VorbisDecoder*>(self)->mPosition; }
