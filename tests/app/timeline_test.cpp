// One timeline by the moment each picture was taken: the gallery's order over its pages, the
// page a month lands on, whole-folder orders by name and size, the months for the page's
// scrubber, and the phone's file time kept through every kind of upload. Pictures and videos
// are made and dated at test time (ImageMagick, exiftool, ffmpeg).
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <utime.h>

namespace {

// Tab-separated users table with a header row and CR LF line endings; the non-admin user is the
// one whose folder the tests fill.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\twonder\tanna@localhost\tFalse\r\n";

// Three rows to a page: the eight pictures of the first test fill pages of 3, 3 and 2, which the
// month and scrubber checks rely on.
constexpr int kPageSize = 3;
// A file time long before every date the pictures carry.
constexpr qint64 kOldFileTime = 1483228800;  // 2017-01-01 00:00:00 UTC

// Standard output and standard error are merged, so a failure report carries the tool's messages.
// A 60-second timeout or a nonzero exit adds a non-fatal failure and returns false, and the
// caller's ASSERT then ends the test.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000) || process.exitCode() != 0) {
        ADD_FAILURE() << program.toStdString() << ": " << process.readAll().toStdString();
        return false;
    }
    return true;
}

// The rows of a gallery page: the shown name and the time taken its picture carries.
struct Row {
    QString name;
    // The data-taken attribute exactly as the page writes it: ISO 8601, with an offset where one
    // is given.
    QString taken;
};

// Each gallery row is matched by one regex. Capture 1 is the file name after /orig/, up to the
// query, percent-decoded; capture 2 is the data-taken value. A row written any other way is
// skipped without notice, so the test simply sees fewer names. The regex is static and is built
// only once.
QList<Row> rowsOf(const QByteArray& page) {
    QList<Row> rows;
    static const QRegularExpression row(QStringLiteral(
        "<tr><td><a href=\"/[^\"]*/orig/([^?\"]*)\\?[^\"]*\">[^<]*<br>\r\n<img src=\"data:image/"
        "jpg;base64,[^\"]*\" height=\"128px\" data-taken=\"([^\"]*)\"></a>"));
    for (auto it = row.globalMatch(QString::fromUtf8(page)); it.hasNext();) {
        const auto match = it.next();
        rows.append({QUrl::fromPercentEncoding(match.captured(1).toUtf8()), match.captured(2)});
    }
    return rows;
}

QStringList namesOf(const QList<Row>& rows) {
    QStringList names;
    for (const Row& row : rows) {
        names.append(row.name);
    }
    return names;
}

// Text that carries an offset maps to the same instant in any zone, so comparing milliseconds
// ignores how the time was written.
qint64 instantOf(const QString& taken) {
    return QDateTime::fromString(taken, Qt::ISODate).toMSecsSinceEpoch();
}

// Parses an ISO literal to milliseconds since the epoch; with a Z suffix it is read as UTC.
qint64 utc(const char* text) {
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate).toMSecsSinceEpoch();
}

}  // namespace

