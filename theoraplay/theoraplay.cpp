/*
 * Decodes an Ogg stream of Theora pictures and Vorbis sound on a worker thread and hands the
 * results to the caller through two queues. StartDecode creates the shared context and the thread;
 * the worker finds the streams, reads their headers, sets up the decoders, then alternates between
 * sound and pictures. The caller polls the state, takes items with GetVideo and GetAudio and frees
 * them itself. The queues and state flags are guarded by the context's mutex. A full picture queue
 * stops the sound too, so pictures must keep being taken. StopDecode joins the worker before it
 * deletes the context.
 */
#include "theoraplay/theoraplay.h"

#include <ogg/ogg.h>
#include <theora/theoradec.h>
#include <vorbis/codec.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>
#include <thread>

#include "systemlib/assert.h"

namespace {

constexpr long kReadSize = 4096;
constexpr uint32_t kFormatSideLimit = 99999;

}  // namespace

namespace theoraplay_detail {

// A list linked through the items' own next pointers, so queueing allocates nothing and an item
// can be in one list at a time. It takes no lock and frees nothing; both are left to its user.
template <class T>
struct Fifo {
    T* head = nullptr;
    T* tail = nullptr;

    // The item's next must be null on entry: it is not cleared here, and Pop would follow a
    // leftover pointer.
    void Push(T* item) {
        if (tail)
            tail->next = item;
        else
            head = item;
        tail = item;
    }
    T* Pop() {
        T* item = head;
        if (!item) return nullptr;
        head = item->next;
        // Taking the last item has to clear tail as well, or the next Push would link to an item
        // the caller may already have freed.
        if (!head) tail = nullptr;
        // The link is cut because FreeVideo and FreeAudio assert that an item is out of its list.
        item->next = nullptr;
        return item;
    }
};

}  // namespace theoraplay_detail

using theoraplay_detail::Fifo;

// Shared by the caller and the worker. The input, maxFrames and format are set before the thread
// starts and not changed afterwards, so they are read without the lock.
struct TheoraDecoder {
    DecoderInput* input = nullptr;
    // Needs to be at least 1: with 0 the worker would wait after its first picture until it is
    // halted.
    unsigned maxFrames = 0;
    int format = 0;

    std::thread thread;
    // Set once by StopDecode and polled by the worker between steps; a read already in progress
    // finishes first.
    std::atomic<bool> halt{false};
    std::mutex mutex;
    // Under the mutex:
    bool threadDone = false;
    bool headersRead = false;
    bool hasVideo = false;
    bool hasAudio = false;
    // Length of the video list, changed under the same lock as the list because Fifo keeps no
    // count. Sound has no such count and no limit.
    unsigned videoCount = 0;
    Fifo<VideoFrame> video;
    Fifo<AudioPacket> audio;
};

// Chroma sides are halved rounding down: a 5 x 3 planar picture takes 15 + 2 * 2 * 1 = 19 bytes.
// The widening to size_t comes before the multiplication, and an unknown format gives 0.
size_t ConvertedSize(int format, uint32_t w, uint32_t h) {
    const size_t pixels = static_cast<size_t>(w) * h;
    switch (format) {
        case kTheoraYV12:
        case kTheoraIYUV: return pixels + 2 * static_cast<size_t>(w / 2) * (h / 2);
        case kTheoraRGB: return pixels * 3;
        case kTheoraRGBA: return pixels * 4;
        default: return 0;
    }
}

