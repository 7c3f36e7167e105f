#include "decoder/decoder_session.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/intreadwrite.h>
#include <libavutil/log.h>
}

#include "decoder/container_facts.h"
#include "decoder/downmix.h"
#include "decoder/media_source.h"
#include "decoder/resampler.h"
#include "decoder/sample_format.h"

namespace vesnel::decoder {
namespace {

constexpr std::size_t chunk_frames = SincResampler::chunk_frames;
// Packets one next_chunk() decodes towards a seek target it reaches by decoding (a chained
// Ogg) before it returns without frames: a far target is reached over several calls.
constexpr int skip_packets_per_call = 64;
// FFmpeg's MP3 decoder delays its output by this many samples, which the demuxer adds to the
// LAME tag's encoder delay when it trims.
constexpr std::int64_t mp3_decoder_delay = 529;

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

// The track's length in frames where the container records the encoder's padding: the iTunes
// gapless data or the edit list of MP4, the end granule of Ogg. Elsewhere a header's length
// may be wrong or unknown (FLAC, WAV) and must not cut audio; MP3's padding comes from its
// LAME tag through the decoder's end discard.
std::optional<std::int64_t> padded_length(const AVFormatContext& fmt, const AVStream& stream,
                                          AVRational time_base, AVRational per_frame) {
    const std::string_view demuxer = fmt.iformat->name;
    const bool mp4 = demuxer == "mov,mp4,m4a,3gp,3g2,mj2";
    if (mp4) {
        if (const AVDictionaryEntry* smpb = av_dict_get(fmt.metadata, "iTunSMPB", nullptr, 0)) {
            if (const std::optional<std::uint64_t> length = itunes_smpb_length(smpb->value)) {
                return static_cast<std::int64_t>(*length);
            }
        }
    }
    const bool counted = fmt.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE &&
                         stream.duration != AV_NOPTS_VALUE && stream.duration > 0;
    // Only a time base of one frame counts the frames exactly.
    if ((mp4 || demuxer == "ogg") && counted && av_cmp_q(time_base, per_frame) == 0) return stream.duration;
    return std::nullopt;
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
    bool end_from_container = false;  // else the decoder's end discard marks the end
    std::int64_t next_position = 0;   // where a frame without a timestamp starts
    std::int64_t origin = 0;          // the track's first frame (the stream's start)
    bool anchor_pending = false;      // from the start: the first kept frame is `origin`
    std::int64_t label_shift = 0;     // subtracted from every timestamp (see take_frame)
    std::uint64_t skip_pending = 0;   // encoder delay still to drop, from the skip side data

    // A chained Ogg: each link restarts the timestamps and may have its own rate. Its frames
    // are counted instead, and a seek decodes from the start, dropping `skip_seconds`.
    bool chained = false;
    double skip_seconds = 0.0;
    // Chained: the links after the current one whose frames wait in `input` behind its own.
    struct LaterLink {
        std::uint32_t rate = 0;
        std::uint64_t frames = 0;
    };
    std::deque<LaterLink> later;
    std::uint64_t later_frames = 0;  // their frames together

    bool at_eof = false;
    bool ended = false;
    std::uint64_t frames_in = 0;
    std::uint64_t frames_out = 0;

    // One converted stream can run on from a track into the next: the counts of the tracks
    // before this one in it, so that each track's share is exact.
    std::uint64_t stream_in = 0;   // converter input of the earlier tracks
    std::uint64_t stream_out = 0;  // output frames given to them
    std::vector<StereoFrame> carried;  // converted, not yet given: from `carried_head` on
    std::size_t carried_head = 0;
    const Impl* joined = nullptr;  // the follower whose first frames this converter took
    bool padded = false;           // zeros went in after the end: no follower can join now
    std::optional<std::string> failure;  // decoding failed while lending frames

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

    // The steps of open().
    Result<void> open_reader(std::shared_ptr<const SourceFile> file, const std::string& hint,
                             std::function<bool()> give_up);
    Result<void> choose_track();
    Result<void> read_stream(std::uint32_t rate);
    Result<void> open_decoder();
    Result<void> seek_to(double target_start);
    Result<void> make_converter();

    // Frames of the current link waiting in `input`.
    std::size_t waiting() const { return input.size() - input_head - later_frames; }
    // Every frame of the current link is in `input`.
    bool link_complete() const { return at_eof || !later.empty(); }
    // This track's exact number of output frames once its stream has ended: its end in the
    // converted stream, rounded as every frame count is, less what the earlier tracks got.
    std::uint64_t share() const {
        return round_to_frames(static_cast<double>(output_rate) * static_cast<double>(stream_in + frames_in) /
                               source_rate) -
               stream_out;
    }
    std::uint64_t owed(std::uint64_t expected) const { return expected > frames_out ? expected - frames_out : 0; }
    bool can_join(const Impl& next) const {
        return next.resampler && next.source_rate == source_rate && next.output_rate == output_rate &&
               next.frames_out == 0 && next.stream_in == 0;
    }
    Result<void> next_link();
    Result<std::size_t> next_link_result() {
        if (Result<void> switched = next_link(); !switched) return fail(switched.error());
        return std::size_t{0};
    }
    void read_mp3_length(const AVStream& stream, AVRational per_frame);
    Result<void> decode_packet();
    Result<void> receive_frames();
    Result<void> take_frame(AVFrame& f);
    Result<std::size_t> take_chunk(std::vector<StereoFrame>& out, const FollowerSource& follower);
    Result<std::size_t> take_converted(std::vector<StereoFrame>& out, const FollowerSource& follower);
    std::size_t lend(float* left, float* right, std::size_t want);
};

Result<void> DecoderSession::Impl::open_reader(std::shared_ptr<const SourceFile> file, const std::string& hint,
                                               std::function<bool()> give_up) {
    auto opened = MediaSource::open(std::move(file));
    if (!opened) return fail(opened.error());
    source = std::move(opened.value());
    source->arm(std::move(give_up));
    if (!packet || !frame) return fail(av_error_text(AVERROR(ENOMEM)));

    AVFormatContext* fmt = avformat_alloc_context();
    if (fmt == nullptr) return fail(av_error_text(AVERROR(ENOMEM)));
    fmt->pb = source->context();
    fmt->flags |= AVFMT_FLAG_CUSTOM_IO;
    fmt->interrupt_callback = AVIOInterruptCB{&MediaSource::interrupt, source.get()};
    int rc = avformat_open_input(&fmt, hint.c_str(), nullptr, nullptr);
    if (rc < 0) return fail(av_error_text(rc));  // fmt was freed by the failed open
    reader.reset(fmt);
    rc = avformat_find_stream_info(fmt, nullptr);
    if (rc < 0) return fail(av_error_text(rc));
    return {};
}

// The default audio track, else the best, else the first audio track with a codec.
Result<void> DecoderSession::Impl::choose_track() {
    AVFormatContext* fmt = reader.get();
    auto usable = [](const AVStream* s) {
        return s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO && s->codecpar->codec_id != AV_CODEC_ID_NONE;
    };
    for (unsigned i = 0; i < fmt->nb_streams && track < 0; ++i) {
        if (usable(fmt->streams[i]) && (fmt->streams[i]->disposition & AV_DISPOSITION_DEFAULT)) {
            track = static_cast<int>(i);
        }
    }
    if (track < 0) {
        const int best = av_find_best_stream(fmt, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        if (best >= 0 && usable(fmt->streams[best])) track = best;
    }
    for (unsigned i = 0; i < fmt->nb_streams && track < 0; ++i) {
        if (usable(fmt->streams[i])) track = static_cast<int>(i);
    }
    if (track < 0) return fail("No supported audio track");
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        if (static_cast<int>(i) != track) fmt->streams[i]->discard = AVDISCARD_ALL;
    }
    return {};
}

// Rates, time base, the track's first frame, its length when the container counts it, and
// where its audio ends when the container records the encoder's padding.
Result<void> DecoderSession::Impl::read_stream(std::uint32_t rate) {
    const AVFormatContext* fmt = reader.get();
    const AVStream* stream = fmt->streams[track];
    const AVCodecParameters* par = stream->codecpar;
    if (par->sample_rate == 0) return fail("Unknown sample rate");
    if (par->sample_rate < 0 || rate == 0) return fail("Invalid sample rate");
    source_rate = static_cast<std::uint32_t>(par->sample_rate);
    output_rate = rate;
    const AVRational per_frame{1, par->sample_rate};
    time_base = (stream->time_base.num > 0 && stream->time_base.den > 0) ? stream->time_base : per_frame;
    const std::int64_t origin_ts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    origin = av_rescale_q(origin_ts, time_base, per_frame);

    // A length that FFmpeg estimated from the bitrate is no frame count.
    if (fmt->duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0) {
            duration = static_cast<double>(stream->duration) * av_q2d(time_base);
        } else if (fmt->duration != AV_NOPTS_VALUE && fmt->duration > 0) {
            duration = static_cast<double>(fmt->duration) / AV_TIME_BASE;
        }
    }
    const std::string_view demuxer = fmt->iformat->name;
    if (demuxer == "ogg" && is_chained_ogg(*source->file(), source->skipped())) {
        // The end granule and the timestamps are the last link's: no length is known.
        chained = true;
        duration = 0.0;
        return {};
    }
    if (const std::optional<std::int64_t> frames = padded_length(*fmt, *stream, time_base, per_frame)) {
        stream_end = origin + *frames;
        end_from_container = true;
        duration = static_cast<double>(*frames) / source_rate;
    }
    if (demuxer == "mp3" && duration > 0.0) read_mp3_length(*stream, per_frame);
    return {};
}

// An MP3 counts its frames with the encoder's delay and padding in them; the LAME tag says
// how long they are, and the decoder trims them. The tag is taken only when its delay is the
// start the demuxer trims.
void DecoderSession::Impl::read_mp3_length(const AVStream& stream, AVRational per_frame) {
    const std::optional<LamePadding> pads = lame_padding(*source->file(), source->skipped());
    if (!pads || stream.duration == AV_NOPTS_VALUE || origin != pads->delay + mp3_decoder_delay) return;
    const std::int64_t total = av_rescale_q(stream.duration, time_base, per_frame);
    const std::int64_t exact = total - pads->delay - pads->padding;
    if (exact > 0) duration = static_cast<double>(exact) / source_rate;
}

Result<void> DecoderSession::Impl::open_decoder() {
    const AVCodecParameters* par = reader->streams[track]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    if (codec == nullptr) return fail(av_error_text(AVERROR_DECODER_NOT_FOUND));
    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) return fail(av_error_text(AVERROR(ENOMEM)));
    AVCodecContext* dec = decoder.get();
    int rc = avcodec_parameters_to_context(dec, par);
    if (rc < 0) return fail(av_error_text(rc));
    dec->pkt_timebase = time_base;
    dec->err_recognition = 0;
    // We trim the encoder delay and padding ourselves, exactly (see take_frame).
    dec->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
    rc = avcodec_open2(dec, codec, nullptr);
    if (rc < 0) return fail(av_error_text(rc));
    return {};
}

