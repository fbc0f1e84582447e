#include "library/chunkrequest.h"

#include "library/libraryerror.h"
#include "platform/text/base64.h"
#include "platform/text/urltext.h"

#include <QIODevice>

#include <simdjson.h>

#if defined(__x86_64__)
#include <immintrin.h>
#elif defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>

namespace korvale::library {

namespace {

// The members the body is refused without, then those whose absence only a sender with a
// session hears of, then the optional ones.
enum Member {
    UserName,
    UserPath,
    ChunkNumber,
    SessionId,
    FileSize,
    RequiredCount,
    FileName = RequiredCount,
    Data,
    CheckedCount,
    Offset = CheckedCount,
    IfExists,
    LastModified,
    MemberCount
};

constexpr std::array<std::string_view, MemberCount> kMemberNames = {
    "username", "userpath", "chunknumber", "sid",      "filesize",
    "filename", "data",     "offset",      "ifexists", "lastModified"};

QString memberName(int member) {
    return QLatin1StringView(kMemberNames[member].data(),
                             static_cast<qsizetype>(kMemberNames[member].size()));
}

[[noreturn]] void refuse(const QString& why) {
    throw LibraryError(QStringLiteral("Bad upload chunk: ") + why);
}

// A member's value as text: a string's contents, anything else its literal JSON text.
std::string_view valueText(simdjson::ondemand::value value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) {
        refuse(QStringLiteral("a value is not JSON"));
    }
    if (type == simdjson::ondemand::json_type::string) {
        std::string_view text;
        if (value.get_string().get(text)) {
            refuse(QStringLiteral("a string is not valid"));
        }
        return text;
    }
    if (type == simdjson::ondemand::json_type::object ||
        type == simdjson::ondemand::json_type::array) {
        refuse(QStringLiteral("a value is neither a string nor a number"));
    }
    std::string_view raw = value.raw_json_token();
    while (!raw.empty() &&
           (raw.back() == ' ' || raw.back() == '\n' || raw.back() == '\r' || raw.back() == '\t')) {
        raw.remove_suffix(1);
    }
    return raw;
}

// The chunk's Base64 text. The decoder skips quotes and every other character outside the
// alphabet, so a string without escapes is decoded from the body as it stands, which spares
// copying megabytes; escapes ("\\n" would read as "n") need the unescaped string.
std::string_view dataText(simdjson::ondemand::value value) {
    simdjson::ondemand::json_type type;
    if (value.type().get(type)) {
        refuse(QStringLiteral("a value is not JSON"));
    }
    if (type == simdjson::ondemand::json_type::string) {
        const std::string_view raw = value.raw_json_token();
        if (raw.find('\\') == std::string_view::npos) {
            return raw;
        }
    }
    return valueText(value);
}

qint64 decimalInteger(std::string_view text, const char* name) {
    bool ok = false;
    const qint64 number =
        QByteArrayView(text.data(), static_cast<qsizetype>(text.size())).toLongLong(&ok, 10);
    if (!ok || text.empty() || text.front() == ' ' || text.front() == '+') {
        refuse(QStringLiteral("\"%1\" is not a decimal integer").arg(QLatin1StringView(name)));
    }
    return number;
}

QString textOf(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

bool isInside(QByteArrayView part, QByteArrayView whole) {
    return std::less_equal<>()(whole.data(), part.data()) &&
           std::less_equal<>()(part.data() + part.size(), whole.data() + whole.size());
}

// Throws naming the first required member that was not found.
void checkRequired(const std::array<std::optional<std::string_view>, MemberCount>& found) {
    for (int i = 0; i < RequiredCount; ++i) {
        if (!found[i]) {
            refuse(QStringLiteral("\"%1\" is missing").arg(memberName(i)));
        }
    }
}

// The members found, read into a request; throws when a required one is missing or a number
// is not one. "data" is left to the caller.
ChunkRequest fromMembers(std::array<std::optional<std::string_view>, MemberCount>& found) {
    checkRequired(found);
    ChunkRequest request;
    for (int i = RequiredCount; i < CheckedCount; ++i) {
        if (!found[i]) {
            if (request.missing.isEmpty()) {
                request.missing = memberName(i);
            }
            found[i] = std::string_view();
        }
    }
    request.userName = textOf(*found[UserName]);
    request.userPath = textOf(*found[UserPath]);
    request.sessionId = textOf(*found[SessionId]);
    request.fileName = textOf(*found[FileName]);
    request.chunkNumber = decimalInteger(*found[ChunkNumber], "chunknumber");
    request.fileSize = decimalInteger(*found[FileSize], "filesize");
    if (request.fileSize < 0) {
        refuse(QStringLiteral("\"filesize\" is negative"));
    }
    if (found[Offset]) {
        request.offset = decimalInteger(*found[Offset], "offset");
        if (*request.offset < 0) {
            refuse(QStringLiteral("\"offset\" is negative"));
        }
    }
    request.askIfExists = found[IfExists] == std::string_view("ask");
    if (found[LastModified]) {
        request.lastModifiedMs = fileTimeValue(QByteArrayView(
            found[LastModified]->data(), static_cast<qsizetype>(found[LastModified]->size())));
    }
    return request;
}

// A long string of a body left out of what the parser reads: `text` is its contents in the
// body, `at` where its opening quote stands in what was parsed (followed by the closing one).
struct LeftOut {
    QByteArrayView text;
    const char* at = nullptr;
};

// The members of the body's object. With a string left out, nothing when "data" is not that
// string: the members were read without its contents.
std::optional<ChunkRequest> readObject(simdjson::ondemand::document& document, QByteArrayView body,
                                       const LeftOut* leftOut) {
    simdjson::ondemand::object object;
    if (document.get_object().get(object)) {
        refuse(QStringLiteral("the body is not a JSON object"));
    }
    std::array<std::optional<std::string_view>, MemberCount> found;
    for (auto field : object) {
        std::string_view key;
        if (field.unescaped_key().get(key)) {
            refuse(QStringLiteral("the body is not a JSON object"));
        }
        simdjson::ondemand::value value;
        if (field.value().get(value)) {
            refuse(QStringLiteral("the body is not a JSON object"));
        }
        std::optional<int> member;
        for (int i = 0; i < MemberCount; ++i) {
            if (key == kMemberNames[i] && !found[i]) {
                member = i;
            }
        }
        if (member == Data) {
            found[Data] = dataText(value);
            if (leftOut && found[Data]->data() == leftOut->at) {
                found[Data] = std::string_view(leftOut->text.data(),
                                               static_cast<size_t>(leftOut->text.size()));
                leftOut = nullptr;
            }
        } else if (member) {
            // Unescaped strings stay in the parser's buffer while the document lives.
            found[*member] = valueText(value);
        }
    }
    if (leftOut) {
        checkRequired(found);
        return std::nullopt;
    }
    ChunkRequest request = fromMembers(found);
    const QByteArrayView data(found[Data]->data(), static_cast<qsizetype>(found[Data]->size()));
    if (isInside(data, body)) {
        request.encodedData = data;
    } else {
        request.unescapedData = data.toByteArray();  // the parser's buffer does not last
        request.encodedData = request.unescapedData;
    }
    return request;
}

}  // namespace

void ChunkRequest::checkComplete() const {
    if (!missing.isEmpty()) {
        refuse(QStringLiteral("\"%1\" is missing").arg(missing));
    }
}

// The parser indexes every value of a body before it reads any (four bytes each), so a large
// body must be one long string and a few values: a body of millions of tiny values would cost
// gigabytes. Bodies above kDenseCheckBytes may hold at most kMostSeparators of the characters
// that can start or separate values.
constexpr qsizetype kDenseCheckBytes = qsizetype{1} << 20;
constexpr qsizetype kMostSeparators = 65536;
// A parser is kept for the next chunk while it is no larger than this.
constexpr size_t kKeptParserCapacity = size_t{64} << 20;

namespace {

constexpr std::string_view kSeparators = "[{,:\" \t\r\n";

qsizetype countOneByOne(const char* data, qsizetype size) {
    qsizetype count = 0;
    for (qsizetype at = 0; at < size; ++at) {
        count += kSeparators.find(data[at]) != std::string_view::npos ? 1 : 0;
    }
    return count;
}

#if defined(__SSE2__)
// Sixteen bytes at a time: each byte equal to a separator adds one to its lane's counter, and
// the counters are summed before any can overflow. Returns how many bytes it went through.
qsizetype countSse2(const char* data, qsizetype size, qsizetype& count) {
    __m128i wanted[kSeparators.size()];  // NOLINT(*-avoid-c-arrays): a vector type
    for (size_t i = 0; i < kSeparators.size(); ++i) {
        wanted[i] = _mm_set1_epi8(kSeparators[i]);
    }
    const __m128i zero = _mm_setzero_si128();
    qsizetype at = 0;
    while (at + 16 <= size) {
        __m128i counters = zero;
        for (int round = 0; round < 255 && at + 16 <= size; ++round, at += 16) {
            const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at));
            for (const __m128i& separator : wanted) {
                counters = _mm_sub_epi8(counters, _mm_cmpeq_epi8(block, separator));
            }
        }
        const __m128i sums = _mm_sad_epu8(counters, zero);
        count += _mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4);
    }
    return at;
}
#endif

