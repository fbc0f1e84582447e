/*
 * Tests IniFile against real files in a temporary folder: letter case in names, integers and
 * switches, round trips of values, the encodings it reads and the one it writes, keeping and
 * erasing sections, snapshots, and saves that use owner-only permissions or fail. Most tests write
 * raw bytes with writeAll, load them, and compare reads, section lists or the exact bytes saved.
 */
#include "platform/inifile/inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using korvale::inifile::IniFile;

namespace {

// A failed open is recorded with EXPECT, so the test goes on and fails later on the comparison.
QByteArray readAll(const QString& path) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

// ASSERT_TRUE returns only from this void helper, so the calling test keeps running after a failed
// open.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

class IniFileTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    // Each test gets a fresh temporary folder, so the one file name is never shared between tests.
    QString path() const { return m_dir.filePath("Korvale.ini"); }
};

TEST_F(IniFileTest, MissingFileIsEmptyAndReadsDefaults) {
    IniFile ini(path());
    EXPECT_TRUE(ini.sections().isEmpty());
    EXPECT_EQ(ini.readString("Config", "Port", "9021"), "9021");
    EXPECT_EQ(ini.readInteger("Config", "Port", 7), 7);
    // Reading alone never creates the file.
    EXPECT_FALSE(QFile::exists(path()));
}

