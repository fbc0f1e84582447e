/*
 * Reads and writes the NTLM messages of an HTTP logon and checks the client's answer. Every parser
 * first passes messageType, which checks the size cap, the signature and the type word.
 * parseNegotiate yields the client's flags, and buildChallenge narrows them into the flags it
 * sends. The 8 challenge bytes given to buildChallenge are the ones verifyResponse must get,
 * together with the result of parseAuthenticate, to recompute the expected answer. All numbers on
 * the wire are little-endian, and field offsets count from the message start.
 */
#include "platform/httpserver/ntlmmessage.h"

#include "platform/httpserver/constanttime.h"
#include "platform/httpserver/ntlmcrypto.h"

#include <QtEndian>

namespace korvale::httpserver::ntlm {

namespace {

// The explicit length keeps the trailing zero byte as part of the 8-byte signature.
constexpr QByteArrayView kSignature("NTLMSSP\0", 8);
// 8 signature + 4 type + 8 target field + 4 flags + 8 challenge + 8 reserved + 8 target-info field
// = 48, so the payload starts here.
constexpr qsizetype kChallengeHeaderBytes = 48;
// Five 8-byte fields from offset 12 (LM, NT, domain, user, workstation) end at 52.
constexpr qsizetype kAuthenticateMinimumBytes = 52;  // up to the workstation field
// The flags follow an 8-byte field at 52 and are absent from shorter messages.
constexpr qsizetype kAuthenticateFlagsAt = 60;
constexpr qsizetype kV1ResponseBytes = 24;
constexpr qsizetype kV2ProofBytes = 16;
// Target information entries.
constexpr quint16 kAvEnd = 0;
constexpr quint16 kAvNetbiosComputer = 1;
constexpr quint16 kAvNetbiosDomain = 2;

// The caller guarantees that `at + 2` (or `at + 4` in read32) lies inside `bytes`. The read needs
// no alignment.
quint16 read16(QByteArrayView bytes, qsizetype at) {
    return qFromLittleEndian<quint16>(bytes.data() + at);
}

quint32 read32(QByteArrayView bytes, qsizetype at) {
    return qFromLittleEndian<quint32>(bytes.data() + at);
}

// Low byte first, matching the little-endian reads.
void put16(QByteArray& out, quint16 value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>(value >> 8));
}

void put32(QByteArray& out, quint32 value) {
    put16(out, static_cast<quint16>(value & 0xFFFF));
    put16(out, static_cast<quint16>(value >> 16));
}

// Each QChar is one UTF-16 code unit, so a surrogate pair is written as two units.
QByteArray utf16le(const QString& text) {
    QByteArray bytes;
    for (const QChar c : text) {
        put16(bytes, c.unicode());
    }
    return bytes;
}

// The bytes a (length, room, offset) field at `at` points to, or nothing when they are not
// all inside the message.
std::optional<QByteArrayView> field(QByteArrayView message, qsizetype at) {
    const qsizetype length = read16(message, at);
    const qsizetype offset = read32(message, at + 4);
    // A zero length is accepted whatever the offset says.
    if (length == 0) {
        return QByteArrayView();
    }
    if (offset > message.size() || length > message.size() - offset) {
        return std::nullopt;
    }
    return message.sliced(offset, length);
}

// Without the Unicode flag the bytes are read as Latin-1. UTF-16 units are copied as they are,
// without checking for pairs.
std::optional<QString> text(QByteArrayView bytes, bool unicode) {
    if (!unicode) {
        return QString::fromLatin1(bytes);
    }
    if (bytes.size() % 2 != 0) {
        return std::nullopt;
    }
    QString result(bytes.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < result.size(); ++i) {
        result[i] = QChar(read16(bytes, 2 * i));
    }
    return result;
}

}  // namespace

// At least 12 bytes are needed for the signature and the type word. The size cap is checked before
// anything is read.
std::optional<MessageType> messageType(QByteArrayView message) {
    if (message.size() < 12 || message.size() > kMaxMessageBytes ||
        !message.startsWith(kSignature)) {
        return std::nullopt;
    }
    switch (read32(message, 8)) {
        case 1:
            return MessageType::Negotiate;
        case 2:
            return MessageType::Challenge;
        case 3:
            return MessageType::Authenticate;
        default:
            return std::nullopt;
    }
}

std::optional<quint32> parseNegotiate(QByteArrayView message) {
    // The flags sit at 12..15, so 16 bytes are needed.
    if (messageType(message) != MessageType::Negotiate || message.size() < 16) {
        return std::nullopt;
    }
    return read32(message, 12);
}

