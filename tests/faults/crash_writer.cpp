// Makes one of the writes of the crash-point test on PATH:
//   crash_writer create|widen|append|update PATH [SNAPSHOTS]
// create: a file of three steps, a sync after each step's grids;
// widen: that file given 150 steps, grids only in the last;
// append: two more steps into either file, a sync after each;
// update: two grids of the created file rewritten, a sync after each.
// Each sync that returns 1 is told on standard output at once ("synced K",
// K counting the syncs from 1). With SNAPSHOTS, a folder, the file is copied
// there after each header that went out (create, every sync, the close), so
// the test knows every header a crash may leave.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "crash_scenarios.h"
#include "qgd.h"

namespace {

const char *snapshots = nullptr;
int snapshot_count = 0;

void snapshot(const std::string &path) {
    if (snapshots == nullptr) return;
    const std::string to = std::string(snapshots) + "/" + std::to_string(++snapshot_count);
    const int in = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    char buf[65536];
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = read(in, buf, sizeof buf)) > 0)
        if (write(out, buf, static_cast<std::size_t>(n)) != n) break;
    if (in >= 0) close(in);
    if (out >= 0) close(out);
}

int syncs = 0;

bool synced(qgdstruct *v, const std::string &path) {
    if (qgdSyncFile(v) != 1) return false;
    std::printf("synced %d\n", ++syncs);
    std::fflush(stdout);
    snapshot(path);
    return true;
}

bool put(qgdstruct *v, int t, int var, int generation) {
    const std::vector<float> g = crash::values(t, var, generation);
    return qgdWriteGrid(v, t, var, g.data()) == 1;
}

// Steps [from, to) with the stamps of the scenario's record.
void stamp(qgdstruct *v, int from, int to) {
    const qgdstruct stamps = crash::record();
    for (int t = from; t < to; ++t) {
        v->TimeStamp[t] = stamps.TimeStamp[t];
        v->DateStamp[t] = stamps.DateStamp[t];
    }
    v->NumTimes = to;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) return 2;
    const std::string what = argv[1], path = argv[2];
    if (argc > 3) snapshots = argv[3];
    qgdstruct r = crash::record();
    if (what == "create") {
        if (qgdCreateFile(path.c_str(), &r) != 1) return 1;
        snapshot(path);
        for (int t = 0; t < crash::kCreatedSteps; ++t) {
            for (int var = 0; var < crash::kVars; ++var)
                if (!put(&r, t, var, 1)) return 1;
            if (!synced(&r, path)) return 1;
        }
    } else if (what == "append") {
        if (qgdUpdateFile(path.c_str(), &r) == nullptr) return 1;
        const int first = r.NumTimes;
        stamp(&r, first, first + crash::kAppendedSteps);
        for (int t = first; t < r.NumTimes; ++t) {
            for (int var = 0; var < crash::kVars; ++var)
                if (!put(&r, t, var, 1)) return 1;
            if (!synced(&r, path)) return 1;
        }
    } else if (what == "widen") {
        if (qgdUpdateFile(path.c_str(), &r) == nullptr) return 1;
        stamp(&r, r.NumTimes, crash::kWidenedSteps);
        // The last step's grids, so that the steps between read alike before and after an append.
        for (int var = 0; var < crash::kVars; ++var)
            if (!put(&r, r.NumTimes - 1, var, 1)) return 1;
        if (!synced(&r, path)) return 1;
    } else if (what == "update") {
        if (qgdUpdateFile(path.c_str(), &r) == nullptr) return 1;
        for (const crash::Rewrite &w : crash::kRewrites)
            if (!put(&r, w.t, w.var, 2) || !synced(&r, path)) return 1;
    } else {
        return 2;
    }
    if (qgdCloseFile(&r) != 1) return 1;
    snapshot(path);
    return 0;
}
