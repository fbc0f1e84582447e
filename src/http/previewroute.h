#pragma once

#include "http/programhandler.h"
#include "library/gallerypicturemaker.h"
#include "platform/httpserver/responder.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}
namespace korvale::httpserver {
class HttpConnection;
}

namespace korvale::http {

// Screen previews and double-height thumbnails that are not there yet: a GET of
// "/<user folder>/.sized/screen/<name>.jpg" or ".../.sized/double/<name>.jpg" whose original
// "<user folder>/orig/<name>" exists makes the picture on a worker and then serves it as the
// file it has become, so pictures stored before these sizes existed get them when first viewed.
// The access gate has decided before this route is asked; a preview that exists is served as any
// file is, without it.
class PreviewRoute {
public:
    PreviewRoute(console::ActivityLog& display, const settings::Settings& settings);

    void install(ProgramHandler& handler);

private:
    // What a request asks to be made: the picture job and the file it is to become.
    struct Wanted {
        library::GalleryPicture picture;
        QString target;
    };
    httpserver::Answer answer(const httpserver::Request& request,
                              httpserver::HttpConnection& connection);
    std::optional<Wanted> wantedOf(const httpserver::Request& request) const;
    void made(const Wanted& wanted, const library::PictureOutcome& outcome);

    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    library::GalleryPictureMaker m_pictures;
    // The clients waiting for each picture being made, by the picture's file: a second request
    // for it waits for the same job instead of starting another.
    QHash<QString, QList<httpserver::Responder>> m_waiting;
};

}  // namespace korvale::http
