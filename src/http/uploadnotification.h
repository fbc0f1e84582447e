#pragma once

#include "mail/smtpsender.h"
#include "platform/httpserver/answer.h"
#include "platform/httpserver/responder.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QThreadPool>

#include <atomic>
#include <optional>

namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts
namespace korvale::console {
class ActivityLog;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// "/sendemail.kvl": when an upload page has put files into a user folder, the folder's owner
// gets an e-mail listing them, if the owner asked for notifications. The sender must hold a
// valid session (checked whole, as for galleries) and be the folder's user or an administrator,
// and one session asks for a few notifications a minute at most. The SMTP exchange runs on a
// worker thread; the request is answered, and the display told, when it ends.
class UploadNotification : public QObject {
public:
    static constexpr int kMailsAtOnce = 4;  // SMTP exchanges in flight; more wait their turn
    // The upload page lists each file of a batch as {"filename":..., "filesize":...}, some
    // 60 bytes for a camera's file name: this holds a batch of about 2000 such files (400 of
    // the longest names), and its worst case, some 4000 one-letter names, is read and listed
    // in a few ms on the event loop (notification_bench; 1 MiB took ten times as long).
    static constexpr qint64 kBodyLimit = 128 * 1024;
    // Notifications one session may ask for in a window: an upload page sends one per batch
    // of files, so more than a few a minute is a client mailing someone over and over.
    static constexpr int kNotificationsPerWindow = 5;
    static constexpr qint64 kRateWindowMs = 60 * 1000;
    static inline const QByteArray kTooManyStatus = "429 Too Many Requests";
    static inline const QByteArray kTooManyText = "Too many notifications, please wait";

    static inline const QByteArray kSessionError =
        "<html><body>Error validating user session, please relogin</body></html>";
    static inline const QByteArray kSentReply = R"({"reply":"emails sent"})";
    static inline const QByteArray kMailErrorStatus = "401 Error Emailing";

    UploadNotification(console::ActivityLog& display, const settings::Settings& settings,
                       accounts::UsersTable& users, accounts::SessionStore& sessions);
    // Gives up the exchanges in flight and waits for their threads.
    ~UploadNotification() override;

    // The answer to a complete body: at once for a refusal, later for a mail.
    httpserver::Answer answer(const httpserver::Request& request, httpserver::Body& body,
                              httpserver::HttpConnection& connection);

    // The reply object {"reply": text}, safe inside an HTML page too.
    static QByteArray jsonReply(const QString& text);

private:
    struct Pending {
        httpserver::Responder responder;
        QString address;
        QString userPath;
    };

    // Notifications asked for in the current window of one session.
    struct RateWindow {
        qint64 startMs = 0;
        int count = 0;
    };
    // Counts one notification of the session; the milliseconds until it may ask again when
    // it is over its rate, else 0.
    qint64 overRate(const QString& sessionId);

    void finish(quint64 id, const std::optional<mail::SmtpFailure>& failure);
    httpserver::Answer mailError(const mail::SmtpFailure& failure);

    console::ActivityLog& m_display;
    const settings::Settings& m_settings;
    accounts::UsersTable& m_users;
    accounts::SessionStore& m_sessions;
    QHash<quint64, Pending> m_pending;
    // By session id; only valid sessions get here, so it holds about one entry per user.
    QHash<QString, RateWindow> m_rates;
    QElapsedTimer m_clock;
    quint64 m_nextId = 1;
    std::atomic_bool m_closing{false};
    QThreadPool m_workers;  // last: its threads go before the members they use
};

}  // namespace korvale::http
