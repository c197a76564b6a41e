// An Xvfb of our own for tests that need a real X server (the host's, host/PrivateXServer), and
// DISPLAY pointed at it meanwhile.
#pragma once

#include "host/PrivateXServer.h"

#include <cstdlib>
#include <string>

namespace testsupport {

using host::PrivateXServer;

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
