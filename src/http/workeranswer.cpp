#include "http/workeranswer.h"

#include "platform/httpserver/httpconnection.h"

#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <optional>

namespace korvale::http {

void answerFromWorker(QThreadPool& workers, QObject* context,
                      QPointer<httpserver::HttpConnection> target,
                      std::function<httpserver::Answer()> build) {
    workers.start([context, target, build = std::move(build)] {
        std::optional<httpserver::Answer> answer;
        QString error;
        try {
            answer = build();
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            context,
            [target, answer = std::move(answer), error]() mutable {
                if (!target) {
                    return;
                }
                if (answer) {
                    target->answer(std::move(*answer));
                } else {
                    target->fail(QStringLiteral("LibraryError"), error);
                }
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvale::http
