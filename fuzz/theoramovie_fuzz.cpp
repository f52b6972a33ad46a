// Ogg Theora movies (the movies the interface plays, which mods can ship), decoded as the video
// node decodes them: on the decoder's worker, through the caller's input, every picture taken.
// Input: the file. Promises: the worker ends on any input; a picture never exceeds the allowed
// size and all its bytes are readable; a sound packet holds whole frames of at least one channel.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "fuzz_input.h"
#include "theoraplay/theoraplay.h"

namespace {

struct BufferInput : DecoderInput {
    const uint8_t* data = nullptr;
    size_t size = 0;
    size_t position = 0;
};

long Read(DecoderInput* in, void* buffer, long bytes) {
    auto* self = static_cast<BufferInput*>(in);
    const size_t n = std::min(static_cast<size_t>(bytes), self->size - self->position);
    if (n) std::memcpy(buffer, self->data + self->position, n);
    self->position += n;
    return static_cast<long>(n);
}

constexpr uint32_t kMaxSide = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    for (int format : {kTheoraIYUV, kTheoraRGBA}) {
        BufferInput input;
        input.read = Read;
        input.data = data;
        input.size = size;
        input.maxPictureSide = kMaxSide;
        TheoraDecoder* decoder = StartDecode(&input, 4, format);
        FUZZ_CHECK(decoder != nullptr);
        for (;;) {
            const bool decoding = IsDecoding(decoder) != 0;
            while (VideoFrame* frame = GetVideo(decoder)) {
                FUZZ_CHECK(frame->width <= kMaxSide && frame->height <= kMaxSide);
                const size_t bytes = ConvertedSize(format, frame->width, frame->height);
                unsigned sum = 0;
                for (size_t i = 0; i < bytes; ++i) sum += frame->pixels[i];
                (void)sum;
                FreeVideo(frame);
            }
            while (AudioPacket* packet = GetAudio(decoder)) {
                FUZZ_CHECK(packet->channels > 0 && packet->frames > 0);
                volatile float last = packet->samples[static_cast<size_t>(packet->frames) * packet->channels - 1];
                (void)last;
                FreeAudio(packet);
            }
            if (!decoding) break;
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        StopDecode(decoder);
    }
    return 0;
}
