// The user's quota and the disk's floor of free room against uploads that run side by side, and
// a disk that fills anyway: the real program on loopback, clients started together by curl, the
// small disks made with tmpfs in a mount namespace of the program's own.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";
const QString kProperties = QStringLiteral("frmProperties");
const QString kUserAgent = QStringLiteral("browser");
constexpr qint64 kMiB = 1024 * 1024;

QByteArray filler(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

// One POST of a batch sent side by side.
struct Post {
    QString target;  // path and query
    QByteArray body;
    QByteArray contentType;
};

}  // namespace

class UploadsRoom : public ::testing::Test {
protected:
    // Starts the program with anna as user and these settings; `smallDiskMiB` > 0 puts the base
    // folder on a disk of that size, seen by the program alone.
    void start(const QList<std::pair<QString, QString>>& ini, int smallDiskMiB = 0) {
        ASSERT_TRUE(k.layOut(kUsers));
        k.removeBandwidthLimit();
        for (const auto& [key, value] : ini) {
            k.setIni(kProperties, key, value);
        }
        if (smallDiskMiB > 0) {
            if (QProcess::execute(QStringLiteral("unshare"),
                                  {QStringLiteral("-rm"), QStringLiteral("true")}) != 0) {
                GTEST_SKIP() << "no mount namespace for a small disk";
            }
            // The base folder is copied onto the small disk mounted over it.
            k.setLauncher({QStringLiteral("unshare"), QStringLiteral("-rm"), QStringLiteral("sh"),
                           QStringLiteral("-c"),
                           QStringLiteral("cp -a \"$0\" \"$0.stage\" && mount -t tmpfs -o "
                                          "size=%1m tmpfs \"$0\" && cp -a \"$0.stage/.\" \"$0\" && "
                                          "rm -rf \"$0.stage\" && exec \"$@\"")
                               .arg(smallDiskMiB),
                           k.base()});
            onSmallDisk = true;
            // A picture, so that the login page links the session: the session file lies on
            // the small disk, out of the test's sight.
            writeFile(k.path(QStringLiteral("WebServData/wwwRoot/anna/a.jpg")), "a");
            writeFile(k.path(QStringLiteral("WebServData/wwwRoot/anna/orig/a.jpg")), "a");
        }
        ASSERT_TRUE(k.start());
        anna = k.login("anna", "sunny", kUserAgent);
        ASSERT_FALSE(anna.isEmpty());
    }
    void TearDown() override { k.stop(); }

