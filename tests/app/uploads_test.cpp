// Uploads over real connections to the running program: the chunked upload of the upload page,
// browser forms and raw bodies, with the gallery pictures they make.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>

#include <gtest/gtest.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\talice\twonder\talice@localhost\tTrue\r\n";

const QByteArray kStored = "{\"part\":\"2\"}";
// The exact body of a chunk refused for its session; compared byte for byte.
const QByteArray kSessionError =
    "<html><body>Error validating user session, please relogin</body></html>";
// The exact body of a form or binary upload refused for its session; compared byte for byte, so
// its text must stay as written here.
const QByteArray kIllegalAccess = "<HTML><BODY>Illigal access</BODY></HTML>";

// number and size go into the JSON as given, so a caller can pass "\"3\"" to send the chunk number
// as a string; data always goes as Base64.
QByteArray chunkBody(const QString& user, const QString& path, const QByteArray& number,
                     const QString& sid, const QByteArray& size, const QString& file,
                     const QByteArray& data) {
    return "{\"username\":\"" + user.toUtf8() + "\",\"userpath\":\"" + path.toUtf8() +
           "\",\"chunknumber\":" + number + ",\"sid\":\"" + sid.toUtf8() +
           "\",\"filesize\":" + size + ",\"filename\":\"" + file.toUtf8() + "\",\"data\":\"" +
           data.toBase64() + "\"}";
}

}  // namespace

class Uploads : public ::testing::Test {
protected:
    // Logs both users in and makes a 1024x768 gradient JPEG with ImageMagick's convert; a missing
    // tool or a failed run fails every test of the fixture at SetUp.
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        ASSERT_TRUE(k.start());
        anna = login("anna", "sunny");
        admin = login("admin", "kelpo");
        ASSERT_FALSE(anna.isEmpty());
        ASSERT_FALSE(admin.isEmpty());
        const QString sampleName = k.path(QStringLiteral("sample.jpg"));
        ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                    {QStringLiteral("-size"), QStringLiteral("1024x768"),
                                     QStringLiteral("gradient:orange-navy"), sampleName}),
                  0);
        sample = KorvaleProcess::readFile(sampleName);
    }
    void TearDown() override { k.stop(); }

    QString login(const QByteArray& user, const QByteArray& password) {
        return k.login(user, password);
    }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // POSTs `body` from a file (curl reads it as it is) and gives the answer.
    QByteArray post(const QString& path, const QByteArray& body, const QStringList& extra = {}) {
        // Each call overwrites body.bin; the extra arguments go before the URL, which is always
        // appended last.
        const QString bodyFile = k.path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        QStringList args = {QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                            QStringLiteral("--data-binary"), QStringLiteral("@") + bodyFile};
        args += extra;
        args.append(QStringLiteral("URL") + path);
        return k.curl(args).out;
    }

    QByteArray chunk(const QByteArray& number, const QString& sid, const QByteArray& size,
                     const QString& file, const QByteArray& data,
                     const QString& user = QStringLiteral("anna"),
                     const QString& path = QStringLiteral("anna")) {
        return post(QStringLiteral("/fileupload.kvl"),
                    chunkBody(user, path, number, sid, size, file, data));
    }

    // Sorted, so two listings compare equal whatever order the directory walk returns.
    QStringList filesUnderBase() const {
        QStringList files;
        QDirIterator it(k.base(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            files.append(it.next());
        }
        files.sort();
        return files;
    }

    KorvaleProcess k;
    QString anna;
    QString admin;
    QByteArray sample;
};

