#include "http/previewroute.h"

#include "console/activitylog.h"
#include "library/uploadfiles.h"
#include "library/userfolder.h"
#include "library/userfolders.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/text/paths.h"
#include "settings/settings.h"

namespace korvale::http {

using httpserver::Answer;
using httpserver::HttpConnection;
using httpserver::HttpMethod;
using httpserver::Request;
using httpserver::StatusAnswer;

namespace {

const QString kPictureEnding = QStringLiteral(".jpg");

// The parts of "/<user folder>/.sized/<size>/<name>.jpg": the user folder, the size's folder and
// the original's name.
struct SizedPath {
    QString userPath;
    QString size;
    QString originalName;
};

std::optional<SizedPath> parseSizedPath(const QString& path) {
    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() < 4 || parts[parts.size() - 3] != library::kSizedFolder) {
        return std::nullopt;
    }
    SizedPath sized;
    sized.size = parts[parts.size() - 2];
    if (sized.size != library::kScreenFolder && sized.size != library::kDoubleFolder) {
        return std::nullopt;
    }
    const QString& name = parts.last();
    if (!name.endsWith(kPictureEnding) || name.size() == kPictureEnding.size()) {
        return std::nullopt;
    }
    sized.originalName = name.chopped(kPictureEnding.size());
    sized.userPath = parts.mid(0, parts.size() - 3).join(QLatin1Char('/'));
    if (!library::isSafeName(sized.originalName) || !library::isSafeRelativePath(sized.userPath)) {
        return std::nullopt;
    }
    return sized;
}

}  // namespace

PreviewRoute::PreviewRoute(console::ActivityLog& display, const settings::Settings& settings)
    : m_display(display), m_settings(settings) {}

void PreviewRoute::install(ProgramHandler& handler) {
    handler.add(
        {HttpMethod::Get, HttpMethod::Head},
        [](const Request& request) {
            // A sized picture that exists is served as any file is.
            return request.document.kind == httpserver::Document::Kind::Missing &&
                   parseSizedPath(request.path).has_value();
        },
        [this](const Request& request, HttpConnection& connection) {
            return answer(request, connection);
        });
}

std::optional<PreviewRoute::Wanted> PreviewRoute::wantedOf(const Request& request) const {
    const std::optional<SizedPath> sized = parseSizedPath(request.path);
    if (!sized) {
        return std::nullopt;
    }
    const qsizetype slash = sized->userPath.indexOf(QLatin1Char('/'));
    const std::optional<library::UserFolder> folder = library::UserFolder::of(
        m_settings.snapshot()->documentFolder(), sized->userPath.left(slash));
    if (!folder) {
        return std::nullopt;
    }
    const library::UploadFolders folders =
        folder->places(slash < 0 ? QString() : sized->userPath.mid(slash + 1));
    // The original must be a file that really lies in its user folder: a link in orig that
    // leads elsewhere gives no preview of what it points at.
    if (!folder->fileSize(folders.origFolder + sized->originalName)) {
        return std::nullopt;
    }
    Wanted wanted;
    wanted.picture = library::chunkedUploadPicture(folders, sized->originalName);
    folder->keepInside(wanted.picture);
    if (wanted.picture.kind == library::GalleryPictureKind::None) {
        return std::nullopt;  // neither a picture nor a video
    }
    wanted.picture.out.clear();  // the thumbnail or still is not this request's business
    if (sized->size == library::kScreenFolder) {
        wanted.target = wanted.picture.screen;
        wanted.picture.doubleHeight.clear();
    } else {
        wanted.target = wanted.picture.doubleHeight;
        wanted.picture.screen.clear();
    }
    if (wanted.target.isEmpty()) {
        return std::nullopt;  // its folder leads out of the user folder
    }
    return wanted;
}

Answer PreviewRoute::answer(const Request& request, HttpConnection& connection) {
    const std::optional<Wanted> wanted = wantedOf(request);
    if (!wanted) {
        return StatusAnswer{404};
    }
    auto waiting = m_waiting.find(wanted->target);
    if (waiting != m_waiting.end()) {
        waiting->append(connection.responder());
        return httpserver::AnswerLater{};
    }
    m_waiting.insert(wanted->target, {connection.responder()});
    m_pictures.make(
        wanted->picture, m_settings.snapshot()->thumbnailHeight(),
        [this, job = *wanted](const library::PictureOutcome& outcome) { made(job, outcome); });
    return httpserver::AnswerLater{};
}

void PreviewRoute::made(const Wanted& wanted, const library::PictureOutcome& outcome) {
    const QList<httpserver::Responder> clients = m_waiting.take(wanted.target);
    const QString why = outcome.failed ? outcome.error : outcome.sizedError;
    if (!why.isEmpty()) {
        m_display.display(QStringLiteral("No preview for %1: %2").arg(wanted.picture.source, why));
    }
    for (const httpserver::Responder& client : clients) {
        // Served as the file it has become; a picture that could not be made is missing still.
        // A client that went away meanwhile is skipped.
        client.answerDocument();
    }
}

}  // namespace korvale::http
