// An Xvfb of our own for tests that need a real X server, and DISPLAY pointed at it meanwhile.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

/** Starts /usr/bin/Xvfb on a free display (it reports the number through -displayfd once it
 *  accepts clients) and ends it on destruction; the server never outlives the test process.
 *  ready() is false when the machine has no Xvfb or it did not come up in time. */
class PrivateXServer {
  public:
    explicit PrivateXServer(const char* screen = "1024x768x24", int timeoutMs = 10000)
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0) return;
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            const int devnull = ::open("/dev/null", O_WRONLY);
            if (devnull >= 0) {
                dup2(devnull, 1);
                dup2(devnull, 2);
            }
            const std::string fd = std::to_string(fds[1]);
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp", "-screen", "0", screen,
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        if (pid_ < 0) {
            close(fds[0]);
            return;
        }
        std::string number;
        pollfd p{fds[0], POLLIN, 0};
        while (poll(&p, 1, timeoutMs) > 0) {
            char c;
            if (read(fds[0], &c, 1) != 1 || c == '\n') break;
            number += c;
        }
        close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~PrivateXServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ready() const { return !name_.empty(); }
    /** The display name, ":N"; empty when not ready. */
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
};

/** DISPLAY set to a name for this object's lifetime (nothing set for an empty name), then put
 *  back as it was. */
class ScopedDisplay {
  public:
    explicit ScopedDisplay(const std::string& name)
    {
        const char* saved = std::getenv("DISPLAY");
        hadDisplay_ = saved != nullptr;
        if (hadDisplay_) saved_ = saved;
        if (!name.empty()) setenv("DISPLAY", name.c_str(), 1);
    }
    ~ScopedDisplay()
    {
        if (hadDisplay_)
            setenv("DISPLAY", saved_.c_str(), 1);
        else
            unsetenv("DISPLAY");
    }
    ScopedDisplay(const ScopedDisplay&) = delete;
    ScopedDisplay& operator=(const ScopedDisplay&) = delete;

  private:
    bool hadDisplay_ = false;
    std::string saved_;
};

} // namespace testsupport