TEST_F(Uploads, ChunkedFileInOneOrManyPieces) {
    // One chunk with the whole file: stored, thumbnail made, the usual answer.
    EXPECT_EQ(
        chunk("0", anna, QByteArray::number(sample.size()), QStringLiteral("photo.PNG"), sample),
        kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/photo.PNG"))), sample);
    // The thumbnail is photo.jpg, its ending replaced; 1024x768 scaled to a height of 128 gives a
    // width of 1024 * 128 / 768 = 170.67, kept as 170.
    EXPECT_EQ(QImage(root(QStringLiteral("anna/photo.jpg"))).size(), QSize(170, 128));

    // Pieces, the chunk number as a string and as a number alike.
    const QByteArray size = QByteArray::number(sample.size());
    // The last piece takes mid(2 * third), so any remainder of the division goes into it and the
    // three pieces cover every byte.
    const qsizetype third = sample.size() / 3;
    EXPECT_EQ(chunk("0", anna, size, QStringLiteral("b.jpg"), sample.left(third)), kStored);
    // After chunk 0, the number 3 as a string and then as a number are both taken as
    // continuations: the numbers need not count up.
    EXPECT_EQ(chunk("\"3\"", anna, size, QStringLiteral("b.jpg"), sample.mid(third, third)),
              kStored);
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/b.jpg")))) << "not complete yet";
    EXPECT_EQ(chunk("3", anna, size, QStringLiteral("b.jpg"), sample.mid(2 * third)), kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/b.jpg"))), sample);
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/b.jpg"))));

    // Complete: a continuation is refused and changes nothing; a new chunk 0 starts over.
    const QByteArray overflow = chunk("1", anna, size, QStringLiteral("b.jpg"), "more");
    // A file already at its declared size takes no more bytes; the middle of the message is not
    // checked.
    EXPECT_TRUE(overflow.startsWith("<html><body>Error overflow write file data ("))
        << overflow.toStdString();
    EXPECT_TRUE(overflow.endsWith(").</body></html>"));
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/b.jpg"))), sample);
    // Chunk 0 replaces the whole file even though its new declared size, 10, is more than the 3
    // bytes sent.
    EXPECT_EQ(chunk("0", anna, "10", QStringLiteral("b.jpg"), "abc"), kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/b.jpg"))), "abc");
}

TEST_F(Uploads, ChunkedEdgeCases) {
    // Size 0 and a continuation: refused even with no file.
    EXPECT_TRUE(chunk("1", anna, "0", QStringLiteral("none.jpg"), "x")
                    .startsWith("<html><body>Error overflow"));
    // The refusal leaves no empty file behind.
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/orig/none.jpg"))));
    // A continuation of a file that was never started fails without creating it.
    const QByteArray orphan = chunk("1", anna, "10", QStringLiteral("orphan.jpg"), "x");
    EXPECT_NE(orphan, kStored);
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/orig/orphan.jpg"))));

    // A last chunk that would overshoot gets the overflow answer and changes nothing.
    const QByteArray size = QByteArray::number(sample.size());
    EXPECT_EQ(chunk("0", anna, size, QStringLiteral("over.jpg"), sample.left(100)), kStored);
    // 100 bytes stored plus the whole sample exceed the declared size by 100, so the chunk is
    // refused whole rather than cut to fit.
    EXPECT_TRUE(chunk("1", anna, size, QStringLiteral("over.jpg"), sample)
                    .startsWith("<html><body>Error overflow"));
    EXPECT_EQ(QFileInfo(root(QStringLiteral("anna/orig/over.jpg"))).size(), 100);
    // Still incomplete, so no thumbnail either.
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/over.jpg"))));

    // Endings: phone pictures get thumbnails, other files none.
    EXPECT_EQ(chunk("0", anna, size, QStringLiteral("IMG_0001.jpeg"), sample), kStored);
    // IMG_0001.jpeg gets its thumbnail as IMG_0001.jpg, the ending replaced by .jpg.
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/IMG_0001.jpg"))));
    EXPECT_EQ(chunk("0", anna, "5", QStringLiteral("notes.txt"), "notes"), kStored);
    // QDir::Files lists anna's folder itself, not orig below it, so no notes* entry there means no
    // thumbnail was made.
    EXPECT_EQ(QDir(root(QStringLiteral("anna"))).entryList({QStringLiteral("notes*")}, QDir::Files),
              QStringList());

    // A body that is not a chunk gets an error and stores nothing.
    const QByteArray bad = post(QStringLiteral("/fileupload.kvl"), "{\"username\":\"anna\"");
    EXPECT_FALSE(bad.contains("part")) << bad.toStdString();
}

TEST_F(Uploads, ChunkedRefusesWithoutTheRightSessionOrPlace) {
    const QStringList before = filesUnderBase();
    // Leaves out the files the requests themselves write: the posted body, the log and the session
    // file.
    const auto snapshot = [this] {
        QStringList files = filesUnderBase();
        files.removeAll(k.path(QStringLiteral("body.bin")));
        files.removeAll(k.path(QStringLiteral("Korvale.log")));
        files.removeAll(k.path(QStringLiteral("WebServData/Template/Sessions.ini")));
        return files;
    };
    const QStringList start = snapshot();
    struct Case {
        QString sid;
        QString user;
        QString path;
        QString file;
        QByteArray answer;  // empty: any refusal that is neither stored nor the session error
    };
    // A lower-cased copy of anna's id is refused like an unknown one, so ids are compared with
    // their case; the bad places include another user's folder, the document folder, paths
    // climbing with .., an absolute path, and backslashes or .. in the name.
    const Case cases[] = {
        {QStringLiteral("00000000-0000-0000-0000-000000000000"), "anna", "anna", "a.jpg",
         kSessionError},
        {anna.toLower(), "anna", "anna", "a.jpg", kSessionError},
        {QString(), "anna", "anna", "a.jpg", kSessionError},
        {anna, "anna", "alice", "a.jpg", {}},  // another user's folder
        {anna, "anna", "", "a.jpg", {}},       // the document folder itself
        {anna, "anna", "anna/../../x", "a.jpg", {}},
        {anna, "anna", "..", "a.jpg", {}},
        {anna, "anna", "/tmp", "a.jpg", {}},
        {anna, "anna", "anna", "../a.jpg", {}},
        {anna, "anna", "anna", "a\\\\b.jpg", {}},
        {anna, "anna", "anna", "..", {}},
    };
    // Each case sends chunk 0 of a 3-byte file holding "abc".
    for (const Case& c : cases) {
        const QByteArray answer = chunk("0", c.sid, "3", c.file, "abc", c.user, c.path);
        if (c.answer.isEmpty()) {
            EXPECT_NE(answer, kStored) << c.path.toStdString() << " " << c.file.toStdString();
            EXPECT_NE(answer, kSessionError);
        } else {
            EXPECT_EQ(answer, c.answer) << c.sid.toStdString();
        }
    }
    // A body without "filename" or "data" tells a sender without a session only that.
    for (const QByteArray& body :
         {QByteArray("{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
                     "\"sid\":\"wrong\",\"filesize\":3,\"data\":\"YWJj\"}"),
          QByteArray("{\"username\":\"anna\",\"userpath\":\"anna\",\"chunknumber\":0,"
                     "\"sid\":\"wrong\",\"filesize\":3,\"filename\":\"a.txt\"}")}) {
        EXPECT_EQ(post(QStringLiteral("/fileupload.kvl"), body), kSessionError)
            << body.toStdString();
    }
    // No case, accepted or refused, changed the files under the base folder.
    EXPECT_EQ(snapshot(), start);
    (void)before;
    // An administrator may put files into any user's folder.
    EXPECT_EQ(chunk("0", admin, "3", QStringLiteral("a.txt"), "abc", QStringLiteral("admin"),
                    QStringLiteral("alice")),
              kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("alice/orig/a.txt"))), "abc");
}

TEST_F(Uploads, FormDataFromCurlAndBrowsers) {
    const QString picture = k.path(QStringLiteral("holiday.jpg"));
    writeFile(picture, sample);
    const QString query =
        QStringLiteral("/cgi-bin/FileUpload/?upath=anna&sid=%1&uname=anna").arg(anna);
    const QByteArray page =
        k.curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-F"),
                QStringLiteral("File=@") + picture, QStringLiteral("URL") + query})
            .out;
    // The page shows the saved name between &quot; entities; the match is exact, &quot< included.
    EXPECT_TRUE(page.contains("File saved = &quot;holiday.jpg&quot<")) << page.toStdString();
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/holiday.jpg"))), sample);
    // Only the thumbnail's height is checked.
    EXPECT_EQ(QImage(root(QStringLiteral("anna/holiday.jpg"))).height(), 128);

    // A browser that sends the whole client path, in a part named in lower case.
    const QByteArray body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; "
        "filename=\"C:\\Users\\x\\Pictures\\beach.jpg\"\r\n"
        "Content-Type: image/jpeg\r\n\r\n" +
        sample + "\r\n--XyZ--\r\n";
    // Boundary XyZ matches the --XyZ lines of every hand-made body below.
    const QStringList form = {QStringLiteral("-H"),
                              QStringLiteral("Content-Type: multipart/form-data; boundary=XyZ")};
    // The name stored is what follows the last backslash of the client path.
    EXPECT_TRUE(post(query, body, form).contains("File saved = &quot;beach.jpg&quot"));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/orig/beach.jpg"))));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/beach.jpg"))));

    struct Case {
        QByteArray body;
        const char* error;
    };
    // An empty part gives "Empty file", a part named Other gives "Missing file", and a path ending
    // in a backslash, with nothing after it, gives "Missing file name".
    const Case cases[] = {
        {"--XyZ\r\nContent-Disposition: form-data; name=\"File\"; "
         "filename=\"e.jpg\"\r\n\r\n\r\n--XyZ--\r\n",
         "<P>Empty file</P>"},
        {"--XyZ\r\nContent-Disposition: form-data; name=\"Other\"; "
         "filename=\"e.jpg\"\r\n\r\nx\r\n--XyZ--\r\n",
         "<P>Missing file</P>"},
        {"--XyZ\r\nContent-Disposition: form-data; name=\"File\"; "
         "filename=\"C:\\\"\r\n\r\nx\r\n--XyZ--\r\n",
         "<P>Missing file name</P>"},
    };
    for (const Case& c : cases) {
        const QByteArray answer = post(query, c.body, form);
        EXPECT_TRUE(answer.contains("<TITLE>ICS WebServer Upload Demo Error</TITLE>")) << c.error;
        EXPECT_TRUE(answer.contains(c.error)) << answer.toStdString();
    }
    // Without a valid session nothing is stored.
    const QByteArray refused =
        post(QStringLiteral("/cgi-bin/FileUpload/?upath=anna&sid=WRONG&uname=anna"),
             "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; "
             "filename=\"w.jpg\"\r\n\r\nx\r\n--XyZ--\r\n",
             form);
    EXPECT_EQ(refused, kIllegalAccess);
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/orig/w.jpg"))));
}