TEST_F(IniFileTest, NamesIgnoreLetterCaseAndKeepFirstSpelling) {
    writeAll(path(), "[Config]\r\nDocDir=/srv/a\r\n[guest]\nsession=ID1\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readString("CONFIG", "docdir", ""), "/srv/a");
    ini.writeString("GUEST", "SESSION", "ID2");
    ini.writeString("Guest", "lastUsedDate", "x");
    ASSERT_TRUE(ini.save());
    // The saved file uses CRLF throughout, puts a blank line between sections, keeps the first
    // spelling of each section and key, and appends a new key at the end of its section.
    EXPECT_EQ(readAll(path()),
              "[Config]\r\nDocDir=/srv/a\r\n\r\n[guest]\r\nsession=ID2\r\nlastUsedDate=x\r\n");
    EXPECT_EQ(ini.sections(), QStringList({"Config", "guest"}));
}

TEST_F(IniFileTest, NamesWithEdgeBlanksFindThemselvesAfterReload) {
    IniFile ini(path());
    ini.writeString(" bob ", " session", "ID");
    EXPECT_EQ(ini.readString(" bob ", " session", ""), "ID");
    ASSERT_TRUE(ini.save());
    IniFile again(path());
    EXPECT_EQ(again.readString(" bob ", " session", ""), "ID");
    // The reloaded section is also found under another letter case and without the edge blanks.
    EXPECT_EQ(again.readString("BOB", "session", ""), "ID");
}

TEST_F(IniFileTest, KeepSectionsAsksOnceEachInOrderAndDropsTheRest) {
    writeAll(path(), "[a]\r\nk=1\r\n[b]\r\nk=2\r\n[c]\r\nk=3\r\n[B]\r\nj=4\r\n[d]\r\nk=5\r\n");
    IniFile ini(path());
    QStringList asked;
    // The predicate is called once for each section, in file order, with the spelling first read.
    EXPECT_EQ(ini.keepSections([&asked](const QString& name) {
        asked.append(name);
        return name != "b" && name != "d";
    }),
              2);
    EXPECT_EQ(asked, QStringList({"a", "b", "c", "d"}));  // [B] added to [b] when read
    EXPECT_EQ(ini.sections(), QStringList({"a", "c"}));
    EXPECT_EQ(ini.readString("c", "k", ""), "3");
    EXPECT_FALSE(ini.hasSection("b"));
    ini.writeString("b", "k", "new");
    ASSERT_TRUE(ini.save());
    // A section written again after being dropped goes to the end, not back to its old place.
    EXPECT_EQ(readAll(path()), "[a]\r\nk=1\r\n\r\n[c]\r\nk=3\r\n\r\n[b]\r\nk=new\r\n");
}

TEST_F(IniFileTest, IntegersDecimalHexOrDefault) {
    // Hex takes 0x or 0X with any letter case; letters, trailing letters, an empty value, a bare
    // 0x and a number past the int range all give the default.
    writeAll(path(),
             "[C]\nA=42\nB=0x1F\nC=0XfF\nD=abc\nE=\nF=-5\nG=0xFFFFFFFF\nH=12abc\nI=0x\n"
             "J=99999999999\n");
    IniFile ini(path());
    struct {
        const char* key;
        int expected;
    } const cases[] = {{"A", 42}, {"B", 31}, {"C", 255}, {"D", -1}, {"E", -1},      {"F", -5},
                       {"G", -1}, {"H", -1}, {"I", -1},  {"J", -1}, {"missing", -1}};
    for (const auto& c : cases) {
        // Looked up as "c" although the file writes [C].
        EXPECT_EQ(ini.readInteger("c", c.key, -1), c.expected) << c.key;
    }
}

TEST_F(IniFileTest, SwitchIsOnWhenLowByteIsNotZero) {
    // 256 is not zero but its low byte is, so it reads off; 2 reads on; the non-number X gives
    // true, the same as the default passed.
    writeAll(path(), "[Config]\nLogToFile=256\nAllowDirList=2\nDisplayHeader=0\nX=junk\n");
    IniFile ini(path());
    EXPECT_FALSE(ini.readBool("Config", "LogToFile", true));
    EXPECT_TRUE(ini.readBool("Config", "AllowDirList", false));
    EXPECT_FALSE(ini.readBool("Config", "DisplayHeader", true));
    EXPECT_TRUE(ini.readBool("Config", "X", true));
    EXPECT_TRUE(ini.readBool("Config", "Missing", true));
}

TEST_F(IniFileTest, ValuesRoundTripThroughTheFile) {
    // Edge blanks, quotes, equals signs and text shaped like a comment or a section line must come
    // back unchanged from a new load; the last value holds letters beyond Latin-1 and a character
    // outside the Basic Multilingual Plane.
    const QString values[] = {"",
                              "plain",
                              "Please login https://example.org/ ",
                              "  both ends  ",
                              "\"quoted\"",
                              "\"",
                              "a=b=c",
                              "; not a comment",
                              "[not a section]",
                              u"b\u00F6b \u20AC \U0001F600"_qs};
    {
        IniFile ini(path());
        int i = 0;
        for (const QString& v : values) {
            ini.writeString("S", QStringLiteral("k%1").arg(i++), v);
        }
        ASSERT_TRUE(ini.save());
    }
    IniFile again(path());
    int i = 0;
    for (const QString& v : values) {
        EXPECT_EQ(again.readString("S", QStringLiteral("k%1").arg(i++), "?"), v);
    }
}

TEST_F(IniFileTest, LineBreakInValueCannotForgeKeys) {
    IniFile ini(path());
    // The value holds CR LF and text shaped like a section with a key; after a reload it must
    // still be the one key, and no new section may appear.
    ini.writeString("bob", "User-Agent", "x\r\n[admin]\r\nsession=FORGED");
    ASSERT_TRUE(ini.save());
    IniFile again(path());
    EXPECT_FALSE(again.hasSection("admin"));
    EXPECT_EQ(again.keys("bob"), QStringList{"User-Agent"});
}

TEST_F(IniFileTest, ReadsWindows1252AndUtf8WithMark) {
    // A lone 0xF6 is not UTF-8, so this file is read in Windows-1252; the second file starts with
    // a UTF-8 mark, which is dropped, and holds the two-byte UTF-8 form of the same letter.
    writeAll(path(), "[S]\nname=J\xF6rg\n");
    EXPECT_EQ(IniFile(path()).readString("S", "name", ""), u"J\u00F6rg"_qs);
    writeAll(path(), "\xEF\xBB\xBF[S]\nname=J\xC3\xB6rg\n");
    EXPECT_EQ(IniFile(path()).readString("s", "NAME", ""), u"J\u00F6rg"_qs);
}

TEST_F(IniFileTest, WritesUtf8WithoutMarkAndCrLf) {
    IniFile ini(path());
    ini.writeString("S", "name", u"J\u00F6rg"_qs);
    ASSERT_TRUE(ini.save());
    // No byte order mark is written, and the lines end with CRLF.
    EXPECT_EQ(readAll(path()), "[S]\r\nname=J\xC3\xB6rg\r\n");
}

TEST_F(IniFileTest, FirstOfRepeatedKeysAndSectionsCounts) {
    // The line before any section is dropped, a repeated key keeps its first value, and the later
    // [a] adds only its new key j to [A].
    writeAll(path(), "stray=1\n[A]\nk=first\nk=second\n[B]\nx=1\n[a]\nk=third\nj=2\n");
    IniFile ini(path());
    EXPECT_EQ(ini.readString("A", "k", ""), "first");
    EXPECT_EQ(ini.readString("A", "j", ""), "2");
    EXPECT_EQ(ini.sections(), QStringList({"A", "B"}));
    EXPECT_FALSE(ini.hasKey("", "stray"));
}

// Sections long enough to look for repeated keys through a set, and many sections, read as
// short ones do; erasing a section keeps every other one found.
TEST_F(IniFileTest, LongSectionsAndManySectionsReadLikeShortOnes) {
    // Forty keys, then a repeat in another case, one with blanks around the equals sign, and a
    // later [long] that adds one new key: 40 + 1 = 41 keys.
    QByteArray text = "[Long]\n";
    for (int i = 0; i < 40; ++i) {
        text += "k" + QByteArray::number(i) + "=v" + QByteArray::number(i) + "\n";
    }
    text += "K3=repeat\nk39 = again\n[long]\nk20=third\nextra=1\n";
    for (int i = 0; i < 2000; ++i) {
        text += "[S" + QByteArray::number(i) + "]\nv=" + QByteArray::number(i) + "\n";
    }
    // [s7] merges into [S7] among two thousand sections, adding only w.
    text += "[s7]\nv=late\nw=added\n";
    writeAll(path(), text);
    IniFile ini(path());
    EXPECT_EQ(ini.keys("LONG").size(), 41);
    EXPECT_EQ(ini.readString("long", "k3", ""), "v3");
    EXPECT_EQ(ini.readString("Long", "k39", ""), "v39");
    EXPECT_EQ(ini.readString("Long", "k20", ""), "v20");
    EXPECT_EQ(ini.readString("Long", "extra", ""), "1");
    // 2000 numbered sections plus [Long] make 2001.
    EXPECT_EQ(ini.sections().size(), 2001);
    EXPECT_EQ(ini.readString("S7", "v", ""), "7");
    EXPECT_EQ(ini.readString(" s7 ", "w", ""), "added");
    EXPECT_EQ(ini.values("s1999"), (QList<std::pair<QString, QString>>{{"v", "1999"}}));
    ini.eraseSection("S5");
    ini.eraseSection("long");
    EXPECT_FALSE(ini.hasSection("s5"));
    EXPECT_EQ(ini.readString("S1999", "v", ""), "1999");
    EXPECT_EQ(ini.readString("S6", "v", ""), "6");
    ini.writeString("S5", "v", "new");
    ini.writeString("S1999", "v", "changed");
    ASSERT_TRUE(ini.save());
    const IniFile again(path());
    // 2001 sections, less S5 and Long, plus S5 written again, make 2000, with S5 now last.
    EXPECT_EQ(again.sections().size(), 2000);
    EXPECT_EQ(again.sections().back(), "S5");
    EXPECT_EQ(again.readString("s5", "v", ""), "new");
    EXPECT_EQ(again.readString("s1999", "v", ""), "changed");
}

TEST_F(IniFileTest, EraseDeleteAndReloadDropUnsavedChanges) {
    IniFile ini(path());
    ini.writeString("A", "k", "1");
    ini.writeString("A", "j", "2");
    ini.writeString("B", "k", "3");
    // Both take names in any letter case.
    ini.deleteKey("a", "K");
    ini.eraseSection("b");
    EXPECT_EQ(ini.keys("A"), QStringList{"j"});
    EXPECT_FALSE(ini.hasSection("B"));
    ASSERT_TRUE(ini.save());
    ini.writeString("A", "j", "changed");
    // reload drops the unsaved change and reads the file as last saved.
    ini.reload();
    EXPECT_EQ(ini.readString("A", "j", ""), "2");
}

TEST_F(IniFileTest, OwnerOnlySaveIsMode0600AndStaysSo) {
    IniFile ini(path());
    ini.writeString("A", "k", "1");
    ASSERT_TRUE(ini.save(true));
    // Qt reports the running user's bits as well as the owner's, so owner-only mode shows as both
    // pairs.
    const auto ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                           QFileDevice::ReadUser | QFileDevice::WriteUser;
    EXPECT_EQ(QFile::permissions(path()), ownerOnly);
    ini.writeString("A", "k", "2");
    // A later save without the flag keeps the owner-only mode already set on the file.
    ASSERT_TRUE(ini.save(false));
    EXPECT_EQ(QFile::permissions(path()), ownerOnly);
}

// The temporary file's name is the target's plus a suffix; a target name at the length limit
// leaves no room for it, so the save fails before the old file is touched (this works even
// for root, for whom a read-only folder is no obstacle).
TEST_F(IniFileTest, FailedSaveLeavesOldFileAndReportsWhy) {
    // 250 letters plus ".ini" make a 254-character name.
    const QString longPath = m_dir.filePath(QString(250, u'k') + ".ini");
    writeAll(longPath, "[A]\r\nk=old\r\n");
    IniFile ini(longPath);
    ini.writeString("A", "k", "new");
    EXPECT_FALSE(ini.save(true));
    EXPECT_FALSE(ini.errorString().isEmpty());
    EXPECT_EQ(readAll(longPath), "[A]\r\nk=old\r\n");
    // Only the old file is there; no temporary file was left.
    EXPECT_EQ(QDir(m_dir.path()).entryList(QDir::Files).size(), 1);
}

TEST_F(IniFileTest, SaveIntoMissingFolderFails) {
    IniFile ini(m_dir.filePath("missing/Sessions.ini"));
    ini.writeString("A", "k", "v");
    EXPECT_FALSE(ini.save(true));
    // The save does not create the missing folder.
    EXPECT_FALSE(QFile::exists(m_dir.filePath("missing")));
}

}  // namespace

