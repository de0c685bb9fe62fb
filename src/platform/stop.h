// A stop of the run asked from outside the library: the program that loaded
// it offers a switch, a data symbol of its own named `stop_switch_name`, which
// its signal or console-control handler sets. Once it is set, every transfer
// of file data through the layer's descriptors (_read, _write, copy_range,
// write_range, read_range) fails with ERROR_OPERATION_ABORTED, so that the
// step under way fails as it would on a failing disk: it removes what it made
// and keeps the last good image. The log, written through handles, still
// takes the step's messages. A program that offers no switch (the product's
// tools, the tests) is never stopped this way.
#pragma once

namespace win {

// The switch: a std::atomic<int> of the program, 0 until a stop is asked,
// then the number of the signal that asked it.
inline constexpr const char* stop_switch_name = "pelcor_stop_signal";

// True once the program's switch is set, with the last error
// ERROR_OPERATION_ABORTED (and errno) set for the transfer that fails.
bool stop_asked();

}  // namespace win
