// The argument parser behind every subcommand: the only file that includes its
// headers, which take longer to compile than the rest of the tool together.
#include <CLI/CLI.hpp>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <cstring>
#include <list>
#include <new>
#include <string>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Turns the list of commands into a parser, applies it to the command line and runs the chosen
// command. The command word is checked before parsing; afterwards empty lists, refused options and
// badly typed values are turned away in that order, and only then does the action start. Words and
// numbers are parsed as text and converted at the end, while flags and plain texts are written by
// the parser straight into the command's variables. The action's status is returned unless the
// output could not be finished.
bool g_verbose = false;

std::string version_text() {
    return std::to_string(ATMORA_VERSION_MAJOR) + "." + std::to_string(ATMORA_VERSION_MINOR) +
           "." + std::to_string(ATMORA_VERSION_PATCH);
}

// "a, b or c"
std::string alternatives(const std::vector<std::string> &items) {
    std::string s;
    // The test for the first item comes before the one for the last, so a list of one gets no
    // "or".
    for (std::size_t i = 0; i < items.size(); ++i)
        s += (i == 0 ? "" : i + 1 == items.size() ? " or " : ", ") + items[i];
    return s;
}

std::string command_names(const std::vector<Command> &commands) {
    std::string names;
    for (const Command &c : commands) names += (names.empty() ? "" : ", ") + c.name;
    return names;
}

// The parser reads typed options as text; they are converted here so that a
// bad value is named with what is allowed.
bool convert_value(const Option &o, const std::string &value, std::string &why) {
    // strtol and strtod leave end at the first character they did not use: for 12x it points at
    // the x, which shows that the value is not a number throughout.
    char *end = nullptr;
    switch (o.kind) {
        case Option::Kind::kChoice:
            for (const std::string &c : o.choices)
                if (c == value) {
                    *static_cast<std::string *>(o.into) = value;
                    return true;
                }
            why = o.name + " " + value + ": choose " + alternatives(o.choices);
            return false;
        case Option::Kind::kInteger: {
            // strtol reports a value too large for long through errno, and a success does not
            // reset it, so an old error would look like a new one.
            errno = 0;
            const long n = std::strtol(value.c_str(), &end, 10);
            // Empty text is tested by itself, since strtol turns it into 0 with end at the
            // terminator. The range test also comes before the cast to int below.
            bool ok = !value.empty() && *end == '\0' && errno == 0 && n >= o.lo && n <= o.hi;
            if (ok && !o.choices.empty()) {
                ok = false;
                // Compared through the number and not the text typed, so 02 is accepted where 2 is
                // allowed.
                for (const std::string &c : o.choices) ok = ok || c == std::to_string(n);
            }
            if (!ok) {
                why = o.name + " " + value + ": choose " +
                      (o.choices.empty() ? format("a whole number from %.0f to %.0f", o.lo, o.hi)
                                         : alternatives(o.choices));
                return false;
            }
            *static_cast<int *>(o.into) = static_cast<int>(n);
            return true;
        }
        case Option::Kind::kNumber: {
            const double x = std::strtod(value.c_str(), &end);
            // strtod accepts nan and inf, and gives infinity for 1e999; isfinite refuses all of
            // these.
            if (value.empty() || *end != '\0' || !std::isfinite(x) || x < o.lo) {
                why = o.name + " " + value + ": choose a number of " + format("%g", o.lo) +
                      " or more";
                return false;
            }
            *static_cast<double *>(o.into) = x;
            return true;
        }
        default:
            // Flags and texts were already stored by the parser, so nothing is left to convert.
            return true;
    }
}

// Ties a declared option to the text the parser fills in and to the parser's own entry, whose
// count tells whether it was given. option points into the command list, which must not change
// before the conversion.
struct Bound {
    const Option *option;
    CLI::Option *parsed;
    std::string text;
};

// Selections: an empty one would choose nothing, which is never meant.
bool is_list(const Option &o) {
    return o.kind == Option::Kind::kText &&
           (o.name == "--time" || o.name == "--var" || o.name == "--level");
}

