/*
 * Tests how request paths resolve against a real temporary document root. The fixture builds
 * files, folders, neighbouring folders and symlinks, and its resolve() passes the root,
 * "index.html" as the default document and the outside-access flag to resolveDocument. The path
 * table checks the kind and the name below the root, plus the full name for existing documents.
 * Further tests cover opening what lies outside when allowed, the cleaned path handed back, and
 * content types looked up from file names.
 */
#include "platform/httpserver/document.h"
#include "platform/httpserver/contenttypes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

using Kind = Document::Kind;

// A real document root with files, folders and symlinks, and siblings beside it.
class DocumentResolution : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        // Canonicalised so that expected names built from m_base equal the canonical names the
        // resolver reports, even when the temporary folder is reached through a symlink.
        m_base = QFileInfo(m_dir.path()).canonicalFilePath();
        m_root = m_base + "/www";
        // "wwwx" shares a prefix with "www" and "WWW" differs only in letter case; the table
        // expects both refused. "secret" is the target of the symlinks that lead out.
        for (const char* folder : {"www/a", "www/sub", "wwwx", "WWW", "secret"}) {
            ASSERT_TRUE(QDir(m_base).mkpath(folder));
        }
        // The space, the accented name, the euro name and "100%" match the decoding cases in
        // kPaths, so each decoded path finds a real file.
        for (const char* file :
             {"www/index.html", "www/ok.txt", "www/my pic.jpg", "www/a b.jpg",
              "www/caf\xc3\xa9.txt", "www/\xe2\x82\xac.txt", "www/100%.txt", "www/a/c.txt",
              "www/sub/index.html", "wwwx/f", "WWW/ok.txt", "secret/notes.txt"}) {
            QFile f(m_base + "/" + QString::fromUtf8(file));
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("x");
        }
        // link-in is absolute and stays inside the root. link-out is relative and leaves it.
        // dir-out points at a whole folder outside. Only the first may be followed without outside
        // access.
        ASSERT_TRUE(QFile::link(m_root + "/a", m_root + "/link-in"));
        ASSERT_TRUE(QFile::link("../secret/notes.txt", m_root + "/link-out"));
        ASSERT_TRUE(QFile::link(m_base + "/secret", m_root + "/dir-out"));
    }

    // The third DocumentRules field is the outside-access flag; clean, when given, receives the
    // decoded path with dot segments removed.
    Document resolve(const char* path, bool outside = false, QString* clean = nullptr) const {
        return resolveDocument(DocumentRules{m_root, "index.html", outside}, path, clean);
    }

    QTemporaryDir m_dir;
    QString m_base;
    QString m_root;
};

struct PathCase {
    const char* path;
    Kind kind;
    // Empty for refused paths. A missing file still reports the name it would have.
    const char* relative;  // canonical name below the root
};

const PathCase kPaths[] = {
    {"/", Kind::File, "index.html"},
    {"/ok.txt", Kind::File, "ok.txt"},
    {"//ok.txt", Kind::File, "ok.txt"},
    {"/a/./b/../c.txt", Kind::File, "a/c.txt"},
    {"/my%20pic.jpg", Kind::File, "my pic.jpg"},
    {"/a+b.jpg", Kind::File, "a b.jpg"},
    {"/caf%C3%A9.txt", Kind::File, "caf\xc3\xa9.txt"},  // valid UTF-8
    {"/caf%E9.txt", Kind::File, "caf\xc3\xa9.txt"},     // Windows-1252
    {"/%80.txt", Kind::File, "\xe2\x82\xac.txt"},       // Windows-1252 euro sign
    {"/100%.txt", Kind::File, "100%.txt"},              // a lone percent stays
    {"/sub", Kind::File, "sub/index.html"},             // a folder's default document
    {"/a/", Kind::Folder, "a"},
    {"/a\\c.txt", Kind::File, "a/c.txt"},  // a backslash separates
    {"/link-in/c.txt", Kind::File, "a/c.txt"},
    {"/nosuch.txt", Kind::Missing, "nosuch.txt"},
    {"/a/nosuch/x.jpg", Kind::Missing, "a/nosuch/x.jpg"},
    // Climbing above the root is refused, never clamped back into it.
    {"/../etc/passwd", Kind::Refused, ""},
    {"/%2e%2e/www/ok.txt", Kind::Refused, ""},
    {"/a/%2E%2E/%2e%2e/x", Kind::Refused, ""},
    {"/..%2fwww/ok.txt", Kind::Refused, ""},  // an encoded slash separates
    {"/..%5cwww/ok.txt", Kind::Refused, ""},  // so does an encoded backslash
    {"/..\\www\\ok.txt", Kind::Refused, ""},
    {"/../www/ok.txt", Kind::Refused, ""},
    {"/../WWW/ok.txt", Kind::Refused, ""},  // a sibling differing in letter case
    {"/../wwwx/f", Kind::Refused, ""},
    {"/..", Kind::Refused, ""},
    {"/a%00b", Kind::Refused, ""},  // a zero byte names no file
    // Symlinks that leave the root.
    {"/link-out", Kind::Refused, ""},
    {"/dir-out/notes.txt", Kind::Refused, ""},
};

