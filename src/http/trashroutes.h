#pragma once

#include "http/programhandler.h"

#include <QObject>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace korvale::library {
class LibraryIndex;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// What the trash routes ask of the accounts.
struct TrashAccess {
    std::function<bool(const httpserver::Request&, const QString& uname, const QString& sid)>
        validSession;
    // The folder's owner or an administrator.
    std::function<bool(const QString& uname, const QString& folder)> mayOpen;
    std::function<bool(const QString& uname)> isAdmin;
    std::function<bool(const QString& name)> isUserName;
    // The folder name a user folder's name stands for (see UploadAccess::folderName).
    std::function<QString(const QString& folder)> folderName;
};

// "POST /delete.kvl" and "POST /restore.kvl" (a JSON body {"username","userpath","sid",
// "filename"}) move an original with its pictures into its folder's trash and back, answering
// JSON; "GET /folders.kvl?uname=&sid=" gives an administrator every user folder with its number
// of pictures and its newest upload, from the gallery's index. Old trash entries are removed on a
// worker as the server starts and every hour after.
class TrashRoutes : public QObject {
public:
    // The body names a user, a path, a session id and a file: well within this even with every
    // character escaped.
    static constexpr qint64 kBodyLimit = 16 * 1024;
    // How often old trash entries are looked for: deletions are kept for days, an hour more or
    // less does not matter.
    static constexpr std::chrono::hours kEmptyingInterval{1};
    // Values of "TrashDays" below 1 mean this many days.
    static constexpr int kDefaultTrashDays = 30;

    TrashRoutes(const settings::Settings& settings, library::LibraryIndex& library,
                TrashAccess access);
    ~TrashRoutes() override;

    // Registers the routes and starts the emptying of old entries; `routes` stays alive with
    // the handler's routes.
    static void install(ProgramHandler& handler, const std::shared_ptr<TrashRoutes>& routes);

    // The days a deletion is kept, from the setting's value.
    static int keptDays(int setting);

private:
    enum class Move { Delete, Restore };
    httpserver::Answer move(Move what, const httpserver::Request& request, QByteArrayView body);
    httpserver::Answer folders(const httpserver::Request& request,
                               httpserver::HttpConnection& connection);
    void emptyOldEntries();

    const settings::Settings& m_settings;
    library::LibraryIndex& m_library;
    TrashAccess m_access;
    QTimer m_emptying;
    QThreadPool m_worker;  // one thread: one emptying at a time
};

}  // namespace korvale::http