TEST_F(Uploads, BinaryBodies) {
    const QString video = k.path(QStringLiteral("clip.avi"));
    // A two-second 320x240 test video made by ffmpeg; the test stops if ffmpeg fails.
    ASSERT_EQ(
        QProcess::execute(QStringLiteral("ffmpeg"),
                          {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
                           QStringLiteral("lavfi"), QStringLiteral("-i"),
                           QStringLiteral("testsrc=duration=2:size=320x240:rate=10"),
                           QStringLiteral("-y"), video}),
        0);
    // Mixed case in the content type, which the clip upload below must still accept.
    const QStringList binary = {QStringLiteral("-H"),
                                QStringLiteral("Content-Type: Application/Binary")};
    // Puts name into the path and upath, sid and uname into the query, in that order.
    const auto upload = [&](const QString& name, const QByteArray& bytes, const QString& upath,
                            const QString& sid, const QString& uname) {
        return post(QStringLiteral("/cgi-bin/FileUpload/%1?upath=%2&sid=%3&uname=%4")
                        .arg(name, upath, sid, uname),
                    bytes, binary);
    };
    // The name is cut from the path as sent, the one that routed the request: an encoded
    // separator does not make an upload path.
    const QByteArray encoded =
        post(QStringLiteral("/cgi-bin/FileUpload%2Fenc.txt?upath=anna&sid=") + anna +
                 QStringLiteral("&uname=anna"),
             "abc", binary + QStringList{QStringLiteral("-w"), QStringLiteral("\n%{http_code}")});
    // -w appended a line with the HTTP status after the body; the encoded separator gets 404.
    EXPECT_TRUE(encoded.endsWith("\n404")) << encoded.toStdString();
    EXPECT_EQ(QDir(root(QStringLiteral("anna/orig"))).entryList({QStringLiteral("*enc.txt")}),
              QStringList());
    const QByteArray videoBytes = KorvaleProcess::readFile(video);
    EXPECT_TRUE(upload(QStringLiteral("clip.avi"), videoBytes, QStringLiteral("anna"), anna,
                       QStringLiteral("anna"))
                    .contains("File saved = &quot;clip.avi&quot"));
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/clip.avi"))), videoBytes);
    // The clip's thumbnail must be exactly 220x128.
    EXPECT_EQ(QImage(root(QStringLiteral("anna/clip.jpg"))).size(), QSize(220, 128));

    // A ".png" gets its picture as it would from the upload page: nothing stored is hidden.
    upload(QStringLiteral("x.png"), sample, QStringLiteral("anna"), anna, QStringLiteral("anna"));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/orig/x.png"))));
    EXPECT_EQ(QImage(root(QStringLiteral("anna/x.jpg"))).height(), 128);

    // Query values stand as sent: "my%20pics" is the folder's name.
    upload(QStringLiteral("p.jpg"), sample, QStringLiteral("my%20pics"), admin,
           QStringLiteral("admin"));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("my%20pics/orig/p.jpg"))));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("my%20pics/p.jpg"))));

    // Refusals store nothing.
    EXPECT_EQ(upload(QStringLiteral("w.jpg"), sample, QStringLiteral("anna"), QStringLiteral("X"),
                     QStringLiteral("anna")),
              kIllegalAccess);
    // anna writing into alice's folder, a name with an encoded backslash and an upath climbing
    // with .. must only fail to report a save; the sid X before them must get kIllegalAccess
    // exactly.
    EXPECT_FALSE(upload(QStringLiteral("w.jpg"), sample, QStringLiteral("alice"), anna,
                        QStringLiteral("anna"))
                     .contains("File saved"));
    EXPECT_FALSE(upload(QStringLiteral("a%5Cb.jpg"), sample, QStringLiteral("anna"), anna,
                        QStringLiteral("anna"))
                     .contains("File saved"));
    EXPECT_FALSE(upload(QStringLiteral("w.jpg"), sample, QStringLiteral("anna/../.."), anna,
                        QStringLiteral("anna"))
                     .contains("File saved"));
    // None of the refused uploads landed in anna's, alice's or the base folder's orig.
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/orig/w.jpg"))));
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("alice/orig/w.jpg"))));
    EXPECT_FALSE(QFile::exists(k.path(QStringLiteral("orig/w.jpg"))));
    // The body is received into a file of its own, which goes into place: none is left over.
    const QStringList leftovers =
        QDir(k.base()).entryList({QStringLiteral("korvale-body-*")}, QDir::Files | QDir::Hidden);
    EXPECT_TRUE(leftovers.isEmpty()) << leftovers.join(u' ').toStdString();
}