namespace {

// The rows of one plane, packed one after another. The decoder's planes carry a border (a stride
// wider than the picture), so a plane is rarely one block; and a row is too short for the C
// library's copy, which starts a string move per call costing about as much as the row itself.
// Whole 64-byte blocks in a loop of our own, built for the widest vector unit the processor has
// (picked once at the first call: resolvers run at load time would run before the sanitizers'
// runtimes are ready).
using CopyRowsFunction = void (*)(uint8_t*, const uint8_t*, size_t, uint32_t, uint32_t);

// Forced inline so that the loop is compiled anew inside each wrapper below with that wrapper's
// instruction set; an ordinary shared function would be built once, for the baseline processor.
[[gnu::always_inline]] inline void CopyRowsInBlocks(uint8_t* out, const uint8_t* plane, size_t stride, uint32_t w,
                                                    uint32_t h) {
    constexpr size_t kBlock = 64;
    for (uint32_t row = 0; row < h; ++row, out += w, plane += stride) {
        // For w = 150 the blocks start at 0 and 64, and the remaining 22 bytes are copied from
        // 128. The border beyond w is not copied.
        size_t done = 0;
        for (; done + kBlock <= w; done += kBlock) __builtin_memcpy(out + done, plane + done, kBlock);
        if (done < w) std::memcpy(out + done, plane + done, w - done);
    }
}

void CopyRowsPlain(uint8_t* out, const uint8_t* plane, size_t stride, uint32_t w, uint32_t h) {
    CopyRowsInBlocks(out, plane, stride, w, h);
}

#if defined(__x86_64__) && defined(__GNUC__)
// To be called only after the processor check in PickCopyRows, since the instructions would fault
// on a processor without them. The same holds for the AVX-512 variant.
[[gnu::target("avx2")]] void CopyRowsAvx2(uint8_t* out, const uint8_t* plane, size_t stride, uint32_t w, uint32_t h) {
    CopyRowsInBlocks(out, plane, stride, w, h);
}

[[gnu::target("avx512f")]] void CopyRowsAvx512(uint8_t* out, const uint8_t* plane, size_t stride, uint32_t w,
                                               uint32_t h) {
    CopyRowsInBlocks(out, plane, stride, w, h);
}
#endif

CopyRowsFunction PickCopyRows() {
#if defined(__x86_64__) && defined(__GNUC__)
    __builtin_cpu_init();
    // The widest unit is asked for first: a processor with AVX-512 also reports AVX2, so the
    // reverse order would never reach this choice.
    if (__builtin_cpu_supports("avx512f")) return CopyRowsAvx512;
    if (__builtin_cpu_supports("avx2")) return CopyRowsAvx2;
#endif
    return CopyRowsPlain;
}

void CopyPlaneRows(uint8_t* out, const uint8_t* plane, size_t stride, uint32_t w, uint32_t h) {
    // Without a border the rows already lie end to end, so the plane is one block.
    if (stride == w) {
        std::memcpy(out, plane, static_cast<size_t>(w) * h);
        return;
    }
    // A local static is initialised once even when several decoder threads arrive here together.
    static const CopyRowsFunction copyRows = PickCopyRows();
    copyRows(out, plane, stride, w, h);
}

}  // namespace

