#pragma once
// The diary the benchmarks measure: a decade of days (3,653), each with about 1.5 KB of CP932
// text, one day in ten with an incompressible 300 KB picture.
#include <filesystem>
#include <string>
#include <vector>

namespace vel::bench {

inline constexpr int kDecadeDays = 3653;

// Writes the day files of the first `days` days from 2011/01/01 into folder; returns their
// names (yyyymmdd.DAY) in date order. The same days every time.
std::vector<std::string> WriteDecadeDays(const std::filesystem::path& folder, int days);

}  // namespace vel::bench
