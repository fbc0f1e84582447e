#pragma once

#include <QString>
#include <QTextStream>

namespace korvale::framegrab {

// Exit statuses of the operator command "--make-still VIDEO OUT.jpg".
inline constexpr int kMakeStillOk = 0;
inline constexpr int kMakeStillUnreadableVideo = 1;  // missing, or not a media file FFmpeg opens
inline constexpr int kMakeStillWriteFailed = 2;      // the still could not be written
inline constexpr int kMakeStillNoPicture = 3;        // written, but the video gave no picture

// Makes the still of `video` into `out` once, as an upload would. Returns the exit status and,
// on failure, writes one line saying why to `err`.
int runMakeStillCommand(const QString& video, const QString& out, QTextStream& err);

}  // namespace korvale::framegrab
