/*
 * Runs `build` on a pool thread, then carries its answer or exception back to `context`'s thread
 * through a queued call, where the responder is given it.
 */
#include "http/workeranswer.h"

#include <QMetaObject>
#include <QThreadPool>

#include <exception>
#include <optional>

namespace korvale::http {

void answerFromWorker(QThreadPool& workers, QObject* context, httpserver::Responder responder,
                      std::function<httpserver::Answer()> build) {
    workers.start([context, responder, build = std::move(build)] {
        // Neither the answer nor the exception may escape the pool thread, so both are captured
        // here; exactly one of them is set afterwards.
        std::optional<httpserver::Answer> answer;
        std::exception_ptr error;
        try {
            answer = build();
        } catch (...) {
            error = std::current_exception();
        }
        QMetaObject::invokeMethod(
            context,
            [responder, answer = std::move(answer), error]() mutable {
                responder.answerWith([&]() -> httpserver::Answer {
                    if (error) {
                        std::rethrow_exception(error);
                    }
                    return std::move(*answer);
                });
            },
            Qt::QueuedConnection);
    });
}

}  // namespace korvale::http
