#pragma once

#include "http/programhandler.h"
#include "library/chunkrequest.h"
#include "library/formrecorder.h"
#include "library/gallerypicturemaker.h"
#include "library/uploadroom.h"
#include "library/userfolder.h"
#include "platform/httpserver/responder.h"

#include <QFile>
#include <QHash>
#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}
namespace korvale::library {
struct GalleryPicture;
class LibraryIndex;
}  // namespace korvale::library

namespace korvale::http {

// What the upload routes ask of the accounts: whether a session is valid, whether a user may
// put files into a user folder (its owner or an administrator), and the gallery page that
// answers a form or binary upload.
struct UploadAccess {
    std::function<bool(const httpserver::Request&, const QString& uname, const QString& sid)>
        validSession;
    std::function<bool(const QString& uname, const QString& folder)> mayUploadInto;
    // The name of the user folder that `folder` (the first part of an upload path) stands for
    // as the folder is named: the user's name as stored when it names a user.
    std::function<QString(const QString& folder)> folderName;
    // The answer, or AnswerLater when the page is given to `responder` later.
    std::function<httpserver::Answer(httpserver::Responder responder, const QString& uname,
                                     const QString& sid, const QString& folder,
                                     const QString& message)>
        resultPage;
    // A file of a user folder was written: the gallery's index follows it.
    std::function<void(const QString& filePath)> written;
};

// The ways files get into a user's folder: the chunked upload of the upload page
// ("/fileupload.kvl"), a browser form ("multipart/form-data") and a raw body
// ("application/binary") under "/cgi-bin/FileUpload/", and the demo form recorder. Every upload
// checks the session and the folder's owner before it stores anything; the gallery picture of a
// completed file is made on worker threads while the server goes on serving, and the upload is
// answered when it is made.
class UploadRoutes {
public:
    UploadRoutes(console::ActivityLog& display, const settings::Settings& settings,
                 library::LibraryIndex& library, UploadAccess access);

    void install(ProgramHandler& handler);

    // The demo form sends a first and a last name: 16 KiB holds both at several hundred
    // characters each, even percent-encoded from four-byte UTF-8.
    static constexpr qint64 kFormBodyLimit = 16 * 1024;

