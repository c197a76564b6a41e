// The LV2 edition's state as lilv, the library under jalv, Ardour's LV2 host and lv2apply, saves
// it to a state folder and restores it into another instance.
#include "plugin/lv2/Lv2Ports.h"

#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace tessa::lv2;

// The host side of URID mapping. An id is the position in names plus one, because LV2 reserves 0
// as no id: the first URI mapped gets 1, the second 2. Entries are never removed or reordered, so
// an id keeps its meaning for as long as the object lives.
struct Uris {
    std::vector<std::string> names;
    static LV2_URID map(LV2_URID_Map_Handle h, const char* uri)
    {
        auto& names = static_cast<Uris*>(h)->names;
        // A URI seen before must get its old id back, since ids are compared as numbers, for
        // example in setValue.
        for (std::size_t i = 0; i < names.size(); ++i)
            if (names[i] == uri) return static_cast<LV2_URID>(i + 1);
        names.emplace_back(uri);
        return static_cast<LV2_URID>(names.size());
    }
    static const char* unmap(LV2_URID_Unmap_Handle h, LV2_URID id)
    {
        auto& names = static_cast<Uris*>(h)->names;
        // Id 0 and ids not yet handed out give null.
        return id >= 1 && id <= names.size() ? names[id - 1].c_str() : nullptr;
    }
};

// Owns one running plug-in together with the memory its ports point to. The plug-in keeps the
// addresses of controls and audio, so an Instance must stay where it was built, and the Uris
// passed in must outlive it.
struct Instance {
    Instance(const LilvPlugin* plugin, const LV2_Feature* const* features, Uris& uris) : uris(uris)
    {
        instance = lilv_plugin_instantiate(plugin, 44100.0, features);
        // A failed instantiation leaves instance null for the test to check; the destructor then
        // has nothing to release.
        if (!instance) return;
        // Values are in control port order: index 0 is order, 5 code method, 6 the 110 base
        // frequency and 9 decode warp.
        const float defaults[kControlCount] = {4, 0, 0, 0.1f, 1, 0, 110, 0.5f, 0, 0, 0, 1, 1, 1};
        std::memcpy(controls, defaults, sizeof controls);
        for (uint32_t p = 0; p < kAudioInputs; ++p)
            lilv_instance_connect_port(instance, kFirstAudioInput + p, audio[p]);
        // Outputs take the rows after the inputs, so no buffer is shared between the two. Rows
        // hold 64 floats, the most that a run may ask for.
        for (uint32_t p = 0; p < kAudioOutputs; ++p)
            lilv_instance_connect_port(instance, kFirstAudioOutput + p, audio[kAudioInputs + p]);
        for (uint32_t c = 0; c < kControlCount; ++c)
            lilv_instance_connect_port(instance, kFirstControl + c, &controls[c]);
        lilv_instance_activate(instance);
    }
    ~Instance()
    {
        if (!instance) return;
        lilv_instance_deactivate(instance);
        lilv_instance_free(instance);
    }

    static int indexOf(const char* symbol)
    {
        for (uint32_t c = 0; c < kControlCount; ++c)
            if (std::strcmp(kControlSymbols[c], symbol) == 0) return static_cast<int>(c);
        return -1;
    }
    // Called by lilv for a port's value while it builds a state. The result points into controls,
    // so it's valid while the Instance lives. An unknown symbol returns null and leaves size and
    // type unwritten.
    static const void* getValue(const char* symbol, void* self, uint32_t* size, uint32_t* type)
    {
        auto* me = static_cast<Instance*>(self);
        const int c = indexOf(symbol);
        if (c < 0) return nullptr;
        *size = sizeof(float);
        *type = Uris::map(&me->uris, LV2_ATOM__Float);
        return &me->controls[c];
    }
    // Called by lilv for the port values of a restored state. A value with an unknown symbol,
    // another size or a type other than float is ignored, and the port keeps what it had.
    static void setValue(const char* symbol, void* self, const void* value, uint32_t size, uint32_t type)
    {
        auto* me = static_cast<Instance*>(self);
        const int c = indexOf(symbol);
        if (c >= 0 && size == sizeof(float) && type == Uris::map(&me->uris, LV2_ATOM__Float))
            std::memcpy(&me->controls[c], value, sizeof(float));
    }

