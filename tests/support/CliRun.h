#pragma once
// Runs the built vel-cli (path in the VEL_CLI definition of the test) and collects what it did.
#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <filesystem>

namespace vel::test {

struct CliResult {
  int exitCode = -1;  // -1 when it did not finish normally within a minute
  QByteArray out, err;
};

inline CliResult RunCli(const QString& program, const QStringList& args,
                        const QByteArray& input = {}) {
  QProcess process;
  process.start(program, args);
  if (!input.isEmpty()) process.write(input);
  process.closeWriteChannel();
  if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit) return {};
  return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

inline QString P(const std::filesystem::path& path) {
  return QString::fromStdString(path.string());
}

}  // namespace vel::test
