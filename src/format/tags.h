// The tagged format's words: the magic tag, every tag number, the version
// text the writer stamps, the space a new file reserves and the size of the
// header as the writer lays it out. The header reader and writer spell none
// of these themselves.
#pragma once

#include <cstdint>

#include "qgd.h"

namespace atmora::format {

// "QGD\n" read as a big-endian int4; its length word must be 0.
constexpr std::uint32_t kMagic = 0x5147440Au;

enum Tag : int {
    kVersion = 1000,
    kNumTimes = 1001,
    kNumVars = 1002,
    kVarName = 1003,
    kNr = 1004,
    kNc = 1005,
    kAllLevels = 1006,  // old: one level count for every variable
    kLevels = 1007,
    kLowLevel = 1008,
    kTime = 1010,
    kDate = 1011,
    kMinVal = 1012,
    kMaxVal = 1013,
    kCompressMode = 1014,
    kUnits = 1015,
    kVerticalSystem = 2000,
    kVertArg0 = 2001,  // old: VertArgs[0]
    kVertArg1 = 2002,  // old: VertArgs[1]
    kVertArg = 2003,   // old: one indexed VertArgs element
    kVertArgs = 2100,
    kProjection = 3000,
    kOldProjFirst = 3001,  // old: one ProjArgs element each, by projection
    kOldProjLast = 3013,
    kProjArgs = 3100,
    kEnd = 9999,
};

// Not a defined tag: readers skip it by its length. It differs from the
// version tag's number in the last byte only, so a header rewrite can turn
// the version tag into a skip over the old header and back (files/).
constexpr std::uint32_t kSkip = 999;

// Stands in the magic tag's length word while a header too large for a copy
// in the reserved space is rewritten in place: a file whose magic tag has a
// length is no file of this format to any reader, so a crash in that write
// leaves a file that is refused, never one that reads wrong. Its upper half
// is that of 0, so a write of the word cannot be torn (files/).
constexpr std::uint32_t kRewriting = 1;

// Ends the rescue copy that such a rewrite puts past the end of the file
// first (the image, its size, this word), so a repair can put it back.
constexpr std::uint32_t kRescueMark = 0x51474452u;  // "QGDR"

// Field widths of the text tags' payloads.
constexpr int kVersionBytes = 10;
constexpr int kNameBytes = 10;
constexpr int kUnitsBytes = 20;

// The version every header the library writes carries, and the newest it knows.
inline constexpr char kCurrentVersion[] = "4.3";

// Free space behind the end tag of a new file, so a rewritten header can grow.
constexpr int kReservedBytes = 10000;

// Header size through the end tag's 8 bytes, as the writer lays it out:
// single tags, then per variable (name, units, levels, low level, range)
// and per step (time, date).
constexpr int kSingleTagBytes = 946;
constexpr int kBytesPerVar = 118;
constexpr int kBytesPerStep = 32;
constexpr int kMaxHeaderBytes = kSingleTagBytes + kBytesPerVar * MAXVARS + kBytesPerStep * MAXTIMES;

constexpr int header_bytes(int numvars, int numtimes) {
    return kSingleTagBytes + kBytesPerVar * numvars + kBytesPerStep * numtimes;
}

}  // namespace atmora::format
