#pragma once

#include <QString>

namespace korvale::http {

// What the access gate asks of a request before its document is served, decided on the
// resolved document alone.
enum class GateNeed {
    Nothing,                // served to anyone
    Refuse,                 // never served (403)
    Session,                // any valid session (401 without one)
    SessionOfOwnerOrAdmin,  // a valid session of the folder's owner or an administrator (else 403)
};

struct GateFacts {
    bool galleryRequest = false;  // a GET of a gallery page, which checks its own session
    bool refused = false;         // the document could not be resolved inside what is served
    QString name;                 // the document's path under the root, or its file name outside
    QString owner;                // the user folder it lies in; empty when none
};

// A user folder and everything in it is for its owner and administrators only; elsewhere a
// name holding ".jpg" needs any valid session, except the site's logo "logo256x256.jpg".
GateNeed gateNeed(const GateFacts& facts);

}  // namespace korvale::http
