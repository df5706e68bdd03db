#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A server program started for the bench: it listens on an ephemeral port
// of 127.0.0.1, says which one on its standard output, and stops when its
// standard input closes (or when it is terminated).
class ServerProcess
{
public:
    // `portWord` is what the server prints right before the port number on
    // its standard output: "port " for "port 41234", "127.0.0.1:" for
    // "http://127.0.0.1:41234".
    ServerProcess(const std::vector<std::string> &command, const std::string &portWord,
        int timeoutMs = 20000);
    ~ServerProcess();

    ServerProcess(const ServerProcess &) = delete;
    ServerProcess &operator=(const ServerProcess &) = delete;

    int port() const { return listening; }
    pid_t processId() const { return pid; }
    // Everything it printed until it said its port.
    const std::string &banner() const { return output; }

    // Closes its standard input, waits a moment, then terminates it.
    void stop();

private:
    pid_t pid = -1;
    int input = -1;
    int listening = -1;
    std::string output;
};
