/*
 * Escapes text for HTML pages. appendHtmlEscaped and the two htmlEscape forms work byte by byte on
 * UTF-8, replacing the five characters that have a meaning in markup. htmlEscapeShown also makes
 * blanks, tabs and line breaks show as typed, and writes each character above 159 as an entity.
 */
#include "platform/text/html.h"

#include <QList>

namespace korvale {

void appendHtmlEscaped(QByteArray& out, QByteArrayView utf8) {
    // Every byte of a multi-byte UTF-8 sequence is 0x80 or above, so none of them matches a case
    // below and all pass unchanged.
    for (char c : utf8) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            case '\'':
                out.append("&#39;");
                break;
            default:
                out.append(c);
        }
    }
}

QByteArray htmlEscape(QByteArrayView utf8) {
    QByteArray out;
    // The result is at least as long as the input, so reserving this much spares the first
    // regrowths.
    out.reserve(utf8.size());
    appendHtmlEscaped(out, utf8);
    return out;
}

QByteArray htmlEscape(const QString& text) {
    // The temporary UTF-8 array lives until the end of this full expression, which lasts past the
    // call that reads it.
    return htmlEscape(QByteArrayView(text.toUtf8()));
}

}  // namespace korvale

namespace korvale {

namespace {

// HTML 4 entity names of the characters 160 to 255.
constexpr const char* kLatin1Entities[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",
    "copy",   "ordf",   "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn",
    "sup2",   "sup3",   "acute",  "micro",  "para",   "middot", "cedil",  "sup1",   "ordm",
    "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave", "Aacute", "Acirc",  "Atilde",
    "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",   "Igrave",
    "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde",
    "Ouml",   "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",
    "szlig",  "agrave", "aacute", "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil",
    "egrave", "eacute", "ecirc",  "euml",   "igrave", "iacute", "icirc",  "iuml",   "eth",
    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide", "oslash", "ugrave",
    "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

}  // namespace

QByteArray htmlEscapeShown(const QString& text) {
    QByteArray out;
    out.reserve(text.size());
    // Only the first blank of a run stays a plain space, so HTML does not fold the run: "a   b"
    // becomes "a &nbsp;&nbsp;b". A tab does not count as a blank here, so it ends a run.
    bool afterBlank = false;
    for (const char32_t c : text.toUcs4()) {
        const bool blank = c == U' ';
        if (blank) {
            out.append(afterBlank ? "&nbsp;" : " ");
        } else if (c == U'\t') {
            out.append("&nbsp;");
        } else if (c == U'\n') {
            // The line end is kept in the source text, and the <BR> makes it show on the page.
            out.append("\n<BR>");
        } else if (c == U'"') {
            out.append("&#34;");
        } else if (c == U'&') {
            out.append("&amp;");
        } else if (c == U'\'') {
            out.append("&#39;");
        } else if (c == U'<') {
            out.append("&lt;");
        } else if (c == U'>') {
            out.append("&gt;");
        } else if (c >= 160 && c <= 255) {
            // The table starts at 160, so c - 160 picks the name: 233 gives "eacute".
            out.append('&').append(kLatin1Entities[c - 160]).append(';');
        } else if (c > 255) {
            // Characters above 255 become decimal references; for example, U+20AC is written as
            // "&#8364;".
            out.append("&#").append(QByteArray::number(static_cast<uint>(c))).append(';');
        } else if (c >= 128) {
            const char32_t one[] = {c};
            out.append(QString::fromUcs4(one, 1).toUtf8());  // control characters 128 to 159
        } else {
            out.append(static_cast<char>(c));
        }
        afterBlank = blank;
    }
    return out;
}

}  // namespace korvale
