/*
 * Runs a program with a probe library preloaded and receives the probe's events as text lines over
 * a pipe. The constructor spawns the child, next() hands out one event at a time from the buffered
 * text, and finish() reaps the child, by force once its time is up. The destructor does the same
 * with no grace period if finish() was not called.
 */
#include "probedrun.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

// The descriptor number the probe writes to inside the child.
constexpr int kProbeFd = 9;

} // namespace

int64_t monotonicNs()
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

ProbedRun::ProbedRun(const std::string &program, const std::string &probeLibrary,
    const std::string &plan, const std::map<std::string, std::string> &environment)
{
    int pipeFds[2];
    // Close-on-exec keeps this pipe out of children spawned by other threads; a stray copy of the
    // write end would hold back the end of file.
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return;
    events = pipeFds[0];

    std::map<std::string, std::string> variables;
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        const size_t equals = text.find('=');
        if (equals != std::string::npos)
            variables[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto &[key, value] : environment)
        variables[key] = value;
    variables["LD_PRELOAD"] = probeLibrary;
    variables["BENCH_PROBE_FD"] = std::to_string(kProbeFd);
    variables["BENCH_PROBE_PLAN"] = plan;

    std::vector<std::string> texts;
    for (const auto &[key, value] : variables)
        texts.push_back(key + "=" + value);
    // Pointers are taken only once `texts` is complete, since a growing vector may move its
    // strings.
    std::vector<char *> envp;
    for (std::string &text : texts)
        envp.push_back(text.data());
    envp.push_back(nullptr);

    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The duplicate does not inherit close-on-exec, so the child keeps this one descriptor.
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kProbeFd);

    // Read before the spawn so that creating the process and loading its libraries count as
    // start-up time.
    start = monotonicNs();
    if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, read() can report end of file when the child's side is gone.
    close(pipeFds[1]);
}

ProbedRun::~ProbedRun()
{
    if (pid > 0 && !finished)
        finish(0);
    if (events >= 0)
        close(events);
}

std::optional<ProbeEvent> ProbedRun::next(int timeoutMs)
{
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        // Buffered lines are served before the time is checked, so even a timeout of 0 returns an
        // event that has already been read.
        const size_t newline = pending.find('\n');
        if (newline != std::string::npos) {
            std::istringstream line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            ProbeEvent event;
            line >> event.name >> event.atNs >> event.peakRssKb >> event.cpuNs;
            std::getline(line >> std::ws, event.argument);
            return event;
        }
        const int64_t left = (deadline - monotonicNs()) / 1000000;
        if (left <= 0 || events < 0)
            return std::nullopt;
        pollfd readable {events, POLLIN, 0};
        const int ready = poll(&readable, 1, int(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buffer[4096];
        const ssize_t got = read(events, buffer, sizeof buffer);
        if (got <= 0) {
            close(events);
            events = -1;
            continue;
        }
        pending.append(buffer, size_t(got));
    }
}

// Discards events with other names on the way; one deadline covers them all.
std::optional<ProbeEvent> ProbedRun::waitFor(const std::string &name, int timeoutMs)
{
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        const int64_t left = (deadline - monotonicNs()) / 1000000;
        std::optional<ProbeEvent> event = next(int(left > 0 ? left : 0));
        if (!event || event->name == name)
            return event;
    }
}

int ProbedRun::finish(int timeoutMs)
{
    if (pid <= 0 || finished)
        return -1;
    int status = 0;
    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    for (;;) {
        // Polls every 2 ms. A timeout of 0 still allows one check before the kill. The returned
        // status is the raw wait status, not an exit code.
        const pid_t done = wait4(pid, &status, WNOHANG, &resources);
        if (done == pid)
            break;
        if (monotonicNs() >= deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &resources);
            break;
        }
        usleep(2000);
    }
    finished = true;
    return status;
}
