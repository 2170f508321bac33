/*
 * Answers the options that need no window, then checks that the environment names a display. Only
 * the first argument is examined; anything else falls through to the display check. The options
 * come first so that they also work on a console without a display.
 */
#include "platform/ProgramStart.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vel {
namespace {

bool HasDisplay() {
  // QT_QPA_PLATFORM counts too, since Qt can be told to use a platform such as offscreen that
  // needs neither display variable.
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

int Print(const std::string& text) {
  const bool written =
      std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
  return written ? 0 : 1;
}

}  // namespace

std::optional<int> StartDesktopProgram(int argc, const char* const* argv, const ProgramInfo& info) {
  const std::string name = info.name;
  if (argc > 1) {
    const std::string_view first = argv[1];
    if (first == "--help" || first == "-h") {
      std::string usage = "使い方: " + name;
      if (*info.usage) usage += std::string(" ") + info.usage;
      return Print(usage + "\n\n" + info.summary +
                   "\n\n"
                   "  -h, --help  この使い方を表示します。\n"
                   "  --version   版を表示します。\n");
    }
    if (first == "--version") return Print(name + " " + info.version + "\n");
  }
  if (!HasDisplay()) {
    std::fprintf(stderr,
                 "%s: 画面がありません (DISPLAY も WAYLAND_DISPLAY も設定されていません)。\n",
                 info.name);
    return 1;
  }
  return std::nullopt;
}

}  // namespace vel
