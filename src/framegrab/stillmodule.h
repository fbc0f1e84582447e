#pragma once

#include <QString>

#include <optional>

namespace korvale::framegrab {

// What to make of one video besides its still (an empty name is not made): the screen preview,
// the middle picture at its own size with its long edge brought down to `screenLongEdge`, and
// the still drawn `doubleHeight` pixels high.
struct StillPictures {
    QString still;
    QString screen;
    int screenLongEdge = 0;
    QString doubleStill;
    int doubleHeight = 0;
};

// The video still, through the module that holds the FFmpeg code ("libkorvale-framegrab.so"
// beside the program), loaded at the first call and kept for the run.
class StillModule {
public:
    static constexpr QLatin1StringView kModuleName{"korvale-framegrab"};

    // The operator command: the exit status; `errorText` says why on failure.
    static int makeStillCommand(const QString& video, const QString& out, QString* errorText);
    // The still of an upload. Throws std::runtime_error when the module cannot be loaded or the
    // still cannot be written.
    static void makeStill(const QString& video, const QString& still);
    // The still and the other sizes of `pictures`, from one decoding of the video. Throws as
    // makeStill does for the still; returns why the other sizes could not be made, or an empty
    // text.
    static QString makeStillPictures(const QString& video, const StillPictures& pictures);

    // When the video `video` was made, by its container's creation time, in milliseconds since
    // the epoch (UTC); nothing when it has none or cannot be read, or the module is missing.
    static std::optional<qint64> videoCreationTime(const QString& video);

    // Loads the module now; false with `error` set when it cannot be.
    static bool load(QString* error);
};

}  // namespace korvale::framegrab
