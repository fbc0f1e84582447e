/*
 * Checks FolderIndex, which lists a folder's thumbnails newest first with originals matched from
 * "orig", serves pages through slice, sums stored bytes and updates in place through
 * refreshThumbnails and refreshOriginals. Also checks LibraryIndex, which builds folder indexes
 * asynchronously and keeps them current by watching the disk. The fixture makes a temporary "bob/"
 * folder with an "orig" sub-folder, and add sets file times so the expected order is fixed.
 * Watcher cases create a QCoreApplication and poll through waitUntil until the index reflects what
 * was written, moved or removed.
 */
#include "library/folderindex.h"
#include "library/libraryindex.h"

#include "fixtures.h"

#include "support/waits.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <utime.h>

namespace korvale::library {
namespace {

using testing::writeFile;

// Reduces items to their thumbnail names, in slice order, for list comparisons.
QStringList thumbnailsOf(const QList<GalleryItem>& items) {
    QStringList names;
    for (const GalleryItem& item : items) {
        names.append(item.thumbnail);
    }
    return names;
}

class FolderIndexTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // The trailing slash lets every later path be appended directly to m_folder.
        m_folder = m_dir.filePath(QStringLiteral("bob/"));
        QDir().mkpath(m_folder + QStringLiteral("orig"));
    }

    // A thumbnail and, when given, its original, both dated `second` seconds into 2023 by their
    // change time (and created in this order, for file systems that keep creation times).
    void add(const QString& thumbnail, const QString& original, int second) {
        // A thumbnail always holds 9 bytes and an original 8, which the size expectations rely on.
        writeFile(m_folder + thumbnail, "thumbnail");
        // Only the original, or the thumbnail when there is none, gets the times that set the
        // order.
        const QString dated = original.isEmpty() ? m_folder + thumbnail
                                                 : m_folder + QStringLiteral("orig/") + original;
        if (!original.isEmpty()) {
            writeFile(dated, "original");
        }
        // Sets both access and modification time to the same base plus `second`, so a larger
        // `second` makes a newer item.
        const utimbuf times{1700000000 + second, 1700000000 + second};
        ASSERT_EQ(::utime(QFile::encodeName(dated).constData(), &times), 0);
        ASSERT_TRUE(waitForLaterFileTimes(dated));  // the next one is created later
    }

    QTemporaryDir m_dir;
    QString m_folder;
};

TEST_F(FolderIndexTest, FindsOriginalsAndOrdersNewestFirst) {
    add(QStringLiteral("a.jpg"), QStringLiteral("a.png"), 1);
    add(QStringLiteral("b.jpg"), QStringLiteral("b.avi"), 2);
    writeFile(m_folder + QStringLiteral("orig/b.jpg"), "later in the list of endings");
    // Letter-case matching pairs c.JPG with C.PNG; notes.txt and the "folder.jpg" directory stay
    // out of the list.
    add(QStringLiteral("c.JPG"), QStringLiteral("C.PNG"), 3);  // found ignoring letter case
    add(QStringLiteral("d.jpg"), QString(), 4);
    writeFile(m_folder + QStringLiteral("notes.txt"), "not a thumbnail");
    QDir().mkpath(m_folder + QStringLiteral("folder.jpg"));  // a folder is no thumbnail

    FolderIndex index(m_folder);
    ASSERT_TRUE(index.rescan());
    const QList<GalleryItem> items = index.slice(0, 10);
    ASSERT_EQ(thumbnailsOf(items), (QStringList{"d.jpg", "c.JPG", "b.jpg", "a.jpg"}));
    EXPECT_EQ(items[0].original, QString());
    // d.jpg has no original, so its size is the thumbnail's 9 bytes, while a.jpg's 8 comes from
    // a.png.
    EXPECT_EQ(items[0].size, 9);  // the thumbnail's own
    EXPECT_EQ(items[1].original, QStringLiteral("C.PNG"));
    EXPECT_EQ(items[2].original, QStringLiteral("b.avi"));
    EXPECT_EQ(items[3].original, QStringLiteral("a.png"));
    EXPECT_EQ(items[3].size, 8);
    // Slices are pages of that one order.
    EXPECT_EQ(thumbnailsOf(index.slice(1, 2)), (QStringList{"c.JPG", "b.jpg"}));
    EXPECT_TRUE(index.slice(4, 2).isEmpty());
}

