// libFuzzer target for the login form body: the two fields are read whatever the bytes, and
// the failure page that shows the typed name carries it as text only. Also built into an
// ordinary test that replays the corpus.
#include "accounts/formfields.h"
#include "accounts/login.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::accounts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const LoginForm form = readLoginForm(body);
    check(form.typedName == formField(body, QStringLiteral("username")));
    check(form.password == formField(body, QStringLiteral("password")));
    // Decoding never grows the text: each byte gives at most one character.
    check(form.typedName.size() <= body.size() && form.password.size() <= body.size());
    const QString page = loginFailurePage(form.typedName);
    const QString empty = loginFailurePage(QString());
    const qsizetype headLength = empty.indexOf(QStringLiteral("</H2>"));
    check(page.startsWith(empty.first(headLength)));
    check(page.endsWith(empty.sliced(headLength)));
    const QString shown = page.sliced(headLength, page.size() - empty.size());
    check(!shown.contains(u'<') && !shown.contains(u'>') && !shown.contains(u'"'));
    return 0;
}
