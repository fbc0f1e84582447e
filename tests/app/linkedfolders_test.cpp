// Links placed in user folders (by hand, a sync tool, a restore from backup) never carry a
// user's request out of that folder: no upload, deletion, restore, preview, file answer, gallery
// row or operator command reaches through one. And uploads go into user folders only: never into
// the document folder itself, never into a new folder spelled like an existing user's.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QDateTime>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include <unistd.h>

#include <gtest/gtest.h>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\tcarl\tcanary\tcarl@localhost\tFalse\r\n"
    "False\tguest\tvisiting\tguest@localhost\tFalse\r\n";

const QByteArray kPrecious = "precious bytes outside the document folder";

// Every file under `folder` with its bytes, hidden ones too, links not followed.
QMap<QString, QByteArray> filesUnder(const QString& folder) {
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path.mid(folder.size() + 1), it.fileInfo().isSymLink()
                                                      ? QByteArray("link")
                                                      : KorvaleProcess::readFile(path));
    }
    return files;
}

class LinkedFolders : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(Qt::red);
        QDir().mkpath(root("carl/orig"));
        ASSERT_TRUE(picture.save(root("carl/orig/pic.jpg"), "JPEG"));
        ASSERT_TRUE(picture.scaled(32, 24).save(root("carl/pic.jpg"), "JPEG"));
        // Deleted a moment ago: no emptying of old entries takes it meanwhile.
        writeFile(root("carl/.trash/") +
                      QDateTime::currentDateTimeUtc().toString(
                          QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'")) +
                      QStringLiteral("-1/orig/old.jpg"),
                  "carl's deleted");
        writeFile(root("anna/orig/own.jpg"), "anna's own");
        writeFile(k.path(QStringLiteral("outside.txt")), kPrecious);
        link(k.path(QStringLiteral("outside.txt")), "anna/orig/victim.txt");
        link(QStringLiteral("../../carl/orig/pic.jpg"), "anna/orig/secretlink.jpg");
        link(QStringLiteral("../carl/pic.jpg"), "anna/stolen.jpg");
        link(QStringLiteral("../carl"), "anna/carldir");
        link(QStringLiteral("own.jpg"), "anna/orig/inner.jpg");
        link(QStringLiteral("../carl/.trash"), "anna/.trash");
        ASSERT_TRUE(k.start());
        anna = k.login("anna", "sunny");
        admin = k.login("admin", "kelpo");
        guest = k.login("guest", "visiting");
        ASSERT_FALSE(anna.isEmpty());
        ASSERT_FALSE(admin.isEmpty());
        ASSERT_FALSE(guest.isEmpty());
        carlBefore = filesUnder(root("carl"));
    }
    void TearDown() override { k.stop(); }

    QString root(const char* relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + QString::fromUtf8(relative));
    }
    void link(const QString& target, const char* name) const {
        QDir().mkpath(QFileInfo(root(name)).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(),
                            QFile::encodeName(root(name)).constData()),
                  0)
            << name;
    }

    // Nothing outside anna's folder was written, moved or made.
    void expectNothingOutsideChanged(const std::string& label) const {
        EXPECT_EQ(KorvaleProcess::readFile(k.path(QStringLiteral("outside.txt"))), kPrecious)
            << label;
        EXPECT_EQ(filesUnder(root("carl")), carlBefore) << label;
    }

    using Reply = KorvaleProcess::Reply;
    // One upload of `data` as `fileName` into `userPath`, by each way files arrive.
    enum class Way { JsonChunk, RawChunk, Form, Binary };
    Reply upload(Way way, const QString& user, const QString& sid, const QString& userPath,
                 const QString& fileName, const QByteArray& data) const {
        const QString encodedPath = QString::fromLatin1(QUrl::toPercentEncoding(userPath));
        const QString encodedName = QString::fromLatin1(QUrl::toPercentEncoding(fileName));
        const QString query = QStringLiteral("username=") + user + QStringLiteral("&userpath=") +
                              encodedPath + QStringLiteral("&chunknumber=0&sid=") + sid +
                              QStringLiteral("&filesize=") + QString::number(data.size()) +
                              QStringLiteral("&filename=") + encodedName;
        // "upath" is taken as it stands in the query, not percent-decoded.
        const auto whole = [&](const QString& name) {
            return QStringLiteral("/cgi-bin/FileUpload/") + name + QStringLiteral("?upath=") +
                   userPath + QStringLiteral("&sid=") + sid + QStringLiteral("&uname=") + user;
        };
        switch (way) {
            case Way::JsonChunk: {
                const QByteArray body =
                    QJsonDocument(
                        QJsonObject{{QStringLiteral("username"), user},
                                    {QStringLiteral("userpath"), userPath},
                                    {QStringLiteral("chunknumber"), 0},
                                    {QStringLiteral("sid"), sid},
                                    {QStringLiteral("filesize"), data.size()},
                                    {QStringLiteral("filename"), fileName},
                                    {QStringLiteral("data"), QString::fromLatin1(data.toBase64())}})
                        .toJson(QJsonDocument::Compact);
                writeFile(k.path(QStringLiteral("body.bin")), body);
                return k.request(QStringLiteral("/fileupload.kvl"),
                                 {QStringLiteral("--data-binary"),
                                  QStringLiteral("@") + k.path(QStringLiteral("body.bin"))});
            }
            case Way::RawChunk:
                writeFile(k.path(QStringLiteral("body.bin")), data);
                return k.request(
                    QStringLiteral("/fileupload.kvl?") + query,
                    {QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
                     QStringLiteral("--data-binary"),
                     QStringLiteral("@") + k.path(QStringLiteral("body.bin"))});
            case Way::Form:
                writeFile(k.path(QStringLiteral("form/") + fileName), data);
                return k.request(
                    whole(QString()),
                    {QStringLiteral("-F"),
                     QStringLiteral("File=@") + k.path(QStringLiteral("form/") + fileName)});
            case Way::Binary:
                writeFile(k.path(QStringLiteral("body.bin")), data);
                return k.request(
                    whole(encodedName),
                    {QStringLiteral("-H"), QStringLiteral("Content-Type: application/binary"),
                     QStringLiteral("--data-binary"),
                     QStringLiteral("@") + k.path(QStringLiteral("body.bin"))});
        }
        return {};
    }
    static constexpr Way kWays[] = {Way::JsonChunk, Way::RawChunk, Way::Form, Way::Binary};
    static std::string wayName(Way way) {
        const char* names[] = {"JSON chunk", "raw chunk", "form-data", "binary"};
        return names[static_cast<int>(way)];
    }

    Reply move(const char* path, const QString& user, const QString& sid, const QString& userPath,
               const QString& fileName) const {
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("username"), user},
                                                          {QStringLiteral("userpath"), userPath},
                                                          {QStringLiteral("sid"), sid},
                                                          {QStringLiteral("filename"), fileName}})
                                    .toJson(QJsonDocument::Compact);
        return k.request(QString::fromLatin1(path),
                         {QStringLiteral("--data-binary"), QString::fromUtf8(body)});
    }

    KorvaleProcess k;
    QString anna;
    QString admin;
    QString guest;
    QMap<QString, QByteArray> carlBefore;
};