// Checks no bounds: the caller must have checked the rectangle against the planes and made out
// large enough for ConvertedSize bytes.
void ConvertPicture(int format, const PicturePlanes& p, uint32_t x, uint32_t y, uint32_t w, uint32_t h,
                    uint8_t* out) {
    // The picture starts on an even row and column of Y; both chroma planes at the same place.
    const uint8_t* yPlane = p.data[0] + static_cast<size_t>(y & ~1u) * p.stride[0] + (x & ~1u);
    // One offset serves both chroma planes, so their strides must be equal. For x = 5, y = 3 the
    // chroma starts at column 2, row 1, which matches Y at column 4, row 2.
    const size_t chromaOffset = x / 2 + static_cast<size_t>(y / 2) * p.stride[1];
    const uint8_t* uPlane = p.data[1] + chromaOffset;
    const uint8_t* vPlane = p.data[2] + chromaOffset;

    if (format == kTheoraYV12 || format == kTheoraIYUV) {
        const size_t chromaSize = static_cast<size_t>(w / 2) * (h / 2);
        CopyPlaneRows(out, yPlane, static_cast<size_t>(p.stride[0]), w, h);
        out += static_cast<size_t>(w) * h;
        // The two planar formats differ in the chroma order alone. For 4 x 2, Y fills bytes 0 to
        // 7; IYUV puts U at 8 and V at 10, YV12 the other way round.
        const bool uFirst = format == kTheoraIYUV;
        CopyPlaneRows(uFirst ? out : out + chromaSize, uPlane, static_cast<size_t>(p.stride[1]), w / 2, h / 2);
        CopyPlaneRows(uFirst ? out + chromaSize : out, vPlane, static_cast<size_t>(p.stride[2]), w / 2, h / 2);
        return;
    }

    const int bytes = format == kTheoraRGBA ? 4 : 3;
    // The clamp must come before the cast, because converting a float outside the byte's range is
    // undefined. The fraction is cut off, not rounded.
    auto clampByte = [](float v) { return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f)); };
    for (uint32_t row = 0; row < h; ++row) {
        const uint8_t* ys = yPlane + static_cast<size_t>(row) * p.stride[0];
        // Two picture rows share one chroma row, and below two columns share one chroma sample.
        const uint8_t* us = uPlane + static_cast<size_t>(row / 2) * p.stride[1];
        const uint8_t* vs = vPlane + static_cast<size_t>(row / 2) * p.stride[2];
        for (uint32_t col = 0; col < w; ++col, out += bytes) {
            // Y runs from 16 to 235 and chroma is centred on 128. With neutral chroma, Y = 126
            // gives 110 / 219 * 255 = 128.08, stored as 128; Y = 255 gives about 278 and is
            // clamped to 255.
            const float luma = (static_cast<float>(ys[col]) - 16.0f) / 219.0f;
            const float cb = (static_cast<float>(us[col / 2]) - 128.0f) / 224.0f;
            const float cr = (static_cast<float>(vs[col / 2]) - 128.0f) / 224.0f;
            out[0] = clampByte((luma + 1.402f * cr) * 255.0f);
            out[1] = clampByte((luma - 0.34413627f * cb - 0.71413624f * cr) * 255.0f);
            out[2] = clampByte((luma + 1.772f * cb) * 255.0f);
            if (bytes == 4) out[3] = 255;
        }
    }
}

namespace {

// The whole state of one worker run; the destructor releases what was set up.
class Worker {
public:
    // The structures initialised here can be cleared unconditionally by the destructor; what is
    // set up later is guarded there by a flag or a null pointer.
    explicit Worker(TheoraDecoder& ctx) : mCtx(ctx) {
        ogg_sync_init(&mSync);
        th_info_init(&mTheoraInfo);
        th_comment_init(&mTheoraComment);
        vorbis_info_init(&mVorbisInfo);
        vorbis_comment_init(&mVorbisComment);
    }
    // Runs after a failure at any stage. The Vorbis block and DSP state go before the vorbis_info
    // they refer to.
    ~Worker() {
        if (mTheoraDecoder) th_decode_free(mTheoraDecoder);
        if (mSetup) th_setup_free(mSetup);
        if (mBlockReady) vorbis_block_clear(&mVorbisBlock);
        if (mDspReady) vorbis_dsp_clear(&mVorbisDsp);
        if (mTheoraFound) ogg_stream_clear(&mTheoraStream);
        if (mVorbisFound) ogg_stream_clear(&mVorbisStream);
        th_comment_clear(&mTheoraComment);
        th_info_clear(&mTheoraInfo);
        vorbis_comment_clear(&mVorbisComment);
        vorbis_info_clear(&mVorbisInfo);
        ogg_sync_clear(&mSync);
    }
    // A copy would release the same library states twice.
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // End of input, halt and failure all end the run alike; what the caller can tell afterwards is
    // whether the headers were read.
    void Run() {
        if (!Discover() || !ReadHeaders() || !SetUp()) return;
        Decode();
    }

private:
    bool Halted() const { return mCtx.halt.load(std::memory_order_acquire); }

