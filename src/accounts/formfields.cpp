#include "accounts/formfields.h"

#include "platform/text/textcodec.h"
#include "platform/text/urltext.h"

#include <optional>

namespace korvale::accounts {

namespace {

bool nameMatches(QByteArrayView raw, const QString& name) {
    if (raw.size() != name.size()) {
        return false;
    }
    for (qsizetype i = 0; i < raw.size(); ++i) {
        const char16_t want = name[i].toLower().unicode();
        const auto have = static_cast<unsigned char>(raw[i]);
        const char16_t haveLower = (have >= 'A' && have <= 'Z') ? have + ('a' - 'A') : have;
        if (want != haveLower) {
            return false;
        }
    }
    return true;
}

std::optional<QByteArrayView> findRawValue(QByteArrayView body, const QString& name) {
    if (const qsizetype nul = body.indexOf('\0'); nul >= 0) {
        body = body.first(nul);
    }
    qsizetype pos = 0;
    while (pos <= body.size()) {
        qsizetype end = body.indexOf('&', pos);
        if (end < 0) {
            end = body.size();
        }
        const QByteArrayView pair = body.sliced(pos, end - pos);
        const qsizetype eq = pair.indexOf('=');
        const QByteArrayView pairName = eq >= 0 ? pair.first(eq) : pair;
        if (nameMatches(pairName, name)) {
            return eq >= 0 ? pair.sliced(eq + 1) : QByteArrayView();
        }
        pos = end + 1;
    }
    return std::nullopt;
}

}  // namespace

QString formField(QByteArrayView body, const QString& name) {
    const auto raw = findRawValue(body, name);
    if (!raw) {
        return {};
    }
    return decodeUtf8OrWindows1252(percentDecode(*raw, IncompleteEscape::EndsText));
}

bool hasFormField(QByteArrayView body, const QString& name) {
    return findRawValue(body, name).has_value();
}

}  // namespace korvale::accounts
