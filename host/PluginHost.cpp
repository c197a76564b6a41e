/*
 * Loads VST 2.4 plug-ins, creates effects from them and answers the calls they make back. A
 * PluginModule owns the shared library; each PluginInstance shares that ownership, so the code
 * stays mapped while its effect record is in use. An instance goes through open, start, process
 * for each block, stop and close, and its destructor supplies a stop and close still due. In the
 * other direction hostCallback reads and updates the one HostContext. QuietStderr wraps the calls
 * into a plug-in except the audio processing itself.
 */
#include "host/PluginHost.h"

#include "host/RtGuard.h"

#include "framework/text.h"
#include "host/HostError.h"
#include "platform/vst2/TextCaps.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <map>

namespace host {

namespace {

// Labels of the live instances, for the callback's messages. The label of an instance whose
// entry point is still running is in `constructing`: its record is not known yet.
std::map<const AEffect*, std::string>& labels()
{
    // Keyed by the record's address, so an entry must go when its effect does: a later effect
    // could get the same address. PluginInstance::forget removes it.
    static std::map<const AEffect*, std::string> byRecord;
    return byRecord;
}
std::string constructing;

std::string labelOf(const AEffect* effect)
{
    // find rather than operator[], which would add an empty label for every unknown record.
    const auto it = labels().find(effect);
    if (it != labels().end()) return it->second;
    return constructing.empty() ? std::string("?") : constructing;
}

const char* const kHostName = "tessaloquin-host";

// Host capabilities: what this host does, what it certainly does not. Others: "don't know".
int32_t hostCanDo(const std::string& query)
{
    static const char* const yes[] = {"startStopProcess"};
    static const char* const no[] = {"sendVstEvents",    "sendVstMidiEvent",    "sendVstTimeInfo",
                                     "receiveVstEvents", "receiveVstMidiEvent", "sizeWindow",
                                     "offline",          "openFileSelector",    "closeFileSelector",
                                     "supplyIdle",       "acceptIOChanges"};
    for (const char* q : yes)
        if (query == q) return 1;
    for (const char* q : no)
        if (query == q) return -1;
    return 0;
}

bool isDirectory(const std::string& path)
{
    // stat follows symbolic links, so a link to a folder counts as a folder.
    struct stat info;
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path)
{
    struct stat info;
    // Any failure of stat reads as absent, including a path whose parent folder may not be
    // searched.
    return ::stat(path.c_str(), &info) == 0;
}

// A bundle folder ("Name.vst/") holds the shared object: "Name.so" if present, else the only .so.
std::string moduleFileIn(const std::string& folder)
{
    // Trailing slashes must go first, or the part after the last slash would be empty.
    // "/x/Gain.vst/" becomes "/x/Gain.vst", then "Gain.vst", then "Gain", and the preferred file
    // is "Gain.so" inside the folder.
    std::string stem = folder;
    while (!stem.empty() && stem.back() == '/')
        stem.pop_back();
    const std::size_t slash = stem.rfind('/');
    if (slash != std::string::npos) stem = stem.substr(slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos) stem = stem.substr(0, dot);
    const std::string preferred = folder + "/" + stem + ".so";
    if (exists(preferred)) return preferred;
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string file = entry->d_name;
            // The length test keeps out a file named just ".so".
            if (file.size() > 3 && file.compare(file.size() - 3, 3, ".so") == 0)
                found.push_back(folder + "/" + file);
        }
        ::closedir(dir);
    }
    // With none or several candidates there is no basis for a choice, so both cases are refused.
    if (found.size() == 1) return found[0];
    throw HostError("'" + folder + "' is a folder without exactly one plug-in (.so) inside");
}

bool equalsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    // The lengths are equal by now, so one index serves both. The casts matter because tolower is
    // undefined for negative char values.
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Nesting count and saved descriptor are shared by all QuietStderr objects: the outermost one
// redirects and the last one to go restores.
int quietDepth = 0;
int savedStderr = -1;

} // namespace

