// A user's pages without the upload form's template: the login and the gallery still answer,
// with the pictures and without the form, and the display says once which file is missing.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <gtest/gtest.h>

namespace {

// Tab-separated rows ending in CRLF with a header first; anna is the non-administrator whose pages
// are requested.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n"
    "False\tanna\tsunny\tanna@localhost\tFalse\r\n";

// The test looks only for the form's id; %sessionid% is left for the server to fill in.
const QByteArray kForm = "<form id=\"the-upload-form\" data-sid=\"%sessionid%\"></form>";

}  // namespace

TEST(MissingUploadTemplate, UsersPagesGoWithoutTheFormAndTheDisplaySaysOnce) {
    KorvaleProcess k;
    ASSERT_TRUE(k.layOut(kUsers));
    const QString form = k.path(QStringLiteral("WebServData/Template/fileupload.html"));
    writeFile(form, kForm);
    // anna gets an original under orig and a picture beside it, so her gallery has x.jpg to list.
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/anna/orig/x.jpg")), "original bytes");
    writeFile(k.path(QStringLiteral("WebServData/wwwRoot/anna/x.jpg")), "picture bytes");
    ASSERT_TRUE(k.start());
    const auto login = [&k] {
        return k.request(
            QStringLiteral("/login.kvl"),
            {QStringLiteral("--data"), QStringLiteral("username=anna&password=sunny")});
    };
    // Before the removal the login page carries the form, which shows the template is in use, so
    // its absence later comes from the deletion alone.
    const KorvaleProcess::Reply before = login();
    ASSERT_EQ(before.status, 200);
    ASSERT_TRUE(before.body.contains("id=\"the-upload-form\""));

    // The template is removed while the server runs.
    ASSERT_TRUE(QFile::remove(form));
    // Two rounds: the second shows that pages keep answering and that asking again does not repeat
    // the message about the missing file.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const KorvaleProcess::Reply page = login();
        EXPECT_EQ(page.status, 200);
        EXPECT_TRUE(page.body.contains("x.jpg"));
        EXPECT_FALSE(page.body.contains("the-upload-form"));
        // The gallery request needs the session id that the login page hands out.
        const QString sid = sidOf(page.body);
        ASSERT_FALSE(sid.isEmpty());
        const KorvaleProcess::Reply gallery =
            k.request(QStringLiteral("/anna?getfiles=1&uname=anna&sid=") + sid);
        EXPECT_EQ(gallery.status, 200);
        EXPECT_TRUE(gallery.body.contains("x.jpg"));
        EXPECT_FALSE(gallery.body.contains("the-upload-form"));
    }
    // Waiting for a line that names the file first keeps the count below from being taken before
    // the message reaches the display.
    ASSERT_TRUE(k.waitForLine(QStringLiteral("fileupload.html")));
    const QStringList said = k.lines().filter(QStringLiteral("fileupload.html"));
    EXPECT_EQ(said.size(), 1) << said.join(QLatin1Char('\n')).toStdString();
    // No line may carry ****, the marker that settings errors and failed writes use on the
    // display.
    EXPECT_TRUE(k.lines().filter(QStringLiteral("****")).isEmpty())
        << k.lines().join(QLatin1Char('\n')).toStdString();
    k.stop();
}
