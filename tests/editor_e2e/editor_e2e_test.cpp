// The editor of the built plug-in in a real X11 window, driven as a user and a DAW drive it:
// a private Xvfb, a parent window of ours, the pointer moved by XTest, the host's view of the
// parameters read back through the binary interface. Also the host's editor command.
#include "tests/editor_e2e/e2e_support.h"
#include "tests/support/private_x_server.h"

#include <gtest/gtest.h>

#include <cairo.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// After the X11 headers, which must come after GoogleTest (their macros clash with its names).
#include "tests/support/x11_pointer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

namespace e2e {
namespace {

/** One test's server and display, with DISPLAY pointing at it for the plug-in meanwhile. */
class X11Test : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!server_.ready()) GTEST_SKIP() << "no Xvfb could be started on this machine";
        display_ = XOpenDisplay(server_.name().c_str());
        ASSERT_NE(display_, nullptr);
    }
    void TearDown() override
    {
        if (display_ != nullptr) XCloseDisplay(display_);
    }

    testsupport::PrivateXServer server_;
    testsupport::ScopedDisplay displayVariable_{server_.name()};
    Display* display_ = nullptr;
};

/** Pixels of a window (its children included) or of a PNG file, as 0x00RRGGBB. */
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;

    uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
    /** Mean of (r + g + b) / 3 over [x0, x1) x [y0, y1). */
    double brightness(int x0, int y0, int x1, int y1) const
    {
        double sum = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = at(x, y);
                sum += (((p >> 16) & 0xff) + ((p >> 8) & 0xff) + (p & 0xff)) / 3.0;
            }
        return sum / ((x1 - x0) * (y1 - y0));
    }
    /** Pixels in the region brighter than `level` in every channel. */
    int brightPixels(int x0, int y0, int x1, int y1, uint32_t level) const
    {
        int n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const uint32_t p = at(x, y);
                if (((p >> 16) & 0xff) > level && ((p >> 8) & 0xff) > level && (p & 0xff) > level) ++n;
            }
        return n;
    }

    static Picture ofWindow(Display* d, Window w, int width, int height)
    {
        XSync(d, False);
        Picture picture;
        XImage* image = XGetImage(d, w, 0, 0, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                  AllPlanes, ZPixmap);
        if (image == nullptr) return picture;
        picture.width = width;
        picture.height = height;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                picture.pixels.push_back(XGetPixel(image, x, y) & 0xffffff);
        XDestroyImage(image);
        return picture;
    }

    static Picture ofPng(const std::string& path)
    {
        Picture picture;
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        if (cairo_surface_status(s) == CAIRO_STATUS_SUCCESS) {
            picture.width = cairo_image_surface_get_width(s);
            picture.height = cairo_image_surface_get_height(s);
            const unsigned char* data = cairo_image_surface_get_data(s);
            const int stride = cairo_image_surface_get_stride(s);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    picture.pixels.push_back(reinterpret_cast<const uint32_t*>(data + y * stride)[x] &
                                             0xffffff);
        }
        cairo_surface_destroy(s);
        return picture;
    }

    bool writePng(const std::string& path) const
    {
        cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
        cairo_surface_flush(s);
        unsigned char* data = cairo_image_surface_get_data(s);
        const int stride = cairo_image_surface_get_stride(s);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                reinterpret_cast<uint32_t*>(data + y * stride)[x] = at(x, y);
        cairo_surface_mark_dirty(s);
        const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(s);
        return ok;
    }
};

int childCount(Display* d, Window parent)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned int n = 0;
    XQueryTree(d, parent, &root, &up, &children, &n);
    if (children != nullptr) XFree(children);
    return static_cast<int>(n);
}

/** Idle calls about every 10 ms for `ms`, with a block of audio before each, as a DAW runs. */
void pump(Plugin& plugin, int ms)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        plugin.processBlock();
        plugin.dispatch(vst2::kEffEditIdle);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < end);
}

long orderOf(const std::string& display)
{
    return std::strtol(display.c_str(), nullptr, 10);
}

// The order group's area is 300, 190, 140 x 130; its 64-pixel knob sits 38 pixels in from the
// left and 25 below the top: 338, 215 to 402, 279.

