// editor PLUGIN: the plug-in's own window inside a top-level X11 window of ours, as a DAW shows
// it. The user-interface thread owns every X call of the host and every dispatcher call; a
// second thread feeds processReplacing at the real-time rate, so meters and displays move.
//
// Two display connections share the user-interface thread: ours (the parent window, its close
// button, the screenshot) and the one the plug-in opens for itself. Neither Xlib is touched
// from the audio thread, so the process needs no XInitThreads.
#include "host/Command.h"
#include "host/PrivateXServer.h"
#include "host/Render.h"

#include <cairo.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

// Runs one editor session from option parsing to the saved state. runEditorCommand builds a stack
// of scoped objects (X server, display connection, callback hook, signal handlers, plug-in,
// window, editor, audio feed) that C++ destroys in reverse, so their declaration order carries
// meaning. Its loop alternates window events with idle calls while AudioFeed runs blocks on a
// worker thread. Calls coming back from the plug-in land in CallbackExtension, which tells the
// threads apart by a thread_local flag and counts gestures in atomics that both threads share.
constexpr auto kIdleInterval = std::chrono::milliseconds(30);
constexpr int kBlockSize = 512;
// Used until the plug-in answers a rectangle; plug-ins that answer only once open exist.
constexpr int kFallbackWidth = 640;
constexpr int kFallbackHeight = 480;

/** The rectangle EditGetRect hands out: four signed 16-bit values, top first. */
struct EditorRect {
    // The plug-in owns memory of this layout and editorSize reads it through a pointer, so the
    // order and the 16-bit width of the fields must stay as they are.
    int16_t top, left, bottom, right;
};

// Owns the Display: copying is deleted because two owners would close the same connection twice. A
// null pointer from a failed open may be held and is skipped on destruction.
class DisplayConnection {
  public:
    explicit DisplayConnection(Display* d) : display(d) {}
    ~DisplayConnection()
    {
        if (display != nullptr) XCloseDisplay(display);
    }
    DisplayConnection(const DisplayConnection&) = delete;
    DisplayConnection& operator=(const DisplayConnection&) = delete;
    Display* get() const { return display; }

  private:
    Display* display;
};

// Ctrl+C and kill end the session through the normal shutdown (editor closed, Xvfb ended).
volatile sig_atomic_t g_stopRequested = 0;
// Runs in signal context, so it does no more than store to a volatile sig_atomic_t; the session
// loop reads the flag on its next pass and does the real shutdown.
void requestStop(int)
{
    g_stopRequested = 1;
}

// Swaps in our SIGINT and SIGTERM handlers for the length of a scope and puts the earlier ones
// back at its end, so the process reacts to signals as before once the session is over.
class StopSignals {
  public:
    StopSignals()
    {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &previousInt);
        ::sigaction(SIGTERM, &action, &previousTerm);
        g_stopRequested = 0;
    }
    ~StopSignals()
    {
        ::sigaction(SIGINT, &previousInt, nullptr);
        ::sigaction(SIGTERM, &previousTerm, nullptr);
    }

  private:
    struct sigaction previousInt {
    }, previousTerm{};
};

/** What the callback saw of edit gestures, from either thread. */
struct EditCounts {
    // Atomic because the callback may increment them on the audio thread while the user-interface
    // thread does the same.
    std::atomic<int> automate{0}, begin{0}, end{0}, fromAudioThread{0};
};

// Each thread has its own copy. AudioFeed::run sets it in the worker, and the callback reads it to
// learn which thread the plug-in called from.
thread_local bool t_onAudioThread = false;

