// What the command-line host's tests share: the host binary run through the shell with what it
// prints captured, and a scratch folder for its files. Each test program defines
// TESSA_HOST_BINARY.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace hosttest {

inline std::string shellQuoted(const std::string& text)
{
    return "'" + text + "'";
}

inline std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct HostRun {
    int status = -1;
    std::string out, err;
    std::string all() const { return out + err; }
};

/** Runs the host with `arguments` (shell words). Its stderr goes to `errorsFile` and is read
 *  back into err, or, without a file, joins stdout in out. */
inline HostRun runHost(const std::string& arguments, const std::string& errorsFile = std::string())
{
    const std::string command = shellQuoted(TESSA_HOST_BINARY) + " " + arguments +
                                (errorsFile.empty() ? std::string(" 2>&1") : " 2>" + shellQuoted(errorsFile));
    HostRun run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        run.out.append(buffer, n);
    const int raw = ::pclose(pipe);
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    if (!errorsFile.empty()) run.err = readText(errorsFile);
    return run;
}

/** A fresh folder under /tmp, removed with all it holds when the object goes. */
class ScratchFolder {
  public:
    explicit ScratchFolder(const char* stem)
    {
        std::string pattern = std::string("/tmp/") + stem + "-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) dir = pattern;
    }
    ~ScratchFolder()
    {
        if (!dir.empty()) std::system(("rm -rf " + shellQuoted(dir)).c_str());
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    bool made() const { return !dir.empty(); }
    std::string path(const std::string& name) const { return dir + "/" + name; }
    /** The path, quoted for the shell. */
    std::string file(const std::string& name) const { return shellQuoted(path(name)); }

    std::string dir;
};

} // namespace hosttest
