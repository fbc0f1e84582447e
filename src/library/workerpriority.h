#pragma once

namespace korvale::library {

// Lowers the priority of the calling worker thread, once per thread: pictures and pages are
// made at a lower priority, so the server's own thread always finds a core to answer other
// clients.
void lowerWorkerPriority();

}  // namespace korvale::library
