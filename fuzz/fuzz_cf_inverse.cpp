// Arbitrary text as a CF description read back into a record: refused with
// a message, or a record the writer accepts and a layout naming its variables.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "qgd.h"
#include "qgd_cf.h"

using namespace atmora_fuzz;

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    qgdstruct v;
    std::memset(&v, 0x5a, sizeof v);
    const qgdstruct before = v;
    char message[256];
    char *layout = qgdRecordFromCF(text.c_str(), &v, message, sizeof message);
    if (layout == nullptr) {
        if (message[0] == '\0') fail("refused without a message");
        if (std::memcmp(&v, &before, sizeof v) != 0) fail("a refusal changed the record");
        return 0;
    }
    if (v.NumVars < 1 || v.NumVars > MAXVARS) fail("a record with %d variables", v.NumVars);
    if (v.NumTimes < 0 || v.NumTimes > MAXTIMES) fail("a record with %d steps", v.NumTimes);
    for (int i = 0; i < v.NumVars; ++i)
        if (v.Nl[i] < 1 || v.Nl[i] > MAXLEVELS) fail("a variable with %d levels", v.Nl[i]);
    for (int i = 0; i < v.NumVars; ++i)
        if (v.VarName[i][0] == '\0') fail("a variable without a name");
    if (std::strstr(layout, "\"record_index\"") == nullptr) fail("a layout without variables");
    qgdFreeCF(layout);
    // What the record describes must describe again.
    char *again = qgdDescribeCF(&v, message, sizeof message);
    qgdFreeCF(again);
    return 0;
}
