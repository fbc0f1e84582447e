// Hostile clients against the real program's disk and lines: private files of a known name,
// the form recorder's file, user folders filled past a quota, a disk below its free floor,
// chunks larger than their file, and names that would forge display and log lines.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <gtest/gtest.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\tbob\tbrave\tbob@localhost\tFalse\r\n";

const QByteArray kStored = "{\"part\":\"2\"}";
const QByteArray kOverflow = "<html><body>Error overflow write file data (";
const QByteArray kQuotaFull = "Insufficient Storage: the upload would exceed the user's quota";
const QByteArray kDiskFull = "Insufficient Storage: the server's disk is too full";
const QString kProperties = QStringLiteral("frmProperties");
const QString kUserAgent = QStringLiteral("browser");
constexpr qsizetype kMiB = 1024 * 1024;

struct Reply {
    int status = 0;
    QByteArray body;
};

QByteArray chunkBody(const QString& sid, const QByteArray& number, const QByteArray& size,
                     const QString& file, const QByteArray& data,
                     const QString& path = QStringLiteral("anna")) {
    return "{\"username\":\"anna\",\"userpath\":\"" + path.toUtf8() +
           "\",\"chunknumber\":" + number + ",\"sid\":\"" + sid.toUtf8() +
           "\",\"filesize\":" + size + ",\"filename\":\"" + file.toUtf8() + "\",\"data\":\"" +
           data.toBase64() + "\"}";
}

// A byte pattern that no file of the tests holds by chance.
QByteArray filler(qsizetype size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

}  // namespace

class HostileDisk : public ::testing::Test {
protected:
    // Starts the program with anna and bob as users, `ini` written before the start.
    void start(const QList<std::pair<QString, QString>>& ini = {}) {
        ASSERT_TRUE(k.layOut(kUsers));
        for (const auto& [key, value] : ini) {
            k.setIni(kProperties, key, value);
        }
        ASSERT_TRUE(k.start());
        anna = login("anna", "sunny");
        ASSERT_FALSE(anna.isEmpty());
    }
    void TearDown() override { k.stop(); }

    QString login(const QByteArray& user, const QByteArray& password) {
        return k.login(user, password, kUserAgent);
    }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // A request by curl: the status and the body.
    Reply request(QStringList args) {
        args = QStringList{QStringLiteral("-s"), QStringLiteral("-A"), kUserAgent,
                           QStringLiteral("-w"), QStringLiteral("\n%{http_code}")} +
               args;
        const QByteArray out = k.curl(args).out;
        const qsizetype end = out.lastIndexOf('\n');
        return {out.mid(end + 1).toInt(), out.left(std::max<qsizetype>(end, 0))};
    }

    Reply post(const QString& path, const QByteArray& body, const QStringList& extra = {}) {
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        return request(
            QStringList{QStringLiteral("--data-binary"), QStringLiteral("@") + bodyFile} + extra +
            QStringList{QStringLiteral("URL") + path});
    }

    Reply chunk(const QByteArray& number, const QByteArray& size, const QString& file,
                const QByteArray& data, const QString& path = QStringLiteral("anna")) {
        return post(QStringLiteral("/fileupload.kvl"),
                    chunkBody(anna, number, size, file, data, path));
    }