std::string trimmed(const std::string& text)
{
    // For blank text first reaches last, the second loop does nothing, and the result is empty.
    std::size_t first = 0, last = text.size();
    while (first < last && std::isspace(static_cast<unsigned char>(text[first])))
        ++first;
    while (last > first && std::isspace(static_cast<unsigned char>(text[last - 1])))
        --last;
    return text.substr(first, last - first);
}

// The decision is fixed at construction, so the destructor undoes exactly what was counted even if
// the context's settings change in between.
QuietStderr::QuietStderr() : engaged(hostContext().quietPlugins && !hostContext().verbose)
{
    // The order of the tests matters: an object that is not engaged must leave the count alone,
    // since its destructor will not lower it.
    if (!engaged || quietDepth++ > 0) return;
    // Anything the host has buffered must reach the real stderr before the descriptor is switched.
    std::fflush(stderr);
    const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (nowhere < 0) return;
    // A duplicate of stderr is kept for restoring it; close-on-exec keeps child programs from
    // inheriting it.
    savedStderr = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (savedStderr >= 0) ::dup2(nowhere, STDERR_FILENO);
    ::close(nowhere);
}

QuietStderr::~QuietStderr()
{
    // Nothing is restored while an outer object lives, or when the redirection never came about.
    if (!engaged || --quietDepth > 0 || savedStderr < 0) return;
    // Text still buffered from the quiet stretch is flushed while the descriptor points to
    // /dev/null; after the switch back it would show up.
    std::fflush(stderr);
    ::dup2(savedStderr, STDERR_FILENO);
    ::close(savedStderr);
    // Marks that nothing is saved, so a later redirection that fails cannot restore a closed
    // descriptor.
    savedStderr = -1;
}

HostContext& hostContext()
{
    static HostContext context;
    return context;
}

intptr_t hostCallback(AEffect* effect, int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    HostContext& context = hostContext();
    if (context.extension) {
        intptr_t result = 0;
        // The extension gets the first say: when it returns true its result is the answer,
        // otherwise the built-in handling below goes on.
        if (context.extension(effect, opcode, index, value, ptr, opt, &result)) return result;
    }
    switch (opcode) {
    case vst2::kHostAutomate: {
        // The lock covers both the append and the verbose message, so records and messages keep
        // the same order.
        const std::lock_guard<std::mutex> lock(context.editsLock);
        context.edits.push_back({labelOf(effect), opcode, index, opt});
        if (context.verbose)
            std::fprintf(stderr, "[%s] automate parameter %d = %s\n", labelOf(effect).c_str(), index,
                         kor::text::formatDouble(opt, 6).c_str());
        return 0;
    }
    case vst2::kHostBeginEdit:
    case vst2::kHostEndEdit: {
        const std::lock_guard<std::mutex> lock(context.editsLock);
        context.edits.push_back({labelOf(effect), opcode, index, 0.0f});
        if (context.verbose)
            std::fprintf(stderr, "[%s] %s parameter %d\n", labelOf(effect).c_str(),
                         opcode == vst2::kHostBeginEdit ? "begin edit" : "end edit", index);
        return 1;
    }
    case vst2::kHostVersion:
        return context.interfaceVersion;
    case vst2::kHostGetSampleRate:
        // The callback can only answer an integer, so a fractional rate is rounded to the nearest
        // one.
        return static_cast<intptr_t>(std::llround(context.sampleRate));
    case vst2::kHostGetBlockSize:
        return context.blockSize;
    case vst2::kHostGetCurrentProcessLevel:
        // The answer depends on the flag that process() sets around its call, so a plug-in asking
        // from inside the call is told offline and otherwise user.
        return context.processing ? vst2::kProcessLevelOffline : vst2::kProcessLevelUser;
    case vst2::kHostGetVendorString:
    case vst2::kHostGetProductString:
        if (ptr == nullptr) return 0;
        vst2::copyText(static_cast<char*>(ptr), kHostName, 64);
        return 1;
    case vst2::kHostCanDo: {
        if (ptr == nullptr) return 0;
        const std::string query(vst2::boundedText(static_cast<const char*>(ptr)));
        const int32_t answer = hostCanDo(query);
        if (context.verbose)
            std::fprintf(stderr, "[%s] canDo '%s' -> %d\n", labelOf(effect).c_str(), query.c_str(), answer);
        return answer;
    }
    case vst2::kHostUpdateDisplay:
        ++context.displayUpdates;
        return 1;
    default: {
        // Told once per opcode: plug-ins poll some of them every block.
        static std::set<int32_t> told;
        // verbose is tested first, so an opcode is marked as told only when its message is really
        // printed.
        if (context.verbose && told.insert(opcode).second)
            std::fprintf(stderr, "[%s] host opcode %d not answered\n", labelOf(effect).c_str(), opcode);
        return 0;
    }
    }
}

