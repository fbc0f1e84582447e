// libFuzzer target for the readers of the Authorization header and the NTLM messages, and the
// authenticator behind them. Also built into an ordinary test that replays the corpus.
#include "platform/httpserver/authenticator.h"
#include "platform/httpserver/authheader.h"
#include "platform/httpserver/ntlmmessage.h"
#include "platform/httpserver/request.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::httpserver;

namespace {

Authenticator& authenticator() {
    static Authenticator auth(
        AuthHooks{[](const Request&, AuthState& s) {
                      s.types = AuthScheme::Basic | AuthScheme::Digest | AuthScheme::Ntlm;
                      s.realm = QStringLiteral("Fuzz");
                  },
                  [](const Request&, const AuthState&) { return QStringLiteral("frond"); },
                  [](const Request&, const AuthState&, bool) {},
                  [](const Request&, const AuthState&) { return true; },
                  [](const QString&, const QString&) -> std::optional<QString> {
                      return QStringLiteral("frond");
                  },
                  [](const Request&, const AuthState&) { return true; }});
    return auth;
}

// Any answer refusing a request is a 401 with at least one challenge.
void checkRefusal(const std::optional<Answer>& answer) {
    if (!answer) {
        return;
    }
    const auto* text = std::get_if<TextAnswer>(&*answer);
    check(text && text->status.startsWith("401") && text->header.startsWith("WWW-Authenticate: "));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));

    // The header value as it comes.
    if (const auto value = splitAuthorization(bytes)) {
        check(value->credentials.size() <= bytes.size());
        if (const auto basic = parseBasic(value->credentials)) {
            check(!basic->userName.contains(':'));
        }
        if (const auto digest = parseDigest(value->credentials)) {
            // Fields are pieces of the value (a quoted one may be empty: nonce="").
            check(digest->userName.size() <= bytes.size() && digest->nonce.size() <= bytes.size() &&
                  digest->response.size() <= bytes.size());
        }
        if (const auto token = decodeNtlmToken(value->credentials)) {
            check(token->size() <= ntlm::kMaxMessageBytes);
        }
    }

    // The bytes as a decoded NTLM message.
    ntlm::parseNegotiate(bytes);
    if (const auto answer = ntlm::parseAuthenticate(bytes, ntlm::kNegotiateUnicode)) {
        check(answer->ntResponse.size() <= bytes.size() &&
              answer->lmResponse.size() <= bytes.size());
        ntlm::verifyResponse(*answer, QByteArrayView("01234567"), QStringLiteral("frond"));
    }

    // Whole checks: the value as the header, and the bytes as an NTLM answer to a challenge.
    Request request;
    request.head.method = "GET";
    request.head.path = "/p";
    request.path = QStringLiteral("/p");
    request.head.authorization = bytes.toByteArray();
    AuthState state;
    checkRefusal(authenticator().check(request, state));
    request.head.authorization = "NTLM " + bytes.toByteArray().toBase64();
    AuthState challenged;
    challenged.ntlm.stage = NtlmSession::Stage::Challenged;
    checkRefusal(authenticator().check(request, challenged));
    return 0;
}