    // The upload routes' answers, for tests and the pages that check them.
    static inline const QByteArray kChunkStored = QByteArrayLiteral("{\"part\":\"2\"}");
    static inline const QByteArray kSessionError = QByteArrayLiteral(
        "<html><body>Error validating user session, please relogin</body></html>");

private:
    httpserver::Answer receiveChunk(const httpserver::Request& request, httpserver::Body& body,
                                    httpserver::HttpConnection& connection);
    // Checks a chunk that has been read and stores it, off the event loop.
    httpserver::Answer storeChunk(const httpserver::Request& request,
                                  const library::ChunkRequest& chunk,
                                  const httpserver::Responder& responder,
                                  const std::shared_ptr<httpserver::Body>& body);
    // A raw chunk that is the next piece of a file under way is written into the file as it
    // arrives, once its head has been checked as storeChunk() checks a whole chunk; any other
    // is read whole first (receiveChunk()).
    void continueFileWithChunk(const httpserver::Request& request, httpserver::AcceptBody& accept);
    // Where a checked chunk goes: an answer already (a refusal, a conflict, a chunk stored
    // before), the user's folders to read before it can be decided, or the file and what the
    // chunk adds to it.
    struct ChunkPlan {
        std::optional<httpserver::Answer> answer;
        std::optional<library::UserFolder> place;
        QStringList unread;
        QString owner;  // the user folder the upload counts against
        QString userPath;
        library::UploadFolders folders;
        QString fileName;
        QString stored;     // the file's path
        qint64 kept = 0;    // the bytes of the file that the chunk follows
        qint64 adding = 0;  // the chunk's bytes
        qint64 fileSize = 0;
        qint64 reserve = 0;  // held for the file while the chunk is written
    };
    // `tellRefusal`: a refusal for want of room goes on the display.
    ChunkPlan planChunk(const httpserver::Request& request, const library::ChunkRequest& chunk,
                        qint64 adding, bool tellRefusal);
    // Answers a chunk whose bytes `store` puts in place (nothing: they are there already),
    // making the gallery picture when it completes the file; `diskFull` tells that a store
    // failed for want of room.
    httpserver::Answer finishChunk(const httpserver::Responder& responder, const ChunkPlan& plan,
                                   library::StoreUpload store, std::shared_ptr<bool> diskFull);
    // Whether a body is being written into the file `path` as it arrives.
    bool isBeingContinued(const QString& path) const;
    // An answer to a chunk, with the server's bandwidth limit in a header when it has one.
    httpserver::Answer chunkAnswer(QByteArray status, QByteArray contentType,
                                   QByteArray body) const;
    // The answer to a chunk that does not follow the file: 409 with the bytes stored.
    httpserver::Answer storedSoFar(qint64 bytes) const;
    // The answer to the last chunk of an `original` whose picture could not be made, and why.
    httpserver::Answer pictureFailed(const QString& original, const QString& why) const;
    httpserver::Answer receiveFileUpload(const httpserver::Request& request, httpserver::Body& body,
                                         httpserver::HttpConnection& connection);
    httpserver::Answer saveFormData(const httpserver::Request& request,
                                    const std::shared_ptr<httpserver::Body>& body,
                                    const httpserver::Responder& responder,
                                    const QString& pathName);
    httpserver::Answer saveBinary(const httpserver::Request& request,
                                  const std::shared_ptr<httpserver::Body>& body,
                                  const httpserver::Responder& responder, const QString& fileName,
                                  qint64 size);
    struct WholeUpload {
        std::optional<httpserver::Answer> refusal;
        QString userPath;
        QString sid;
        QString uname;
        std::optional<library::UserFolder> place;
        library::UploadFolders folders;
    };
    // Where an upload of `uname` into `userPath` goes: its owner's folder and the place in it;
    // nothing (refused with 403) when the path leaves that folder, links included, names the
    // document folder itself, or is a folder `uname` may not upload into.
    struct UploadPlace {
        library::UserFolder folder;
        library::UploadFolders places;
    };
    std::optional<UploadPlace> uploadPlace(const QString& uname, const QString& userPath) const;
    WholeUpload wholeUploadTarget(const httpserver::Request& request,
                                  const QString& fileName) const;
    httpserver::Answer recordForm(const httpserver::Request& request, httpserver::Body& body);

    // The room an upload into `folders`, counted against the user folder `owner`, has now;
    // nothing while the user's folders (then in `unread`) have not been read.
    std::optional<library::Room> roomNow(const QString& owner,
                                         const library::UploadFolders& folders,
                                         QStringList& unread);
    // The 507 answer for want of room, said on the display when `tell`.
    httpserver::Answer noRoom(const QString& userPath, const QByteArray& reason, bool tell);
    // Reserves `size` bytes for a form or binary upload into `stored`: nothing when it fits,
    // else its refusal, or AnswerLater when the user's folders are read first (`again` then
    // answers the request).
    std::optional<httpserver::Answer> reserveWhole(
        const WholeUpload& upload, const httpserver::Responder& responder, const QString& stored,
        qint64 size, const std::function<httpserver::Answer()>& again);
    static qint64 nowMs();

    // Makes `picture` off the event loop, then answers `responder` with what `answer` gives
    // for the outcome; an exception from `answer` takes the server's failure path.
    httpserver::Answer answerAfterPicture(
        httpserver::Responder responder, const library::GalleryPicture& picture,
        std::function<httpserver::Answer(const library::PictureOutcome&)> answer,
        library::StoreUpload store = {});

    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    library::LibraryIndex& m_library;
    UploadAccess m_access;
    library::GalleryPictureMaker m_pictures;
    library::UploadReservations m_reservations;
    qint64 m_formRecordBytes = library::kMaxFormRecordBytes;
    // The files that bodies are being written into as they arrive, by path.
    std::map<QString, std::weak_ptr<QFile>> m_continuedFiles;
    // The modification times first chunks brought, by the file they start, until it completes.
    QHash<QString, qint64> m_fileTimes;
};

}  // namespace korvale::http