TEST_F(X11Test, DragAutomationAndMethodDimmingThroughTheBinaryInterface)
{
    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(display_, &eventBase, &errorBase, &major, &minor))
        GTEST_SKIP() << "the X server has no XTEST extension";

    Plugin plugin;
    ASSERT_NE(plugin.effect(), nullptr);
    ASSERT_NE(plugin.effect()->flags & vst2::kFlagHasEditor, 0);
    const auto [width, height] = plugin.editorSize();
    ASSERT_EQ(width, 644);
    ASSERT_EQ(height, 480);

    const Window parent = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 644, 480, 0, 0, 0);
    XSelectInput(display_, parent, StructureNotifyMask);
    XMapWindow(display_, parent);
    for (XEvent e;;) {
        XWindowEvent(display_, parent, StructureNotifyMask, &e);
        if (e.type == MapNotify) break;
    }
    ::testing::internal::CaptureStderr(); // the editor writes one line per knob group on opening
    ASSERT_EQ(plugin.dispatch(vst2::kEffEditOpen, 0, 0, reinterpret_cast<void*>(parent)), 1);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(plugin.editorSize(), std::make_pair(644, 480));
    EXPECT_EQ(childCount(display_, parent), 1);
    pump(plugin, 400); // a few timer periods: the coefficient views have lines
    const Picture opened = Picture::ofWindow(display_, parent, 644, 480);
    ASSERT_EQ(opened.width, 644);
    EXPECT_TRUE(opened.writePng(TESSA_E2E_ARTIFACTS "/editor.png"));
    EXPECT_GT(opened.brightPixels(110, 215, 190, 270, 128), 0) << "no coefficient lines in the analysis view";

    // A drag upward on the order knob, with the pointer as a user moves it.
    const std::string orderBefore = plugin.display(0);
    const float valueBefore = plugin.parameter(0);
    editCalls().clear();
    testsupport::dragUpward(display_, parent, testsupport::kOrderKnobX, testsupport::kOrderKnobY, 6,
                            [&](int ms) { pump(plugin, ms); });

    const std::vector<EditCall> calls = editCalls();
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls.front().opcode, vst2::kHostBeginEdit);
    EXPECT_EQ(calls.back().opcode, vst2::kHostEndEdit);
    float previous = valueBefore;
    int automated = 0;
    for (const EditCall& call : calls) {
        EXPECT_EQ(call.index, 0);
        if (call.opcode != vst2::kHostAutomate) continue;
        ++automated;
        EXPECT_GT(call.value, previous) << "an upward drag raises the value step by step";
        previous = call.value;
    }
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
                            [](const EditCall& c) { return c.opcode == vst2::kHostBeginEdit; }),
              1);
    EXPECT_GE(automated, 1);
    EXPECT_EQ(plugin.parameter(0), previous) << "the engine took the last automated value";
    const std::string orderAfter = plugin.display(0);
    EXPECT_GT(orderOf(orderAfter), orderOf(orderBefore)) << orderBefore << " -> " << orderAfter;

    // The host switches the coding method to "decode td": the coder and line-frequency groups
    // dim, the decoder group lights up.
    const Picture before = Picture::ofWindow(display_, parent, 644, 480);
    const std::string methodBefore = plugin.display(5);
    plugin.setParameter(5, 1.0f);
    ASSERT_EQ(plugin.display(5), "decode td");
    pump(plugin, 100);
    const Picture after = Picture::ofWindow(display_, parent, 644, 480);
    EXPECT_TRUE(after.writePng(TESSA_E2E_ARTIFACTS "/editor-decode-td.png"));
    // On the dark panel the mean falls by little (the knob bodies are dark themselves); the
    // white names, values and pointers, drawn at a fifth of their opacity, fall below the
    // brightness level altogether.
    struct Area {
        const char* name;
        int x0, y0, x1, y1;
    };
    const Area codeWarp{"code warp", 0, 60, 100, 190}, cfdFreq{"cfd freq", 0, 320, 100, 450},
        decodeWarp{"decode warp", 440, 60, 540, 190};
    for (const Area& a : {codeWarp, cfdFreq}) {
        EXPECT_LT(after.brightness(a.x0, a.y0, a.x1, a.y1), before.brightness(a.x0, a.y0, a.x1, a.y1))
            << a.name;
        EXPECT_LT(after.brightPixels(a.x0, a.y0, a.x1, a.y1, 120) * 4,
                  before.brightPixels(a.x0, a.y0, a.x1, a.y1, 120))
            << a.name << ", method " << methodBefore;
    }
    if (methodBefore == "code fd" || methodBefore == "code td") {
        const Area& a = decodeWarp;
        EXPECT_GT(after.brightness(a.x0, a.y0, a.x1, a.y1), before.brightness(a.x0, a.y0, a.x1, a.y1))
            << a.name;
        EXPECT_GT(after.brightPixels(a.x0, a.y0, a.x1, a.y1, 120),
                  4 * before.brightPixels(a.x0, a.y0, a.x1, a.y1, 120))
            << a.name;
    }
    RecordProperty("code_warp_mean_enabled", std::to_string(before.brightness(0, 60, 100, 190)));
    RecordProperty("code_warp_mean_disabled", std::to_string(after.brightness(0, 60, 100, 190)));
    RecordProperty("code_warp_bright_enabled", before.brightPixels(0, 60, 100, 190, 120));
    RecordProperty("code_warp_bright_disabled", after.brightPixels(0, 60, 100, 190, 120));

    plugin.dispatch(vst2::kEffEditClose);
    XSync(display_, False);
    EXPECT_EQ(childCount(display_, parent), 0) << "closing removes the editor's window";
    XDestroyWindow(display_, parent);
    plugin.close();
}

