#include "peer_race.h"

#include <fcntl.h>
#include <spawn.h>
#include <wordexp.h>
#include <sys/wait.h>

#include <cstdio>

#include "bench_timing.h"
#include "figure_log.h"

extern char** environ;

namespace {

// Starts argv with standard output and error on /dev/null.
bool Spawn(char* const argv[], bool search, pid_t& child) {
    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return false;
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const int failed = search ? posix_spawnp(&child, argv[0], &actions, nullptr, argv, environ)
                              : posix_spawn(&child, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return failed == 0;
}

}  // namespace

double WallSeconds(const std::string& command) {
    // The command's words as the shell would split them (quotes, ${VAR:-default}), the
    // program then started on its own: a shell in between would add its own start to
    // every figure, some milliseconds, a tenth of a short decode. Commands the split
    // refuses go through /bin/sh -c.
    wordexp_t words{};
    const bool split = wordexp(command.c_str(), &words, WRDE_NOCMD) == 0 && words.we_wordc > 0;
    char shell[] = "/bin/sh";
    char flag[] = "-c";
    std::string text = command;
    char* shellArgv[] = {shell, flag, text.data(), nullptr};
    Stopwatch watch;
    pid_t child = 0;
    const bool started = split ? Spawn(words.we_wordv, true, child) : Spawn(shellArgv, false, child);
    int status = 0;
    const bool waited = started && waitpid(child, &status, 0) == child;
    const double seconds = watch.Seconds();
    if (split) wordfree(&words);
    return waited && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1;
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
