/*
 * Checks two file helpers on the real file system, each test in its own temporary folder.
 * writeFileAtomically must replace a file's whole content and leave nothing beside it, and
 * startFileAfresh must leave an empty file under the name while other hard links keep the old
 * content. Each test ends by listing the folder with hidden files included, so any file left over,
 * hidden or not, shows up as an extra name.
 */
#include "platform/inifile/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <unistd.h>

using korvale::inifile::startFileAfresh;
using korvale::inifile::writeFileAtomically;

namespace {

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    QTemporaryDir dir;
    const QString path = dir.filePath("users.txt");
    ASSERT_TRUE(writeFileAtomically(path, "first version, longer", false));
    ASSERT_TRUE(writeFileAtomically(path, "second", true));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "second");
    // Only the target may remain; a leftover temporary file, hidden or not, would make this list
    // longer than one name.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"users.txt"});
}

TEST(AtomicFile, NewFileWithoutOwnerOnlyIsReadableByOthers) {
    QTemporaryDir dir;
    const QString path = dir.filePath("page.html");
    ASSERT_TRUE(writeFileAtomically(path, "x", false));
    // With the owner-only flag false, a newly created file must be readable by other users.
    EXPECT_TRUE(QFile::permissions(path) & QFileDevice::ReadOther);
}

TEST(AtomicFile, TargetThatIsAFolderFailsWithMessage) {
    QTemporaryDir dir;
    ASSERT_TRUE(QDir(dir.path()).mkdir("taken"));
    QString error;
    EXPECT_FALSE(writeFileAtomically(dir.filePath("taken"), "x", true, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(dir.filePath("taken")).isDir());
    // Zero files: the failed write left no temporary file in the parent folder.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 0);
}

}  // namespace

TEST(AtomicFile, AFileStartedAfreshLeavesTheOldVersionToItsOtherNames) {
    const QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("clip.bin"));
    const QString kept = folder.filePath(QStringLiteral("kept.bin"));
    // Waiting for the global pool first keeps the listing stable; a removal still running could
    // otherwise leave an extra name in it.
    const auto filesThere = [&folder] {
        QThreadPool::globalInstance()->waitForDone();  // the old version is removed there
        return QDir(folder.path())
            .entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    };
    const auto contents = [](const QString& name) {
        QFile file(name);
        // A missing or unreadable file reads as "(none)", so it cannot be taken for an empty one.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    };
    QString error;
    // No file yet, then an empty one: both give an empty file.
    for (int round = 0; round < 2; ++round) {
        // The first round creates the file and the second finds it empty; neither has an old
        // version to set aside, so clip.bin stays the only name.
        ASSERT_TRUE(startFileAfresh(target, &error)) << error.toStdString();
        EXPECT_EQ(contents(target), "");
        EXPECT_EQ(filesThere(), QStringList{QStringLiteral("clip.bin")});
    }
    // A file with contents is swapped out, not truncated: another name of it keeps them.
    ASSERT_TRUE(writeFileAtomically(target, "the first version", false));
    // A hard link gives the content a second name; if startFileAfresh truncated in place, kept.bin
    // would read empty as well.
    ASSERT_EQ(::link(QFile::encodeName(target).constData(), QFile::encodeName(kept).constData()),
              0);
    ASSERT_TRUE(startFileAfresh(target, &error)) << error.toStdString();
    EXPECT_EQ(contents(target), "");
    EXPECT_EQ(contents(kept), "the first version");
    EXPECT_EQ(filesThere(), (QStringList{QStringLiteral("clip.bin"), QStringLiteral("kept.bin")}));

    // A folder of the name is no file to start: refused, and left where it is.
    const QString subfolder = folder.filePath(QStringLiteral("sub"));
    ASSERT_TRUE(QDir().mkdir(subfolder));
    error.clear();
    // The folder must not be replaced or emptied: the call fails with a message, and the listing
    // still shows "sub".
    EXPECT_FALSE(startFileAfresh(subfolder, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(QFileInfo(subfolder).isDir());
    EXPECT_EQ(filesThere(), (QStringList{QStringLiteral("clip.bin"), QStringLiteral("kept.bin"),
                                         QStringLiteral("sub")}));
}
