#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// One line the probe wrote (see bench/probe/probe.cpp).
struct ProbeEvent
{
    std::string name;
    int64_t atNs = 0; // CLOCK_MONOTONIC
    int64_t peakRssKb = 0;
    int64_t cpuNs = 0; // CPU time of the whole process so far
    std::string argument;
};

int64_t monotonicNs();

// A program started with the probe preloaded, its output thrown away, and a
// pipe on which the probe reports.
class ProbedRun
{
public:
    ProbedRun(const std::string &program, const std::string &probeLibrary, const std::string &plan,
        const std::map<std::string, std::string> &environment);
    ~ProbedRun();

    ProbedRun(const ProbedRun &) = delete;
    ProbedRun &operator=(const ProbedRun &) = delete;

    bool started() const { return pid > 0; }
    // Time taken just before the process was created.
    int64_t startNs() const { return start; }

    // The next event, or nothing when none came within `timeoutMs` or the
    // probe's pipe closed.
    std::optional<ProbeEvent> next(int timeoutMs);
    // Reads events until one called `name` arrives.
    std::optional<ProbeEvent> waitFor(const std::string &name, int timeoutMs);

    // Waits for the process to end (killing it after `timeoutMs`) and returns
    // its exit status; usage() then holds what it used.
    int finish(int timeoutMs);
    const rusage &usage() const { return resources; }

private:
    pid_t pid = -1;
    int events = -1;
    int64_t start = 0;
    std::string pending;
    rusage resources {};
    bool finished = false;
};