TEST_F(Uploads, AFileThatCannotBeStoredIsAFailure) {
    // A folder holds the name: neither kind of upload can put its file there.
    ASSERT_TRUE(QDir().mkpath(root(QStringLiteral("anna/orig/taken.jpg"))));
    const QString query = QStringLiteral("/cgi-bin/FileUpload/%1?upath=anna&sid=%2&uname=anna");
    const QByteArray binary =
        post(query.arg(QStringLiteral("taken.jpg"), anna), sample,
             {QStringLiteral("-w"), QStringLiteral("\n%{http_code}"), QStringLiteral("-H"),
              QStringLiteral("Content-Type: application/binary")});
    // -w added the status line; a file that cannot be stored answers 500.
    EXPECT_TRUE(binary.endsWith("\n500")) << binary.toStdString();
    EXPECT_FALSE(binary.contains("File saved"));
    // The log must record the failure too.
    EXPECT_TRUE(k.waitForLine(QStringLiteral("Unable to store ")));

    const QString picture = k.path(QStringLiteral("taken.jpg"));
    writeFile(picture, sample);
    // query.arg(QString(), anna) leaves the path at /cgi-bin/FileUpload/, so the name comes from
    // the form part.
    const QByteArray form = k.curl({QStringLiteral("-A"), QStringLiteral("browser"),
                                    QStringLiteral("-F"), QStringLiteral("File=@") + picture,
                                    QStringLiteral("URL") + query.arg(QString(), anna)})
                                .out;
    // The page names the file from the document folder down, never where the server keeps it.
    EXPECT_TRUE(form.contains("<P>StoreError: Unable to store anna/orig/taken.jpg"))
        << form.toStdString();
    // k.base() is where the server keeps its files; that path must not appear in the page.
    EXPECT_FALSE(form.contains(k.base().toUtf8())) << form.toStdString();
    // The directory stays, and no thumbnail is made for a file that was not stored.
    EXPECT_TRUE(QFileInfo(root(QStringLiteral("anna/orig/taken.jpg"))).isDir());
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("anna/taken.jpg"))));
}