// Registers one command's options with the parser. The parser keeps references to the targets, to
// the texts in bound and to the two flags, so all of them have to live until parsing is over.
void declare(CLI::App &cmd, const Command &c, std::list<Bound> &bound, bool &verbose_flag,
             bool &progress_flag) {
    for (const Option &o : c.options) {
        // A starts-with test: a name without leading dashes is an argument taken by its position.
        const bool positional = o.name.rfind("--", 0) != 0;
        CLI::Option *p = nullptr;
        switch (o.kind) {
            case Option::Kind::kFlag:
                p = cmd.add_flag(o.name, *static_cast<bool *>(o.into), o.help);
                break;
            case Option::Kind::kTexts:
                p = cmd.add_option(o.name, *static_cast<std::vector<std::string> *>(o.into),
                                   o.help);
                // A negative maximum sets no upper limit on the number of values.
                if (o.at_least > 0) p->expected(o.at_least, -1);
                break;
            case Option::Kind::kText:
                p = cmd.add_option(o.name, *static_cast<std::string *>(o.into), o.help);
                if (!positional) p->type_name(is_list(o) ? "LIST" : "TEXT");
                // An empty group hides the option from the help but still lets it parse, so that
                // its use reaches the refusal after parsing.
                if (!o.refusal.empty()) p->group("");
                break;
            default:
                // The entry is added first because the parser needs the address of its text;
                // parsed can be filled in only afterwards.
                bound.push_back({&o, nullptr, {}});
                p = cmd.add_option(o.name, bound.back().text, o.help);
                bound.back().parsed = p;
                p->type_name(o.kind == Option::Kind::kChoice ? "WORD" : "N");
        }
        if (positional) p->type_name("");
        if (o.required) p->required();
    }
    // Done after the loop because get_option throws for a name not yet declared; a pair may thus
    // name its options in any order.
    for (const auto &[a, b] : c.exclusive) cmd.get_option(a)->excludes(cmd.get_option(b));
    // The tool's own options work after the command too, so its help lists them.
    cmd.add_flag("--verbose", verbose_flag,
                 "Show every message of the library, not each different one once with a count");
    cmd.add_flag("--progress", progress_flag,
                 "Draw the progress bar on a terminal even for small files");
}

// "did you mean --time?" for an option that is not one of the command's.
std::string suggestion(const Command &c, const std::string &arg) {
    if (arg.size() < 2 || arg[0] != '-') return {};
    const std::string stem = arg.rfind("--", 0) == 0 ? arg.substr(2) : arg.substr(1);
    // Compares from position 2, past the option's own dashes, over the length of what was typed:
    // -ti and --ti both suggest --time, but --timer does not. The first match in order of
    // declaration wins, and refused options are not suggested.
    for (const Option &o : c.options)
        if (o.name.rfind("--", 0) == 0 && o.refusal.empty() && !stem.empty() && o.name.compare(2, stem.size(), stem) == 0)
            return "; did you mean " + o.name + "?";
    return {};
}

}  // namespace

bool verbose() {
    return g_verbose;
}

void set_verbose(bool on) {
    g_verbose = on;
}

