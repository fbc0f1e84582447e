/*
 * Runs a login's password check off the event loop. handle reads the form, asks the throttle
 * whether the attempt may go on, looks up the stored hash, queues the check on a pool of one
 * thread and answers later. When the worker is done, it queues checked back onto this object's
 * thread, which records the outcome with the throttle and hands it to the caller's Finish.
 * m_pending is raised in handle and lowered in checked, both on the event loop, so it counts
 * checks started but not yet reported.
 */
#include "http/loginroute.h"

#include "accounts/login.h"
#include "accounts/passwordhash.h"
#include "accounts/userstable.h"
#include "console/activitylog.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/request.h"

#include <QTimer>

#include <optional>

namespace korvale::http {

using httpserver::Answer;
using httpserver::HttpConnection;
using httpserver::Request;

namespace {

constexpr const char* kBaseDelayVariable = "KORVALE_LOGIN_BASE_DELAY_MS";

// Rounds up to whole seconds: 1500 ms left reads 2 and 1 ms left reads 1, never 0.
QString seconds(qint64 ms) {
    return QString::number((ms + 999) / 1000);
}

}  // namespace

accounts::LoginThrottlePolicy LoginRoute::policyFromEnvironment() {
    accounts::LoginThrottlePolicy policy;
    bool ok = false;
    const int base = qEnvironmentVariableIntValue(kBaseDelayVariable, &ok);
    // A missing, non-numeric, zero or negative value keeps the policy's own base delay.
    if (ok && base > 0) {
        policy.baseDelayMs = base;
    }
    return policy;
}

LoginRoute::LoginRoute(console::ActivityLog& display, accounts::UsersTable& users,
                       accounts::LoginThrottlePolicy policy)
    : m_display(display), m_users(users), m_throttle(policy) {
    // One check at a time: the other core keeps serving.
    m_pool.setMaxThreadCount(1);
}

// Drops queued checks that have not started, then waits for a running one, so no worker outlives
// the members its lambda captures.
LoginRoute::~LoginRoute() {
    m_pool.clear();
    m_pool.waitForDone();
}

Answer LoginRoute::handle(const Request& request, httpserver::Body& body,
                          HttpConnection& connection, const Finish& finish) {
    accounts::LoginForm form = accounts::readLoginForm(body.textBytes());
    // The throttle is asked before the busy limit and the users lookup, so a blocked attempt costs
    // no hash work and is not counted as pending.
    const accounts::LoginThrottle::Block block = m_throttle.check(form.typedName, request.peer);
    if (block.remainingMs > 0) {
        if (block.firstRefusal) {
            m_display.display(QStringLiteral("Login attempts for \"%1\" from %2 refused for %3 s "
                                             "after repeated failures")
                                  .arg(form.typedName, request.peer, seconds(block.remainingMs)));
        }
        // A blocked attempt is finished as a failure without its password being checked, and no
        // further failure is recorded for it.
        return finish(request, connection.responder(), form.typedName, false);
    }
    if (m_pending >= kMaxPendingChecks) {
        return httpserver::TextAnswer{"503 Service Unavailable",
                                      {},
                                      "Retry-After: 1\r\n",
                                      "<HTML><BODY><H1>Busy, please try again</H1></BODY></HTML>"};
    }
    // Stays empty for an unknown name; the worker then spends the verify time anyway.
    std::optional<QString> stored;
    const qsizetype row = m_users.findLoginUser(form.typedName);
    if (row >= 0) {
        stored = m_users.row(row).password;
    }
    // Raised before any delay, so attempts still waiting on the slow timer also count toward
    // kMaxPendingChecks.
    ++m_pending;
    // Everything the worker needs is captured by value, so the lambdas do not depend on handle's
    // arguments after it returns.
    auto startCheck = [this, password = std::move(form.password), stored,
                       responder = connection.responder(), request, name = form.typedName, finish] {
        m_pool.start([this, password, stored, responder, request, name, finish] {
            bool matches = false;
            if (stored) {
                matches = accounts::passwordhash::verify(password, *stored);
            } else {
                accounts::passwordhash::spendVerifyTime(password);  // as slow as a wrong password
            }
            // Back on the event loop; dropped with this object when it goes first.
            QMetaObject::invokeMethod(
                this,
                [this, responder, request, name, matches, finish] {
                    checked(request, name, matches, responder, finish);
                },
                Qt::QueuedConnection);
        });
    };
    if (block.slowMs > 0) {
        // A name guessed from many addresses: checked all the same, only later.
        QTimer::singleShot(std::chrono::milliseconds(block.slowMs), this, std::move(startCheck));
    } else {
        startCheck();
    }
    return httpserver::AnswerLater{};
}

void LoginRoute::checked(const Request& request, const QString& typedName, bool matches,
                         const httpserver::Responder& responder, const Finish& finish) {
    --m_pending;
    // Every checked attempt, unlike a blocked one, feeds the throttle; its failures are what later
    // blocks come from.
    if (matches) {
        m_throttle.recordSuccess(typedName, request.peer);
    } else {
        m_throttle.recordFailure(typedName, request.peer);
    }
    // Not run when the client went away: a session nobody can use is not started.
    responder.answerWith([&] { return finish(request, responder, typedName, matches); });
}

}  // namespace korvale::http