/** The host window the plug-in's editor lives in. */
class HostWindow {
  public:
    // The constructor blocks until the window is mapped, so the id handed to the plug-in
    // afterwards names a window the server already shows.
    HostWindow(Display* display, int width, int height, const std::string& title) : display(display)
    {
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
                                     static_cast<unsigned>(height), 0, BlackPixel(display, screen),
                                     BlackPixel(display, screen));
        XStoreName(display, window, title.c_str());
        deleteAtom = XInternAtom(display, "WM_DELETE_WINDOW", False);
        // With this protocol set, the window manager's close button arrives as a ClientMessage
        // that processEvents recognises, and the window itself stays alive until the destructor.
        XSetWMProtocols(display, window, &deleteAtom, 1);
        // Selected before XMapWindow: without this mask in place the MapNotify would not be sent
        // to us and the loop below would wait for ever.
        XSelectInput(display, window, StructureNotifyMask);
        // The size hints are in place before mapping, so a window manager sees a fixed-size window
        // from the start.
        fixSize(width, height);
        XMapWindow(display, window);
        // The plug-in gets a viewable parent: some draw only into mapped windows.
        for (XEvent e;;) {
            // Blocks for the next structure event of this window. Others, such as a
            // ConfigureNotify from the window manager, may come first and are dropped until
            // MapNotify shows up.
            XWindowEvent(display, window, StructureNotifyMask, &e);
            if (e.type == MapNotify) break;
        }
    }
    ~HostWindow()
    {
        // Destroying a window that is already gone would raise a BadWindow error, and Xlib's
        // default error handler ends the process.
        if (!destroyed) XDestroyWindow(display, window);
        XSync(display, False);
    }
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    Window id() const { return window; }
    int width() const { return w; }
    int height() const { return h; }

    // Called from runEditorCommand after the editor opens and from the callback when the plug-in
    // asks for a new size. A request for the present size sends nothing to the server.
    void resize(int width, int height)
    {
        if (width == w && height == h) return;
        // The hints move first: the old ones pin minimum and maximum to the old size, and a window
        // manager may hold the window to them.
        fixSize(width, height);
        XResizeWindow(display, window, static_cast<unsigned>(width), static_cast<unsigned>(height));
        // A plug-in may call for this in the middle of a dispatch, so the request is pushed out
        // now instead of waiting for the next event check.
        XFlush(display);
    }

    /** Handles our own window's events; false once the user closed it or it is gone. */
    bool processEvents()
    {
        // XPending flushes our queued requests and does not wait, so the loop drains what has
        // arrived and returns to the idle calls.
        while (XPending(display) > 0) {
            XEvent e;
            XNextEvent(display, &e);
            if (e.type == ClientMessage && e.xclient.window == window &&
                static_cast<Atom>(e.xclient.data.l[0]) == deleteAtom)
                return false;
            if (e.type == DestroyNotify && e.xdestroywindow.window == window) {
                // Recorded so that the destructor leaves the vanished window alone.
                destroyed = true;
                return false;
            }
        }
        return true;
    }

    /** The window's pixels (the plug-in's child included) as a PNG file. */
    void writePng(const std::string& path) const
    {
        // Errors of earlier requests are delivered here, to the handler they belong to, and are
        // not mistaken for a failed pixel read.
        XSync(display, False);
        // A window partly off screen cannot be read; the default handler would end the process.
        static bool failed;
        // Static because a lambda that converts to Xlib's plain function pointer cannot capture
        // anything; it is reset here since an earlier call may have left it true.
        failed = false;
        auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
            failed = true;
            return 0;
        });
        XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(w), static_cast<unsigned>(h),
                                  AllPlanes, ZPixmap);
        // Waits until the server has dealt with everything sent so far, so a late error still
        // meets our handler before the previous one returns.
        XSync(display, False);
        XSetErrorHandler(previous);
        if (image == nullptr || failed) {
            // An image can exist even though an error was flagged, so it is freed before the
            // throw.
            if (image != nullptr) XDestroyImage(image);
            throw HostError("cannot read the window's pixels (is it entirely on the screen?)");
        }
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
        // Cairo requires a flush before its pixel memory is touched directly and a mark_dirty
        // afterwards, so that it does not work from stale contents.
        cairo_surface_flush(surface);
        unsigned char* data = cairo_image_surface_get_data(surface);
        const int stride = cairo_image_surface_get_stride(surface);
        const Channel red(image->red_mask), green(image->green_mask), blue(image->blue_mask);
        for (int y = 0; y < h; ++y) {
            // The stride is in bytes and may exceed w * 4, hence the row address is computed on
            // the byte pointer before the cast.
            auto* row = reinterpret_cast<uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
            for (int x = 0; x < w; ++x) {
                const unsigned long p = XGetPixel(image, x, y);
                // RGB24 keeps a pixel in a native-endian 32-bit word with red in bits 16 to 23,
                // green in 8 to 15 and blue in 0 to 7; the top byte is unused.
                row[x] = (red.byte(p) << 16) | (green.byte(p) << 8) | blue.byte(p);
            }
        }
        XDestroyImage(image);
        cairo_surface_mark_dirty(surface);
        const cairo_status_t status = cairo_surface_write_to_png(surface, path.c_str());
        cairo_surface_destroy(surface);
        if (status != CAIRO_STATUS_SUCCESS)
            throw HostError("cannot write '" + path + "': " + cairo_status_to_string(status));
    }

  private:
    /** One colour channel of a TrueColor pixel, scaled to 8 bits. */
    struct Channel {
        explicit Channel(unsigned long mask)
        {
            if (mask == 0) return;
            // Shifts the mask down to its lowest set bit, counting the steps. A 16-bit display's
            // red mask 0xF800 ends as shift 11 and maximum 31. A zero mask has to leave before
            // this, as the loop would not end.
            while ((mask & 1) == 0) {
                mask >>= 1;
                ++shift;
            }
            maximum = mask;
        }
        uint32_t byte(unsigned long pixel) const
        {
            if (maximum == 0) return 0;
            // Scales the full channel range onto 0 to 255: with maximum 31, a field of 31 gives
            // 255 and 16 gives 16 * 255 / 31 = 131.
            return static_cast<uint32_t>(((pixel >> shift) & maximum) * 255 / maximum);
        }
        int shift = 0;
        unsigned long maximum = 0;
    };

    // Records the size and pins minimum and maximum to it, which asks the window manager not to
    // let the user resize. It changes no window geometry; resize sends that request separately.
    void fixSize(int width, int height)
    {
        w = width;
        h = height;
        XSizeHints hints{};
        hints.flags = PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display, window, &hints);
    }

    Display* display;
    Window window = 0;
    Atom deleteAtom = 0;
    int w = 0, h = 0;
    bool destroyed = false;
};