    Uris& uris;
    LilvInstance* instance = nullptr;
    float controls[kControlCount] = {};
    float audio[kAudioInputs + kAudioOutputs][64] = {};
};

TEST(Lv2Lilv, StateSavedToAFolderRestoresIntoAnotherInstance)
{
    LilvWorld* world = lilv_world_new();
    // The trailing slash matters: lilv expects a bundle URI to name a directory.
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, TESSA_LV2_BUNDLE "/");
    lilv_world_load_bundle(world, bundle);
    LilvNode* uri = lilv_new_uri(world, kPluginUri);
    // The world owns this plug-in, so it isn't freed below, and it can't be used after
    // lilv_world_free.
    const LilvPlugin* plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    ASSERT_NE(plugin, nullptr);

    // One table serves both instances and the loading of the file, so an id means the same URI
    // throughout. Separate tables could make equal types look different.
    Uris uris;
    LV2_URID_Map map{&uris, Uris::map};
    LV2_URID_Unmap unmap{&uris, Uris::unmap};
    const LV2_Feature mapFeature{LV2_URID__map, &map}, unmapFeature{LV2_URID__unmap, &unmap};
    const LV2_Feature* features[] = {&mapFeature, &unmapFeature, nullptr};

    const std::string folder = std::string(TESSA_LV2_WORK) + "/lilv_state";
    {
        // The enclosing block destroys this instance before the file is loaded, so what reaches
        // the second one can come from the folder alone.
        Instance a(plugin, features, uris);
        ASSERT_NE(a.instance, nullptr);
        a.controls[0] = 24.f;  // order
        a.controls[5] = 2.f;   // code method
        a.controls[9] = 0.35f; // decode warp
        // The plug-in reads the changed ports during run. The feature list offers no worker, so
        // there's no work call to make before saving.
        lilv_instance_run(a.instance, 64);
        // Collects two things: port values through getValue, with a as its self pointer, and the
        // bank document through the plug-in's own state interface.
        LilvState* state = lilv_state_new_from_instance(plugin, a.instance, &map, nullptr, nullptr, nullptr,
                                                        nullptr, Instance::getValue, &a,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        ASSERT_NE(state, nullptr);
        ASSERT_EQ(lilv_state_save(world, &map, &unmap, state, nullptr, folder.c_str(), "state.ttl"), 0);
        lilv_state_free(state);
    }
    std::ifstream file(folder + "/state.ttl");
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("program_bank"), std::string::npos) << "the bank document is in the state";
    EXPECT_NE(text.find("<order>24</order>"), std::string::npos);

    LilvState* loaded = lilv_state_new_from_file(world, &map, nullptr, (folder + "/state.ttl").c_str());
    ASSERT_NE(loaded, nullptr);
    {
        Instance b(plugin, features, uris);
        ASSERT_NE(b.instance, nullptr);
        // Port values go to b.controls through setValue, and the bank document goes to the
        // plug-in. The checks come before run, so they see what the restore itself wrote.
        lilv_state_restore(loaded, b.instance, Instance::setValue, &b, 0, features);
        EXPECT_EQ(b.controls[0], 24.f);
        EXPECT_EQ(b.controls[5], 2.f);
        EXPECT_EQ(b.controls[9], 0.35f);
        // Ports and bank are both in place for this block, so a restored bank that disagreed with
        // its ports could show up in the second save.
        lilv_instance_run(b.instance, 64);
        LilvState* again = lilv_state_new_from_instance(plugin, b.instance, &map, nullptr, nullptr, nullptr,
                                                        nullptr, Instance::getValue, &b,
                                                        LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        ASSERT_NE(again, nullptr);
        EXPECT_TRUE(lilv_state_equals(loaded, again)) << "ports and bank document both came back";
        lilv_state_free(again);
    }
    // Both instances are gone by now. The state and nodes are released first and the world last,
    // since the nodes were made from it.
    lilv_state_free(loaded);
    lilv_node_free(uri);
    lilv_node_free(bundle);
    lilv_world_free(world);
}

} // namespace
