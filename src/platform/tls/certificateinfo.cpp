/*
 * Reads an OpenSSL certificate into the subject line, SHA-256 fingerprint and expiry shown to the
 * operator, and derives the days left and a one-line summary from them. A null certificate gives
 * an empty info, which isNull reports as null. A part OpenSSL cannot produce stays empty.
 */
#include "platform/tls/certificateinfo.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <ctime>

namespace korvale::tls {

qint64 CertificateInfo::daysLeft(const QDateTime& now) const {
    const qint64 seconds = now.secsTo(notAfter);
    // This rounds towards the earlier day: 36 hours left is 1 day, and 1 second past expiry is
    // already -1 day.
    return seconds >= 0 ? seconds / 86400 : -((-seconds + 86399) / 86400);
}

QString CertificateInfo::summary() const {
    return subject + QStringLiteral(", SHA-256 fingerprint ") + fingerprint +
           QStringLiteral(", expires ") +
           notAfter.toString(QStringLiteral("yyyy-MM-dd hh:mm")) + QStringLiteral(" UTC");
}

CertificateInfo describeCertificate(X509* certificate) {
    CertificateInfo info;
    if (!certificate) {
        return info;
    }
    if (BIO* out = BIO_new(BIO_s_mem())) {
        X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0,
                           XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
        char* text = nullptr;
        const long length = BIO_get_mem_data(out, &text);
        info.subject = QString::fromUtf8(text, length);
        BIO_free(out);
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) == 1) {
        info.fingerprint = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), length).toHex(':').toUpper());
    }
    std::tm expiry{};
    if (ASN1_TIME_to_tm(X509_get0_notAfter(certificate), &expiry) == 1) {
        info.notAfter = QDateTime(QDate(expiry.tm_year + 1900, expiry.tm_mon + 1, expiry.tm_mday),
                                  QTime(expiry.tm_hour, expiry.tm_min, expiry.tm_sec),
                                  Qt::UTC);
    }
    return info;
}

}  // namespace korvale::tls
