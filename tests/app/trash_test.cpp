// Deleting and restoring pictures through the program, the trash they wait in, its emptying
// (old entries at start, all of them on the operator's command), and the administrator's
// summary of the user folders.
#include "apptestsupport.h"
#include "korvaleprocess.h"
#include "support/waits.h"

#include <QDateTime>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace {

// Users table laid out before each test: tab-separated rows under a header row, with CRLF line
// ends. One administrator and two ordinary users let every case be sent as the owner, as another
// user, or as an administrator.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\talice\twonder\talice@localhost\tFalse\r\n";

// Every file under `folder`, hidden ones too, relative to it, with its bytes.
QMap<QString, QByteArray> filesUnder(const QString& folder) {
    // Keyed by relative path, so two snapshots of a folder compare with a single EXPECT_EQ
    // whatever order the iterator walks in.
    QMap<QString, QByteArray> files;
    // QDir::Hidden is needed because the trash and the sized pictures live under dot folders
    // (.trash, .sized), which the iterator would otherwise skip.
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // mid(folder.size() + 1) drops the folder and its separator: folder ".../anna" and path
        // ".../anna/orig/b.jpg" give "orig/b.jpg".
        files.insert(path.mid(folder.size() + 1), KorvaleProcess::readFile(path));
    }
    return files;
}

// The originals a gallery page links, in its order.
QStringList linkedOriginals(const QByteArray& page) {
    QStringList names;
    // Captures the text between "/orig/" and the next "?", so a link to an original without a
    // query string is not counted. Static, so it is compiled once.
    static const QRegularExpression kLink(QStringLiteral("/orig/([^\"?&]+)\\?"));
    auto it = kLink.globalMatch(QString::fromUtf8(page));
    while (it.hasNext()) {
        const QString name = it.next().captured(1);
        // Only back-to-back repeats collapse. A page that links a.jpg twice in a row lists it
        // once, but a, b, a still gives three names.
        if (names.isEmpty() || names.last() != name) {
            names.append(name);
        }
    }
    return names;
}

// Gives the stamp layout the trash entry names are checked against: eight date digits, 'T', nine
// digits for hour, minute, second and millisecond (2+2+2+3), then 'Z'.
QString stampOf(const QDateTime& when) {
    return when.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmsszzz'Z'"));
}

}  // namespace

