// The editor's bitmaps, embedded in the module so that no file has to be found next to it.
//
// The PNG files are drawn at build time by tessa_drawbitmaps and compiled into this library.
// Threads: [any]; the table is constant data. Never allocates.
#pragma once

#include <cstddef>

namespace tessa::resources {

/** One embedded file: its name (as the editor asks for it) and its bytes. */
struct Resource {
    const char* name;
    const unsigned char* data;
    std::size_t size;
};

/** The file of that exact name, or null when there is none. */
const Resource* findResource(const char* name);

/** Every embedded file, in a fixed order; `count` receives their number. */
const Resource* allResources(std::size_t& count);

} // namespace tessa::resources
