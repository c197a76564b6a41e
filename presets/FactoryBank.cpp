#include "presets/FactoryBank.h"

#include "presets/TessaloquinBank.h"

namespace tessa {

std::string factoryBankDocument()
{
    TessaloquinBank bank;
    return bank.str();
}

} // namespace tessa