// Each test gets a fresh base folder holding the users table, a page size of three, no bandwidth
// limit and an empty originals folder. sid is set after login and is used by gallery.
class Timeline : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        // The page size is stored in the settings window's section, which the program reads at
        // start.
        k.setIni(QStringLiteral("frmProperties"), QStringLiteral("GalleryPageSize_Text"),
                 QString::number(kPageSize));
        k.removeBandwidthLimit();
        QDir().mkpath(root(QStringLiteral("anna/orig")));
    }
    void TearDown() override { k.stop(); }

    // Maps a path relative to the document root onto the base folder.
    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // An original with its gallery picture beside it, the file time long ago, so only what the
    // file says of itself (or its name) dates it.
    void addOriginal(const QString& name, const QStringList& made, const QStringList& exif = {}) {
        const QString original = root(QStringLiteral("anna/orig/") + name);
        // If the first word is "ffmpeg", the rest are ffmpeg's arguments; otherwise every word
        // goes to ImageMagick's convert. In both cases the output path is appended last.
        ASSERT_TRUE(made.first() == QLatin1String("ffmpeg")
                        ? run(QStringLiteral("ffmpeg"), made.mid(1) + QStringList{original})
                        : run(QStringLiteral("convert"), made + QStringList{original}));
        // exiftool -overwrite_original edits the file in place without leaving a backup copy, and
        // -q keeps it quiet.
        if (!exif.isEmpty()) {
            ASSERT_TRUE(
                run(QStringLiteral("exiftool"),
                    QStringList{QStringLiteral("-q"), QStringLiteral("-overwrite_original")} +
                        exif + QStringList{original}));
        }
        // completeBaseName drops only the last suffix, so v.mp4 gets its gallery picture as v.jpg
        // next to the orig folder.
        const QString stem = QFileInfo(name).completeBaseName();
        ASSERT_TRUE(
            run(QStringLiteral("convert"),
                {QStringLiteral("-size"), QStringLiteral("16x12"), QStringLiteral("xc:teal"),
                 root(QStringLiteral("anna/") + stem + QStringLiteral(".jpg"))}));
        // The file time is set last, because writing the file with convert or exiftool would give
        // it a new modification time.
        const utimbuf times{kOldFileTime, kOldFileTime};
        ASSERT_EQ(::utime(QFile::encodeName(original).constData(), &times), 0);
    }

    QByteArray gallery(const QString& extra = {}) {
        // -A sets the User-Agent to "browser". extra is appended as it stands, so callers start it
        // with '&'.
        return k
            .curl({QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                   QStringLiteral("URL/anna?getfiles=1&sid=%1&uname=anna%2").arg(sid, extra)})
            .out;
    }

    // Every page of the gallery in `order`, one after the other.
    QList<Row> allPages(const QString& order = {}) {
        const QByteArray first = gallery(order);
        // The first page's heading gives the page count; if it is missing, one page is assumed.
        static const QRegularExpression count(QStringLiteral("Pictures, page 1 of (\\d+)"));
        const auto match = count.match(QString::fromUtf8(first));
        const int pages = match.hasMatch() ? match.captured(1).toInt() : 1;
        QList<Row> rows = rowsOf(first);
        for (int page = 2; page <= pages; ++page) {
            // Every later page is fetched in the same order, with the page number added.
            rows += rowsOf(gallery(order + QStringLiteral("&page=%1").arg(page)));
        }
        return rows;
    }

    KorvaleProcess k;
    QString sid;
};

