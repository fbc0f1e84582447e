/*
 * Wires the program's pages into a ProgramHandler. install sets the access gate and adds routes
 * for gallery pages, the default document, login, logout, session checks, upload notification
 * mail, uploads, trash, demo accounts, previews and the PUT, PATCH and DELETE demo pages. Session
 * validation, folder permission (mayOpen) and user-name lookup are written once here and shared
 * with the upload and trash routes through the UploadAccess and TrashAccess callback bundles.
 * Gallery pages come from the LibraryIndex: whenIndexed waits until a folder has been read,
 * answerWithSlice then builds the page on a page worker and answers through the responder, and the
 * route itself returns AnswerLater.
 */
#include "http/programroutes.h"

#include "accounts/login.h"
#include "accounts/sessionrequest.h"
#include "accounts/sessionstore.h"
#include "accounts/username.h"
#include "accounts/userstable.h"
#include "console/activitylog.h"
#include "http/demoaccounts.h"
#include "http/gate.h"
#include "http/loginroute.h"
#include "http/logoutroute.h"
#include "http/pagevariables.h"
#include "http/previewroute.h"
#include "http/trashroutes.h"
#include "http/uploadnotification.h"
#include "http/uploadroutes.h"
#include "http/workeranswer.h"
#include "library/galleryfiles.h"
#include "library/gallerypages.h"
#include "library/libraryindex.h"
#include "library/pagetext.h"
#include "library/uploadsection.h"
#include "library/userfolders.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/document.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/templatefiller.h"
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

// The gallery route is picked when this text appears anywhere in the raw query, not by a parsed
// parameter.
const QByteArray kGetFiles = QByteArrayLiteral("getfiles=1");
const QString kLoginPath = QStringLiteral("/login.kvl");
const QString kSendEmailPath = QStringLiteral("/sendemail.kvl");
const QString kSessionPath = QStringLiteral("/session.kvl");
const QByteArray kDemoTrailer =
    "</P><A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>";

// Wraps a body in a TextAnswer whose first three members are left default-constructed.
TextAnswer page(QByteArray body) {
    return TextAnswer{{}, {}, {}, std::move(body)};
}

bool isGalleryRequest(const Request& request) {
    return request.head.params.contains(kGetFiles);
}

}  // namespace

ProgramRoutes::ProgramRoutes(console::ActivityLog& display, const settings::Settings& settings,
                             accounts::UsersTable& users, accounts::SessionStore& sessions)
    : m_display(display),
      m_settings(settings),
      m_users(users),
      m_sessions(sessions),
      m_library(std::make_unique<library::LibraryIndex>()),
      m_login(std::make_unique<LoginRoute>(display, users)) {
    // Every callback captures this, so the upload routes must not call them after this object is
    // gone.
    UploadAccess access;
    access.validSession = [this](const Request& request, const QString& uname, const QString& sid) {
        return validSession(request, uname, sid);
    };
    access.mayUploadInto = [this](const QString& uname, const QString& folder) {
        return mayOpen(uname, folder);
    };
    access.folderName = [this](const QString& folder) {
        // Maps a folder name to the user name as the users table stores it, and keeps the given
        // name when no user matches.
        return m_users.storedUserName(folder).value_or(folder);
    };
    access.resultPage = [this](httpserver::Responder responder, const QString& uname,
                               const QString& sid, const QString& folder, const QString& message) {
        return uploadResultPage(std::move(responder), uname, sid, folder, message);
    };
    access.written = [this](const QString& filePath) { m_library->noteWritten(filePath); };
    m_uploads = std::make_unique<UploadRoutes>(display, settings, *m_library, std::move(access));
}

ProgramRoutes::~ProgramRoutes() = default;