// Only existing documents are checked for a full name equal to root plus relative name, and for
// lying inside the root.
TEST_F(DocumentResolution, Table) {
    for (const PathCase& c : kPaths) {
        const Document doc = resolve(c.path);
        EXPECT_EQ(doc.kind, c.kind) << c.path;
        EXPECT_EQ(doc.relativePath, QString::fromUtf8(c.relative)) << c.path;
        if (doc.exists()) {
            EXPECT_EQ(doc.fileName, m_root + "/" + QString::fromUtf8(c.relative)) << c.path;
            EXPECT_FALSE(doc.outsideRoot) << c.path;
        }
    }
}

// With outside access a climb above the root is followed. The document has no name below the root,
// so relativePath is empty.
TEST_F(DocumentResolution, OutsideAccessOpensWhatLiesOutside) {
    const Document sibling = resolve("/../wwwx/f", true);
    EXPECT_EQ(sibling.kind, Kind::File);
    EXPECT_TRUE(sibling.outsideRoot);
    EXPECT_EQ(sibling.fileName, m_base + "/wwwx/f");
    EXPECT_EQ(sibling.relativePath, "");

    const Document link = resolve("/link-out", true);
    EXPECT_EQ(link.kind, Kind::File);
    EXPECT_EQ(link.fileName, m_base + "/secret/notes.txt");

    // Back inside, the canonical place counts.
    const Document back = resolve("/../www/a/c.txt", true);
    // "/../www/a/c.txt" leaves the root in text but lands inside it, so where it lands decides,
    // not the route taken.
    EXPECT_FALSE(back.outsideRoot);
    EXPECT_EQ(back.relativePath, "a/c.txt");
}

// Double slashes and "." or ".." segments disappear, including a decoded "%2e". A path that would
// climb above the root is left as decoded.
TEST_F(DocumentResolution, CleanPathHasNoDotSegments) {
    QString clean;
    resolve("/a/./b/..//c.txt", false, &clean);
    EXPECT_EQ(clean, "/a/c.txt");
    resolve("/guest/%2e/orig/", false, &clean);
    EXPECT_EQ(clean, "/guest/orig/");
    resolve("/../x", false, &clean);
    EXPECT_EQ(clean, "/../x");  // left as decoded: the request is refused
}

struct TypeCase {
    const char* file;
    const char* type;
};

// Extensions match regardless of case. No extension, an unknown one, or a trailing dot gives
// application/octet-stream. The dot in "r.d" belongs to a folder, not the file.
const TypeCase kTypes[] = {
    {"/r/a.htm", "text/html"},
    {"/r/a.HTML", "text/html"},
    {"/r/p.JPG", "image/jpeg"},
    {"/r/p.jpeg", "image/jpeg"},
    {"/r/x.wmlscriptc", "application/vnd.wap.wmlscriptc"},
    {"/r/x.wav", "audio/x-wav"},
    {"/r/x.exe", "application/x-msdownload"},
    {"/r/x.iso", "application/octet-stream"},
    {"/r/x.xml", "application/xml"},
    {"/r/x.ico", "image/x-icon"},
    {"/r/movie.mp4", "video/mp4"},  // from the system's registry of types
    {"/r/noextension", "application/octet-stream"},
    {"/r.d/noextension", "application/octet-stream"},
    {"/r/x.unknownextensionxyz", "application/octet-stream"},
    {"/r/dot.", "application/octet-stream"},
};

TEST(ContentTypes, Table) {
    for (int round = 0; round < 2; ++round) {  // the second round answers from the cache
        for (const TypeCase& c : kTypes) {
            EXPECT_EQ(contentTypeForFile(QString::fromUtf8(c.file)), QByteArray(c.type)) << c.file;
        }
    }
}

}  // namespace
