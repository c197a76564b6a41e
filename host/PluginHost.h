// Loading a VST 2.4 plug-in and talking to it through its record only, as a DAW does: the one
// plug-in host of the tree. The command-line host, the plug-in tests, the fuzz targets and the
// long renders all load plug-ins through it.
//
// The host callback is process-wide (the interface gives it no user pointer): one HostContext
// answers for every instance. Set its fields before instances are created; while plug-ins run,
// the callback only reads them, and the list of edits has its own lock (editors report edits
// from their own thread).
#pragma once

#include "platform/vst2/AEffect.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace host {

/** One parameter change the plug-in reported through Automate, BeginEdit or EndEdit. */
struct EditEvent {
    std::string instance;
    int32_t opcode; ///< vst2::kHostAutomate, kHostBeginEdit or kHostEndEdit
    int32_t index;
    float value; ///< Automate only
};

/** What the host callback answers and what it has seen. */
struct HostContext {
    double sampleRate = 44100.0;
    int32_t blockSize = 512;
    /** What Version answers; 0 plays a host that does not know the interface. */
    intptr_t interfaceVersion = vst2::kInterfaceVersion;
    bool verbose = false;
    /** Points stderr at /dev/null around control calls into plug-ins (see QuietStderr) unless
     *  verbose. Off by default: only a tool whose stderr is its user's turns it on. */
    bool quietPlugins = false;
    /** Set while a block is being processed: GetCurrentProcessLevel answers offline then. */
    std::atomic<bool> processing{false};
    /** Automate, BeginEdit and EndEdit as they came; hold editsLock to touch it while plug-ins
     *  run on other threads. */
    std::vector<EditEvent> edits;
    std::mutex editsLock;
    int32_t displayUpdates = 0;
    /** Asked first for every callback; answers true when it handled the opcode (its answer in
     *  *result). A command that needs more of the host (an editor window) hooks in here. */
    std::function<bool(AEffect*, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt,
                       intptr_t* result)>
        extension;
};

/** The one context the callback uses; lives for the whole process. */
HostContext& hostContext();

/** The callback handed to every plug-in. */
intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt);

/** A dlopen'ed shared object and its entry point (VSTPluginMain, else main). */
class PluginModule {
  public:
    /** Throws HostError with dlopen's own text when the file does not load or has no entry. */
    explicit PluginModule(const std::string& path);
    ~PluginModule();
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;

    const std::string& path() const { return modulePath; }
    /** The dlopen handle, for looking up other symbols of the module. */
    void* handle() const { return moduleHandle; }
    /** "VSTPluginMain" or "main". */
    const char* entryName() const { return entrySymbol; }
    AEffect* create() const;

  private:
    std::string modulePath;
    void* moduleHandle = nullptr;
    AEffect* (*entry)(audioMasterCallback) = nullptr;
    const char* entrySymbol = "";
};

/** One plug-in instance. The constructor runs the entry point (the context's sample rate must
 *  be set before: plug-ins ask it while they are being built) and checks the record. */
class PluginInstance {
  public:
    PluginInstance(std::shared_ptr<PluginModule> module, std::string label);
    /** Sends Close when the instance is still open. */
    ~PluginInstance();
    PluginInstance(const PluginInstance&) = delete;
    PluginInstance& operator=(const PluginInstance&) = delete;

    AEffect* record() const { return effect; }
    const std::string& label() const { return name; }
    const PluginModule& module() const { return *moduleRef; }
    std::shared_ptr<PluginModule> sharedModule() const { return moduleRef; }
    intptr_t dispatch(int32_t opcode, int32_t index = 0, intptr_t value = 0, void* ptr = nullptr,
                      float opt = 0.0f);
    /** A text opcode's answer read from a generous, zero-filled buffer (cut to 255 bytes). */
    std::string text(int32_t opcode, int32_t index = 0, intptr_t value = 0);

    // Shape from the record.
    int32_t numInputs() const { return effect->numInputs; }
    int32_t numOutputs() const { return effect->numOutputs; }
    int32_t numParams() const { return effect->numParams; }
    int32_t numPrograms() const { return effect->numPrograms; }
    int32_t flags() const { return effect->flags; }

    // Parameters.
    std::string parameterName(int32_t index) { return text(vst2::kEffGetParamName, index); }
    std::string parameterLabel(int32_t index) { return text(vst2::kEffGetParamLabel, index); }
    std::string parameterDisplay(int32_t index) { return text(vst2::kEffGetParamDisplay, index); }
    float parameter(int32_t index);
    void setParameter(int32_t index, float value);
    /** Index by exact name, then by number, then by unique case-insensitive name; -1 if none. */
    int32_t findParameter(const std::string& nameOrIndex);
    /** All parameter names, for messages. */
    std::string parameterList();

    // Programs.
    /** Name of program `index` without selecting it where the plug-in allows. */
    std::string programName(int32_t index);
    void setProgram(int32_t index) { dispatch(vst2::kEffSetProgram, 0, index); }
    int32_t program() { return static_cast<int32_t>(dispatch(vst2::kEffGetProgram)); }

    // State.
    std::vector<char> getChunk(bool preset);
    intptr_t setChunk(std::vector<char> bytes, bool preset);

    // Lifecycle, in the order a DAW sends it.
    /** Open, SetSampleRate, SetBlockSize. */
    void open(double sampleRate, int32_t blockSize);
    /** MainsChanged(1), StartProcess. */
    void start();
    void process(float** inputs, float** outputs, int32_t frames);
    /** StopProcess, MainsChanged(0). */
    void stop();
    /** Close; the record is gone afterwards. */
    void close();
    /** After the caller sent Close itself: the record is gone, nothing more is sent. */
    void forget();

  private:
    std::shared_ptr<PluginModule> moduleRef;
    std::string name;
    AEffect* effect = nullptr;
    bool running = false;
};

/** While one exists (on the control thread), what plug-ins write on stderr goes nowhere when the
 *  context asks for quiet plug-ins and is not verbose: their own diagnostic lines stay out of a plain run.
 * The process's file descriptor 2 is pointed at /dev/null and back; nested scopes count as one. Every control
 *  call into a plug-in holds one; processing does not (it must not print, and the audio thread
 *  makes no system calls). */
class QuietStderr {
  public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;

  private:
    bool engaged;
};

/** The text without white space at either end: plug-ins pad names and labels. */
std::string trimmed(const std::string& text);

/** "editor" etc. for the set flag bits. */
std::string describeFlags(int32_t flags);
/** The four characters of a unique ID, non-printable ones as '.'. */
std::string fourChars(int32_t id);
std::string categoryName(intptr_t category);

} // namespace host