// A snapshot and its original part at the first change of either; the snapshot saves what it
// held when taken.
TEST_F(IniFileTest, SnapshotKeepsWhatItWasTakenFrom) {
    // After the snapshot is taken, changes to either object stay out of the other. Both keep the
    // same file name, and the snapshot's save writes exactly its own toBytes().
    IniFile ini(path());
    ini.writeString("alice", "lastUsedDate", "1");
    ini.writeString("bob", "lastUsedDate", "1");
    const std::unique_ptr<IniFile> copy = ini.snapshot();
    ini.writeString("alice", "lastUsedDate", "2");
    ini.eraseSection("bob");
    copy->writeString("carol", "session", "C");
    EXPECT_EQ(copy->readString("alice", "lastUsedDate", ""), "1");
    EXPECT_EQ(copy->sections(), QStringList({"alice", "bob", "carol"}));
    EXPECT_EQ(ini.sections(), QStringList{"alice"});
    EXPECT_EQ(ini.readString("alice", "lastUsedDate", ""), "2");
    EXPECT_EQ(copy->fileName(), ini.fileName());
    ASSERT_TRUE(copy->save(true));
    EXPECT_EQ(IniFile(path()).sections(), QStringList({"alice", "bob", "carol"}));
    EXPECT_EQ(copy->toBytes(), IniFile(path()).toBytes());
}