TEST_F(Timeline, TheGalleryRunsByTheMomentTakenAcrossPages) {
    // The file names sort differently from the dates, so only ordering by the moment taken gives
    // the expected list.
    const QStringList small = {QStringLiteral("-size"), QStringLiteral("32x24"),
                               QStringLiteral("xc:orange")};
    // Names in another order than the dates, each dated its own way.
    addOriginal(QStringLiteral("a.jpg"), small,
                {QStringLiteral("-DateTimeOriginal=2021:03:04 10:00:00"),
                 QStringLiteral("-OffsetTimeOriginal=+02:00")});
    addOriginal(QStringLiteral("b.png"), small,
                {QStringLiteral("-DateTimeOriginal=2024:05:06 07:08:09")});
    addOriginal(QStringLiteral("c.tif"), small,
                {QStringLiteral("-DateTimeOriginal=2022:01:02 03:04:05"),
                 QStringLiteral("-OffsetTimeOriginal=-05:00")});
    addOriginal(QStringLiteral("v.mp4"),
                {QStringLiteral("ffmpeg"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                 QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                 QStringLiteral("color=c=blue:s=64x48:d=1"), QStringLiteral("-pix_fmt"),
                 QStringLiteral("yuv420p"), QStringLiteral("-metadata"),
                 QStringLiteral("creation_time=2023-07-08T09:10:11Z")});
    // These three carry no metadata; their moment taken comes from the date in the file name.
    addOriginal(QStringLiteral("IMG_20200102_030405.jpg"), small);
    addOriginal(QStringLiteral("Screenshot_2019-01-31-12-34-56.png"), small);
    addOriginal(QStringLiteral("IMG-20180101-WA0001.jpg"), small);
    // none.png has neither metadata nor a dated name, so only its old file time places it, last.
    addOriginal(QStringLiteral("none.png"), small);
    ASSERT_TRUE(k.start());
    sid = k.login("anna", "wonder");
    ASSERT_FALSE(sid.isEmpty());

    // Newest first across all three pages: the EXIF and video times lead, then the name-dated
    // files, then the file with nothing but its file time.
    const QList<Row> rows = allPages();
    EXPECT_EQ(
        namesOf(rows),
        (QStringList{"b.png", "v.mp4", "c.tif", "a.jpg", "IMG_20200102_030405.jpg",
                     "Screenshot_2019-01-31-12-34-56.png", "IMG-20180101-WA0001.jpg", "none.png"}));
    QHash<QString, QString> taken;
    for (const Row& row : rows) {
        taken.insert(row.name, row.taken);
    }
    // With an offset: the camera's clock and its offset, as written.
    EXPECT_EQ(taken.value("a.jpg"), QStringLiteral("2021-03-04T10:00:00+02:00"));
    EXPECT_EQ(taken.value("c.tif"), QStringLiteral("2022-01-02T03:04:05-05:00"));
    // Without one, and from names: the clock as it read, in the server's zone.
    EXPECT_TRUE(taken.value("b.png").startsWith("2024-05-06T07:08:09"))
        << taken.value("b.png").toStdString();
    EXPECT_TRUE(taken.value("IMG_20200102_030405.jpg").startsWith("2020-01-02T03:04:05"));
    EXPECT_TRUE(
        taken.value("Screenshot_2019-01-31-12-34-56.png").startsWith("2019-01-31T12:34:56"));
    EXPECT_TRUE(taken.value("IMG-20180101-WA0001.jpg").startsWith("2018-01-01T00:00:00"));
    // The video's creation time is an instant; the file with nothing else its file time.
    EXPECT_EQ(instantOf(taken.value("v.mp4")), utc("2023-07-08T09:10:11Z"));
    EXPECT_EQ(instantOf(taken.value("none.png")), kOldFileTime * 1000);
    // The rows keep their creation time as before.
    EXPECT_EQ(gallery().count(" Created on: "), kPageSize);

    // The same order again: stable between requests.
    EXPECT_EQ(namesOf(allPages()), namesOf(rows));

    // A month lands on the page that holds it; a month without pictures on the nearest older.
    struct MonthCase {
        const char* date;
        const char* first;  // the first row of the page answered
    };
    // Pages hold b, v, c / a, IMG_…, Screenshot… / IMG-…, none. A month of b's or c's gives page
    // 1, whose first row is b; a's month gives page 2. An empty month falls back to the nearest
    // older one, the Screenshot's on page 2. A month before every picture still gets the last
    // page.
    for (const MonthCase& c : {MonthCase{"2024-05", "b.png"}, MonthCase{"2022-01", "b.png"},
                               MonthCase{"2021-03", "a.jpg"}, MonthCase{"2019-06", "a.jpg"},
                               MonthCase{"2018-01", "IMG-20180101-WA0001.jpg"},
                               MonthCase{"1990-01", "IMG-20180101-WA0001.jpg"}}) {
        const QByteArray page = gallery(QStringLiteral("&date=") + QLatin1String(c.date));
        const QList<Row> shown = rowsOf(page);
        ASSERT_FALSE(shown.isEmpty()) << c.date;
        EXPECT_EQ(shown.first().name, QLatin1String(c.first)) << c.date;
    }

    // Name and size orders are the whole folder's, and the pager keeps them.
    const QList<Row> byName = allPages(QStringLiteral("&order=name"));
    // The name order ignores case, since IMG… sorts between c.tif and none.png; '-' still comes
    // before '_'.
    EXPECT_EQ(namesOf(byName), (QStringList{"a.jpg", "b.png", "c.tif", "IMG-20180101-WA0001.jpg",
                                            "IMG_20200102_030405.jpg", "none.png",
                                            "Screenshot_2019-01-31-12-34-56.png", "v.mp4"}));
    // The link to the next page keeps order=name.
    EXPECT_TRUE(gallery(QStringLiteral("&order=name")).contains("&uname=anna&order=name&page=2"));
    const QList<Row> bySize = allPages(QStringLiteral("&order=size"));
    ASSERT_EQ(bySize.size(), rows.size());
    // Sizes must fall or stay equal from row to row; the starting value lets the first row pass.
    qint64 previous = std::numeric_limits<qint64>::max();
    for (const Row& row : bySize) {
        const qint64 size = QFileInfo(root(QStringLiteral("anna/orig/") + row.name)).size();
        EXPECT_LE(size, previous) << row.name.toStdString();
        previous = size;
    }

    // The months for the scrubber, newest first, with the page of each.
    const QByteArray months = gallery(QStringLiteral("&months=1"));
    // Eight pictures fall in eight different months, so there are eight entries. The fourth is
    // a.jpg's month, and a.jpg opens page 2.
    const QJsonArray list = QJsonDocument::fromJson(months).array();
    ASSERT_EQ(list.size(), 8) << months.data();
    EXPECT_EQ(list.first().toObject().value("month").toString(), QStringLiteral("2024-05"));
    EXPECT_EQ(list.first().toObject().value("page").toInt(), 1);
    EXPECT_EQ(list.at(3).toObject().value("month").toString(), QStringLiteral("2021-03"));
    EXPECT_EQ(list.at(3).toObject().value("page").toInt(), 2);
    EXPECT_EQ(list.last().toObject().value("count").toInt(), 1);

    // The times read are kept in the user's hidden folder for the next start.
    EXPECT_EQ(k.stop(), 0);
    // Written at the stop inside the user's .sized folder.
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/.sized/capture-times"))));
}

TEST_F(Timeline, TimesReadAreReusedAfterARestart) {
    addOriginal(QStringLiteral("a.jpg"),
                {QStringLiteral("-size"), QStringLiteral("32x24"), QStringLiteral("xc:red")},
                {QStringLiteral("-DateTimeOriginal=2021:03:04 10:00:00"),
                 QStringLiteral("-OffsetTimeOriginal=+00:00")});
    addOriginal(QStringLiteral("b.jpg"),
                {QStringLiteral("-size"), QStringLiteral("32x24"), QStringLiteral("xc:blue")},
                {QStringLiteral("-DateTimeOriginal=2022:03:04 10:00:00"),
                 QStringLiteral("-OffsetTimeOriginal=+00:00")});
    ASSERT_TRUE(k.start());
    sid = k.login("anna", "wonder");
    // Without offset trickery, b's later EXIF time puts it first.
    EXPECT_EQ(namesOf(rowsOf(gallery())), (QStringList{"b.jpg", "a.jpg"}));
    EXPECT_EQ(k.stop(), 0);

    // What the next start finds kept is what it uses for an unchanged file: a.jpg is said to
    // have been taken in 2030, which only the kept line can say.
    const QString kept = root(QStringLiteral("anna/.sized/capture-times"));
    QByteArray text = KorvaleProcess::readFile(kept);
    // The kept line for a.jpg holds its instant in milliseconds, a 0, then its path under the user
    // folder; only the instant is swapped.
    const QByteArray from = QByteArray::number(utc("2021-03-04T10:00:00Z")) + " 0 orig/a.jpg";
    ASSERT_TRUE(text.contains(from)) << text.data();
    text.replace(from, QByteArray::number(utc("2030-01-01T00:00:00Z")) + " 0 orig/a.jpg");
    writeFile(kept, text);
    ASSERT_TRUE(k.start());
    sid = k.login("anna", "wonder");
    const QList<Row> rows = rowsOf(gallery());
    EXPECT_EQ(namesOf(rows), (QStringList{"a.jpg", "b.jpg"}));
    ASSERT_FALSE(rows.isEmpty());
    // The kept instant is shown in UTC with a +00:00 offset.
    EXPECT_EQ(rows.first().taken, QStringLiteral("2030-01-01T00:00:00+00:00"));

    // A file changed since is read again.
    const QString original = root(QStringLiteral("anna/orig/a.jpg"));
    // Moving the file time forward by five seconds makes the kept entry stale, so the real EXIF
    // time is read again and a.jpg drops back behind b. waitUntil allows for the re-read not
    // happening at once.
    const utimbuf times{kOldFileTime + 5, kOldFileTime + 5};
    ASSERT_EQ(::utime(QFile::encodeName(original).constData(), &times), 0);
    EXPECT_TRUE(waitUntil(
        [&] {
            return namesOf(rowsOf(gallery())) == QStringList{"b.jpg", "a.jpg"};
        },
        "a.jpg read again", std::chrono::seconds(10), std::chrono::milliseconds(100)));
}

// Four upload routes each send lastModified in milliseconds: a JSON body with base64 data, raw
// pieces with the fields in the query, a multipart form, and a binary body posted to a path under
// cgi-bin.
TEST_F(Timeline, EveryUploadKeepsThePhonesFileTime) {
    ASSERT_TRUE(k.start());
    sid = k.login("anna", "wonder");
    ASSERT_FALSE(sid.isEmpty());
    // The source picture and the request body are made in the base folder, outside the user's
    // folder.
    const QString picture = k.path(QStringLiteral("p.png"));
    ASSERT_TRUE(run(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("40x30"),
                                                QStringLiteral("xc:green"), picture}));
    const QByteArray bytes = KorvaleProcess::readFile(picture);
    const QString body = k.path(QStringLiteral("body.bin"));
    struct Case {
        const char* name;
        qint64 lastModified;
    };
    const Case cases[] = {{"json.png", 1262304000123},  // 2010-01-01 00:00:00.123 UTC
                          {"raw.png", 1293840000456},
                          {"form.png", 1325376000789},
                          {"binary.png", 1356998400000}};
    const auto lastModified = [](const Case& c) { return QString::number(c.lastModified); };
    for (const Case& c : cases) {
        const QString name = QString::fromLatin1(c.name);
        QStringList args = {QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser")};
        if (name.startsWith(QLatin1String("json"))) {
            writeFile(body,
                      "{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
                      "\"sid\":\"" +
                          sid.toUtf8() + "\",\"filesize\":" + QByteArray::number(bytes.size()) +
                          ",\"filename\":\"" + name.toUtf8() + "\",\"lastModified\":" +
                          lastModified(c).toUtf8() + ",\"data\":\"" + bytes.toBase64() + "\"}");
            args += {QStringLiteral("--data-binary"), QStringLiteral("@") + body,
                     QStringLiteral("URL/fileupload.kvl")};
        } else if (name.startsWith(QLatin1String("raw"))) {
            // In two pieces: the time comes with the first and holds when the last is in.
            const qsizetype half = bytes.size() / 2;
            for (const int number : {0, 1}) {
                writeFile(body, number == 0 ? bytes.left(half) : bytes.mid(half));
                QStringList piece = args;
                piece +=
                    {QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
                     QStringLiteral("--data-binary"), QStringLiteral("@") + body,
                     QStringLiteral("URL/fileupload.kvl?username=anna&userpath=anna&"
                                    "chunknumber=%1&sid=%2&filesize=%3&filename=%4&"
                                    "offset=%5%6")
                         .arg(number)
                         .arg(sid)
                         .arg(bytes.size())
                         .arg(name)
                         .arg(number == 0 ? 0 : half)
                         .arg(number == 0 ? QStringLiteral("&lastModified=") + lastModified(c)
                                          : QString())};
                ASSERT_EQ(k.curl(piece).out, QByteArray("{\"part\":\"2\"}")) << number;
            }
            // Both pieces have already been sent, so the shared curl call and its existence check
            // are skipped.
            continue;
        } else if (name.startsWith(QLatin1String("form"))) {
            const QString named = k.path(name);
            writeFile(named, bytes);
            args +=
                {QStringLiteral("-F"), QStringLiteral("File=@") + named, QStringLiteral("-F"),
                 QStringLiteral("lastModified=") + lastModified(c),
                 QStringLiteral("URL/cgi-bin/FileUpload/?upath=anna&sid=%1&uname=anna").arg(sid)};
        } else {
            writeFile(body, bytes);
            args += {QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary"),
                     QStringLiteral("--data-binary"), QStringLiteral("@") + body,
                     QStringLiteral("URL/cgi-bin/FileUpload/%1?upath=anna&sid=%2&uname=anna&"
                                    "lastModified=%3")
                         .arg(name, sid, lastModified(c))};
        }
        const QByteArray answer = k.curl(args).out;
        // On failure, the first 300 bytes of the answer go into the message.
        ASSERT_TRUE(QFile::exists(root(QStringLiteral("anna/orig/") + name)))
            << name.toStdString() << ": " << answer.left(300).data();
    }
    for (const Case& c : cases) {
        const QString stored = root(QStringLiteral("anna/orig/") + QLatin1String(c.name));
        // The stored file's modification time must match the sent value exactly, milliseconds
        // included.
        EXPECT_EQ(QFileInfo(stored).lastModified().toMSecsSinceEpoch(), c.lastModified) << c.name;
    }
    // And the gallery dates them so, newest first.
    EXPECT_TRUE(waitUntil(
        [&] {
            // json.png has the oldest time, so with three rows to a page it falls onto page 2 and
            // is missing from this list.
            const QList<Row> rows = rowsOf(gallery());
            return namesOf(rows) == QStringList{"binary.png", "form.png", "raw.png"} &&
                   instantOf(rows.first().taken) == 1356998400000;
        },
        "the uploads in the order of their file times", std::chrono::seconds(10),
        std::chrono::milliseconds(100)));
}