/** The editor of one instance, closed again however the session ends. */
class OpenEditor {
  public:
    // Throws when the plug-in answers 0. The destructor of a half-built object does not run, so no
    // close is sent for an editor that did not open.
    OpenEditor(PluginInstance& plugin, Window parent) : plugin(plugin)
    {
        if (plugin.dispatch(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)) == 0)
            throw HostError("the plug-in did not open its editor");
        open = true;
    }
    ~OpenEditor() { close(); }
    OpenEditor(const OpenEditor&) = delete;
    OpenEditor& operator=(const OpenEditor&) = delete;
    void close()
    {
        if (open) plugin.dispatch(vst2::kEffEditClose);
        // Cleared so that the destructor, which runs after the explicit close at the end of a
        // session, does not send a second close.
        open = false;
    }

  private:
    PluginInstance& plugin;
    bool open = false;
};

/** The source, looped, through processReplacing on a thread of its own at the real-time rate. */
class AudioFeed {
  public:
    // Loads the whole signal into memory and then starts the worker. If reading throws, no thread
    // exists yet, so there is nothing to join.
    AudioFeed(PluginInstance& plugin, AudioSource& source)
        : effect(plugin.record()), buffers(plugin.numInputs(), plugin.numOutputs(), kBlockSize),
          rate(source.sampleRate())
    {
        // Read once, up front: the audio thread only copies.
        const int64_t frames = std::max<int64_t>(source.frames(), kBlockSize);
        for (auto& channel : signal)
            channel.resize(static_cast<std::size_t>(frames));
        float* destinations[2] = {signal[0].data(), signal[1].data()};
        for (int64_t done = 0; done < frames;) {
            // Reads in pieces of at most 65536 frames, which keeps the count within int: 132300
            // frames go as 65536, 65536 and 1228.
            const int n = static_cast<int>(std::min<int64_t>(frames - done, 1 << 16));
            float* at[2] = {destinations[0] + done, destinations[1] + done};
            source.readMapped(at, 2, n);
            done += n;
        }
        // Started last, once the signal is filled and every member is initialised, because run()
        // uses them at once.
        worker = std::thread([this] { run(); });
    }
    ~AudioFeed() { stop(); }
    AudioFeed(const AudioFeed&) = delete;
    AudioFeed& operator=(const AudioFeed&) = delete;

