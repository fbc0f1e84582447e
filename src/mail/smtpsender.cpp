/*
 * Sends one composed message over SMTP with libcurl, loaded through curlLibrary. sendMail checks
 * the port and host, then builds an easy handle whose cleanup, like that of the recipient list,
 * goes through the loaded function table. It sets the TLS, login, upload and timeout options and
 * runs the transfer. readMessage feeds the bytes through an Upload cursor, checkCancelled lets
 * another thread stop the transfer through the shared flag, and kindOf turns curl's result into
 * the failure kind.
 */
#include "mail/smtpsender.h"

#include "mail/curllibrary.h"

#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstring>
#include <memory>

namespace korvale::mail {

namespace {

// Only the mechanisms that carry the account's own password; any other is never tried.
constexpr const char* kLoginOptions = "AUTH=PLAIN;AUTH=LOGIN";

// The deleters carry the function table, because the cleanup functions can only be reached through
// it.
struct EasyDeleter {
    const CurlLibrary* curl;
    void operator()(CURL* easy) const { curl->easyCleanup(easy); }
};
struct ListDeleter {
    const CurlLibrary* curl;
    void operator()(curl_slist* list) const { curl->slistFreeAll(list); }
};

// Read cursor over the message; offset counts the bytes already handed to curl.
struct Upload {
    const QByteArray* bytes = nullptr;
    qsizetype offset = 0;
};

// curl asks for up to size * count bytes; returning 0 once offset reaches the end tells it the
// upload is complete.
size_t readMessage(char* buffer, size_t size, size_t count, void* user) {
    auto* upload = static_cast<Upload*>(user);
    const qsizetype left = upload->bytes->size() - upload->offset;
    const auto n = std::min<qsizetype>(left, static_cast<qsizetype>(size * count));
    std::memcpy(buffer, upload->bytes->constData() + upload->offset, static_cast<size_t>(n));
    upload->offset += n;
    return static_cast<size_t>(n);
}

// curl calls this during the transfer. A non-zero return aborts it with CURLE_ABORTED_BY_CALLBACK,
// which kindOf reports as CancelledError; a null flag never cancels.
int checkCancelled(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* cancelled = static_cast<const std::atomic_bool*>(user);
    return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

// Codes not listed here fall back to SmtpError.
QString kindOf(CURLcode code) {
    switch (code) {
        case CURLE_LOGIN_DENIED:
            return QStringLiteral("LoginError");
        case CURLE_USE_SSL_FAILED:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ISSUER_ERROR:
            return QStringLiteral("TlsError");
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_URL_MALFORMAT:
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_GOT_NOTHING:
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
            return QStringLiteral("ConnectError");
        case CURLE_OPERATION_TIMEDOUT:
            return QStringLiteral("TimeoutError");
        case CURLE_ABORTED_BY_CALLBACK:
            return QStringLiteral("CancelledError");
        default:
            return QStringLiteral("SmtpError");
    }
}

// The system's trusted roots followed by the extra CA: a CA given in memory replaces curl's
// bundle, so both go together.
std::optional<QByteArray> trustedRoots(const CurlLibrary& curl, CURL* easy, const QString& caFile) {
    QFile extra(caFile);
    if (!extra.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    QByteArray roots;
    char* bundle = nullptr;
    // CURLINFO_CAINFO gives the bundle path curl would use by default; when there is none, or it
    // cannot be read, only the extra CA is trusted. The newline keeps the bundle's last
    // certificate apart from the first one of the extra file.
    if (curl.easyGetinfo(easy, CURLINFO_CAINFO, &bundle) == CURLE_OK && bundle != nullptr) {
        QFile system(QString::fromLocal8Bit(bundle));
        if (system.open(QIODevice::ReadOnly)) {
            roots = system.readAll() + '\n';
        }
    }
    return roots + extra.readAll();
}

}  // namespace

std::optional<SmtpFailure> sendMail(const SmtpJob& job, const std::atomic_bool* cancelled) {
    bool numeric = false;
    // Blanks around the port are dropped and base 10 is forced: " 587 " passes, while "0", "65536"
    // and "0x24b" are refused.
    const int port = job.port.trimmed().toInt(&numeric, 10);
    if (!numeric || port < 1 || port > 65535) {
        return SmtpFailure{QStringLiteral("SettingsError"),
                           QStringLiteral("'%1' is not a valid port number").arg(job.port)};
    }
    QUrl url;
    url.setScheme(QStringLiteral("smtp"));
    url.setHost(job.host.trimmed(), QUrl::StrictMode);
    url.setPort(port);
    // An empty host is refused explicitly, whatever isValid says of it.
    if (job.host.trimmed().isEmpty() || !url.isValid()) {
        return SmtpFailure{QStringLiteral("ConnectError"),
                           QStringLiteral("'%1' is not a valid host name").arg(job.host)};
    }

    QString unavailable;
    const CurlLibrary* curl = curlLibrary(&unavailable);
    if (curl == nullptr) {
        return SmtpFailure{QStringLiteral("SmtpError"), unavailable};
    }
    const std::unique_ptr<CURL, EasyDeleter> easy(curl->easyInit(), EasyDeleter{curl});
    if (!easy) {
        return SmtpFailure{QStringLiteral("SmtpError"), QStringLiteral("Out of memory")};
    }
    // The recipient list, the upload cursor and the error buffer go to curl by pointer and are
    // used during easyPerform, so they are kept in this scope until it returns.
    CURL* e = easy.get();
    const QByteArray urlText = url.toEncoded();
    const QByteArray account = job.account.toUtf8();
    const QByteArray password = job.password.toUtf8();
    const QByteArray sender = '<' + job.sender.toUtf8() + '>';
    const std::unique_ptr<curl_slist, ListDeleter> recipients(
        curl->slistAppend(nullptr, ('<' + job.recipient.toUtf8() + '>').constData()),
        ListDeleter{curl});
    Upload upload{&job.message, 0};
    char errorText[CURL_ERROR_SIZE] = {};

    curl->easySetopt(e, CURLOPT_URL, urlText.constData());
    curl->easySetopt(e, CURLOPT_PROTOCOLS_STR, "smtp");
    // CURLUSESSL_ALL makes TLS required: a server that cannot start it fails with
    // CURLE_USE_SSL_FAILED (TlsError) instead of taking the mail in clear. Peer and host name are
    // both verified.
    curl->easySetopt(e, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_ALL));
    curl->easySetopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl->easySetopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    std::optional<QByteArray> roots;
    if (!job.caFile.isEmpty()) {
        roots = trustedRoots(*curl, e, job.caFile);
        if (!roots) {
            return SmtpFailure{QStringLiteral("TlsError"),
                               QStringLiteral("Unable to read the CA file %1").arg(job.caFile)};
        }
        // CURL_BLOB_COPY makes curl copy the roots, so the local blob need not outlive the call.
        curl_blob blob{roots->data(), static_cast<size_t>(roots->size()), CURL_BLOB_COPY};
        curl->easySetopt(e, CURLOPT_CAINFO_BLOB, &blob);
    }
    // Without an account, no login is attempted at all.
    if (!account.isEmpty()) {
        curl->easySetopt(e, CURLOPT_USERNAME, account.constData());
        curl->easySetopt(e, CURLOPT_PASSWORD, password.constData());
        curl->easySetopt(e, CURLOPT_LOGIN_OPTIONS, kLoginOptions);
    }
    curl->easySetopt(e, CURLOPT_MAIL_FROM, sender.constData());
    curl->easySetopt(e, CURLOPT_MAIL_RCPT, recipients.get());
    curl->easySetopt(e, CURLOPT_UPLOAD, 1L);
    curl->easySetopt(e, CURLOPT_READFUNCTION, readMessage);
    curl->easySetopt(e, CURLOPT_READDATA, &upload);
    curl->easySetopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(job.message.size()));
    curl->easySetopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kConnectTimeout).count()));
    curl->easySetopt(e, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kTotalTimeout).count()));
    curl->easySetopt(e, CURLOPT_NOSIGNAL, 1L);  // signals cannot be used from worker threads
    // curl calls the transfer-info callback only while progress is turned on, so this line is what
    // makes cancelling work.
    curl->easySetopt(e, CURLOPT_NOPROGRESS, 0L);
    curl->easySetopt(e, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl->easySetopt(e, CURLOPT_XFERINFODATA, cancelled);
    curl->easySetopt(e, CURLOPT_ERRORBUFFER, errorText);

    const CURLcode code = curl->easyPerform(e);
    if (code == CURLE_OK) {
        return std::nullopt;
    }
    QString message = QString::fromUtf8(curl->easyStrerror(code));
    const QString detail = QString::fromUtf8(errorText).trimmed();
    // curl's fixed text for the code, followed in brackets by the error buffer's more specific
    // text when it adds something.
    if (!detail.isEmpty() && detail != message) {
        message += QStringLiteral(" (") + detail + QLatin1Char(')');
    }
    return SmtpFailure{kindOf(code), message};
}

}  // namespace korvale::mail
