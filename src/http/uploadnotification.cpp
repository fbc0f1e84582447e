/*
 * Answers an upload page's request to mail a folder's owner. It parses the body, then checks the
 * session whole, a per-session rate, and that the sender is the folder's user or an administrator.
 * It builds the message and the SMTP job from one settings snapshot. The exchange runs in
 * m_workers, and its outcome is posted back with a queued call to finish, which takes the Pending
 * entry stored under the request's id and answers through its saved responder. The destructor sets
 * m_closing, which every sendMail is given, before it waits for the pool.
 */
#include "http/uploadnotification.h"

#include "accounts/sessionrequest.h"
#include "accounts/sessionstore.h"
#include "accounts/username.h"
#include "accounts/userstable.h"
#include "console/activitylog.h"
#include "http/notificationrequest.h"
#include "mail/mailmessage.h"
#include "platform/httpserver/body.h"
#include "platform/httpserver/httpconnection.h"
#include "platform/httpserver/request.h"
#include "settings/settings.h"

#include <QDateTime>
#include <QHostInfo>

namespace korvale::http {

using httpserver::Answer;
using httpserver::TextAnswer;

namespace {

const QByteArray kBadRequest = "400 Bad Request";
const QByteArray kPlainText = "text/plain; charset=utf-8";

// A body-only answer: status, content type and extra header lines are left empty.
TextAnswer reply(QByteArray body) {
    return TextAnswer{{}, {}, {}, std::move(body)};
}

// The text of an operator's mail error line and of the reply.
QString mailErrorText(const mail::SmtpFailure& failure) {
    // For example, kind "AddressError" with message "'x' is not a recipient address" gives "***
    // ExceptionAddressError: 'x' is not a recipient address Sending Email ***", with no blank
    // between the two words.
    return QStringLiteral("*** Exception") + failure.kind + QStringLiteral(": ") + failure.message +
           QStringLiteral(" Sending Email ***");
}

// The account names the sender when it is an address; otherwise the mail has none.
QString senderOf(const QString& account) {
    // A user name without '@' gives an empty sender, so the message id later falls back to the
    // local host name.
    const QString trimmed = account.trimmed();
    return trimmed.contains(QLatin1Char('@')) && mail::isPlainAddress(trimmed) ? trimmed
                                                                               : QString();
}

}  // namespace

UploadNotification::UploadNotification(console::ActivityLog& display,
                                       const settings::Settings& settings,
                                       accounts::UsersTable& users,
                                       accounts::SessionStore& sessions)
    : m_display(display), m_settings(settings), m_users(users), m_sessions(sessions) {
    // At most kMailsAtOnce (4) exchanges run together; further start() calls queue in the pool.
    m_workers.setMaxThreadCount(kMailsAtOnce);
    // The monotonic milliseconds that overRate measures its windows in.
    m_clock.start();
}

UploadNotification::~UploadNotification() {
    // Set before waiting, so exchanges still running, which were handed this flag, can stop early.
    m_closing = true;
    m_workers.waitForDone();
}

QByteArray UploadNotification::jsonReply(const QString& text) {
    QByteArray escaped;
    // Works on UTF-8 bytes: bytes of multi-byte characters are 0x80 or above as unsigned char, so
    // they pass through unchanged.
    for (const char c : text.toUtf8()) {
        switch (c) {
            case '"':
                escaped += "\\\"";
                break;
            case '\\':
                escaped += "\\\\";
                break;
            case '<':
            case '>':
            case '&':
                escaped += "\\u00" + QByteArray::number(static_cast<int>(c), 16);
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    escaped += "\\u00" +
                               QByteArray::number(static_cast<int>(c), 16).rightJustified(2, '0');
                } else {
                    escaped += c;
                }
        }
    }
    return R"({"reply":")" + escaped + "\"}";
}

qint64 UploadNotification::overRate(const QString& sessionId) {
    const qint64 now = m_clock.elapsed();
    // Dropping windows a minute old or more keeps the table small and lets a session whose window
    // ended start a fresh one.
    m_rates.removeIf([now](const auto& it) { return now - it.value().startMs >= kRateWindowMs; });
    RateWindow& window = m_rates[sessionId];
    // A new or reset entry starts its window at this request.
    if (window.count == 0) {
        window.startMs = now;
    }
    // For example, with five counted in a window that began at 10000 ms and now at 40000 ms, this
    // returns 30000; the refused request is not counted.
    if (window.count >= kNotificationsPerWindow) {
        return window.startMs + kRateWindowMs - now;
    }
    ++window.count;
    return 0;
}

