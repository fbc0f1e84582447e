/*
 * Checks the upload-room rules with tables of inputs and expected results. It covers how much room
 * a quota and a disk floor leave once stored bytes and reservations are counted, and which refusal
 * a claim earns. It also covers what each received chunk of a file may do, how reservations lapse
 * over time, and that the disk's free space can be read. describe turns each chunk decision into
 * one line of text, so a case can state its expected outcome as a single string.
 */
#include "library/uploadroom.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <limits>

using namespace korvale::library;

namespace {

constexpr qint64 kMiB = kMegabyte;
// The largest qint64 drives the cases where adding an offset or a size to it would overflow.
constexpr qint64 kLargest = std::numeric_limits<qint64>::max();

// A decision as a line of text, so a table can say what it expects.
std::string describe(const ChunkDecision& decision) {
    // std::visit runs the lambda on whichever alternative the decision holds. The final else
    // covers the one alternative the if constexpr tests leave, which carries a reason.
    return std::visit(
        [](const auto& d) -> std::string {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, chunk::Store>) {
                return "store after " + std::to_string(d.keptBytes) + ", reserve " +
                       std::to_string(d.reserveBytes);
            } else if constexpr (std::is_same_v<D, chunk::AlreadyStored>) {
                return "already stored";
            } else if constexpr (std::is_same_v<D, chunk::NotFollowing>) {
                return "not following " + std::to_string(d.storedBytes);
            } else if constexpr (std::is_same_v<D, chunk::Overflow>) {
                // An overflow names the bytes already held and the declared size. It adds the
                // chunk's bytes only when the decision carries them; a chunk arriving after the
                // file is whole carries none.
                return "overflow " + std::to_string(d.heldBytes) + " of " +
                       std::to_string(d.fileSize) +
                       (d.addingBytes ? " adding " + std::to_string(*d.addingBytes) : "");
            } else {
                return "no room: " + d.reason.toStdString();
            }
        },
        decision);
}

}  // namespace

TEST(UploadRoom, RoomLeftCountsFilesAndReservations) {
    struct Case {
        const char* what;
        qint64 userBytes;
        int quota;
        std::optional<qint64> free;
        int floor;
        qint64 userReserved;
        qint64 allReserved;
        std::optional<qint64> quotaLeft;
        std::optional<qint64> diskLeft;
    };
    // roomLeft gives the quota room as the quota less the user's stored bytes and reservations. It
    // gives the disk room as free space less the floor and all reservations. "a quota": 50 - 10 -
    // 1 = 39 MiB; "a floor": 100 - 50 - 2 = 48 MiB. A zero or negative quota or floor, or an
    // unknown free size, leaves that side empty, meaning no limit.
    const Case cases[] = {
        {"no limits", 10 * kMiB, 0, 100 * kMiB, 0, kMiB, 2 * kMiB, {}, {}},
        {"a quota", 10 * kMiB, 50, 100 * kMiB, 0, kMiB, 2 * kMiB, 39 * kMiB, {}},
        {"a floor", 10 * kMiB, 0, 100 * kMiB, 50, kMiB, 2 * kMiB, {}, 48 * kMiB},
        {"over the quota by hand", 60 * kMiB, 50, {}, 50, 0, 0, -10 * kMiB, {}},
        {"a negative quota is none", kMiB, -1, kMiB, -1, 0, 0, {}, {}},
    };
    for (const Case& c : cases) {
        const Room room =
            roomLeft(c.userBytes, c.quota, c.free, c.floor, c.userReserved, c.allReserved);
        EXPECT_EQ(room.quota, c.quotaLeft) << c.what;
        EXPECT_EQ(room.disk, c.diskLeft) << c.what;
    }
}