    // Safe to repeat, since a joined thread is no longer joinable. On return no processReplacing
    // call is in progress, which the caller relies on before it stops the plug-in.
    void stop()
    {
        running.store(false);
        if (worker.joinable()) worker.join();
    }
    int64_t blocks() const { return processed.load(); }

  private:
    void run()
    {
        t_onAudioThread = true;
        // The duration of one block: 512 frames at 44100 Hz take about 11.6 ms.
        const auto period = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(kBlockSize) / static_cast<double>(rate)));
        std::size_t position = 0;
        const std::size_t length = signal[0].size();
        auto due = Clock::now();
        float** in = buffers.inputs();
        float** out = buffers.outputs();
        while (running.load(std::memory_order_relaxed)) {
            for (int i = 0; i < kBlockSize; ++i) {
                in[0][i] = signal[0][position];
                in[1][i] = signal[1][position];
                // Wraps inside a block as well, so the loop has no gap when the signal's length is
                // not a multiple of 512.
                if (++position == length) position = 0;
            }
            if (effect->processReplacing != nullptr) effect->processReplacing(effect, in, out, kBlockSize);
            processed.fetch_add(1, std::memory_order_relaxed);
            // Counted from the previous due time and not from now, so wake-up delays do not add
            // up. A lag of up to four periods (about 46 ms at 44100 Hz) is made up by blocks
            // without sleep; a longer one is dropped below.
            due += period;
            const auto now = Clock::now();
            if (due < now - 4 * period) due = now; // fell behind: go on at the rate, no burst
            std::this_thread::sleep_until(due);
        }
    }

    AEffect* effect;
    BlockBuffers buffers;
    int rate;
    std::vector<float> signal[2];
    std::atomic<bool> running{true};
    std::atomic<int64_t> processed{0};
    std::thread worker;
};

/** Installs the editor session's part of the host callback; removes it again. */
class CallbackExtension {
  public:
    // Takes the window pointer by reference because the hook is installed before the window
    // exists: each call sees its current value, null until runEditorCommand sets it. The stored
    // lambda holds this object's address, so the object must not be copied.
    CallbackExtension(EditCounts& counts, HostWindow*& window) : counts(counts)
    {
        HostContext& context = hostContext();
        const bool verbose = context.verbose;
        context.extension = [this, verbose, &window](AEffect*, int32_t opcode, int32_t index, intptr_t value,
                                                     void* ptr, float opt, intptr_t* result) {
            // The window belongs to the user-interface thread; the audio thread never looks at it.
            return answer(opcode, index, value, ptr, opt, result, verbose,
                          t_onAudioThread ? nullptr : window);
        };
    }
    ~CallbackExtension() { hostContext().extension = nullptr; }
    CallbackExtension(const CallbackExtension&) = delete;
    CallbackExtension& operator=(const CallbackExtension&) = delete;

