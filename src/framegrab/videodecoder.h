#pragma once

#include "framegrab/videopicture.h"

#include <QSize>
#include <QString>

#include <cstdint>
#include <limits>
#include <memory>

struct AVFrame;

namespace korvale::framegrab {

// A time stamp or duration the file does not give (FFmpeg's "no time stamp" value).
inline constexpr std::int64_t kNoTimeStamp = std::numeric_limits<std::int64_t>::min();

// How a seek may land; a set of these is passed to VideoDecoder::seek.
enum SeekFlag : unsigned {
    SeekBackward = 1u << 0,  // to a key picture at or before the target
    SeekByte = 1u << 1,      // the target is a byte offset into the file
    SeekAny = 1u << 2,       // to any picture, key picture or not
    SeekFrame = 1u << 3,     // the target is a picture number
};
using SeekFlags = unsigned;

// When the media file `fileName` was made, as its container says ("creation_time"), in
// microseconds since the epoch (UTC); false when it does not say or cannot be opened. Reads the
// container's header only.
bool containerCreationTime(const QString& fileName, std::int64_t& us);

struct FrameRate {
    int num = 0;
    int den = 0;
};

// Opens a media file through FFmpeg and decodes the pictures of its first video stream, one
// at a time, forward or one step back, from any seek point. Times are microseconds counted
// from the file's start time, so 0 is the first picture and duration() the end.
class VideoDecoder {
public:
    // No picture larger than this is decoded (DCI 8K): a file of a few bytes can declare
    // pictures of 8192 × 8192 or more, hundreds of MiB each.
    static constexpr std::int64_t kMaxPicturePixels = std::int64_t{8192} * 4320;

    VideoDecoder();
    ~VideoDecoder();
    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Opens the file and reads its stream information; closes a file opened before. False with
    // the reason in lastError() when the file cannot be opened.
    bool loadFile(const QString& fileName);
    void closeFile();
    bool isOpen() const;
    const QString& lastError() const { return m_lastError; }

    // Of the open file (or of the last one opened): its name, start time and duration in
    // microseconds (kNoTimeStamp when the file gives none) and the demuxer's short name
    // ("image2" for still pictures).
    const QString& fileName() const { return m_fileName; }
    std::int64_t startTime() const { return m_startTime; }
    std::int64_t duration() const { return m_duration; }
    const QString& formatName() const { return m_formatName; }

    // Indexes of the first video and the first audio stream; negative when there is none.
    int firstVideoStreamIndex() const { return m_videoStream; }
    // The picture size the first video stream declares; empty when unknown or without one.
    QSize videoPictureSize() const;
    int firstAudioStreamIndex() const { return m_audioStream; }

    // Of the first video stream: its duration in microseconds (kNoTimeStamp when unknown) and
    // its frame rate ({0, 0} when unknown or when there is no video stream).
    std::int64_t videoDuration() const { return m_videoDuration; }
    FrameRate videoFrameRate() const { return m_videoFrameRate; }

    // Decodes the next picture. False at the end of the file, on a decoding error, or when the
    // file has no video stream.
    bool decode();
    // Steps back to the picture before the last decoded one. False when there is none.
    bool decodePreviousFrame();
    // Moves the read position near `target` (microseconds, or a byte offset / picture number
    // as the flags say). Without flags the position lands on a key picture at or before the
    // target, so decoding forward reaches it. False when the seek fails.
    bool seek(std::int64_t target, SeekFlags flags);

    // Time stamp of the last decoded picture (kNoTimeStamp before the first one).
    std::int64_t lastPts() const { return m_lastPts; }
    // Pictures shown before `time` that no other picture needs are not decoded at all, when the
    // caller wants only the first picture at or after it (kNoTimeStamp: decode everything).
    void skipUnneededBefore(std::int64_t time) { m_skipBefore = time; }
    // Hands out the last decoded picture at its size; false when there is none.
    bool copyLastPicture(VideoPicture& picture) const;
    // Lets go of the last decoded picture, whose buffer the decoder can then use again (a 1080p
    // picture is 3 MiB of fresh memory otherwise); copyLastPicture() has none until the next
    // decode().
    void releaseLastPicture();

    // Version text of the decoding library, e.g. "59.37.100".
    static QString versionText();

private:
    struct State;
    bool receivePicture(AVFrame* into, std::int64_t& pts);
    bool decodeNext(AVFrame* into, std::int64_t& pts);
    bool seekAtOrBefore(std::int64_t target);
    // Where the first key picture after a seek lies against `target`.
    enum class KeyPictureSearch { AtOrBefore, After, Unknown };
    // Reads the video's packets on from the read position and holds those from the last key
    // picture at or before `target` for the decoder (After: holds the first key picture, which
    // lies past it; Unknown: holds nothing, the packets do not say).
    KeyPictureSearch holdFromKeyPicture(std::int64_t target);
    // Opens the video's decoder with `threadCount` threads (0: one per core); false when the
    // stream has no usable decoder.
    bool openCodec(int threadCount);
    // Pictures from the key picture at or before `target` up to it, from the stream's index;
    // -1 when the index does not say.
    std::int64_t picturesFromKeyPictureTo(std::int64_t target) const;
    std::int64_t fileTime(std::int64_t time) const;
    // A time stamp of the video stream as microseconds from the file's start.
    std::int64_t pictureTime(std::int64_t pts) const;

    std::unique_ptr<State> m_state;
    QString m_lastError;
    QString m_fileName;
    QString m_formatName;
    std::int64_t m_startTime = kNoTimeStamp;
    std::int64_t m_duration = kNoTimeStamp;
    std::int64_t m_videoDuration = kNoTimeStamp;
    FrameRate m_videoFrameRate;
    int m_videoStream = -1;
    int m_audioStream = -1;
    std::int64_t m_lastPts = kNoTimeStamp;
    std::int64_t m_skipBefore = kNoTimeStamp;
    int m_codecThreads = 0;
};

}  // namespace korvale::framegrab