// SetUp only lays out users and files; each test starts the server itself, so a test can place
// files or settings first, or run a command with no server up.
class Trash : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        // Three pictures put in one after another, each with all its files.
        for (const char* name : {"c.jpg", "b.jpg", "a.jpg"}) {
            // Pictures are put in the order c, b, a, so a.jpg gets the newest files; the gallery's
            // expected a, b, c order therefore shows a restored row back in its old slot.
            putPicture(QString::fromLatin1(name));
            // Distinct creation times: the order is the names' reverse.
            ASSERT_TRUE(waitForLaterFileTimes(
                root(QStringLiteral("anna/.sized/double/%1.jpg").arg(QLatin1String(name)))));
        }
        // Alice gets an original and a picture but no sized files. This gives the folders summary
        // a second user with one picture and gives the refusal cases someone else's folder.
        writeFile(root(QStringLiteral("alice/orig/y.jpg")), "alice's");
        writeFile(root(QStringLiteral("alice/y.jpg")), "alice's picture");
    }
    void TearDown() override { k.stop(); }

    // Must run before any request. The three sids stay empty until it does, and the tests build
    // their bodies and queries from them.
    void startAndLogIn() {
        ASSERT_TRUE(k.start());
        anna = k.login("anna", "sunny");
        alice = k.login("alice", "wonder");
        admin = k.login("admin", "kelpo");
        ASSERT_FALSE(anna.isEmpty());
        ASSERT_FALSE(alice.isEmpty());
        ASSERT_FALSE(admin.isEmpty());
    }

    void putPicture(const QString& name) {
        // chopped(4) drops ".jpg", so "b.jpg" gives stem "b" and contents such as "original b" and
        // "screen b", which the first test expects byte for byte.
        const QByteArray stem = name.toUtf8().chopped(4);
        writeFile(root(QStringLiteral("anna/orig/") + name), "original " + stem);
        writeFile(root(QStringLiteral("anna/") + name), "picture " + stem);
        // Sized pictures keep the full name plus a second ".jpg", e.g. ".sized/screen/b.jpg.jpg".
        writeFile(root(QStringLiteral("anna/.sized/screen/") + name + QStringLiteral(".jpg")),
                  "screen " + stem);
        writeFile(root(QStringLiteral("anna/.sized/double/") + name + QStringLiteral(".jpg")),
                  "double " + stem);
    }

    QString root(const QString& relative) const {
        // Every web-visible path lies under WebServData/wwwRoot inside the process's base folder.
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    using Reply = KorvaleProcess::Reply;
    // Both trash routes are POSTs with a JSON body; the body is handed over as the argument after
    // --data-binary.
    Reply post(const QString& path, const QByteArray& body) const {
        return k.request(path, {QStringLiteral("--data-binary"), QString::fromUtf8(body)});
    }
    // Compact JSON with the four fields the routes read. userpath defaults to anna, so most cases
    // act on anna's folder while only the actor and sid vary; move("admin", admin, "a.jpg") has
    // the administrator act on anna's a.jpg.
    static QByteArray move(const QString& who, const QString& sid, const QString& file,
                           const QString& userPath = QStringLiteral("anna")) {
        return QJsonDocument(QJsonObject{{QStringLiteral("username"), who},
                                         {QStringLiteral("userpath"), userPath},
                                         {QStringLiteral("sid"), sid},
                                         {QStringLiteral("filename"), file}})
            .toJson(QJsonDocument::Compact);
    }
    // Anna's gallery as anna sees it, reduced to the linked original names in page order.
    QStringList gallery() const {
        return linkedOriginals(
            k.request(QStringLiteral("/anna?getfiles=1&uname=anna&sid=") + anna).body);
    }
    // Only entry folder names are returned. The list is empty while .trash does not exist, since
    // QDir lists nothing for a missing path.
    QStringList trashEntries() const {
        return QDir(root(QStringLiteral("anna/.trash")))
            .entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    }

    KorvaleProcess k;
    QString anna;
    QString alice;
    QString admin;
};

// A deletion moves the original and its three pictures into one entry of the trash, the row
// leaves the gallery; the restore puts every file back as it was and the row in its place.
TEST_F(Trash, DeleteMovesEverythingToTheTrashAndRestorePutsItBack) {
    startAndLogIn();
    const QStringList before = gallery();
    ASSERT_EQ(before, (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
    // Whole-folder snapshot, hidden files included, compared after the restore to show that every
    // file came back with the same bytes.
    const QMap<QString, QByteArray> filesBefore = filesUnder(root(QStringLiteral("anna")));

    const Reply deleted = post(QStringLiteral("/delete.kvl"), move("anna", anna, "b.jpg"));
    EXPECT_EQ(deleted.status, 200);
    EXPECT_EQ(deleted.type, "application/json");
    EXPECT_EQ(deleted.body, "{\"deleted\":\"b.jpg\"}");
    EXPECT_EQ(gallery(), (QStringList{"a.jpg", "c.jpg"}));
    const QStringList entries = trashEntries();
    ASSERT_EQ(entries.size(), 1);
    // An entry is named by the deletion stamp plus "-1", the same layout stampOf produces.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d{8}T\\d{9}Z-1$")).match(entries.front()).hasMatch())
        << entries.front().toStdString();
    // Inside the entry, files keep their paths relative to the user folder, so the same keys name
    // where each one must return.
    const QMap<QString, QByteArray> trashed =
        filesUnder(root(QStringLiteral("anna/.trash/") + entries.front()));
    const QMap<QString, QByteArray> expected = {
        {"orig/b.jpg", "original b"},
        {"b.jpg", "picture b"},
        {".sized/screen/b.jpg.jpg", "screen b"},
        {".sized/double/b.jpg.jpg", "double b"},
    };
    EXPECT_EQ(trashed, expected);
    // Each moved file must also be gone from the user folder, not copied.
    for (const QString& gone : expected.keys()) {
        EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("anna/") + gone))) << gone.toStdString();
    }

    const Reply restored = post(QStringLiteral("/restore.kvl"), move("anna", anna, "b.jpg"));
    EXPECT_EQ(restored.status, 200);
    EXPECT_EQ(restored.type, "application/json");
    EXPECT_EQ(restored.body, "{\"restored\":\"b.jpg\"}");
    EXPECT_EQ(gallery(), before);
    EXPECT_EQ(filesUnder(root(QStringLiteral("anna"))), filesBefore);
}