/** Runs the host binary with DISPLAY set to `display` (unset when empty); answers its exit
 *  status and fills `errors` with what it wrote to stderr. */
int runHost(const std::vector<std::string>& args, const std::string& display, std::string& errors)
{
    // ctest runs each test in a process of its own, maybe side by side: one file per process.
    const std::string errorFile = TESSA_E2E_ARTIFACTS "/host-stderr-" + std::to_string(getpid()) + ".txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (display.empty())
            unsetenv("DISPLAY");
        else
            setenv("DISPLAY", display.c_str(), 1);
        const int err = open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int devnull = open("/dev/null", O_WRONLY);
        if (err >= 0) dup2(err, 2);
        if (devnull >= 0) dup2(devnull, 1);
        std::vector<char*> argv{const_cast<char*>(TESSA_HOST)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(TESSA_HOST, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream in(errorFile);
    std::stringstream text;
    text << in.rdbuf();
    errors = text.str();
    std::remove(errorFile.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(X11Test, HostEditorCommandShowsTheRunningEditorAndSavesItsPixels)
{
    const std::string png = TESSA_E2E_ARTIFACTS "/host-editor.png";
    std::remove(png.c_str());
    std::string errors;
    ASSERT_EQ(runHost({"editor", TESSALOQUIN_SO, "--screenshot", png, "--seconds", "0.6", "--verbose"},
                      server_.name(), errors),
              0)
        << errors;
    EXPECT_NE(errors.find("editor rectangle before open: 644 x 480"), std::string::npos) << errors;
    const Picture shot = Picture::ofPng(png);
    ASSERT_EQ(shot.width, 644);
    ASSERT_EQ(shot.height, 480);
    // The audio thread fed the analysers, and the timer brought their coefficients to the view.
    EXPECT_GT(shot.brightPixels(110, 215, 190, 270, 128), 0) << "no coefficient lines in the analysis view";
    EXPECT_NE(errors.find(" audio blocks"), std::string::npos) << errors;
}

TEST(HostEditorCommand, HeadlessRunsOnAPrivateServerAndEndsIt)
{
    if (access("/usr/bin/Xvfb", X_OK) != 0) GTEST_SKIP() << "no Xvfb on this machine";
    const std::string png = TESSA_E2E_ARTIFACTS "/host-editor-headless.png";
    std::remove(png.c_str());
    std::string errors;
    ASSERT_EQ(runHost({"editor", TESSALOQUIN_SO, "--headless", "--screenshot", png, "--seconds", "0.2",
                       "--verbose"},
                      "", errors),
              0)
        << errors;
    const Picture shot = Picture::ofPng(png);
    EXPECT_EQ(shot.width, 644);
    EXPECT_EQ(shot.height, 480);
    // The host names its server's process; once the host is gone, so is that process.
    const std::size_t at = errors.find("started Xvfb (process ");
    ASSERT_NE(at, std::string::npos) << errors;
    const long pid = std::strtol(errors.c_str() + at + 22, nullptr, 10);
    ASSERT_GT(pid, 0) << errors;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string command;
    std::getline(cmdline, command, '\0');
    EXPECT_EQ(command.find("Xvfb"), std::string::npos) << "the private server outlived the host";
}

TEST(HostEditorCommand, WithoutADisplayItFailsAndNamesTheWayOut)
{
    std::string errors;
    EXPECT_EQ(
        runHost({"editor", TESSALOQUIN_SO, "--screenshot", TESSA_E2E_ARTIFACTS "/never.png"}, "", errors), 1);
    EXPECT_NE(errors.find("--headless"), std::string::npos) << errors;
}

} // namespace
} // namespace e2e
