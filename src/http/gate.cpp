#include "http/gate.h"

namespace korvale::http {

namespace {

const QString kLogo = QStringLiteral("logo256x256.jpg");
const QString kGatedExtension = QStringLiteral(".jpg");

}  // namespace

GateNeed gateNeed(const GateFacts& facts) {
    if (facts.galleryRequest) {
        return GateNeed::Nothing;
    }
    if (facts.refused) {
        return GateNeed::Refuse;
    }
    if (!facts.owner.isEmpty()) {
        return GateNeed::SessionOfOwnerOrAdmin;
    }
    // The site's logo is public; a file of that name in a user folder is the user's own.
    if (facts.name.section(QLatin1Char('/'), -1) == kLogo || !facts.name.contains(kGatedExtension)) {
        return GateNeed::Nothing;
    }
    return GateNeed::Session;
}

}  // namespace korvale::http