    // 4096 more bytes into the sync state; false at the end of the input or on an error.
    bool ReadMore() {
        char* buffer = ogg_sync_buffer(&mSync, kReadSize);
        if (!buffer) return false;
        const long n = mCtx.input->read(mCtx.input, buffer, kReadSize);
        // A short read is fine, as just n bytes are credited below. A count above the room asked
        // for is refused before it reaches the sync state.
        if (n <= 0 || n > kReadSize) return false;
        return ogg_sync_wrote(&mSync, n) == 0;
    }

    // The page is offered to both streams; ogg_stream_pagein refuses one with a foreign serial
    // number, so the results are ignored and pages of dropped streams vanish here.
    void QueuePage(ogg_page& page) {
        if (mTheoraFound) ogg_stream_pagein(&mTheoraStream, &page);
        if (mVorbisFound) ogg_stream_pagein(&mVorbisStream, &page);
    }

    // The beginning-of-stream pages name the streams: the first Theora and the first Vorbis one
    // are kept, any other is dropped. The first other page ends the discovery.
    bool Discover() {
        while (!Halted()) {
            if (!ReadMore()) return false;
            ogg_page page;
            int result;
            while ((result = ogg_sync_pageout(&mSync, &page)) > 0) {
                if (!ogg_page_bos(&page)) {
                    // This page has already left the sync state, so it must be queued now or its
                    // packets would be lost.
                    QueuePage(page);
                    return true;
                }
                ogg_stream_state test;
                if (ogg_stream_init(&test, ogg_page_serialno(&page)) != 0) return false;
                ogg_stream_pagein(&test, &page);
                ogg_packet packet;
                if (ogg_stream_packetout(&test, &packet) == 1) {
                    if (!mTheoraFound && th_decode_headerin(&mTheoraInfo, &mTheoraComment, &mSetup, &packet) > 0) {
                        // The plain copy hands the test stream's buffers to the member, so the
                        // continue must skip the clear below. The first of the three headers is
                        // consumed by then, hence the count of 1.
                        mTheoraStream = test;
                        mTheoraFound = true;
                        mTheoraHeaders = 1;
                        continue;
                    }
                    if (!mVorbisFound && vorbis_synthesis_headerin(&mVorbisInfo, &mVorbisComment, &packet) == 0) {
                        mVorbisStream = test;
                        mVorbisFound = true;
                        mVorbisHeaders = 1;
                        continue;
                    }
                }
                ogg_stream_clear(&test);
            }
            // Zero means that more bytes are needed; a negative result means bytes were skipped to
            // find a page, which ends the discovery as a failure.
            if (result < 0) return false;
        }
        return false;
    }

    // Uses up the packets already queued in the streams, then pages in the sync state, and reads
    // new input last. Both streams need three headers. With no stream found nothing is needed and
    // it succeeds at once.
    bool ReadHeaders() {
        auto needed = [&] { return (mTheoraFound && mTheoraHeaders < 3) || (mVorbisFound && mVorbisHeaders < 3); };
        while (!Halted() && needed()) {
            ogg_packet packet;
            int result;
            while (mTheoraFound && mTheoraHeaders < 3 && (result = ogg_stream_packetout(&mTheoraStream, &packet)) != 0) {
                // 0 is a picture before the last header.
                if (result < 0 || th_decode_headerin(&mTheoraInfo, &mTheoraComment, &mSetup, &packet) <= 0) return false;
                ++mTheoraHeaders;
            }
            while (mVorbisFound && mVorbisHeaders < 3 && (result = ogg_stream_packetout(&mVorbisStream, &packet)) != 0) {
                if (result < 0 || vorbis_synthesis_headerin(&mVorbisInfo, &mVorbisComment, &packet) != 0) return false;
                ++mVorbisHeaders;
            }
            if (!needed()) break;
            ogg_page page;
            const int pages = ogg_sync_pageout(&mSync, &page);
            if (pages > 0)
                QueuePage(page);
            else if (pages < 0 || !ReadMore())
                return false;
        }
        return !Halted();
    }

