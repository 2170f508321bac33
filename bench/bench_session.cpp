// The diary session under simulation, the long run: random sequences from consecutive seeds,
// each step checked against the model of every version that must never be lost. Prints the
// steps, sequences, questions answered and ends of VEL run, and every violation with its seed
// and its shortened sequence.
//
//   bench_session [STEPS [FIRST_SEED [STEPS_PER_SEQUENCE]]]   (1000000, 1, 40)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "session/SessionSimulation.h"

int main(int argc, char* argv[]) {
  const long long total = argc > 1 ? std::atoll(argv[1]) : 1000000;
  const unsigned long long firstSeed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const int perSequence = argc > 3 ? std::atoi(argv[3]) : 40;
  if (total <= 0 || perSequence <= 0) {
    std::fprintf(stderr, "usage: bench_session [STEPS [FIRST_SEED [STEPS_PER_SEQUENCE]]]\n");
    return 2;
  }
  std::string root = (std::filesystem::temp_directory_path() / "bench_session-XXXXXX").string();
  if (!::mkdtemp(root.data())) return 1;
  const auto start = std::chrono::steady_clock::now();
  vel::sim::Figures all;
  constexpr int kBatch = 50;
  unsigned long long seed = firstSeed;
  while (static_cast<long long>(all.steps) < total) {
    const vel::sim::Figures batch = vel::sim::RunMany(root, seed, kBatch, perSequence);
    seed += kBatch;
    all.sequences += batch.sequences;
    all.steps += batch.steps;
    all.questions += batch.questions;
    all.ends += batch.ends;
    for (const vel::sim::Violation& violation : batch.violations) {
      std::printf("violation, seed %llu: %s\n  %s\n",
                  static_cast<unsigned long long>(violation.seed), violation.what.c_str(),
                  vel::sim::Describe(violation.sequence).c_str());
      all.violations.push_back(violation);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%llu steps, %llu sequences, %llu questions, %llu ends, %zu violations, %.0f s\n",
                static_cast<unsigned long long>(all.steps),
                static_cast<unsigned long long>(all.sequences),
                static_cast<unsigned long long>(all.questions),
                static_cast<unsigned long long>(all.ends), all.violations.size(), seconds);
    std::fflush(stdout);
  }
  std::filesystem::remove_all(root);
  return all.violations.empty() ? 0 : 1;
}