PluginModule::PluginModule(const std::string& path) : modulePath(path)
{
    // The constructor either ends with a loaded library and an entry point or throws HostError.
    if (!exists(path)) throw HostError("plug-in '" + path + "': no such file");
    std::string file = isDirectory(path) ? moduleFileIn(path) : path;
    // Without a slash dlopen would search the library path instead of the named file.
    if (file.find('/') == std::string::npos) file = "./" + file;
    {
        const QuietStderr quiet; // the module's static initialisers run here
        // RTLD_NOW makes an unresolved symbol fail here with a message rather than at some later
        // call. RTLD_LOCAL keeps the module's symbols from satisfying those of other plug-ins
        // loaded later.
        moduleHandle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    }
    if (moduleHandle == nullptr) {
        // dlerror may answer null, and a std::string must not be built from that.
        const char* why = ::dlerror();
        throw HostError("plug-in '" + path + "' does not load: " + (why != nullptr ? why : "unknown reason"));
    }
    // VSTPluginMain is looked up first; "main" is the fallback for modules that export only that
    // name.
    for (const char* symbol : {"VSTPluginMain", "main"}) {
        if (void* found = ::dlsym(moduleHandle, symbol)) {
            entry = reinterpret_cast<AEffect* (*)(audioMasterCallback)>(found);
            entrySymbol = symbol;
            break;
        }
    }
    // The destructor does not run for a constructor that throws, so the library has to be closed
    // here.
    if (entry == nullptr) {
        ::dlclose(moduleHandle);
        moduleHandle = nullptr;
        throw HostError("'" + path + "' is not a VST 2.4 plug-in: it exports neither VSTPluginMain nor main");
    }
}

PluginModule::~PluginModule()
{
    if (moduleHandle == nullptr) return;
    // Unloading can run the module's static destructors, which may print as well.
    const QuietStderr quiet;
    ::dlclose(moduleHandle);
}

AEffect* PluginModule::create() const
{
    const QuietStderr quiet;
    // The plug-in may call hostCallback before this returns, so the context must be set up
    // beforehand.
    return entry(&hostCallback);
}

PluginInstance::PluginInstance(std::shared_ptr<PluginModule> module, std::string label)
    : moduleRef(std::move(module)), name(std::move(label))
{
    // Callbacks during create() come with a record not yet in the map, or none at all; labelOf
    // then falls back to this name. It is cleared once the entry point has returned.
    constructing = name;
    AEffect* created = moduleRef->create();
    constructing.clear();
    if (created == nullptr)
        throw HostError("plug-in '" + moduleRef->path() + "' created no effect (its " +
                        moduleRef->entryName() + " answered null)");
    // The magic is checked before the record is stored, so no method gets to work with one that
    // failed the test.
    if (created->magic != vst2::kEffectMagic || created->dispatcher == nullptr)
        throw HostError("plug-in '" + moduleRef->path() + "' answered a record that is not a VST 2.4 effect");
    effect = created;
    // From here on callbacks find the name by the record itself.
    labels()[effect] = name;
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] loaded %s through %s: %d in, %d out, %d parameters, %d programs\n",
                     name.c_str(), moduleRef->path().c_str(), moduleRef->entryName(), numInputs(),
                     numOutputs(), numParams(), numPrograms());
}

PluginInstance::~PluginInstance()
{
    if (effect == nullptr) return;
    // A running effect is stopped before it is closed. After an explicit close() the record is
    // null and the destructor has already returned.
    if (running) stop();
    close();
}

float PluginInstance::parameter(int32_t index)
{
    const QuietStderr quiet;
    return effect->getParameter(effect, index);
}

