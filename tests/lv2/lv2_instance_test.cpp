// The LV2 edition driven as a host drives it, through lv2_descriptor of the bundle's shared object:
// control changes through the worker without allocation in run, and the state interface.
#include "tests/lv2/lv2_rig.h"
#include "tests/support/allocation_counter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <new>
#include <string>

namespace {

using namespace tessa::lv2;
using namespace lv2rig;

// Before a test body runs, the fixture makes sure the bundle's shared object has loaded, so the
// tests may use module().descriptor unchecked. Plugin instances are built inside the test bodies,
// so controls and bank state don't carry over from one test to the next.
class Lv2Instance : public ::testing::Test {
  protected:
    // A skip raised in SetUp also keeps the test body from running, so a bundle that can't be
    // loaded shows up as skipped tests with the loader's reason, not as failures or a null
    // descriptor.
    void SetUp() override
    {
        if (!module().descriptor)
            GTEST_SKIP() << "cannot load " TESSA_LV2_BUNDLE "/Tessaloquin.so: " << dlerror();
    }
};

TEST_F(Lv2Instance, ControlChangesReachTheEngineThroughTheWorkerWithoutAllocationInRun)
{
    Plugin plugin(true, true);
    ASSERT_TRUE(plugin.handle && plugin.work);
    // This first block runs outside the allocation count and with untouched controls. It shows
    // that the plug-in compares port values with what it already holds, instead of treating the
    // first values it sees as changes.
    plugin.run();
    EXPECT_EQ(plugin.worker.requests, 0) << "the defaults are no change";

    long inside = 0;
    for (int block = 0; block < 300; ++block) {
        // Order moves through the range 2 to 40: block 3 sets 5, and block 38 would be the one to
        // reach 40.
        if (block % 10 == 3) plugin.controls[0] = static_cast<float>(2 + block % 39); // order
        if (block % 7 == 1) plugin.controls[6] = 50.f + static_cast<float>(block);    // cfd freq
        if (block % 25 == 0) plugin.controls[5] = static_cast<float>(block % 5);      // code method
        {
            // The scope closes right after run, so allocations made by the control writes or by
            // the work call below aren't counted. Keep work out of it: the worker is where
            // allocation is allowed.
            const testsupport::AllocationScope scope;
            plugin.run();
            inside += scope.count();
        }
        // The host's worker runs now and then; until it does, one request stays outstanding.
        if (block % 40 == 39) {
            EXPECT_EQ(plugin.work->work(plugin.handle, nullptr, nullptr, 1, "\0"), LV2_WORKER_SUCCESS);
        }
    }
    EXPECT_EQ(inside, 0);
    // Block 1 raises the first request by setting port 6 to 51. The worker then runs after blocks
    // 39, 79, 119, 159, 199, 239 and 279, which is seven times, and each run makes room for one
    // more request, so 1 + 7 = 8 is the upper limit.
    EXPECT_GT(plugin.worker.requests, 3);
    EXPECT_LE(plugin.worker.requests, 8) << "one request outstanding at a time";

    // The last values set, delivered by the worker or by the save itself.
    plugin.controls[0] = 27.f;
    plugin.controls[6] = 333.f;
    // No work call follows this block, so the save below has to include values that may still be
    // waiting for the worker.
    plugin.run();
    const std::string document = plugin.saved();
    EXPECT_EQ(element(document, "order"), "27");
    EXPECT_EQ(element(document, "coding_base_freq"), "333");
}

TEST_F(Lv2Instance, WithoutAWorkerAChangeIsInForceFromTheNextBlock)
{
    Plugin plugin; // lv2file and lv2apply offer no worker
    ASSERT_TRUE(plugin.handle);
    plugin.controls[0] = 31.f;
    plugin.controls[13] = 0.5f;
    // With no worker to hand the change to, run has to apply it itself; the save directly
    // afterwards would show the old values otherwise.
    plugin.run();
    const std::string document = plugin.saved();
    EXPECT_EQ(element(document, "order"), "31");
    EXPECT_EQ(element(document, "out"), "0.5");
}

TEST_F(Lv2Instance, ControlValuesOutsideThePortRangeTakeItsNearestEnd)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.handle);
    plugin.controls[0] = 1e9f;
    plugin.controls[2] = -7.f;
    // NaN compares false with both ends of a range, so an ordinary clamp can let it through. The
    // expected 110 is the value held before, not an end of the range.
    plugin.controls[6] = std::numeric_limits<float>::quiet_NaN();
    plugin.run();
    const std::string document = plugin.saved();
    EXPECT_EQ(element(document, "order"), "40");
    // The lower end is -0.99 held as a float, and the document prints enough digits to read the
    // same float back, hence the trailing 01.
    EXPECT_EQ(element(document, "coding_warp"), "-0.99000001");
    EXPECT_EQ(element(document, "coding_base_freq"), "110") << "a NaN is ignored";
}

