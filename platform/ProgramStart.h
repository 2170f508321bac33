#pragma once
// What each desktop program does before it makes its QApplication: --help, -h and --version
// print to stdout and end the program, and without a display it says so and ends instead of
// letting Qt abort.
#include <optional>

namespace vel {

struct ProgramInfo {
  const char* name;     // "VEL"
  const char* usage;    // the usage line after the name, "" for none
  const char* summary;  // what the program does, one or more lines
  const char* version;  // the text --version prints after the name and a blank; lines may
                        // follow it
};

// The exit code when the program is to end now, nullopt when it goes on to open its windows.
std::optional<int> StartDesktopProgram(int argc, const char* const* argv, const ProgramInfo& info);

}  // namespace vel
