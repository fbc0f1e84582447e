// A user's own gallery carries the upload form for their folder: the pages that show it, an
// upload made with the form's own data, and the refusal of another's folder. An administrator
// with nobody to list is told how to add a user.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>

namespace {

const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n"
    "False\tbert\tgusty\tbert@localhost\tFalse\r\n";

const QByteArray kStored = "{\"part\":\"2\"}";
const QByteArray kNoUsersHintId = "id=\"kv-no-users\"";

// The upload section's data as the page gives it to its script.
struct UploadData {
    bool present = false;
    QString sid;
    QString user;
    QString path;
};

UploadData uploadDataOf(const QByteArray& page) {
    static const QRegularExpression section(
        QStringLiteral("<section class=\"kv-upload\" id=\"kv-upload\"[^>]* data-sid=\"([^\"]*)\" "
                       "data-user=\"([^\"]*)\" data-path=\"([^\"]*)\">"));
    const auto m = section.match(QString::fromUtf8(page));
    if (!m.hasMatch()) {
        return {};
    }
    return {true, m.captured(1), m.captured(2), m.captured(3)};
}

QByteArray chunkBody(const UploadData& from, const QString& path, const QByteArray& file,
                     const QByteArray& data) {
    return "{\"username\":\"" + from.user.toUtf8() + "\",\"userpath\":\"" + path.toUtf8() +
           "\",\"chunknumber\":0,\"sid\":\"" + from.sid.toUtf8() +
           "\",\"filesize\":" + QByteArray::number(data.size()) + ",\"filename\":\"" + file +
           "\",\"data\":\"" + data.toBase64() + "\"}";
}

}  // namespace

class OwnUploads : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<KorvaleProcess>();
        ASSERT_TRUE(server->layOut(kUsers));
        // Users have their folders, as adding a user makes them.
        for (const char* user : {"anna", "bert"}) {
            ASSERT_TRUE(QDir().mkpath(root(QString::fromLatin1(user) + QStringLiteral("/orig"))));
        }
        ASSERT_TRUE(server->start());
    }
    static void TearDownTestSuite() {
        if (server) {
            server->stop();
        }
        server.reset();
    }

    static QString root(const QString& relative) {
        return server->path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    static QByteArray loginPage(const QByteArray& user, const QByteArray& password) {
        return server
            ->curl({QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                    QStringLiteral("--data-binary"),
                    QString::fromLatin1("username=" + user + "&password=" + password),
                    QStringLiteral("URL/login.kvl")})
            .out;
    }

    static QByteArray get(const QString& path) {
        return server
            ->curl({QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                    QStringLiteral("URL") + path})
            .out;
    }

    // POSTs `body` and gives the status code and the answer.
    static std::pair<QByteArray, QByteArray> post(const QString& path, const QByteArray& body,
                                                  const QStringList& extra = {}) {
        const QString bodyFile = server->path(QStringLiteral("body.bin"));
        writeFile(bodyFile, body);
        QStringList args = {QStringLiteral("-s"), QStringLiteral("-A"), QStringLiteral("browser"),
                            QStringLiteral("-w"), QStringLiteral("\n%{http_code}")};
        if (extra.isEmpty()) {
            args += {QStringLiteral("--data-binary"), QStringLiteral("@") + bodyFile};
        }
        args += extra;
        args.append(QStringLiteral("URL") + path);
        const QByteArray out = server->curl(args).out;
        const qsizetype end = out.lastIndexOf('\n');
        return {out.mid(end + 1), out.left(end)};
    }

    static inline std::unique_ptr<KorvaleProcess> server;
};

// Every page of a user's own gallery carries the form for that folder and that session, and none
// of them the administrators' list of folders.
TEST_F(OwnUploads, EveryPageOfTheUsersOwnGalleryCarriesTheFormForTheirFolder) {
    const QByteArray login = loginPage("anna", "sunny");
    const UploadData fromLogin = uploadDataOf(login);
    ASSERT_TRUE(fromLogin.present) << login.left(400).toStdString();
    ASSERT_FALSE(fromLogin.sid.isEmpty());
    const QString query = QStringLiteral("?getfiles=1&sid=%1&uname=anna").arg(fromLogin.sid);
    const QString formUpload =
        QStringLiteral("/cgi-bin/FileUpload/?upath=anna&sid=%1&uname=anna").arg(fromLogin.sid);
    writeFile(server->path(QStringLiteral("note.txt")), "a note");
    struct Case {
        const char* label;
        QByteArray page;
    };
    const Case cases[] = {
        {"login", login},
        {"data page of the own folder", get(QStringLiteral("/anna") + query)},
        {"data page with the folder implied", get(QStringLiteral("/") + query)},
        {"form upload's result",
         post(formUpload, {},
              {QStringLiteral("-F"),
               QStringLiteral("File=@") + server->path(QStringLiteral("note.txt"))})
             .second},
    };
    for (const Case& c : cases) {
        const UploadData data = uploadDataOf(c.page);
        EXPECT_TRUE(data.present) << c.label << ": " << c.page.left(300).toStdString();
        EXPECT_EQ(data.sid, fromLogin.sid) << c.label;
        EXPECT_EQ(data.user, QStringLiteral("anna")) << c.label;
        EXPECT_EQ(data.path, QStringLiteral("anna")) << c.label;
        EXPECT_EQ(c.page.count("id=\"kv-upload\""), 1) << c.label;
        EXPECT_FALSE(c.page.contains("List of Users:")) << c.label;
        EXPECT_FALSE(c.page.contains("/bert?getfiles=1")) << c.label;
        EXPECT_FALSE(c.page.contains(kNoUsersHintId)) << c.label;
    }
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/note.txt"))), "a note");
}

