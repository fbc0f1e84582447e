#include "library/workerpriority.h"

#include <sys/resource.h>
#include <unistd.h>

namespace korvale::library {

namespace {

// Below the server's thread, yet well above idle: the work still gets done on a busy machine.
constexpr int kWorkerNiceness = 10;

}  // namespace

void lowerWorkerPriority() {
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kWorkerNiceness);
    }
}

}  // namespace korvale::library