// Every refusal, with its status and JSON; nothing is moved by any of them.
TEST_F(Trash, RefusalsAnswerTheirStatusAndMoveNothing) {
    startAndLogIn();
    const QMap<QString, QByteArray> filesBefore = filesUnder(root(QStringLiteral("anna")));
    struct Case {
        const char* what;
        QString path;
        QByteArray body;
        int status;
        QByteArray answer;
    };
    const QString del = QStringLiteral("/delete.kvl");
    const QString res = QStringLiteral("/restore.kvl");
    const QByteArray badRequest = "{\"error\":\"request\"}";
    const QByteArray noSession = "{\"error\":\"session\"}";
    const QByteArray forbidden = "{\"error\":\"forbidden\"}";
    const QByteArray missing = "{\"error\":\"missing\"}";
    const QByteArray sid = anna.toUtf8();
    // Grouped by status: 400 for a body that is not the expected JSON object, 401 for a sid that
    // does not belong to the named user, 403 for a permission or path refusal, and 404 when there
    // is nothing to move.
    const Case cases[] = {
        {"not JSON", del, "username=anna", 400, badRequest},
        {"an array", del, "[\"a.jpg\"]", 400, badRequest},
        {"no file name", del, R"({"username":"anna","userpath":"anna","sid":")" + sid + "\"}", 400,
         badRequest},
        {"a file name that is a number", res,
         R"({"username":"anna","userpath":"anna","filename":1,"sid":")" + sid + "\"}", 400,
         badRequest},
        {"a wrong sid", del, move("anna", "00000000-0000-0000-0000-000000000000", "a.jpg"), 401,
         noSession},
        {"another user's sid", del, move("anna", alice, "a.jpg"), 401, noSession},
        {"another user", del, move("alice", alice, "a.jpg"), 403, forbidden},
        {"another user restoring", res, move("alice", alice, "a.jpg"), 403, forbidden},
        {"a name that climbs out", del, move("anna", anna, "../../users.txt"), 403, forbidden},
        {"a name with a folder", del, move("anna", anna, "orig/a.jpg"), 403, forbidden},
        {"a path that climbs out", del, move("anna", anna, "a.jpg", "../anna"), 403, forbidden},
        {"the document folder", del, move("anna", anna, "a.jpg", ""), 403, forbidden},
        {"no such original", del, move("anna", anna, "nothere.jpg"), 404, missing},
        {"nothing of that name in the trash", res, move("anna", anna, "a.jpg"), 404, missing},
    };
    // All cases hit the same running server and the same files. The snapshot and gallery checks
    // after the loop show that none of them moved anything.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = post(c.path, c.body);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.type, "application/json");
        EXPECT_EQ(reply.body, c.answer);
    }
    EXPECT_EQ(filesUnder(root(QStringLiteral("anna"))), filesBefore);
    EXPECT_EQ(gallery(), (QStringList{"a.jpg", "b.jpg", "c.jpg"}));
}

