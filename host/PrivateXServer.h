// An Xvfb of our own: for `tessaloquin-host editor --headless` and for every test that needs a
// real X server.
#pragma once

#include <sys/types.h>

#include <string>

namespace host {

/** Starts Xvfb (found on PATH) on a display the server chooses (it reports the number through
 *  -displayfd once it accepts clients) and ends it on destruction; the server never outlives the
 *  process that started it, however that ends. ready() is false when the machine has no Xvfb or
 *  it did not come up within the time given; failure() then says why. */
class PrivateXServer {
  public:
    explicit PrivateXServer(const char* screen = "1024x768x24", int timeoutMs = 10000);
    ~PrivateXServer();
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool ready() const { return !display.empty(); }
    /** The display name, ":N"; empty when not ready. */
    const std::string& name() const { return display; }
    pid_t process() const { return pid; }
    const std::string& failure() const { return why; }

  private:
    void stop();

    pid_t pid = -1;
    std::string display;
    std::string why;
};

} // namespace host
