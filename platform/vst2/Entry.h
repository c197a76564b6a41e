// Exporting the plug-in's entry point from the shared object.
//
// Hosts look up `VSTPluginMain` (the 2.4 name) and fall back to `main` (the older name that many
// Linux hosts and plug-ins still use). C++ cannot define a function called main in a library,
// but it can give any function that symbol through an assembler label. The library is built with
// hidden visibility; exports.map then keeps exactly these two symbols global.
//
// Use in one source file of the plug-in:
//     TESSA_VST2_EXPORT AEffect* VSTPluginMain(audioMasterCallback audioMaster) { ... }
//     TESSA_VST2_LEGACY_MAIN(VSTPluginMain)
#pragma once

#include "platform/vst2/AEffect.h"

/** C linkage and default visibility: the symbol leaves the shared object under its own name. */
#define TESSA_VST2_EXPORT extern "C" __attribute__((visibility("default")))

/** Defines an exported function with the symbol name `main` that forwards to `entry`. */
#define TESSA_VST2_LEGACY_MAIN(entry)                                                                        \
    TESSA_VST2_EXPORT AEffect* tessaVst2LegacyMain(audioMasterCallback audioMaster) __asm__("main");         \
    TESSA_VST2_EXPORT AEffect* tessaVst2LegacyMain(audioMasterCallback audioMaster)                          \
    {                                                                                                        \
        return entry(audioMaster);                                                                           \
    }