Answer UploadNotification::answer(const httpserver::Request& httpRequest, httpserver::Body& body,
                                  httpserver::HttpConnection& connection) {
    auto parsed = parseNotificationRequest(body.textBytes());
    if (const auto* bad = std::get_if<BadNotification>(&parsed)) {
        return TextAnswer{kBadRequest, kPlainText, {}, bad->reason.toUtf8()};
    }
    const NotificationRequest& request = std::get<NotificationRequest>(parsed);
    readFilesCount(request.filesCount);

    // The whole session, as for galleries and uploads: an expired one, or one presented by
    // another browser, mails no one.
    if (request.userName.isEmpty() ||
        !m_sessions.validateSession(
            accounts::sessionRequestFromHeaders(httpRequest.head.headerLines), request.userName,
            request.sessionId)) {
        // A missing user and a failed session check both get the same relogin page.
        return reply(kSessionError);
    }
    // Checked only after the session is valid, so only valid sessions add entries; the wait is
    // rounded up to seconds, so 30000 ms gives 30 and 1 ms gives 1.
    if (const qint64 waitMs = overRate(request.sessionId); waitMs > 0) {
        return TextAnswer{kTooManyStatus, kPlainText,
                          "Retry-After: " + QByteArray::number((waitMs + 999) / 1000) + "\r\n",
                          kTooManyText};
    }
    // The folder's own user or an administrator, and no one else.
    if (!accounts::sameUserName(request.userName, request.userPath) &&
        !m_users.isAdmin(request.userName)) {
        return httpserver::StatusAnswer{403};
    }
    const qsizetype row = m_users.findUser(request.userPath);
    // A folder with no matching user row is answered like a bad session.
    if (row < 0) {
        return reply(kSessionError);
    }
    const accounts::UserRow& owner = m_users.row(row);
    const QString address = owner.email;
    // A declined notification is still a normal reply that names the address.
    if (!owner.wantsNotification()) {
        return reply(jsonReply(QStringLiteral("project ") + request.userPath +
                               QStringLiteral(" does not require notification to ") + address));
    }
    if (!mail::isPlainAddress(address)) {
        return mailError({QStringLiteral("AddressError"),
                          QStringLiteral("'%1' is not a recipient address").arg(address)});
    }

    const QString when = m_sessions.dateTimeText(m_sessions.now());
    // One snapshot, so the message and the job agree even if the settings change meanwhile.
    const std::shared_ptr<const settings::SettingsSnapshot> current = m_settings.snapshot();
    mail::MailMessage message;
    message.from = senderOf(current->smtpAccount());
    message.to = address;
    message.subject = current->smtpSubject();
    message.bodyLines = mailBodyLines(current->smtpMailBody(), filesListText(request.files, when));
    message.date = QDateTime::currentDateTime();
    // The domain is whatever follows the last '@' of the sender.
    message.messageIdDomain = message.from.isEmpty() ? QHostInfo::localHostName()
                                                     : message.from.section(QLatin1Char('@'), -1);

    mail::SmtpJob job;
    job.host = current->smtpHost();
    job.port = current->smtpPortText();
    job.account = current->smtpAccount();
    job.password = current->smtpPassword();
    job.caFile = current->smtpCaFile();
    job.sender = message.from;
    job.recipient = address;
    job.message = mail::composeMessage(message);

    // The worker captures only the id, so the responder in m_pending is used only from this
    // object's thread.
    const quint64 id = m_nextId++;
    m_pending.insert(id, Pending{connection.responder(), address, request.userPath});
    // The worker touches only its job and m_closing. The result comes back through the event loop,
    // so finish uses m_pending and m_display on this object's thread.
    m_workers.start([this, id, job = std::move(job)] {
        std::optional<mail::SmtpFailure> failure = mail::sendMail(job, &m_closing);
        QMetaObject::invokeMethod(
            this, [this, id, failure = std::move(failure)] { finish(id, failure); },
            Qt::QueuedConnection);
    });
    // The connection is answered later, by finish.
    return httpserver::AnswerLater{};
}

Answer UploadNotification::mailError(const mail::SmtpFailure& failure) {
    const QString text = mailErrorText(failure);
    m_display.show(text);  // the display only: the log file does not keep mail failures
    return TextAnswer{kMailErrorStatus, {}, {}, jsonReply(text)};
}

void UploadNotification::finish(quint64 id, const std::optional<mail::SmtpFailure>& failure) {
    // take removes the entry, so each id is answered once.
    const Pending pending = m_pending.take(id);
    Answer answer;
    if (failure) {
        answer = mailError(*failure);
    } else {
        m_display.display(m_sessions.dateTimeText(m_sessions.now()) +
                          QStringLiteral(": Sent notification email to ") + pending.address +
                          QStringLiteral(" (") + pending.userPath + QStringLiteral(")."));
        answer = reply(kSentReply);
    }
    pending.responder.answer(std::move(answer));
}

}  // namespace korvale::http
