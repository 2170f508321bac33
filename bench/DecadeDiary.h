#pragma once
// The diary the benchmarks measure: a decade of days (3,653), each with about 1.5 KB of CP932
// text, one day in ten with an incompressible 300 KB picture.
#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/TerminalDialogs.h"

namespace vel::bench {

inline constexpr int kDecadeDays = 3653;

// Failures still reach stderr; the library's notice lines and the search's summary would
// drown the figures.
class QuietDialogs : public TerminalDialogs {
 public:
  void Notice(const std::string&) override {}
  Answer Message(MessageKind kind, const std::string& text, Buttons buttons) override {
    if (kind == MessageKind::Information) return Answer::Ok;
    return TerminalDialogs::Message(kind, text, buttons);
  }
};

inline constexpr int kPictureEvery = 10;
inline constexpr std::size_t kPictureBytes = 300 * 1024;

// Writes the day files of the first `days` days from 2011/01/01 into folder, a picture of
// pictureBytes every pictureEvery days; returns their names (yyyymmdd.DAY) in date order. The
// same days every time.
std::vector<std::string> WriteDecadeDays(const std::filesystem::path& folder, int days,
                                         int pictureEvery = kPictureEvery,
                                         std::size_t pictureBytes = kPictureBytes);

}  // namespace vel::bench
