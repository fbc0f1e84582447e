#pragma once

#include <QString>
#include <QStringList>
#include <QTextStream>

namespace korvale::app {

// "--make-certificate [NAME...]": writes a self-signed ECDSA P-256 certificate and its key
// (owner-only) where the settings name them by default in `baseDir`, for the machine's host
// name, "localhost", the machine's addresses and `names` (host names or addresses), and prints
// the files, the names and the SHA-256 fingerprint. Exit status 0; 2 with a line on `err` for
// a name that is neither a host name nor an address; 1 when the files cannot be written.
int runMakeCertificateCommand(const QString& baseDir, const QStringList& names, QTextStream& out,
                              QTextStream& err);

}  // namespace korvale::app
