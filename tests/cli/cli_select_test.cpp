// Selections by step from the end, by ISO date and by level value, judged by
// cdo's seltimestep, seldate and sellevel on the netCDF export of the file.
#include "cdo_judge.h"

namespace cli_test {
namespace {

const CdoCase kCdoCases[] = {
    {{"--time", "-1"}, {"-seltimestep,8"}},
    {{"--time", "-3..-2"}, {"-seltimestep,6/7"}},
    {{"--time", "2..3,-1"}, {"-seltimestep,2,3,8"}},
    {{"--time", "2024-01-02"}, {"-seldate,2024-01-02T00:00:00,2024-01-02T23:59:59"}},
    {{"--time", "2024-01-01T06"}, {"-seldate,2024-01-01T06:00:00,2024-01-01T06:00:00"}},
    {{"--time", "2024-01-01T12..2024-01-02T06:00"},
     {"-seldate,2024-01-01T12:00:00,2024-01-02T06:00:00"}},
    {{"--time", "2024-01-01..2024-01-01T12:00:00"},
     {"-seldate,2024-01-01T00:00:00,2024-01-01T12:00:00"}},
    {{"--var", "T", "--level", "500hPa"}, {"-sellevel,500", "-selname,T"}},
    {{"--var", "T,U", "--level", "1000hPa..700hPa"}, {"-sellevel,1000,850,700", "-selname,T,U"}},
    {{"--var", "RH", "--level", "850mb..70000Pa", "--time", "-2"},
     {"-sellevel,850,700", "-selname,RH", "-seltimestep,7"}},
};

TEST(CliSelect, StepsDatesAndLevelValuesChooseWhatCdoChooses) {
    NEED_CDO();
    const std::string in = demo_file(), nc = demo_netcdf();
    int n = 0;
    for (const CdoCase &c : kCdoCases) {
        SCOPED_TRACE(c.ours[1]);
        // A number in each name keeps the files of one case from being taken for those of another.
        const std::string out = Files::get().path(printed("select%d.qgd", ++n));
        std::vector<std::string> args{"convert", in, out};
        args.insert(args.end(), c.ours.begin(), c.ours.end());
        const ToolRun r = atmora(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string theirs = out + ".cdo.nc";
        cdo_make(c.cdo, {nc}, theirs);
        // Both sides are netCDF here: the export of our cut, and cdo's selection from the export
        // of the whole file.
        EXPECT_EQ(cdo_difference(exported(out), theirs), "");
    }
}

// dump and stats choose the same grids as convert for every kind of item.
TEST(CliSelect, EveryCommandThatSelectsReadsTheSameItems) {
    const std::string in = demo_file();
    // One item of each kind: a step from the end, a range of instants, a whole day, and a list
    // whose later steps come first, which also compares the order the commands give.
    for (const char *time : {"-1", "2024-01-02T06..2024-01-02T12", "2024-01-01", "-2..-1,1"}) {
        SCOPED_TRACE(time);
        const ToolRun stats =
            atmora({"stats", in, "--time", time, "--var", "T", "--level", "850hPa", "--format", "csv"});
        const ToolRun dump =
            atmora({"dump", in, "--time", time, "--var", "T", "--level", "850hPa", "--format", "csv"});
        const std::string out = Files::get().path("select-any.qgd");
        const ToolRun conv =
            atmora({"convert", in, out, "--time", time, "--var", "T", "--level", "850hPa"});
        ASSERT_EQ(stats.status, 0) << stats.err;
        ASSERT_EQ(dump.status, 0) << dump.err;
        ASSERT_EQ(conv.status, 0) << conv.err;
        std::vector<std::string> stat_steps, dump_steps, conv_steps;
        // The header row begins with "step" and is skipped. One variable at one level leaves one
        // row per step, with the time in field 1.
        for (const std::string &line : lines(stats.out))
            if (line.rfind("step", 0) != 0) stat_steps.push_back(csv_fields(line)[1]);
        for (const std::string &line : lines(dump.out)) {
            if (line.rfind("step", 0) == 0) continue;
            const std::string when = csv_fields(line)[1];
            // dump gives many rows for one step. Only a change of time is recorded, which keeps
            // the order and would show a step that came back later.
            if (dump_steps.empty() || dump_steps.back() != when) dump_steps.push_back(when);
            // 850 hPa is the second level, counted from 1000 hPa, and the column holds its number
            // and not its pressure.
            EXPECT_EQ(csv_fields(line)[3], "2");
        }
        const Opened o = open_and_read(out);
        ASSERT_TRUE(o.ok);
        for (int t = 0; t < o.rec.NumTimes; ++t)
            conv_steps.push_back(iso_instant_of(o.rec.DateStamp[t], o.rec.TimeStamp[t]));
        EXPECT_EQ(stat_steps, conv_steps);
        EXPECT_EQ(dump_steps, conv_steps);
        // Three empty lists would agree too.
        EXPECT_FALSE(conv_steps.empty());
    }
}

// `says` is a part of the message and is searched for, so it need not hold the file name. args[1]
// labels the trace, so each case needs an option and its value.
struct Refusal {
    std::vector<std::string> args;
    std::string says;
};

TEST(CliSelect, RefusesEachBadSelectionByName) {
    const std::string in = demo_file();
    // Near neighbours must fail for different reasons: 2060 can be written as a date code but has
    // no step, while 2100 cannot be written at all. February 30 fails by the calendar, with 29
    // days in the leap year 2024.
    const Refusal cases[] = {
        {{"--time", "-9"}, "--time -9: '-9' counts back past the first step; the file has steps 1 to 8"},
        {{"--time", "2024-01-03"}, "no step at 2024-01-03; the file's steps run from 2024-01-01 00:00 to 2024-01-02 18:00"},
        {{"--time", "2024-01-02T07"}, "no step at 2024-01-02T07"},
        {{"--time", "2024-02-30"}, "'2024-02-30': 2024-02 has 29 days"},
        {{"--time", "2024-01-01T24"}, "'2024-01-01T24' is no time of day"},
        {{"--time", "2100-01-01"}, "the file's date codes name the years 1950 to 2099 only"},
        {{"--time", "2060-01-01"}, "no step at 2060-01-01"},
        {{"--time", "2024-01-02..2024-01-01"}, "runs backwards (write 2024-01-01..2024-01-02)"},
        {{"--time", "-1..-3"}, "'-1..-3' runs backwards (write -3..-1)"},
        {{"--level", "600hPa"}, "'600hPa' is not a level of the file; its levels are 200, 300, 500, 700, 850, 1000 hPa"},
        {{"--level", "1.5km"}, "'1.5km': the file's levels are pressures in hPa"},
        {{"--level", "500furlong"}, "'500furlong': the file's levels are pressures in hPa"},
        {{"--level", "hPa"}, "'hPa' is not a level number or value such as 500hPa"},
    };
    for (const char *command : {"stats", "dump", "convert"})
        for (const Refusal &c : cases) {
            SCOPED_TRACE(std::string(command) + " " + c.args[1]);
            std::vector<std::string> args{command, in};
            // convert takes OUT before the options; the other two commands have none.
            if (std::string(command) == "convert") args.push_back(Files::get().path("refused.qgd"));
            args.insert(args.end(), c.args.begin(), c.args.end());
            const ToolRun r = atmora(args);
            EXPECT_EQ(r.status, 2);
            EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
            // One line only: a bad selection must not set off further messages.
            EXPECT_EQ(lines(r.err).size(), 1u) << r.err;
        }
}

}  // namespace
}  // namespace cli_test