TEST_F(FolderIndexTest, RefreshesFollowTheDisk) {
    for (int i = 0; i < 50; ++i) {
        add(QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')),
            QStringLiteral("p%1.png").arg(i, 2, 10, QLatin1Char('0')), i);
    }
    FolderIndex index(m_folder);
    index.rescan();
    ASSERT_EQ(index.size(), 50);

    add(QStringLiteral("new.jpg"), QStringLiteral("new.png"), 100);
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("p10.jpg")));
    // One thumbnail added and one removed keep the count at 50; a name that never existed changes
    // nothing.
    index.refreshThumbnails({"new.jpg", "p10.jpg", "never.jpg"});
    EXPECT_EQ(index.size(), 50);
    EXPECT_EQ(index.slice(0, 1).first().thumbnail, QStringLiteral("new.jpg"));
    EXPECT_FALSE(thumbnailsOf(index.slice(0, 100)).contains(QStringLiteral("p10.jpg")));

    // An original that goes leaves its thumbnail showing the thumbnail's own file.
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("orig/p20.png")));
    // Originals are refreshed by their own name, not by their thumbnail's.
    index.refreshOriginals({"p20.png"});
    const QList<GalleryItem> all = index.slice(0, 100);
    const auto p20 = std::find_if(all.begin(), all.end(), [](const GalleryItem& item) {
        return item.thumbnail == QStringLiteral("p20.jpg");
    });
    ASSERT_NE(p20, all.end());
    EXPECT_TRUE(p20->original.isEmpty());

    // Many changes later the index is the one a fresh read gives.
    for (int i = 0; i < 50; i += 2) {
        QFile::remove(m_folder + QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')));
        index.refreshThumbnails(
            {QStringLiteral("p%1.jpg").arg(i, 2, 10, QLatin1Char('0')).toUtf8()});
    }
    FolderIndex fresh(m_folder);
    fresh.rescan();
    const auto described = [](const QList<GalleryItem>& items) {
        QStringList lines;
        for (const GalleryItem& item : items) {
            lines.append(QStringLiteral("%1 %2 %3 %4")
                             .arg(item.thumbnail, item.original)
                             .arg(item.size)
                             .arg(item.timeMs));
        }
        return lines;
    };
    EXPECT_EQ(described(index.slice(0, 100)), described(fresh.slice(0, 100)));
}

// The bytes of every file of the folder and of "orig" count, thumbnails or not; links and
// other sub-folders do not. Refreshes keep the sum a fresh read gives.
TEST_F(FolderIndexTest, CountsTheBytesTheFolderHolds) {
    writeFile(m_folder + QStringLiteral("a.jpg"), QByteArray(10, 't'));
    writeFile(m_folder + QStringLiteral("orig/a.png"), QByteArray(1000, 'o'));
    writeFile(m_folder + QStringLiteral("orig/data.bin"), QByteArray(300, 'b'));
    writeFile(m_folder + QStringLiteral("notes.txt"), QByteArray(5, 'n'));
    writeFile(m_folder + QStringLiteral(".sized/screen/a.png.jpg"), QByteArray(7000, 's'));
    writeFile(m_dir.filePath(QStringLiteral("outside.bin")), QByteArray(50000, 'x'));
    ASSERT_EQ(
        ::symlink(QFile::encodeName(m_dir.filePath(QStringLiteral("outside.bin"))).constData(),
                  QFile::encodeName(m_folder + QStringLiteral("orig/link.bin")).constData()),
        0);
    FolderIndex index(m_folder);
    index.rescan();
    // 10 + 1000 + 300 + 5 = 1315. The 7000 bytes under ".sized" and the 50000-byte file behind the
    // link are not counted.
    EXPECT_EQ(index.storedBytes(), 1315);

    writeFile(m_folder + QStringLiteral("orig/data.bin"), QByteArray(100, 'b'));
    writeFile(m_folder + QStringLiteral("orig/new.bin"), QByteArray(20, 'n'));
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("a.jpg")));
    index.refreshOriginals({"data.bin", "new.bin", "gone.bin"});
    index.refreshThumbnails({"a.jpg", "notes.txt"});
    // data.bin shrinks by 200, new.bin adds 20 and a.jpg's 10 go: 1315 - 200 + 20 - 10 = 1125.
    // notes.txt is unchanged and gone.bin never existed.
    EXPECT_EQ(index.storedBytes(), 1125);
    FolderIndex fresh(m_folder);
    fresh.rescan();
    EXPECT_EQ(fresh.storedBytes(), index.storedBytes());
}