TEST_F(Lv2Instance, StateRoundTripsTheBankDocument)
{
    Plugin a, b;
    ASSERT_TRUE(a.handle && b.handle && a.state);
    a.controls[0] = 24.f;
    a.controls[9] = 0.35f;
    a.run();
    const std::string saved = a.saved();
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.back(), '\0') << "an atom:String carries its terminating zero";
    // The two instances must differ before the restore, or the equality at the end would hold even
    // if restore did nothing.
    EXPECT_NE(saved, b.saved());
    EXPECT_EQ(b.restore(saved), LV2_STATE_SUCCESS);
    EXPECT_EQ(b.saved(), saved);
}

TEST_F(Lv2Instance, ARefusedStateKeepsTheInstanceAsItWas)
{
    Plugin plugin;
    ASSERT_TRUE(plugin.handle);
    // Order is moved off its default so that a refused state which reset the bank would show up as
    // a difference from the earlier save.
    plugin.controls[0] = 12.f;
    plugin.run();
    const std::string before = plugin.saved();
    const std::string truncated = before.substr(0, before.size() / 2);
    struct Case {
        std::string value;
        const char* type;
        LV2_State_Status expected;
    };
    // Content that can't be used is reported as success and ignored; a wrong atom type is an
    // error. The count 15 takes in the terminating zero after 14 characters. The last case passes
    // a valid document, so its type alone causes the refusal.
    const Case cases[] = {
        {"", LV2_ATOM__String, LV2_STATE_SUCCESS},
        {std::string("not a document", 15), LV2_ATOM__String, LV2_STATE_SUCCESS},
        {truncated, LV2_ATOM__String, LV2_STATE_SUCCESS},
        {"<program_bank plugin=\"other\"/>", LV2_ATOM__String, LV2_STATE_SUCCESS},
        {before, LV2_ATOM__Chunk, LV2_STATE_ERR_BAD_TYPE},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(plugin.restore(c.value, c.type), c.expected) << c.value.substr(0, 40);
        // Checked inside the loop, so a change is pinned to the case that caused it.
        EXPECT_EQ(plugin.saved(), before) << c.value.substr(0, 40);
    }
    // A store without the property is told apart from a property with unusable content: this one
    // gets an error status, and the bank still stays as it was.
    Store empty;
    EXPECT_EQ(plugin.state->restore(plugin.handle, Store::retrieve, &empty, 0, nullptr),
              LV2_STATE_ERR_NO_PROPERTY);
    EXPECT_EQ(plugin.saved(), before);
}

TEST_F(Lv2Instance, WithoutUridMapItRunsAndDeclinesState)
{
    Plugin plugin(false, false); // lv2apply's case: no feature at all
    ASSERT_TRUE(plugin.handle && plugin.state);
    plugin.controls[5] = 2.f;
    plugin.run();
    Store s;
    // State keys and types are URIDs, so without the map feature the plug-in has nothing to store
    // under. It must report that and leave the store empty, while run above still works.
    EXPECT_EQ(plugin.state->save(plugin.handle, Store::store, &s, 0, nullptr), LV2_STATE_ERR_NO_FEATURE);
    EXPECT_TRUE(s.values.empty());
}