int run_command_line(int argc, char **argv, std::vector<Command> commands) {
    // A reader that has gone ends the tool quietly, as it ends cat, even when
    // the caller left the signal ignored.
    std::signal(SIGPIPE, SIG_DFL);
    CLI::App app(
        "atmora: inspect, verify, print, compare and convert gridded data files (tagged qgd "
        "files and legacy cgrid files).\nTime steps, variables and levels are numbered from 1; "
        "--time, --var and --level take lists and ranges such as 1-4,8 or T,U.",
        "atmora");
    app.set_version_flag("--version", version_text());
    app.footer(
        "Examples:\n"
        "  atmora info --brief *.qgd\n"
        "  atmora stats demo.qgd --var T --level 1-3 --format csv\n"
        "  atmora dump demo.qgd --time 1 --var PSL --format csv > psl.csv\n"
        "  atmora convert big.qgd small.qgd --time 1-4 --var T,U --bytes 1\n"
        "  atmora diff a.qgd b.qgd --tolerance 0.01\n"
        "  atmora convert demo.qgd europe.qgd --box -10,30,35,70 --time 2024-01-02\n"
        "  atmora cat jan.qgd feb.qgd winter.qgd\n"
        "  atmora series demo.qgd --var T --at 2.35,48.85 --level 850hPa --format csv\n"
        "Exit status: 0 success, 1 a file failed (or differs, for diff), 2 bad command line.");
    app.set_help_all_flag("--help-all", "Print the help of every command");
    bool verbose_flag = false, progress_flag = false;
    app.add_flag("--verbose", verbose_flag,
                 "Show every message of the library, not each different one once with a count");
    app.add_flag("--progress", progress_flag,
                 "Draw the progress bar on a terminal even for small files");
    // Set before the subcommands are added, since they inherit it: an option a subcommand does not
    // know is then passed up to the main parser.
    app.fallthrough();
    // No command at all is allowed here so that --help or --version alone can parse; other lines
    // without one are refused below.
    app.require_subcommand(0, 1);

    // The chosen command is known before parsing, so that every message can
    // name it and an unknown one can be listed with the known ones.
    std::string chosen;
    // The first argument without a dash is taken as the command. This holds because the tool's own
    // options take no value that could be mistaken for it.
    for (int i = 1; i < argc && chosen.empty(); ++i)
        if (argv[i][0] != '-') chosen = argv[i];
    bool known = false;
    for (const Command &c : commands) known = known || c.name == chosen;
    bool asks_help = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        asks_help = asks_help || a == "--help" || a == "-h" || a == "--help-all" || a == "--version";
    }
    // Without a command word, a request for help or version passes. An unknown word is refused
    // even beside --help.
    if (!known && !(chosen.empty() && asks_help)) {
        std::fprintf(stderr, "atmora: %s; the commands are %s (see atmora --help)\n",
                     chosen.empty() ? "no command given"
                                    : ("unknown command '" + chosen + "'").c_str(),
                     command_names(commands).c_str());
        return kUsage;
    }

    std::list<Bound> bound;  // stable addresses: the parser writes into them
    std::function<int()> action;
    for (const Command &c : commands) {
        CLI::App *cmd = app.add_subcommand(c.name, c.about);
        declare(*cmd, c, bound, verbose_flag, progress_flag);
        // The callback only notes which function to run: running it here would start the command
        // inside parse, before the checks below. Capturing c by reference is fine because commands
        // lives to the end of this function.
        cmd->callback([&action, &c] { action = c.run; });
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // The parser throws for help and version as well, with exit code 0, so these have to be
        // told from real errors.
        if (e.get_exit_code() == 0) {
            app.exit(e);  // help and version text go to standard output
            // Flushed before the stream is tested, because a failed write may show only when the
            // buffer is emptied.
            std::cout.flush();
            if (!std::cout) {
                std::fprintf(stderr, "atmora: cannot write the results to standard output: %s\n",
                             std::strerror(errno));
                return kFailed;
            }
            return kOk;
        }
        std::string what = e.what();
        // An unknown option is named as one, not as the arguments left over.
        if (dynamic_cast<const CLI::ExtrasError *>(&e) != nullptr) {
            // Walks the arguments again for the first one with a dash that is not declared.
            // --var=T counts as declared through the test for the name followed by "=". If none is
            // found, the parser's own text stands.
            for (int i = 1; i < argc; ++i) {
                const std::string a = argv[i];
                if (a.size() < 2 || a[0] != '-') continue;
                bool declared = a == "--help" || a == "-h" || a == "--verbose" || a == "--progress";
                const Command *command = nullptr;
                for (const Command &c : commands)
                    if (c.name == chosen) command = &c;
                if (command)
                    for (const Option &o : command->options)
                        declared = declared || a == o.name || a.rfind(o.name + "=", 0) == 0;
                if (declared) continue;
                what = "unknown option " + a + (command ? suggestion(*command, a) : "");
                break;
            }
        }
        if (dynamic_cast<const CLI::ExcludesError *>(&e) != nullptr) {
            // The parser's text has the form "--a excludes --b". Skipping the 10 characters of "
            // excludes " leaves both names, joined as "--a and --b".
            const std::string::size_type at = what.find(" excludes ");
            if (at != std::string::npos)
                what = what.substr(0, at) + " and " + what.substr(at + 10) +
                       ": give one of them, not both";
        }
        const std::string prefix = chosen.empty() ? "" : chosen + ": ";
        std::fprintf(stderr, "atmora: %s%s (see atmora %s--help)\n", prefix.c_str(),
                     what.c_str(), chosen.empty() ? "" : (chosen + " ").c_str());
        return kUsage;
    }
    for (const Command &c : commands) {
        if (c.name != chosen) continue;
        for (const Option &o : c.options) {
            if (!is_list(o) || !static_cast<std::string *>(o.into)->empty()) continue;
            const CLI::App *cmd = app.get_subcommand(c.name);
            // An empty target may also mean that the option was not given, which is allowed; the
            // count tells the two apart.
            if (cmd->get_option(o.name)->count() == 0) continue;
            std::fprintf(stderr,
                         "atmora: %s: %s '': an empty selection chooses nothing; leave %s out to "
                         "choose every one (see atmora %s --help)\n",
                         chosen.c_str(), o.name.c_str(), o.name.c_str(), chosen.c_str());
            return kUsage;
        }
    }
    for (const Command &c : commands) {
        if (c.name != chosen) continue;
        const CLI::App *cmd = app.get_subcommand(c.name);
        for (const Option &o : c.options) {
            // The parser has accepted a refused option like any other, so its use ends the run
            // here, with the reason stored at its declaration.
            if (o.refusal.empty() || cmd->get_option(o.name)->count() == 0) continue;
            // Named by the file the command would work on, its first argument.
            std::string file;
            const Option &first = c.options.front();
            if (first.kind == Option::Kind::kText)
                file = *static_cast<std::string *>(first.into);
            else if (first.kind == Option::Kind::kTexts &&
                     !static_cast<std::vector<std::string> *>(first.into)->empty())
                file = static_cast<std::vector<std::string> *>(first.into)->front();
            std::fprintf(stderr, "atmora: %s: %s %s: %s\n", file.c_str(), o.name.c_str(),
                         static_cast<std::string *>(o.into)->c_str(), o.refusal.c_str());
            return kUsage;
        }
    }
    for (const Bound &b : bound) {
        // An option not given keeps the default its variable was declared with; converting its
        // empty text would be an error.
        if (b.parsed->count() == 0) continue;
        std::string why;
        if (!convert_value(*b.option, b.text, why)) {
            std::fprintf(stderr, "atmora: %s: %s (see atmora %s --help)\n", chosen.c_str(),
                         why.c_str(), chosen.c_str());
            return kUsage;
        }
    }
    set_verbose(verbose_flag);
    set_progress_always(progress_flag);
    // Only now is standard output handed to the library's messages.
    init_console();
    // Stays a usage error if no action was set, so that a line that ran nothing does not end as a
    // success.
    int status = kUsage;
    try {
        if (action) status = action();
    } catch (const std::bad_alloc &) {
        // The outputs under way have removed their temporary files on the way here.
        error_line("out of memory");
        // An exception from the action ends here as a failed run, and the output is still flushed
        // and finished below.
        status = kFailed;
    } catch (const ModuleError &e) {
        error_line(e.what());
        status = kFailed;
    }
    std::fflush(stdout);
    // Results that could not be written out make the run a failure, whatever the action returned.
    return finish_output() ? status : kFailed;
}

}  // namespace atmora_cli