TEST_F(FolderIndexTest, AWatcherThatOverflowsReadsTheFolderAgain) {
    // The kernel's queue of a watcher is given its length when the watcher is made: a short
    // one here, so that a burst of files overflows it. The machine's own length comes back at
    // once.
    const QString queueLength = QStringLiteral("/proc/sys/fs/inotify/max_queued_events");
    QFile setting(queueLength);
    // Writing this kernel setting needs privileges; without them the case is skipped rather than
    // failed.
    if (!setting.open(QIODevice::ReadWrite)) {
        GTEST_SKIP() << "the watcher's queue length cannot be set here";
    }
    const QByteArray saved = setting.readAll().trimmed();
    int argc = 1;
    char name[] = "folderindex_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    setting.seek(0);
    // The short length must be in place while LibraryIndex is constructed, and the saved value is
    // written back right after.
    setting.write("16\n");
    setting.close();
    auto library = std::make_unique<LibraryIndex>();
    setting.open(QIODevice::WriteOnly);
    setting.write(saved + "\n");
    setting.close();

    std::shared_ptr<FolderIndex> index;
    // The callback receives the built index once indexing finishes; until then `index` stays null.
    library->whenIndexed(m_folder, [&](std::shared_ptr<FolderIndex> built) { index = built; });
    ASSERT_TRUE(waitUntil([&] { return index != nullptr; }, "the folder to be indexed"));
    EXPECT_EQ(index->size(), 0);

    // 200 creations far exceed 16 queued events, so the size can reach 200 only through a full
    // reread after overflow.
    constexpr int kFiles = 200;  // far more events than the queue holds
    for (int i = 0; i < kFiles; ++i) {
        writeFile(m_folder + QStringLiteral("burst%1.jpg").arg(i), "t");
    }
    EXPECT_TRUE(waitUntil([&] { return index->size() == kFiles; },
                          "the index to hold every file of the burst"))
        << index->size();
    library.reset();
}

TEST_F(FolderIndexTest, TheWatcherFollowsFilesPutInByHand) {
    add(QStringLiteral("old.jpg"), QStringLiteral("old.png"), 1);
    int argc = 1;
    char name[] = "folderindex_test";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    LibraryIndex library;
    std::shared_ptr<FolderIndex> index;
    library.whenIndexed(m_folder, [&](std::shared_ptr<FolderIndex> built) { index = built; });
    ASSERT_TRUE(waitUntil([&] { return index != nullptr; }, "the folder to be indexed"));
    // indexed returns the same shared index the callback delivered.
    ASSERT_EQ(library.indexed(m_folder), index);

    // Written, linked and moved in; then an original arrives for a thumbnail without one.
    writeFile(m_folder + QStringLiteral("written.jpg"), "t");
    // A hard link adds a new name for old.jpg's 9 bytes, with no new data written.
    ASSERT_EQ(::link(QFile::encodeName(m_folder + QStringLiteral("old.jpg")).constData(),
                     QFile::encodeName(m_folder + QStringLiteral("linked.jpg")).constData()),
              0);
    writeFile(m_dir.filePath(QStringLiteral("outside.jpg")), "t");
    ASSERT_TRUE(QFile::rename(m_dir.filePath(QStringLiteral("outside.jpg")),
                              m_folder + QStringLiteral("moved.jpg")));
    EXPECT_TRUE(
        waitUntil([&] { return index->size() == 4; }, "the watcher to see the files put in"))
        << index->size();
    // written.jpg had no original, so this file must become its original.
    writeFile(m_folder + QStringLiteral("orig/written.mov"), "video");
    EXPECT_TRUE(waitUntil(
        [&] {
            const QList<GalleryItem> items = index->slice(0, 10);
            return std::any_of(items.begin(), items.end(), [](const GalleryItem& item) {
                return item.original == QStringLiteral("written.mov");
            });
        },
        "the watcher to see the original arrive"));
    // linked.jpg still holds the removed file's 9 bytes, so the count drops to 3 and the bytes
    // stay.
    ASSERT_TRUE(QFile::remove(m_folder + QStringLiteral("old.jpg")));
    EXPECT_TRUE(
        waitUntil([&] { return index->size() == 3; }, "the watcher to see the thumbnail removed"))
        << index->size();

    // The bytes stored follow as well, of this folder and of those below it that are read.
    const QString below = m_folder + QStringLiteral("trips/");
    writeFile(below + QStringLiteral("orig/far.bin"), QByteArray(1000, 'f'));
    bool read = false;
    // The sub-folder "trips/" holds only an original, so it adds bytes but no thumbnails.
    library.whenRead({m_folder, below}, [&] { read = true; });
    ASSERT_TRUE(waitUntil([&] { return read; }, "the folders to be read"));
    // The sum for m_folder includes its read sub-folder. value_or(-1) makes a missing answer fail
    // the equality below.
    const qint64 before = library.storedBytes({m_folder}).value_or(-1);
    // written.jpg, linked.jpg, moved.jpg, orig/old.png, orig/written.mov, and trips/orig/far.bin
    EXPECT_EQ(before, 1 + 9 + 1 + 8 + 5 + 1000);
    writeFile(m_folder + QStringLiteral("orig/big.bin"), QByteArray(5000, 'b'));
    EXPECT_TRUE(waitUntil([&] { return library.storedBytes({m_folder}) == before + 5000; },
                          "the watcher to count the file put in"));
    // A folder that was never read gives no value at all, rather than zero.
    EXPECT_FALSE(library.storedBytes({m_dir.filePath(QStringLiteral("unread/"))}).has_value());
}

}  // namespace
}  // namespace korvale::library
