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

// "--rebuild-gallery [USER]": makes the thumbnails and stills that are missing for the
// originals in the orig folders of every user folder (or of USER's alone), as uploads would
// have made them, with a line for each picture. Exit status 0 when every one was made, 1 when
// some failed or USER has no folder.
int runRebuildGalleryCommand(const settings::Settings& settings, const QString& user,
                             QTextStream& out, QTextStream& err);

}  // namespace korvale::app
