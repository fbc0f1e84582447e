#include "programroutes.h"

#include "gallerypages.h"
#include "httpconnection.h"
#include "login.h"
#include "myhttpconnection.h"
#include "pagetext.h"
#include "pathresolver.h"
#include "sessionrequest.h"
#include "sessionstore.h"
#include "settings.h"
#include "textcodec.h"
#include "uploadsection.h"
#include "userfolders.h"
#include "userstable.h"

#include <QDateTime>
#include <QLocale>

namespace korvale::http {

using httpserver::HttpGetFlag;

namespace {

const QString kGetFiles = QStringLiteral("getfiles=1");
const QString kLogo = QStringLiteral("logo256x256.jpg");
const QString kDataPageSuffix = QStringLiteral("-data.html");

// A request path as the file system sees it, decoded as the server resolves files.
QString decodedPath(const QString& path) {
    return httpserver::decodeUrlPath(path.toUtf8());
}

}  // namespace

ProgramRoutes::ProgramRoutes(const shell::Settings& settings, accounts::UsersTable& users,
                             accounts::SessionStore& sessions)
    : m_settings(settings), m_users(users), m_sessions(sessions) {}

RequestHandlers::Routes ProgramRoutes::routes() {
    RequestHandlers::Routes r;
    r.login = [this](MyHttpConnection& conn, QByteArrayView body) { login(conn, body); };
    r.galleryGate = [this](MyHttpConnection& conn, HttpGetFlag& flags) {
        galleryGate(conn, flags);
    };
    return r;
}

QString ProgramRoutes::queryValue(const QString& params, const QString& name) {
    for (const QStringView pair : QStringView(params).split(QLatin1Char('&'))) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        if (eq >= 0 && pair.left(eq).compare(name, Qt::CaseInsensitive) == 0) {
            // The pages put names into links URL-encoded.
            return decodeUtf8OrWindows1252(
                QByteArray::fromPercentEncoding(pair.mid(eq + 1).toUtf8()));
        }
    }
    return QString();
}

library::GalleryRequest ProgramRoutes::galleryRequest(const QString& userName,
                                                      const QString& sessionId) const {
    library::GalleryRequest request;
    request.documentFolder = m_settings.text(shell::field::DocDirEdit);
    request.templateFolder = m_settings.text(shell::field::TemplateDirEdit);
    request.userName = userName;
    request.sessionId = sessionId;
    request.isAdmin = m_users.isAdmin(userName);
    return request;
}

bool ProgramRoutes::validSession(const MyHttpConnection& conn, const QString& uname,
                                 const QString& sid) {
    return m_sessions.validateSession(
        accounts::sessionRequestFromHeaders(conn.request().headerLines), uname, sid);
}

bool ProgramRoutes::mayOpen(const QString& uname, const QString& folder) const {
    return folder.compare(uname, Qt::CaseInsensitive) == 0 || m_users.isAdmin(uname);
}

void ProgramRoutes::login(MyHttpConnection& conn, QByteArrayView body) {
    accounts::LoginPages pages;
    pages.pageHead = QString::fromUtf8(library::pageHead());
    pages.foldersList = [this](const accounts::LoginIdentity& who) {
        return QString::fromUtf8(
            library::buildFoldersList(galleryRequest(who.typedName, who.sessionId)));
    };
    pages.userPage = [this, &conn](const accounts::LoginIdentity& who) {
        const bool valid = validSession(conn, who.typedName, who.sessionId);
        return QString::fromUtf8(library::buildGalleryPage(
            galleryRequest(who.typedName, who.sessionId), valid, who.storedName, QString()));
    };
    const accounts::LoginResult result =
        accounts::handleLogin(body, accounts::sessionRequestFromHeaders(conn.request().headerLines),
                              m_users, m_sessions, pages);
    HttpGetFlag flags = httpserver::hgSendDoc;
    conn.answerString(flags, {}, {}, {}, result.page.toUtf8());
}

void ProgramRoutes::galleryGate(MyHttpConnection& conn, HttpGetFlag& flags) {
    if (conn.params().contains(kGetFiles)) {
        galleryRequest(conn, flags);
    } else {
        pictureGate(conn, flags);
    }
}

void ProgramRoutes::galleryRequest(MyHttpConnection& conn, HttpGetFlag& flags) {
    const QString params = conn.params();
    const QString uname = queryValue(params, QStringLiteral("uname"));
    const QString sid = queryValue(params, QStringLiteral("sid"));
    const QString path = decodedPath(conn.path());
    const QString folder = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    conn.discardSendBuffer();

    if (!validSession(conn, uname, sid)) {
        conn.answerString(flags, {}, {}, {}, kRelogin.toUtf8());
        return;
    }
    if (!library::isSafeRelativePath(path.mid(1)) ||
        !mayOpen(uname, folder.isEmpty() ? uname : folder)) {
        flags = httpserver::hg403;
        return;
    }
    const library::DataPageResult page =
        library::writeGalleryDataPage(galleryRequest(uname, sid), folder);
    switch (page.status) {
        case library::DataPageStatus::Written: {
            const QLocale locale = QLocale::system();
            const QDateTime now = QDateTime::currentDateTime();
            const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) +
                                  QLatin1Char(' ') +
                                  locale.toString(now.time(), QLocale::LongFormat);
            conn.answerPage(flags, {}, {}, page.fileName, {{"NOW", stamp.toUtf8()}});
            break;
        }
        case library::DataPageStatus::FolderMissing:
            flags = httpserver::hg404;
            break;
        case library::DataPageStatus::Refused:
            flags = httpserver::hg403;
            break;
    }
}

void ProgramRoutes::pictureGate(MyHttpConnection& conn, HttpGetFlag& flags) {
    const QString rawPath = conn.path();
    if (rawPath.contains(kLogo)) {
        return;
    }
    const QString path = decodedPath(rawPath);
    const auto isUserName = [this](const QString& name) { return m_users.findUser(name) >= 0; };
    // A file straight in the document folder is no folder: only its name can make it a user's.
    const QString top = path.mid(1);
    const bool fileAtTop = conn.documentIsFile() && !top.contains(QLatin1Char('/')) &&
                           !top.contains(QLatin1Char('\\'));
    const QString owner = fileAtTop
                              ? (isUserName(top) ? top : QString())
                              : library::userFolderOfPath(m_settings.text(shell::field::DocDirEdit),
                                                          path, isUserName);
    const bool gated = !owner.isEmpty() || rawPath.contains(QStringLiteral(".jpg"));
    if (!gated) {
        return;
    }
    const QString params = conn.params();
    const QString uname = queryValue(params, QStringLiteral("uname"));
    if (!validSession(conn, uname, queryValue(params, QStringLiteral("sid")))) {
        flags = httpserver::hg401;
    } else if (!owner.isEmpty() && !mayOpen(uname, owner)) {
        flags = httpserver::hg403;
    }
    // A valid session leaves the server's own verdict (a file outside the root stays refused).
}

}  // namespace korvale::http