TEST_F(Uploads, AnUploadIsKeptWhenItsClientLeavesBeforeTheAnswer) {
    const QString big = k.path(QStringLiteral("big.png"));
    // A 4000x3000 PNG, sent once as a binary body and once as a form part, both under .tif names.
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("4000x3000"),
                                 QStringLiteral("gradient:orange-navy"), big}),
              0);
    const QByteArray bytes = KorvaleProcess::readFile(big);
    for (const QByteArray& type :
         {QByteArray("application/binary"), QByteArray("multipart/form-data; boundary=XyZ")}) {
        const bool binary = type.startsWith("application");
        // Picture files of a kind that both forms make thumbnails of.
        const QByteArray name = binary ? "left.tif" : "form.tif";
        // The form body wraps the bytes in one part named File, with the name as its filename.
        const QByteArray body =
            binary ? bytes
                   : "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"" + name +
                         "\"\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
        // A binary upload takes its name from the path; a form takes it from the part, so its path
        // ends at the slash.
        const QByteArray target = binary ? "/cgi-bin/FileUpload/" + name : "/cgi-bin/FileUpload/";
        QTcpSocket client;
        client.connectToHost(QStringLiteral("127.0.0.1"), k.port());
        ASSERT_TRUE(client.waitForConnected(5000));
        client.write("POST " + target + "?upath=anna&sid=" + anna.toLatin1() +
                     "&uname=anna HTTP/1.1\r\nHost: x\r\nUser-Agent: browser\r\n"
                     "Content-Type: " +
                     type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" +
                     body);
        // waitForBytesWritten can return after only part of the buffer is sent, so it is called
        // until nothing is left to write.
        while (client.bytesToWrite() > 0) {
            ASSERT_TRUE(client.waitForBytesWritten(10000));
        }
        // Gone before the file is stored and its picture made.
        client.close();

        // chopped(4) drops ".tif": left.tif's thumbnail is left.jpg, and form.tif's is form.jpg.
        const QString thumbnail = root(QStringLiteral("anna/") + name.chopped(4) + ".jpg");
        // Up to 60 seconds, polled every 20 ms.
        EXPECT_TRUE(waitUntil([&thumbnail] { return QFile::exists(thumbnail); },
                              "the picture of " + name.toStdString(), std::chrono::seconds(60),
                              std::chrono::milliseconds(20)));
        EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/") + name)), bytes);
    }
    // And the server goes on.
    writeFile(root(QStringLiteral("small.txt")), "small");
    // A plain GET served after both clients left.
    EXPECT_EQ(k.curl({QStringLiteral("URL/small.txt")}).out, "small");
}