Result<void> DecoderSession::Impl::seek_to(double target_start) {
    double target = 0.0;
    if (std::isfinite(target_start)) {
        const double limit = duration > 0.0 ? duration : std::numeric_limits<double>::max();
        target = std::min(std::max(target_start, 0.0), limit);
    }
    start = target;
    const AVRational per_frame{1, static_cast<int>(source_rate)};
    const auto target_frames = static_cast<std::int64_t>(std::min<std::uint64_t>(
        round_to_frames(target * source_rate), std::numeric_limits<std::int64_t>::max() / 2));
    first_wanted = origin + target_frames;
    anchor_pending = target == 0.0;
    if (chained) {
        // A target's timestamp would name a place in every link: count up to it instead.
        skip_seconds = target;
        first_wanted = 0;
        anchor_pending = false;
        return {};
    }
    if (target == 0.0) return {};
    const AVStream* stream = reader->streams[track];
    const std::int64_t origin_ts = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    const std::int64_t ts = origin_ts + av_rescale_q(target_frames, per_frame, time_base);
    const int rc = av_seek_frame(reader.get(), track, ts, AVSEEK_FLAG_BACKWARD);
    avcodec_flush_buffers(decoder.get());
    if (rc < 0) {
        const bool at_end = rc == AVERROR_EOF || (duration > 0.0 && target >= duration);
        if (!at_end) return fail(av_error_text(rc));
        at_eof = true;
    }
    return {};
}

