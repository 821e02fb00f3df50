// A store with an entry of every kind and every field set away from its default, for the
// store tests.
#pragma once

#include "platform/iviconfig/config_store.h"

namespace norvanesa::iviconfig::test {

// Text that XML treats specially: markup characters, quotes, a carriage return, a tab,
// surrounding blanks and characters outside ASCII.
inline constexpr const char* kAwkwardText = "  <a & b> \"q\" 'r'\r\n\ttab \xC2\xB5\xE2\x9C\x93  ";

// Software module "NorvaneSa" (APIs IviDriver and IviSpecAn 1.0 IVI-COM; initial settings
// "simulate" and "Model" plus a Boolean, an Integer and a Real), hardware asset "Bench1",
// driver session "SA1" (virtual name MyTrace -> Trace with range 1-3 starting at 2, and
// MyMarker -> Marker without ranges) and logical name "MySA" -> "SA1".
ConfigStore MakeSampleStore();

}  // namespace norvanesa::iviconfig::test
