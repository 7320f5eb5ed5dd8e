// The gateway program's entry point: checks the command line, reads the start options,
// opens the log file, registers with the watchdog and turns the driver until the parent
// process is gone, the parent asks the gateway to exit, or the driver finishes.
#pragma once

namespace hwlib::future {

// Returns 0 after a normal end, -1 for a wrong argument count, -2 when the options argument
// cannot be decoded, -3 when the driver cannot start, -4 on an exception afterwards (also
// when the driver's receive thread failed).
int TradeMain(int argc, char** argv);

}  // namespace hwlib::future