    Reply binary(const QString& encodedName, const QByteArray& bytes) {
        return post(QStringLiteral("/cgi-bin/FileUpload/%1?upath=anna&sid=%2&uname=anna")
                        .arg(encodedName, anna),
                    bytes,
                    {QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary")});
    }

    Reply form(const QByteArray& fileName, const QByteArray& bytes) {
        return post(QStringLiteral("/cgi-bin/FileUpload/?upath=anna&sid=%1&uname=anna").arg(anna),
                    "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" +
                        fileName + "\"\r\n\r\n" + bytes + "\r\n--XyZ--\r\n",
                    {QStringLiteral("-H"),
                     QStringLiteral("Content-Type: multipart/form-data; boundary=XyZ")});
    }

    // Every file in anna's folder, relative to it.
    QStringList annasFiles() const {
        QStringList files;
        QDirIterator it(root(QStringLiteral("anna")), QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next().mid(root(QStringLiteral("anna/")).size()));
        }
        files.sort();
        return files;
    }

    KorvaleProcess k;
    QString anna;
};

// A file named as the site's logo is public only where the site keeps its own files: in a user
// folder (by the users table or by its "orig" folder) it is the user's.
TEST_F(HostileDisk, TheLogoNameIsPublicOnlyOutsideUserFolders) {
    start();
    const QByteArray logo = KorvaleProcess::readFile(root(QStringLiteral("logo256x256.jpg")));
    ASSERT_FALSE(logo.isEmpty()) << "the default site has its logo";
    const QByteArray privateLogo = filler(1000);
    for (const QString& place :
         {QStringLiteral("anna/logo256x256.jpg"), QStringLiteral("anna/orig/logo256x256.jpg"),
          QStringLiteral("carol/orig/logo256x256.jpg"), QStringLiteral("bob/logo256x256.jpg")}) {
        writeFile(root(place), privateLogo);
    }
    const QString asAnna = QStringLiteral("?uname=anna&sid=") + anna;
    struct Case {
        QString target;
        int status;
    };
    const Case cases[] = {
        {QStringLiteral("/anna/orig/logo256x256.jpg"), 401},
        {QStringLiteral("/anna/logo256x256.jpg"), 401},
        {QStringLiteral("/carol/orig/logo256x256.jpg"), 401},  // a folder with "orig"
        {QStringLiteral("/bob/logo256x256.jpg"), 401},
        {QStringLiteral("/anna/orig/logo256x256.jpg") + asAnna, 200},
        {QStringLiteral("/anna/logo256x256.jpg") + asAnna, 200},
        {QStringLiteral("/bob/logo256x256.jpg") + asAnna, 403},
        {QStringLiteral("/logo256x256.jpg"), 200},
    };
    for (const Case& c : cases) {
        const Reply reply = request({QStringLiteral("URL") + c.target});
        EXPECT_EQ(reply.status, c.status) << c.target.toStdString();
        if (c.status == 200) {
            EXPECT_EQ(reply.body,
                      c.target == QStringLiteral("/logo256x256.jpg") ? logo : privateLogo)
                << c.target.toStdString();
        }
    }
}

// Records with line ends stay one line each; the file stops at its size, a new one is started
// and three older ones are kept, all owner-only.
TEST_F(HostileDisk, FormRecorderKeepsOneLinePerRecordAndRollsOver) {
    constexpr int kFileBytes = 400;
    qputenv("KORVALE_FORM_RECORD_BYTES", QByteArray::number(kFileBytes));
    start();
    qunsetenv("KORVALE_FORM_RECORD_BYTES");
    const QString recorder = QStringLiteral("/cgi-bin/FormHandler");
    post(recorder, "FirstName=Eve%0D%0A20240101+000000+Forged.Record@10.0.0.1&LastName=a%0Db%0Ac");
    const QString file = k.path(QStringLiteral("FormHandler.txt"));
    QByteArray text = KorvaleProcess::readFile(file);
    ASSERT_TRUE(text.startsWith("\xEF\xBB\xBF")) << text.toStdString();
    EXPECT_EQ(text.count('\n'), 1) << text.toStdString();
    EXPECT_EQ(text.count('\r'), 1) << text.toStdString();
    EXPECT_TRUE(text.endsWith(" Eve  20240101 000000 Forged.Record@10.0.0.1.a b c@127.0.0.1\r\n"))
        << text.toStdString();

    // About 50 bytes a record: 40 records fill more than four files.
    for (int i = 0; i < 40; ++i) {
        post(recorder, QStringLiteral("FirstName=Record%1&LastName=Filler").arg(i).toUtf8());
    }
    const QStringList kept = {QString(), QStringLiteral(".1"), QStringLiteral(".2"),
                              QStringLiteral(".3")};
    QByteArray all;
    for (const QString& ending : kept) {
        text = KorvaleProcess::readFile(file + ending);
        EXPECT_TRUE(text.startsWith("\xEF\xBB\xBF")) << ending.toStdString();
        EXPECT_LE(text.size(), kFileBytes) << ending.toStdString();
        if (!ending.isEmpty()) {
            EXPECT_GT(text.size(), kFileBytes - 100) << "a full file moved aside";
        }
        EXPECT_EQ(QFile::permissions(file + ending),
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                      QFileDevice::WriteUser)
            << ending.toStdString();
        all = text.mid(3) + all;
    }
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".4")));
    // The newest records are there, in order, one a line.
    EXPECT_TRUE(KorvaleProcess::readFile(file).endsWith("Record39.Filler@127.0.0.1\r\n"));
    const QList<QByteArray> lines = all.trimmed().split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        EXPECT_TRUE(
            lines[i].contains(QStringLiteral(" Record%1.").arg(40 - lines.size() + i).toUtf8()))
            << lines[i].toStdString();
    }
}

