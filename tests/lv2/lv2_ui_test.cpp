// The LV2 edition's X11 UI as a host embeds it: in a parent window of a private X server, driven
// by its idle interface, with instance and data access to a running plug-in instance.
#include "plugin/lv2/Lv2Ports.h"
#include "tests/support/private_x_server.h"

#include <gtest/gtest.h>
#include <lv2/core/lv2.h>
#include <lv2/data-access/data-access.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

// After the X11 headers, which must come after GoogleTest (their macros clash with its names).
#include "tests/support/x11_pointer.h"
#include <dlfcn.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace tessa::lv2;

// Opens the plug-in's X11 interface inside a window on a private X server and checks what it draws
// and what it sends back to the host. The Lv2Ui fixture prepares the server, the parent window and
// the UI library; open() then creates the interface and pump() keeps calling its idle function,
// without which nothing here would drive it. A Dsp supplies a running instance on the same thread
// when a test passes one in. Port writes and touch events arrive through C callbacks and collect
// in static lists, which SetUp() empties. Each test that opens an interface must clean it up
// before TearDown() unloads its code.
constexpr int kWidth = 644, kHeight = 480;

// A null library gives a null result, so callers need to test only the returned pointer.
template <typename T> T symbol(void* library, const char* name)
{
    return library ? reinterpret_cast<T>(dlsym(library, name)) : nullptr;
}

/** A running plug-in instance fed with a buzzy tone, as the host's audio side. */
struct Dsp {
    Dsp()
    {
        library = dlopen(TESSA_LV2_BUNDLE "/Tessaloquin.so", RTLD_NOW | RTLD_LOCAL);
        if (auto entry = symbol<LV2_Descriptor_Function>(library, "lv2_descriptor")) descriptor = entry(0);
        if (!descriptor) return;
        // Offers no features at all, just the closing null.
        const LV2_Feature* none[] = {nullptr};
        handle = descriptor->instantiate(descriptor, 44100.0, TESSA_LV2_BUNDLE "/", none);
        // Listed in port order: the first value is the order, 16, and the sixth the method, 2.
        const float defaults[kControlCount] = {16, 0, 0, 0.1f, 1, 2, 110, 0.5f, 0, 0, 0, 1, 1, 1};
        std::memcpy(controls, defaults, sizeof controls);
        for (uint32_t p = 0; p < kAudioInputs; ++p)
            descriptor->connect_port(handle, kFirstAudioInput + p, in[p]);
        for (uint32_t p = 0; p < kAudioOutputs; ++p)
            descriptor->connect_port(handle, kFirstAudioOutput + p, out[p]);
        for (uint32_t c = 0; c < kControlCount; ++c)
            descriptor->connect_port(handle, kFirstControl + c, &controls[c]);
        descriptor->activate(handle);
    }
    ~Dsp()
    {
        // Follows LV2's order of deactivate before cleanup, and both come before dlclose() because
        // their code lives in the library.
        if (handle) {
            descriptor->deactivate(handle);
            descriptor->cleanup(handle);
        }
        if (library) dlclose(library);
    }
    void run(int blocks)
    {
        for (int b = 0; b < blocks; ++b) {
            // t runs on across blocks and calls. One period of 150 Hz is 44100 / 150 = 294
            // samples, longer than a block of 256, so restarting t would break the waveform at
            // each block edge.
            for (uint32_t i = 0; i < 256; ++i, ++t) {
                double v = 0;
                for (int h = 1; h < 10; ++h)
                    v += std::sin(2 * M_PI * 150 * h * t / 44100.0) / h;
                in[0][i] = in[1][i] = static_cast<float>(0.2 * v);
            }
            descriptor->run(handle, 256);
        }
    }
    void* library = nullptr;
    const LV2_Descriptor* descriptor = nullptr;
    LV2_Handle handle = nullptr;
    float controls[kControlCount] = {};
    float in[kAudioInputs][256] = {};
    float out[kAudioOutputs][256] = {};
    long t = 0;
};

std::vector<std::pair<uint32_t, float>>& writes()
{
    // A function-local static, because recordWrite() is a plain C callback that ignores its
    // controller argument and so needs a place it can reach.
    static std::vector<std::pair<uint32_t, float>> w;
    return w;
}

void recordWrite(LV2UI_Controller, uint32_t port, uint32_t size, uint32_t format, const void* buffer)
{
    // Format 0 is LV2's plain float protocol; writes in another format or size are not recorded.
    if (format == 0 && size == sizeof(float)) {
        float v;
        std::memcpy(&v, buffer, sizeof v);
        writes().emplace_back(port, v);
    }
}

