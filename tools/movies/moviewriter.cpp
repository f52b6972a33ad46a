#include "tools/movies/moviewriter.h"

#include <ogg/ogg.h>
#include <theora/theoraenc.h>
#include <vorbis/vorbisenc.h>

#include <cmath>
#include <cstring>

namespace movies {
namespace {

void Append(std::vector<uint8_t>& out, const ogg_page& page) {
    out.insert(out.end(), page.header, page.header + page.header_len);
    out.insert(out.end(), page.body, page.body + page.body_len);
}

void Pages(std::vector<uint8_t>& out, ogg_stream_state& stream, bool flush) {
    ogg_page page;
    while (flush ? ogg_stream_flush(&stream, &page) : ogg_stream_pageout(&stream, &page)) Append(out, page);
}

}  // namespace

std::vector<uint8_t> WriteMovie(const MovieSpec& spec) {
    std::vector<uint8_t> out;
    ogg_stream_state vs{}, as{};
    th_enc_ctx* encoder = nullptr;
    vorbis_info vi;
    vorbis_dsp_state vd{};
    vorbis_block vb{};
    vorbis_comment vc;
    const uint32_t frameWidth = (spec.width + 15) & ~15u, frameHeight = (spec.height + 15) & ~15u;

    if (spec.video) {
        ogg_stream_init(&vs, 1);
        th_info info;
        th_info_init(&info);
        info.frame_width = frameWidth;
        info.frame_height = frameHeight;
        info.pic_width = spec.width;
        info.pic_height = spec.height;
        info.pic_x = info.pic_y = 0;
        info.fps_numerator = spec.fps;
        info.fps_denominator = 1;
        info.aspect_numerator = info.aspect_denominator = 1;
        info.colorspace = TH_CS_UNSPECIFIED;
        info.pixel_fmt = TH_PF_420;
        info.target_bitrate = 0;
        info.quality = 63;
        info.keyframe_granule_shift = 6;
        encoder = th_encode_alloc(&info);
        th_info_clear(&info);
        if (spec.everyFrameKey) {
            ogg_uint32_t one = 1;
            th_encode_ctl(encoder, TH_ENCCTL_SET_KEYFRAME_FREQUENCY_FORCE, &one, sizeof one);
        }
        th_comment comment;
        th_comment_init(&comment);
        ogg_packet packet;
        // The first header alone on the first page: the beginning of the stream.
        if (th_encode_flushheader(encoder, &comment, &packet) > 0) ogg_stream_packetin(&vs, &packet);
        Pages(out, vs, true);
        while (th_encode_flushheader(encoder, &comment, &packet) > 0) ogg_stream_packetin(&vs, &packet);
        th_comment_clear(&comment);
    }
    if (spec.audio) {
        ogg_stream_init(&as, 2);
        vorbis_info_init(&vi);
        vorbis_encode_init_vbr(&vi, spec.channels, spec.audioRate, 0.1f);
        vorbis_comment_init(&vc);
        vorbis_analysis_init(&vd, &vi);
        vorbis_block_init(&vd, &vb);
        ogg_packet id, comments, code;
        vorbis_analysis_headerout(&vd, &vc, &id, &comments, &code);
        ogg_stream_packetin(&as, &id);
        Pages(out, as, true);
        ogg_stream_packetin(&as, &comments);
        ogg_stream_packetin(&as, &code);
    }
    if (spec.video) Pages(out, vs, true);
    if (spec.audio) Pages(out, as, true);

    std::vector<uint8_t> luma(static_cast<size_t>(frameWidth) * frameHeight);
    std::vector<uint8_t> chroma(static_cast<size_t>(frameWidth / 2) * (frameHeight / 2), 128);
    const int samplesPerFrame = spec.audioRate / static_cast<int>(spec.fps ? spec.fps : 25);
    uint64_t sample = 0;
    for (uint32_t n = 0; n < spec.frames; ++n) {
        if (spec.video) {
            const int value = 16 + ((spec.lumaBase - 16) + static_cast<int>(n) * spec.lumaStep) % 220;
            std::memset(luma.data(), value, luma.size());
            th_ycbcr_buffer planes;
            planes[0] = {static_cast<int>(frameWidth), static_cast<int>(frameHeight), static_cast<int>(frameWidth),
                         luma.data()};
            for (int p = 1; p < 3; ++p)
                planes[p] = {static_cast<int>(frameWidth / 2), static_cast<int>(frameHeight / 2),
                             static_cast<int>(frameWidth / 2), chroma.data()};
            th_encode_ycbcr_in(encoder, planes);
            ogg_packet packet;
            while (th_encode_packetout(encoder, n + 1 == spec.frames, &packet) > 0) ogg_stream_packetin(&vs, &packet);
            Pages(out, vs, false);
        }
        if (spec.audio) {
            float** buffer = vorbis_analysis_buffer(&vd, samplesPerFrame);
            for (int i = 0; i < samplesPerFrame; ++i, ++sample)
                for (int c = 0; c < spec.channels; ++c)
                    buffer[c][i] = 0.25f * std::sin(static_cast<float>(sample) * 0.05f);
            vorbis_analysis_wrote(&vd, samplesPerFrame);
            if (n + 1 == spec.frames) vorbis_analysis_wrote(&vd, 0);
            while (vorbis_analysis_blockout(&vd, &vb) == 1) {
                vorbis_analysis(&vb, nullptr);
                vorbis_bitrate_addblock(&vb);
                ogg_packet packet;
                while (vorbis_bitrate_flushpacket(&vd, &packet)) ogg_stream_packetin(&as, &packet);
            }
            Pages(out, as, false);
        }
    }
    if (spec.video) {
        Pages(out, vs, true);
        th_encode_free(encoder);
        ogg_stream_clear(&vs);
    }
    if (spec.audio) {
        Pages(out, as, true);
        vorbis_block_clear(&vb);
        vorbis_dsp_clear(&vd);
        vorbis_comment_clear(&vc);
        vorbis_info_clear(&vi);
        ogg_stream_clear(&as);
    }
    return out;
}

}  // namespace movies