void ProgramRoutes::install(ProgramHandler& handler) {
    // Adapts a member that takes only the request to the router's handler signature by dropping
    // the connection.
    const auto route = [this](Answer (ProgramRoutes::*member)(const Request&)) {
        return [this, member](const Request& request, httpserver::HttpConnection&) {
            return (this->*member)(request);
        };
    };

    // The gate runs in beforeRouting for each authenticated GET and HEAD, before any route here
    // sees the request.
    handler.setGate([this](const Request& request) { return gate(request); });

    handler.add({HttpMethod::Get}, isGalleryRequest,
                [this](const Request& request, httpserver::HttpConnection& connection) {
                    return gallery(request, connection);
                });
    handler.add(
        {HttpMethod::Get},
        [this](const Request& request) {
            const QString defaultDoc = m_settings.snapshot()->defaultDocument();
            // Matches either the bare root path or a slash followed by the default document's
            // name, compared without case, so "/Index.html" matches a default of "index.html".
            return request.head.path == "/" ||
                   request.path.compare(QLatin1Char('/') + defaultDoc, Qt::CaseInsensitive) == 0;
        },
        route(&ProgramRoutes::defaultDocument));

    handler.post(kLoginPath,
                 [this](const Request& request, httpserver::Body& body,
                        httpserver::HttpConnection& connection) {
                     // LoginRoute reads the posted form and calls login back with the typed name
                     // and whether the password matched.
                     return m_login->handle(
                         request, body, connection,
                         [this](const Request& r, const httpserver::Responder& responder,
                                const QString& name,
                                bool matches) { return login(r, responder, name, matches); });
                 },
                 {.limit = LoginRoute::kBodyLimit});
    LogoutRoute::install(handler, m_sessions);
    // Whether a session still holds, for the page's script before it follows a link: the same
    // whole check as every gated answer, so it says what following the link would meet.
    handler.add(
        {HttpMethod::Get, HttpMethod::Head}, Router::pathIs(kSessionPath),
        [this](const Request& request, httpserver::HttpConnection&) -> Answer {
            // Answers 204 with no body when the session holds, and 401 otherwise.
            if (validSession(request, request.queryValue(u"uname"), request.queryValue(u"sid"))) {
                return TextAnswer{"204 No Content", {}, {}, {}};
            }
            return StatusAnswer{401};
        });
    // Held by shared pointer so the notification lives as long as the route lambda that copies it.
    auto notification =
        std::make_shared<UploadNotification>(m_display, m_settings, m_users, m_sessions);
    handler.post(kSendEmailPath,
                 [notification](const Request& request, httpserver::Body& body,
                                httpserver::HttpConnection& connection) {
                     return notification->answer(request, body, connection);
                 },
                 {.limit = UploadNotification::kBodyLimit});
    m_uploads->install(handler);
    TrashRoutes::install(handler,
                         std::make_shared<TrashRoutes>(m_settings, *m_library, trashAccess()));
    installDemoAccountsRoute(handler, m_settings);
    (m_previews = std::make_unique<PreviewRoute>(m_display, m_settings))->install(handler);

    // A PUT or PATCH to any path is answered with a demo page giving the body's size. One with no
    // declared length never gets here, because beforeRouting refuses it.
    handler.addBody(
        {HttpMethod::Put, HttpMethod::Patch}, Router::anyPath(),
        [](const Request& request, httpserver::Body& body, httpserver::HttpConnection&) -> Answer {
            return page("<HTML><HEAD><TITLE>ICS WebServer " + request.head.method +
                        " Demo</TITLE></HEAD>\r\n<BODY><H2>Your data has been "
                        "received:</H2>\r\n<P>Size = " +
                        QByteArray::number(body.size()) + kDemoTrailer);
        });
    handler.add({HttpMethod::Delete}, Router::anyPath(),
                [](const Request& request, httpserver::HttpConnection&) -> Answer {
                    // The path is HTML-escaped before it goes into the page.
                    return page(
                        "<HTML><HEAD><TITLE>ICS WebServer DELETE Demo</TITLE></HEAD>\r\n<BODY>"
                        "<H2>Your DELETE request has been noted:</H2>\r\n<P>Command: " +
                        htmlEscape(QString::fromLatin1(request.head.path)) +
                        "</P>\r\n<A HREF=\"/demo.html\">Back to demo menu</A><BR></BODY></HTML>");
                });
}

