#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// The computations of NTLM logons (v1, v1 with extended session security, v2), for our own
// validator of the responses a client sends.
namespace korvale::httpserver::ntlm {

// One 8-byte block enciphered with DES under an 8-byte key (parity bits ignored).
QByteArray desEncrypt(QByteArrayView key8, QByteArrayView block8);

// MD4 of the password in UTF-16LE.
QByteArray ntHash(const QString& password);

// The 24-byte v1 response: the 16-byte hash, padded to 21 bytes, as three DES keys each
// enciphering the 8-byte challenge.
QByteArray v1Response(QByteArrayView hash16, QByteArrayView challenge8);

// The v1 response with extended session security: the challenge is the first 8 bytes of
// MD5(server challenge + client challenge).
QByteArray v1SessionResponse(QByteArrayView hash16, QByteArrayView serverChallenge8,
                             QByteArrayView clientChallenge8);

// HMAC-MD5 of the upper-cased user name and the domain (UTF-16LE) under the NT hash.
QByteArray v2Hash(QByteArrayView ntHash16, const QString& userName, const QString& domain);

// The first 16 bytes of a v2 response: HMAC-MD5 of server challenge + the client's blob.
QByteArray v2Proof(QByteArrayView v2Hash16, QByteArrayView serverChallenge8, QByteArrayView blob);

}  // namespace korvale::httpserver::ntlm