// The form's own data uploads into the user's folder; the same session aimed at another user's
// folder is refused and writes nothing.
TEST_F(OwnUploads, TheFormsDataUploadsIntoTheOwnFolderAndNotIntoAnothers) {
    const UploadData form = uploadDataOf(loginPage("anna", "sunny"));
    ASSERT_TRUE(form.present);
    const QByteArray mine = post(QStringLiteral("/fileupload.kvl"),
                                 chunkBody(form, form.path, "mine.txt", "anna's own"))
                                .second;
    EXPECT_EQ(mine, kStored);
    EXPECT_EQ(KorvaleProcess::readFile(root(QStringLiteral("anna/orig/mine.txt"))), "anna's own");

    const auto [status, body] = post(QStringLiteral("/fileupload.kvl"),
                                     chunkBody(form, QStringLiteral("bert"), "theirs.txt", "x"));
    EXPECT_EQ(status, "403") << body.toStdString();
    EXPECT_FALSE(QFile::exists(root(QStringLiteral("bert/orig/theirs.txt"))));

    // A user on another's gallery gets no form: the page itself is refused.
    const QString other = QStringLiteral("/bert?getfiles=1&sid=%1&uname=anna").arg(form.sid);
    EXPECT_FALSE(uploadDataOf(get(other)).present);
}

// The administrator's pages keep the list of folders with the form, and no hint while there
// are users to list.
TEST_F(OwnUploads, AdministratorKeepsTheFolderListAndTheForm) {
    const QString sid = server->login("admin", "kelpo");
    ASSERT_FALSE(sid.isEmpty());
    const QByteArray page = get(QStringLiteral("/bert?getfiles=1&sid=%1&uname=admin").arg(sid));
    EXPECT_TRUE(page.contains("<P>List of Users:</P>"));
    EXPECT_TRUE(page.contains("/anna?getfiles=1"));
    const UploadData data = uploadDataOf(page);
    EXPECT_TRUE(data.present);
    EXPECT_EQ(data.path, QStringLiteral("bert"));
    EXPECT_FALSE(page.contains(kNoUsersHintId));
}

// Alone in the users table, an administrator is told how to add a user, on the login's page
// and on the gallery pages.
TEST(OwnUploadsEmpty, AdministratorWithoutUsersIsToldHowToAddOne) {
    KorvaleProcess k;
    ASSERT_TRUE(
        k.layOut("admin\tusername\tpassword\temail\tnotify\r\n"
                 "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"));
    ASSERT_TRUE(QDir().mkpath(k.path(QStringLiteral("WebServData/wwwRoot/admin/orig"))));
    ASSERT_TRUE(k.start());
    const QStringList asBrowser = {QStringLiteral("-s"), QStringLiteral("-A"),
                                   QStringLiteral("browser")};
    const QByteArray login =
        k.curl(asBrowser + QStringList{QStringLiteral("--data-binary"),
                                       QStringLiteral("username=admin&password=kelpo"),
                                       QStringLiteral("URL/login.kvl")})
            .out;
    const QString sid = k.login("admin", "kelpo");
    const QByteArray own =
        k.curl(asBrowser +
               QStringList{QStringLiteral("URL/admin?getfiles=1&sid=%1&uname=admin").arg(sid)})
            .out;
    for (const QByteArray& page : {login, own}) {
        EXPECT_TRUE(page.contains(kNoUsersHintId)) << page.left(400).toStdString();
        EXPECT_TRUE(page.contains("korvale --add-user NAME"));
        EXPECT_TRUE(page.contains("Korvale Users Table"));
    }
    k.stop();
}
