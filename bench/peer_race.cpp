#include "peer_race.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>

#include "bench_timing.h"
#include "figure_log.h"

extern char** environ;

double WallSeconds(const std::string& command) {
    const std::string quiet = command + " >/dev/null 2>&1";
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    std::string text = quiet;
    char* argv[] = {shell, flag, text.data(), nullptr};
    Stopwatch watch;
    pid_t child = 0;
    if (posix_spawn(&child, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    if (waitpid(child, &status, 0) != child) return -1;
    const double seconds = watch.Seconds();
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
}

int RaceCase(const BenchOptions& options, const std::string& name, const std::string& ours, const std::string& peer,
             double target, const std::string& note) {
    Figure oursFigure{name + ", analyzer-host", "s", {}, "", 0, "whole process, wall time"};
    Figure peerFigure{name + ", sigrok-cli", "s", {}, "", 0, "whole process, wall time"};
    Figure ratio{name + ", sigrok-cli / analyzer-host", "x", {}, ">=", target, note};
    for (uint32_t run = 0; run < options.runs; ++run) {
        const double ourSeconds = WallSeconds(ours);
        const double peerSeconds = peer.empty() ? 0 : WallSeconds(peer);
        if (ourSeconds < 0 || peerSeconds < 0) {
            std::fprintf(stderr, "analyzer_bench: failed: %s\n", ourSeconds < 0 ? ours.c_str() : peer.c_str());
            return 1;
        }
        oursFigure.values.push_back(ourSeconds);
        peerFigure.values.push_back(peerSeconds);
        ratio.values.push_back(peerSeconds / ourSeconds);
    }
    if (peer.empty()) oursFigure.note += "; " + note;
    AppendFigure(options.log, oursFigure);
    if (peer.empty()) return 0;
    AppendFigure(options.log, peerFigure);
    AppendFigure(options.log, ratio);
    return 0;
}
