#pragma once

#include "mail/smtpsender.h"
#include "platform/httpserver/answer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <atomic>
#include <optional>

namespace korvale::accounts {
class SessionStore;
class UsersTable;
}  // namespace korvale::accounts
namespace korvale::console {
class ActivityDisplay;
}
namespace korvale::settings {
class Settings;
}

namespace korvale::http {

// "/sendemail.kvl": when an upload page has put files into a user folder, the folder's owner
// gets an e-mail listing them, if the owner asked for notifications. The sender must hold the
// session it names and be the folder's user or an administrator. The SMTP exchange runs on a
// worker thread; the request is answered, and the display told, when it ends.
class UploadNotification : public QObject {
public:
    static constexpr int kMailsAtOnce = 4;  // SMTP exchanges in flight; more wait their turn

    static inline const QByteArray kSessionError =
        "<html><body>Error validating user session, please relogin</body></html>";
    static inline const QByteArray kSentReply = R"({"reply":"emails sent"})";
    static inline const QByteArray kMailErrorStatus = "401 Error Emailing";

    UploadNotification(console::ActivityDisplay& display, const settings::Settings& settings,
                       accounts::UsersTable& users, accounts::SessionStore& sessions);
    // Gives up the exchanges in flight and waits for their threads.
    ~UploadNotification() override;

    // The answer to a complete body: at once for a refusal, later for a mail.
    httpserver::Answer answer(httpserver::Body& body, httpserver::HttpConnection& connection);

    // The reply object {"reply": text}, safe inside an HTML page too.
    static QByteArray jsonReply(const QString& text);

private:
    struct Pending {
        QPointer<httpserver::HttpConnection> connection;
        QString address;
        QString userPath;
    };

    void finish(quint64 id, const std::optional<mail::SmtpFailure>& failure);
    httpserver::Answer mailError(const mail::SmtpFailure& failure);

    console::ActivityDisplay& m_display;
    const settings::Settings& m_settings;
    accounts::UsersTable& m_users;
    accounts::SessionStore& m_sessions;
    QHash<quint64, Pending> m_pending;
    quint64 m_nextId = 1;
    std::atomic_bool m_closing{false};
    QThreadPool m_workers;  // last: its threads go before the members they use
};

}  // namespace korvale::http