  private:
    // Returns true when it has answered. On the user-interface thread, opcodes outside the first
    // switch give false; on the audio thread every path ends in true, with result 0 for opcodes it
    // has no answer for.
    bool answer(int32_t opcode, int32_t index, intptr_t value, void* ptr, float opt, intptr_t* result,
                bool verbose, HostWindow* window)
    {
        // The shared context is the user-interface thread's: the audio thread gets fixed answers
        // here and never reaches it.
        const bool audio = t_onAudioThread;
        *result = 0;
        switch (opcode) {
        case vst2::kHostAutomate:
            counts.automate.fetch_add(1);
            if (audio) counts.fromAudioThread.fetch_add(1);
            if (verbose && !audio)
                std::fprintf(stderr, "[plugin] automate parameter %d = %s\n", index,
                             formatNumber(opt).c_str());
            return true;
        case vst2::kHostBeginEdit:
        case vst2::kHostEndEdit:
            (opcode == vst2::kHostBeginEdit ? counts.begin : counts.end).fetch_add(1);
            if (audio) counts.fromAudioThread.fetch_add(1);
            if (verbose && !audio)
                std::fprintf(stderr, "[plugin] %s parameter %d\n",
                             opcode == vst2::kHostBeginEdit ? "begin edit" : "end edit", index);
            *result = 1;
            return true;
        // A refused size is still answered, with result 0. The range is checked before value,
        // which is wider, is narrowed to int.
        case vst2::kHostSizeWindow:
            // The parent follows the editor's wish; only on the thread that owns our X connection.
            if (audio || window == nullptr || index <= 0 || value <= 0 || index > 16384 || value > 16384)
                return true;
            window->resize(index, static_cast<int>(value));
            *result = 1;
            return true;
        case vst2::kHostCanDo:
            // Only the sizeWindow question is settled here; other strings leave the switch and
            // follow the rule for the calling thread.
            if (ptr != nullptr && std::strcmp(static_cast<const char*>(ptr), "sizeWindow") == 0) {
                *result = 1;
                return true;
            }
            break;
        default:
            break;
        }
        if (!audio) return false;
        switch (opcode) {
        case vst2::kHostVersion:
            *result = vst2::kInterfaceVersion;
            break;
        // Adding 0.5 before the cast rounds to the nearest integer: 44099.7 becomes 44100 where
        // plain truncation would give 44099.
        case vst2::kHostGetSampleRate:
            *result = static_cast<intptr_t>(hostContext().sampleRate + 0.5);
            break;
        case vst2::kHostGetBlockSize:
            *result = hostContext().blockSize;
            break;
        case vst2::kHostGetCurrentProcessLevel:
            *result = vst2::kProcessLevelRealtime;
            break;
        default:
            break;
        }
        return true;
    }

    EditCounts& counts;
};

/** The plug-in's rectangle, or {0, 0} when it answers none. */
std::pair<int, int> editorSize(PluginInstance& plugin)
{
    EditorRect* rect = nullptr;
    // The plug-in writes the address of its own rectangle into rect, so a non-zero answer with the
    // pointer still null also counts as none.
    if (plugin.dispatch(vst2::kEffEditGetRect, 0, 0, &rect) == 0 || rect == nullptr) return {0, 0};
    // The 16-bit values are promoted to int before subtracting, so the difference cannot wrap.
    // Left 0, right 640, top 0, bottom 480 give {640, 480}.
    return {rect->right - rect->left, rect->bottom - rect->top};
}

