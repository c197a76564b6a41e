// The factory bank: sixteen programs that each show one use of the plug-in, as a bank document.
//
// The constructor's default bank ("Init 1" ... "Init 16") stays what a fresh instance holds; the
// factory bank is offered beside it (bank and program files, the command-line host's
// `--bank factory`, the LV2 presets).
// [control thread; allocates]
#pragma once

#include <string>

namespace tessa {

/** The factory bank as a bank document (the same format as the plug-in's bank chunk). */
std::string factoryBankDocument();

} // namespace tessa
