#include "http/uploadroutes.h"

#include "accounts/formfields.h"
#include "console/activitylog.h"
#include "library/chunkrequest.h"
#include "library/formrecorder.h"
#include "library/gallerypages.h"
#include "library/libraryerror.h"
#include "library/libraryindex.h"
#include "library/uploadroom.h"
#include "library/userfolders.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/inifile/atomicfile.h"
#include "platform/multipart/multipartbody.h"
#include "platform/text/controlchars.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"
#include "platform/text/textcodec.h"
#include "platform/text/urltext.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <chrono>

#include <fcntl.h>
#include <unistd.h>

namespace korvale::http {

using httpserver::Answer;
using httpserver::Body;
using httpserver::HttpConnection;
using httpserver::HttpMethod;
using httpserver::Request;
using httpserver::StatusAnswer;
using httpserver::TextAnswer;
using library::GalleryPicture;
using library::LibraryError;
using library::PictureOutcome;

namespace {

const QString kChunkPath = QStringLiteral("/fileupload.kvl");
const QString kFormHandlerPath = QStringLiteral("/cgi-bin/FormHandler");
const QString kUploadPrefix = QStringLiteral("/cgi-bin/FileUpload/");
const QString kFileField = QStringLiteral("File");
// The error kinds a form upload names on its error page.
const QString kFormDataKind = QStringLiteral("FormDataError");
const QString kStoreKind = QStringLiteral("StoreError");
const QString kPictureKind = QStringLiteral("PictureError");
const QByteArray kPlainText = "text/plain; charset=utf-8";

TextAnswer page(QByteArray body) {
    return TextAnswer{{}, {}, {}, std::move(body)};
}

// A query value as it stands in the request: not percent-decoded (a "upath" of "my%20pics"
// names the folder "my%20pics").
QString rawQueryValue(const Request& request, QByteArrayView name) {
    const auto value = findPairValue(request.head.params, name);
    return value ? decodeUtf8OrWindows1252(*value) : QString();
}

// A name cannot hold these where a single file name is expected.
bool hasPathCharacter(const QString& name) {
    return name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
           name.contains(QLatin1Char(':'));
}

// A file name an upload may store: one name, and one that shows on a line as it is.
bool isUploadName(const QString& name) {
    return !hasPathCharacter(name) && library::isSafeName(name) && !hasControlCharacter(name);
}

void makeFolder(const library::UserFolder& place, const QString& folder) {
    if (!place.makeFolder(folder)) {
        throw LibraryError(QStringLiteral("Unable to create the folder %1").arg(folder));
    }
}

// Opens the stored file `path` of `place` to go on writing it, never through a link that leads
// out of the folder. The file keeps the name it was opened by, for the lines that name it.
bool openInside(const library::UserFolder& place, const QString& path, QFile& file) {
    const int fd = place.open(path, O_RDWR);
    if (fd < 0) {
        file.setFileName(path);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadWrite | QIODevice::Unbuffered,
                   QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

QByteArray savedMessage(const QString& fileName) {
    return "File saved = &quot;" + htmlEscapeShown(fileName) + "&quot";
}

// The error page of a form upload. A client learns nothing of where the server keeps its files:
// names in `error` are shown from the document folder `docRoot` down.
QByteArray formErrorPage(const QString& fileName, QString error, const QString& docRoot) {
    for (const QString& root :
         {withTrailingSlash(docRoot), withTrailingSlash(QDir::cleanPath(docRoot))}) {
        error.replace(root, QString());
    }
    return "<HTML><HEAD><TITLE>ICS WebServer Upload Demo Error</TITLE></HEAD>\r\n<BODY><H2>ERROR:"
           "</H2>\r\n<P>Filename = &quot;" +
           htmlEscapeShown(fileName) + "&quot;</P><P>" + htmlEscapeShown(error) +
           "</P><A HREF=\"/formupload.html\">More file upload</A><BR><A HREF=\"/demo.html\">Back "
           "to demo menu</A><BR></BODY></HTML>";
}

// First chunks whose files are not yet complete, at most: the times they brought are kept
// until then, and forgotten all at once beyond this many (the files keep their own times).
constexpr qsizetype kMostFileTimes = 10000;

// `store`, then the stored file given the time `modifiedMs` its sender's device had for it;
// with nothing to store (the bytes are in place) only the time is set.
library::StoreUpload withFileTime(library::StoreUpload store, const QString& stored,
                                  qint64 modifiedMs) {
    if (!store) {
        library::keepFileTime(stored, modifiedMs);
        return {};
    }
    return [store = std::move(store), stored, modifiedMs]() -> QString {
        QString error = store();
        if (error.isEmpty()) {
            library::keepFileTime(stored, modifiedMs);
        }
        return error;
    };
}

bool isBinaryUpload(const Request& request) {
    return request.head.contentType.compare("application/binary", Qt::CaseInsensitive) == 0;
}

// A chunk whose bytes are the body, its other members in the query; otherwise the body is the
// chunk's JSON.
bool isRawChunk(const Request& request) {
    return request.head.contentType.compare("application/octet-stream", Qt::CaseInsensitive) == 0;
}

// A chunk is parsed whole: one of a few MiB in Base64, or a raw piece of the page's largest size,
// is kept in memory rather than written to a file and read back (while the server's shared room
// for such bodies lasts).
constexpr qint64 kChunkBodyInMemoryBytes = 16 * 1024 * 1024;

// Larger chunk bodies are read on a worker: reading one checks every character of its Base64
// text (about 20 ms for 256 MiB), which the server's other clients would otherwise wait for.
// One of this size takes about a millisecond.
constexpr qint64 kChunkReadOnLoopBytes = 4 * 1024 * 1024;

// A chunk that does not follow what is stored, and a first chunk asking before it replaces a
// file, are answered so, with what the page needs to go on in JSON.
constexpr char kConflictStatus[] = "409 Conflict";
const QByteArray kJson = "application/json";
// The last chunk of a picture that cannot be read: the file is stored, its picture is not made.
constexpr char kPictureFailedStatus[] = "422 Unprocessable Content";

// JSON text of a name: quotes and backslashes escaped, control characters never reach here
// (isUploadName refuses them), and "<" escaped so the reply never reads as markup.
QByteArray jsonString(const QString& text) {
    QByteArray out = "\"";
    for (const char c : text.toUtf8()) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (c == '<') {
            out += "\\u003c";
        } else {
            out += c;
        }
    }
    return out + '"';
}

// Keeping both copies stores the new one as "name (2).ext", "name (3).ext", ...: bounded, so a
// folder full of copies ends the search rather than the server.
constexpr int kMostKeptCopies = 10000;

// The first "name (N).ext" not taken in `folder`; empty when all are.
QString freeName(const QString& folder, const QString& fileName) {
    const qsizetype dot = fileName.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    for (int n = 2; n <= kMostKeptCopies; ++n) {
        const QString name = QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(extension);
        if (!QFileInfo::exists(folder + name)) {
            return name;
        }
    }
    return {};
}

// Whether a write into `path` failed for want of room: the disk (or the user's share of it)
// is full, whatever the error the write gave.
bool isDiskFull(const QString& path) {
    const int error = errno;
    if (error == ENOSPC || error == EDQUOT) {
        return true;
    }
    constexpr qint64 kNearlyFullBytes = 64 * 1024;
    const std::optional<qint64> free = library::freeDiskBytes(QFileInfo(path).absolutePath());
    return free && *free < kNearlyFullBytes;
}

// The gallery picture of a form or binary upload, made only where it stays in the user folder.
GalleryPicture pictureInside(const library::UserFolder& place,
                             const library::UploadFolders& folders, const QString& fileName) {
    GalleryPicture picture = library::wholeUploadPicture(folders, fileName);
    place.keepInside(picture);
    return picture;
}

// Replaces the form recorder's file size (tests).
constexpr const char* kFormRecordBytesVariable = "KORVALE_FORM_RECORD_BYTES";

}  // namespace

UploadRoutes::UploadRoutes(console::ActivityLog& display, const settings::Settings& settings,
                           library::LibraryIndex& library, UploadAccess access)
    : m_display(display), m_settings(settings), m_library(library), m_access(std::move(access)) {
    bool ok = false;
    const qint64 bytes = qEnvironmentVariable(kFormRecordBytesVariable).toLongLong(&ok);
    if (ok && bytes > 0) {
        m_formRecordBytes = bytes;
    }
}

void UploadRoutes::install(ProgramHandler& handler) {
    handler.post(kChunkPath,
                 [this](const Request& request, Body& body, HttpConnection& connection) {
                     return receiveChunk(request, body, connection);
                 },
                 {.inMemory = kChunkBodyInMemoryBytes,
                  .atHead = [this](const Request& request, httpserver::AcceptBody& accept) {
                      continueFileWithChunk(request, accept);
                  }});
    // Routed on the path as sent, the one the file name is cut from: "FileUpload%2Fname" is no
    // upload path, though it decodes to one. A binary body is the file itself: it is received
    // into a file beside the others and moved into place, never copied out of memory.
    const auto isUpload = [](const Request& request) {
        return QLatin1StringView(request.head.path).startsWith(kUploadPrefix, Qt::CaseInsensitive);
    };
    const auto upload = [this](const Request& request, Body& body, HttpConnection& connection) {
        return receiveFileUpload(request, body, connection);
    };
    handler.post(
        [isUpload](const Request& request) { return isUpload(request) && isBinaryUpload(request); },
        upload, {.toFile = true});
    handler.post(isUpload, upload);
    handler.post(kFormHandlerPath,
                 [this](const Request& request, Body& body, HttpConnection&) {
                     return recordForm(request, body);
                 },
                 {.limit = kFormBodyLimit});
}

Answer UploadRoutes::answerAfterPicture(httpserver::Responder responder,
                                        const GalleryPicture& picture,
                                        std::function<Answer(const PictureOutcome&)> answer,
                                        library::StoreUpload store) {
    if (picture.kind == library::GalleryPictureKind::None && !store) {
        // Nothing to make or store: a file already in place is told to the gallery now.
        if (!picture.source.isEmpty() && m_access.written) {
            m_access.written(picture.source);
        }
        return answer(PictureOutcome{});
    }
    // An earlier original's picture of the name this one takes moves aside first.
    for (const QString& moved : library::takeOverPictureName(picture)) {
        if (m_access.written) {
            m_access.written(moved);
        }
    }
    m_pictures.make(
        picture, m_settings.snapshot()->thumbnailHeight(),
        [this, responder, picture, answer = std::move(answer)](const PictureOutcome& outcome) {
            if (outcome.storeError.isEmpty() && m_access.written) {
                m_access.written(picture.source);
                if (!outcome.failed && !picture.out.isEmpty()) {
                    m_access.written(picture.out);
                }
            }
            PictureOutcome told = outcome;
            if (outcome.failed && picture.kind == library::GalleryPictureKind::Still) {
                // A video without a still is still stored; the operator hears why.
                m_display.display(
                    QStringLiteral("No still for %1: %2").arg(picture.source, outcome.error));
                told.failed = false;
                told.error.clear();
            }
            if (outcome.failed && picture.kind == library::GalleryPictureKind::Thumbnail) {
                // The upload's answer says so too; the file stays stored.
                m_display.display(
                    QStringLiteral("No picture for %1: %2").arg(picture.source, outcome.error));
            }
            if (!outcome.sizedError.isEmpty()) {
                m_display.display(QStringLiteral("No preview for %1: %2")
                                      .arg(picture.source, outcome.sizedError));
            }
            responder.answerWith([&] { return answer(told); });
        },
        std::move(store));
    return httpserver::AnswerLater{};
}

Answer UploadRoutes::receiveChunk(const Request& request, Body& body, HttpConnection& connection) {
    if (isRawChunk(request)) {
        return storeChunk(request, library::parseRawChunkRequest(request.head.params, body.bytes()),
                          connection.responder(), connection.shareBody());
    }
    if (body.size() <= kChunkReadOnLoopBytes) {
        return storeChunk(request, library::parseChunkRequest(body.bytes(), body.spareCapacity()),
                          connection.responder(), connection.shareBody());
    }
    // Read on a worker, then checked and stored from here as a small one is.
    auto chunk = std::make_shared<library::ChunkRequest>();
    const std::shared_ptr<Body> held = connection.shareBody();
    library::StoreUpload read = [held, chunk]() -> QString {
        try {
            *chunk = library::parseChunkRequest(held->bytes(), held->spareCapacity());
        } catch (const LibraryError& error) {
            return QString::fromUtf8(error.what());
        }
        return {};
    };
    const httpserver::Responder responder = connection.responder();
    return answerAfterPicture(
        responder, GalleryPicture{},
        [this, request, chunk, responder, held](const PictureOutcome& outcome) -> Answer {
            if (!outcome.storeError.isEmpty()) {
                throw LibraryError(outcome.storeError);
            }
            return storeChunk(request, *chunk, responder, held);
        },
        std::move(read));
}

UploadRoutes::ChunkPlan UploadRoutes::planChunk(const Request& request,
                                                const library::ChunkRequest& chunk, qint64 adding,
                                                bool tellRefusal) {
    ChunkPlan plan;
    if (chunk.sessionId.isEmpty() ||
        !m_access.validSession(request, chunk.userName, chunk.sessionId)) {
        plan.answer = page(kSessionError);
        return plan;
    }
    chunk.checkComplete();
    std::optional<UploadPlace> place;
    if (isUploadName(chunk.fileName)) {
        place = uploadPlace(chunk.userName, chunk.userPath);
    }
    if (!place) {
        plan.answer = StatusAnswer{403};
        return plan;
    }
    plan.place = place->folder;
    plan.folders = place->places;
    plan.owner = place->folder.name();
    plan.userPath = chunk.userPath;
    plan.fileName = chunk.fileName;
    plan.stored = plan.folders.origFolder + chunk.fileName;
    plan.adding = adding;
    plan.fileSize = chunk.fileSize;

    // A link that leads out of the folder is no file of it: the upload replaces it.
    const std::optional<qint64> existing = plan.place->fileSize(plan.stored);
    const qint64 before = existing.value_or(0);
    if (chunk.askIfExists && chunk.chunkNumber == 0 && existing) {
        plan.answer = chunkAnswer(
            kConflictStatus, kJson,
            "{\"exists\":" + jsonString(chunk.fileName) +
                ",\"keep\":" + jsonString(freeName(plan.folders.origFolder, chunk.fileName)) + "}");
        return plan;
    }
    library::ChunkFacts facts{before,
                              chunk.fileSize,
                              chunk.offset,
                              chunk.chunkNumber,
                              adding,
                              m_reservations.reservedFor(plan.stored, nowMs()),
                              {}};
    library::ChunkDecision decision = library::decideChunk(facts);
    if (const auto* store = std::get_if<library::chunk::Store>(&decision);
        store && store->reserveBytes > facts.reservedBytes) {
        // The file claims room it does not hold yet: decided again with the room there is.
        const std::optional<library::Room> room = roomNow(plan.owner, plan.folders, plan.unread);
        if (!room) {
            return plan;  // once the user's folders are read
        }
        facts.room = *room;
        decision = library::decideChunk(facts);
    }
    std::visit(
        [&](const auto& d) {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, library::chunk::Store>) {
                plan.kept = d.keptBytes;
                plan.reserve = d.reserveBytes;
            } else if constexpr (std::is_same_v<D, library::chunk::AlreadyStored>) {
                plan.answer = chunkAnswer({}, {}, kChunkStored);
            } else if constexpr (std::is_same_v<D, library::chunk::NotFollowing>) {
                plan.answer = storedSoFar(d.storedBytes);
            } else if constexpr (std::is_same_v<D, library::chunk::Overflow>) {
                QByteArray text = "<html><body>Error overflow write file data (the file holds " +
                                  QByteArray::number(d.heldBytes) + " of " +
                                  QByteArray::number(d.fileSize) + " bytes";
                if (d.addingBytes) {
                    text += "; the chunk has " + QByteArray::number(*d.addingBytes);
                }
                plan.answer = page(text + ").</body></html>");
            } else {
                plan.answer = noRoom(chunk.userPath, d.reason, tellRefusal);
            }
        },
        decision);
    return plan;
}

Answer UploadRoutes::storeChunk(const Request& request, const library::ChunkRequest& chunk,
                                const httpserver::Responder& responder,
                                const std::shared_ptr<Body>& body) {
    const ChunkPlan plan = planChunk(request, chunk, chunk.decodedSize(), true);
    if (!plan.unread.isEmpty()) {
        // Checked again, and stored, once the user's folders are counted.
        m_library.whenRead(plan.unread, [this, request, chunk, responder, body] {
            responder.answerWith([&] { return storeChunk(request, chunk, responder, body); });
        });
        return httpserver::AnswerLater{};
    }
    if (plan.answer) {
        return *plan.answer;
    }
    if (isBeingContinued(plan.stored)) {
        // Another request is writing into the file: this one goes on from what it has then.
        return storedSoFar(plan.place->fileSize(plan.stored).value_or(0));
    }
    makeFolder(*plan.place, plan.folders.origFolder);
    m_reservations.reserve(plan.stored, plan.owner, plan.reserve, nowMs());
    if (chunk.chunkNumber == 0) {
        // Kept until the file completes: every chunk written changes the file's time.
        if (chunk.lastModifiedMs) {
            if (m_fileTimes.size() >= kMostFileTimes) {
                m_fileTimes.clear();
            }
            m_fileTimes.insert(plan.stored, *chunk.lastModifiedMs);
        } else {
            m_fileTimes.remove(plan.stored);
        }
    }
    // Decoded and written on a worker, as large as a chunk may be: the server goes on meanwhile.
    // The body stays with the worker when its client leaves.
    auto diskFull = std::make_shared<bool>(false);
    library::StoreUpload store = [held = body, chunk, place = *plan.place, stored = plan.stored,
                                  kept = plan.kept, diskFull]() -> QString {
        QString error;
        // Chunk 0 starts the file again; an older file's blocks are freed in the background.
        if (chunk.chunkNumber == 0 && !inifile::startFileAfresh(stored, &error)) {
            *diskFull = isDiskFull(stored);
            return QStringLiteral("Unable to store %1: %2").arg(stored, error);
        }
        QFile file;
        const bool opened = openInside(place, stored, file);
        if (!opened || !file.seek(file.size()) || !chunk.writeDecodedData(file) ||
            !file.flush()) {
            error = file.errorString();
            *diskFull = isDiskFull(stored);
            // What was written of the chunk is taken off again, and a file it started goes; a
            // name that could not be opened inside the folder (a link out) is left as it is.
            if (opened && chunk.chunkNumber == 0) {
                file.close();
                QFile::remove(stored);
            } else if (opened) {
                file.resize(kept);
            }
            return QStringLiteral("Unable to store %1: %2").arg(stored, error);
        }
        return {};
    };
    return finishChunk(responder, plan, std::move(store), std::move(diskFull));
}

void UploadRoutes::continueFileWithChunk(const Request& request, httpserver::AcceptBody& accept) {
    if (!isRawChunk(request)) {
        return;
    }
    ChunkPlan plan;
    try {
        const library::ChunkRequest chunk = library::parseRawChunkRequest(request.head.params, {});
        // A first chunk starts the file (and may ask first), and one without an offset goes
        // wherever the file ends once it is in: both are read whole.
        if (chunk.chunkNumber == 0 || !chunk.offset) {
            return;
        }
        plan = planChunk(request, chunk, request.head.contentLength, false);
    } catch (const LibraryError&) {
        return;  // read whole, then refused with what is wrong
    }
    if (plan.answer || !plan.unread.isEmpty() || isBeingContinued(plan.stored)) {
        return;  // answered once the body is in, as any chunk
    }
    auto file = std::make_shared<QFile>();
    if (!openInside(*plan.place, plan.stored, *file) || file->size() != plan.kept ||
        !file->seek(plan.kept)) {
        return;
    }
    std::erase_if(m_continuedFiles, [](const auto& entry) { return entry.second.expired(); });
    m_continuedFiles[plan.stored] = file;
    m_reservations.reserve(plan.stored, plan.owner, plan.reserve, nowMs());
    accept.continued = std::move(file);
    accept.complete = [this, plan](const Request&, Body&, HttpConnection& connection) {
        return finishChunk(connection.responder(), plan, {}, {});  // the bytes are in the file
    };
}

bool UploadRoutes::isBeingContinued(const QString& path) const {
    const auto found = m_continuedFiles.find(path);
    return found != m_continuedFiles.end() && !found->second.expired();
}

Answer UploadRoutes::finishChunk(const httpserver::Responder& responder, const ChunkPlan& plan,
                                 library::StoreUpload store, std::shared_ptr<bool> diskFull) {
    // The last chunk makes the gallery picture, once the file is whole.
    const bool completes = plan.kept + plan.adding == plan.fileSize;
    GalleryPicture picture =
        completes ? library::chunkedUploadPicture(plan.folders, plan.fileName) : GalleryPicture{};
    plan.place->keepInside(picture);
    if (completes) {
        if (const std::optional<qint64> time = m_fileTimes.take(plan.stored); time && *time > 0) {
            store = withFileTime(std::move(store), plan.stored, *time);
        }
    }
    return answerAfterPicture(
        responder, picture,
        [this, plan, diskFull, source = picture.source](const PictureOutcome& outcome) -> Answer {
            if (!outcome.storeError.isEmpty()) {
                m_reservations.release(plan.stored);
                if (diskFull && *diskFull) {
                    return noRoom(plan.userPath, library::kDiskFull, true);
                }
                throw LibraryError(outcome.storeError);
            }
            if (m_access.written) {
                m_access.written(plan.stored);  // counted where it lies from now on
            }
            m_reservations.reserve(plan.stored, plan.owner, plan.fileSize - plan.kept - plan.adding,
                                   nowMs());
            if (outcome.failed) {
                return pictureFailed(source, outcome.error);
            }
            return chunkAnswer({}, {}, kChunkStored);
        },
        std::move(store));
}

Answer UploadRoutes::pictureFailed(const QString& original, const QString& why) const {
    // The file stays stored; the page says on the file's row why it shows no picture, naming the
    // file without the folders the server keeps it in.
    const QString name = QFileInfo(original).fileName();
    QString reply = why;
    reply.replace(original, name);
    for (QChar& c : reply) {
        if (c.category() == QChar::Other_Control) {
            c = QLatin1Char(' ');
        }
    }
    return chunkAnswer(
        kPictureFailedStatus, kJson,
        "{\"reply\":" +
            jsonString(
                QStringLiteral("%1 is stored, but it shows no picture: %2").arg(name, reply)) +
            "}");
}

Answer UploadRoutes::chunkAnswer(QByteArray status, QByteArray contentType, QByteArray body) const {
    // The page tells its user when this limit, not their line, sets the pace.
    const int limit = m_settings.snapshot()->bandwidthLimit();
    const QByteArray header =
        limit > 0 ? "X-Korvale-Bandwidth-Limit: " + QByteArray::number(limit) + "\r\n"
                  : QByteArray();
    return TextAnswer{std::move(status), std::move(contentType), header, std::move(body)};
}

Answer UploadRoutes::storedSoFar(qint64 bytes) const {
    return chunkAnswer(kConflictStatus, kJson, "{\"stored\":" + QByteArray::number(bytes) + "}");
}

qint64 UploadRoutes::nowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<library::Room> UploadRoutes::roomNow(const QString& owner,
                                                   const library::UploadFolders& folders,
                                                   QStringList& unread) {
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    const int quota = current->userQuotaMegabytes();
    const int floor = current->minFreeDiskMegabytes();
    qint64 userBytes = 0;
    if (quota > 0 && !owner.isEmpty()) {
        // Every spelling of the user's folder, and the one uploaded into (it may be new).
        QStringList counted = library::ownerFolders(current->documentFolder(), owner);
        counted.append(folders.userFolder);
        const std::optional<qint64> bytes = m_library.storedBytes(counted);
        if (!bytes) {
            unread = counted;
            return std::nullopt;
        }
        userBytes = *bytes;
    }
    const qint64 now = nowMs();
    return library::roomLeft(
        userBytes, quota,
        floor > 0 ? library::freeDiskBytes(current->documentFolder()) : std::nullopt, floor,
        owner.isEmpty() ? 0 : m_reservations.reservedBy(owner, now),
        m_reservations.reservedInAll(now));
}

Answer UploadRoutes::noRoom(const QString& userPath, const QByteArray& reason, bool tell) {
    if (tell) {
        m_display.display(QStringLiteral("Upload into \"%1\" refused: %2")
                              .arg(userPath, QString::fromLatin1(reason)));
    }
    return TextAnswer{library::kNoRoomStatus, kPlainText, {}, reason};
}

std::optional<Answer> UploadRoutes::reserveWhole(const WholeUpload& upload,
                                                 const httpserver::Responder& responder,
                                                 const QString& stored, qint64 size,
                                                 const std::function<Answer()>& again) {
    QStringList unread;
    const std::optional<library::Room> room =
        roomNow(upload.place->name(), upload.folders, unread);
    if (!room) {
        // Decided once the user's folders are counted.
        m_library.whenRead(unread, [responder, again] { responder.answerWith(again); });
        return httpserver::AnswerLater{};
    }
    const qint64 replaced = upload.place->fileSize(stored).value_or(0);
    const QByteArray reason =
        library::noRoomReason(size - m_reservations.reservedFor(stored, nowMs()), *room, replaced);
    if (!reason.isEmpty()) {
        return noRoom(upload.userPath, reason, true);
    }
    m_reservations.reserve(stored, upload.place->name(), size, nowMs());
    return std::nullopt;
}

Answer UploadRoutes::receiveFileUpload(const Request& request, Body& body,
                                       HttpConnection& connection) {
    // The name after the prefix, decoded once ("+" as a blank).
    const QString pathName =
        decodeUrlText(QByteArrayView(request.head.path).sliced(kUploadPrefix.size()));
    const QByteArray& contentType = request.head.contentType;
    if (contentType.contains("multipart/form-data")) {
        m_display.display(QStringLiteral("Data from HTML form"));
        return saveFormData(request, connection.shareBody(), connection.responder(), pathName);
    }
    if (isBinaryUpload(request)) {
        m_display.display(QStringLiteral("Data from HttpPost demo"));
        return saveBinary(request, connection.shareBody(), connection.responder(), pathName,
                          body.size());
    }
    return StatusAnswer{403};
}

// Where a form or binary upload goes, from its query: refused (403 for a name or path that
// would leave its folder or a folder not the user's, the illegal-access page for a session
// that is not valid) before anything is stored.
UploadRoutes::WholeUpload UploadRoutes::wholeUploadTarget(const Request& request,
                                                          const QString& fileName) const {
    WholeUpload upload;
    if (!isUploadName(fileName)) {
        upload.refusal = StatusAnswer{403};
        return upload;
    }
    upload.userPath = rawQueryValue(request, "upath");
    upload.sid = rawQueryValue(request, "sid");
    upload.uname = rawQueryValue(request, "uname");
    if (upload.sid.isEmpty() || !m_access.validSession(request, upload.uname, upload.sid)) {
        upload.refusal = page(library::kIllegalAccessPage);
    } else if (std::optional<UploadPlace> place = uploadPlace(upload.uname, upload.userPath)) {
        upload.place = place->folder;
        upload.folders = place->places;
    } else {
        upload.refusal = StatusAnswer{403};
    }
    return upload;
}

std::optional<UploadRoutes::UploadPlace> UploadRoutes::uploadPlace(const QString& uname,
                                                                   const QString& userPath) const {
    if (!library::isSafeRelativePath(userPath)) {
        return std::nullopt;
    }
    QString path = userPath;
    path.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The first part names the user folder; "" and "." are the document folder itself, which
    // takes no uploads, not even an administrator's.
    const QString owner = parts.isEmpty() ? QString() : parts.takeFirst();
    if (!m_access.mayUploadInto(uname, owner)) {
        return std::nullopt;
    }
    // "GUEST" goes into guest's own folder, not a new one beside it.
    std::optional<library::UserFolder> folder = library::UserFolder::of(
        m_settings.snapshot()->documentFolder(), m_access.folderName(owner));
    if (!folder) {
        return std::nullopt;
    }
    UploadPlace place{*folder, folder->places(parts.join(QLatin1Char('/')))};
    if (!folder->holds(place.places.origFolder)) {
        return std::nullopt;  // a link on the way leads out of the folder
    }
    return place;
}

Answer UploadRoutes::saveBinary(const Request& request, const std::shared_ptr<Body>& body,
                                const httpserver::Responder& responder, const QString& fileName,
                                qint64 size) {
    const WholeUpload upload = wholeUploadTarget(request, fileName);
    if (upload.refusal) {
        return *upload.refusal;
    }
    const library::UploadFolders& folders = upload.folders;
    const QString& uname = upload.uname;
    const QString& sid = upload.sid;
    const QString& userPath = upload.userPath;
    const QString stored = folders.origFolder + fileName;
    if (std::optional<Answer> refusal = reserveWhole(upload, responder, stored, size, [=, this] {
            return saveBinary(request, body, responder, fileName, size);
        })) {
        return *refusal;
    }
    makeFolder(*upload.place, folders.origFolder);
    // Written to disk on a worker, which may take a while: the server goes on meanwhile.
    auto diskFull = std::make_shared<bool>(false);
    library::StoreUpload store = [held = body, place = *upload.place, stored,
                                  diskFull]() -> QString {
        if (!place.dropLink(stored) || !held->saveAs(stored)) {
            *diskFull = isDiskFull(stored);
            return QStringLiteral("Unable to store %1: %2").arg(stored, held->errorString());
        }
        return {};
    };
    if (const std::optional<qint64> time =
            library::fileTimeValue(rawQueryValue(request, "lastModified").toLatin1())) {
        store = withFileTime(std::move(store), stored, *time);
    }
    const QString shownFolder = userPath.isEmpty() ? uname : userPath;
    return answerAfterPicture(
        responder, pictureInside(*upload.place, folders, fileName),
        [this, responder, uname, sid, shownFolder, fileName, stored, diskFull,
         docRoot =
             m_settings.snapshot()->documentFolder()](const PictureOutcome& outcome) -> Answer {
            if (outcome.storeError.isEmpty() && m_access.written) {
                m_access.written(stored);  // counted where it lies from now on
            }
            m_reservations.release(stored);
            if (!outcome.storeError.isEmpty()) {
                if (*diskFull) {
                    return noRoom(shownFolder, library::kDiskFull, true);
                }
                throw LibraryError(outcome.storeError);
            }
            if (outcome.failed) {
                // Stored, without a picture: said so as a form upload says it.
                return page(formErrorPage(
                    fileName, kPictureKind + QStringLiteral(": ") + outcome.error, docRoot));
            }
            return m_access.resultPage(responder, uname, sid, shownFolder,
                                       QString::fromUtf8(savedMessage(fileName)));
        },
        std::move(store));
}

Answer UploadRoutes::saveFormData(const Request& request, const std::shared_ptr<Body>& body,
                                  const httpserver::Responder& responder, const QString& pathName) {
    if (!pathName.isEmpty()) {
        return StatusAnswer{403};  // form uploads go to the prefix itself
    }
    QString fileName;
    const QString docRoot = m_settings.snapshot()->documentFolder();
    const auto errorPage = [&fileName, &docRoot](const QString& error) {
        return page(formErrorPage(fileName, error, docRoot));
    };
    const QByteArrayView bytes = body->bytes();
    const std::optional<multipart::MultipartBody> form = multipart::MultipartBody::decode(bytes);
    if (!form) {
        return errorPage(kFormDataKind + QStringLiteral(": The body is not multipart/form-data"));
    }
    const multipart::FormPart* part = form->part(kFileField);
    if (!part) {
        return errorPage(QStringLiteral("Missing file"));
    }
    fileName = part->fileName;
    const qsizetype folderEnd =
        std::max(fileName.lastIndexOf(QLatin1Char('\\')), fileName.lastIndexOf(QLatin1Char(':')));
    fileName = fileName.mid(folderEnd + 1);
    if (fileName.isEmpty()) {
        return errorPage(QStringLiteral("Missing file name"));
    }
    if (part->data.isEmpty()) {
        return errorPage(QStringLiteral("Empty file"));
    }
    const WholeUpload upload = wholeUploadTarget(request, fileName);
    if (upload.refusal) {
        return *upload.refusal;
    }
    const library::UploadFolders& folders = upload.folders;
    const QString& uname = upload.uname;
    const QString& sid = upload.sid;
    const QString& userPath = upload.userPath;
    const QString stored = folders.origFolder + fileName;
    if (std::optional<Answer> refusal =
            reserveWhole(upload, responder, stored, part->data.size(),
                         [=, this] { return saveFormData(request, body, responder, pathName); })) {
        return *refusal;
    }
    if (!upload.place->makeFolder(folders.origFolder)) {
        m_reservations.release(stored);
        return errorPage(
            kStoreKind +
            QStringLiteral(": Unable to create the folder %1").arg(folders.origFolder));
    }
    // Written to disk on a worker; the part's bytes lie in the body, which the step holds.
    auto diskFull = std::make_shared<bool>(false);
    library::StoreUpload store = [held = body, data = part->data, place = *upload.place, stored,
                                  diskFull]() -> QString {
        QSaveFile file(stored);
        if (!place.dropLink(stored) || !file.open(QIODevice::WriteOnly) ||
            file.write(data.data(), data.size()) != data.size() || !file.commit()) {
            *diskFull = isDiskFull(stored);
            return QStringLiteral("Unable to store %1: %2").arg(stored, file.errorString());
        }
        return {};
    };
    // The file's time on the sender's device: a field of the form, else a member of the query.
    const multipart::FormPart* timePart = form->part(QStringLiteral("lastModified"));
    const std::optional<qint64> time = library::fileTimeValue(
        timePart ? timePart->data.trimmed()
                 : QByteArrayView(rawQueryValue(request, "lastModified").toLatin1()));
    if (time) {
        store = withFileTime(std::move(store), stored, *time);
    }
    const QString shownFolder = userPath.isEmpty() ? uname : userPath;
    return answerAfterPicture(
        responder, pictureInside(*upload.place, folders, fileName),
        [this, responder, uname, sid, shownFolder, fileName, docRoot, stored,
         diskFull](const PictureOutcome& outcome) -> Answer {
            if (outcome.storeError.isEmpty() && m_access.written) {
                m_access.written(stored);  // counted where it lies from now on
            }
            m_reservations.release(stored);
            if (!outcome.storeError.isEmpty()) {
                if (*diskFull) {
                    return noRoom(shownFolder, library::kDiskFull, true);
                }
                return page(formErrorPage(
                    fileName, kStoreKind + QStringLiteral(": ") + outcome.storeError, docRoot));
            }
            if (outcome.failed) {
                return page(formErrorPage(
                    fileName, kPictureKind + QStringLiteral(": ") + outcome.error, docRoot));
            }
            return m_access.resultPage(responder, uname, sid, shownFolder,
                                       QString::fromUtf8(savedMessage(fileName)));
        },
        std::move(store));
}

Answer UploadRoutes::recordForm(const Request& request, Body& body) {
    const QByteArrayView form = body.textBytes();
    const QString first = accounts::formField(form, QStringLiteral("FirstName"));
    const QString last = accounts::formField(form, QStringLiteral("LastName"));
    library::recordFormData(
        joinPath(m_settings.baseDir(), QString::fromLatin1(library::kFormRecordFileName)), first,
        last, request.peer, QDateTime::currentDateTime(), m_formRecordBytes);
    return page(library::formRecordedPage(first, last, request.peer));
}

}  // namespace korvale::http
