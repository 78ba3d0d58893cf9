// The process's open handles counted by their kind ("Event", "Key",
// "File", ...), so that a check that finds handles left behind can say of
// which kind they are. Any thread; a count opens no handle of its own.
#pragma once

#include <map>
#include <string>

namespace ambrel::conform {

// Kind -> open handles of that kind. A handle whose kind the system does
// not tell counts under "of unknown kind"; empty when the handles cannot
// be listed at all.
using HandleKinds = std::map<std::string, long long>;

HandleKinds CountHandleKinds();

// The kinds that have more handles in `after` than in `before`, with how
// many more: "2 Event, 1 Key"; "" when none has.
std::string KindsGained(const HandleKinds& before, const HandleKinds& after);

}  // namespace ambrel::conform
