// Codes put into the file's byte order where they are, for the grid writer.
#include <bit>
#include <cstdint>

#include "compress/codec.h"
#include "compress/codec_kernels.h"

namespace atmora::codec {

void reorder_codes(void *codes, std::size_t n, int compressmode) {
    if constexpr (std::endian::native == std::endian::big) return;
    if (compressmode == 2)
        kernels().swap16(static_cast<std::uint16_t *>(codes), static_cast<std::uint16_t *>(codes),
                         n);
    else if (compressmode == 4)
        kernels().swap32(static_cast<std::uint32_t *>(codes), static_cast<std::uint32_t *>(codes),
                         n);
}

}  // namespace atmora::codec
