// libFuzzer target for multipart/form-data bodies: whatever the bytes, the parts found lie
// inside the body, in order and apart, and looking a part up by name finds the first of that
// name. Also built into an ordinary test that replays the corpus.
#include "platform/multipart/multipartbody.h"

#include "fuzzcheck.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace korvale::multipart;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const auto decoded = MultipartBody::decode(body);
    if (!decoded) {
        return 0;
    }
    const char* const begin = body.data();
    const char* const end = body.data() + body.size();
    const char* previousEnd = begin;
    for (const FormPart& part : decoded->parts()) {
        const char* const start = part.data.data();
        check(part.data.isEmpty() || (start >= previousEnd && start + part.data.size() <= end));
        if (!part.data.isEmpty()) {
            previousEnd = start + part.data.size();
        }
        const FormPart* first = decoded->part(part.name);
        check(first != nullptr && first->name.compare(part.name, Qt::CaseInsensitive) == 0);
        check(first <= &part);
        // Resolving references never makes a name longer than the text it came from.
        check(resolveCharacterReferences(part.fileName).size() <= part.fileName.size());
    }
    return 0;
}
