// The one place where RapidXML is included.
//
// Some releases of rapidxml_print.hpp call their internal print functions before declaring them,
// which g++ >= 4.7 rejects; Debian's copy already carries the declarations. Should another copy
// need them, they belong here, in front of the include, never inside the library's files.
#pragma once

#include <rapidxml/rapidxml.hpp>
#include <rapidxml/rapidxml_print.hpp>
