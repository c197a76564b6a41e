// The two ways a host operation fails: the user's command line, or anything else (files,
// plug-ins). Shared by the plug-in host library and the command-line host.
#pragma once

#include <stdexcept>

namespace host {

/** A mistake in the command line: printed with the command's usage, exit status 2. */
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

/** Anything else that stops a command (files, plug-ins): printed as is, exit status 1. */
class HostError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

} // namespace host
