// Times a whole login (form fields, password hash check, session record rewrite) against an
// anchor measured in the same run: 100,000 SHA-256 hashes of 64 bytes, a gauge of the
// machine's hashing speed. Also prints the login's absolute time (budget: 50 ms).
//
//   login_bench [rounds]

#include "accounts/login.h"
#include "accounts/sessionstore.h"
#include "accounts/userstable.h"
#include "benchsupport.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

using namespace korvale::accounts;

constexpr int kDefaultRounds = 21;
constexpr int kAnchorHashes = 100000;
constexpr double kBudgetMs = 50.0;

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : kDefaultRounds;
    QTemporaryDir dir;
    UsersTable users;
    users.setPassword(1, "tinsoyer");  // hashed, as after the first save
    SessionStore sessions(SessionSettings{[&] { return dir.path(); },
                                          [] {
                                              return SessionTimeoutValue{4, QStringLiteral("4")};
                                          }});
    const LoginPages pages{QStringLiteral("<BODY><H2>Welcome, "), {}, {}};
    const SessionRequest browser{QStringLiteral("Mozilla/5.0"), QString()};

    std::vector<double> login;
    std::vector<double> anchor;
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        const LoginResult r =
            handleLogin("username=guest&password=tinsoyer", browser, users, sessions, pages);
        login.push_back(timer.nsecsElapsed() / 1e6);
        if (r.outcome != LoginOutcome::User) {
            std::fprintf(stderr, "login failed\n");
            return 1;
        }
        anchor.push_back(korvale::bench::sha256AnchorMs(kAnchorHashes));
    }
    const double l = korvale::bench::median(login);
    const double a = korvale::bench::median(anchor);
    std::printf("login: %.1f ms (budget %.0f ms), anchor (%d SHA-256): %.1f ms, ratio %.2f\n", l,
                kBudgetMs, kAnchorHashes, a, l / a);
    return 0;
}
