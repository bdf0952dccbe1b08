// atmora: look into, check, print, convert and make gridded data files.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>

#include "cli.h"

namespace atmora_cli {

CLI::App &add_command(CLI::App &app, std::function<int()> &action, const std::string &name,
                      const std::string &about, std::function<int()> run) {
    CLI::App *cmd = app.add_subcommand(name, about);
    cmd->callback([&action, run = std::move(run)] { action = run; });
    return *cmd;
}

}  // namespace atmora_cli

int main(int argc, char **argv) {
    using namespace atmora_cli;
    CLI::App app(
        "atmora: inspect, verify, print and convert gridded data files (tagged qgd files and "
        "legacy cgrid files).\nTime steps, variables and levels are numbered from 1.",
        "atmora");
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::to_string(ATMORA_VERSION_MAJOR) + "." +
                                          std::to_string(ATMORA_VERSION_MINOR) + "." +
                                          std::to_string(ATMORA_VERSION_PATCH));
    app.failure_message([](const CLI::App *, const CLI::Error &e) {
        return std::string("atmora: ") + e.what() + " (see --help)\n";
    });
    std::function<int()> action;
    add_info(app, action);
    add_verify(app, action);
    add_dump(app, action);
    add_convert(app, action);
    add_demo(app, action);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        const int code = app.exit(e);  // help and version text go to standard output
        return code == 0 ? kOk : kUsage;
    }
    // Only now is standard output handed to the library's messages.
    init_console();
    const int status = action ? action() : kUsage;
    std::fflush(stdout);
    std::fflush(data());
    return status;
}