// Starts indexing each user's existing folder with a callback that does nothing, so folders are
// read before anyone asks for them. UserFolder::of yields nothing for a user name it cannot turn
// into a folder, and that name is skipped.
void ProgramRoutes::readUserFolders() {
    const QString documentFolder = m_settings.snapshot()->documentFolder();
    for (qsizetype row = 0; row < m_users.size(); ++row) {
        const auto folder = library::UserFolder::of(documentFolder, m_users.row(row).username);
        if (folder && folder->exists()) {
            m_library->whenIndexed(folder->path(),
                                   [](const std::shared_ptr<library::FolderIndex>&) {});
        }
    }
}

library::GalleryRequest ProgramRoutes::galleryRequest(const QString& userName,
                                                      const QString& sessionId,
                                                      const Request* query) {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    library::GalleryRequest request;
    request.documentFolder = current->documentFolder();
    request.templateFolder = current->templateFolder();
    request.userName = userName;
    request.sessionId = sessionId;
    request.cloudName = current->cloudName();
    request.isAdmin = m_users.isAdmin(userName);
    // hasUsers becomes true at the first row that is not an administrator, and the loop stops
    // there.
    request.hasUsers = false;
    for (qsizetype row = 0; row < m_users.size() && !request.hasUsers; ++row) {
        request.hasUsers = !m_users.row(row).isAdmin();
    }
    request.pageSize = library::galleryPageSize(current->galleryPageSize());
    if (query) {
        request.folderListPage = library::pageNumber(query->queryValue(u"folders"));
        // The order parameter is read only when no valid month is asked for, because a month page
        // always uses the taken order (see answerWithSlice).
        if (!library::galleryMonth(query->queryValue(u"date"))) {
            request.order = library::galleryOrder(query->queryValue(u"order"));
        }
    }
    // Pages are built on workers too: the display hears of it on the event loop, through the
    // library, whose queued calls go with it.
    request.uploadFormMissing = [this](const QString& problem) {
        QMetaObject::invokeMethod(
            m_library.get(), [this, problem] { tellUploadFormMissing(problem); },
            Qt::QueuedConnection);
    };
    return request;
}

void ProgramRoutes::answerWithSlice(httpserver::Responder responder, const QString& userFolder,
                                    PagePick pick, qsizetype pageSize, PageOfSlice build) {
    // The raw library pointer is captured rather than this. The callbacks below reach the library
    // and nothing else of this object.
    library::LibraryIndex* library = m_library.get();
    library->whenIndexed(userFolder, [library, responder, pick, pageSize, build = std::move(build)](
                                         std::shared_ptr<library::FolderIndex> index) {
        if (!responder.waiting()) {
            return;  // the client went away while the folder was read
        }
        answerFromWorker(
            library->pageWorkers(), library, responder, [pick, pageSize, build, index] {
                // A month is looked for in the order taken, whatever order is asked for.
                const qsizetype wanted = pick.month
                                             ? library::pageOfMonth(*index, pick.month->first,
                                                                    pick.month->second, pageSize)
                                             : pick.page;
                const library::GalleryOrder order =
                    pick.month ? library::GalleryOrder::Taken : pick.order;
                // The slice is cut from the shared folder index on the worker, and build turns it
                // into the page body.
                return Answer(page(build(library::gallerySlice(*index, wanted, pageSize, order))));
            });
    });
}

