/*
 * Serves the trash routes. POST "/delete.kvl" and "/restore.kvl" take a JSON body naming user,
 * session, folder path and file; they check the session and folder access through TrashAccess,
 * move the file into or out of the folder's trash, and tell the library index which paths changed.
 * GET "/folders.kvl" is for administrators; once every folder's index is ready, it answers with a
 * JSON list of user folders, their picture counts and newest upload times. A timer and a
 * single-thread pool empty trash entries older than the configured number of days. install needs
 * the owning shared_ptr, since the handlers keep it.
 */
#include "http/trashroutes.h"

#include "http/workeranswer.h"
#include "library/galleryfiles.h"
#include "library/libraryindex.h"
#include "library/trash.h"
#include "library/uploadfiles.h"
#include "library/userfolder.h"
#include "library/userfolders.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/request.h"
#include "platform/text/paths.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <algorithm>

namespace korvale::http {

using httpserver::Answer;
using httpserver::HttpMethod;
using httpserver::Request;
using httpserver::TextAnswer;

namespace {

const QString kDeletePath = QStringLiteral("/delete.kvl");
const QString kRestorePath = QStringLiteral("/restore.kvl");
const QString kFoldersPath = QStringLiteral("/folders.kvl");
const QByteArray kJson = QByteArrayLiteral("application/json");

// A time as ISO 8601 in UTC, to the second: "2026-12-14T02:00:00Z".
QString utcText(qint64 ms) {
    return QDateTime::fromMSecsSinceEpoch(ms, QTimeZone::utc())
        .toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

// Every reply here is compact JSON; success passes an empty status.
TextAnswer json(const QByteArray& status, const QJsonObject& object) {
    return TextAnswer{status, kJson, {}, QJsonDocument(object).toJson(QJsonDocument::Compact)};
}

TextAnswer error(const QByteArray& status, const char* what) {
    return json(status, {{QStringLiteral("error"), QString::fromLatin1(what)}});
}

TextAnswer malformed() {
    return error("400 Bad Request", "request");
}
TextAnswer sessionRefused() {
    return error("401 Unauthorized", "session");
}
TextAnswer forbidden() {
    return error("403 Forbidden", "forbidden");
}

// A name that stands for one file of "orig" and nothing else.
bool isFileName(const QString& name) {
    return library::isSafeName(name) && !name.contains(QLatin1Char('/')) &&
           !name.contains(QLatin1Char('\\')) &&
           std::none_of(name.cbegin(), name.cend(), [](QChar c) { return c.unicode() < 0x20; });
}

// The user folders of the document folder, in the order the folder list shows them.
QStringList userFolderNames(const QString& documentFolder, const library::IsUserName& isUserName) {
    // Keeps only names that pass isSafeName and are user folders, then sorts them with
    // sortFolderNames.
    QStringList names;
    for (const QString& name : library::subFolderNames(documentFolder)) {
        if (library::isSafeName(name) && library::isUserFolder(documentFolder, name, isUserName)) {
            names.append(name);
        }
    }
    library::sortFolderNames(names);
    return names;
}

}  // namespace

TrashRoutes::TrashRoutes(const settings::Settings& settings, library::LibraryIndex& library,
                         TrashAccess access)
    : m_settings(settings), m_library(library), m_access(std::move(access)) {
    // One thread, so trash emptying runs one pass at a time.
    m_worker.setMaxThreadCount(1);
    m_emptying.setInterval(kEmptyingInterval);
    connect(&m_emptying, &QTimer::timeout, this, [this] { emptyOldEntries(); });
}

// Queued passes are dropped and a running pass is awaited before the pool goes away.
TrashRoutes::~TrashRoutes() {
    m_worker.clear();
    m_worker.waitForDone();
}

// A setting below 1 means the default: 0 or -5 keep kDefaultTrashDays, while 14 keeps 14.
int TrashRoutes::keptDays(int setting) {
    return setting < 1 ? kDefaultTrashDays : setting;
}

void TrashRoutes::install(ProgramHandler& handler, const std::shared_ptr<TrashRoutes>& routes) {
    for (const auto& route :
         {std::pair{kDeletePath, Move::Delete}, std::pair{kRestorePath, Move::Restore}}) {
        const Move what = route.second;
        // Each body is capped at kBodyLimit and handed over as text bytes; the lambda holds the
        // shared_ptr, so the routes outlive the handler's use.
        handler.post(route.first,
                     [routes, what](const Request& request, httpserver::Body& body,
                                    httpserver::HttpConnection&) {
                         return routes->move(what, request, body.textBytes());
                     },
                     {.limit = kBodyLimit});
    }
    handler.add({HttpMethod::Get}, httpserver::Router::pathIs(kFoldersPath),
                [routes](const Request& request, httpserver::HttpConnection& connection) {
                    return routes->folders(request, connection);
                });
    // Once the event loop runs, the settings and users are read: the first look is then.
    QTimer::singleShot(0, routes.get(), [r = routes.get()] { r->emptyOldEntries(); });
    // Later passes follow every kEmptyingInterval.
    routes->m_emptying.start();
}

Answer TrashRoutes::move(Move what, const Request& request, QByteArrayView body) {
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(body.toByteArray(), &parsed);
    const QJsonObject fields = document.object();
    const auto text = [&fields](const char* name) { return fields.value(QLatin1String(name)); };
    // Bad JSON, or any of the four fields that is not a string, gets 400 before the session is
    // checked.
    if (parsed.error != QJsonParseError::NoError || !document.isObject() ||
        !text("username").isString() || !text("userpath").isString() || !text("sid").isString() ||
        !text("filename").isString()) {
        return malformed();
    }
    const QString uname = text("username").toString();
    const QString userPath = text("userpath").toString();
    const QString fileName = text("filename").toString();
    // The session is checked before the path, so a bad sid gets 401 whatever the path.
    if (!m_access.validSession(request, uname, text("sid").toString())) {
        return sessionRefused();
    }
    // Backslashes count as separators. The first non-empty part is the owning user folder and the
    // rest is the place inside it; for example, "u1\2024/june" gives owner "u1" and place
    // "2024/june".
    QString path = userPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    const QString owner = parts.isEmpty() ? QString() : parts.takeFirst();
    if (!library::isSafeRelativePath(userPath) || owner.isEmpty() || !isFileName(fileName) ||
        !m_access.mayOpen(uname, owner)) {
        return forbidden();
    }
    // The folder is looked up under folderName(owner), the name as stored.
    const std::optional<library::UserFolder> folder = library::UserFolder::of(
        m_settings.snapshot()->documentFolder(), m_access.folderName(owner));
    const QString place =
        folder ? folder->places(parts.join(QLatin1Char('/'))).userFolder : QString();
    if (!folder || !folder->holds(place)) {
        return forbidden();  // a link on the way leads out of the user folder
    }
    // Deleting passes the current UTC time to moveToTrash; restoring needs none.
    const library::TrashOutcome outcome =
        what == Move::Delete
            ? library::moveToTrash(*folder, place, fileName, QDateTime::currentDateTimeUtc())
            : library::restoreFromTrash(*folder, place, fileName);
    // Every changed path is reported to the index, whatever the status, before the answer is
    // chosen.
    for (const QString& changed : outcome.changed) {
        m_library.noteWritten(changed);
    }
    // Done answers, for example, {"deleted":"img1.jpg"}; Failed falls through to 500.
    switch (outcome.status) {
        case library::TrashOutcome::Status::Done:
            return json(
                {}, {{what == Move::Delete ? QStringLiteral("deleted") : QStringLiteral("restored"),
                      fileName}});
        case library::TrashOutcome::Status::Missing:
            return error("404 Not Found", "missing");
        case library::TrashOutcome::Status::Exists:
            return error("409 Conflict", "exists");
        case library::TrashOutcome::Status::Failed:
            break;
    }
    return error("500 Internal Server Error", "failed");
}

Answer TrashRoutes::folders(const Request& request, httpserver::HttpConnection& connection) {
    // User name and session come from the query values "uname" and "sid".
    const QString uname = request.queryValue(u"uname");
    if (!m_access.validSession(request, uname, request.queryValue(u"sid"))) {
        return sessionRefused();
    }
    if (!m_access.isAdmin(uname)) {
        return forbidden();
    }
    const QString documentFolder = m_settings.snapshot()->documentFolder();
    const QStringList names = userFolderNames(documentFolder, m_access.isUserName);

    // Each folder's index, once at hand; the list is made on a worker when the last one is.
    struct Gathering {
        // One slot per name, filled in whatever order the indexes arrive; waiting counts the slots
        // still empty.
        QList<std::shared_ptr<library::FolderIndex>> indexes;
        qsizetype waiting = 0;
        httpserver::Responder responder;
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->indexes.resize(names.size());
    gathering->waiting = names.size();
    // The responder carries the answer that is sent after this handler returns AnswerLater.
    gathering->responder = connection.responder();
    library::LibraryIndex* library = &m_library;
    // Each entry uses the index size and the first item of slice(0, 1) as the newest, so a folder
    // without pictures shows lastUpload as null.
    const auto answerAll = [library, names, gathering] {
        answerFromWorker(library->pageWorkers(), library, gathering->responder, [names, gathering] {
            QJsonArray list;
            for (qsizetype i = 0; i < names.size(); ++i) {
                const library::FolderIndex& index = *gathering->indexes[i];
                const QList<library::GalleryItem> newest = index.slice(0, 1);
                list.append(
                    QJsonObject{{QStringLiteral("folder"), names[i]},
                                {QStringLiteral("pictures"), static_cast<qint64>(index.size())},
                                {QStringLiteral("lastUpload"),
                                 newest.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                  : QJsonValue(utcText(newest.front().timeMs))}});
            }
            return Answer(
                TextAnswer{{}, kJson, {}, QJsonDocument(list).toJson(QJsonDocument::Compact)});
        });
    };
    // With no folders no callback would ever fire, so the empty list is answered at once.
    if (names.isEmpty()) {
        return TextAnswer{{}, kJson, {}, "[]"};
    }
    for (qsizetype i = 0; i < names.size(); ++i) {
        m_library.whenIndexed(
            library::UserFolder::of(documentFolder, names[i])->path(),
            [gathering, i, answerAll](std::shared_ptr<library::FolderIndex> index) {
                gathering->indexes[i] = std::move(index);
                // Only the last arrival builds the list, and only while the responder still waits;
                // if it no longer waits, nothing is built.
                if (--gathering->waiting == 0 && gathering->responder.waiting()) {
                    answerAll();
                }
            });
    }
    return httpserver::AnswerLater{};
}

void TrashRoutes::emptyOldEntries() {
    // One snapshot supplies both the folder and the days, so a settings change cannot mix them
    // within a pass.
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    const QString documentFolder = current->documentFolder();
    const QStringList names = userFolderNames(documentFolder, m_access.isUserName);
    // The cutoff for emptying entries. For example, with 30 kept days and a run at noon, the
    // cutoff is noon 30 days earlier.
    const QDateTime before =
        QDateTime::currentDateTimeUtc().addDays(-keptDays(current->trashDays()));
    // The pass captures only copies; folder names are listed on the calling thread, and only the
    // emptying runs on the worker.
    m_worker.start([documentFolder, names, before] {
        for (const QString& name : names) {
            if (const auto folder = library::UserFolder::of(documentFolder, name)) {
                library::emptyTrash(*folder, before);
            }
        }
    });
}

}  // namespace korvale::http
