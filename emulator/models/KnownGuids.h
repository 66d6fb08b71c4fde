// Registers the trace names of every protocol, HOB, variable namespace and
// event group the models know (see KnownGuids.cpp).
#pragma once

namespace emu {

void registerKnownGuidNames();

}  // namespace emu