void PluginInstance::setParameter(int32_t index, float value)
{
    const QuietStderr quiet;
    effect->setParameter(effect, index, value);
}

intptr_t PluginInstance::dispatch(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt)
{
    const QuietStderr quiet;
    return effect->dispatcher(effect, opcode, index, value, ptr, opt);
}

std::string PluginInstance::text(int32_t opcode, int32_t index, intptr_t value)
{
    // Far larger than any documented size: plug-ins that overrun small buffers exist.
    char buffer[1024] = {};
    // The buffer starts zeroed, so a plug-in that writes nothing yields an empty text.
    dispatch(opcode, index, value, buffer);
    return std::string(vst2::boundedText(buffer));
}

int32_t PluginInstance::findParameter(const std::string& wanted)
{
    // Three attempts in falling order of precision: the exact name, an index, then the name in any
    // case. A parameter actually named "2" therefore wins over index 2. -1 stands for not found
    // and for ambiguous.
    const std::string key = trimmed(wanted);
    for (int32_t i = 0; i < numParams(); ++i)
        if (trimmed(parameterName(i)) == key) return i;
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        // Nine digits reach at most 999999999, which fits an int32_t; longer keys are refused
        // before parsing, even with leading zeros.
        if (key.size() >= 10) return -1;
        const long index = kor::text::parseLong(key);
        return index < numParams() ? static_cast<int32_t>(index) : -1;
    }
    int32_t found = -1;
    for (int32_t i = 0; i < numParams(); ++i) {
        if (!equalsIgnoringCase(trimmed(parameterName(i)), key)) continue;
        // A second match makes the name ambiguous: with "Gain" and "GAIN" present, "gain" gives
        // -1, while "Gain" was already found by the exact pass.
        if (found >= 0) return -1;
        found = i;
    }
    return found;
}

std::string PluginInstance::parameterList()
{
    std::string list;
    for (int32_t i = 0; i < numParams(); ++i)
        list += (i > 0 ? ", '" : "'") + trimmed(parameterName(i)) + "'";
    return list.empty() ? std::string("none") : list;
}

std::string PluginInstance::programName(int32_t index)
{
    char buffer[1024] = {};
    // A non-zero answer means the buffer holds the name, and the selected program stays untouched.
    if (dispatch(vst2::kEffGetProgramNameIndexed, index, -1, buffer) != 0)
        return std::string(vst2::boundedText(buffer));
    // Plug-ins without the indexed query: select, read, select back, as hosts do.
    const int32_t current = program();
    // The current program was read beforehand because this call changes it; the name query then
    // refers to the selected one.
    setProgram(index);
    const std::string name = text(vst2::kEffGetProgramName);
    setProgram(current);
    return name;
}

std::vector<char> PluginInstance::getChunk(bool preset)
{
    void* data = nullptr;
    const intptr_t size = dispatch(vst2::kEffGetChunk, preset ? 1 : 0, 0, &data);
    // No chunk, an error and an empty chunk all come out as an empty vector.
    if (size <= 0 || data == nullptr) return {};
    const char* bytes = static_cast<const char*>(data);
    // The plug-in owns the memory behind the pointer, so the bytes are copied out at once and the
    // result does not depend on its lifetime.
    return std::vector<char>(bytes, bytes + size);
}

// Taking the bytes by value means the plug-in's writable pointer cannot alter the caller's vector.
// An empty chunk is sent as null with size 0.
intptr_t PluginInstance::setChunk(std::vector<char> bytes, bool preset)
{
    // The plug-in reads our copy only during the call.
    return dispatch(vst2::kEffSetChunk, preset ? 1 : 0, static_cast<intptr_t>(bytes.size()),
                    bytes.empty() ? nullptr : bytes.data());
}

void PluginInstance::open(double sampleRate, int32_t blockSize)
{
    // Open comes first, then rate and block size, both before start() switches the effect on. The
    // rate travels in the float argument, the block size in the integer one.
    dispatch(vst2::kEffOpen);
    dispatch(vst2::kEffSetSampleRate, 0, 0, nullptr, static_cast<float>(sampleRate));
    dispatch(vst2::kEffSetBlockSize, 0, blockSize);
    if (hostContext().verbose)
        std::fprintf(stderr, "[%s] effect '%s', vendor '%s', product '%s'\n", name.c_str(),
                     text(vst2::kEffGetEffectName).c_str(), text(vst2::kEffGetVendorString).c_str(),
                     text(vst2::kEffGetProductString).c_str());
}