// With a 1 MiB quota, an upload that would take anna's folder past it is refused with 507 in
// every kind of upload, and nothing of it stays; one that fits is stored.
TEST_F(HostileDisk, UploadsPastTheUserQuotaAreRefused) {
    start({{QStringLiteral("UserQuotaMB_Text"), QStringLiteral("1")}});
    const QByteArray most = filler(600 * 1024);
    EXPECT_EQ(chunk("0", QByteArray::number(most.size()), QStringLiteral("first.bin"), most).body,
              kStored);
    const QStringList stored = {QStringLiteral("orig/first.bin")};
    ASSERT_EQ(annasFiles(), stored);

    const QByteArray more = filler(500 * 1024);
    struct Case {
        const char* what;
        Reply reply;
    };
    const Case cases[] = {
        {"a chunked upload that declares too much",
         chunk("0", QByteArray::number(more.size()), QStringLiteral("second.bin"),
               more.left(1000))},
        {"a binary upload", binary(QStringLiteral("second.bin"), more)},
        {"a form upload", form("second.bin", more)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, 507) << c.what;
        EXPECT_EQ(c.reply.body, kQuotaFull) << c.what;
        EXPECT_EQ(annasFiles(), stored) << c.what;
    }

    // The folder spelt in other letters is anna's as well.
    const Reply otherSpelling = post(
        QStringLiteral("/cgi-bin/FileUpload/second.bin?upath=ANNA&sid=%1&uname=anna").arg(anna),
        more, {QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary")});
    EXPECT_EQ(otherSpelling.status, 507);
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("ANNA/orig/second.bin"))));

    // Replacing a file counts what it replaces; a small file still fits.
    EXPECT_EQ(binary(QStringLiteral("first.bin"), more).status, 200);
    EXPECT_EQ(chunk("0", "100", QStringLiteral("small.bin"), filler(100)).body, kStored);
    EXPECT_EQ(annasFiles(), stored + QStringList{QStringLiteral("orig/small.bin")});

    // Two uploads under way, each of which fits alone: the first holds its declared size from
    // its first chunk, so the second is refused at its own first chunk, and a later chunk of it
    // claims the rest of its file again.
    constexpr qsizetype kEach = 600 * 1024;
    const QByteArray size = QByteArray::number(kEach);
    EXPECT_EQ(binary(QStringLiteral("first.bin"), filler(100)).status, 200);
    EXPECT_EQ(chunk("0", size, QStringLiteral("a.bin"), filler(1000)).body, kStored);
    const Reply second = chunk("0", size, QStringLiteral("b.bin"), filler(1000));
    EXPECT_EQ(second.status, 507);
    EXPECT_EQ(second.body, kQuotaFull);
    EXPECT_EQ(chunk("1", size, QStringLiteral("a.bin"), filler(kEach - 1000)).body, kStored);
    const Reply last = chunk("1", size, QStringLiteral("b.bin"), filler(kEach - 1000));
    EXPECT_EQ(last.status, 507);
    EXPECT_EQ(last.body, kQuotaFull);
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/orig/b.bin"))));
    EXPECT_EQ(QFileInfo(root(QStringLiteral("anna/orig/a.bin"))).size(), kEach);
}

