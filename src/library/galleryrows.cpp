/*
 * Writes the HTML table rows of a gallery page, each showing a thumbnail inline as Base64 and
 * linking to its original under "/orig/". GalleryRows fixes the link head and tail for one folder
 * and session when it is built. Each row then reads its thumbnail through readWhole into a buffer
 * reused from row to row. appendBase64 encodes straight into the output buffer, two characters at
 * a time, from a table of 4096 character pairs.
 */
#include "library/galleryrows.h"

#include "library/libraryerror.h"
#include "library/pagetext.h"
#include "platform/text/html.h"
#include "platform/text/paths.h"

#include <QFile>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvale::library {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kOrigPart[] = "/orig/";
constexpr char kMissingOriginal[] = "original file missing! ";

// Reads the whole file into `bytes`; false when it does not exist (any longer). Four calls to
// the system a thumbnail: a page reads a hundred of them, and on a virtual machine each call
// costs more than the few kilobytes it moves.
bool readWhole(const QString& fileName, QByteArray& bytes) {
    const QByteArray path = QFile::encodeName(fileName);
    const auto failed = [&fileName] {
        throw LibraryError(QStringLiteral("Unable to read %1: %2")
                               .arg(fileName, QString::fromLocal8Bit(std::strerror(errno))));
    };
    // O_CLOEXEC keeps the descriptor from passing to any child process started meanwhile.
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is not an error: the caller skips that row.
        if (errno == ENOENT) {
            return false;
        }
        failed();
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        failed();
    }
    // The buffer is sized from fstat, and the loop below fills it. A file of zero bytes does no
    // reads.
    bytes.resize(static_cast<qsizetype>(info.st_size));
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t got =
            ::read(fd, bytes.data() + done, static_cast<size_t>(bytes.size() - done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            ::close(fd);
            failed();
        }
        if (got == 0) {
            break;  // a file that shrank while being read
        }
        done += got;
    }
    ::close(fd);
    // Cut to what was read. A file that grew after fstat is read only up to its earlier size.
    bytes.resize(done);
    return true;
}

}  // namespace

void appendBase64(QByteArray& out, QByteArrayView bytes) {
    // Each 12 bits of input give two output characters at once.
    static const std::array<std::array<char, 2>, 4096> kBase64Pairs = [] {
        std::array<std::array<char, 2>, 4096> table{};
        for (unsigned i = 0; i < table.size(); ++i) {
            // Each 12-bit index splits into two 6-bit halves, one per character: 65 gives 1 and 1,
            // so "BB".
            table[i] = {kBase64Alphabet[i >> 6], kBase64Alphabet[i & 63]};
        }
        return table;
    }();
    const qsizetype start = out.size();
    // Four characters for each started group of three bytes: 5 input bytes take 8 characters.
    out.resize(start + (bytes.size() + 2) / 3 * 4);
    char* to = out.data() + start;
    const auto* from = reinterpret_cast<const unsigned char*>(bytes.data());
    const qsizetype whole = bytes.size() / 3 * 3;
    for (qsizetype i = 0; i < whole; i += 3) {
        // Three bytes make 24 bits. The top and bottom 12 bits each look up one pair.
        const unsigned v = (unsigned{from[i]} << 16) | (unsigned{from[i + 1]} << 8) | from[i + 2];
        std::memcpy(to, kBase64Pairs[v >> 12].data(), 2);
        std::memcpy(to + 2, kBase64Pairs[v & 4095].data(), 2);
        to += 4;
    }
    const qsizetype rest = bytes.size() - whole;
    if (rest > 0) {
        // The missing bytes count as zero. One leftover byte gives two characters and "==", two
        // give three characters and "=": "M" becomes "TQ==".
        const unsigned v =
            (unsigned{from[whole]} << 16) | (rest == 2 ? unsigned{from[whole + 1]} << 8 : 0U);
        to[0] = kBase64Alphabet[(v >> 18) & 63];
        to[1] = kBase64Alphabet[(v >> 12) & 63];
        to[2] = rest == 2 ? kBase64Alphabet[(v >> 6) & 63] : '=';
        to[3] = '=';
    }
}

GalleryRows::GalleryRows(const QString& userFolder, const QString& folder, const QString& userName,
                         const QString& sessionId)
    : m_userFolder(withTrailingSlash(userFolder)),
      m_linkHead("/" + urlEncoded(folder) + kOrigPart),
      m_linkTail("?sid=" + urlEncoded(sessionId) + "&uname=" + urlEncoded(userName)) {}

void GalleryRows::appendRow(const GalleryItem& item, QByteArray& out) {
    // m_picture is reused, so its capacity carries over from one row to the next. A thumbnail that
    // has vanished writes no row at all.
    if (!readWhole(m_userFolder + item.thumbnail, m_picture)) {
        return;
    }
    appendRow(item.thumbnail, item.original, item.size, QDateTime::fromMSecsSinceEpoch(item.timeMs),
              item.taken, out);
}

void GalleryRows::appendRow(const QString& thumbnailName, const QString& originalName, qint64 size,
                            const QDateTime& time, const CaptureTime& taken, QByteArray& out) {
    const bool haveOriginal = !originalName.isEmpty();
    // When the original is not known, the row shows and links the thumbnail's own name and says
    // the original is missing instead of offering a download.
    const QString& shownName = haveOriginal ? originalName : thumbnailName;

    QByteArray nameText;
    // Escaped once, the name serves as the link text, the download name and the title.
    appendHtmlEscaped(nameText, shownName.toUtf8());
    QByteArray link = m_linkHead;
    link += urlEncoded(shownName);
    link += m_linkTail;

    out += "<tr><td><a href=\"";
    out += link;
    out += "\">";
    out += nameText;
    out += "<br>\r\n<img src=\"data:image/jpg;base64,";
    appendBase64(out, m_picture);
    // When it was taken, by the clock that took it, for the page's script.
    out += "\" height=\"128px\" data-taken=\"";
    out += captureTimeText(taken);
    out += "\"></a>\r\n<h6>";
    if (haveOriginal) {
        out += "<a download=\"";
        out += nameText;
        out += "\" href=\"";
        out += link;
        out += "\" title=\"";
        out += nameText;
        out += "\">Download</a> ";
    } else {
        out += kMissingOriginal;
    }
    out += "Size: ";
    out += sizeText(size);
    out += " Created on: ";
    out += timeText(time);
    out += "</h6></td></tr>";
}

}  // namespace korvale::library
