// Every truncation and every single-bit header flip of a small valid file of
// each format: the open either fails, giving its descriptor back, or yields a
// record within the limits whose grids read (those wholly before a cut with
// the values of the whole file) and that closes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sample_files.h"

using namespace faults_test;

namespace {

// Where each grid lies in the whole file, and the end of the bytes a read needs.
struct Layout {
    std::int64_t header_end = 0;  // the header, through the end tag or the last table
    std::vector<std::int64_t> needed_end;
};

Layout layout_of(const Sample &s, const qgdstruct &r) {
    Layout lay;
    lay.header_end = s.tagged ? static_cast<std::int64_t>(atmora_test::tagged_header(r, 0).size())
                              : r.GridAreaStart;
    for (int t = 0; t < r.NumTimes; ++t) {
        std::int64_t pos = r.GridAreaStart + std::int64_t(t) * r.StepBytes;
        for (int var = 0; var < r.NumVars; ++var) {
            const std::int64_t codes = grid_points(&r, var);
            // A legacy grid needs its codes, not the filler that pads them to 4 bytes.
            const std::int64_t filler = s.tagged ? 0 : (codes + 3) / 4 * 4 - codes;
            lay.needed_end.push_back(pos + r.GridBytes[var] - filler);
            pos += r.GridBytes[var];
        }
    }
    return lay;
}

class HostileFiles : public ::testing::TestWithParam<Sample> {
protected:
    void SetUp() override {
        ASSERT_TRUE(file_.ok());
        file_.assign(GetParam().bytes);
        qgdstruct *v = nullptr;
        quietly([&] { v = qgdOpenFile(file_.path(), &whole_); });
        ASSERT_EQ(v, &whole_);
        grids_ = read_all(&whole_);
        for (const GridRead &g : grids_) ASSERT_TRUE(g.ok);
        ASSERT_EQ(qgdCloseFile(&whole_), 1);
        layout_ = layout_of(GetParam(), whole_);
        descriptors_ = open_descriptors();
    }

    // Opens `bytes` as a file; on success reads every grid and closes.
    // Returns whether it opened; `reads` gets the grids.
    bool open_and_read(const Bytes &bytes, std::vector<GridRead> *reads, const std::string &what) {
        file_.assign(bytes);
        qgdstruct *v = nullptr;
        bool limits_ok = true;
        quietly([&] {
            v = qgdOpenFile(file_.path(), nullptr);
            if (v == nullptr) return;
            limits_ok = v->NumVars >= 0 && v->NumVars <= MAXVARS && v->NumTimes >= 0 &&
                        v->NumTimes <= MAXTIMES && v->Nr >= 0 && v->Nr <= MAXROWS && v->Nc >= 0 &&
                        v->Nc <= MAXCOLUMNS;
            for (int i = 0; limits_ok && i < v->NumVars; ++i)
                limits_ok = v->Nl[i] >= 0 && v->Nl[i] <= MAXLEVELS;
            if (limits_ok) *reads = read_all(v);
        });
        if (v == nullptr) {
            EXPECT_EQ(open_descriptors(), descriptors_)
                << what << ": descriptor kept after failure";
            return false;
        }
        EXPECT_TRUE(limits_ok) << what << ": record beyond the limits";
        EXPECT_EQ(qgdCloseFile(v), 1) << what;
        qgdFreeStruct(v);
        EXPECT_EQ(open_descriptors(), descriptors_) << what << ": descriptor kept after close";
        return true;
    }

    MemoryFile file_;
    qgdstruct whole_;
    std::vector<GridRead> grids_;
    Layout layout_;
    int descriptors_ = 0;
};

TEST_P(HostileFiles, EveryTruncationFailsCleanlyOrReadsTheGridsBeforeTheCut) {
    const Bytes &bytes = GetParam().bytes;
    const std::int64_t last_needed = layout_.needed_end.back();
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        const std::string what = "cut at " + std::to_string(cut);
        std::vector<GridRead> reads;
        const bool opened = open_and_read(Bytes(bytes.begin(), bytes.begin() + cut), &reads, what);
        const auto at = static_cast<std::int64_t>(cut);
        if (at < layout_.header_end) {
            EXPECT_FALSE(opened) << what << ": header incomplete";
        }
        // A tagged header is complete at its end tag; a legacy file may lack only the last filler.
        if ((GetParam().tagged && at >= layout_.header_end) || at >= last_needed) {
            EXPECT_TRUE(opened) << what;
        }
        if (!opened) continue;
        ASSERT_EQ(reads.size(), grids_.size()) << what;
        for (std::size_t k = 0; k < reads.size(); ++k) {
            if (layout_.needed_end[k] <= at) {
                EXPECT_TRUE(reads[k].ok) << what << ", grid " << k;
                EXPECT_EQ(reads[k].values, grids_[k].values) << what << ", grid " << k;
            } else {
                EXPECT_FALSE(reads[k].ok) << what << ", grid " << k << " lies past the cut";
            }
        }
    }
}

TEST_P(HostileFiles, EverySingleBitFlipOfTheHeaderIsHandled) {
    const Bytes &bytes = GetParam().bytes;
    int opened = 0, refused = 0;
    for (std::int64_t i = 0; i < layout_.header_end; ++i) {
        for (int bit = 0; bit < 8; ++bit) {
            Bytes flipped = bytes;
            flipped[static_cast<std::size_t>(i)] ^= static_cast<std::uint8_t>(1u << bit);
            std::vector<GridRead> reads;
            const std::string what = "byte " + std::to_string(i) + " bit " + std::to_string(bit);
            if (open_and_read(flipped, &reads, what))
                ++opened;
            else
                ++refused;
        }
    }
    // Both outcomes occur: most flips change a value, some break the structure.
    EXPECT_GT(opened, 0);
    EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Formats, HostileFiles, ::testing::ValuesIn(all_samples()),
                         [](const ::testing::TestParamInfo<Sample> &info) {
                             return info.param.name;
                         });

}  // namespace
