// Two originals of one stem (photo.jpg and photo.png) both show in the gallery, each with a
// picture of its own, whichever comes first and however it came: a chunked, form-data or binary
// upload, or a file put in by hand and --rebuild-gallery.
#include "apptestsupport.h"
#include "korvaleprocess.h"

#include <QBuffer>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

namespace {

// Only the administrator is needed; every original goes into a fresh folder in its session.
const QByteArray kUsers =
    "admin\tusername\tpassword\temail\tnotify\r\n"
    "True\tadmin\tkelpo\tadmin@localhost\tFalse\r\n";

// The four ways put() can bring an original into a folder.
enum class Way { Chunked, FormData, Binary, ByHand };

QByteArray pictureOf(const QColor& colour, const QString& name) {
    // A flat 96x64 picture of one colour, so the colour at the centre of a gallery picture tells
    // which original it was made from.
    QImage image(96, 64, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format comes from the extension: "photo.png" gives "PNG" and "photo.jpg" gives "JPG"; an
    // extension "jpeg" is turned into "JPG" too.
    const QByteArray format = name.section(QLatin1Char('.'), -1).toUpper().toLatin1();
    image.save(&buffer, format == "JPEG" ? "JPG" : format.constData());
    return bytes;
}

// Whether two colours are alike, as a JPEG keeps a flat colour.
bool alike(const QColor& a, const QColor& b) {
    // Each channel may differ by up to 39; the test colours differ by 170 or more in at least one
    // channel, far beyond it.
    return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
           std::abs(a.blue() - b.blue()) < 40;
}

struct Row {
    QString original;
    QColor colour;
};

// The rows of a gallery page: the original each links and the colour of its picture.
QList<Row> rowsOf(const QByteArray& page) {
    QList<Row> rows;
    // The first capture is the file name in the link after /<folder>/orig/, up to its query; the
    // second is the base64 of the row's inline JPEG.
    static const QRegularExpression kRow(
        QStringLiteral("<tr><td><a href=\"/[^/]+/orig/([^\"?]+)\\?[^\"]*\">[^<]*<br>\\r\\n"
                       "<img src=\"data:image/jpg;base64,([^\"]+)\""));
    auto it = kRow.globalMatch(QString::fromUtf8(page));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        // A picture that does not decode gives an invalid QColor, so that row fails the colour
        // check.
        const QImage picture = QImage::fromData(QByteArray::fromBase64(m.captured(2).toLatin1()));
        rows.append({m.captured(1), picture.isNull() ? QColor()
                                                     : picture.pixelColor(picture.width() / 2,
                                                                          picture.height() / 2)});
    }
    return rows;
}

}  // namespace

class SameStem : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(k.layOut(kUsers));
        ASSERT_TRUE(k.start());
        admin = k.login("admin", "kelpo");
        ASSERT_FALSE(admin.isEmpty());
    }
    void TearDown() override { k.stop(); }

    QString root(const QString& relative) const {
        return k.path(QStringLiteral("WebServData/wwwRoot/") + relative);
    }

    // Puts `name` into `folder` the given way; false when the program refused it.
    bool put(Way way, const QString& folder, const QString& name, const QByteArray& bytes) {
        // The bytes are also written to a local file under upload/, which the form-data and binary
        // ways send.
        const QString file = k.path(QStringLiteral("upload/") + name);
        writeFile(file, bytes);
        // The query names the target folder and the admin session; the chunked way carries both in
        // its JSON body instead.
        const QString query = QStringLiteral("?upath=%1&sid=%2&uname=admin").arg(folder, admin);
        const QStringList browser = {QStringLiteral("-A"), QStringLiteral("browser")};
        switch (way) {
            case Way::Chunked: {
                const QByteArray body =
                    "{\"username\":\"admin\",\"userpath\":\"" + folder.toUtf8() +
                    "\",\"chunknumber\":0,\"sid\":\"" + admin.toUtf8() +
                    "\",\"filesize\":" + QByteArray::number(bytes.size()) + ",\"filename\":\"" +
                    name.toUtf8() + "\",\"data\":\"" + bytes.toBase64() + "\"}";
                writeFile(k.path(QStringLiteral("body.json")), body);
                // Only the exact stored reply counts as success.
                return k.curl(browser +
                              QStringList{QStringLiteral("--data-binary"),
                                          QStringLiteral("@") + k.path(QStringLiteral("body.json")),
                                          QStringLiteral("URL/fileupload.kvl")})
                           .out == "{\"part\":\"2\"}";
            }
            case Way::FormData:
                // -F sends multipart form data with the file under the field name File.
                return k
                    .curl(browser + QStringList{QStringLiteral("-F"),
                                                QStringLiteral("File=@") + file,
                                                QStringLiteral("URL/cgi-bin/FileUpload/") + query})
                    .out.contains("File saved");
            case Way::Binary:
                // The raw bytes are the body and the file name goes in the path after FileUpload/.
                return k
                    .curl(browser +
                          QStringList{QStringLiteral("-H"),
                                      QStringLiteral("Content-Type: application/binary"),
                                      QStringLiteral("--data-binary"), QStringLiteral("@") + file,
                                      QStringLiteral("URL/cgi-bin/FileUpload/") + name + query})
                    .out.contains("File saved");
            case Way::ByHand: {
                // The original is written straight into orig, and the rebuild is limited to this
                // folder by naming it.
                writeFile(root(folder + QStringLiteral("/orig/") + name), bytes);
                const KorvaleProcess::Result run =
                    KorvaleProcess::command({QStringLiteral("--base"), k.base(),
                                             QStringLiteral("--rebuild-gallery"), folder});
                return run.exitCode == 0;
            }
        }
        // Reached only for a value outside the four ways.
        return false;
    }

    // The gallery page of `folder` as admin sees it, to be read by rowsOf().
    QByteArray gallery(const QString& folder) const {
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"),
                   QStringLiteral("URL/%1?getfiles=1&uname=admin&sid=%2").arg(folder, admin)})
            .out;
    }

    KorvaleProcess k;
    QString admin;
};