void PluginInstance::start()
{
    // Processing is announced only after the effect is switched on; stop() undoes the two steps in
    // reverse.
    dispatch(vst2::kEffMainsChanged, 0, 1);
    dispatch(vst2::kEffStartProcess);
    running = true;
}

void PluginInstance::process(float** inputs, float** outputs, int32_t frames)
{
    HostContext& context = hostContext();
    // Set before the call so that callbacks made during it report the processing level, and reset
    // after it.
    context.processing = true;
    // A plug-in that does not declare replacing gets the old accumulating call on the zeroed
    // outputs, which comes to the same.
    RtGuard& guard = RtGuard::instance();
    // The guard encloses just the plug-in's own call, and enter and leave must stay paired.
    guard.enter();
    // Both the flag and the pointer are required. If neither call is available, the outputs stay
    // as the caller passed them.
    if ((effect->flags & vst2::kFlagCanReplacing) != 0 && effect->processReplacing != nullptr)
        effect->processReplacing(effect, inputs, outputs, frames);
    else if (effect->process != nullptr)
        effect->process(effect, inputs, outputs, frames);
    guard.leave();
    context.processing = false;
}

void PluginInstance::stop()
{
    dispatch(vst2::kEffStopProcess);
    dispatch(vst2::kEffMainsChanged, 0, 0);
    running = false;
}

void PluginInstance::close()
{
    if (effect == nullptr) return;
    // The record is still needed for this call, so it is forgotten afterwards. A second close()
    // finds null and does nothing.
    dispatch(vst2::kEffClose);
    forget();
}

void PluginInstance::forget()
{
    if (effect == nullptr) return;
    // Nothing is sent to the plug-in here. The label goes first because the record's address is
    // its key.
    labels().erase(effect);
    effect = nullptr;
    running = false;
}

std::string describeFlags(int32_t flags)
{
    struct Bit {
        int32_t mask;
        const char* name;
    };
    static const Bit bits[] = {{vst2::kFlagHasEditor, "editor"},
                               {vst2::kFlagCanReplacing, "replacing"},
                               {vst2::kFlagProgramChunks, "chunks"},
                               {vst2::kFlagIsSynth, "synth"},
                               {vst2::kFlagNoSoundInStop, "no-sound-in-stop"},
                               {vst2::kFlagCanDoubleReplacing, "double-replacing"}};
    std::string out;
    // Starts with all the flags and loses each bit that has a name, so what remains is unknown.
    // Replacing plus an unnamed bit 0x400 gives "replacing, other 0x400".
    int32_t rest = flags;
    for (const Bit& bit : bits) {
        if ((flags & bit.mask) == 0) continue;
        out += (out.empty() ? "" : ", ") + std::string(bit.name);
        rest &= ~bit.mask;
    }
    if (rest != 0) {
        char other[32];
        std::snprintf(other, sizeof other, "other 0x%X", static_cast<unsigned>(rest));
        out += (out.empty() ? "" : ", ") + std::string(other);
    }
    return out.empty() ? std::string("none") : out;
}

std::string fourChars(int32_t id)
{
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        // The shift works on an unsigned copy, so a negative ID is split like any other:
        // 0x41420043 gives "AB.C", the zero byte shown as a dot.
        const char c = static_cast<char>((static_cast<uint32_t>(id) >> shift) & 0xFF);
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '.';
    }
    return out;
}

std::string categoryName(intptr_t category)
{
    static const char* const names[] = {"unknown",     "effect",      "synth",   "analysis",
                                        "mastering",   "spatializer", "room fx", "surround fx",
                                        "restoration", "offline",     "shell",   "generator"};
    // The bound follows the table's length: 11 is "generator", while 12 and negative values give
    // "other".
    if (category >= 0 && category < static_cast<intptr_t>(sizeof names / sizeof names[0]))
        return names[category];
    return "other";
}

} // namespace host
