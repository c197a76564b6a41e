// The editor's pictures come from the bitmaps embedded in the module (resources/): this joins
// them to the toolkit, which knows nothing of where pictures come from.
#pragma once

namespace tessa {

/** Points the toolkit's by-name bitmaps at the embedded ones. Idempotent; the editor calls it
 *  when it is made. [any] */
void useEmbeddedBitmaps();

} // namespace tessa
