#include "decoder/decoder_session.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

#include "decoder/downmix.h"
#include "decoder/media_source.h"
#include "decoder/resampler.h"
#include "decoder/sample_format.h"

namespace vesnel::decoder {
namespace {

constexpr std::size_t chunk_frames = SincResampler::chunk_frames;

std::string av_error_text(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct FormatCloser {
    void operator()(AVFormatContext* f) const { avformat_close_input(&f); }
};
struct CodecCloser {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketFreer {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFreer {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Rounds half away from zero and saturates, as every frame count here is computed.
std::uint64_t round_to_frames(double v) {
    if (!(v > 0.0)) return 0;
    if (v >= 18446744073709551615.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(std::round(v));
}

}  // namespace

struct DecoderSession::Impl {
    std::unique_ptr<MediaSource> source;  // outlives the reader that reads through it
    std::unique_ptr<AVFormatContext, FormatCloser> reader;
    std::unique_ptr<AVCodecContext, CodecCloser> decoder;
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::optional<SincResampler> resampler;

    int track = -1;
    AVRational time_base{1, 1};
    std::uint32_t source_rate = 0;
    std::uint32_t output_rate = 0;
    double duration = 0.0;
    double start = 0.0;

    // Positions in source frames on the stream's own timeline.
    std::int64_t first_wanted = 0;  // the seek target: earlier frames are dropped
    std::int64_t stream_end = std::numeric_limits<std::int64_t>::max();  // the container's end
    bool end_from_container = false;  // else the demuxer's end discard marks the end
    std::int64_t next_position = 0;   // where a frame without a timestamp starts
    std::int64_t origin = 0;          // the track's first frame (the stream's start)
    bool anchor_pending = false;      // from the start: the first kept frame is `origin`
    std::int64_t label_shift = 0;     // subtracted from every timestamp (see take_frame)
    std::uint64_t skip_pending = 0;   // encoder delay still to drop, from the skip side data

    bool at_eof = false;
    bool ended = false;
    std::uint64_t frames_in = 0;
    std::uint64_t frames_out = 0;

    std::vector<StereoFrame> input;  // downmixed frames from `input_head` on
    std::size_t input_head = 0;
    std::vector<float> interleaved;
    std::optional<Downmix> downmix;
    AVChannelLayout downmix_layout{};
    std::vector<float> chunk_left = std::vector<float>(chunk_frames);
    std::vector<float> chunk_right = std::vector<float>(chunk_frames);
    std::vector<float> out_left;
    std::vector<float> out_right;

    ~Impl() { av_channel_layout_uninit(&downmix_layout); }

    std::size_t waiting() const { return input.size() - input_head; }
    Result<void> decode_packet();
    Result<void> receive_frames();
    Result<void> take_frame(AVFrame& f);
    Result<std::size_t> take_chunk(std::vector<StereoFrame>& out);
};

Result<std::unique_ptr<DecoderSession>> DecoderSession::open(const std::filesystem::path& path,
                                                             double start,
                                                             std::uint32_t output_rate) {
    // Damaged packets are expected and skipped; FFmpeg must not print about them.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<Impl>();
    auto source = MediaSource::open(path);
    if (!source) return fail(source.error());
    impl->source = std::move(source.value());
    if (!impl->packet || !impl->frame) return fail(av_error_text(AVERROR(ENOMEM)));

    AVFormatContext* fmt = avformat_alloc_context();
    if (fmt == nullptr) return fail(av_error_text(AVERROR(ENOMEM)));
    fmt->pb = impl->source->context();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The name carries the extension, which the probe weighs as the hint; nothing opens it.
    const std::string hint = path.has_extension() ? "track" + path.extension().string() : "track";
    int rc = avformat_open_input(&fmt, hint.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(av_error_text(rc));  // fmt was freed by the failed open
    impl->reader.reset(fmt);
    rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) return fail(av_error_text(rc));

    // The default audio track, else the best, else the first audio track with a codec.
    auto usable = [](const AVStream* s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE;
    };
    for (unsigned i = 0; i < fmt->nb_streams && impl->track < 0; ++i) {
        if (usable(fmt->streams[i]) && (fmt->streams[i]->disposition & AV_DISPOSITION_DEFAULT)) {
            impl->track = static_cast<int>(i);
        }
    }
    if (impl->track < 0) {
        const int best = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (best >= 0 && usable(fmt->streams[best])) impl->track = best;
    }
    for (unsigned i = 0; i < fmt->nb_streams && impl->track < 0; ++i) {
        if (usable(fmt->streams[i])) impl->track = static_cast<int>(i);
    }
    if (impl->track < 0) return fail("No supported audio track");
    const AVStream* stream = fmt->streams[impl->track];
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != impl->track) fmt->streams[i]->discard = AVDISCARD_ALL;
    }

    const AVCodecParameters* par = stream->codecpar;
    if (par->sample_rate == 0) return fail("Unknown sample rate");
    if (par->sample_rate < 0 || output_rate == 0) return fail("Invalid sample rate");
    impl->source_rate = static_cast<std::uint32_t>(par->sample_rate);
    impl->output_rate = output_rate;
    const AVRational per_frame{1, par->sample_rate};
    impl->time_base = (stream->time_base.num > 0 && stream->time_base.den > 0) ? stream->time_base : per_frame;
    const bool frame_time_base = av_cmp_q(impl->time_base, per_frame) == 0;

    const std::int64_t origin_ts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t origin = av_rescale_q(origin_ts, impl->time_base, per_frame);
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
        impl->duration = static_cast<double>(stream->duration) * av_q2d(impl->time_base);
        // With a time base of one frame the container counts frames exactly (Ogg granules,
        // MP4 edit lists): its end is the track's end, padding and all trimmed.
        if (frame_time_base) {
            impl->stream_end = origin + stream->duration;
            impl->end_from_container = true;
        }
    } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
        impl->duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
    }

    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return fail(av_error_text(AVERROR_DECODER_NOT_FOUND));
    impl->decoder.reset(avcodec_alloc_context3(codec));
    if (!impl->decoder) return fail(av_error_text(AVERROR(ENOMEM)));
    AVCodecContext* dec = impl->decoder.get();
    rc = avcodec_parameters_to_context(dec, par);
    if (rc < 0) return fail(av_error_text(rc));
    dec->pkt_timebase = impl->time_base;
    dec->err_recognition = 0;
    // We trim the encoder delay and padding ourselves, exactly (see take_frame).
    dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    rc = avcodec_open2(dec, codec, nullptr);
    if (rc < 0) return fail(av_error_text(rc));

    double target = 0.0;
    if (std::isfinite(start)) {
        const double limit = impl->duration > 0.0 ? impl->duration : std::numeric_limits<double>::max();
        target = std::min(std::max(start, 0.0), limit);
    }
    impl->start = target;
    const auto target_frames = static_cast<std::int64_t>(
        std::min<std::uint64_t>(round_to_frames(target * impl->source_rate),
                                std::numeric_limits<std::int64_t>::max() / 2));
    impl->first_wanted = origin + target_frames;
    impl->origin = origin;
    impl->anchor_pending = target == 0.0;
    if (target > 0.0) {
        const std::int64_t ts = origin_ts + av_rescale_q(target_frames, per_frame, impl->time_base);
        rc = av_seek_frame(fmt, impl->track, ts, AVSEEK_FLAG_BACKWARD);
        avcodec_flush_buffers(dec);
        if (rc < 0) {
            const bool at_end = rc == AVERROR_EOF || (impl->duration > 0.0 && target >= impl->duration);
            if (!at_end) return fail(av_error_text(rc));
            impl->at_eof = true;
        }
    }

    if (impl->source_rate != output_rate) {
        auto resampler = SincResampler::create(impl->source_rate, output_rate);
        if (!resampler) return fail(resampler.error());
        impl->resampler.emplace(std::move(resampler.value()));
    }
    return std::unique_ptr<DecoderSession>(new DecoderSession(std::move(impl)));
}

DecoderSession::DecoderSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecoderSession::~DecoderSession() = default;

double DecoderSession::duration() const { return impl_->duration; }
double DecoderSession::start() const { return impl_->start; }
std::uint32_t DecoderSession::source_rate() const { return impl_->source_rate; }
std::uint32_t DecoderSession::output_rate() const { return impl_->output_rate; }
bool DecoderSession::resampling() const { return impl_->resampler.has_value(); }

Result<std::size_t> DecoderSession::next_chunk(std::vector<StereoFrame>& out) {
    Impl& s = *impl_;
    while (!s.ended) {
        if (s.waiting() >= chunk_frames || s.at_eof) {
            auto taken = s.take_chunk(out);
            if (!taken) {
                s.ended = true;
                return taken;
            }
            if (taken.value() > 0) return taken;
            continue;
        }
        auto decoded = s.decode_packet();
        if (!decoded) {
            s.ended = true;
            return fail(decoded.error());
        }
    }
    return std::size_t{0};
}

Result<void> DecoderSession::Impl::decode_packet() {
    AVPacket* pkt = packet.get();
    for (;;) {
        const int rc = av_read_frame(reader.get(), pkt);
        if (rc == AVERROR_EOF) {
            // Drain: the decoder may still hold frames.
            const int sent = avcodec_send_packet(decoder.get(), nullptr);
            if (sent < 0 && sent != AVERROR_EOF) return fail(av_error_text(sent));
            auto drained = receive_frames();
            at_eof = true;
            return drained;
        }
        if (rc < 0) return fail(av_error_text(rc));
        if (pkt->stream_index == track) break;
        av_packet_unref(pkt);
    }
    int sent = avcodec_send_packet(decoder.get(), pkt);
    if (sent == AVERROR(EAGAIN)) {
        auto got = receive_frames();
        if (!got) {
            av_packet_unref(pkt);
            return got;
        }
        sent = avcodec_send_packet(decoder.get(), pkt);
    }
    av_packet_unref(pkt);
    if (sent == AVERROR_INVALIDDATA) return {};  // a damaged packet: skipped
    if (sent < 0) return fail(av_error_text(sent));
    return receive_frames();
}

Result<void> DecoderSession::Impl::receive_frames() {
    AVFrame* f = frame.get();
    for (;;) {
        const int rc = avcodec_receive_frame(decoder.get(), f);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
        if (rc == AVERROR_INVALIDDATA) return {};  // a damaged packet: skipped
        if (rc < 0) return fail(av_error_text(rc));
        auto taken = take_frame(*f);
        av_frame_unref(f);
        if (!taken) return taken;
    }
}

Result<void> DecoderSession::Impl::take_frame(AVFrame& f) {
    if (f.ch_layout.nb_channels <= 0) return fail("Audio track has no channels");
    if (f.sample_rate != static_cast<int>(source_rate)) {
        return fail("Sample rate changes inside a track are unsupported");
    }
    std::int64_t count = f.nb_samples;
    if (count <= 0) return {};

    // With manual skipping the decoder reports delay and padding instead of cutting them.
    std::int64_t drop_front = 0;
    std::int64_t drop_back = 0;
    if (const AVFrameSideData* sd = av_frame_get_side_data(&f, AV_FRAME_DATA_SKIP_SAMPLES);
        sd != nullptr && sd->size >= 10) {
        skip_pending += AV_RL32(sd->data);
        if (!end_from_container) drop_back = AV_RL32(sd->data + 4);
    }

    std::int64_t position = next_position;
    if (f.pts != AV_NOPTS_VALUE) {
        position = av_rescale_q(f.pts, time_base, AVRational{1, static_cast<int>(source_rate)}) - label_shift;
    }
    // Decoding from the start, the first frame kept after the encoder delay is the track's
    // first frame. The Ogg demuxer can label Vorbis packets one short block late (the first
    // packet yields no audio but is given a duration); the shift puts the labels back, so the
    // container's end cuts exactly the padding.
    if (anchor_pending) {
        anchor_pending = false;
        const std::int64_t shift = position + static_cast<std::int64_t>(std::min<std::uint64_t>(skip_pending, count)) - origin;
        if (shift > 0) {
            label_shift = shift;
            position -= shift;
        }
    }
    next_position = position + count;
    if (skip_pending > 0) {
        const auto skip = static_cast<std::int64_t>(std::min<std::uint64_t>(skip_pending, count));
        skip_pending -= static_cast<std::uint64_t>(skip);
        drop_front = skip;
    }
    // Frames before the seek target and past the container's end.
    drop_front = std::max(drop_front, std::min(first_wanted - position, count));
    if (end_from_container) drop_back = std::max(drop_back, position + count - stream_end);
    drop_back = std::clamp<std::int64_t>(drop_back, 0, count);
    if (drop_front + drop_back >= count) return {};

    interleaved.clear();
    auto copied = append_interleaved_f32(f, interleaved);
    if (!copied) return copied;
    if (!downmix || av_channel_layout_compare(&downmix_layout, &f.ch_layout) != 0) {
        av_channel_layout_uninit(&downmix_layout);
        av_channel_layout_copy(&downmix_layout, &f.ch_layout);
        downmix.emplace(f.ch_layout);
    }
    if (input_head > 0 && input_head >= input.size() / 2) {
        input.erase(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input_head));
        input_head = 0;
    }
    const std::size_t kept = static_cast<std::size_t>(count - drop_front - drop_back);
    downmix->apply(interleaved.data() + static_cast<std::size_t>(drop_front) * downmix->channels(), kept, input);
    frames_in += kept;
    return {};
}

Result<std::size_t> DecoderSession::Impl::take_chunk(std::vector<StereoFrame>& out) {
    const std::size_t n_in = std::min(waiting(), chunk_frames);
    if (!resampler) {
        if (n_in == 0) {
            ended = true;
            return std::size_t{0};
        }
        out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(input_head),
                   input.begin() + static_cast<std::ptrdiff_t>(input_head + n_in));
        input_head += n_in;
        return n_in;
    }
    // The converter holds its filter delay back; at the end, zero chunks push it out until
    // the track's exact converted length has come.
    const std::uint64_t expected =
        round_to_frames(static_cast<double>(output_rate) * static_cast<double>(frames_in) / source_rate);
    if (at_eof && frames_out >= expected) {
        ended = true;
        return std::size_t{0};
    }
    for (std::size_t i = 0; i < n_in; ++i) {
        chunk_left[i] = input[input_head + i].left;
        chunk_right[i] = input[input_head + i].right;
    }
    std::fill(chunk_left.begin() + static_cast<std::ptrdiff_t>(n_in), chunk_left.end(), 0.0f);
    std::fill(chunk_right.begin() + static_cast<std::ptrdiff_t>(n_in), chunk_right.end(), 0.0f);
    input_head += n_in;
    out_left.clear();
    out_right.clear();
    std::size_t n = resampler->process(chunk_left.data(), chunk_right.data(), out_left, out_right);
    if (at_eof) n = static_cast<std::size_t>(std::min<std::uint64_t>(n, expected - frames_out));
    frames_out += n;
    for (std::size_t i = 0; i < n; ++i) out.push_back({out_left[i], out_right[i]});
    return n;
}

}  // namespace vesnel::decoder