// A floor of free room above what the disk has: every kind of upload is refused with 507 and
// stores nothing; other requests are served.
TEST_F(HostileDisk, UploadsBelowTheFreeRoomFloorAreRefused) {
    start({{QStringLiteral("MinFreeDiskMB_Text"), QStringLiteral("2147483647")}});
    const QByteArray bytes = filler(1000);
    struct Case {
        const char* what;
        Reply reply;
    };
    const Case cases[] = {
        {"a chunked upload", chunk("0", "1000", QStringLiteral("c.bin"), bytes)},
        {"a binary upload", binary(QStringLiteral("b.bin"), bytes)},
        {"a form upload", form("f.bin", bytes)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, 507) << c.what;
        EXPECT_EQ(c.reply.body, kDiskFull) << c.what;
    }
    EXPECT_EQ(annasFiles(), QStringList());
    EXPECT_EQ(request({QStringLiteral("URL/logo256x256.jpg")}).status, 200);
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Upload into \"anna\" refused: ") +
                              QString::fromLatin1(kDiskFull)));
}

// A chunk never takes its file past the declared size, and the size must be a whole number
// of at least 0; a file far larger than the disk is refused at its first chunk.
TEST_F(HostileDisk, ChunksStayWithinTheirDeclaredSize) {
    start();
    EXPECT_EQ(chunk("0", "10", QStringLiteral("part.bin"), "12345").body, kStored);
    struct Case {
        const char* what;
        QByteArray number;
        QByteArray size;
        QString file;
        QByteArray data;
        int status;
        QByteArray answer;  // the start of the answer
    };
    const Case cases[] = {
        {"a first chunk larger than its file", "0", "10", "big.bin", "0123456789A", 200, kOverflow},
        {"a chunk that passes the size", "1", "10", "part.bin", "6789AB", 200, kOverflow},
        {"a negative size", "0", "-1", "neg.bin", "x", 500, {}},
        {"a negative size as text", "0", "\"-100\"", "neg.bin", "x", 500, {}},
        {"a size that is no number", "0", "\"ten\"", "nan.bin", "x", 500, {}},
        {"a size far beyond the disk", "0", "1000000000000000", "huge.bin", filler(kMiB), 507,
         kDiskFull},
        // Chunks of several MiB are read on a worker: the same answers.
        {"a large first chunk larger than its file", "0", "10", "big.bin", filler(4 * kMiB), 200,
         kOverflow},
        {"a large chunk with a negative size", "0", "-1", "neg.bin", filler(4 * kMiB), 500, {}},
        {"a large chunk far beyond the disk", "0", "1000000000000000", "huge.bin", filler(4 * kMiB),
         507, kDiskFull},
    };
    for (const Case& c : cases) {
        const Reply reply = chunk(c.number, c.size, c.file, c.data);
        EXPECT_EQ(reply.status, c.status) << c.what;
        EXPECT_TRUE(reply.body.startsWith(c.answer)) << c.what << ": " << reply.body.toStdString();
        EXPECT_NE(reply.body, kStored) << c.what;
    }
    EXPECT_EQ(annasFiles(), QStringList{QStringLiteral("orig/part.bin")});
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/part.bin"))), "12345");
    // The exact rest completes the file.
    EXPECT_EQ(chunk("1", "10", QStringLiteral("part.bin"), "6789A").body, kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/part.bin"))), "123456789A");
}

// Names with line ends and other control characters are written escaped on the display and in
// the log, so no client can add a line of its own; an upload name with one is refused.
TEST_F(HostileDisk, NamesCannotForgeDisplayOrLogLines) {
    k.setIni(QStringLiteral("Config"), QStringLiteral("LogToFile"), QStringLiteral("1"));
    start();
    const QString forged = QStringLiteral("[12:00:00 10.9.9.9] 1: HTTP/1.1 GET /forged");

    // A user name, in the line that tells of repeated failed logins.
    QStringList flood;
    for (int i = 0; i < 12; ++i) {
        flood << QStringLiteral("--data")
              << QStringLiteral(
                     "username=eve%0D%0A[12:00:00+10.9.9.9]+1:+HTTP/1.1+GET+/"
                     "forged%1B[2J&password=wrong") +
                     QString::number(i)
              << QStringLiteral("URL/login.kvl");
    }
    k.curl(flood);
    ASSERT_TRUE(k.waitForLine(
        QStringLiteral("Login attempts for \"eve\\r\\n[12:00:00 10.9.9.9] 1: HTTP/1.1 GET "
                       "/forged\\x1b[2J\" from 127.0.0.1 refused")));

    // A path, in the line that names the file served.
    writeFile(root(QStringLiteral("note\n[12:00:00 10.9.9.9] 1: HTTP/1.1 GET \x01.txt")), "n");
    EXPECT_EQ(request({QStringLiteral("URL/note%0A%5B12:00:00%2010.9.9.9%5D%201:%20HTTP/"
                                      "1.1%20GET%20%01.txt")})
                  .status,
              200);
    ASSERT_TRUE(
        k.waitForLine(QStringLiteral("note\\n[12:00:00 10.9.9.9] 1: HTTP/1.1 GET \\x01.txt")));

    // A user path, in the line that tells of an upload refused for want of room (any upload
    // under way is refused at a file size of 10^15).
    EXPECT_EQ(chunk("0", "1000000000000000", QStringLiteral("x.bin"), "x",
                    QStringLiteral("anna/a\\r\\nb\\u0007"))
                  .status,
              507);
    ASSERT_TRUE(k.waitForLine(QStringLiteral("Upload into \"anna/a\\r\\nb\\x07\" refused")));

    // Upload names with control characters are refused before anything is stored.
    struct Case {
        const char* what;
        Reply reply;
    };
    const Case cases[] = {
        {"chunked, line feed", chunk("0", "1", QStringLiteral("x\\n[12:00:00] forged.jpg"), "x")},
        {"chunked, escape", chunk("0", "1", QStringLiteral("x\\u001b[2J.jpg"), "x")},
        {"binary, carriage return", binary(QStringLiteral("x%0Dy.jpg"), "x")},
        {"binary, delete", binary(QStringLiteral("x%7Fy.jpg"), "x")},
        {"form, bell", form("x\x07y.jpg", "x")},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.reply.status, 403) << c.what;
    }
    EXPECT_EQ(annasFiles(), QStringList());

    EXPECT_EQ(k.stop(), 0);
    const QStringList display = k.lines();
    const QString log =
        QString::fromUtf8(KorvaleProcess::readFile(k.path(QStringLiteral("Korvale.log"))));
    EXPECT_TRUE(log.contains(QStringLiteral("\"eve\\r\\n[12:00:00 10.9.9.9]")));
    EXPECT_TRUE(log.contains(QStringLiteral("note\\n[12:00:00 10.9.9.9]")));
    EXPECT_TRUE(log.contains(QStringLiteral("anna/a\\r\\nb\\x07")));
    for (const QString& line : display + log.split(QStringLiteral("\r\n"))) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("[12:00:00 10.9.9.9]"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\x1b'))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\x01'))) << line.toStdString();
        EXPECT_FALSE(line.contains(QLatin1Char('\r'))) << line.toStdString();
    }
}
