#pragma once

#include "http/programhandler.h"

#include "library/userfolder.h"
#include "library/folderindex.h"
#include "platform/httpserver/responder.h"

#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts
namespace korvale::library {
struct GalleryRequest;
struct GallerySlice;
class LibraryIndex;
}  // namespace korvale::library
namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

class LoginRoute;
class PreviewRoute;
struct TrashAccess;
class UploadRoutes;

// The program's own endpoints: the login, the gallery requests, the templated default
// document, the body intake routes and the sample pages of the other methods; and the access
// gate in front of pictures and user folders.
class ProgramRoutes {
public:
    ProgramRoutes(console::ActivityLog& display, const settings::Settings& settings,
                  accounts::UsersTable& users, accounts::SessionStore& sessions);
    ~ProgramRoutes();

    // Registers the routes and the gate.
    void install(ProgramHandler& handler);

    // Reads each user's folder on a worker, as the server starts: a first login then finds its
    // gallery ready instead of waiting while 100,000 pictures are read.
    void readUserFolders();

    // A user folder and everything in it is for its owner and administrators only; elsewhere a
    // ".jpg" needs any valid session ("logo256x256.jpg" itself is always served). Decided on
    // the resolved document, for GET and HEAD alike.
    std::optional<httpserver::Answer> gate(const httpserver::Request& request);

    static inline const QString kRelogin = QStringLiteral(
        "<HTML><BODY><h1>Please <a href=\"/\">re-login</a> (probably session expired)</h1>"
        "</BODY></HTML>");

private:
    library::GalleryRequest galleryRequest(const QString& userName, const QString& sessionId,
                                           const httpserver::Request* request = nullptr);
    // Which page a gallery request asks for: a number, or the one holding a month.
    struct PagePick {
        qsizetype page = 1;
        std::optional<std::pair<int, int>> month;  // year and month
        library::GalleryOrder order = library::GalleryOrder::Taken;
    };
    // Answers `responder` with `build`'s page of `userFolder`'s gallery, built on a worker once
    // the folder's index is at hand; exceptions are reported as the server reports a handler's.
    using PageOfSlice = std::function<QByteArray(const library::GallerySlice&)>;
    void answerWithSlice(httpserver::Responder responder, const QString& userFolder, PagePick pick,
                         qsizetype pageSize, PageOfSlice build);
    httpserver::Answer uploadResultPage(httpserver::Responder responder, const QString& uname,
                                        const QString& sid, const QString& folder,
                                        const QString& message);
    TrashAccess trashAccess();
    bool validSession(const httpserver::Request& request, const QString& uname, const QString& sid);
    bool mayOpen(const QString& uname, const QString& folder) const;
    QString ownerOf(const httpserver::Document& document) const;
    // The user folder of `name` as the folder is named (the user's name as stored); nothing for a
    // name that is not one folder name.
    std::optional<library::UserFolder> userFolder(const QString& name) const;
    // Says on the display, once for each problem, why users' pages go without the upload form.
    void tellUploadFormMissing(const QString& problem);

    httpserver::Answer login(const httpserver::Request& request,
                             const httpserver::Responder& responder, const QString& typedName,
                             bool passwordMatches);
    httpserver::Answer completeLogin(const httpserver::Request& request, const QString& typedName,
                                     bool passwordMatches);
    httpserver::Answer gallery(const httpserver::Request& request,
                               httpserver::HttpConnection& connection);
    httpserver::Answer defaultDocument(const httpserver::Request& request);

    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    accounts::UsersTable& m_users;
    accounts::SessionStore& m_sessions;
    std::unique_ptr<library::LibraryIndex> m_library;
    std::unique_ptr<LoginRoute> m_login;
    std::unique_ptr<UploadRoutes> m_uploads;
    std::unique_ptr<PreviewRoute> m_previews;
    QSet<QString> m_uploadFormProblemsTold;
};

}  // namespace korvale::http
