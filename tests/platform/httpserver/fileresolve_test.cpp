/*
 * Checks pure string functions that take no account of the disk. resolveDocumentPath joins a
 * request path to a root, and isOutsideRoot says whether the result leaves it. Percent encoding
 * and content types are checked too. Unlike resolution against real files, "/" yields the root
 * itself, and a climb yields the name above the root, for example "/srv/etc/passwd", so refusal is
 * left to isOutsideRoot.
 */
#include "contenttypes.h"
#include "pathresolver.h"

#include <gtest/gtest.h>

using namespace korvale::httpserver;

namespace {

// Never created on disk, since only strings are compared.
const QString kRoot = QStringLiteral("/srv/www");

struct PathCase {
    const char* path;
    const char* file;  // expected resolved name
    bool outside;
};

// "/../www/ok.txt" climbs out and back in, ending inside, so outside is false. A zero byte yields
// an empty name, which counts as outside.
const PathCase kPaths[] = {
    {"/", "/srv/www", false},
    {"/index.html", "/srv/www/index.html", false},
    {"/a/./b/../c.txt", "/srv/www/a/c.txt", false},
    {"/my%20pic.jpg", "/srv/www/my pic.jpg", false},
    {"/a+b.jpg", "/srv/www/a b.jpg", false},
    {"/caf%C3%A9.txt", "/srv/www/caf\u00e9.txt", false},  // valid UTF-8
    {"/caf%E9.txt", "/srv/www/caf\u00e9.txt", false},     // Windows-1252
    {"/%80.txt", "/srv/www/\u20ac.txt", false},           // Windows-1252 euro sign
    {"/100%.txt", "/srv/www/100%.txt", false},            // a lone percent stays
    {"/../etc/passwd", "/srv/etc/passwd", true},
    {"/%2e%2e/etc/passwd", "/srv/etc/passwd", true},
    {"/a/%2E%2E/%2e%2e/x", "/srv/x", true},
    {"/..%2fetc", "/srv/etc", true},  // encoded slash separates
    {"/..%5cetc", "/srv/etc", true},  // so does an encoded backslash
    {"/a/..%5C..%5Cx", "/srv/x", true},
    {"/../www/ok.txt", "/srv/www/ok.txt", false},
    {"/../WWW/ok.txt", "/srv/WWW/ok.txt", false},  // letter case ignored
    {"/../wwwx/f", "/srv/wwwx/f", true},           // a longer sibling name
    {"/../www", "/srv/www", false},
    {"/..", "/srv", true},
    {"/a%00b", "", true},  // a zero byte names no file
};

TEST(PathResolution, Table) {
    for (const PathCase& c : kPaths) {
        const QString file = resolveDocumentPath(kRoot, c.path);
        EXPECT_EQ(file, QString::fromUtf8(c.file)) << c.path;
        EXPECT_EQ(isOutsideRoot(kRoot, file), c.outside) << c.path;
    }
}

// Case is ignored on both sides, and a name equal to the root is inside. The root must be followed
// by a separator, so "/srv/ww" and "/srv/wwwroot/a" lie outside.
TEST(PathResolution, OutsideRootComparesIgnoringCase) {
    EXPECT_FALSE(isOutsideRoot("/Srv/WWW", "/srv/www/a"));
    EXPECT_FALSE(isOutsideRoot("/srv/www", "/SRV/WWW"));
    EXPECT_TRUE(isOutsideRoot("/srv/www", "/srv/ww"));
    EXPECT_TRUE(isOutsideRoot("/srv/www", "/srv/wwwroot/a"));
}

// Space, &, ", < and > and each non-ASCII byte are escaped but "/" is kept. Malformed escapes such
// as "%zz" and the truncated "%4" pass through undecoded.
TEST(PathResolution, PercentEncodingOfLinks) {
    EXPECT_EQ(percentEncodePath("a b&c/\"<x>\xc3\xa9"), "a%20b%26c/%22%3Cx%3E%C3%A9");
    EXPECT_EQ(percentDecode("a%2Fb%zz%4"), "a/b%zz%4");
}

struct TypeCase {
    const char* file;
    const char* type;
};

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