Answer ProgramRoutes::uploadResultPage(httpserver::Responder responder, const QString& uname,
                                       const QString& sid, const QString& folder,
                                       const QString& message) {
    const library::GalleryRequest who = galleryRequest(uname, sid);
    // An empty folder means the uploader's own folder.
    const std::optional<library::UserFolder> shown = userFolder(folder.isEmpty() ? uname : folder);
    if (!shown || !shown->exists()) {
        // With no folder to show, the page is built without a slice and answered at once.
        return page(library::buildGalleryPage(who, true, folder, message));
    }
    // Otherwise page 1 in the default order is built later from the folder index. PagePick{} asks
    // for no month and no particular page.
    answerWithSlice(std::move(responder), shown->path(), PagePick{}, who.pageSize,
                    [who, folder, message](const library::GallerySlice& slice) {
                        return library::buildGalleryPage(who, true, folder, message, &slice);
                    });
    return httpserver::AnswerLater{};
}

TrashAccess ProgramRoutes::trashAccess() {
    TrashAccess access;
    access.validSession = [this](const Request& request, const QString& uname, const QString& sid) {
        return validSession(request, uname, sid);
    };
    access.mayOpen = [this](const QString& uname, const QString& folder) {
        return mayOpen(uname, folder);
    };
    access.isAdmin = [this](const QString& uname) { return m_users.isAdmin(uname); };
    // findUser returns a negative row when no user has the name.
    access.isUserName = [this](const QString& name) { return m_users.findUser(name) >= 0; };
    access.folderName = [this](const QString& folder) {
        return m_users.storedUserName(folder).value_or(folder);
    };
    return access;
}

bool ProgramRoutes::validSession(const Request& request, const QString& uname, const QString& sid) {
    // The session store checks uname and sid against facts it draws from the request's header
    // lines.
    return m_sessions.validateSession(accounts::sessionRequestFromHeaders(request.head.headerLines),
                                      uname, sid);
}

std::optional<library::UserFolder> ProgramRoutes::userFolder(const QString& name) const {
    // The stored spelling of a known user's name is used to build the folder path. A name not in
    // the table is used as given.
    return library::UserFolder::of(m_settings.snapshot()->documentFolder(),
                                   m_users.storedUserName(name).value_or(name));
}

void ProgramRoutes::tellUploadFormMissing(const QString& problem) {
    // Each distinct problem is displayed once for the lifetime of this object, and
    // m_uploadFormProblemsTold records those already told.
    if (m_uploadFormProblemsTold.contains(problem)) {
        return;
    }
    m_uploadFormProblemsTold.insert(problem);
    m_display.display(problem + QStringLiteral(": users' pages go without the upload form"));
}

bool ProgramRoutes::mayOpen(const QString& uname, const QString& folder) const {
    // A user may open the folder with their own user name, and an administrator may open any
    // folder.
    return accounts::sameUserName(folder, uname) || m_users.isAdmin(uname);
}

// The user folder a document lies in, by its canonical place under the root.
QString ProgramRoutes::ownerOf(const httpserver::Document& document) const {
    const QString& relative = document.relativePath;
    // A document outside the root, or the root itself, has no owner.
    if (document.outsideRoot || relative.isEmpty()) {
        return {};
    }
    const auto isUserName = [this](const QString& name) { return m_users.findUser(name) >= 0; };
    // A file straight in the document folder is no folder: only its name can make it a user's.
    if (!relative.contains(QLatin1Char('/')) && !document.isFolder()) {
        // For example, a file "alice" lying in the document folder belongs to alice if alice is a
        // user, while "readme.txt" belongs to nobody.
        return isUserName(relative) ? relative : QString();
    }
    // Anything deeper is resolved by userFolderOfPath, which uses the users table to tell which
    // path segment names a user.
    return library::userFolderOfPath(m_settings.snapshot()->documentFolder(), relative, isUserName);
}

