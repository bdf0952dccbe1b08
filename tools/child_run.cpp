// Work handed to a child process, so that a crash inside another library (the
// netCDF and HDF5 readers) ends the child only, and leaves the tool able to
// say so in one line and remove what the work had begun to write.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cli.h"

namespace atmora_cli {

namespace {

bool write_all(int fd, const std::string &text) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

bool run_in_child(const std::function<std::string()> &work, std::string &result,
                  std::string &crash) {
    result.clear();
    crash.clear();
    int channel[2];
    if (pipe(channel) != 0) {
        crash = format("could not start (%s)", std::strerror(errno));
        return false;
    }
    // What is buffered now would otherwise come out twice, once from each process.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) {
        crash = format("could not start (%s)", std::strerror(errno));
        close(channel[0]);
        close(channel[1]);
        return false;
    }
    if (pid == 0) {
        close(channel[0]);
        std::string text;
        int status = 0;
        try {
            text = work();
        } catch (...) {
            status = 3;
        }
        if (status == 0 && !write_all(channel[1], text)) status = 4;
        std::fflush(stdout);
        std::fflush(stderr);
        // Without the exit handlers: the other library's would run on its
        // state of a failed file (and, for HDF5, crash on it).
        _exit(status);
    }
    close(channel[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = read(channel[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        result.append(buf, static_cast<std::size_t>(n));
    }
    close(channel[0]);
    int ws = 0;
    while (waitpid(pid, &ws, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(ws) && WEXITSTATUS(ws) == 0) return true;
    result.clear();
    if (WIFSIGNALED(ws))
        crash = format("crashed (%s)", strsignal(WTERMSIG(ws)));
    else
        crash = format("ended with status %d", WIFEXITED(ws) ? WEXITSTATUS(ws) : -1);
    return false;
}

}  // namespace atmora_cli