// An administrator may delete and restore in any folder; a restore puts back the newest copy
// of the name and is refused while the name is taken again.
TEST_F(Trash, RestoreTakesTheNewestCopyAndNeverOverwrites) {
    startAndLogIn();
    const QString del = QStringLiteral("/delete.kvl");
    const QString res = QStringLiteral("/restore.kvl");
    const QString original = root(QStringLiteral("anna/orig/a.jpg"));
    // The administrator deletes anna's first a.jpg ("original a"), giving the first entry.
    ASSERT_EQ(post(del, move("admin", admin, "a.jpg")).status, 200);
    writeFile(original, "second a");
    // A new original under the same name is deleted too, so the trash now holds two entries for
    // one name.
    ASSERT_EQ(post(del, move("anna", anna, "a.jpg")).status, 200);
    EXPECT_EQ(trashEntries().size(), 2);

    writeFile(original, "third a");
    // The name is taken again, so the restore must be refused with 409 and must leave the current
    // file as it is.
    const Reply taken = post(res, move("anna", anna, "a.jpg"));
    EXPECT_EQ(taken.status, 409);
    EXPECT_EQ(taken.body, "{\"error\":\"exists\"}");
    EXPECT_EQ(KorvaleProcess::readFile(original), "third a");
    ASSERT_TRUE(QFile::remove(original));

    // Once the name is free, the newer copy ("second a") comes back first, here restored by the
    // administrator in anna's folder.
    EXPECT_EQ(post(res, move("admin", admin, "a.jpg")).body, "{\"restored\":\"a.jpg\"}");
    EXPECT_EQ(KorvaleProcess::readFile(original), "second a");
    ASSERT_TRUE(QFile::remove(original));
    // The next restore brings back the older copy and empties the trash, so one more restore finds
    // nothing and answers 404.
    EXPECT_EQ(post(res, move("anna", anna, "a.jpg")).status, 200);
    EXPECT_EQ(KorvaleProcess::readFile(original), "original a");
    EXPECT_TRUE(trashEntries().isEmpty());
    EXPECT_EQ(post(res, move("anna", anna, "a.jpg")).status, 404);
}

// The trash lies in the user folder and is gated as the originals are.
TEST_F(Trash, TrashedFilesAreTheOwnersAlone) {
    startAndLogIn();
    ASSERT_EQ(post(QStringLiteral("/delete.kvl"), move("anna", anna, "a.jpg")).status, 200);
    // URL of one trashed original, reached through the web root like any other file in the user
    // folder.
    const QString file =
        QStringLiteral("/anna/.trash/") + trashEntries().value(0) + QStringLiteral("/orig/a.jpg");
    struct Case {
        const char* what;
        QString query;
        int status;
    };
    const Case cases[] = {
        {"no session", QString(), 401},
        {"a wrong sid", QStringLiteral("?uname=anna&sid=wrong"), 401},
        {"another user", QStringLiteral("?uname=alice&sid=") + alice, 403},
        {"the owner", QStringLiteral("?uname=anna&sid=") + anna, 200},
        {"an administrator", QStringLiteral("?uname=admin&sid=") + admin, 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply reply = k.request(file + c.query);
        EXPECT_EQ(reply.status, c.status);
        // The file's bytes must come back exactly when access is granted, and never otherwise.
        EXPECT_EQ(reply.body == "original a", c.status == 200);
    }
}

// The DELETE method still answers its demo page and removes nothing.
TEST_F(Trash, TheDeleteMethodIsUntouched) {
    startAndLogIn();
    // A plain DELETE request on an original, unlike the POST routes above.
    const Reply reply = k.request(QStringLiteral("/anna/orig/a.jpg?uname=anna&sid=") + anna,
                                  {QStringLiteral("-X"), QStringLiteral("DELETE")});
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body.contains("<H2>Your DELETE request has been noted:</H2>"));
    EXPECT_TRUE(QFileInfo::exists(root(QStringLiteral("anna/orig/a.jpg"))));
    EXPECT_TRUE(trashEntries().isEmpty());
}