#if defined(__x86_64__)
#define KORVALE_SEPARATORS_AVX2 1
// Thirty-two bytes at a time, each byte classified by two table look-ups, one per half: a
// separator is a byte whose high half and low half share a bit of these tables (high half 2
// with low 0, 2 or C; high 0 with low 9, A or D; high 5 or 7 with low B; high 3 with low A).
__attribute__((target("avx2,popcnt"))) qsizetype countAvx2(const char* data, qsizetype size,
                                                           qsizetype& count) {
    const __m256i byHigh = _mm256_setr_epi8(2, 0, 1, 8, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0,  //
                                            2, 0, 1, 8, 0, 4, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0);
    const __m256i byLow = _mm256_setr_epi8(1, 0, 1, 0, 0, 0, 0, 0, 0, 2, 10, 4, 1, 2, 0, 0,  //
                                           1, 0, 1, 0, 0, 0, 0, 0, 0, 2, 10, 4, 1, 2, 0, 0);
    const __m256i lowHalf = _mm256_set1_epi8(0x0F);
    const __m256i zero = _mm256_setzero_si256();
    qsizetype at = 0;
    for (; at + 32 <= size; at += 32) {
        const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at));
        const __m256i high =
            _mm256_shuffle_epi8(byHigh, _mm256_and_si256(_mm256_srli_epi16(block, 4), lowHalf));
        const __m256i low = _mm256_shuffle_epi8(byLow, _mm256_and_si256(block, lowHalf));
        const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(high, low), zero);
        count += 32 - __builtin_popcount(static_cast<unsigned>(_mm256_movemask_epi8(none)));
    }
    return at;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt");