    bool SetUp() {
        if (mTheoraFound) {
            const th_info& info = mTheoraInfo;
            // A maxPictureSide of 0 means no limit of the input's own: 2048 gives 2048, while 0 or
            // 200000 gives 99999.
            const uint32_t limit = mCtx.input->maxPictureSide ? std::min(mCtx.input->maxPictureSide, kFormatSideLimit)
                                                              : kFormatSideLimit;
            // The coded frame is held to the format's limit and not the input's, because it is
            // padded to multiples of 16: a 1080-row picture is coded in 1088 rows.
            if (info.frame_width > kFormatSideLimit || info.frame_height > kFormatSideLimit) return false;
            if (info.pic_width > limit || info.pic_height > limit) return false;
            if (info.colorspace != TH_CS_UNSPECIFIED && info.colorspace != TH_CS_ITU_REC_470M &&
                info.colorspace != TH_CS_ITU_REC_470BG)
                return false;
            // ConvertPicture uses one fixed colour matrix and chroma halved in both directions, so
            // other colour spaces and pixel formats stop here.
            if (info.pixel_fmt != TH_PF_420) return false;
            // A zero denominator gives a rate of 0, and DecodePicture then stamps its pictures
            // with time 0.
            mFps = info.fps_denominator ? static_cast<double>(info.fps_numerator) / info.fps_denominator : 0.0;
            mTheoraDecoder = th_decode_alloc(&info, mSetup);
            if (!mTheoraDecoder) return false;
            int level = 0;
            th_decode_ctl(mTheoraDecoder, TH_DECCTL_SET_PPLEVEL, &level, sizeof(level));
        }
        // The setup data is needed just for th_decode_alloc. The null keeps the destructor from
        // freeing it again.
        if (mSetup) {
            th_setup_free(mSetup);
            mSetup = nullptr;
        }
        if (mVorbisFound) {
            if (vorbis_synthesis_init(&mVorbisDsp, &mVorbisInfo) != 0) return false;
            mDspReady = true;
            if (vorbis_block_init(&mVorbisDsp, &mVorbisBlock) != 0) return false;
            mBlockReady = true;
        }
        // Published together under one lock, so a caller that sees headersRead also sees the final
        // stream flags. Until then a 0 from HasVideoStream only means not known yet.
        std::lock_guard lock(mCtx.mutex);
        mCtx.headersRead = true;
        mCtx.hasVideo = mTheoraFound;
        mCtx.hasAudio = mVorbisFound;
        return true;
    }

    // False when a packet could not be allocated.
    bool DecodeSound(bool& needData) {
        // Takes finished samples first and feeds another packet when there are none, so the sound
        // buffered in the stream is queued before the next picture is decoded.
        while (!Halted()) {
            float** pcm = nullptr;
            const int frames = vorbis_synthesis_pcmout(&mVorbisDsp, &pcm);
            if (frames > 0) {
                const int channels = mVorbisInfo.channels;
                auto* item = new (std::nothrow) AudioPacket;
                float* samples = item ? new (std::nothrow) float[static_cast<size_t>(frames) * channels] : nullptr;
                if (!samples) {
                    delete item;
                    return false;
                }
                // Vorbis gives one array per channel and the packet holds them interleaved: in
                // stereo, frame 3 lands at samples 6 and 7.
                for (int f = 0; f < frames; ++f)
                    for (int c = 0; c < channels; ++c) samples[static_cast<size_t>(f) * channels + c] = pcm[c][f];
                // The time of the packet's first sample, from the total before it: 22050 frames at
                // 44100 Hz give 500 ms. Working from the total keeps rounding from adding up.
                item->playms = static_cast<uint32_t>(static_cast<double>(mSampleFrames) / mVorbisInfo.rate * 1000.0);
                item->channels = channels;
                item->freq = static_cast<int>(mVorbisInfo.rate);
                item->frames = frames;
                item->samples = samples;
                // Marks the samples as consumed; without it the next pcmout would return them
                // again. It must follow the copy.
                vorbis_synthesis_read(&mVorbisDsp, frames);
                mSampleFrames += static_cast<uint64_t>(frames);
                std::lock_guard lock(mCtx.mutex);
                mCtx.audio.Push(item);
                continue;
            }
            ogg_packet packet;
            if (ogg_stream_packetout(&mVorbisStream, &packet) > 0) {
                // A packet that fails to decode is skipped and the sound goes on.
                if (vorbis_synthesis(&mVorbisBlock, &packet) == 0) vorbis_synthesis_blockin(&mVorbisDsp, &mVorbisBlock);
                continue;
            }
            // With video present, DecodePicture decides when to read. The sound is drained in each
            // round, so its asking too would pull in input ahead of the pictures.
            if (!mTheoraFound) needData = true;
            break;
        }
        return true;
    }

