#include "framegrab/videodecoder.h"

#include "framegrab/videoframe_p.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/parseutils.h>
}

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstring>
#include <deque>
#include <iterator>
#include <mutex>
#include <vector>

namespace korvale::framegrab {

static_assert(kNoTimeStamp == AV_NOPTS_VALUE);

namespace {

// A seek that lands past its target, and stepping back one picture, try again this far before
// the target, doubling the distance each time, a limited number of times.
constexpr std::int64_t kSeekBackStartUs = 1'000'000;
constexpr int kSeekBackAttempts = 6;

// After a seek, the packets are read ahead (without decoding) to the key picture the decoding
// starts from: the last one at or before the target. Reading costs little beside decoding, so
// a file without an index (an MPEG program stream) decodes a few pictures instead of the tail
// of a GOP or two. The packets from that key picture on are held until the decoder takes them;
// the bounds hold a GOP of long-GOP video (ten seconds at 60 a second) and of 4K video at
// 100 Mbit/s for five seconds. Past a bound, decoding starts from the key picture found so far.
constexpr int kMaxPacketsReadAhead = 600;
constexpr std::int64_t kMaxBytesHeldAhead = std::int64_t{64} << 20;

// FFmpeg's time base for whole-file times; its own macro is a C compound literal.
constexpr AVRational kMicrosecond{1, AV_TIME_BASE};

// One thread decodes a few pictures soonest: frame threads hold pictures back to fill their
// pipeline and need a buffer each. A seek that has more pictures than this to decode before
// its target lets the decoder pick its thread count (one per core) instead.
constexpr int kSingleThread = 1;
constexpr int kAutoThreadCount = 0;
constexpr std::int64_t kPicturesWorthThreads = 8;

// How much of a file is read for its streams' parameters at first (see loadFile).
constexpr std::int64_t kQuickAnalysisUs = 1'000'000;

// Reads the streams' parameters, decoding a few pictures where a stream needs it; no picture
// above the decoder's bound is decoded for it.
int findStreamInfo(AVFormatContext* format) {
    std::vector<AVDictionary*> options(format->nb_streams, nullptr);
    const QByteArray maxPixels = QByteArray::number(VideoDecoder::kMaxPicturePixels);
    for (AVDictionary*& streamOptions : options) {
        av_dict_set(&streamOptions, "max_pixels", maxPixels.constData(), 0);
    }
    const int result =
        avformat_find_stream_info(format, options.empty() ? nullptr : options.data());
    for (AVDictionary*& streamOptions : options) {
        av_dict_free(&streamOptions);
    }
    return result;
}

// Whether `format` has a video stream whose picture size is known.
bool hasSizedPictureStream(const AVFormatContext* format) {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters* parameters = format->streams[i]->codecpar;
        if (parameters->codec_type == AVMEDIA_TYPE_VIDEO && parameters->width > 0 &&
            parameters->height > 0) {
            return true;
        }
    }
    return false;
}

QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

std::int64_t rescaleToMicroseconds(std::int64_t value, AVRational timeBase) {
    return value == AV_NOPTS_VALUE ? kNoTimeStamp : av_rescale_q(value, timeBase, kMicrosecond);
}

std::int64_t saturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) {
        return b > 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min() + 1;
    }
    return sum;
}

// Formats whose files name other files or streams to read: a playlist, a list of files, a
// session description. An upload must not reach another user's files or other hosts through
// them, so they are refused.
constexpr const char* kRefusedFormats[] = {"hls", "dash", "concat", "imf", "sdp", "rtsp", "rtp"};

bool isRefusedFormat(const char* name) {
    return std::any_of(std::begin(kRefusedFormats), std::end(kRefusedFormats),
                       [name](const char* refused) { return std::strcmp(name, refused) == 0; });
}

// Only the file protocol, and a picture file name taken as it is, not as a numbered sequence.
AVDictionary* localFileOptions() {
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "pattern_type", "none", 0);
    return options;
}