std::optional<Answer> ProgramRoutes::gate(const Request& request) {
    const httpserver::Document& document = request.document;
    GateFacts facts;
    // Gallery requests are checked by the gallery route itself, and refused documents need no
    // owner, so both skip the lookup below.
    facts.galleryRequest = request.method() == HttpMethod::Get && isGalleryRequest(request);
    facts.refused = document.kind == httpserver::Document::Kind::Refused;
    if (!facts.galleryRequest && !facts.refused) {
        facts.name = document.outsideRoot ? document.fileName : document.relativePath;
        facts.owner = ownerOf(document);
        // A link in a user folder is followed only to a place in that same folder. Where the
        // path names its file as it lies, there is no link to look at.
        if (QStringView(request.path).sliced(std::min<qsizetype>(1, request.path.size())) !=
            document.relativePath) {
            const QString pathOwner = library::userFolderOfPath(
                m_settings.snapshot()->documentFolder(), request.path,
                [this](const QString& name) { return m_users.findUser(name) >= 0; });
            if (!pathOwner.isEmpty() && pathOwner.compare(facts.owner, Qt::CaseInsensitive) != 0) {
                return StatusAnswer{403};
            }
        }
    }
    // From here on, the facts alone decide the outcome: no check, an outright refusal, or a valid
    // session, possibly also tied to the owner.
    const GateNeed need = gateNeed(facts);
    if (need == GateNeed::Nothing) {
        return std::nullopt;
    }
    if (need == GateNeed::Refuse) {
        return StatusAnswer{403};
    }
    // Both the user name and the session id come from the query string.
    const QString uname = request.queryValue(u"uname");
    if (!validSession(request, uname, request.queryValue(u"sid"))) {
        return StatusAnswer{401};
    }
    // This need also asks that the session's user is the folder's owner or an administrator.
    if (need == GateNeed::SessionOfOwnerOrAdmin && !mayOpen(uname, facts.owner)) {
        return StatusAnswer{403};
    }
    return std::nullopt;
}

Answer ProgramRoutes::gallery(const Request& request, httpserver::HttpConnection& connection) {
    const QString uname = request.queryValue(u"uname");
    const QString sid = request.queryValue(u"sid");
    const QString& path = request.path;
    // The last path segment names the folder, so "/alice" gives "alice" and "/" gives an empty
    // name, which stands for the user's own folder.
    const QString folder = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);

    if (!validSession(request, uname, sid)) {
        // An invalid session gets the relogin page rather than a 401 status.
        return page(kRelogin.toUtf8());
    }
    if (request.document.kind == httpserver::Document::Kind::Refused ||
        !library::isSafeRelativePath(path.mid(1)) ||
        !mayOpen(uname, folder.isEmpty() ? uname : folder)) {
        return StatusAnswer{403};
    }
    const library::GalleryRequest who = galleryRequest(uname, sid, &request);
    const std::optional<library::UserFolder> shown = userFolder(folder.isEmpty() ? uname : folder);
    if (!shown) {
        // userFolder yields nothing for a name it cannot turn into a folder, and that is refused
        // like a forbidden one.
        return StatusAnswer{403};
    }
    if (!shown->exists()) {
        // An administrator without a folder of their own gets the list of the others.
        if (folder.isEmpty() && who.isAdmin) {
            return page(library::buildAdminWelcomePage(who));
        }
        return StatusAnswer{404};
    }
    // months=1 asks for JSON instead of a page, and it is sent with no-store.
    if (request.queryValue(u"months") == QLatin1String("1")) {
        // The months pictures were taken in, for the page's scrubber.
        library::LibraryIndex* library = m_library.get();
        const qsizetype pageSize = who.pageSize;
        library->whenIndexed(shown->path(), [library, responder = connection.responder(),
                                          pageSize](std::shared_ptr<library::FolderIndex> index) {
            if (!responder.waiting()) {
                return;
            }
            answerFromWorker(library->pageWorkers(), library, responder, [index, pageSize] {
                return Answer(TextAnswer{{},
                                         "application/json",
                                         "Cache-Control: no-store\r\n",
                                         library::galleryMonthsJson(*index, pageSize)});
            });
        });
        return httpserver::AnswerLater{};
    }
    PagePick pick;
    pick.page = library::pageNumber(request.queryValue(u"page"));
    pick.month = library::galleryMonth(request.queryValue(u"date"));
    pick.order = who.order;
    // The stamp is the local date and time when the request came in, put into the page's NOW
    // placeholder.
    const QLocale locale = QLocale::system();
    const QDateTime now = QDateTime::currentDateTime();
    const QByteArray stamp = (locale.toString(now.date(), QLocale::ShortFormat) + QLatin1Char(' ') +
                              locale.toString(now.time(), QLocale::LongFormat))
                                 .toUtf8();
    // Built in memory on a worker and answered from there: a folder of any size holds up no
    // other client.
    answerWithSlice(connection.responder(), shown->path(), pick, who.pageSize,
                    [who, folder, stamp](const library::GallerySlice& slice) {
                        return httpserver::fillTemplate(
                            library::buildGalleryDataPage(who, folder, slice), {{"NOW", stamp}});
                    });
    return httpserver::AnswerLater{};
}