    // False when the picture could not be allocated or lies outside its planes.
    bool DecodePicture(bool& needData, bool& queued) {
        // Handles at most one packet per call, which lets Decode queue sound and check the queue
        // limit between pictures.
        ogg_packet packet;
        if (ogg_stream_packetout(&mTheoraStream, &packet) <= 0) {
            needData = true;
            return true;
        }
        ogg_int64_t granule = 0;
        const int result = th_decode_packetin(mTheoraDecoder, &packet, &granule);
        if (result == TH_DUPFRAME) {
            // Nothing is queued for a repeated picture, but it keeps its place in time: at 25 fps,
            // pictures 0 and 2 around a repeat get 0 and 80 ms.
            ++mFrameNumber;
            return true;
        }
        if (result != 0) return true;
        th_ycbcr_buffer planes;
        // Counted before the planes are fetched, so a failed fetch does not shift the times of
        // later pictures.
        const uint64_t frameNumber = mFrameNumber++;
        if (th_decode_ycbcr_out(mTheoraDecoder, planes) != 0) return true;

        const th_info& info = mTheoraInfo;
        const uint32_t x = info.pic_x, y = info.pic_y, w = info.pic_width, h = info.pic_height;
        const auto fits = [](const th_img_plane& plane, uint32_t right, uint32_t bottom) {
            return plane.width >= 0 && plane.height >= 0 && right <= static_cast<uint32_t>(plane.width) &&
                   bottom <= static_cast<uint32_t>(plane.height) && plane.stride >= plane.width;
        };
        // Rounds as ConvertPicture does: x = 5, w = 10 needs 14 columns of Y and 7 of chroma.
        // Requiring stride >= width also rules out negative strides, which the row copy takes as
        // unsigned.
        if (!fits(planes[0], (x & ~1u) + w, (y & ~1u) + h) || !fits(planes[1], x / 2 + w / 2, y / 2 + h / 2) ||
            !fits(planes[2], x / 2 + w / 2, y / 2 + h / 2) || planes[1].stride != planes[2].stride)
            return false;

        auto* frame = new (std::nothrow) VideoFrame;
        // The buffer is sized for the largest layout of the format family.
        const size_t size = mCtx.format <= kTheoraIYUV ? static_cast<size_t>(w) * h * 2 : static_cast<size_t>(w) * h * 4;
        // One null test below covers both allocations. A 640 x 480 planar picture gets 614400
        // bytes and fills 460800.
        uint8_t* pixels = frame ? new (std::nothrow) uint8_t[size] : nullptr;
        if (!pixels) {
            delete frame;
            return false;
        }
        const PicturePlanes source{{planes[0].data, planes[1].data, planes[2].data},
                                   {planes[0].stride, planes[1].stride, planes[2].stride}};
        ConvertPicture(mCtx.format, source, x, y, w, h, pixels);
        frame->playms = mFps > 0.0 ? static_cast<uint32_t>(static_cast<double>(frameNumber) / mFps * 1000.0) : 0;
        frame->fps = mFps;
        frame->width = w;
        frame->height = h;
        frame->format = mCtx.format;
        frame->pixels = pixels;
        // The lock is taken after the conversion, so the caller's queries do not wait for it. From
        // the push on, the frame may be taken and freed by the caller at any moment.
        std::lock_guard lock(mCtx.mutex);
        mCtx.video.Push(frame);
        ++mCtx.videoCount;
        queued = true;
        return true;
    }

