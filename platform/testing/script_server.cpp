/*
 * Picks a free loopback port, and runs a Python script as a child process tied to this object by
 * two pipes. The constructor blocks until the script's first output line has told its port; the
 * other pipe is the script's standard input, held open for as long as the server should live. The
 * destructor closes that pipe, then reaps the child.
 */
#include "platform/testing/script_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

namespace platform::test {

// Binding to port 0 lets the kernel choose, and getsockname tells which it took. The socket is
// closed before returning, so the number is not reserved for the caller.
uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

ScriptServer::ScriptServer(const std::string& script, const std::vector<std::string>& args) {
    int in[2], out[2];
    if (pipe(in) != 0) return;
    if (pipe(out) != 0) {
        close(in[0]);
        close(in[1]);
        return;
    }
    std::vector<std::string> words = {kPython, script};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        // If the child kept this write end, its own standard input would never reach end of file.
        close(in[1]);
        close(out[0]);
        execv(kPython, argv.data());
        _exit(127);
    }
    close(in[0]);
    // With the parent's copy closed, the read loop below ends when the child exits without
    // printing a line.
    close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    // "PORT 8080" gives 8080, the text after the first five characters.
    if (line.rfind("PORT ", 0) == 0) port = uint16_t(std::stoi(line.substr(5)));
}

ScriptServer::~ScriptServer() {
    if (stdin_ >= 0) close(stdin_);  // the server ends when its input closes
    if (pid_ <= 0) return;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            // SIGKILL cannot be ignored, so this wait may block; it reaps the child so that no
            // zombie stays.
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace platform::test