Answer ProgramRoutes::defaultDocument(const Request& request) {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    // The page is built from the default document file in the document folder, plus the request's
    // header lines, host and referer.
    const QString name = joinPath(current->documentFolder(), current->defaultDocument());
    const QString text =
        buildDefaultDocument(name, current->cloudName(),
                             {request.head.headerLines, request.head.host, request.head.referer});
    return page(text.toUtf8());
}

Answer ProgramRoutes::login(const Request& request, const httpserver::Responder& responder,
                            const QString& typedName, bool passwordMatches) {
    // A user's login answers with page 1 of their gallery: their folder is read first, on a
    // worker, when it has not been yet.
    const qsizetype row = passwordMatches ? m_users.findUser(typedName) : -1;
    if (row >= 0 && !m_users.row(row).isAdmin()) {
        const std::optional<library::UserFolder> folder = userFolder(m_users.row(row).username);
        // The login waits only for an existing folder that has not been indexed yet. Otherwise it
        // completes at once, and userPage finds the index, or no index, through indexed().
        if (folder && folder->exists() && !m_library->indexed(folder->path())) {
            m_library->whenIndexed(
                folder->path(), [this, responder, request,
                                 typedName](const std::shared_ptr<library::FolderIndex>&) {
                    // true is passed because only a matched password reaches this point. The
                    // request was captured by value so that it outlives this handler.
                    responder.answerWith([&] { return completeLogin(request, typedName, true); });
                });
            return httpserver::AnswerLater{};
        }
    }
    return completeLogin(request, typedName, passwordMatches);
}

Answer ProgramRoutes::completeLogin(const Request& request, const QString& typedName,
                                    bool passwordMatches) {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    accounts::LoginPages pages;
    pages.pageHead =
        QString::fromUtf8(library::pageHead(current->documentFolder(), current->cloudName()));
    pages.foldersList = [this](const accounts::LoginIdentity& who) {
        return QString::fromUtf8(
            library::buildFoldersList(galleryRequest(who.typedName, who.sessionId)));
    };
    pages.userPage = [this, &request](const accounts::LoginIdentity& who) {
        // valid says whether the session id that completeLogin issued holds for this request's
        // headers. It is passed on to the page builder.
        const bool valid = validSession(request, who.typedName, who.sessionId);
        const library::GalleryRequest gallery = galleryRequest(who.typedName, who.sessionId);
        const std::optional<library::UserFolder> folder = userFolder(who.storedName);
        const std::shared_ptr<library::FolderIndex> index =
            folder ? m_library->indexed(folder->path()) : nullptr;
        if (!index) {
            return QString::fromUtf8(
                library::buildGalleryPage(gallery, valid, who.storedName, QString()));
        }
        // The first page of the index in its default order is always shown after login.
        const library::GallerySlice slice = library::gallerySlice(*index, 1, gallery.pageSize);
        return QString::fromUtf8(
            library::buildGalleryPage(gallery, valid, who.storedName, QString(), &slice));
    };
    const accounts::LoginResult result = accounts::completeLogin(
        typedName, passwordMatches, accounts::sessionRequestFromHeaders(request.head.headerLines),
        m_users, m_sessions, pages);
    return page(result.page.toUtf8());
}

}  // namespace korvale::http
