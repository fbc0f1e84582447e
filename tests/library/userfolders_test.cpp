/*
 * Tests the name and path checks for user folders, and how a user folder is found. isSafeName
 * takes one plain name, and isSafeRelativePath takes a path that neither starts at a root or drive
 * nor climbs with "..". isUserFolder judges a folder by an orig subfolder or by a user of that
 * name. userFolderOfPath reduces a request path to the user folder it lies in, or to empty.
 */
#include "library/userfolders.h"

#include "fixtures.h"

namespace korvale::library {
namespace {

TEST(SafeNameTest, RefusesAnythingButOnePlainName) {
    struct Case {
        const char* name;
        bool safe;
    };
    // Dots inside a name or at its start are allowed. "." and ".." alone, separators of either
    // kind, any colon and an embedded NUL are refused.
    const Case cases[] = {
        {"bob", true},      {"Bob Smith", true},     {"beach.jpg", true},
        {"..hidden", true}, {"a..b", true},          {"", false},
        {".", false},       {"..", false},           {"a/b", false},
        {"/bob", false},    {"a\\b", false},         {"C:x", false},
        {"bob/", false},    {"x.jpg:stream", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeName(QString::fromLatin1(c.name)), c.safe) << c.name;
    }
    EXPECT_FALSE(isSafeName(QString(QStringLiteral("a")) + QChar(u'\0') + QStringLiteral("b")));
}

TEST(SafeRelativePathTest, RefusesAbsoluteDriveAndClimbingPaths) {
    struct Case {
        const char* path;
        bool safe;
    };
    // A backslash counts as a separator, and "./" is allowed. Any ".." part is refused even when
    // the path would stay inside, while "..x" is an ordinary name.
    const Case cases[] = {
        {"", true},
        {"bob", true},
        {"bob/holiday", true},
        {"bob\\holiday", true},
        {"./bob", true},
        {"bob/..x", true},
        {"/bob", false},
        {"\\bob", false},
        {"/etc/passwd", false},
        {"C:\\Windows", false},
        {"c:bob", false},
        {"..", false},
        {"../bob", false},
        {"bob/../..", false},
        {"bob/../eve", false},  // stays inside, but no request needs to climb
        {"bob\\..\\..\\x", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isSafeRelativePath(QString::fromLatin1(c.path)), c.safe) << c.path;
    }
}

class UserFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_docs = m_dir.path();
        // The document folder holds a folder with orig but no such user, an empty user's folder, a
        // site folder and a plain file.
        QDir(m_docs).mkpath(QStringLiteral("project/orig"));  // has uploads, no such user
        QDir(m_docs).mkpath(QStringLiteral("alice"));         // a user's folder, empty yet
        QDir(m_docs).mkpath(QStringLiteral("img"));           // part of the site
        testing::writeFile(m_docs + QStringLiteral("/index.html"), "x");
    }
    // Knows alice and newbie, ignoring case.
    static bool isUser(const QString& name) {
        return name.compare(QStringLiteral("alice"), Qt::CaseInsensitive) == 0 ||
               name.compare(QStringLiteral("newbie"), Qt::CaseInsensitive) == 0;
    }
    QTemporaryDir m_dir;
    QString m_docs;
};

TEST_F(UserFolderTest, FolderWithOrigOrNamedLikeAUser) {
    struct Case {
        const char* folder;
        bool user;
    };
    // "project" counts through its orig subfolder, "newbie" through isUser though it has no
    // folder, and "ALICE" because isUser ignores case. img and index.html are neither.
    const Case cases[] = {
        {"project", true},     {"alice", true}, {"ALICE", true}, {"newbie", true}, {"img", false},
        {"index.html", false}, {"", false},     {"..", false},   {"a/b", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(isUserFolder(m_docs, QString::fromLatin1(c.folder), isUser), c.user) << c.folder;
    }
}

TEST_F(UserFolderTest, PathLiesInTheFolderOfItsFirstPart) {
    struct Case {
        const char* path;
        const char* folder;
    };
    // The path is normalized before its first part is taken: repeated slashes, "." and ".." that
    // stay below the root collapse, and backslashes separate. A ".." above the root, or a first
    // part that is not a user folder, gives an empty result.
    const Case cases[] = {
        {"/alice/orig/x.jpg", "alice"},
        {"alice", "alice"},
        {"/alice/", "alice"},
        {"/project/pic.JPG", "project"},
        {"/project/orig/clip.avi", "project"},
        {"//project//orig/x.png", "project"},
        {"/./project/x.jpg", "project"},
        {"/img/../project/x.jpg", "project"},
        {"/img/logo256x256.jpg", ""},
        {"/index.html", ""},
        {"/", ""},
        {"/../project/x.jpg", ""},
        {"/project\\orig\\x.jpg", "project"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(userFolderOfPath(m_docs, QString::fromLatin1(c.path), isUser),
                  QString::fromLatin1(c.folder))
            << c.path;
    }
}

}  // namespace
}  // namespace korvale::library
