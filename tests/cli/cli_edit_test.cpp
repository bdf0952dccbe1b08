// atmora edit, judged by cdo's chname, setunit and shifttime on the netCDF
// export of the same file; the grids are copied byte for byte.
#include "cdo_judge.h"

namespace cli_test {
namespace {

// Each entry pairs our option and its value with the cdo operators for the same change. The demo
// data starts at 2024-01-01 00:00, so a start of 2024-03-01T03 is a shift of 31 + 29 days and 3
// hours: 60 * 24 + 3 = 1443 hours. A number after the comma in --set-time also sets the hours
// between steps. T=U,U=T swaps two names, which works only if both are changed at once.
const CdoCase kCdoCases[] = {
    {{"--rename", "T=TA"}, {"-chname,T,TA"}},
    {{"--rename", "T=U,U=T"}, {"-chname,T,U,U,T"}},
    {{"--units", "T=degC,RH=percent"}, {"-setunit,degC", "-selname,T"}},
    {{"--shift-time", "-6"}, {"-shifttime,-6hours"}},
    {{"--shift-time", "1.5"}, {"-shifttime,90minutes"}},
    {{"--set-time", "2024-03-01T03"}, {"-shifttime,1443hours"}},
    {{"--set-time", "2024-01-01,12"}, {"-settaxis,2024-01-01,00:00:00,12hours"}},
    // Into 2050, where the year part of the date codes counts from 1900.
    {{"--set-time", "2049-12-31T18,6"}, {"-settaxis,2049-12-31,18:00:00,6hours"}},
};

TEST(CliEdit, HeaderEditsAreWhatCdoMakesOfTheSameChange) {
    NEED_CDO();
    // Taken before any edit, as the reference for the grid bytes of each edited copy.
    const std::vector<std::vector<std::uint8_t>> grids = stored_grids(demo_file());
    int n = 0;
    for (const CdoCase &c : kCdoCases) {
        SCOPED_TRACE(c.ours[0] + " " + c.ours[1]);
        // edit changes the file in place, so each case gets its own numbered copy of the demo file
        // and starts from unedited data.
        const std::string file = Files::get().path(printed("edit%d.qgd", ++n));
        write_file(file, read_file(demo_file()));
        std::vector<std::string> args{"edit", file};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(stored_grids(file), grids);
        const std::string theirs = file + ".cdo.nc";
        // cdo works on the export of the unedited file, while `ours` is the export made after the
        // edit, so the two meet only at the final comparison.
        cdo_make(c.cdo, {demo_netcdf()}, theirs);
        std::string ours = exported(file);
        if (c.ours[0] == "--units") {
            // cdo sets one unit for all it is given: compare the variable it was given.
            const std::string t_only = ours + ".T.nc";
            // The cdo side of this case holds T alone, so ours is cut down to T before the two are
            // compared.
            cdo_make({"-selname,T"}, {ours}, t_only);
            ours = t_only;
            // RH is not in cdo's result, so its new unit is looked for in a full export of the
            // edited file.
            const ProgramRun units = run_cdo({"-showattribute,RH@units", exported(file)});
            EXPECT_NE(units.out.find("percent"), std::string::npos) << units.out;
            const ProgramRun theirs_units = run_cdo({"-showattribute,T@units", theirs});
            const ProgramRun ours_units = run_cdo({"-showattribute,T@units", ours});
            EXPECT_EQ(ours_units.out, theirs_units.out);
        }
        EXPECT_EQ(cdo_difference(ours, theirs), "");
    }
}

TEST(CliEdit, RefusesEachBadEditAndLeavesTheFileAsItWas) {
    const std::string file = Files::get().path("edit-refused.qgd");
    write_file(file, read_file(demo_file()));
    const std::vector<std::uint8_t> before = read_file(file);
    const std::string p = file + ": ";
    // Some limits with their numbers: TEMPERATURE has 11 characters against 9 allowed,
    // kelvin_degrees_absol has 20 against 19, 1e-9 hours is 0.0000036 seconds, and -900000 hours
    // is more than 100 years back from 2024, before 1950.
    struct Refusal {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "edit: nothing to change; give --rename, --units, --shift-time or --set-time"},
        {{"--rename", "X=Y"}, p + "--rename X=Y: no variable 'X'; the file has T, U, V, PSL, RH"},
        {{"--rename", "T"}, p + "--rename T: 'T' is not VAR=NEW"},
        {{"--rename", "T=TEMPERATURE"}, p + "--rename T=TEMPERATURE: 'TEMPERATURE' is longer than 9 characters"},
        {{"--rename", "T=U"}, p + "--rename T=U: two variables would be named U"},
        {{"--rename", "T="}, p + "the description is not valid for a tagged file"},
        {{"--units", "T=kelvin_degrees_absol"}, p + "--units T=kelvin_degrees_absol: 'kelvin_degrees_absol' is longer than 19 characters"},
        {{"--shift-time", "1e-9"}, p + "--shift-time 1e-9: not a number of hours in whole seconds"},
        {{"--shift-time", "-900000"}, p + "--shift-time: step 1 would lie outside the years 1950 to 2099"},
        {{"--set-time", "2024-13-01"}, p + "--set-time 2024-13-01: '2024-13-01' is not a date"},
        {{"--set-time", "2024-01-01,0"}, p + "--set-time 2024-01-01,0: the step '0' is not a positive number of hours"},
        {{"--set-time", "2024-01-01", "--shift-time", "1"}, "edit: --shift-time and --set-time both set the times; give one of them"},
    };
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.err);
        std::vector<std::string> args{"edit", file};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ToolRun r = atmora(args);
        EXPECT_NE(r.status, 0);
        // A search and not a full comparison, so text that follows the listed message does not
        // matter.
        EXPECT_NE(r.err.find("atmora: " + c.err), std::string::npos) << r.err;
        // The cases share one file, so it is compared after each refusal; a change would otherwise
        // carry over into the next case.
        EXPECT_EQ(read_file(file), before);
    }
}

}  // namespace
}  // namespace cli_test
