#pragma once

#include <QString>

namespace korvale::framegrab {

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

    // Loads the module now; false with `error` set when it cannot be.
    static bool load(QString* error);
};

}  // namespace korvale::framegrab