// Entries older than "TrashDays" go as the server starts (below 1: 30 days); younger ones stay.
TEST_F(Trash, OldEntriesAreRemovedAsTheServerStarts) {
    struct Case {
        const char* what;
        QString days;
        int oldAge;
        int youngAge;
    };
    const Case cases[] = {
        {"two days", QStringLiteral("2"), 3, 1},
        {"zero means thirty", QStringLiteral("0"), 31, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written before start so the server reads it as it starts. The cases bracket each limit:
        // with 2 days, ages 3 and 1; with 0, the 30-day default, ages 31 and 29.
        k.setIni(QStringLiteral("frmProperties"), QStringLiteral("TrashDays_Text"), c.days);
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // The old entry sits in anna's folder and the young one in alice's, so the sweep must
        // cover every user folder.
        const QString old = root(QStringLiteral("anna/.trash/") + stampOf(now.addDays(-c.oldAge)) +
                                 QStringLiteral("-1"));
        const QString young = root(QStringLiteral("alice/.trash/") +
                                   stampOf(now.addDays(-c.youngAge)) + QStringLiteral("-1"));
        writeFile(old + QStringLiteral("/orig/old.jpg"), "old");
        writeFile(young + QStringLiteral("/orig/young.jpg"), "young");
        ASSERT_TRUE(k.start());
        // Removal is polled rather than checked once, since it may finish after start returns.
        EXPECT_TRUE(waitUntil([&old] { return !QFileInfo::exists(old); },
                              "the old entry to go as the server starts"));
        EXPECT_TRUE(QFileInfo::exists(young + QStringLiteral("/orig/young.jpg")));
        // Stopped before the next case so the next start reads the new setting. The first case's
        // young entry, one day old, stays through the 30-day case too.
        k.stop();
    }
}

// "--empty-trash [USER]" removes every entry (of USER's folder alone when given), whatever its
// age, and says how much.
TEST_F(Trash, TheEmptyTrashCommandRemovesEverything) {
    // A stamp taken just now, so age cannot be why the command removes an entry.
    const QString young = stampOf(QDateTime::currentDateTimeUtc()) + QStringLiteral("-1");
    writeFile(root(QStringLiteral("anna/.trash/") + young + QStringLiteral("/orig/p.jpg")),
              "12345");
    writeFile(root(QStringLiteral("anna/.trash/") + young + QStringLiteral("/p.jpg")), "123");
    writeFile(root(QStringLiteral("alice/.trash/") + young + QStringLiteral("/orig/q.jpg")),
              "1234567");
    // No server is started; the command works directly on the laid-out base folder.
    const QStringList base = {QStringLiteral("--base"), k.base(), QStringLiteral("--empty-trash")};

    // An unknown user ends with exit code 2, and the error output names that user.
    const KorvaleProcess::Result unknown = KorvaleProcess::command(base + QStringList{"nobody"});
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("'nobody'")) << unknown.err.toStdString();

    const KorvaleProcess::Result annas = KorvaleProcess::command(base + QStringList{"anna"});
    EXPECT_EQ(annas.exitCode, 0) << annas.err.toStdString();
    // Anna's one entry holds two files but counts as 1, while its bytes add up to 5 + 3 = 8.
    EXPECT_TRUE(annas.out.contains("1 deleted file(s), 8 bytes")) << annas.out.toStdString();
    EXPECT_TRUE(trashEntries().isEmpty());
    EXPECT_TRUE(QFileInfo::exists(root(QStringLiteral("alice/.trash/") + young)));

    // With no user given every folder is emptied; only alice's entry is left, hence 7 bytes.
    // Anna's originals outside the trash stay.
    const KorvaleProcess::Result all = KorvaleProcess::command(base);
    EXPECT_EQ(all.exitCode, 0) << all.err.toStdString();
    EXPECT_TRUE(all.out.contains("1 deleted file(s), 7 bytes")) << all.out.toStdString();
    EXPECT_FALSE(QFileInfo::exists(root(QStringLiteral("alice/.trash/") + young)));
    EXPECT_TRUE(QFileInfo::exists(root(QStringLiteral("anna/orig/a.jpg"))));
}