// The format of the file at `url`, found from its first bytes and its name as the libraries
// would when opening it.
int probeFormat(const QByteArray& url, const AVInputFormat** format) {
    AVIOContext* io = nullptr;
    AVDictionary* options = localFileOptions();
    int result = avio_open2(&io, url.constData(), AVIO_FLAG_READ, nullptr, &options);
    av_dict_free(&options);
    if (result >= 0) {
        result = av_probe_input_buffer2(io, format, url.constData(), nullptr, 0, 0);
        avio_closep(&io);
    }
    return result >= 0 && *format == nullptr ? AVERROR_INVALIDDATA : result;
}

void quietLibraryLog() {
    static std::once_flag once;
    // Damaged uploads make the libraries talk a lot on standard error; failures are reported
    // through the return values instead.
    std::call_once(once, [] { av_log_set_level(AV_LOG_FATAL); });
}

}  // namespace

struct VideoDecoder::State {
    State()
        : packet(av_packet_alloc()),
          frame(av_frame_alloc()),
          last(av_frame_alloc()),
          pending(av_frame_alloc()) {}
    ~State() {
        close();
        av_packet_free(&packet);
        av_frame_free(&frame);
        av_frame_free(&last);
        av_frame_free(&pending);
    }
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    void close() {
        avcodec_free_context(&codec);
        avformat_close_input(&format);
        av_frame_unref(last);
        av_frame_unref(pending);
        dropHeld();
        inputEnded = false;
    }
    void restart() {
        if (codec != nullptr) {
            avcodec_flush_buffers(codec);
        }
        av_frame_unref(pending);
        dropHeld();
        inputEnded = false;
    }
    void dropHeld() {
        for (AVPacket*& packet : held) {
            av_packet_free(&packet);
        }
        held.clear();
        heldBytes = 0;
    }
    // Takes over `packet`'s data into the held packets.
    void hold(AVPacket* packet) {
        AVPacket* copy = av_packet_alloc();
        if (copy == nullptr) {
            throw std::bad_alloc();
        }
        av_packet_move_ref(copy, packet);
        heldBytes += copy->size;
        held.push_back(copy);
    }

    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVPacket* packet;
    AVFrame* frame;    // receives from the codec
    AVFrame* last;     // the last decoded picture
    AVFrame* pending;  // decoded ahead by a seek or a step back; handed out next
    std::int64_t pendingPts = kNoTimeStamp;
    // Video packets read ahead by a seek, handed to the decoder before any others.
    std::deque<AVPacket*> held;
    std::int64_t heldBytes = 0;
    bool inputEnded = false;
};

VideoDecoder::VideoDecoder() : m_state(std::make_unique<State>()) {
    quietLibraryLog();
    if (m_state->packet == nullptr || m_state->frame == nullptr || m_state->last == nullptr ||
        m_state->pending == nullptr) {
        throw std::bad_alloc();
    }
}

VideoDecoder::~VideoDecoder() = default;

bool VideoDecoder::isOpen() const {
    return m_state->format != nullptr;
}

