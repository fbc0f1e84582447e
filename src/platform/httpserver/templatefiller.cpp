#include "platform/httpserver/templatefiller.h"

namespace korvale::httpserver {

namespace {

constexpr QByteArrayView kRowsTag = "TABLE_ROWS";
constexpr QByteArrayView kRowsEndTag = "/TABLE_ROWS";

struct Tag {
    qsizetype begin = -1;     // the '<'
    qsizetype end = -1;       // just past the '>'
    QByteArray name;          // upper case
    bool slashFirst = false;  // written "</#name>"
};

// The next tag at or after `from`; begin is -1 when there is none. `withEndForm` also finds
// the "</#" form, which only closes a row block.
Tag nextTag(QByteArrayView text, qsizetype from, bool withEndForm) {
    Tag tag;
    for (qsizetype i = text.indexOf('<', from); i >= 0; i = text.indexOf('<', i + 1)) {
        qsizetype nameStart;
        if (i + 1 < text.size() && text[i + 1] == '#') {
            nameStart = i + 2;
        } else if (withEndForm && i + 2 < text.size() && text[i + 1] == '/' && text[i + 2] == '#') {
            nameStart = i + 3;
            tag.slashFirst = true;
        } else {
            continue;
        }
        qsizetype nameEnd = nameStart;
        while (nameEnd < text.size() && text[nameEnd] != '>' && text[nameEnd] != ' ' &&
               text[nameEnd] != '\t') {
            ++nameEnd;
        }
        const qsizetype close = text.indexOf('>', nameEnd);
        if (close < 0) {
            return Tag{};
        }
        tag.begin = i;
        tag.end = close + 1;
        tag.name = text.sliced(nameStart, nameEnd - nameStart).toByteArray().toUpper();
        return tag;
    }
    return tag;
}

// Just past the end tag matching the row block opened before `from`; the text end when the
// block is never closed.
qsizetype skipRowBlock(QByteArrayView text, qsizetype from) {
    int depth = 1;
    while (true) {
        const Tag tag = nextTag(text, from, true);
        if (tag.begin < 0) {
            return text.size();
        }
        from = tag.end;
        if (!tag.slashFirst && tag.name == kRowsTag) {
            ++depth;
        } else if ((tag.slashFirst && tag.name == kRowsTag) ||
                   (!tag.slashFirst && tag.name == kRowsEndTag)) {
            if (--depth == 0) {
                return from;
            }
        }
    }
}

}  // namespace

QByteArray fillTemplate(QByteArrayView text, const TemplateTags& tags) {
    std::vector<QByteArray> upperNames;
    upperNames.reserve(tags.size());
    for (const auto& tag : tags) {
        upperNames.push_back(tag.first.toUpper());
    }
    QByteArray out;
    out.reserve(text.size());
    qsizetype pos = 0;
    while (pos < text.size()) {
        const Tag tag = nextTag(text, pos, false);
        if (tag.begin < 0) {
            break;
        }
        out.append(text.sliced(pos, tag.begin - pos));
        if (tag.name == kRowsTag) {
            pos = skipRowBlock(text, tag.end);
            continue;
        }
        for (size_t i = 0; i < upperNames.size(); ++i) {
            if (upperNames[i] == tag.name) {
                out.append(tags[i].second);
                break;
            }
        }
        pos = tag.end;
    }
    out.append(text.sliced(pos));
    return out;
}

}  // namespace korvale::httpserver
