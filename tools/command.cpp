// Declaring a subcommand's options, without the argument parser's headers.
#include <string>
#include <utility>
#include <vector>

#include "cli.h"

namespace atmora_cli {

namespace {

// Describes a subcommand's options as plain data, which the parser turns into real ones later.
// Each declaring method builds an Option through one helper, appends it, adjusts the entry just
// appended and returns the command, so that calls can be chained. The target is kept as an untyped
// address: kind alone tells which type to cast it back to, and the variable has to outlive the
// command.
Option make(Option::Kind kind, const std::string &name, void *into, const std::string &help) {
    Option o;
    o.kind = kind;
    o.name = name;
    o.into = into;
    o.help = help;
    return o;
}

}  // namespace

Command &Command::argument(const std::string &name, std::string &into, const std::string &help) {
    options.push_back(make(Option::Kind::kText, name, &into, help));
    options.back().required = true;
    return *this;
}

Command &Command::arguments(const std::string &name, std::vector<std::string> &into,
                            const std::string &help) {
    options.push_back(make(Option::Kind::kTexts, name, &into, help));
    options.back().required = true;
    return *this;
}

Command &Command::files(const std::string &name, std::vector<std::string> &into, int at_least,
                        const std::string &help) {
    // Appends the entry that options.back() then refers to, so nothing may be appended between the
    // two lines.
    arguments(name, into, help);
    options.back().at_least = at_least;
    return *this;
}

Command &Command::text(const std::string &name, std::string &into, const std::string &help) {
    options.push_back(make(Option::Kind::kText, name, &into, help));
    return *this;
}

// Declares an option only to turn it down: when it is given, the user reads why instead of hearing
// that it is unknown.
Command &Command::refuse(const std::string &name, std::string &into, const std::string &why) {
    options.push_back(make(Option::Kind::kText, name, &into, ""));
    options.back().refusal = why;
    return *this;
}

Command &Command::flag(const std::string &name, bool &into, const std::string &help) {
    options.push_back(make(Option::Kind::kFlag, name, &into, help));
    return *this;
}

Command &Command::choice(const std::string &name, std::string &into,
                         std::vector<std::string> allowed, const std::string &help) {
    options.push_back(make(Option::Kind::kChoice, name, &into, help));
    options.back().choices = std::move(allowed);
    return *this;
}

// A list in allowed narrows the range further: 1 to 4 with 1, 2 and 4 allowed refuses 3. The
// numbers are stored as text because choices is shared with choice().
Command &Command::integer(const std::string &name, int &into, int lo, int hi,
                          const std::string &help, std::vector<int> allowed) {
    options.push_back(make(Option::Kind::kInteger, name, &into, help));
    options.back().lo = lo;
    options.back().hi = hi;
    for (int a : allowed) options.back().choices.push_back(std::to_string(a));
    return *this;
}

Command &Command::number(const std::string &name, double &into, double lo,
                         const std::string &help) {
    options.push_back(make(Option::Kind::kNumber, name, &into, help));
    options.back().lo = lo;
    return *this;
}

// Only the names are noted; they are looked up when the parser is built.
Command &Command::excludes(const std::string &a, const std::string &b) {
    exclusive.emplace_back(a, b);
    return *this;
}

}  // namespace atmora_cli