int runEditorCommand(const Options& options)
{
    options.expectPositionals(1);
    const std::string& pluginPath = options.positionals()[0];
    const InstanceSettings settings = readInstanceSettings(options, "--");
    const std::optional<std::string> screenshot = options.value("--screenshot");
    std::optional<double> seconds;
    if (auto v = options.value("--seconds")) {
        seconds = parseNumber(*v, "--seconds");
        // The upper limit also bounds the later conversion to clock ticks: a million seconds are
        // 1e15 nanoseconds, well inside 64 bits.
        if (*seconds < 0 || *seconds > 1e6) throw UsageError("--seconds must lie between 0 and 1000000");
    }
    // A screenshot needs an end time, otherwise the loop would run until the window is closed and
    // the picture would not be taken.
    if (screenshot && !seconds) seconds = 1.0;
    const bool verbose = options.has("--verbose");

    // Declared ahead of everything that talks to X, so it is destroyed after the window, the
    // plug-in and our display connection.
    std::unique_ptr<PrivateXServer> server;
    if (options.has("--headless")) {
        server = std::make_unique<PrivateXServer>("1920x1200x24");
        if (!server->ready()) throw HostError(server->failure());
        // The plug-in opens its own connection through DISPLAY.
        ::setenv("DISPLAY", server->name().c_str(), 1);
        if (verbose)
            std::fprintf(stderr, "started Xvfb (process %ld) on display %s\n",
                         static_cast<long>(server->process()), server->name().c_str());
    }
    // XOpenDisplay(nullptr) reads DISPLAY, so the headless branch must have set the variable by
    // now.
    const DisplayConnection display(XOpenDisplay(nullptr));
    if (display.get() == nullptr) {
        const char* name = std::getenv("DISPLAY");
        throw HostError(
            std::string("cannot open the X display ") +
            (name != nullptr && *name != 0 ? "'" + std::string(name) + "'" : "(DISPLAY is not set)") +
            "; run inside an X session, or add --headless to use a private Xvfb");
    }

    const auto input = openSource({options.value("--input").value_or("gen:vowels"), 0.0, 44100});
    HostContext& context = hostContext();
    context.verbose = verbose;
    // Filled in before the plug-in is loaded, because it may ask for the rate or the block size as
    // early as its own construction.
    context.sampleRate = input->sampleRate();
    context.blockSize = kBlockSize;

    EditCounts counts;
    HostWindow* window = nullptr;
    // Installed before the plug-in is created and, by reverse destruction, removed after it is
    // gone, so calls made while loading or unloading are answered too.
    const CallbackExtension extension(counts, window);
    const StopSignals signals;

    PluginInstance plugin(std::make_shared<PluginModule>(pluginPath), "plugin");
    if ((plugin.flags() & vst2::kFlagHasEditor) == 0)
        throw HostError("plug-in '" + pluginPath + "' has no editor");
    plugin.open(input->sampleRate(), kBlockSize);
    applySettings(plugin, settings);

    // Sized before opening, as hosts do; corrected after when the answer changed.
    auto [width, height] = editorSize(plugin);
    if (verbose) std::fprintf(stderr, "editor rectangle before open: %d x %d\n", width, height);
    // Width and height fall back separately, so a zero or negative value in one does not discard a
    // usable other.
    HostWindow hostWindow(display.get(), width > 0 ? width : kFallbackWidth,
                          height > 0 ? height : kFallbackHeight,
                          "tessaloquin-host: " + plugin.text(vst2::kEffGetEffectName));
    window = &hostWindow;
    // Nulls the pointer before hostWindow is destroyed. The plug-in outlives the window, and a
    // size request made during its teardown then finds null and is refused.
    struct Unlink {
        HostWindow*& link;
        ~Unlink() { link = nullptr; }
    } unlink{window};

    plugin.start();
    OpenEditor editor(plugin, hostWindow.id());
    std::tie(width, height) = editorSize(plugin);
    if (verbose) std::fprintf(stderr, "editor rectangle after open: %d x %d\n", width, height);
    // Does nothing if the size is unchanged or if the plug-in resized the window itself while
    // opening.
    if (width > 0 && height > 0) hostWindow.resize(width, height);

    // Declared last, so on an exception its destructor joins the audio thread before the editor,
    // the window and the plug-in go.
    AudioFeed audio(plugin, *input);
    const auto start = Clock::now();
    const auto end =
        seconds ? start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(*seconds))
                : Clock::time_point::max();
    int64_t idles = 0;
    bool closedByUser = false;
    // Every pass handles events and idles before it looks at the clock, so even --seconds 0 gives
    // the plug-in one idle call.
    for (auto next = start; !g_stopRequested;) {
        if (!hostWindow.processEvents()) {
            closedByUser = true;
            break;
        }
        plugin.dispatch(vst2::kEffEditIdle);
        ++idles;
        const auto now = Clock::now();
        if (now >= end) break;
        // If an idle call took 200 ms, next + 30 ms lies in the past and now is taken instead, so
        // missed idles are not replayed.
        next = std::max(next + kIdleInterval, now); // after a stall: on at the rate, no burst
        // Capped at end, so a time limit that falls between two idles is not overshot by the rest
        // of an interval.
        std::this_thread::sleep_until(std::min(next, end));
    }
    if (screenshot && !closedByUser && !g_stopRequested) {
        // Whatever the last idle marked dirty is on the screen before the pixels are read.
        plugin.dispatch(vst2::kEffEditIdle);
        hostWindow.writePng(*screenshot);
        if (verbose)
            std::fprintf(stderr, "wrote %d x %d screenshot to %s\n", hostWindow.width(), hostWindow.height(),
                         screenshot->c_str());
    }

    // The order matters: the editor closes while the plug-in still runs, the audio thread is
    // joined before plugin.stop(), and the state is saved when no second thread is calling the
    // plug-in any more.
    editor.close();
    audio.stop();
    plugin.stop();
    saveState(plugin, settings);
    if (verbose)
        std::fprintf(stderr,
                     "%lld idle calls, %lld audio blocks; %d automate, %d begin edit, %d end edit "
                     "(%d from the audio thread)\n",
                     static_cast<long long>(idles), static_cast<long long>(audio.blocks()),
                     counts.automate.load(), counts.begin.load(), counts.end.load(),
                     counts.fromAudioThread.load());
    return 0;
}