    void Decode() {
        bool endOfInput = false;
        while (!Halted() && !endOfInput) {
            bool needData = false, queued = false;
            if (mVorbisFound && !DecodeSound(needData)) return;
            if (mTheoraFound && !Halted() && !DecodePicture(needData, queued)) return;
            // With neither stream found, the input is still read to its end.
            if (!mTheoraFound && !mVorbisFound) needData = true;
            if (needData && !Halted()) {
                // Pages the header reading left in the sync state come before new input.
                ogg_page page;
                bool fed = false;
                while (ogg_sync_pageout(&mSync, &page) > 0) {
                    QueuePage(page);
                    fed = true;
                }
                // New input is read only when no page was waiting. If that fails, the sound is
                // drained and the picture stream had no packet to give, so the loop can end.
                if (!fed && !ReadMore()) endOfInput = true;
            }
            // A full picture queue parks the worker until the caller takes pictures.
            while (queued && !Halted() && QueuedFrames() >= mCtx.maxFrames)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    // Locks the mutex itself, so it must not be called with the mutex held.
    unsigned QueuedFrames() {
        std::lock_guard lock(mCtx.mutex);
        return mCtx.videoCount;
    }

    TheoraDecoder& mCtx;
    ogg_sync_state mSync;
    ogg_stream_state mTheoraStream{};
    ogg_stream_state mVorbisStream{};
    bool mTheoraFound = false, mVorbisFound = false;
    int mTheoraHeaders = 0, mVorbisHeaders = 0;
    th_info mTheoraInfo;
    th_comment mTheoraComment;
    th_setup_info* mSetup = nullptr;
    th_dec_ctx* mTheoraDecoder = nullptr;
    vorbis_info mVorbisInfo;
    vorbis_comment mVorbisComment;
    vorbis_dsp_state mVorbisDsp{};
    vorbis_block mVorbisBlock{};
    bool mDspReady = false, mBlockReady = false;
    double mFps = 0.0;
    uint64_t mFrameNumber = 0;
    // Counts sample frames, not single values: 1024 stereo frames add 1024.
    uint64_t mSampleFrames = 0;
};

// The inner scope destroys the Worker before the input is closed, and threadDone comes last, so
// once IsDecoding returns 0 the input is closed already.
void WorkerMain(TheoraDecoder* ctx) {
    {
        Worker worker(*ctx);
        worker.Run();
    }
    if (ctx->input->close) ctx->input->close(ctx->input);
    std::lock_guard lock(ctx->mutex);
    ctx->threadDone = true;
}

}  // namespace

// Takes over the input: it is closed here on failure and by the worker otherwise, so the caller
// must not use it afterwards. A non-null result only means the thread started; IsInitialized tells
// when the headers are read.
TheoraDecoder* StartDecode(DecoderInput* input, unsigned maxFrames, int pixelFormat) {
    if (!input) return nullptr;
    if (pixelFormat < kTheoraYV12 || pixelFormat > kTheoraRGBA || !input->read) {
        if (input->close) input->close(input);
        return nullptr;
    }
    auto* ctx = new (std::nothrow) TheoraDecoder;
    if (!ctx) {
        if (input->close) input->close(input);
        return nullptr;
    }
    ctx->input = input;
    ctx->maxFrames = maxFrames;
    ctx->format = pixelFormat;
    // The std::thread constructor throws when no thread can be started. No worker exists then to
    // close the input, so it is done here.
    try {
        ctx->thread = std::thread(WorkerMain, ctx);
    } catch (...) {
        delete ctx;
        if (input->close) input->close(input);
        return nullptr;
    }
    return ctx;
}

// Blocks until the worker sees the flag, which may take a whole read or decoding step. After the
// join the queues need no lock. Items already taken stay the caller's, and no other call may use
// the context at the same time.
void StopDecode(TheoraDecoder* ctx) {
    if (!ctx) return;
    ctx->halt.store(true, std::memory_order_release);
    if (ctx->thread.joinable()) ctx->thread.join();
    while (VideoFrame* frame = ctx->video.Pop()) FreeVideo(frame);
    while (AudioPacket* packet = ctx->audio.Pop()) FreeAudio(packet);
    delete ctx;
}

namespace {
template <class F>
auto Locked(TheoraDecoder* ctx, F read) -> decltype(read(*ctx)) {
    // A null context yields the zero value of the callback's type: 0 or a null pointer. The
    // callback runs with the mutex held and must not lock it again.
    if (!ctx) return {};
    std::lock_guard lock(ctx->mutex);
    return read(*ctx);
}
}  // namespace

int IsDecoding(TheoraDecoder* ctx) {
    // 0 means that the worker has ended, not that the queues are empty; remaining items can still
    // be taken.
    return Locked(ctx, [](TheoraDecoder& c) { return c.thread.joinable() && !c.threadDone ? 1 : 0; });
}
int IsInitialized(TheoraDecoder* ctx) { return Locked(ctx, [](TheoraDecoder& c) { return c.headersRead ? 1 : 0; }); }
int HasVideoStream(TheoraDecoder* ctx) { return Locked(ctx, [](TheoraDecoder& c) { return c.hasVideo ? 1 : 0; }); }
int HasAudioStream(TheoraDecoder* ctx) { return Locked(ctx, [](TheoraDecoder& c) { return c.hasAudio ? 1 : 0; }); }
unsigned QueuedVideoFrames(TheoraDecoder* ctx) { return Locked(ctx, [](TheoraDecoder& c) { return c.videoCount; }); }

// Ownership passes to the caller, who releases the frame with FreeVideo. Lowering the count is
// what lets a waiting worker go on. Null means an empty queue or a null context.
VideoFrame* GetVideo(TheoraDecoder* ctx) {
    return Locked(ctx, [](TheoraDecoder& c) -> VideoFrame* {
        VideoFrame* frame = c.video.Pop();
        if (frame) {
            ORVU_ASSERT_TEXT(c.videoCount > 0, "ctx->videocount > 0");
            --c.videoCount;
        }
        return frame;
    });
}

// The packet becomes the caller's, to be released with FreeAudio. Taking sound does not wake a
// worker held up by a full picture queue.
AudioPacket* GetAudio(TheoraDecoder* ctx) {
    return Locked(ctx, [](TheoraDecoder& c) { return c.audio.Pop(); });
}

void FreeVideo(VideoFrame* frame) {
    if (!frame) return;
    ORVU_ASSERT_TEXT(frame->next == nullptr, "item->next == NULL");
    delete[] frame->pixels;
    delete frame;
}

void FreeAudio(AudioPacket* packet) {
    if (!packet) return;
    ORVU_ASSERT_TEXT(packet->next == nullptr, "item->next == NULL");
    delete[] packet->samples;
    delete packet;
}

// The entries are matched to the table's fields by position. Several share one signature, so
// swapping IsDecoding and IsInitialized, for instance, would still compile. The table is static,
// so the reference stays valid.
const MovieDecoderApi& TheoraMovieDecoder() {
    static constexpr MovieDecoderApi kApi{&StartDecode,      &StopDecode,        &IsDecoding, &IsInitialized,
                                          &HasVideoStream,   &HasAudioStream,    &QueuedVideoFrames,
                                          &GetVideo,         &GetAudio,          &FreeVideo,  &FreeAudio};
    return kApi;
}
