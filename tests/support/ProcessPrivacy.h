#pragma once
// Whether a running program keeps its memory to itself: no core file (its limit 0) and not
// dumpable. A process that is not dumpable has its /proc entries owned by root, which only
// shows for a process of another user, so as root the program is started as nobody.
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QProcess>
#include <QString>

namespace vel::test {

inline constexpr uid_t kNobody = 65534;

// Starts the program in process as a user other than root.
inline void RunAsOrdinaryUser(QProcess& process) {
  if (::geteuid() != 0) return;
  process.setChildProcessModifier([] {
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(127);
  });
}

// "soft hard" of the core file size limit of process pid, e.g. "0 0".
inline QString CoreLimit(qint64 pid) {
  QFile limits(QString("/proc/%1/limits").arg(pid));
  if (!limits.open(QIODevice::ReadOnly)) return {};
  for (const QByteArray& line : limits.readAll().split('\n')) {
    if (!line.startsWith("Max core file size")) continue;
    const QList<QByteArray> words = line.mid(18).simplified().split(' ');
    return words.size() >= 2 ? QString(words[0] + ' ' + words[1]) : QString();
  }
  return {};
}

// Whether process pid (run by a user other than root) is not dumpable.
inline bool NotDumpable(qint64 pid) {
  struct stat st {};
  const QByteArray path = QString("/proc/%1/status").arg(pid).toUtf8();
  return ::stat(path.constData(), &st) == 0 && st.st_uid == 0;
}

}  // namespace vel::test
