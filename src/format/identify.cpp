/*
 * Classifies a file from its first big-endian word: the magic tag gives the tagged format, a word
 * in the legacy table gives itself, and anything else is refused.
 */
#include "format/identify.h"

#include "binio/byte_order.h"
#include "format/legacy.h"
#include "format/tags.h"
#include "qgd.h"

namespace atmora::format {

bool identify(const unsigned char *bytes, std::int64_t n, int *file_format) {
    if (bytes == nullptr || n < 4) return false;
    const std::uint32_t word = load_be32(bytes);
    if (word == kMagic) {
        if (n >= 8 && load_be32(bytes + 4) != 0) return false;
        *file_format = QGD_FORMAT_TAGGED;
        return true;
    }
    if (legacy_variant(word) == nullptr) return false;
    *file_format = static_cast<int>(word);
    return true;
}

}  // namespace atmora::format

// Works on a local, so file_format may be null, and the caller's value is left alone on failure.
extern "C" ATMORA_API int qgdIdentifyFile(const void *bytes, long long n, int *file_format) {
    int format = 0;
    if (!atmora::format::identify(static_cast<const unsigned char *>(bytes), n, &format)) return 0;
    if (file_format != nullptr) *file_format = format;
    return 1;
}
