// docs/format.md and the format module name the same tags: the page's tag
// table, parsed from the page, against the numbers and widths the header
// reader and writer use.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "format/tags.h"

namespace {

namespace format = atmora::format;

struct Row {
    long first, last;    // a range of numbers, or first == last
    std::string length;  // as the page writes it
};

// Splits a table line at its bars and trims the blanks around each cell. A line "| a | b |" gives
// "a" and "b": the text before the first bar is dropped, and the closing bar adds no cell. A blank
// cell is kept as an empty string so that the columns do not shift.
std::vector<std::string> cells(const std::string &line) {
    std::vector<std::string> out;
    std::stringstream in(line);
    std::string cell;
    std::getline(in, cell, '|');  // before the first bar
    while (std::getline(in, cell, '|')) {
        const auto a = cell.find_first_not_of(' '), b = cell.find_last_not_of(' ');
        out.push_back(a == std::string::npos ? "" : cell.substr(a, b - a + 1));
    }
    return out;
}

std::vector<Row> tag_table() {
    std::ifstream page(ATMORA_SOURCE_DIR "/docs/format.md");
    std::string line;
    // Skips to the marker comment. If the page or the marker is missing, the stream runs out here
    // and the result is empty, which the first test reports.
    while (std::getline(page, line) && line.find("<!-- tag-table") == std::string::npos) {
    }
    std::vector<Row> rows;
    // The table must start on the line right after the marker, and the first line that does not
    // begin with a bar ends it.
    while (std::getline(page, line) && line.rfind("|", 0) == 0) {
        const std::vector<std::string> c = cells(line);
        if (c.size() < 2 || c[0] == "tag" || c[0].find("---") != std::string::npos) continue;
        const std::string number = c[0];
        const auto dash = number.find("\xe2\x80\x93");  // an en dash: a range
        Row r;
        r.first = std::stol(number.substr(0, dash), nullptr, 0);
        // The en dash takes three bytes in UTF-8, hence the + 3. Base 0 lets the page write
        // numbers in decimal or with 0x.
        r.last = dash == std::string::npos ? r.first : std::stol(number.substr(dash + 3), nullptr, 0);
        r.length = c[1];
        rows.push_back(r);
    }
    return rows;
}

TEST(FormatDoc, ThePageListsExactlyTheTagsTheModuleDefines) {
    const std::vector<Row> rows = tag_table();
    ASSERT_FALSE(rows.empty()) << "docs/format.md has no tag table";
    std::set<long> page;
    // Ranges are expanded number by number, so a tag that is listed twice or falls inside another
    // row's range fails to insert and is reported.
    for (const Row &r : rows)
        for (long n = r.first; n <= r.last; ++n) EXPECT_TRUE(page.insert(n).second) << n << " twice";
    std::set<long> module = {static_cast<long>(format::kMagic)};
    for (format::Tag t : {format::kVersion, format::kNumTimes, format::kNumVars, format::kVarName,
                          format::kNr, format::kNc, format::kAllLevels, format::kLevels,
                          format::kLowLevel, format::kTime, format::kDate, format::kMinVal,
                          format::kMaxVal, format::kCompressMode, format::kUnits,
                          format::kVerticalSystem, format::kVertArg0, format::kVertArg1,
                          format::kVertArg, format::kVertArgs, format::kProjection,
                          format::kProjArgs, format::kEnd})
        module.insert(t);
    for (long n = format::kOldProjFirst; n <= format::kOldProjLast; ++n) module.insert(n);
    EXPECT_EQ(page, module);
    EXPECT_EQ(page.count(format::kSkip), 0u) << "the writer's skip tag is no defined tag";
}

TEST(FormatDoc, TextTagsHaveTheWidthsTheModuleUses) {
    std::map<long, std::string> length;
    // A range is entered under its first number only, which is enough for the single tags looked
    // up here. A tag the page lacks yields an empty string and so fails its comparison.
    for (const Row &r : tag_table()) length[r.first] = r.length;
    EXPECT_EQ(length[format::kMagic], "0");
    EXPECT_EQ(length[format::kVersion], std::to_string(format::kVersionBytes));
    // The lengths of these two tags count 4 bytes on top of the text itself.
    EXPECT_EQ(length[format::kVarName], std::to_string(4 + format::kNameBytes));
    EXPECT_EQ(length[format::kUnits], std::to_string(4 + format::kUnitsBytes));
}

}  // namespace
