#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

// The three NTLM messages as they travel in "Authorization: NTLM ..." and
// "WWW-Authenticate: NTLM ...": the client's negotiation, our challenge, the client's answer.
namespace korvale::httpserver::ntlm {

// Flags of the messages (the ones this server reads or sets).
inline constexpr quint32 kNegotiateUnicode = 0x00000001;
inline constexpr quint32 kNegotiateOem = 0x00000002;
inline constexpr quint32 kRequestTarget = 0x00000004;
inline constexpr quint32 kNegotiateNtlm = 0x00000200;
inline constexpr quint32 kNegotiateAlwaysSign = 0x00008000;
inline constexpr quint32 kTargetTypeDomain = 0x00010000;
inline constexpr quint32 kExtendedSessionSecurity = 0x00080000;
inline constexpr quint32 kNegotiateTargetInfo = 0x00800000;

// A message longer than this is refused unread: real ones are a few hundred bytes.
inline constexpr qsizetype kMaxMessageBytes = 8 * 1024;

enum class MessageType { Negotiate = 1, Challenge = 2, Authenticate = 3 };

// The type of a message with the NTLM signature, or nothing.
std::optional<MessageType> messageType(QByteArrayView message);

// The flags of a negotiation message, or nothing when it is malformed.
std::optional<quint32> parseNegotiate(QByteArrayView message);

// Our challenge: the flags we agree to (from the client's), the 8 random bytes, and the target
// (our NetBIOS name) with its target information, so that clients answer with v2 responses.
QByteArray buildChallenge(quint32 clientFlags, QByteArrayView serverChallenge8,
                          const QString& targetName);

struct Authenticate {
    QByteArray lmResponse;
    QByteArray ntResponse;
    QString domain;
    QString userName;
    QString workstation;
    quint32 flags = 0;
};

// The client's answer, or nothing when it is malformed (a field outside the message, a text
// of odd length in UTF-16). `negotiatedFlags` stands in for the flags of a short message that
// has none.
std::optional<Authenticate> parseAuthenticate(QByteArrayView message, quint32 negotiatedFlags);

// Whether `response` is right for the account's password: v2 (a response longer than 24
// bytes), or v1 with or without extended session security (24 bytes).
bool verifyResponse(const Authenticate& response, QByteArrayView serverChallenge8,
                    const QString& password);

}  // namespace korvale::httpserver::ntlm