// The administrator's summary: every user folder by name, with its pictures and newest upload.
TEST_F(Trash, FoldersSummaryForAnAdministrator) {
    // Bob has no row in the users table, so a listing that includes him shows folders are found on
    // disk. The list is sorted by folder name.
    ASSERT_TRUE(QDir().mkpath(root(QStringLiteral("bob/orig"))));  // a folder without pictures
    startAndLogIn();
    const Reply reply = k.request(QStringLiteral("/folders.kvl?uname=admin&sid=") + admin);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.type, "application/json");
    const QJsonArray list = QJsonDocument::fromJson(reply.body).array();
    ASSERT_EQ(list.size(), 3) << reply.body.toStdString();
    // The expected newest upload is a.jpg's birth time, cut to whole seconds by the format below.
    // QFileInfo gives an invalid time where the file system keeps none, hence the ASSERT.
    const QDateTime newest = QFileInfo(root(QStringLiteral("anna/orig/a.jpg"))).birthTime().toUTC();
    ASSERT_TRUE(newest.isValid());
    EXPECT_EQ(list[0].toObject().value("folder").toString(), "alice");
    EXPECT_EQ(list[0].toObject().value("pictures").toInt(), 1);
    EXPECT_EQ(list[1].toObject().value("folder").toString(), "anna");
    EXPECT_EQ(list[1].toObject().value("pictures").toInt(), 3);
    EXPECT_EQ(list[1].toObject().value("lastUpload").toString(),
              newest.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")));
    EXPECT_EQ(list[2].toObject().value("folder").toString(), "bob");
    EXPECT_EQ(list[2].toObject().value("pictures").toInt(), 0);
    // A folder with no pictures has a null lastUpload rather than an empty string.
    EXPECT_TRUE(list[2].toObject().value("lastUpload").isNull());

    struct Case {
        const char* what;
        QString query;
        int status;
        QByteArray answer;
    };
    const Case cases[] = {
        {"no session", QStringLiteral("?uname=admin"), 401, "{\"error\":\"session\"}"},
        {"a wrong sid", QStringLiteral("?uname=admin&sid=") + anna, 401, "{\"error\":\"session\"}"},
        {"a user", QStringLiteral("?uname=anna&sid=") + anna, 403, "{\"error\":\"forbidden\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply refused = k.request(QStringLiteral("/folders.kvl") + c.query);
        EXPECT_EQ(refused.status, c.status);
        EXPECT_EQ(refused.type, "application/json");
        EXPECT_EQ(refused.body, c.answer);
    }
}

// A body above the routes' 16 KiB is refused before it is read, and nothing moves.
TEST_F(Trash, OversizedBodiesAreRefused) {
    startAndLogIn();
    QByteArray body = move("anna", anna, "a.jpg");
    // Inserted right after the opening brace, so the body is still valid JSON but carries 16 *
    // 1024 padding bytes plus the field's own characters, which puts it above the 16 KiB limit.
    body.insert(1, "\"pad\":\"" + QByteArray(16 * 1024, 'x') + "\",");
    // The body is written to a file and sent by reference (the "@" argument below) instead of as
    // one long argument.
    writeFile(k.path(QStringLiteral("big.json")), body);
    for (const QString& path : {QStringLiteral("/delete.kvl"), QStringLiteral("/restore.kvl")}) {
        SCOPED_TRACE(path.toStdString());
        const Reply reply =
            k.request(path, {QStringLiteral("--data-binary"),
                             QStringLiteral("@") + k.path(QStringLiteral("big.json"))});
        EXPECT_EQ(reply.status, 413);
        // This refusal is plain text, unlike the JSON error bodies of the other refusals.
        EXPECT_EQ(reply.body, "Request body too large");
    }
    // a.jpg still exists, so neither oversized request moved anything.
    EXPECT_TRUE(QFileInfo::exists(root(QStringLiteral("anna/orig/a.jpg"))));
}