// An upload named after a link in orig that leads out replaces the link with the upload; what
// the link pointed at is never written.
TEST_F(LinkedFolders, AnUploadNamedAfterALinkReplacesTheLinkNotItsTarget) {
    for (const Way way : kWays) {
        const Reply reply = upload(way, QStringLiteral("anna"), anna, QStringLiteral("anna"),
                                   QStringLiteral("victim.txt"), "uploaded");
        EXPECT_EQ(reply.status, 200) << wayName(way) << ": " << reply.body.toStdString();
        expectNothingOutsideChanged(wayName(way));
        const QFileInfo stored(root("anna/orig/victim.txt"));
        EXPECT_FALSE(stored.isSymLink()) << wayName(way);
        EXPECT_EQ(KorvaleProcess::readFile(stored.filePath()), "uploaded") << wayName(way);
        QFile::remove(stored.filePath());
        link(k.path(QStringLiteral("outside.txt")), "anna/orig/victim.txt");
    }
    // A later chunk of a file whose name is a link that leads out writes nothing through it.
    const QString later = QStringLiteral(
                              "/fileupload.kvl?username=anna&userpath=anna&chunknumber=1&sid=%1"
                              "&filesize=100&filename=victim.txt")
                              .arg(anna);
    writeFile(k.path(QStringLiteral("body.bin")), "more");
    for (const QString& target : {later, later + QStringLiteral("&offset=0")}) {
        const Reply reply = k.request(
            target, {QStringLiteral("-H"), QStringLiteral("Content-Type: application/octet-stream"),
                     QStringLiteral("--data-binary"),
                     QStringLiteral("@") + k.path(QStringLiteral("body.bin"))});
        EXPECT_NE(reply.status, 200) << target.toStdString();
        expectNothingOutsideChanged(target.toStdString());
    }
}

// A folder path through a link to another user's folder is refused for every upload, the
// deletion and the restore: nothing is made in carl's folder and nothing of his moves.
TEST_F(LinkedFolders, AFolderPathThroughALinkIsRefused) {
    for (const Way way : kWays) {
        const Reply reply = upload(way, QStringLiteral("anna"), anna,
                                   QStringLiteral("anna/carldir"), QStringLiteral("in.jpg"), "x");
        EXPECT_EQ(reply.status, 403) << wayName(way) << ": " << reply.body.toStdString();
        expectNothingOutsideChanged(wayName(way));
    }
    for (const char* path : {"/delete.kvl", "/restore.kvl"}) {
        for (const QString& name : {QStringLiteral("pic.jpg"), QStringLiteral("old.jpg")}) {
            const Reply reply =
                move(path, QStringLiteral("anna"), anna, QStringLiteral("anna/carldir"), name);
            EXPECT_EQ(reply.status, 403) << path << " " << reply.body.toStdString();
            expectNothingOutsideChanged(path);
        }
    }
    // A deletion of a link in anna's own orig that leads to carl's picture finds nothing.
    const Reply deleted = move("/delete.kvl", QStringLiteral("anna"), anna, QStringLiteral("anna"),
                               QStringLiteral("secretlink.jpg"));
    EXPECT_EQ(deleted.status, 404) << deleted.body.toStdString();
    expectNothingOutsideChanged("delete of a link");
}