    // A path of the base folder as the program sees it (on its own small disk, if it has one).
    QString seen(const QString& relative) const {
        const QString path = k.path(relative);
        return onSmallDisk ? QStringLiteral("/proc/%1/root%2").arg(k.processId()).arg(path) : path;
    }
    QString root(const QString& relative) const {
        return seen(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // Bytes of every file in anna's folder.
    // What anna's uploads stored: her folder's files but the hidden previews and the kept
    // capture times, which the quota does not count.
    qint64 annasBytes() const {
        qint64 total = 0;
        const QString sized = root(QStringLiteral("anna/.sized/"));
        QDirIterator it(root(QStringLiteral("anna")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            if (!it.filePath().startsWith(sized)) {
                total += it.fileInfo().size();
            }
        }
        return total;
    }
    qint64 freeBytes() const {
        struct statvfs disk {};
        EXPECT_EQ(::statvfs(QFile::encodeName(seen(QString())).constData(), &disk), 0);
        return static_cast<qint64>(disk.f_bavail) * static_cast<qint64>(disk.f_frsize);
    }

    Post rawChunk(const QString& file, qint64 number, qint64 size, qint64 offset,
                  const QByteArray& data) const {
        return {QStringLiteral("/fileupload.kvl?username=anna&userpath=anna&sid=%1&chunknumber=%2"
                               "&filesize=%3&filename=%4&offset=%5")
                    .arg(anna)
                    .arg(number)
                    .arg(size)
                    .arg(file)
                    .arg(offset),
                data, "application/octet-stream"};
    }
    Post jsonChunk(const QString& file, qint64 number, qint64 size, const QByteArray& data) const {
        return {QStringLiteral("/fileupload.kvl"),
                "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":" +
                    QByteArray::number(number) + ",\"sid\":\"" + anna.toUtf8() +
                    "\",\"filesize\":" + QByteArray::number(size) + ",\"filename\":\"" +
                    file.toUtf8() + "\",\"data\":\"" + data.toBase64() + "\"}",
                "application/json"};
    }
    Post binary(const QString& file, const QByteArray& data) const {
        return {
            QStringLiteral("/cgi-bin/FileUpload/%1?upath=anna&sid=%2&uname=anna").arg(file, anna),
            data, "application/binary"};
    }

    // Sends `posts` side by side, each on its own connection; their statuses in order.
    QList<int> sendTogether(const QList<Post>& posts) {
        QStringList args{QStringLiteral("--parallel"), QStringLiteral("--parallel-immediate"),
                         QStringLiteral("--parallel-max"), QString::number(posts.size())};
        for (qsizetype i = 0; i < posts.size(); ++i) {
            const QString bodyFile = k.path(QStringLiteral("body%1.bin").arg(i));
            writeFile(bodyFile, posts[i].body);
            if (i > 0) {
                args << QStringLiteral("--next");
            }
            args << QStringLiteral("-s") << QStringLiteral("-A") << kUserAgent
                 << QStringLiteral("-o") << QStringLiteral("/dev/null") << QStringLiteral("-w")
                 << QStringLiteral("%{http_code}\\n") << QStringLiteral("-H")
                 << QStringLiteral("Content-Type: ") + QString::fromLatin1(posts[i].contentType)
                 << QStringLiteral("--data-binary") << QStringLiteral("@") + bodyFile
                 << QStringLiteral("URL") + posts[i].target;
        }
        QList<int> statuses;
        for (const QByteArray& line : k.curl(args).out.split('\n')) {
            if (!line.isEmpty()) {
                statuses.append(line.toInt());
            }
        }
        return statuses;
    }
    int send(const Post& post) {
        const QList<int> statuses = sendTogether({post});
        return statuses.isEmpty() ? 0 : statuses.first();
    }

    KorvaleProcess k;
    QString anna;
    bool onSmallDisk = false;
};

// With a quota of 5 MiB, files opened side by side each claim their declared size at once: of
// six that declare 4 MiB only one is taken, and its parts complete it.
TEST_F(UploadsRoom, AQuotaHoldsAgainstFilesOpenedSideBySide) {
    start({{QStringLiteral("UserQuotaMB_Text"), QStringLiteral("5")},
           {QStringLiteral("MinFreeDiskMB_Text"), QStringLiteral("0")}});
    constexpr qint64 kDeclared = 4 * kMiB;
    QList<Post> firsts;
    QList<Post> parts;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        firsts.append(rawChunk(name, 0, kDeclared, 0, "x"));
        parts.append(rawChunk(name, 1, kDeclared, 1, filler(kDeclared - 1)));
    }
    const QList<int> opened = sendTogether(firsts);
    ASSERT_EQ(opened.size(), 6);
    EXPECT_EQ(opened.count(200), 1);
    EXPECT_EQ(opened.count(507), 5);
    const QList<int> written = sendTogether(parts);
    EXPECT_EQ(written.count(200), 1);
    EXPECT_EQ(annasBytes(), kDeclared);
    // The file complete, its room is counted where it lies: nothing more fits.
    EXPECT_EQ(send(rawChunk(QStringLiteral("more.bin"), 0, 2 * kMiB, 0, "x")), 507);
    EXPECT_EQ(send(binary(QStringLiteral("more.bin"), filler(kMiB / 2))), 200);
    EXPECT_EQ(send(binary(QStringLiteral("more.bin"), filler(kMiB + 1))), 507);
    EXPECT_LE(annasBytes(), 5 * kMiB);
}

// Whole files sent side by side as first chunks, and as binary uploads: what they hold together
// stays within the quota.
TEST_F(UploadsRoom, AQuotaHoldsAgainstWholeFilesSideBySide) {
    start({{QStringLiteral("UserQuotaMB_Text"), QStringLiteral("5")},
           {QStringLiteral("MinFreeDiskMB_Text"), QStringLiteral("0")}});
    QList<Post> wholes;
    for (int i = 0; i < 5; ++i) {
        wholes.append(
            jsonChunk(QStringLiteral("whole%1.bin").arg(i), 0, 2 * kMiB, filler(2 * kMiB)));
    }
    for (int i = 0; i < 3; ++i) {
        wholes.append(binary(QStringLiteral("binary%1.bin").arg(i), filler(2 * kMiB)));
    }
    const QList<int> stored = sendTogether(wholes);
    ASSERT_EQ(stored.size(), 8);
    EXPECT_EQ(stored.count(200), 2);
    EXPECT_EQ(stored.count(507), 6);
    EXPECT_EQ(annasBytes(), 4 * kMiB);
}

// On a disk of 64 MiB with a floor of 40 MiB free, files opened side by side claim their size
// at once: those taken complete, and the disk keeps its floor.
TEST_F(UploadsRoom, TheFloorHoldsAgainstFilesOpenedSideBySide) {
    constexpr qint64 kFloorMiB = 40;
    start({{QStringLiteral("MinFreeDiskMB_Text"), QString::number(kFloorMiB)}}, 64);
    if (IsSkipped()) {
        return;
    }
    constexpr qint64 kDeclared = 8 * kMiB;
    QList<Post> firsts;
    QList<Post> parts;
    for (int i = 0; i < 6; ++i) {
        const QString name = QStringLiteral("part%1.bin").arg(i);
        firsts.append(rawChunk(name, 0, kDeclared, 0, "x"));
        parts.append(rawChunk(name, 1, kDeclared, 1, filler(kDeclared - 1)));
    }
    const qint64 room = freeBytes() - kFloorMiB * kMiB;
    ASSERT_GT(room, kDeclared) << "the default site leaves room for one file";
    const QList<int> opened = sendTogether(firsts);
    ASSERT_EQ(opened.size(), 6);
    EXPECT_GE(opened.count(200), 1);
    EXPECT_LE(opened.count(200) * kDeclared, room);
    const QList<int> written = sendTogether(parts);
    EXPECT_EQ(written.count(200), opened.count(200));
    EXPECT_EQ(annasBytes(), opened.count(200) * kDeclared + 2);
    EXPECT_GE(freeBytes(), kFloorMiB * kMiB);
}

// A disk that fills anyway (no floor set) refuses with 507 in every kind of upload, and keeps
// no empty or partial original of a file a chunk started.
TEST_F(UploadsRoom, AFullDiskAnswers507AndKeepsNoEmptyOriginal) {
    start({{QStringLiteral("MinFreeDiskMB_Text"), QStringLiteral("0")}}, 48);
    if (IsSkipped()) {
        return;
    }
    // All but 3 MiB of the disk is taken.
    const qint64 left = 3 * kMiB;
    writeFile(seen(QStringLiteral("filler.bin")), QByteArray(freeBytes() - left, 'f'));
    ASSERT_LE(freeBytes(), left);
    const QByteArray big = filler(4 * kMiB);

    EXPECT_EQ(send(jsonChunk(QStringLiteral("json.bin"), 0, big.size(), big)), 507);
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/orig/json.bin"))));
    EXPECT_EQ(send(binary(QStringLiteral("binary.bin"), big)), 507);
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/orig/binary.bin"))));
    EXPECT_EQ(send(rawChunk(QStringLiteral("raw.bin"), 0, big.size(), 0, big)), 507);
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/orig/raw.bin"))));

    // A file under way keeps what it had; it goes on once there is room.
    EXPECT_EQ(send(rawChunk(QStringLiteral("parts.bin"), 0, big.size(), 0, big.left(1))), 200);
    EXPECT_EQ(send(rawChunk(QStringLiteral("parts.bin"), 1, big.size(), 1, big.mid(1))), 507);
    EXPECT_EQ(QFileInfo(root(QStringLiteral("anna/orig/parts.bin"))).size(), 1);
    ASSERT_TRUE(QFile::remove(seen(QStringLiteral("filler.bin"))));
    EXPECT_EQ(send(rawChunk(QStringLiteral("parts.bin"), 1, big.size(), 1, big.mid(1))), 200);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/parts.bin"))), big);
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Upload into \"anna")));
}
