// Runs a program as a child process with its standard output and error
// captured, for tests that judge the atmora tool or the field's own programs
// from outside.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace atmora_test {

struct ProgramRun {
    int status = -1;  // exit status; 128 + signal when the child was killed
    std::string out, err;
};

// Everything written to `fd` from its start; closes it.
inline std::string slurp_fd(int fd) {
    std::string text;
    char buf[8192];
    lseek(fd, 0, SEEK_SET);
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
    close(fd);
    return text;
}

// An unnamed temporary file: a child's output may be any size without a pipe
// that fills up while nobody reads it.
inline int scratch_fd() {
    char name[] = "/tmp/atmora-run-XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0) std::abort();
    unlink(name);
    return fd;
}

// Starts `program` (found on PATH unless given with a slash) with standard
// output and error on the given descriptors; -1 when it cannot be started.
inline pid_t spawn_program(const std::string &program, const std::vector<std::string> &args,
                           int out, int err) {
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawn_file_actions_adddup2(&fa, err, 2);
    pid_t pid = -1;
    if (posix_spawnp(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

// Exit status of a finished child; 128 + signal when it was killed.
inline int wait_status(pid_t pid) {
    int ws = 0;
    if (pid < 0 || waitpid(pid, &ws, 0) != pid) return -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
}

inline ProgramRun run_program(const std::string &program, const std::vector<std::string> &args) {
    const int out = scratch_fd(), err = scratch_fd();
    ProgramRun r;
    r.status = wait_status(spawn_program(program, args, out, err));
    r.out = slurp_fd(out);
    r.err = slurp_fd(err);
    return r;
}

}  // namespace atmora_test