TEST_F(Uploads, PhoneFilesAppearInTheGallery) {
    // An mp4 in yuv420p, uploaded by chunk like the phone picture beside it.
    const QString video = k.path(QStringLiteral("clip.mp4"));
    ASSERT_EQ(
        QProcess::execute(
            QStringLiteral("ffmpeg"),
            {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"),
             QStringLiteral("lavfi"), QStringLiteral("-i"),
             QStringLiteral("testsrc=duration=2:size=320x240:rate=10"), QStringLiteral("-pix_fmt"),
             QStringLiteral("yuv420p"), QStringLiteral("-y"), video}),
        0);
    const QByteArray videoBytes = KorvaleProcess::readFile(video);
    EXPECT_EQ(chunk("0", anna, QByteArray::number(videoBytes.size()), QStringLiteral("clip.mp4"),
                    videoBytes),
              kStored);
    EXPECT_EQ(chunk("0", anna, QByteArray::number(sample.size()), QStringLiteral("IMG_0001.jpeg"),
                    sample),
              kStored);
    const QByteArray gallery =
        k.curl({QStringLiteral("-A"), QStringLiteral("browser"),
                QStringLiteral("URL/anna?getfiles=1&sid=%1&uname=anna").arg(anna)})
            .out;
    // Links to the originals carry a query after their path, so the match ends at the ?.
    EXPECT_TRUE(gallery.contains("/anna/orig/clip.mp4?")) << gallery.toStdString();
    EXPECT_TRUE(gallery.contains("/anna/orig/IMG_0001.jpeg?"));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/clip.jpg"))));
}

