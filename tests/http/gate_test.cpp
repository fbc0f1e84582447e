// What the access gate asks of each kind of document, as a table.
#include "http/gate.h"

#include <gtest/gtest.h>

namespace korvale::http {
namespace {

// One table row: a label printed when the row fails, the facts given to gateNeed, and the need it
// must return.
struct GateCase {
    const char* what;
    GateFacts facts;
    GateNeed need;
};

class GateTest : public ::testing::TestWithParam<GateCase> {};

TEST_P(GateTest, AsksWhatTheDocumentNeeds) {
    EXPECT_EQ(gateNeed(GetParam().facts), GetParam().need) << GetParam().what;
}

// Owner passed as the last fact in the rows whose path starts with the anna folder.
const QString kAnna = QStringLiteral("anna");

// In these rows the root logo, the same logo name in a sub-folder, and index.html need nothing.
// Other root files need a session, even with ".jpg" inside the name. Anything in a user folder,
// its logo included, needs the owner's or an admin's session. The second flag refuses, unless the
// first flag is set, which needs nothing even then. Rows are named by their index.
INSTANTIATE_TEST_SUITE_P(
    Documents, GateTest,
    ::testing::Values(
        GateCase{"a page of the site", {false, false, "index.html", {}}, GateNeed::Nothing},
        GateCase{"the site's logo", {false, false, "logo256x256.jpg", {}}, GateNeed::Nothing},
        GateCase{"the logo in a sub-folder", {false, false, "img/logo256x256.jpg", {}},
                 GateNeed::Nothing},
        GateCase{"a picture of the site", {false, false, "img/photo.jpg", {}}, GateNeed::Session},
        GateCase{"\".jpg\" inside a name", {false, false, "notes.jpg.txt", {}}, GateNeed::Session},
        GateCase{"a picture outside the root", {false, false, "/srv/pics/a.jpg", {}},
                 GateNeed::Session},
        GateCase{"a page in a user folder", {false, false, "anna/notes.html", kAnna},
                 GateNeed::SessionOfOwnerOrAdmin},
        GateCase{"a logo in a user folder", {false, false, "anna/logo256x256.jpg", kAnna},
                 GateNeed::SessionOfOwnerOrAdmin},
        GateCase{"a user folder itself", {false, false, "anna", kAnna},
                 GateNeed::SessionOfOwnerOrAdmin},
        GateCase{"an original", {false, false, "anna/orig/clip.mp4", kAnna},
                 GateNeed::SessionOfOwnerOrAdmin},
        GateCase{"a refused document", {false, true, {}, {}}, GateNeed::Refuse},
        GateCase{"a gallery request", {true, false, "anna", kAnna}, GateNeed::Nothing},
        GateCase{"a gallery request for a refused path", {true, true, {}, {}},
                 GateNeed::Nothing}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace korvale::http