Result<void> DecoderSession::Impl::make_converter() {
    if (source_rate == output_rate) return {};
    auto made = SincResampler::create(source_rate, output_rate);
    if (!made) return fail(made.error());
    resampler.emplace(std::move(made.value()));
    return {};
}

Result<std::unique_ptr<DecoderSession>> DecoderSession::open(const std::filesystem::path& path, double start,
                                                             std::uint32_t output_rate, OpenBounds bounds) {
    auto file = SourceFile::open(path, std::move(bounds.bytes_read));
    if (!file) return fail(file.error());
    return open(std::move(file.value()), start, output_rate, std::move(bounds));
}

Result<std::unique_ptr<DecoderSession>> DecoderSession::open(std::shared_ptr<const SourceFile> file, double start,
                                                             std::uint32_t output_rate, OpenBounds bounds) {
    // Damaged packets are expected and skipped; FFmpeg must not print about them.
    static std::once_flag quiet;
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    auto impl = std::make_unique<Impl>();
    // The name carries the extension, which the probe weighs as the hint; nothing opens it.
    const std::filesystem::path& named = file->path();
    const std::string hint = named.has_extension() ? "track" + named.extension().string() : "track";
    Result<void> step = impl->open_reader(std::move(file), hint, std::move(bounds.give_up));
    if (step) step = impl->choose_track();
    if (step) step = impl->read_stream(output_rate);
    if (step) step = impl->open_decoder();
    if (step) step = impl->seek_to(start);
    if (step) step = impl->make_converter();
    if (impl->source) {
        if (impl->source->given_up()) step = fail(kOpenGivenUp);
        impl->source->disarm();
    }
    if (!step) return fail(step.error());
    return std::unique_ptr<DecoderSession>(new DecoderSession(std::move(impl)));
}