QByteArray buildChallenge(quint32 clientFlags, QByteArrayView serverChallenge8,
                          const QString& targetName) {
    // The target name is encoded the way the client asked. Without the Unicode flag the OEM flag
    // is set and the name goes out as Latin-1.
    const bool unicode = (clientFlags & kNegotiateUnicode) != 0;
    quint32 flags = (unicode ? kNegotiateUnicode : kNegotiateOem) | kRequestTarget |
                    kNegotiateNtlm | kNegotiateAlwaysSign | kTargetTypeDomain |
                    kNegotiateTargetInfo;
    // Extended session security is echoed only when the client asked for it.
    flags |= clientFlags & kExtendedSessionSecurity;

    const QByteArray target = unicode ? utf16le(targetName) : targetName.toLatin1();
    QByteArray info;
    // Target information is always UTF-16LE, whatever the flag. Both the domain entry and the
    // computer entry carry the target name.
    for (const quint16 id : {kAvNetbiosDomain, kAvNetbiosComputer}) {
        const QByteArray name = utf16le(targetName);
        put16(info, id);
        put16(info, static_cast<quint16>(name.size()));
        info += name;
    }
    // The list ends with an end entry of zero length.
    put16(info, kAvEnd);
    put16(info, 0);

    QByteArray message = kSignature.toByteArray();
    put32(message, static_cast<quint32>(MessageType::Challenge));
    put16(message, static_cast<quint16>(target.size()));
    put16(message, static_cast<quint16>(target.size()));
    // The target name is placed right after the 48-byte header, and the target information right
    // after the name.
    put32(message, kChallengeHeaderBytes);
    put32(message, flags);
    message += serverChallenge8;
    // Eight zero bytes for the reserved context.
    message += QByteArray(8, '\0');
    put16(message, static_cast<quint16>(info.size()));
    put16(message, static_cast<quint16>(info.size()));
    put32(message, static_cast<quint32>(kChallengeHeaderBytes + target.size()));
    message += target;
    message += info;
    return message;
}

std::optional<Authenticate> parseAuthenticate(QByteArrayView message, quint32 negotiatedFlags) {
    if (messageType(message) != MessageType::Authenticate ||
        message.size() < kAuthenticateMinimumBytes) {
        return std::nullopt;
    }
    Authenticate result;
    // At least 64 bytes are needed to hold the flags at 60..63. Otherwise the flags agreed earlier
    // decide how the names are decoded.
    result.flags = message.size() >= kAuthenticateFlagsAt + 4
                       ? read32(message, kAuthenticateFlagsAt)
                       : negotiatedFlags;
    const bool unicode = (result.flags & kNegotiateUnicode) != 0;
    const auto lm = field(message, 12);
    const auto nt = field(message, 20);
    const auto domain = field(message, 28);
    const auto user = field(message, 36);
    const auto workstation = field(message, 44);
    // If any one field points outside the message, the whole message is refused.
    if (!lm || !nt || !domain || !user || !workstation) {
        return std::nullopt;
    }
    const auto domainText = text(*domain, unicode);
    const auto userText = text(*user, unicode);
    const auto workstationText = text(*workstation, unicode);
    if (!domainText || !userText || !workstationText) {
        return std::nullopt;
    }
    // The responses are kept raw for verifyResponse.
    result.lmResponse = lm->toByteArray();
    result.ntResponse = nt->toByteArray();
    result.domain = *domainText;
    result.userName = *userText;
    result.workstation = *workstationText;
    return result;
}

// For v2, the key is an HMAC over the upper-cased user and domain under the NT hash. The proof
// covers the server challenge plus everything after byte 16, and it must equal the first 16 bytes.
// For v1, the DES result over the challenge must equal all 24 bytes. Both comparisons take
// constant time.
bool verifyResponse(const Authenticate& response, QByteArrayView serverChallenge8,
                    const QString& password) {
    const QByteArray hash = ntHash(password);
    const QByteArray& nt = response.ntResponse;
    if (nt.size() > kV1ResponseBytes) {
        const QByteArray key = v2Hash(hash, response.userName, response.domain);
        const QByteArray proof = v2Proof(key, serverChallenge8, nt.sliced(kV2ProofBytes));
        return constantTimeEquals(proof, nt.first(kV2ProofBytes));
    }
    // A response of at most 24 bytes that is not exactly 24 (for example, empty) never verifies.
    if (nt.size() != kV1ResponseBytes) {
        return false;
    }
    // With session security, the client challenge is the first 8 bytes of the 24-byte LM response.
    // Without a 24-byte LM response, plain v1 is used even if the flag is set.
    const bool sessionSecurity = (response.flags & kExtendedSessionSecurity) != 0 &&
                                 response.lmResponse.size() == kV1ResponseBytes;
    const QByteArray expected =
        sessionSecurity ? v1SessionResponse(hash, serverChallenge8, response.lmResponse.first(8))
                        : v1Response(hash, serverChallenge8);
    return constantTimeEquals(expected, nt);
}

}  // namespace korvale::httpserver::ntlm