bool VideoDecoder::loadFile(const QString& fileName) {
    closeFile();
    m_fileName = fileName;
    m_lastError.clear();
    m_formatName.clear();
    m_startTime = m_duration = m_videoDuration = kNoTimeStamp;
    m_videoFrameRate = {};
    m_videoStream = m_audioStream = -1;

    State& s = *m_state;
    // The name is a local file, never a URL, and the file's own contents decide nothing about
    // which other files or hosts are read.
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    const AVInputFormat* format = nullptr;
    int result = probeFormat(url, &format);
    if (result >= 0 && isRefusedFormat(format->name)) {
        m_lastError = QStringLiteral("%1 files are not opened").arg(format->name);
        return false;
    }
    // The streams are looked for in the first second of the file, which is where a video's
    // picture stream starts; only when that finds no picture stream with its size is the file
    // read again with the libraries' usual five seconds. Files without a header that lists
    // their streams (MPEG program streams) would otherwise have five seconds parsed for nothing.
    for (const bool quick : {true, false}) {
        if (result >= 0) {
            AVDictionary* options = localFileOptions();
            result = avformat_open_input(&s.format, url.constData(), format, &options);
            av_dict_free(&options);
        }
        if (result >= 0) {
            if (quick) {
                s.format->max_analyze_duration = kQuickAnalysisUs;
            }
            result = findStreamInfo(s.format);
        }
        if (result < 0 || !quick || hasSizedPictureStream(s.format)) {
            break;
        }
        s.close();
    }
    if (result < 0) {
        m_lastError = errorText(result);
        s.close();
        return false;
    }
    m_formatName = QString::fromUtf8(s.format->iformat->name);
    m_startTime = s.format->start_time;
    m_duration = s.format->duration;
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        AVStream* stream = s.format->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && m_videoStream < 0) {
            m_videoStream = static_cast<int>(i);
        } else if (type == AVMEDIA_TYPE_AUDIO && m_audioStream < 0) {
            m_audioStream = static_cast<int>(i);
        }
    }
    // Only the video is decoded; the demuxer need not hand out anything else.
    for (unsigned i = 0; i < s.format->nb_streams; ++i) {
        if (static_cast<int>(i) != m_videoStream) {
            s.format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    if (m_videoStream < 0) {
        return true;
    }

    AVStream* video = s.format->streams[m_videoStream];
    m_videoDuration = rescaleToMicroseconds(video->duration, video->time_base);
    const AVRational rate = video->avg_frame_rate.num > 0 && video->avg_frame_rate.den > 0
                                ? video->avg_frame_rate
                                : video->r_frame_rate;
    m_videoFrameRate = {rate.num, rate.den};

    // A stream without a usable decoder still counts as opened; decode() then finds nothing.
    // A decoder without frame threads hands out each picture as soon as it is decoded however
    // many threads it has, so it gets them from the start: opening it again for a seek would
    // cost fresh picture buffers, each a few milliseconds of page faults at 1080p.
    const AVCodec* decoder = avcodec_find_decoder(video->codecpar->codec_id);
    const bool holdsPicturesBack =
        decoder != nullptr && (decoder->capabilities & AV_CODEC_CAP_FRAME_THREADS) != 0;
    openCodec(holdsPicturesBack ? kSingleThread : kAutoThreadCount);
    return true;
}

bool VideoDecoder::openCodec(int threadCount) {
    State& s = *m_state;
    avcodec_free_context(&s.codec);
    AVStream* video = s.format->streams[m_videoStream];
    const AVCodec* codec = avcodec_find_decoder(video->codecpar->codec_id);
    if (codec == nullptr) {
        return false;
    }
    s.codec = avcodec_alloc_context3(codec);
    if (s.codec == nullptr) {
        throw std::bad_alloc();
    }
    s.codec->max_pixels = kMaxPicturePixels;
    s.codec->thread_count = threadCount;
    s.codec->thread_type = threadCount == kSingleThread ? 0 : FF_THREAD_FRAME | FF_THREAD_SLICE;
    s.codec->pkt_timebase = video->time_base;
    if (avcodec_parameters_to_context(s.codec, video->codecpar) < 0 ||
        avcodec_open2(s.codec, codec, nullptr) < 0) {
        avcodec_free_context(&s.codec);
        return false;
    }
    m_codecThreads = threadCount;
    return true;
}

std::int64_t VideoDecoder::picturesFromKeyPictureTo(std::int64_t target) const {
    AVStream* video = m_state->format->streams[m_videoStream];
    const FrameRate rate = m_videoFrameRate;
    if (avformat_index_get_entries_count(video) <= 0 || rate.num <= 0 || rate.den <= 0) {
        return -1;
    }
    const std::int64_t at = av_rescale_q(fileTime(target), kMicrosecond, video->time_base);
    const int key = av_index_search_timestamp(video, at, AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* entry = key < 0 ? nullptr : avformat_index_get_entry(video, key);
    const std::int64_t keyTime = entry == nullptr ? kNoTimeStamp : pictureTime(entry->timestamp);
    if (keyTime == kNoTimeStamp || keyTime > target) {
        return -1;
    }
    return av_rescale(target - keyTime, rate.num, std::int64_t{rate.den} * AV_TIME_BASE);
}

QSize VideoDecoder::videoPictureSize() const {
    if (m_state->format == nullptr || m_videoStream < 0) {
        return {};
    }
    const AVCodecParameters* parameters = m_state->format->streams[m_videoStream]->codecpar;
    return {parameters->width, parameters->height};
}

void VideoDecoder::closeFile() {
    m_state->close();
    m_lastPts = kNoTimeStamp;
}

std::int64_t VideoDecoder::pictureTime(std::int64_t pts) const {
    const AVStream* video = m_state->format->streams[m_videoStream];
    const std::int64_t us = rescaleToMicroseconds(pts, video->time_base);
    if (us == kNoTimeStamp) {
        return kNoTimeStamp;
    }
    return m_startTime == kNoTimeStamp ? us : saturatingAdd(us, -m_startTime);
}

bool VideoDecoder::receivePicture(AVFrame* into, std::int64_t& pts) {
    State& s = *m_state;
    if (avcodec_receive_frame(s.codec, s.frame) < 0) {
        return false;
    }
    pts = pictureTime(s.frame->best_effort_timestamp);
    if (pts == kNoTimeStamp) {
        // No time stamp at all: count on from the previous picture.
        const AVRational rate{m_videoFrameRate.num, m_videoFrameRate.den};
        const std::int64_t step =
            rate.num > 0 && rate.den > 0 ? av_rescale_q(1, av_inv_q(rate), kMicrosecond) : 0;
        pts = m_lastPts == kNoTimeStamp ? 0 : saturatingAdd(m_lastPts, step);
    }
    av_frame_unref(into);
    av_frame_move_ref(into, s.frame);
    return true;
}

bool VideoDecoder::decodeNext(AVFrame* into, std::int64_t& pts) {
    State& s = *m_state;
    if (s.format == nullptr || s.codec == nullptr) {
        return false;
    }
    for (;;) {
        if (receivePicture(into, pts)) {
            return true;
        }
        if (s.inputEnded) {
            return false;  // drained, or the codec failed for good
        }
        if (!s.held.empty()) {
            av_packet_move_ref(s.packet, s.held.front());
            av_packet_free(&s.held.front());
            s.held.pop_front();
        } else if (av_read_frame(s.format, s.packet) < 0) {
            s.inputEnded = true;
            avcodec_send_packet(s.codec, nullptr);  // hand out the pictures still held back
            continue;
        }
        if (s.packet->stream_index == m_videoStream) {
            const std::int64_t shown = pictureTime(s.packet->pts);
            s.codec->skip_frame =
                m_skipBefore != kNoTimeStamp && shown != kNoTimeStamp && shown < m_skipBefore
                    ? AVDISCARD_NONREF
                    : AVDISCARD_DEFAULT;
            // A damaged packet is skipped; the pictures after it may still decode.
            avcodec_send_packet(s.codec, s.packet);
        }
        av_packet_unref(s.packet);
    }
}

bool VideoDecoder::decode() {
    State& s = *m_state;
    if (s.pending->buf[0] != nullptr) {
        av_frame_unref(s.last);
        av_frame_move_ref(s.last, s.pending);
        m_lastPts = s.pendingPts;
        return true;
    }
    std::int64_t pts = kNoTimeStamp;
    if (!decodeNext(s.last, pts)) {
        return false;
    }
    m_lastPts = pts;
    return true;
}

bool VideoDecoder::seek(std::int64_t target, SeekFlags flags) {
    State& s = *m_state;
    if (s.format == nullptr) {
        return false;
    }
    if (flags == 0) {
        return seekAtOrBefore(target);
    }
    int avFlags = 0;
    avFlags |= (flags & SeekBackward) != 0 ? AVSEEK_FLAG_BACKWARD : 0;
    avFlags |= (flags & SeekByte) != 0 ? AVSEEK_FLAG_BYTE : 0;
    avFlags |= (flags & SeekAny) != 0 ? AVSEEK_FLAG_ANY : 0;
    avFlags |= (flags & SeekFrame) != 0 ? AVSEEK_FLAG_FRAME : 0;
    int result = 0;
    if ((flags & SeekFrame) != 0) {
        if (m_videoStream < 0) {
            return false;
        }
        result = av_seek_frame(s.format, m_videoStream, target, avFlags);
    } else if ((flags & SeekByte) != 0) {
        result = av_seek_frame(s.format, -1, target, avFlags);
    } else {
        result = av_seek_frame(s.format, -1, fileTime(target), avFlags);
    }
    if (result < 0) {
        return false;
    }
    s.restart();
    return true;
}

std::int64_t VideoDecoder::fileTime(std::int64_t time) const {
    return m_startTime == kNoTimeStamp ? time : saturatingAdd(time, m_startTime);
}

bool VideoDecoder::seekAtOrBefore(std::int64_t target) {
    State& s = *m_state;
    if (s.codec != nullptr && m_codecThreads == kSingleThread && m_videoStream >= 0) {
        const std::int64_t pictures = picturesFromKeyPictureTo(target);
        if (pictures < 0 || pictures > kPicturesWorthThreads) {
            openCodec(kAutoThreadCount);
        }
    }
    const std::int64_t earliest = std::numeric_limits<std::int64_t>::min();
    std::int64_t distance = 0;
    for (int attempt = 0; attempt < kSeekBackAttempts; ++attempt) {
        const std::int64_t from = saturatingAdd(target, -distance);
        const std::int64_t at = fileTime(from);
        if (avformat_seek_file(s.format, -1, earliest, at, at, 0) < 0) {
            return false;
        }
        s.restart();
        if (s.codec == nullptr) {
            return true;
        }
        // Formats without an index land near the time but not on a key picture, and the
        // decoder then starts at the next one, which may lie past the target: step further
        // back while it does.
        const KeyPictureSearch found = holdFromKeyPicture(target);
        if (found == KeyPictureSearch::AtOrBefore ||
            (found == KeyPictureSearch::After && from <= 0)) {
            return true;
        }
        if (found == KeyPictureSearch::Unknown) {
            // The packets do not tell: the first decoded picture does.
            if (avformat_seek_file(s.format, -1, earliest, at, at, 0) < 0) {
                return false;
            }
            s.restart();
            if (!decodeNext(s.pending, s.pendingPts) || s.pendingPts <= target || from <= 0) {
                return true;
            }
        }
        distance = distance == 0 ? kSeekBackStartUs : saturatingAdd(distance, distance);
    }
    return true;
}

VideoDecoder::KeyPictureSearch VideoDecoder::holdFromKeyPicture(std::int64_t target) {
    State& s = *m_state;
    KeyPictureSearch found = KeyPictureSearch::Unknown;
    for (int read = 0; read < kMaxPacketsReadAhead && s.heldBytes <= kMaxBytesHeldAhead; ++read) {
        if (av_read_frame(s.format, s.packet) < 0) {
            break;
        }
        if (s.packet->stream_index != m_videoStream) {
            av_packet_unref(s.packet);
            continue;
        }
        const std::int64_t shown = pictureTime(s.packet->pts);
        if ((s.packet->flags & AV_PKT_FLAG_KEY) != 0) {
            if (shown == kNoTimeStamp) {
                if (found == KeyPictureSearch::AtOrBefore) {
                    s.hold(s.packet);  // decoding goes on through it
                    return found;
                }
                break;
            }
            if (shown <= target) {
                // A later key picture at or before the target: start from it instead.
                s.dropHeld();
                found = KeyPictureSearch::AtOrBefore;
            } else if (found != KeyPictureSearch::AtOrBefore) {
                s.hold(s.packet);
                return KeyPictureSearch::After;
            }
        }
        if (found != KeyPictureSearch::AtOrBefore) {
            av_packet_unref(s.packet);  // before any key picture: nothing decodes from it
            continue;
        }
        s.hold(s.packet);
        if (shown != kNoTimeStamp && shown >= target) {
            return found;
        }
    }
    av_packet_unref(s.packet);
    if (found != KeyPictureSearch::AtOrBefore) {
        s.dropHeld();
    }
    return found;
}

bool VideoDecoder::decodePreviousFrame() {
    State& s = *m_state;
    if (s.format == nullptr || s.codec == nullptr || s.last->buf[0] == nullptr) {
        return false;
    }
    const std::int64_t current = m_lastPts;
    AVFrame* shown = av_frame_clone(s.last);
    AVFrame* earlier = av_frame_alloc();
    if (shown == nullptr || earlier == nullptr) {
        av_frame_free(&shown);
        av_frame_free(&earlier);
        throw std::bad_alloc();
    }
    bool found = false;
    std::int64_t distance = kSeekBackStartUs;
    for (int attempt = 0; attempt < kSeekBackAttempts && !found; ++attempt) {
        const std::int64_t from = saturatingAdd(current, -distance);
        if (!seekAtOrBefore(from)) {
            break;
        }
        std::int64_t earlierPts = kNoTimeStamp;
        while (decode() && m_lastPts < current) {
            av_frame_unref(earlier);
            av_frame_move_ref(earlier, s.last);
            earlierPts = m_lastPts;
        }
        if (earlierPts != kNoTimeStamp) {
            // The picture decoded after the earlier one comes next again.
            av_frame_unref(s.pending);
            if (s.last->buf[0] != nullptr) {
                av_frame_move_ref(s.pending, s.last);
                s.pendingPts = m_lastPts;
            }
            av_frame_unref(s.last);
            av_frame_move_ref(s.last, earlier);
            m_lastPts = earlierPts;
            found = true;
        } else if (from <= 0) {
            break;  // nothing comes before the current picture
        }
        distance = saturatingAdd(distance, distance);
    }
    if (!found) {
        // Keep showing the picture we had.
        av_frame_unref(s.last);
        av_frame_move_ref(s.last, shown);
        m_lastPts = current;
    }
    av_frame_free(&shown);
    av_frame_free(&earlier);
    return found;
}

void VideoDecoder::releaseLastPicture() {
    av_frame_unref(m_state->last);
}

bool VideoDecoder::copyLastPicture(VideoPicture& picture) const {
    const AVFrame* last = m_state->last;
    if (last->buf[0] == nullptr || last->width <= 0 || last->height <= 0) {
        return false;
    }
    AVFrame* copy = av_frame_clone(last);
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    picture.m_frame = std::make_shared<const VideoPicture::Frame>(copy);
    return true;
}

QString VideoDecoder::versionText() {
    const unsigned version = avcodec_version();
    return QStringLiteral("%1.%2.%3")
        .arg(AV_VERSION_MAJOR(version))
        .arg(AV_VERSION_MINOR(version))
        .arg(AV_VERSION_MICRO(version));
}

bool containerCreationTime(const QString& fileName, std::int64_t& us) {
    quietLibraryLog();
    const QByteArray url = "file:" + QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    const AVInputFormat* format = nullptr;
    if (probeFormat(url, &format) < 0 || isRefusedFormat(format->name)) {
        return false;
    }
    AVFormatContext* context = nullptr;
    AVDictionary* options = localFileOptions();
    const int result = avformat_open_input(&context, url.constData(), format, &options);
    av_dict_free(&options);
    if (result < 0) {
        return false;
    }
    const AVDictionaryEntry* entry = av_dict_get(context->metadata, "creation_time", nullptr, 0);
    for (unsigned i = 0; !entry && i < context->nb_streams; ++i) {
        entry = av_dict_get(context->streams[i]->metadata, "creation_time", nullptr, 0);
    }
    std::int64_t parsed = 0;
    const bool found =
        entry && entry->value && av_parse_time(&parsed, entry->value, 0) >= 0 && parsed > 0;
    avformat_close_input(&context);
    if (found) {
        us = parsed;
    }
    return found;
}

}  // namespace korvale::framegrab
