#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <utility>

namespace korvale::inifile {

// A profile (ini) file held in memory. Section and key names are compared ignoring letter
// case; order of sections and keys is kept as read or as first written.
//
// Reading: UTF-8 when a byte-order mark says so or when the bytes are valid UTF-8, otherwise
// Windows-1252 (files made on Windows). Writing: UTF-8 without a byte-order mark, CR LF line
// ends, through a temporary file in the same folder that is flushed and renamed over the old
// one, so a crash never leaves a half-written file. Owner-only files stay owner-only.
//
// Values are trimmed when read, and one pair of double quotes around a value is removed; the
// writer quotes a value that starts or ends with a blank or is itself quoted, so every value
// reads back as written. A line break inside a name or value is written as a blank. Lines
// starting with ';' are comments (not kept on rewrite); key lines before the first section are
// ignored; of repeated keys the first counts, and a repeated section adds to the first.
// Reading takes time linear in the file's size, and a section is found without a search.
class IniFile {
public:
    // Loads `fileName` if it exists; a missing file is an empty one.
    explicit IniFile(QString fileName);
    ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    const QString& fileName() const;

    // Reads the file again, dropping unsaved changes.
    void reload();

    QString readString(const QString& section, const QString& key, const QString& def) const;
    // Decimal, or hexadecimal after "0x"; `def` when absent or not a number.
    int readInteger(const QString& section, const QString& key, int def) const;
    // "1"/"0" style switches: on when the integer's low 8 bits are not zero.
    bool readBool(const QString& section, const QString& key, bool def) const;
    bool hasKey(const QString& section, const QString& key) const;
    bool hasSection(const QString& section) const;
    QStringList sections() const;
    QStringList keys(const QString& section) const;
    // The section's keys with their values, in file order.
    QList<std::pair<QString, QString>> values(const QString& section) const;

    void writeString(const QString& section, const QString& key, const QString& value);
    void writeInteger(const QString& section, const QString& key, int value);
    void writeBool(const QString& section, const QString& key, bool value);  // 1 or 0
    void eraseSection(const QString& section);
    // Keeps the sections `keep` says yes to, asking once for each in file order, and drops the
    // rest; returns how many were dropped. Linear in the number of sections.
    qsizetype keepSections(const std::function<bool(const QString& section)>& keep);
    void deleteKey(const QString& section, const QString& key);

    // Writes the file atomically (mode 0600 when `ownerOnly`). Returns false and sets
    // errorString() when that fails; the old file is then left as it was.
    bool save(bool ownerOnly = false);
    QString errorString() const;
    // The bytes save() would write.
    QByteArray toBytes() const;
    // A copy that shares the contents until one of the two changes, so taking it costs next
    // to nothing; it may be read (and saved) on another thread while this one changes.
    std::unique_ptr<IniFile> snapshot() const;

private:
    struct Private;
    explicit IniFile(std::unique_ptr<Private> d);
    std::unique_ptr<Private> m_d;
};

}  // namespace korvale::inifile
