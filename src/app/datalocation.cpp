/*
 * Picks the folder for configuration and web data when no --base is given; chooseDataFolder
 * decides from facts passed in, and defaultDataFolder gathers them for this process and creates
 * the chosen folder.
 */
#include "app/datalocation.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <unistd.h>

namespace korvale::app {

QString chooseDataFolder(const QString& programFolder, bool programFolderWritable,
                         const QString& dataHome) {
    const QDir program(programFolder);
    // Existing Korvale.ini or WebServData keeps the program folder even when it cannot be written.
    if (program.exists(QStringLiteral("Korvale.ini")) ||
        program.exists(QStringLiteral("WebServData")) || programFolderWritable) {
        return program.absolutePath();
    }
    return QDir(dataHome).absoluteFilePath(QStringLiteral("korvale"));
}

QString defaultDataFolder() {
    const QString program = QCoreApplication::applicationDirPath();
    // Any failure of access() counts as not writable.
    const bool writable = ::access(QFile::encodeName(program).constData(), W_OK) == 0;
    const QString folder = chooseDataFolder(
        program, writable, QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation));
    QDir().mkpath(folder);
    return folder;
}

}  // namespace korvale::app
