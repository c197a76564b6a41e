/*
 * Adapts the table of embedded resources to the toolkit's lookup callback, passing on the entry's
 * own data pointer and size.
 */
#include "editor/EditorResources.h"

#include "platform/gui/CBitmap.h"
#include "resources/resources.h"

namespace tessa {
namespace {

bool embeddedBitmap(const char* name, const void** data, std::size_t* size)
{
    const resources::Resource* found = resources::findResource(name);
    // On failure the two outputs stay untouched.
    if (found == nullptr) return false;
    *data = found->data;
    *size = found->size;
    return true;
}

} // namespace

void useEmbeddedBitmaps()
{
    setResourceLookup(&embeddedBitmap);
}

} // namespace tessa
