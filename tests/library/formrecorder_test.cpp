/*
 * Checks recordFormData, which appends one line per posted field to a UTF-8 text file that begins
 * with a byte order mark. Each line holds the time as yyyyMMdd hhmmss, the name, a dot, the value,
 * an at sign and the address, and ends in CRLF. The tests pin how line ends and other control
 * characters in names and values are rewritten, and the owner-only permissions of a new file. They
 * also pin how a full file is moved into numbered older files and how an oversized record is
 * refused.
 */
#include "library/formrecorder.h"
#include "library/libraryerror.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace korvale::library;

namespace {

// Gives an empty array for a file that cannot be opened, so a missing file fails the comparison
// with any expected content instead of failing here.
QByteArray readAll(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Fixed time passed to every call, so each expected line starts with 20240131 142307.
const QDateTime kWhen(QDate(2024, 1, 31), QTime(14, 23, 7));

}  // namespace

TEST(FormRecorder, LineEndsInValuesBecomeBlanks) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("FormHandler.txt"));
    // CR and LF each turn into one blank, in the name as in the value: Ann\r\n becomes Ann
    // followed by two blanks, and a\rb\nc becomes a b c.
    recordFormData(file, QStringLiteral("Ann\r\n20240101 000000 X.Y@1.2.3.4"),
                   QStringLiteral("a\rb\nc"), QStringLiteral("127.0.0.1"), kWhen);
    EXPECT_EQ(readAll(file),
              "\xEF\xBB\xBF"
              "20240131 142307 Ann  20240101 000000 X.Y@1.2.3.4.a b c@127.0.0.1\r\n");
    EXPECT_EQ(QFile::permissions(file), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                            QFileDevice::ReadUser | QFileDevice::WriteUser);
}

// Other control characters and format characters are written escaped, so that reading the
// file in a terminal or an editor shows what was posted.
TEST(FormRecorder, ControlAndFormatCharactersAreWrittenEscaped) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("FormHandler.txt"));
    recordFormData(file, u"Ann\x1b[2J"_qs + QChar(u'\0') + u"x\u0085y"_qs, u"evil\u202Egpj.exe"_qs,
                   QStringLiteral("127.0.0.1"), kWhen);
    EXPECT_EQ(readAll(file),
              "\xEF\xBB\xBF"
              "20240131 142307 Ann\\x1b[2J\\x00x\\x85y.evil\\u202egpj.exe@127.0.0.1\r\n");
}

// Records of 32 bytes in files of at most 100: three to a file, three older files kept.
TEST(FormRecorder, StartsAfreshAtItsSizeKeepingThreeOlderFiles) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("FormHandler.txt"));
    constexpr qint64 kMax = 100;
    // Each record is 32 bytes: 8+1+6+1 for the time, 3 for the name, 2 for .x, 9 for the address
    // and 2 for CRLF. With the 3-byte mark a file holds 3 + 3*32 = 99 bytes, and a fourth record
    // would make 131. So records 0-2, 3-5, 6-8, 9-11 and 12-13 fill five files, and the oldest,
    // 0-2, is dropped.
    for (int i = 0; i < 14; ++i) {
        recordFormData(file, QStringLiteral("R%1").arg(i, 2, 10, QLatin1Char('0')),
                       QStringLiteral("x"), QStringLiteral("10.0.0.1"), kWhen, kMax);
    }
    const auto record = [](int i) {
        return "20240131 142307 R" + QByteArray::number(i).rightJustified(2, '0') +
               ".x@10.0.0.1\r\n";
    };
    const struct {
        QString ending;
        int first;
        int count;
    } files[] = {{{}, 12, 2},
                 {QStringLiteral(".1"), 9, 3},
                 {QStringLiteral(".2"), 6, 3},
                 {QStringLiteral(".3"), 3, 3}};
    for (const auto& f : files) {
        QByteArray expected = "\xEF\xBB\xBF";
        for (int i = f.first; i < f.first + f.count; ++i) {
            expected += record(i);
        }
        EXPECT_EQ(readAll(file + f.ending), expected) << f.ending.toStdString();
    }
    EXPECT_FALSE(QFile::exists(file + QStringLiteral(".4")));

    // A record that no file of that size could hold is refused.
    EXPECT_THROW(recordFormData(file, QString(100, QLatin1Char('a')), QStringLiteral("x"),
                                QStringLiteral("10.0.0.1"), kWhen, kMax),
                 LibraryError);
    // The refused record leaves the current file as it was: the mark plus records 12 and 13.
    EXPECT_EQ(readAll(file).size(), 3 + 2 * 32);
}