OptionTable editorOptions()
{
    OptionTable table = {
        {"--screenshot", "FILE.png", "write the window's pixels after S seconds (default 1) and exit"},
        {"--seconds", "S", "run for S seconds instead of until the window is closed"},
        {"--input", "IN", "the audio run through the plug-in (default gen:vowels)"},
        {"--headless", "", "start a private Xvfb for the session instead of using $DISPLAY"}};
    // The prefix is the same "--" that runEditorCommand gives readInstanceSettings, so the options
    // offered and the options read have to change together.
    const OptionTable instance = instanceOptions("--");
    table.insert(table.end(), instance.begin(), instance.end());
    table.push_back(presetOption());
    table.push_back({"--verbose", "", "the edit gestures (automate, begin/end edit) the plug-in reports"});
    return table;
}

// Constructed during static initialisation, before main looks commands up, so main needs no
// mention of this one.
const CommandRegistration registration({
    "editor",
    "PLUGIN",
    "      Opens the plug-in's editor in a window of its size on $DISPLAY, calls its idle every 30 ms\n"
    "      and runs IN (default gen:vowels), looped, through it in real time on a second thread.\n"
    "      Runs until the window is closed, or for --seconds S. --screenshot waits S seconds\n"
    "      (default 1), writes the window's pixels as PNG and exits. --headless starts a private\n"
    "      Xvfb for the session (the xvfb package) instead of using $DISPLAY; without a display\n"
    "      and without --headless the command fails. --verbose prints the edit gestures\n"
    "      (automate, begin/end edit) the plug-in reports. --save-chunk keeps what was edited.",
    editorOptions(),
    &runEditorCommand,
});

} // namespace
} // namespace host