TEST_F(Lv2Instance, UnconnectedPortsAndSharedBuffersAreSafe)
{
    // A host that processes in place hands the same buffer as input and output; one that leaves
    // the side ports unconnected hands none, in every method.
    for (int method = 0; method <= 4; ++method) {
        // A fresh instance for each method keeps filter memory and settings of one method out of
        // the next.
        Plugin plugin;
        ASSERT_TRUE(plugin.handle);
        plugin.controls[5] = static_cast<float>(method);
        const LV2_Descriptor* d = module().descriptor;
        float inout[2][Plugin::kFrames];
        for (uint32_t p = 0; p < 2; ++p) {
            d->connect_port(plugin.handle, kFirstAudioInput + p, inout[p]);
            d->connect_port(plugin.handle, kFirstAudioOutput + p, inout[p]);
            d->connect_port(plugin.handle, kFirstAudioInput + 2 + p, nullptr);
            d->connect_port(plugin.handle, kFirstAudioOutput + 2 + p, nullptr);
        }
        double energy = 0;
        for (int block = 0; block < 40; ++block) {
            // The input is written again before each run because the previous run put its output
            // into the same buffers. The integer pattern repeats exactly from run to run and stays
            // between -0.1 and about 0.098: block 0, frame 3 gives 111 % 101 = 10, so about -0.08.
            for (uint32_t i = 0; i < Plugin::kFrames; ++i)
                inout[0][i] = inout[1][i] =
                    0.2f * static_cast<float>((block * 64 + i) * 37 % 101) / 101.f - 0.1f;
            d->run(plugin.handle, Plugin::kFrames);
            for (uint32_t i = 0; i < Plugin::kFrames; ++i) {
                ASSERT_TRUE(std::isfinite(inout[0][i]) && std::isfinite(inout[1][i])) << "method " << method;
                energy += static_cast<double>(inout[0][i]) * inout[0][i];
            }
        }
        if (method == 2) {
            EXPECT_GT(energy, 0.0);
        }
    }
}

} // namespace

namespace {

using namespace lv2rig;

// Reads raw bytes, since the callers compare documents exactly. A file that can't be opened gives
// an empty string, which the callers' checks then reject.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(Lv2Instance, AVstBankChunkRestoresAsStateAndAStateLoadsAsAVstChunk)
{
    const std::string work = TESSA_LV2_WORK;
    // VST to LV2: a bank the VST edition saved after its host set three parameters.
    const std::string vstChunk = work + "/vst_bank.xml";
    // A file left by an earlier run could otherwise pass for the one the host is about to write.
    std::remove(vstChunk.c_str());
    // The single quotes keep paths and parameter names with spaces, such as decode warp, together
    // as one shell argument. The audio goes to /dev/null because the saved chunk is what counts
    // here.
    const std::string save = std::string("'" TESSA_HOST "' render '" TESSALOQUIN_SO
                                         "' gen:noise /dev/null --format wav --seconds 0.1 ") +
                             "--set-normalised order=0.6 --set-normalised 'decode warp=0.8' --set-normalised "
                             "'code method=0.75' --save-chunk '" +
                             vstChunk + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(save.c_str()), 0);
    const std::string chunk = readFile(vstChunk);
    ASSERT_NE(chunk.find("<program_bank"), std::string::npos);
    Plugin plugin;
    ASSERT_TRUE(plugin.handle);
    ASSERT_EQ(plugin.restore(chunk), LV2_STATE_SUCCESS);
    // The two editions' forms differ by the terminating zero of the atom:String, so it's added to
    // the chunk for the comparison.
    EXPECT_EQ(plugin.saved(), chunk + std::string(1, '\0'));

    // LV2 to VST: a state after the ports moved opens in the VST edition, which saves it again
    // byte for byte.
    Plugin other;
    ASSERT_TRUE(other.handle);
    other.controls[0] = 33.f;
    other.controls[10] = 5.f;
    other.controls[12] = 0.25f;
    other.run();
    std::string state = other.saved();
    // Must come before pop_back, which is undefined on an empty string.
    ASSERT_FALSE(state.empty());
    state.pop_back();
    const std::string lv2State = work + "/lv2_bank.xml", again = work + "/lv2_bank_again.xml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the host opens it.
    std::ofstream(lv2State, std::ios::binary) << state;
    std::remove(again.c_str());
    const std::string load = std::string("'" TESSA_HOST "' render '" TESSALOQUIN_SO
                                         "' gen:noise /dev/null --format wav --seconds 0.1 ") +
                             "--load-chunk '" + lv2State + "' --save-chunk '" + again + "' >/dev/null 2>&1";
    ASSERT_EQ(std::system(load.c_str()), 0);
    EXPECT_EQ(readFile(again), state);
    // Shows that the document which survived the trip held the changed order, not just defaults
    // that would match anyway.
    EXPECT_EQ(element(state, "order"), "33");
}

} // namespace
