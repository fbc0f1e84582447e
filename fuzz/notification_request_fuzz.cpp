// libFuzzer target for the upload notification's JSON body: whatever the bytes, it is read or
// refused with a reason, nothing after a first zero byte counts, and the mail's list names every
// file read. Also built into an ordinary test that replays the corpus.
#include "http/notificationrequest.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::http;

namespace {

bool sameRequest(const NotificationRequest& a, const NotificationRequest& b) {
    if (a.userName != b.userName || a.userPath != b.userPath || a.sessionId != b.sessionId ||
        a.filesCount != b.filesCount || a.files.size() != b.files.size()) {
        return false;
    }
    for (qsizetype i = 0; i < a.files.size(); ++i) {
        if (a.files[i].name != b.files[i].name || a.files[i].size != b.files[i].size) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto read = parseNotificationRequest(body);
    const qsizetype zero = body.indexOf('\0');
    if (zero >= 0) {
        const auto beforeZero = parseNotificationRequest(body.first(zero));
        check(read.index() == beforeZero.index());
        if (const auto* request = std::get_if<NotificationRequest>(&read)) {
            check(sameRequest(*request, std::get<NotificationRequest>(beforeZero)));
        }
    }
    if (const auto* bad = std::get_if<BadNotification>(&read)) {
        check(!bad->reason.isEmpty());
        return 0;
    }
    const auto& request = std::get<NotificationRequest>(read);
    try {
        // Any count is taken as it reads; only text that is no number is refused.
        const int count = readFilesCount(request.filesCount);
        check(request.filesCount.contains(QString::number(count).back()));
    } catch (const FilesCountError&) {
    }
    const QString list = filesListText(request.files, QStringLiteral("today"));
    for (const UploadedFile& file : request.files) {
        check(list.contains(file.name));
    }
    return 0;
}
