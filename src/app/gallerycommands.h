#pragma once

#include <QString>
#include <QTextStream>

namespace korvale::settings {
class Settings;
}

namespace korvale::app {

// "--make-thumbnail PICTURE OUT.jpg [--height N]": the thumbnail an upload of PICTURE gets.
// Exit status 0, or 1 with a line on `err` saying why.
int runMakeThumbnailCommand(const QString& picture, const QString& out, int height,
                            QTextStream& err);

struct RebuildOptions {
    bool withSized = true;  // make screen previews and double-height thumbnails too
    int workers = 0;        // pictures made at once; 0: one for each core
};

// The exit status of a run stopped by SIGINT or SIGTERM before its end, as shells give it.
inline constexpr int kRebuildStopped = 130;

// "--rebuild-gallery [USER]": makes the thumbnails and stills that are missing for the
// originals in the orig folders of every user folder (or of USER's alone), as uploads would
// have made them, with a line for each picture, and the screen previews and double-height
// thumbnails that are missing or older than their originals. The pictures are made on every
// core; the progress goes to standard error. SIGINT and SIGTERM stop it after the pictures
// being made: every file is written whole or not at all, so a later run goes on where it
// stopped. Exit status 0 when every one was made, 1 when some failed or USER has no folder,
// kRebuildStopped when stopped.
int runRebuildGalleryCommand(const settings::Settings& settings, const QString& user,
                             const RebuildOptions& options, QTextStream& out, QTextStream& err);

}  // namespace korvale::app