#endif

}  // namespace

qsizetype countValueSeparators(QByteArrayView text, SeparatorCounting way) {
    const char* const data = text.data();
    const qsizetype size = text.size();
    qsizetype count = 0;
    qsizetype at = 0;  // how far the vectors went; the rest is counted one by one
    bool vectorsDone = way == SeparatorCounting::OneByOne;
#ifdef KORVALE_SEPARATORS_AVX2
    if (!vectorsDone && way == SeparatorCounting::Fastest && kHasAvx2) {
        at = countAvx2(data, size, count);
        vectorsDone = true;
    }
#endif
#if defined(__SSE2__)
    if (!vectorsDone) {
        at = countSse2(data, size, count);
    }
#endif
    return count + countOneByOne(data + at, size - at);
}

namespace {

std::optional<ChunkRequest> parse(QByteArrayView text, qsizetype spareCapacity, QByteArrayView body,
                                  const LeftOut* leftOut) {
    if (text.size() > kDenseCheckBytes && countValueSeparators(text) > kMostSeparators) {
        refuse(QStringLiteral("too many values for one chunk"));
    }
    thread_local simdjson::ondemand::parser parser;
    struct ReleaseLargeParser {
        ~ReleaseLargeParser() {
            if (parser.capacity() > kKeptParserCapacity) {
                parser = simdjson::ondemand::parser{};
            }
        }
    } release;
    simdjson::padded_string copy;
    simdjson::padded_string_view input;
    if (spareCapacity >= static_cast<qsizetype>(simdjson::SIMDJSON_PADDING)) {
        input = simdjson::padded_string_view(text.data(), static_cast<size_t>(text.size()),
                                             static_cast<size_t>(text.size() + spareCapacity));
    } else {
        copy = simdjson::padded_string(text.data(), static_cast<size_t>(text.size()));
        input = copy;
    }
    simdjson::ondemand::document document;
    if (const auto error = parser.iterate(input).get(document)) {
        refuse(QString::fromUtf8(simdjson::error_message(error)));
    }
    try {
        return readObject(document, body, leftOut);
    } catch (const simdjson::simdjson_error& error) {
        refuse(QString::fromUtf8(error.what()));
    }
}

// Base64 strings at least this long are left out of what the parser reads.
constexpr qsizetype kLongString = 256;
// How far into the body such a string is looked for.
constexpr qsizetype kLongStringSearch = 64 * 1024;

// Where the body's first long string of Base64 lies (alphabet characters, then any "=", then
// the closing quote), when it has one; the contents without quotes.
std::optional<QByteArrayView> findLongBase64String(QByteArrayView body) {
    const qsizetype searched = std::min(body.size(), kLongStringSearch);
    for (qsizetype quote = body.first(searched).indexOf('"'); quote >= 0;
         quote = body.first(searched).indexOf('"', quote + 1)) {
        const QByteArrayView after = body.sliced(quote + 1);
        if (base64AlphabetPrefix(after.first(std::min(after.size(), kLongString))) < kLongString) {
            continue;
        }
        qsizetype end = base64AlphabetPrefix(after);
        while (end < after.size() && after[end] == '=') {
            ++end;
        }
        if (end < after.size() && after[end] == '"') {
            return after.first(end);
        }
        return std::nullopt;
    }
    return std::nullopt;
}

// A large body read with its long Base64 string left out: the parser then indexes a few hundred
// bytes instead of megabytes. Nothing when that string is not "data" or anything is amiss;
// the whole body is then read as it stands.
std::optional<ChunkRequest> parseWithoutLongString(QByteArrayView body) {
    const std::optional<QByteArrayView> data = findLongBase64String(body);
    if (!data) {
        return std::nullopt;
    }
    const qsizetype before = data->data() - body.data();
    const qsizetype after = body.size() - before - data->size();
    QByteArray rest(before + after + static_cast<qsizetype>(simdjson::SIMDJSON_PADDING),
                    Qt::Uninitialized);
    std::memcpy(rest.data(), body.data(), static_cast<size_t>(before));
    std::memcpy(rest.data() + before, data->data() + data->size(), static_cast<size_t>(after));
    const LeftOut leftOut{*data, rest.constData() + before - 1};
    try {
        return parse(QByteArrayView(rest).first(before + after),
                     static_cast<qsizetype>(simdjson::SIMDJSON_PADDING), body, &leftOut);
    } catch (const LibraryError&) {
        return std::nullopt;  // reading the whole body says what is wrong with it
    }
}

}  // namespace