DecoderSession::DecoderSession(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
DecoderSession::~DecoderSession() = default;

const std::shared_ptr<const SourceFile>& DecoderSession::file() const { return impl_->source->file(); }
double DecoderSession::duration() const { return impl_->duration; }
double DecoderSession::start() const { return impl_->start; }
std::uint32_t DecoderSession::source_rate() const { return impl_->source_rate; }
std::uint32_t DecoderSession::output_rate() const { return impl_->output_rate; }
bool DecoderSession::resampling() const { return impl_->resampler.has_value(); }
bool DecoderSession::ended() const { return impl_->ended; }

Result<std::size_t> DecoderSession::next_chunk(std::vector<StereoFrame>& out, const FollowerSource& follower) {
    Impl& s = *impl_;
    if (s.failure && !s.ended) {
        s.ended = true;
        return fail(*s.failure);
    }
    int skipping = 0;
    while (!s.ended) {
        if (s.waiting() >= chunk_frames || s.link_complete()) {
            auto taken = s.take_chunk(out, follower);
            if (!taken) {
                s.ended = true;
                return taken;
            }
            if (taken.value() > 0) return taken;
            continue;
        }
        if (s.skip_seconds > 0.0 && ++skipping > skip_packets_per_call) return std::size_t{0};
        auto decoded = s.decode_packet();
        if (!decoded) {
            s.ended = true;
            return fail(decoded.error());
        }
    }
    return std::size_t{0};
}

void DecoderSession::continue_from(DecoderSession& previous) {
    Impl& p = *previous.impl_;
    Impl& s = *impl_;
    if (p.joined != &s || s.failure) return;
    p.joined = nullptr;
    s.resampler = std::move(p.resampler);
    p.resampler.reset();
    s.stream_in = p.stream_in + p.frames_in;
    s.stream_out = p.stream_out + p.frames_out;
    s.carried.assign(p.carried.begin() + static_cast<std::ptrdiff_t>(p.carried_head), p.carried.end());
    s.carried_head = 0;
    s.padded = p.padded;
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
    const std::uint32_t rate = later.empty() ? source_rate : later.back().rate;
    if (f.sample_rate != static_cast<int>(rate)) {
        // Only a new link of a chain may bring a new rate; its frames wait behind the others'.
        if (!chained || f.sample_rate <= 0) return fail("Sample rate changes inside a track are unsupported");
        later.push_back(LaterLink{static_cast<std::uint32_t>(f.sample_rate), 0});
    }
    std::int64_t count = f.nb_samples;
    if (count <= 0) return {};

    // With manual skipping the decoder reports delay and padding instead of cutting them.
    std::int64_t drop_front = 0;
    std::int64_t drop_back = 0;
    if (const AVFrameSideData* sd = av_frame_get_side_data(&f, AV_FRAME_DATA_SKIP_SAMPLES);
        sd != nullptr && sd->size >= 10) {
        skip_pending += AV_RL32(sd->data);
        // Padding longer than the frame is no padding, as FFmpeg itself reads it: the links
        // of a chained Ogg after the first can carry such counts.
        const std::int64_t padding = AV_RL32(sd->data + 4);
        if (!end_from_container && padding <= count) drop_back = padding;
    }

    std::int64_t position = next_position;
    if (f.pts != AV_NOPTS_VALUE && !chained) {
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
    if (skip_seconds > 0.0 && drop_front + drop_back < count) {
        const std::int64_t left = count - drop_front - drop_back;
        const auto due = static_cast<std::int64_t>(std::min<std::uint64_t>(round_to_frames(skip_seconds * rate), left));
        skip_seconds = due < left ? 0.0 : std::max(skip_seconds - static_cast<double>(left) / rate, 0.0);
        drop_front += due;
    }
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
    if (later.empty()) {
        frames_in += kept;
    } else {
        later.back().frames += kept;
        later_frames += kept;
    }
    return {};
}

// The current link's frames have all gone out: the next link's rate and counts take over,
// with a converter of their own.
Result<void> DecoderSession::Impl::next_link() {
    const LaterLink link = later.front();
    later.pop_front();
    later_frames -= link.frames;
    source_rate = link.rate;
    frames_in = link.frames;
    frames_out = 0;
    stream_in = 0;
    stream_out = 0;
    carried.clear();
    carried_head = 0;
    padded = false;
    resampler.reset();
    return make_converter();
}

Result<std::size_t> DecoderSession::Impl::take_chunk(std::vector<StereoFrame>& out,
                                                    const FollowerSource& follower) {
    if (resampler) return take_converted(out, follower);
    const std::size_t n_in = std::min(waiting(), chunk_frames);
    if (n_in == 0) {
        if (!later.empty()) return next_link_result();
        ended = true;
        return std::size_t{0};
    }
    out.insert(out.end(), input.begin() + static_cast<std::ptrdiff_t>(input_head),
               input.begin() + static_cast<std::ptrdiff_t>(input_head + n_in));
    input_head += n_in;
    return n_in;
}

// The converter holds its filter delay back; at the end, the next track's first frames, or
// else zeros, push it out until this track's exact share has come.
Result<std::size_t> DecoderSession::Impl::take_converted(std::vector<StereoFrame>& out,
                                                         const FollowerSource& follower) {
    const std::uint64_t expected = link_complete() ? share() : std::numeric_limits<std::uint64_t>::max();
    if (carried_head < carried.size()) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(carried.size() - carried_head, owed(expected)));
        out.insert(out.end(), carried.begin() + static_cast<std::ptrdiff_t>(carried_head),
                   carried.begin() + static_cast<std::ptrdiff_t>(carried_head + n));
        carried_head += n;
        frames_out += n;
        if (carried_head == carried.size()) {
            carried.clear();
            carried_head = 0;
        }
        if (n > 0) return n;
    }
    if (link_complete() && frames_out >= expected) {
        if (!later.empty()) return next_link_result();
        ended = true;
        return std::size_t{0};
    }
    std::size_t filled = std::min(waiting(), chunk_frames);
    for (std::size_t i = 0; i < filled; ++i) {
        chunk_left[i] = input[input_head + i].left;
        chunk_right[i] = input[input_head + i].right;
    }
    input_head += filled;
    if (filled < chunk_frames && !padded) {  // only at the end of the stream or of a link
        DecoderSession* next = follower && later.empty() ? follower() : nullptr;
        if (next != nullptr && can_join(*next->impl_)) {
            joined = next->impl_.get();
            filled += next->impl_->lend(chunk_left.data() + filled, chunk_right.data() + filled,
                                        chunk_frames - filled);
        }
        padded = filled < chunk_frames;
    }
    std::fill(chunk_left.begin() + static_cast<std::ptrdiff_t>(filled), chunk_left.end(), 0.0f);
    std::fill(chunk_right.begin() + static_cast<std::ptrdiff_t>(filled), chunk_right.end(), 0.0f);
    out_left.clear();
    out_right.clear();
    const std::size_t produced = resampler->process(chunk_left.data(), chunk_right.data(), out_left, out_right);
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(produced, owed(expected)));
    frames_out += n;
    for (std::size_t i = 0; i < n; ++i) out.push_back({out_left[i], out_right[i]});
    // Past this track's share: the following track's first frames, kept for it.
    for (std::size_t i = n; i < produced; ++i) carried.push_back({out_left[i], out_right[i]});
    return n;
}

// Another track's last chunk takes this track's first frames.
std::size_t DecoderSession::Impl::lend(float* left, float* right, std::size_t want) {
    while (!failure && !link_complete() && waiting() < want) {
        auto decoded = decode_packet();
        if (!decoded) failure = decoded.error();
    }
    if (failure) return 0;
    const std::size_t n = std::min(waiting(), want);
    for (std::size_t i = 0; i < n; ++i) {
        left[i] = input[input_head + i].left;
        right[i] = input[input_head + i].right;
    }
    input_head += n;
    return n;
}

}  // namespace vesnel::decoder