std::vector<std::pair<uint32_t, bool>>& touches()
{
    static std::vector<std::pair<uint32_t, bool>> t;
    return t;
}

void recordTouch(LV2UI_Feature_Handle, uint32_t port, bool grabbed)
{
    touches().emplace_back(port, grabbed);
}

// Counts pixels in the half-open box from (x0, y0) up to but not including (x1, y1), in window
// coordinates. The box 110, 215, 190, 270 covers 80 by 55 pixels. A failed capture gives -1, which
// satisfies neither a "greater than 0" nor an "equal to 0" check.
int brightPixels(Display* d, Window w, int x0, int y0, int x1, int y1)
{
    XSync(d, False);
    XImage* image = XGetImage(d, w, 0, 0, kWidth, kHeight, AllPlanes, ZPixmap);
    if (!image) return -1;
    int n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            // Expects eight bits per colour with red in bits 16 to 23. All three must exceed 128,
            // so 0x818181 counts, while 0x808080 and a pure colour do not.
            const unsigned long p = XGetPixel(image, x, y);
            if (((p >> 16) & 0xff) > 128 && ((p >> 8) & 0xff) > 128 && (p & 0xff) > 128) ++n;
        }
    XDestroyImage(image);
    return n;
}

class Lv2Ui : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (!server.ready()) GTEST_SKIP() << "no Xvfb (scripts/setup.sh installs it)";
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
        // Directs code that opens the default display to the private server instead of the user's
        // own screen.
        setenv("DISPLAY", server.name().c_str(), 1);
        uiLibrary = dlopen(TESSA_LV2_BUNDLE "/TessaloquinUi.so", RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(uiLibrary, nullptr) << dlerror();
        auto entry = symbol<LV2UI_DescriptorFunction>(uiLibrary, "lv2ui_descriptor");
        ASSERT_NE(entry, nullptr);
        ui = entry(0);
        ASSERT_NE(ui, nullptr);
        ASSERT_STREQ(ui->URI, kUiUri);
        idle = static_cast<const LV2UI_Idle_Interface*>(ui->extension_data(LV2_UI__idleInterface));
        ASSERT_NE(idle, nullptr);
        parent = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, kWidth, kHeight, 0, 0, 0);
        // Events must be selected before the window is mapped; otherwise MapNotify could be missed
        // and the loop below would wait forever.
        XSelectInput(display, parent, StructureNotifyMask);
        XMapWindow(display, parent);
        for (XEvent e;;) {
            XWindowEvent(display, parent, StructureNotifyMask, &e);
            if (e.type == MapNotify) break;
        }
        // The lists are static and would still hold the events of a previous test in the same
        // process.
        writes().clear();
        touches().clear();
    }
    void TearDown() override
    {
        // GoogleTest calls TearDown() even after SetUp() skipped or failed, so either pointer may
        // still be null.
        if (uiLibrary) dlclose(uiLibrary);
        if (display) XCloseDisplay(display);
    }

    LV2UI_Handle open(Dsp* dsp, LV2UI_Widget* widget)
    {
        // dataAccess and touch are members, so the pointers handed to the interface stay valid
        // after open() returns.
        dataAccess.data_access = dsp ? dsp->descriptor->extension_data : nullptr;
        // LV2 passes an X11 window id as the pointer value itself, not as the address of a
        // variable.
        const LV2_Feature parentFeature{LV2_UI__parent, reinterpret_cast<void*>(parent)};
        const LV2_Feature instanceFeature{LV2_INSTANCE_ACCESS_URI, dsp ? dsp->handle : nullptr};
        const LV2_Feature dataFeature{LV2_DATA_ACCESS_URI, &dataAccess};
        const LV2_Feature touchFeature{LV2_UI__touch, &touch};
        std::vector<const LV2_Feature*> features{&parentFeature, &touchFeature};
        // Without a Dsp the instance and data features are left out altogether, rather than
        // offered with null contents.
        if (dsp) {
            features.push_back(&instanceFeature);
            features.push_back(&dataFeature);
        }
        features.push_back(nullptr);
        ::testing::internal::CaptureStderr(); // the engines report their order on opening
        LV2UI_Handle h =
            ui->instantiate(ui, kPluginUri, TESSA_LV2_BUNDLE "/", recordWrite, this, widget, features.data());
        ::testing::internal::GetCapturedStderr();
        return h;
    }

    void pump(LV2UI_Handle h, int ms, Dsp* dsp = nullptr)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // The body runs at least once, even for zero milliseconds. With a Dsp each turn first
        // processes 4 * 256 = 1024 frames, about 23 ms of sound, so the interface has fresh data
        // when idle() is called.
        do {
            if (dsp) dsp->run(4);
            idle->idle(h);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } while (std::chrono::steady_clock::now() < end);
    }

    testsupport::PrivateXServer server;
    Display* display = nullptr;
    Window parent = 0;
    void* uiLibrary = nullptr;
    const LV2UI_Descriptor* ui = nullptr;
    const LV2UI_Idle_Interface* idle = nullptr;
    LV2_Extension_Data_Feature dataAccess{};
    LV2UI_Touch touch{nullptr, recordTouch};
};

