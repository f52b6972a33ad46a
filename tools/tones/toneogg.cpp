/*
 * Synthesises a sine wave and compresses it in memory. Samples go into the analysis buffer in
 * chunks, libvorbis cuts them into blocks and turns those into packets, and libogg gathers the
 * packets into pages whose bytes are appended to the returned string. All encoder state is local
 * to the one call.
 */
#include "tools/tones/toneogg.h"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tones {

namespace {

// Copies the bytes at once, because the page only points into the stream's buffers, which later
// calls reuse.
void Append(std::string& out, const ogg_page& page) {
    out.append(reinterpret_cast<const char*>(page.header), page.header_len);
    out.append(reinterpret_cast<const char*>(page.body), page.body_len);
}

}  // namespace

std::string EncodeToneOgg(const Tone& tone) {
    vorbis_info info;
    vorbis_info_init(&info);
    vorbis_encode_init_vbr(&info, tone.channels, tone.rate, 0.6f);
    vorbis_comment comment;
    vorbis_comment_init(&comment);
    vorbis_dsp_state dsp;
    vorbis_analysis_init(&dsp, &info);
    vorbis_block block;
    vorbis_block_init(&dsp, &block);
    ogg_stream_state stream;
    ogg_stream_init(&stream, 1);

    std::string out;
    ogg_packet header, headerComment, headerCode;
    vorbis_analysis_headerout(&dsp, &comment, &header, &headerComment, &headerCode);
    ogg_stream_packetin(&stream, &header);
    ogg_stream_packetin(&stream, &headerComment);
    ogg_stream_packetin(&stream, &headerCode);
    // Flushing puts the three headers on pages of their own, as Vorbis requires the audio to start
    // on a fresh page.
    ogg_page page;
    while (ogg_stream_flush(&stream, &page)) Append(out, page);

    const long frames = std::lround(tone.seconds * tone.rate);
    constexpr long kChunk = 1024;
    for (long at = 0; at <= frames; at += kChunk) {
        const long count = std::min(kChunk, frames - at);
        if (count > 0) {
            float** buffer = vorbis_analysis_buffer(&dsp, static_cast<int>(count));
            for (long i = 0; i < count; ++i) {
                // Time comes from the absolute frame, so the phase runs on across chunks: at 48000
                // Hz the second chunk starts at 1024 / 48000, about 0.0213 s.
                const double t = static_cast<double>(at + i) / tone.rate;
                const float value =
                    tone.amplitude * static_cast<float>(std::sin(2.0 * std::numbers::pi * tone.frequency * t));
                for (int c = 0; c < tone.channels; ++c) buffer[c][i] = value;
            }
        }
        vorbis_analysis_wrote(&dsp, static_cast<int>(std::max(count, 0l)));
        // A chunk may complete no block or several, so this drains whatever is ready.
        while (vorbis_analysis_blockout(&dsp, &block) == 1) {
            // No packet is taken here, since the bitrate manager hands them out below.
            vorbis_analysis(&block, nullptr);
            vorbis_bitrate_addblock(&block);
            ogg_packet packet;
            while (vorbis_bitrate_flushpacket(&dsp, &packet)) {
                ogg_stream_packetin(&stream, &packet);
                while (ogg_stream_pageout(&stream, &page)) Append(out, page);
            }
        }
        if (count <= 0) break;
    }
    while (ogg_stream_flush(&stream, &page)) Append(out, page);
    // The info goes last because the analysis state refers to it.
    ogg_stream_clear(&stream);
    vorbis_block_clear(&block);
    vorbis_dsp_clear(&dsp);
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
    return out;
}

}  // namespace tones