TEST_F(SameStem, BothOriginalsShowWithTheirOwnPictures) {
    struct Case {
        const char* what;
        Way way;
        QString first;
        QString second;
    };
    const Case cases[] = {
        {"chunked, jpg first", Way::Chunked, "photo.jpg", "photo.png"},
        {"chunked, png first", Way::Chunked, "photo.png", "photo.jpg"},
        {"form-data, jpg first", Way::FormData, "photo.jpg", "photo.png"},
        {"form-data, png first", Way::FormData, "photo.png", "photo.jpg"},
        {"binary, jpg first", Way::Binary, "photo.jpg", "photo.png"},
        {"binary, png first", Way::Binary, "photo.png", "photo.jpg"},
        {"by hand, jpg first", Way::ByHand, "photo.jpg", "photo.png"},
        {"by hand, png first", Way::ByHand, "photo.png", "photo.jpg"},
    };
    const QColor firstColour(220, 30, 30);
    const QColor secondColour(30, 30, 220);
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a folder of its own, stem1 to stem8, so no case sees another's files.
        const QString folder = QStringLiteral("stem%1").arg(++number);
        // The first original is reddish and the second bluish, each encoded as its own extension
        // says.
        const QByteArray first = pictureOf(firstColour, c.first);
        const QByteArray second = pictureOf(secondColour, c.second);
        ASSERT_TRUE(put(c.way, folder, c.first, first));
        // Shown once in between, so the gallery's index is there to follow the second.
        const QList<Row> alone = rowsOf(gallery(folder));
        ASSERT_EQ(alone.size(), 1);
        EXPECT_EQ(alone[0].original, c.first);
        ASSERT_TRUE(put(c.way, folder, c.second, second));

        const QList<Row> rows = rowsOf(gallery(folder));
        ASSERT_EQ(rows.size(), 2);
        for (const Row& row : rows) {
            SCOPED_TRACE(row.original.toStdString());
            const bool isFirst = row.original == c.first;
            EXPECT_TRUE(isFirst || row.original == c.second);
            EXPECT_TRUE(alike(row.colour, isFirst ? firstColour : secondColour))
                << row.colour.name().toStdString();
            // Each row's link must fetch exactly the bytes put in under that name.
            const QByteArray linked = k.curl({QStringLiteral("-A"), QStringLiteral("browser"),
                                              QStringLiteral("URL/%1/orig/%2?uname=admin&sid=%3")
                                                  .arg(folder, row.original, admin)})
                                          .out;
            EXPECT_EQ(linked, isFirst ? first : second);
        }
        // Two rows naming the same original would pass the loop above, so the names are compared
        // too.
        EXPECT_NE(rows[0].original, rows[1].original);
    }
}

// Deleting one of the two leaves the other shown with its own picture, and the restore brings
// the first back with its own again.
TEST_F(SameStem, DeleteAndRestoreKeepEachPictureWithItsOriginal) {
    const QColor pngColour(30, 200, 30);
    const QColor jpgColour(200, 200, 30);
    ASSERT_TRUE(put(Way::Chunked, QStringLiteral("pair"), QStringLiteral("photo.png"),
                    pictureOf(pngColour, QStringLiteral("photo.png"))));
    ASSERT_TRUE(put(Way::Chunked, QStringLiteral("pair"), QStringLiteral("photo.jpg"),
                    pictureOf(jpgColour, QStringLiteral("photo.jpg"))));
    // Posts a JSON request naming a file in "pair" to the given path, delete.kvl or restore.kvl,
    // and returns the reply.
    const auto move = [this](const char* path, const char* name) {
        return k
            .curl({QStringLiteral("-A"), QStringLiteral("browser"), QStringLiteral("--data-binary"),
                   QStringLiteral(
                       R"({"username":"admin","userpath":"pair","sid":"%1","filename":"%2"})")
                       .arg(admin, QString::fromLatin1(name)),
                   QStringLiteral("URL") + QString::fromLatin1(path)})
            .out;
    };
    // After the delete, photo.jpg must be shown with its own yellowish picture, not the deleted
    // one's green.
    EXPECT_EQ(move("/delete.kvl", "photo.png"), "{\"deleted\":\"photo.png\"}");
    QList<Row> rows = rowsOf(gallery(QStringLiteral("pair")));
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows[0].original, "photo.jpg");
    EXPECT_TRUE(alike(rows[0].colour, jpgColour));

    // After the restore, each row's colour must match its own original's.
    EXPECT_EQ(move("/restore.kvl", "photo.png"), "{\"restored\":\"photo.png\"}");
    rows = rowsOf(gallery(QStringLiteral("pair")));
    ASSERT_EQ(rows.size(), 2);
    for (const Row& row : rows) {
        EXPECT_TRUE(alike(row.colour, row.original == "photo.png" ? pngColour : jpgColour))
            << row.original.toStdString();
    }
}
