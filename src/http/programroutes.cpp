#include "http/programroutes.h"

#include "accounts/login.h"
#include "accounts/sessionrequest.h"
#include "accounts/sessionstore.h"
#include "accounts/userstable.h"
#include "console/activitydisplay.h"
#include "http/loginroute.h"
#include "http/pagevariables.h"
#include "http/previewroute.h"
#include "http/uploadnotification.h"
#include "http/uploadroutes.h"
#include "library/gallerypages.h"
#include "library/pagetext.h"
#include "library/uploadsection.h"
#include "library/userfolders.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/document.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QLocale>

namespace korvale::http {

using httpserver::Answer;
using httpserver::HttpMethod;
using httpserver::Request;
using httpserver::Router;
using httpserver::StatusAnswer;
using httpserver::TextAnswer;

namespace {

const QByteArray kGetFiles = QByteArrayLiteral("getfiles=1");
const QString kLogo = QStringLiteral("logo256x256.jpg");
const QString kGatedExtension = QStringLiteral(".jpg");
const QString kLoginPath = QStringLiteral("/login.kvl");
const QString kSendEmailPath = QStringLiteral("/sendemail.kvl");
const QByteArray kDemoTrailer =
    "</P><A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>";

TextAnswer page(QByteArray body) {
    return TextAnswer{{}, {}, {}, std::move(body)};
}

bool isGalleryRequest(const Request& request) {
    return request.head.params.contains(kGetFiles);
}

// A route that takes the whole body and hands it to `complete`.
httpserver::AcceptBody acceptBody(
    std::function<Answer(const Request&, httpserver::Body&)> complete) {
    return httpserver::AcceptBody{[complete = std::move(complete)](const Request& request,
                                                                   httpserver::Body& body,
                                                                   httpserver::HttpConnection&) {
        return complete(request, body);
    }};
}

}  // namespace

ProgramRoutes::ProgramRoutes(console::ActivityDisplay& display, const settings::Settings& settings,
                             accounts::UsersTable& users, accounts::SessionStore& sessions)
    : m_display(display),
      m_settings(settings),
      m_users(users),
      m_sessions(sessions),
      m_login(std::make_unique<LoginRoute>(display, users)) {
    UploadAccess access;
    access.validSession = [this](const Request& request, const QString& uname, const QString& sid) {
        return validSession(request, uname, sid);
    };
    access.mayUploadInto = [this](const QString& uname, const QString& folder) {
        return mayOpen(uname, folder);
    };
    access.resultPage = [this](const QString& uname, const QString& sid, const QString& folder,
                               const QString& message) {
        return library::buildGalleryPage(galleryRequest(uname, sid), true, folder, message);
    };
    m_uploads = std::make_unique<UploadRoutes>(display, settings, std::move(access));
}

ProgramRoutes::~ProgramRoutes() = default;

void ProgramRoutes::install(ProgramHandler& handler) {
    const auto route = [this](Answer (ProgramRoutes::*member)(const Request&)) {
        return [this, member](const Request& request, httpserver::HttpConnection&) {
            return (this->*member)(request);
        };
    };

    handler.setGate([this](const Request& request) { return gate(request); });

    handler.add({HttpMethod::Get}, isGalleryRequest, route(&ProgramRoutes::gallery));
    handler.add(
        {HttpMethod::Get},
        [this](const Request& request) {
            const QString defaultDoc = m_settings.defaultDocument();
            return request.head.path == "/" ||
                   request.path.compare(QLatin1Char('/') + defaultDoc, Qt::CaseInsensitive) == 0;
        },
        route(&ProgramRoutes::defaultDocument));

    handler.add(
        {HttpMethod::Post}, Router::pathIs(kLoginPath),
        [this](const Request&, httpserver::HttpConnection&) -> Answer {
            return httpserver::AcceptBody{[this](const Request& request, httpserver::Body& body,
                                                 httpserver::HttpConnection& connection) {
                return m_login->handle(request, body, connection,
                                       [this](const Request& r, const QString& name, bool matches) {
                                           return login(r, name, matches);
                                       });
            }};
        },
        LoginRoute::kBodyLimit);
    auto notification =
        std::make_shared<UploadNotification>(m_display, m_settings, m_users, m_sessions);
    handler.add(
        {HttpMethod::Post}, Router::pathIs(kSendEmailPath),
        [notification](const Request&, httpserver::HttpConnection&) -> Answer {
            return httpserver::AcceptBody{[notification](const Request& request,
                                                         httpserver::Body& body,
                                                         httpserver::HttpConnection& connection) {
                return notification->answer(request, body, connection);
            }};
        },
        UploadNotification::kBodyLimit);
    m_uploads->install(handler);
    (m_previews = std::make_unique<PreviewRoute>(m_display, m_settings))->install(handler);

    handler.add({HttpMethod::Put, HttpMethod::Patch}, Router::anyPath(),
                [](const Request&, httpserver::HttpConnection&) -> Answer {
                    return acceptBody([](const Request& request, httpserver::Body& body) {
                        return page("<HTML><HEAD><TITLE>ICS WebServer " + request.head.method +
                                    " Demo</TITLE></HEAD>\r\n<BODY><H2>Your data has been "
                                    "received:</H2>\r\n<P>Size = " +
                                    QByteArray::number(body.size()) + kDemoTrailer);
                    });
                });
    handler.add({HttpMethod::Delete}, Router::anyPath(),
                [](const Request& request, httpserver::HttpConnection&) -> Answer {
                    return page(
                        "<HTML><HEAD><TITLE>ICS WebServer DELETE Demo</TITLE></HEAD>\r\n<BODY>"
                        "<H2>Your DELETE request has been noted:</H2>\r\n<P>Command: " +
                        htmlEscape(QString::fromLatin1(request.head.path)) +
                        "</P>\r\n<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>");
                });
}

library::GalleryRequest ProgramRoutes::galleryRequest(const QString& userName,
                                                      const QString& sessionId) const {
    library::GalleryRequest request;
    request.documentFolder = m_settings.documentFolder();
    request.templateFolder = m_settings.templateFolder();
    request.userName = userName;
    request.sessionId = sessionId;
    request.isAdmin = m_users.isAdmin(userName);
    return request;
}

bool ProgramRoutes::validSession(const Request& request, const QString& uname, const QString& sid) {
    return m_sessions.validateSession(accounts::sessionRequestFromHeaders(request.head.headerLines),
                                      uname, sid);
}

bool ProgramRoutes::mayOpen(const QString& uname, const QString& folder) const {
    return folder.compare(uname, Qt::CaseInsensitive) == 0 || m_users.isAdmin(uname);
}

// The user folder a document lies in, by its canonical place under the root.
QString ProgramRoutes::ownerOf(const httpserver::Document& document) const {
    const QString& relative = document.relativePath;
    if (document.outsideRoot || relative.isEmpty()) {
        return {};
    }
    const auto isUserName = [this](const QString& name) { return m_users.findUser(name) >= 0; };
    // A file straight in the document folder is no folder: only its name can make it a user's.
    if (!relative.contains(QLatin1Char('/')) && !document.isFolder()) {
        return isUserName(relative) ? relative : QString();
    }
    return library::userFolderOfPath(m_settings.documentFolder(), relative, isUserName);
}

std::optional<Answer> ProgramRoutes::gate(const Request& request) {
    if (request.method() == HttpMethod::Get && isGalleryRequest(request)) {
        return std::nullopt;  // the gallery checks its own session
    }
    const httpserver::Document& document = request.document;
    if (document.kind == httpserver::Document::Kind::Refused) {
        return StatusAnswer{403};
    }
    const QString& name = document.outsideRoot ? document.fileName : document.relativePath;
    const QString owner = ownerOf(document);
    // The site's logo is public; a file of that name in a user folder is the user's own.
    if (owner.isEmpty() &&
        (name.section(QLatin1Char('/'), -1) == kLogo || !name.contains(kGatedExtension))) {
        return std::nullopt;
    }
    const QString uname = request.queryValue(u"uname");
    if (!validSession(request, uname, request.queryValue(u"sid"))) {
        return StatusAnswer{401};
    }
    if (!owner.isEmpty() && !mayOpen(uname, owner)) {
        return StatusAnswer{403};
    }
    return std::nullopt;
}

Answer ProgramRoutes::gallery(const Request& request) {
    const QString uname = request.queryValue(u"uname");
    const QString sid = request.queryValue(u"sid");
    const QString& path = request.path;
    const QString folder = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    if (!validSession(request, uname, sid)) {
        return page(kRelogin.toUtf8());
    }
    if (request.document.kind == httpserver::Document::Kind::Refused ||
        !library::isSafeRelativePath(path.mid(1)) ||
        !mayOpen(uname, folder.isEmpty() ? uname : folder)) {
        return StatusAnswer{403};
    }
    const library::DataPageResult result =
        library::writeGalleryDataPage(galleryRequest(uname, sid), folder);
    switch (result.status) {
        case library::DataPageStatus::Written: {
            const QLocale locale = QLocale::system();
            const QDateTime now = QDateTime::currentDateTime();
            const QString stamp = locale.toString(now.date(), QLocale::ShortFormat) +
                                  QLatin1Char(' ') +
                                  locale.toString(now.time(), QLocale::LongFormat);
            return httpserver::TemplateAnswer{{}, {}, result.fileName, {{"NOW", stamp.toUtf8()}}};
        }
        case library::DataPageStatus::FolderMissing:
            return StatusAnswer{404};
        case library::DataPageStatus::Refused:
            break;
    }
    return StatusAnswer{403};
}

Answer ProgramRoutes::defaultDocument(const Request& request) {
    const QString name = joinPath(m_settings.documentFolder(), m_settings.defaultDocument());
    const QString text =
        buildDefaultDocument(name, m_settings.cloudName(),
                             {request.head.headerLines, request.head.host, request.head.referer});
    return page(text.toUtf8());
}

Answer ProgramRoutes::login(const Request& request, const QString& typedName,
                            bool passwordMatches) {
    accounts::LoginPages pages;
    pages.pageHead = QString::fromUtf8(library::pageHead(m_settings.documentFolder()));
    pages.foldersList = [this](const accounts::LoginIdentity& who) {
        return QString::fromUtf8(
            library::buildFoldersList(galleryRequest(who.typedName, who.sessionId)));
    };
    pages.userPage = [this, &request](const accounts::LoginIdentity& who) {
        const bool valid = validSession(request, who.typedName, who.sessionId);
        return QString::fromUtf8(library::buildGalleryPage(
            galleryRequest(who.typedName, who.sessionId), valid, who.storedName, QString()));
    };
    const accounts::LoginResult result = accounts::completeLogin(
        typedName, passwordMatches, accounts::sessionRequestFromHeaders(request.head.headerLines),
        m_users, m_sessions, pages);
    return page(result.page.toUtf8());
}

}  // namespace korvale::http