TEST_F(Uploads, FormRecorder) {
    const QByteArray page =
        post(QStringLiteral("/cgi-bin/FormHandler"), "FirstName=Ann&LastName=L%C3%A9e+x");
    // LastName's %C3%A9 decodes to é, shown as &eacute;, and + to a space; the answer joins the
    // names with a dot and adds the client address.
    EXPECT_TRUE(page.contains("<P>Ann.L&eacute;e x@127.0.0.1</P>")) << page.toStdString();
    post(QStringLiteral("/cgi-bin/FormHandler"), "FirstName=Bo");
    const QByteArray file = KorvaleProcess::readFile(k.path(QStringLiteral("FormHandler.txt")));
    // The record file opens with the UTF-8 byte order mark, EF BB BF, which mid(3) skips.
    ASSERT_TRUE(file.startsWith("\xEF\xBB\xBF")) << file.toStdString();
    const QList<QByteArray> lines = file.mid(3).split('\n');
    // Two records, each ending in \r\n: splitting on \n leaves a third, empty part.
    ASSERT_EQ(lines.size(), 3);
    // Each line is a stamp of eight and six digits, the names joined by a dot, @ and the address,
    // then the \r that the split left.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{8} \\d{6} Ann\\.L\u00e9e x@127\\.0\\.0\\.1\\r$"))
            .match(QString::fromUtf8(lines[0]))
            .hasMatch())
        << lines[0].toStdString();
    // Without LastName the record keeps the dot: "Bo.".
    EXPECT_TRUE(lines[1].endsWith(" Bo.@127.0.0.1\r"));
}