// noRoomReason weighs the claim less the freed bytes against each room, and names the quota first
// when both are short. With a quota room of kMiB, a claim of kMiB + 1 is refused, while freeing 1
// byte brings it back to kMiB. A claim of 0 passes a floor already crossed, but one byte against a
// quota already passed is refused.
TEST(UploadRoom, ReasonsInOrderOfQuotaThenFloor) {
    struct Case {
        const char* what;
        qint64 claim;
        Room room;
        qint64 freed;
        QByteArray reason;
    };
    const Case cases[] = {
        {"no limits", 100 * kMiB, {}, 0, {}},
        {"within the quota", kMiB, {kMiB, {}}, 0, {}},
        {"one byte past the quota", kMiB + 1, {kMiB, {}}, 0, kQuotaFull},
        {"the replaced file makes room", kMiB + 1, {kMiB, {}}, 1, {}},
        {"the floor kept", kMiB, {{}, kMiB}, 0, {}},
        {"below the floor", kMiB + 1, {{}, kMiB}, 0, kDiskFull},
        {"already below the floor, nothing claimed", 0, {{}, -kMiB}, 0, {}},
        {"already over the quota", 1, {-kMiB, {}}, 0, kQuotaFull},
        {"both: the quota is named", 2 * kMiB, {kMiB, kMiB}, 0, kQuotaFull},
        {"the largest size against the quota", kLargest, {kMiB, {}}, 0, kQuotaFull},
        {"the largest size against the floor", kLargest, {{}, kMiB}, kMiB, kDiskFull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(noRoomReason(c.claim, c.room, c.freed), c.reason) << c.what;
    }
}

// Every rule of a chunk, from what it finds: stored size, declared size, offset, chunk number,
// its own bytes, its file's reservation and the room left.
TEST(UploadRoom, ChunkDecisions) {
    // none has no limits; quota10 and disk10 leave 10 MiB of quota or of disk room.
    const Room none;
    const Room quota10{10 * kMiB, {}};
    const Room disk10{{}, 10 * kMiB};
    // With an offset, a chunk must begin where the stored bytes end. If offset plus bytes stays
    // within the stored size, it was already stored (10 + 10 <= 20). If it reaches past a shorter
    // stored size or starts beyond it, it is not following (10 + 10 > 15). Offset 5 plus kLargest
    // must not wrap into the already-stored case. Bytes that would pass the declared size are an
    // overflow (5 + 6 > 10).
    struct Case {
        const char* what;
        // In order: stored size, declared size, offset (empty when none is sent), chunk number,
        // chunk bytes, the file's reservation, and the room.
        ChunkFacts facts;
        std::string decision;
    };
    // Chunk 0 starts the file over, so its kept bytes are 0 whatever is already stored. A later
    // chunk keeps what is stored, and the reservation is the declared size less the kept bytes,
    // e.g. 100 - 10 = 90.
    const Case cases[] = {
        {"a first chunk", {0, 100, {}, 0, 10, 0, none}, "store after 0, reserve 100"},
        {"a first chunk replaces a file",
         {70, 100, {}, 0, 10, 0, none},
         "store after 0, reserve 100"},
        {"a next chunk", {10, 100, {}, 1, 10, 90, none}, "store after 10, reserve 90"},
        {"the last chunk", {90, 100, {}, 7, 10, 10, none}, "store after 90, reserve 10"},
        {"an empty file", {0, 0, {}, 0, 0, 0, none}, "store after 0, reserve 0"},
        // Offsets.
        {"a first chunk at 0", {50, 100, 0, 0, 10, 0, none}, "store after 0, reserve 100"},
        {"a first chunk not at 0", {50, 100, 5, 0, 10, 0, none}, "not following 50"},
        {"a next chunk where the file ends",
         {10, 100, 10, 1, 10, 90, none},
         "store after 10, reserve 90"},
        {"a chunk sent again", {20, 100, 10, 1, 10, 80, none}, "already stored"},
        {"a chunk sent again, partly new", {15, 100, 10, 1, 10, 85, none}, "not following 15"},
        {"a chunk past the end", {10, 100, 20, 2, 10, 90, none}, "not following 10"},
        {"a chunk sent again at the largest offset",
         {10, 100, 5, 1, kLargest, 90, none},
         "not following 10"},
        // The declared size.
        {"a first chunk larger than its file",
         {0, 10, {}, 0, 11, 0, none},
         "overflow 0 of 10 adding 11"},
        {"a chunk that passes the size", {5, 10, {}, 1, 6, 5, none}, "overflow 5 of 10 adding 6"},
        {"a chunk after the file is whole", {10, 10, {}, 1, 1, 0, none}, "overflow 10 of 10"},
        {"a chunk of the largest size",
         {5, 10, {}, 1, kLargest, 5, none},
         "overflow 5 of 10 adding " + std::to_string(kLargest)},
        // Room: a file's upload claims the rest of its declared size once.
        {"a first chunk within the quota",
         {0, 10 * kMiB, {}, 0, 1, 0, quota10},
         "store after 0, reserve " + std::to_string(10 * kMiB)},
        {"a first chunk declaring past the quota",
         {0, 10 * kMiB + 1, {}, 0, 1, 0, quota10},
         std::string("no room: ") + kQuotaFull},
        {"a first chunk replacing a file it outgrows",
         {kMiB, 11 * kMiB, {}, 0, 1, 0, quota10},
         "store after 0, reserve " + std::to_string(11 * kMiB)},
        {"a first chunk declaring past the floor",
         {0, 10 * kMiB + 1, {}, 0, 1, 0, disk10},
         std::string("no room: ") + kDiskFull},
        {"a next chunk holding its reservation",
         {kMiB, 50 * kMiB, {}, 1, kMiB, 49 * kMiB, Room{0, 0}},
         "store after " + std::to_string(kMiB) + ", reserve " + std::to_string(49 * kMiB)},
        {"a next chunk holding its reservation, over the quota by hand",
         {kMiB, 50 * kMiB, {}, 1, kMiB, 49 * kMiB, Room{-kMiB, {}}},
         "store after " + std::to_string(kMiB) + ", reserve " + std::to_string(49 * kMiB)},
        {"a next chunk whose reservation lapsed claims the rest",
         {kMiB, 50 * kMiB, {}, 1, kMiB, 0, quota10},
         std::string("no room: ") + kQuotaFull},
        {"a next chunk whose reservation lapsed, room left",
         {kMiB, 5 * kMiB, {}, 1, kMiB, 0, quota10},
         "store after " + std::to_string(kMiB) + ", reserve " + std::to_string(4 * kMiB)},
        {"a first chunk again of a file under way",
         {kMiB, 15 * kMiB, {}, 0, 1, 14 * kMiB, quota10},
         "store after 0, reserve " + std::to_string(15 * kMiB)},
        {"a size far beyond the disk",
         {0, 1'000'000'000'000'000, {}, 0, kMiB, 0, disk10},
         std::string("no room: ") + kDiskFull},
    };
    // Room cases traced: replacing a 1 MiB file with 11 MiB fits 10 MiB of quota once the old
    // bytes count as freed. A file under way with 14 MiB reserved and 1 MiB stored of 15 needs
    // nothing new. A lapsed reservation makes the next chunk claim its whole rest, 50 - 1 = 49
    // MiB, which the quota refuses, while 5 - 1 = 4 MiB fits.
    for (const Case& c : cases) {
        EXPECT_EQ(describe(decideChunk(c.facts)), c.decision) << c.what;
    }
}

// reserve sets a file's reservation to the given bytes, stamped with the given time. reservedBy
// ignores the case of the user name, so "anna" and "ANNA" add up to 40 + 30 = 70 for "Anna", and
// all three files make 75.
TEST(UploadRoom, ReservationsHoldUntilEndedOrLapsed) {
    constexpr qint64 kLife = 1000;
    UploadReservations held(kLife);
    held.reserve(QStringLiteral("/r/anna/orig/a.bin"), QStringLiteral("anna"), 40, 0);
    held.reserve(QStringLiteral("/r/ANNA/orig/b.bin"), QStringLiteral("ANNA"), 30, 100);
    held.reserve(QStringLiteral("/r/bob/orig/c.bin"), QStringLiteral("bob"), 5, 200);
    EXPECT_EQ(held.reservedBy(QStringLiteral("Anna"), 300), 70);
    EXPECT_EQ(held.reservedInAll(300), 75);
    EXPECT_EQ(held.reservedFor(QStringLiteral("/r/anna/orig/a.bin"), 300), 40);

    // A chunk written shrinks the reservation and renews it; the last one ends it.
    held.reserve(QStringLiteral("/r/anna/orig/a.bin"), QStringLiteral("anna"), 25, 900);
    // Reserving 0 bytes ends the reservation, which leaves 25 + 30 = 55 held.
    held.reserve(QStringLiteral("/r/bob/orig/c.bin"), QStringLiteral("bob"), 0, 900);
    EXPECT_EQ(held.reservedInAll(900), 55);
    // release drops a reservation outright, leaving anna only a.bin's 25.
    held.release(QStringLiteral("/r/ANNA/orig/b.bin"));
    EXPECT_EQ(held.reservedBy(QStringLiteral("anna"), 900), 25);

    // An upload left unfinished gives its room back after its lifetime.
    EXPECT_EQ(held.reservedFor(QStringLiteral("/r/anna/orig/a.bin"), 1899), 25);
    // Renewed at 900 with a life of 1000, the reservation still counts at 1899 and is gone at
    // 1900.
    EXPECT_EQ(held.reservedFor(QStringLiteral("/r/anna/orig/a.bin"), 1900), 0);
    EXPECT_EQ(held.reservedInAll(1900), 0);
}

TEST(UploadRoom, FreeRoomOfTheDisk) {
    QTemporaryDir dir;
    // value_or(0) makes an unknown free size fail the check, just as zero would.
    EXPECT_GT(freeDiskBytes(dir.path()).value_or(0), 0);
}
