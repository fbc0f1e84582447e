#pragma once

#include <QtGlobal>

// Every limit of the HTTP layer in one place.
namespace korvale::httpserver::limits {

// Request heads.
inline constexpr qsizetype kMaxHeadBytes = 64 * 1024;        // request line + headers + blank line
inline constexpr qsizetype kMaxRequestLineBytes = 8 * 1024;  // method, target and version
inline constexpr int kMaxHeaderLines = 100;
inline constexpr qint64 kMaxContentLength = 2147483647;  // the largest 32-bit signed value

// Range requests: more parts than this are ignored and the whole file is sent.
inline constexpr int kMaxRanges = 16;
// Ranges whose parts, with about this much part head each, would send more than the file plus
// the margin are ignored too: the whole file is the cheaper answer.
inline constexpr qint64 kRangePartHeadBytes = 128;
inline constexpr qint64 kRangeMarginBytes = 1024;

// Sending: blocks read from a file or stream at a time, and how much may wait in the socket
// buffer before the connection waits for it to drain.
inline constexpr qint64 kSendBlockBytes = 256 * 1024;
// File bytes handed to sendfile() per call.
inline constexpr qint64 kSendfileChunkBytes = 4 * 1024 * 1024;
// File bytes read and encrypted at a time over TLS (without kernel TLS): whole 16 KiB records,
// enough of them that a large file costs few reads, few enough that the block stays in cache.
inline constexpr qint64 kTlsFileBlockBytes = 16 * 16 * 1024;
inline constexpr qint64 kSendHighWaterBytes = 512 * 1024;
// Files up to this size are read whole and sent with their header in one write.
inline constexpr qint64 kSmallFileBytes = 16 * 1024;

// Request bodies up to this size are held in memory; larger ones are received into a temporary
// file, so announced sizes cost nothing and large uploads cost no memory.
inline constexpr qint64 kBodyInMemoryBytes = 4 * 1024 * 1024;
// A route may ask for larger bodies in memory (bodies it parses whole, where a file would be
// written only to be read back); all such bodies together stay within this much, beyond it
// they go to files like any other.
inline constexpr qint64 kLargeBodiesInMemoryBytes = 64 * 1024 * 1024;

// Memory of bodies that are gone is kept for the next ones, up to this much in all; bodies
// under the smaller size are not worth it. Buffers come in multiples of the granule, so that
// bodies of about the same size can take each other's.
inline constexpr qint64 kKeptBodyMemoryBytes = 32 * 1024 * 1024;
inline constexpr qint64 kKeptBodyMinBytes = 64 * 1024;
inline constexpr qint64 kBodyMemoryGranuleBytes = 256 * 1024;

// Receiving: the most one read takes from the kernel.
inline constexpr qint64 kReadChunkBytes = 256 * 1024;
// What one connection reads of a body before the others get their turn: a fast upload must not
// hold up the small requests of other clients for the whole of its body.
inline constexpr qint64 kReadTurnBytes = 256 * 1024;
// What a head is read in; a longer one takes more reads.
inline constexpr qint64 kHeadReadBytes = 8 * 1024;

// A request head must be complete this long after its first byte, however steadily it trickles
// in: a client that sends a byte every few seconds would otherwise hold its connection forever.
// A TLS handshake must be done within the same time from the connection's start.
inline constexpr int kHeadDeadlineMs = 10000;
// What one pass of the event loop spends on TLS handshake steps before the other sockets are
// served again (a step of TLS 1.3 with ECDSA P-256 takes a fraction of a millisecond).
inline constexpr qint64 kHandshakeTurnNs = 2'000'000;

// A request body must arrive at this rate on average once its grace period is over, so a
// client cannot hold a connection by trickling an upload (a bandwidth limit below twice this
// rate lowers it to half the limit).
inline constexpr qint64 kMinBodyBytesPerSec = 1024;
inline constexpr int kBodyGraceMs = 10000;

// Connections held at once, in all and from one client address. Beyond either, a new
// connection is closed as soon as it is accepted. The total is further kept below the
// process's descriptor limit, less what files, logs and the like need.
inline constexpr int kMaxConnections = 4096;
// A browser opens about six connections to a host, and a household or an office may reach us
// through one NAT address: 64 serves ten such browsers at once, while a few addresses can
// hold only a small part of the table.
inline constexpr int kMaxConnectionsPerAddress = 64;
inline constexpr int kReservedDescriptors = 64;
// The last part of the table (one slot in this many, at least one) is kept for addresses that
// hold few connections: there, an address holding kMaxConnectionsPerAddressInReserve or more
// is refused, so a client arriving while many addresses fill the table still gets a slot.
inline constexpr int kAddressReserveDivisor = 8;
// A browser's six parallel connections and a spare two.
inline constexpr int kMaxConnectionsPerAddressInReserve = 8;
// Refusals and accept failures are reported at most this often.
inline constexpr int kLimitNoticeIntervalMs = 60000;
// When accept() fails (descriptors ran out), accepting pauses for this long, doubling up to
// the maximum while it keeps failing, instead of waking for the same pending connection again.
inline constexpr int kAcceptBackoffMs = 50;
inline constexpr int kMaxAcceptBackoffMs = 1000;

// Bandwidth sampling interval.
inline constexpr int kBandwidthIntervalMs = 1000;
// How often the server looks for timed-out connections.
inline constexpr int kSweepIntervalMs = 500;

}  // namespace korvale::httpserver::limits
