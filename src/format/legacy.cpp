/*
 * Holds the table of legacy variants and finds entries by identification word.
 */
#include "format/legacy.h"

namespace atmora::format {

namespace {
constexpr LegacyVariant kVariants[] = {
    {kLegacyFixed300, true, 0, 300, 20},
    {kLegacyFixed400, true, 0, 400, 30},
    {kLegacyLevels, false, 0, 0, 0},
    {kLegacyQuarvo, false, 8, 0, 0},
};
}  // namespace

const LegacyVariant *legacy_variant(std::uint32_t word) {
    for (const LegacyVariant &k : kVariants)
        if (k.word == word) return &k;
    return nullptr;
}

// Index 2 must stay the per-level entry of kVariants, the fallback for a word the table lacks.
const LegacyVariant &legacy_layout(int file_format) {
    const LegacyVariant *k = legacy_variant(file_format);
    return k != nullptr ? *k : kVariants[2];
}

}  // namespace atmora::format
