#pragma once
// Servers of Debian packages that tests start on 127.0.0.1: a Python script
// (under /usr/bin/python3) that prints "PORT <n>" once it listens and ends
// when its standard input closes; and a port where nothing listens.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::test {

// A TCP port of 127.0.0.1 that nothing listened on a moment ago.
uint16_t FreeLoopbackPort();

class ScriptServer {
public:
    static constexpr const char* kPython = "/usr/bin/python3";

    // Starts the script with the arguments and waits as long as it takes
    // for its "PORT" line; port stays 0 when none came.
    ScriptServer(const std::string& script, const std::vector<std::string>& args);
    // Closes the script's input and waits up to 20 s before killing it.
    ~ScriptServer();
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    bool Running() const { return port != 0; }
    uint16_t port = 0;

private:
    pid_t pid_ = -1;
    int stdin_ = -1;
};

}  // namespace platform::test
