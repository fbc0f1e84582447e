/*
 * Holds an INI-style file in memory as an ordered list of sections of key/value entries. A hash
 * maps each folded section name to the first section of that name, so lookups do not scan the
 * sections. reload reads and decodes the file and parse rebuilds both structures; writes change
 * only memory until save, which serializes with CRLF line ends and replaces the file through
 * writeFileAtomically. Names compare trimmed and case-insensitively, and a section or key repeated
 * in the file keeps its first occurrence. Anything that removes or reorders sections must rebuild
 * the index, because it stores positions.
 */
#include "platform/inifile/inifile.h"

#include "platform/inifile/atomicfile.h"
#include "platform/text/textcodec.h"

#include <QFile>
#include <QHash>
#include <QSet>

#include <optional>
#include <utility>

namespace korvale::inifile {

namespace {

constexpr QChar kQuote = u'"';
constexpr QLatin1StringView kLineEnd("\r\n");

struct Entry {
    QString key;
    QString value;
};

struct Section {
    QString name;
    QList<Entry> entries;
};

// Names are stored trimmed, so a name with blanks at its ends must still find itself.
bool sameName(const QString& a, const QString& b) {
    // For example, " Main" and "main " compare equal.
    return QStringView(a).trimmed().compare(QStringView(b).trimmed(), Qt::CaseInsensitive) == 0;
}

// The form under which names are indexed: trimmed, case-folded (as sameName compares).
QString nameKey(QStringView name) {
    // Case folding agrees with the Qt::CaseInsensitive comparison in sameName, so the index and
    // the linear scans find the same names.
    return name.trimmed().toString().toCaseFolded();
}

// Sections with more keys than this find repeated keys through a set while the file is read.
constexpr qsizetype kLinearKeyScan = 16;

// A line break cannot live inside a profile-file line; it would start a forged key or section.
QString oneLine(QString text) {
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Values are trimmed when read, so blanks at either end (and a value that is itself wrapped in
// quotes) survive a round trip only inside a pair of quotes.
QString quotedIfNeeded(const QString& value) {
    // For example, " a" is written as "\" a\"", and a value that is itself "\"x\"" is written with
    // one more pair of quotes, which unquoted strips back off.
    const bool edgeBlank = !value.isEmpty() && (value.front().isSpace() || value.back().isSpace());
    const bool wrapped = value.size() >= 2 && value.front() == kQuote && value.back() == kQuote;
    return (edgeBlank || wrapped) ? kQuote + value + kQuote : value;
}

QString unquoted(QStringView raw) {
    QStringView value = raw.trimmed();
    // Only one outer pair is removed; a quote at just one end stays.
    if (value.size() >= 2 && value.front() == kQuote && value.back() == kQuote) {
        value = value.sliced(1, value.size() - 2);
    }
    return value.toString();
}

std::optional<int> parseInteger(QStringView text) {
    bool ok = false;
    if (text.startsWith(u"0x", Qt::CaseInsensitive)) {
        const QStringView digits = text.sliced(2);
        // Up to eight digits, taken as the 32-bit pattern (0xFFFFFFFF is -1).
        if (digits.isEmpty() || digits.size() > 8 || digits.front() == u'+' ||
            digits.front() == u'-') {
            return std::nullopt;
        }
        const uint value = digits.toUInt(&ok, 16);
        // For example, "0x80000000" reads as -2147483648.
        return ok ? std::optional<int>(static_cast<int>(value)) : std::nullopt;
    }
    // A decimal value out of int range fails, and the caller falls back to its default.
    const int value = text.toInt(&ok, 10);
    return ok ? std::optional<int>(value) : std::nullopt;
}

}  // namespace

struct IniFile::Private {
    QString fileName;
    QList<Section> sections;
    // Section name key -> index of the first section of that name; reading and every lookup
    // stay linear in the file however many sections it holds.
    QHash<QString, qsizetype> index;
    QString error;

    const Section* findSection(const QString& name) const {
        const auto it = index.constFind(nameKey(name));
        // The index stores positions in `sections`, so it must be rebuilt whenever the list is
        // reordered or shortened.
        return it == index.cend() ? nullptr : &sections.at(it.value());
    }
    Section* findSection(const QString& name) {
        const auto it = index.constFind(nameKey(name));
        return it == index.cend() ? nullptr : &sections[it.value()];
    }
    const Entry* findEntry(const QString& section, const QString& key) const {
        const Section* s = findSection(section);
        if (!s) {
            return nullptr;
        }
        for (const Entry& e : s->entries) {
            if (sameName(e.key, key)) {
                return &e;
            }
        }
        return nullptr;
    }
    Section& addSection(QString name) {
        const QString key = nameKey(name);
        // A later section with an existing name is appended but not indexed, so lookups keep
        // finding the first one.
        if (!index.contains(key)) {
            index.insert(key, sections.size());
        }
        sections.append(Section{std::move(name), {}});
        // The reference points into `sections` and is invalidated by the next append.
        return sections.back();
    }
    void rebuildIndex() {
        index.clear();
        for (qsizetype i = 0; i < sections.size(); ++i) {
            const QString key = nameKey(sections[i].name);
            if (!index.contains(key)) {
                index.insert(key, i);  // the first section of a name is the one readers see
            }
        }
    }

    void parse(const QString& text);
    QByteArray serialize() const;
};

void IniFile::Private::parse(const QString& text) {
    sections.clear();
    index.clear();
    qsizetype current = -1;
    // Keys of the sections too long for a linear look for repeats, by section index.
    QSet<std::pair<qsizetype, QString>> longSectionKeys;
    qsizetype pos = 0;
    while (pos < text.size()) {
        qsizetype end = pos;
        while (end < text.size() && text[end] != u'\r' && text[end] != u'\n') {
            ++end;
        }
        const QStringView line = QStringView(text).sliced(pos, end - pos).trimmed();
        pos = end;
        // "\r\n", a lone "\r" and a lone "\n" each end exactly one line.
        if (pos < text.size() && text[pos] == u'\r') {
            ++pos;
        }
        if (pos < text.size() && text[pos] == u'\n') {
            ++pos;
        }
        // Lines starting with ';' are comments; parse drops them, so a later save does not write
        // them back.
        if (line.isEmpty() || line.front() == u';') {
            continue;
        }
        if (line.front() == u'[' && line.back() == u']') {
            const QString name = line.sliced(1, line.size() - 2).trimmed().toString();
            // A repeated section adds to the first one, which is the one readers see.
            const auto found = index.constFind(nameKey(name));
            if (found != index.cend()) {
                current = found.value();
            } else {
                current = sections.size();
                addSection(name);
            }
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        // Keys before the first section and lines without '=' are ignored.
        if (current < 0 || eq < 0) {
            continue;
        }
        // Splits at the first '=', so a value may itself contain '='.
        const QString key = line.first(eq).trimmed().toString();
        QList<Entry>& entries = sections[current].entries;
        bool seen = false;
        if (entries.size() < kLinearKeyScan) {
            for (const Entry& e : entries) {
                seen = seen || sameName(e.key, key);
            }
        } else {
            // When a section reaches sixteen entries, its keys are loaded into the set once. The
            // check on the first key skips reloading when a duplicate key leaves the size at
            // sixteen for the next line.
            if (entries.size() == kLinearKeyScan &&
                !longSectionKeys.contains({current, nameKey(entries.front().key)})) {
                for (const Entry& e : entries) {
                    longSectionKeys.insert({current, nameKey(e.key)});
                }
            }
            seen = longSectionKeys.contains({current, nameKey(key)});
        }
        if (!seen) {
            // Once a section uses the set, every new key goes into it, so the set stays complete.
            if (entries.size() >= kLinearKeyScan) {
                longSectionKeys.insert({current, nameKey(key)});
            }
            entries.append(Entry{key, unquoted(line.sliced(eq + 1))});
        }
    }
}

QByteArray IniFile::Private::serialize() const {
    // Sized first and appended piece by piece: session files run to many megabytes.
    qsizetype length = 0;
    for (const Section& s : sections) {
        // Six covers the brackets, the line end and the line break before the section. Five covers
        // '=', the line end and two possible quotes.
        length += s.name.size() + 6;
        for (const Entry& e : s.entries) {
            length += e.key.size() + e.value.size() + 5;
        }
    }
    QString text;
    text.reserve(length);
    for (const Section& s : sections) {
        // A blank line separates sections; none comes before the first.
        if (!text.isEmpty()) {
            text.append(kLineEnd);
        }
        text.append(u'[').append(s.name).append(u']').append(kLineEnd);
        for (const Entry& e : s.entries) {
            text.append(e.key).append(u'=').append(quotedIfNeeded(e.value)).append(kLineEnd);
        }
    }
    // Written as UTF-8, whatever encoding the file was read in.
    return text.toUtf8();
}

IniFile::IniFile(QString fileName) : m_d(std::make_unique<Private>()) {
    m_d->fileName = std::move(fileName);
    // Loads at once; a missing file gives an empty file with no error.
    reload();
}

IniFile::IniFile(std::unique_ptr<Private> d) : m_d(std::move(d)) {}

IniFile::~IniFile() = default;

std::unique_ptr<IniFile> IniFile::snapshot() const {
    // Copies the whole Private, so later changes to either object do not reach the other.
    return std::unique_ptr<IniFile>(new IniFile(std::make_unique<Private>(*m_d)));
}

const QString& IniFile::fileName() const {
    return m_d->fileName;
}

void IniFile::reload() {
    // Cleared first, so a file that vanished or cannot be opened reads as empty; an unreadable one
    // leaves its reason in `error`.
    m_d->sections.clear();
    m_d->index.clear();
    QFile file(m_d->fileName);
    if (!file.exists()) {
        return;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        m_d->error = file.errorString();
        return;
    }
    m_d->parse(korvale::decodeTextFile(file.readAll()));
}

QString IniFile::readString(const QString& section, const QString& key, const QString& def) const {
    const Entry* e = m_d->findEntry(section, key);
    return e ? e->value : def;
}

int IniFile::readInteger(const QString& section, const QString& key, int def) const {
    const Entry* e = m_d->findEntry(section, key);
    if (!e) {
        return def;
    }
    return parseInteger(e->value).value_or(def);
}

bool IniFile::readBool(const QString& section, const QString& key, bool def) const {
    // Only the low byte counts: 1 reads true and 256 false, and an unparsable value gives `def`.
    return (readInteger(section, key, def ? 1 : 0) & 0xFF) != 0;
}

bool IniFile::hasKey(const QString& section, const QString& key) const {
    return m_d->findEntry(section, key) != nullptr;
}

bool IniFile::hasSection(const QString& section) const {
    return m_d->findSection(section) != nullptr;
}

QStringList IniFile::sections() const {
    QStringList names;
    for (const Section& s : m_d->sections) {
        names.append(s.name);
    }
    return names;
}

QStringList IniFile::keys(const QString& section) const {
    QStringList names;
    if (const Section* s = m_d->findSection(section)) {
        for (const Entry& e : s->entries) {
            names.append(e.key);
        }
    }
    return names;
}

QList<std::pair<QString, QString>> IniFile::values(const QString& section) const {
    QList<std::pair<QString, QString>> pairs;
    if (const Section* s = m_d->findSection(section)) {
        pairs.reserve(s->entries.size());
        for (const Entry& e : s->entries) {
            pairs.append({e.key, e.value});
        }
    }
    return pairs;
}

void IniFile::writeString(const QString& section, const QString& key, const QString& value) {
    Section* s = m_d->findSection(section);
    if (!s) {
        // The new name is made one line and trimmed, as parse stores names.
        s = &m_d->addSection(oneLine(section).trimmed());
    }
    // Line breaks become blanks, so the value cannot begin a forged line in the file.
    const QString storedValue = oneLine(value);
    for (Entry& e : s->entries) {
        if (sameName(e.key, key)) {
            e.value = storedValue;
            return;
        }
    }
    s->entries.append(Entry{oneLine(key).trimmed(), storedValue});
}

void IniFile::writeInteger(const QString& section, const QString& key, int value) {
    writeString(section, key, QString::number(value));
}

void IniFile::writeBool(const QString& section, const QString& key, bool value) {
    writeString(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::eraseSection(const QString& section) {
    // Removes every section of that name, not only the first, then rebuilds the index because the
    // positions shifted.
    if (m_d->sections.removeIf([&](const Section& s) { return sameName(s.name, section); }) > 0) {
        m_d->rebuildIndex();
    }
}

qsizetype IniFile::keepSections(const std::function<bool(const QString& section)>& keep) {
    QList<Section> kept;
    for (Section& s : m_d->sections) {
        if (keep(s.name)) {
            kept.append(std::move(s));
        }
    }
    const qsizetype dropped = m_d->sections.size() - kept.size();
    m_d->sections = std::move(kept);  // the memory of the dropped sections goes too
    // Every section may have moved, so the index is rebuilt even when nothing was dropped.
    m_d->rebuildIndex();
    return dropped;
}

void IniFile::deleteKey(const QString& section, const QString& key) {
    if (Section* s = m_d->findSection(section)) {
        // Removes every entry with that key in the first section of that name.
        s->entries.removeIf([&](const Entry& e) { return sameName(e.key, key); });
    }
}

QByteArray IniFile::toBytes() const {
    return m_d->serialize();
}

bool IniFile::save(bool ownerOnly) {
    // Cleared first, so after a failure it tells only of this save.
    m_d->error.clear();
    return writeFileAtomically(m_d->fileName, m_d->serialize(), ownerOnly, &m_d->error);
}

QString IniFile::errorString() const {
    return m_d->error;
}

}  // namespace korvale::inifile