ChunkRequest parseChunkRequest(QByteArrayView body, qsizetype spareCapacity) {
    if (body.size() > kDenseCheckBytes) {
        if (std::optional<ChunkRequest> request = parseWithoutLongString(body)) {
            return std::move(*request);
        }
    }
    return *parse(body, spareCapacity, body, nullptr);
}

std::optional<qint64> fileTimeValue(QByteArrayView text) {
    // A file time before 1970 or past 2200 is no phone's: left out, as is anything but digits.
    constexpr qint64 kLatestMs = 7258118400000;
    if (text.isEmpty() || text.size() > 16) {
        return std::nullopt;
    }
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    const qint64 ms = text.toLongLong();
    if (ms <= 0 || ms > kLatestMs) {
        return std::nullopt;
    }
    return ms;
}

ChunkRequest parseRawChunkRequest(QByteArrayView query, QByteArrayView body) {
    // Decoded values live here while the members view them.
    std::array<QByteArray, MemberCount> values;
    std::array<std::optional<std::string_view>, MemberCount> found;
    for (int i = 0; i < MemberCount; ++i) {
        if (i == Data) {
            continue;
        }
        const QByteArrayView name(kMemberNames[i].data(),
                                  static_cast<qsizetype>(kMemberNames[i].size()));
        if (const std::optional<QByteArrayView> value = findPairValue(query, name)) {
            values[i] = percentDecode(*value);
            found[i] =
                std::string_view(values[i].constData(), static_cast<size_t>(values[i].size()));
        }
    }
    found[Data] = std::string_view(body.data(), static_cast<size_t>(body.size()));
    ChunkRequest request = fromMembers(found);
    request.dataForm = ChunkDataForm::Raw;
    request.encodedData = body;
    return request;
}

QByteArray ChunkRequest::decodedData() const {
    if (dataForm == ChunkDataForm::Raw) {
        return encodedData.toByteArray();
    }
    return decodeBase64Lenient(encodedData);
}

qint64 ChunkRequest::decodedSize() const {
    if (dataForm == ChunkDataForm::Raw) {
        return encodedData.size();
    }
    // The decoder skips what is outside the alphabet and drops bits that fill no byte.
    qint64 characters = 0;
    for (qsizetype at = 0; at < encodedData.size();) {
        const qsizetype run = base64AlphabetPrefix(encodedData.sliced(at));
        characters += run;
        at += run + 1;
    }
    return characters * 6 / 8;
}

bool ChunkRequest::writeDecodedData(QIODevice& out) const {
    if (dataForm == ChunkDataForm::Raw) {
        return out.write(encodedData.data(), encodedData.size()) == encodedData.size();
    }
    // Pieces small enough that what was just decoded is still in the cache when it is written.
    constexpr qsizetype kPieceCharacters = 256 * 1024;
    thread_local QByteArray decoded(LenientBase64Decoder::mostBytesFor(kPieceCharacters),
                                    Qt::Uninitialized);
    LenientBase64Decoder decoder;
    for (qsizetype at = 0; at < encodedData.size(); at += kPieceCharacters) {
        char* end = decoder.feed(
            encodedData.sliced(at, std::min(kPieceCharacters, encodedData.size() - at)),
            decoded.data());
        if (at + kPieceCharacters >= encodedData.size()) {
            end = decoder.finish(end);
        }
        const qint64 length = end - decoded.constData();
        if (length > 0 && out.write(decoded.constData(), length) != length) {
            return false;
        }
    }
    return true;
}

}  // namespace korvale::library
