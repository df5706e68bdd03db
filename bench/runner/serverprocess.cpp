/*
 * Starts a server as a child process, learns its port from what it prints, and ends it again. The
 * constructor blocks until the port is found, the child exits or the time is up; without a port it
 * calls stop() itself. The pipe to the child's standard input stays open as its sign to keep
 * running, and stop() closes it first.
 */
#include "serverprocess.h"

#include "probedrun.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

ServerProcess::ServerProcess(
    const std::vector<std::string> &command, const std::string &portWord, int timeoutMs)
{
    int toServer[2];
    // Close-on-exec keeps the write end out of the server; holding it, the server would never see
    // its own input end.
    if (pipe2(toServer, O_CLOEXEC) != 0)
        return;
    input = toServer[1];
    // Its output goes to a file, read back for the port: a pipe nobody reads
    // any more would block or kill a server that goes on printing.
    char outputPath[] = "/tmp/bench-server-XXXXXX";
    const int outputFile = mkostemp(outputPath, O_CLOEXEC);
    if (outputFile < 0)
        return;
    unlink(outputPath);

    std::vector<std::string> words = command;
    std::vector<char *> argv;
    for (std::string &word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toServer[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, outputFile, STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toServer[0]);

    const int64_t deadline = monotonicNs() + int64_t(timeoutMs) * 1000000;
    off_t readSoFar = 0;
    while (pid > 0 && listening < 0 && monotonicNs() < deadline) {
        char buffer[1024];
        // The server's standard output shares this descriptor's file offset, so a plain read would
        // move where it writes next.
        const ssize_t got = pread(outputFile, buffer, sizeof buffer, readSoFar);
        if (got <= 0) {
            if (waitpid(pid, nullptr, WNOHANG) == pid) {
                pid = -1;
                break;
            }
            usleep(10000);
            continue;
        }
        readSoFar += got;
        output.append(buffer, size_t(got));
        const size_t word = output.find(portWord);
        if (word != std::string::npos) {
            const size_t digits = word + portWord.size();
            const size_t end = output.find_first_not_of("0123456789", digits);
            // A port counts only once a non-digit follows: "port 412" may be the start of "port
            // 41234".
            if (end != std::string::npos)
                listening = std::atoi(output.substr(digits, end - digits).c_str());
        }
    }
    close(outputFile);
    if (listening < 0)
        stop();
}

ServerProcess::~ServerProcess()
{
    stop();
}

void ServerProcess::stop()
{
    if (input >= 0) {
        close(input);
        input = -1;
    }
    if (pid <= 0)
        return;
    int status = 0;
    // Up to 100 checks 20 ms apart give about 2 s to exit unforced.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, &status, WNOHANG) == pid) {
            pid = -1;
            return;
        }
        usleep(20000);
    }
    kill(pid, SIGTERM);
    waitpid(pid, &status, 0);
    pid = -1;
}