// Previews, file answers and gallery rows show what a link points at only when that lies in
// the same user folder, to anyone, administrators included.
TEST_F(LinkedFolders, NothingOutsideTheFolderIsServedOrShownThroughALink) {
    struct Case {
        const char* target;
        const QString& sid;
        const char* user;
        int status;
    };
    const Case cases[] = {
        {"/anna/.sized/screen/secretlink.jpg.jpg", anna, "anna", 404},
        {"/anna/.sized/double/secretlink.jpg.jpg", anna, "anna", 404},
        {"/anna/orig/secretlink.jpg", anna, "anna", 403},
        {"/anna/orig/secretlink.jpg", admin, "admin", 403},
        {"/anna/stolen.jpg", anna, "anna", 403},
        {"/anna/carldir/orig/pic.jpg", anna, "anna", 403},
        {"/anna/carldir/orig/pic.jpg", admin, "admin", 403},
        {"/anna/orig/victim.txt", anna, "anna", 0},
        {"/anna/orig/inner.jpg", anna, "anna", 200},
    };
    for (const Case& c : cases) {
        const Reply reply =
            k.request(QStringLiteral("%1?uname=%2&sid=%3")
                          .arg(QString::fromLatin1(c.target), QString::fromLatin1(c.user), c.sid));
        if (c.status == 0) {
            EXPECT_NE(reply.status, 200) << c.target << " as " << c.user;  // outside the root
        } else {
            EXPECT_EQ(reply.status, c.status) << c.target << " as " << c.user;
        }
        EXPECT_NE(reply.body, KorvaleProcess::readFile(root("carl/orig/pic.jpg"))) << c.target;
        EXPECT_FALSE(reply.body.contains(kPrecious)) << c.target;
    }
    expectNothingOutsideChanged("previews");
    EXPECT_FALSE(QFileInfo::exists(root("anna/.sized/screen/secretlink.jpg.jpg")));

    const QByteArray gallery =
        k.request(QStringLiteral("/anna?getfiles=1&uname=anna&sid=") + anna).body;
    EXPECT_FALSE(gallery.contains("stolen")) << gallery.toStdString();
    const QByteArray carlsThumbnail = KorvaleProcess::readFile(root("carl/pic.jpg")).toBase64();
    EXPECT_FALSE(gallery.contains(carlsThumbnail));
}

// The operator's commands do not reach through links either: the rebuild makes no picture of a
// linked original, and emptying anna's trash (a link to carl's) leaves carl's alone.
TEST_F(LinkedFolders, TheCommandsStayInTheFolder) {
    k.stop();
    const auto rebuilt =
        KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                 QStringLiteral("--rebuild-gallery"), QStringLiteral("anna")});
    EXPECT_FALSE(QFileInfo::exists(root("anna/secretlink.jpg"))) << rebuilt.out.toStdString();
    EXPECT_FALSE(rebuilt.out.contains("secretlink")) << rebuilt.out.toStdString();
    const auto emptied =
        KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                 QStringLiteral("--empty-trash"), QStringLiteral("anna")});
    EXPECT_EQ(emptied.exitCode, 0) << emptied.err.toStdString();
    expectNothingOutsideChanged("commands");
}

// No upload goes into the document folder itself, an administrator's neither: the answer is the
// upload route's refusal and nothing is stored.
TEST_F(LinkedFolders, NoUploadGoesIntoTheDocumentFolderItself) {
    for (const Way way : kWays) {
        for (const QString& path : {QString(), QStringLiteral("."), QStringLiteral("./")}) {
            const Reply reply =
                upload(way, QStringLiteral("admin"), admin, path, QStringLiteral("top.jpg"), "x");
            EXPECT_EQ(reply.status, 403)
                << wayName(way) << " '" << path.toStdString() << "': " << reply.body.toStdString();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(root("orig")));
    EXPECT_FALSE(QFileInfo::exists(root("top.jpg")));
}

// Another spelling of a user's name uploads into that user's folder as it is named, never into a
// new folder beside it.
TEST_F(LinkedFolders, AnotherSpellingOfTheNameUploadsIntoTheUsersOwnFolder) {
    int n = 0;
    for (const QString& spelling : {QStringLiteral("GUEST"), QStringLiteral("gue\u017Ft")}) {
        for (const Way way : kWays) {
            const QString name = QStringLiteral("spelt%1.txt").arg(++n);
            const Reply reply =
                upload(way, QStringLiteral("guest"), guest, spelling, name, "in guest's");
            EXPECT_EQ(reply.status, 200) << wayName(way) << " " << spelling.toStdString();
            EXPECT_EQ(KorvaleProcess::readFile(root("guest/orig/") + name), "in guest's")
                << wayName(way) << " " << spelling.toStdString();
        }
    }
    EXPECT_EQ(QDir(root("")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
              (QStringList{"anna", "carl", "guest"}));
}

}  // namespace