TEST_F(Uploads, OtherClientsAreServedWhileAPictureIsMade) {
    // A 24-megapixel PNG takes a while to decode; meanwhile a small file is served.
    k.stop();
    // The limit is removed between stop and start, and anna logs in again on the restarted
    // program.
    k.removeBandwidthLimit();
    ASSERT_TRUE(k.start());
    anna = login("anna", "sunny");
    const QString big = k.path(QStringLiteral("big.png"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("6000x4000"),
                                 QStringLiteral("gradient:orange-navy"), big}),
              0);
    writeFile(root(QStringLiteral("small.txt")), "small");
    // curl runs as a process of its own, so the test can keep making requests while the upload
    // waits for its answer.
    QProcess upload;
    upload.start(QStringLiteral("curl"),
                 {QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                  QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary"),
                  QStringLiteral("--data-binary"), QStringLiteral("@") + big,
                  k.url(QStringLiteral("/cgi-bin/FileUpload/big.tif?upath=anna&sid=%1&uname=anna")
                            .arg(anna))});
    ASSERT_TRUE(upload.waitForStarted());
    // Wait until the file is stored, that is while its thumbnail is being made.
    ASSERT_TRUE(
        waitUntil([this] { return QFile::exists(root(QStringLiteral("anna/orig/big.tif"))); },
                  "the upload to be stored", std::chrono::seconds(20)));
    // Both states are read around the small request: the thumbnail must still be missing and the
    // upload unanswered, which shows the small file was served while the picture was being made.
    const bool pictureDoneBefore = QFile::exists(root(QStringLiteral("anna/big.jpg")));
    EXPECT_EQ(k.curl({QStringLiteral("URL/small.txt")}).out, "small");
    const bool uploadAnsweredBefore = upload.state() == QProcess::NotRunning;
    ASSERT_TRUE(upload.waitForFinished(60000));
    EXPECT_TRUE(upload.readAllStandardOutput().contains("File saved"));
    EXPECT_TRUE(QFile::exists(root(QStringLiteral("anna/big.jpg"))));
    // The small file came back while the upload still waited for its picture.
    EXPECT_FALSE(pictureDoneBefore);
    EXPECT_FALSE(uploadAnsweredBefore);
}

// A thumbnail height that is no whole number is an error like any other picture error: the
// upload is stored, no thumbnail is written at another height, and the answer says why.
TEST(UploadSettings, ThumbnailHeightThatIsNoNumberMakesNoThumbnail) {
    // A test of its own because the setting has to be written before the start, and the fixture's
    // SetUp has already started the program.
    KorvaleProcess k;
    ASSERT_TRUE(k.layOut(kUsers));
    k.setIni(QStringLiteral("frmProperties"), QStringLiteral("edtResizeHeight_Text"),
             QStringLiteral("12a"));
    ASSERT_TRUE(k.start());
    const QString anna = k.login("anna", "sunny");
    ASSERT_FALSE(anna.isEmpty());
    const QString picture = k.path(QStringLiteral("photo.png"));
    ASSERT_EQ(QProcess::execute(QStringLiteral("convert"),
                                {QStringLiteral("-size"), QStringLiteral("64x48"),
                                 QStringLiteral("gradient:orange-navy"), picture}),
              0);
    const QByteArray form =
        k.curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("-F"),
                QStringLiteral("File=@") + picture,
                QStringLiteral("URL/cgi-bin/FileUpload/?upath=anna&sid=%1&uname=anna").arg(anna)})
            .out;
    EXPECT_TRUE(form.contains("<P>PictureError: The thumbnail height must be above 0"))
        << form.toStdString();
    const QString root = k.path(QStringLiteral("WebServData/wwwRoot/anna/"));
    EXPECT_TRUE(QFile::exists(root + QStringLiteral("orig/photo.png")));
    EXPECT_FALSE(QFile::exists(root + QStringLiteral("photo.jpg")));
    // Stopped here, as there is no fixture TearDown to do it.
    k.stop();
}
