/*
 * Runs an X server as a child process for as long as one object lives. The constructor forks,
 * reads the display number through a pipe, and sets either the display name or the failure text.
 * The destructor and a start that yields no number both end the child through stop().
 */
#include "host/PrivateXServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

namespace host {

PrivateXServer::PrivateXServer(const char* screen, int timeoutMs)
{
    int fds[2];
    if (::pipe(fds) != 0) {
        why = "cannot start Xvfb: no pipe";
        return;
    }
    pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        const int devnull = ::open("/dev/null", O_WRONLY);
        if (devnull >= 0) {
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        const std::string fd = std::to_string(fds[1]);
        ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen,
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        why = "cannot start Xvfb: fork failed";
        return;
    }
    // The server writes its display number once it accepts clients; a server that cannot start
    // closes the pipe.
    std::string number;
    pollfd readable{fds[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline && ::poll(&readable, 1, 100) >= 0) {
        if ((readable.revents & (POLLIN | POLLHUP)) == 0) continue;
        char c;
        // Reading ends at the newline or at end of file; the latter arrives when the child dies
        // only because the parent has closed its own write end.
        if (::read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    ::close(fds[0]);
    if (number.empty()) {
        stop();
        why = "cannot start Xvfb (is the xvfb package installed?)";
        return;
    }
    display = ":" + number;
}

PrivateXServer::~PrivateXServer()
{
    stop();
}

void PrivateXServer::stop()
{
    // A failed fork leaves -1 here, and kill(-1) would signal every process this user may signal.
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

} // namespace host