TEST_F(Lv2Ui, NeedsAParentWindow)
{
    LV2UI_Widget widget = nullptr;
    const LV2_Feature* none[] = {nullptr};
    // The list holds only the closing null, so no parent is offered and the interface must refuse
    // to open.
    EXPECT_EQ(ui->instantiate(ui, kPluginUri, TESSA_LV2_BUNDLE "/", recordWrite, this, &widget, none),
              nullptr);
}

TEST_F(Lv2Ui, ShowsTheRunningInstancesCoefficientsAndWritesDraggedKnobsToPorts)
{
    Dsp dsp;
    ASSERT_NE(dsp.handle, nullptr);
    // Processes 5120 frames, about 116 ms, so the instance has analysed some signal before the
    // interface opens.
    dsp.run(20);
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle h = open(&dsp, &widget);
    ASSERT_NE(h, nullptr);
    XWindowAttributes a;
    ASSERT_TRUE(XGetWindowAttributes(display, reinterpret_cast<Window>(widget), &a))
        << "the widget is our window";
    EXPECT_EQ(a.width, kWidth);
    EXPECT_EQ(a.height, kHeight);

    // The host reports the ports; the UI shows them and writes nothing back.
    for (uint32_t c = 0; c < kControlCount; ++c)
        ui->port_event(h, kFirstControl + c, sizeof(float), 0, &dsp.controls[c]);
    pump(h, 300, &dsp);
    // Sending a reported value back would make the interface compete with the host for its own
    // ports.
    EXPECT_TRUE(writes().empty());
    EXPECT_GT(brightPixels(display, parent, 110, 215, 190, 270), 0)
        << "no coefficient lines in the analysis view";

    // A drag upward on the order knob writes rising whole orders to the order port.
    testsupport::dragUpward(display, parent, testsupport::kOrderKnobX, testsupport::kOrderKnobY, 6,
                            [&](int ms) { pump(h, ms); });
    ASSERT_FALSE(writes().empty());
    // Starts at 16, the value last reported to the interface. Repeated values are accepted, but
    // none may fall or pass 40.
    float previous = dsp.controls[0];
    for (const auto& [port, value] : writes()) {
        EXPECT_EQ(port, kFirstControl + 0);
        EXPECT_EQ(value, std::floor(value)) << "order is a whole number on its port";
        EXPECT_GE(value, previous);
        EXPECT_LE(value, 40.f);
        previous = value;
    }
    // The loop alone would accept a drag that wrote nothing but 16; this demands a real increase.
    EXPECT_GT(previous, dsp.controls[0]);
    const std::vector<std::pair<uint32_t, bool>> gesture{{kFirstControl, true}, {kFirstControl, false}};
    EXPECT_EQ(touches(), gesture) << "the drag is one touch gesture of the order port";
    ui->cleanup(h);
}

TEST_F(Lv2Ui, WithoutInstanceAccessTheViewsStayEmpty)
{
    LV2UI_Widget widget = nullptr;
    LV2UI_Handle h = open(nullptr, &widget);
    ASSERT_NE(h, nullptr);
    pump(h, 200);
    // Exactly zero, so a failed capture, which returns -1, does not pass as an empty view.
    EXPECT_EQ(brightPixels(display, parent, 110, 215, 190, 270), 0);
    const float order = 30.f;
    ui->port_event(h, kFirstControl, sizeof order, 0, &order);
    ui->port_event(h, kFirstControl, 3, 0, &order); // a malformed event is ignored
    pump(h, 100);
    EXPECT_TRUE(writes().empty());
    ui->cleanup(h);
}

} // namespace
