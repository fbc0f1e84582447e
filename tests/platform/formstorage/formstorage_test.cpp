/*
 * Tests FormStorage, which saves named component properties from a property bag into one INI
 * section and restores them. Each key is the property name with its dot turned into an underscore,
 * and the property's suffix picks its kind: booleans are written TRUE/FALSE, line lists as JSON
 * arrays, and text as it stands. Fixture tests work on a Korvale.ini in their own temporary
 * directory: they write raw bytes to test reading and compare file bytes to test writing.
 */
#include "platform/formstorage/formstorage.h"
#include "platform/inifile/inifile.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::formstorage;
using korvale::inifile::IniFile;

namespace {

// Expected in the file in this order, one key per property.
const QStringList kMainWindowProperties = {"DirListCheckBox.Checked", "PortEdit.Text",
                                           "ClientCountLabel.Caption", "DisplayMemo.Lines"};

// Body lines with an empty line, a trailing blank, quotes, a backslash, a letter beyond ASCII, a
// tab and a placeholder token, all of which must survive storage.
const QStringList kMailBody = {"Korvale auto generated message.",
                               "",
                               "Please login https://example.org/ ",
                               "  indented, \"quoted\", back\\slash",
                               u"b\u00F6b \t tab"_qs,
                               "%FilesList%"};

class FormStorageTest : public ::testing::Test {
protected:
    QTemporaryDir m_dir;
    QString path() const { return m_dir.filePath("Korvale.ini"); }
    // EXPECT rather than ASSERT because gtest's ASSERT cannot be used in a function returning a
    // value; a failed open gives empty bytes.
    QByteArray fileBytes() const {
        QFile f(path());
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return f.readAll();
    }
    void writeFile(const QByteArray& bytes) {
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
};

// The kind comes from the suffix after the dot: Checked gives Boolean, Lines gives Lines, Text
// gives Text.
TEST(StoredPropertyKind, FollowsThePropertyName) {
    EXPECT_EQ(StoredProperty::fromName("DirListCheckBox.Checked").kind, PropertyKind::Boolean);
    EXPECT_EQ(StoredProperty::fromName("smtpMailBody.Lines").kind, PropertyKind::Lines);
    EXPECT_EQ(StoredProperty::fromName("CloudName.Text").kind, PropertyKind::Text);
    EXPECT_EQ(FormStorage::keyFor("CloudName.Text"), "CloudName_Text");
}

// Expects CR LF line ends, keys in the order of the property list, TRUE for a boolean and a
// compact JSON array for lines.
TEST_F(FormStorageTest, WritesComponentPropertyKeysAndTrueFalse) {
    MapPropertyBag bag;
    bag.setProperty("DirListCheckBox.Checked", true);
    bag.setProperty("PortEdit.Text", QString("9021"));
    bag.setProperty("ClientCountLabel.Caption", QString("0"));
    bag.setProperty("DisplayMemo.Lines", QStringList{"a", "b"});
    const FormStorage storage("WebServForm", kMainWindowProperties);
    ASSERT_TRUE(storage.storeToFile(bag, path(), true));
    EXPECT_EQ(fileBytes(),
              "[WebServForm]\r\nDirListCheckBox_Checked=TRUE\r\nPortEdit_Text=9021\r\n"
              "ClientCountLabel_Caption=0\r\nDisplayMemo_Lines=[\"a\",\"b\"]\r\n");
    // Neither group nor others may read the stored file.
    EXPECT_EQ(QFile::permissions(path()) & (QFileDevice::ReadOther | QFileDevice::ReadGroup), 0);
}

TEST_F(FormStorageTest, LinesRoundTripExactly) {
    // Includes an empty list, one empty line, two empty lines, a line that itself looks like a
    // JSON array, and an embedded CR LF; each must come back identical.
    const QList<QStringList> cases = {kMailBody, {}, {""}, {"", ""}, {"[\"x\"]"}, {"a\r\nb"}};
    const FormStorage storage("frmProperties", QStringList{"smtpMailBody.Lines"});
    for (const QStringList& lines : cases) {
        MapPropertyBag out;
        out.setProperty("smtpMailBody.Lines", lines);
        ASSERT_TRUE(storage.storeToFile(out, path(), true));
        MapPropertyBag in;
        storage.restoreFromFile(in, path());
        EXPECT_EQ(std::get<QStringList>(in.property("smtpMailBody.Lines")), lines)
            << lines.join('|').toStdString();
    }
}

TEST_F(FormStorageTest, TextWithEdgeBlanksRoundTrips) {
    const FormStorage storage("frmProperties", QStringList{"smtpSubject.Text"});
    MapPropertyBag out;
    out.setProperty("smtpSubject.Text", QString(" Korvale: new files "));
    // Stored with false as the third argument; the blanks at both ends must still come back.
    ASSERT_TRUE(storage.storeToFile(out, path(), false));
    MapPropertyBag in;
    storage.restoreFromFile(in, path());
    EXPECT_EQ(std::get<QString>(in.property("smtpSubject.Text")), " Korvale: new files ");
}

// Only the words true/false, yes/no and y/n, in any case, set the property; "1", other words and
// an empty value leave it unset.
TEST_F(FormStorageTest, BooleanWordsAreReadIgnoringCase) {
    struct {
        const char* text;
        bool expectedSet;
        bool expected;
    } const cases[] = {{"TRUE", true, true},   {"yes", true, true},     {"Y", true, true},
                       {"false", true, false}, {"No", true, false},     {"n", true, false},
                       {"1", false, false},    {"maybe", false, false}, {"", false, false}};
    const FormStorage storage("WebServForm", QStringList{"DirListCheckBox.Checked"});
    for (const auto& c : cases) {
        writeFile(QByteArray("[WebServForm]\nDirListCheckBox_Checked=") + c.text + "\n");
        MapPropertyBag bag;
        storage.restoreFromFile(bag, path());
        // ASSERT stops the case before std::get reads a property that was never set.
        ASSERT_EQ(bag.contains("DirListCheckBox.Checked"), c.expectedSet) << c.text;
        if (c.expectedSet) {
            EXPECT_EQ(std::get<bool>(bag.property("DirListCheckBox.Checked")), c.expected);
        }
    }
}

// The section name and key are matched ignoring case, a property missing from the file keeps its
// current value, and storing again leaves the other section, [Config], in place.
TEST_F(FormStorageTest, MissingKeyLeavesCurrentValueAndOtherSectionsSurvive) {
    writeFile("[Config]\r\nPort=9021\r\n[frmProperties]\r\ncloudname_text=My Cloud\r\n");
    const FormStorage storage("FRMPROPERTIES", QStringList{"CloudName.Text", "DocDirEdit.Text"});
    MapPropertyBag bag;
    bag.setProperty("DocDirEdit.Text", QString("/srv/www"));
    storage.restoreFromFile(bag, path());
    EXPECT_EQ(std::get<QString>(bag.property("CloudName.Text")), "My Cloud");
    EXPECT_EQ(std::get<QString>(bag.property("DocDirEdit.Text")), "/srv/www");

    ASSERT_TRUE(storage.storeToFile(bag, path(), true));
    const IniFile ini(path());
    EXPECT_EQ(ini.readString("Config", "Port", ""), "9021");
    EXPECT_EQ(ini.readString("frmProperties", "DocDirEdit_Text", ""), "/srv/www");
}

// A hand-written value that is not a JSON array becomes a single line holding the text.
TEST_F(FormStorageTest, NonArrayLinesValueIsOneLine) {
    writeFile("[S]\nsmtpMailBody_Lines=written by hand\n");
    MapPropertyBag bag;
    FormStorage("S", QStringList{"smtpMailBody.Lines"}).restoreFromFile(bag, path());
    EXPECT_EQ(std::get<QStringList>(bag.property("smtpMailBody.Lines")),
              QStringList{"written by hand"});
}

}  // namespace
