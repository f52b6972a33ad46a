#pragma once
// The movie decoder: an Ogg file holding one Theora picture stream and optionally one Vorbis sound
// stream, read through a caller's input and decoded on a worker thread of its own into a queue
// of pictures (bounded: the worker sleeps while it is full) and a queue of sound packets (float
// samples, unbounded). The caller polls both queues and frees what it takes. A file the worker
// cannot read (truncated, malformed, a picture larger than the caller allows) ends the worker:
// IsDecoding turns false and the queues keep what was decoded before.
#include <cstddef>
#include <cstdint>

#include "renderlib/moviedecoder.h"

// Null (the input closed) for an unknown pixel format or when the worker cannot start.
TheoraDecoder* StartDecode(DecoderInput* input, unsigned maxFrames, int pixelFormat);
// Halts and joins the worker and frees what the queues hold; null does nothing.
void StopDecode(TheoraDecoder* decoder);

// Each 0 for a null decoder.
int IsDecoding(TheoraDecoder* decoder);
int IsInitialized(TheoraDecoder* decoder);
int HasVideoStream(TheoraDecoder* decoder);
int HasAudioStream(TheoraDecoder* decoder);
unsigned QueuedVideoFrames(TheoraDecoder* decoder);

// The oldest queued item, taken from the queue (null when none); free it with the Free call.
VideoFrame* GetVideo(TheoraDecoder* decoder);
AudioPacket* GetAudio(TheoraDecoder* decoder);
void FreeVideo(VideoFrame* frame);
void FreeAudio(AudioPacket* packet);

// The table of these calls, for InstallMovieDecoder.
const MovieDecoderApi& TheoraMovieDecoder();

// The conversions of one picture, exposed for their tests and benchmark. planes: Y, U, V with
// their strides; (x, y) the picture's offset in the Y plane, w x h its size. out holds
// ConvertedSize(format, w, h) bytes.
struct PicturePlanes {
    const uint8_t* data[3];
    int stride[3];
};
size_t ConvertedSize(int pixelFormat, uint32_t width, uint32_t height);
void ConvertPicture(int pixelFormat, const PicturePlanes& planes, uint32_t x, uint32_t y, uint32_t width,
                    uint32_t height, uint8_t* out);
