// Every state a power cut can leave while vel-cli writes a diary, checked. vel-cli runs the
// writes of put, delete, merge, restore and repair under a recording shim (CrashRecorder.cpp);
// from its log the crash states are built by the strict rules of POSIX: a file's data is
// durable only once the file is synced, a name only once its folder is synced. Each prefix of
// the log is a state, and so is each prefix less one operation not yet durable at its end.
// Every state is built on the very inodes the writes used (a journal names its file's inode)
// and must read without a repair, hold every day in its version before or after the write
// under way, keep in the history every version the writes replaced, and take the next write.
#include <sys/stat.h>
#include <unistd.h>

#include <QProcess>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <unordered_set>

#include "CrashLog.h"
#include "archive/Backup.h"
#include "day/DayFile.h"
#include "platform/Cp932.h"
#include "support/TempDir.h"

using namespace vel;
using namespace vel::crash;
using namespace vel::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kProbe = "2030/12/31";
constexpr const char* kProbeFile = "20301231.DAY";

// The files and folders under the root, as names on inodes.
struct Model {
  std::set<std::string> folders;
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, std::string> content;

  std::string Key() const {
    std::string key;
    for (const auto& folder : folders) key += "D" + folder + '\0';
    for (const auto& [name, inode] : names) {
      const auto it = content.find(inode);
      key += "F" + name + '\0' + std::to_string(inode) + '\0' +
             std::to_string(std::hash<std::string>{}(it == content.end() ? "" : it->second)) + '\0';
    }
    return key;
  }
};

bool Inside(const std::string& path, const std::string& folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
         path[folder.size()] == '/';
}

void Apply(Model& m, const Record& r) {
  switch (r.op) {
    case Op::Create:
      m.names[r.path] = r.inode;
      m.content.try_emplace(r.inode);
      break;
    case Op::Write: {
      std::string& bytes = m.content[r.inode];
      if (bytes.size() < r.offset + r.bytes.size()) bytes.resize(r.offset + r.bytes.size());
      bytes.replace(r.offset, r.bytes.size(), r.bytes);
      break;
    }
    case Op::Truncate:
      m.content[r.inode].resize(r.offset);
      break;
    case Op::MakeFolder:
      m.folders.insert(r.path);
      break;
    case Op::RemoveFolder:
      m.folders.erase(r.path);
      break;
    case Op::Rename:
      if (const auto it = m.names.find(r.path); it != m.names.end()) {
        const uint64_t inode = it->second;
        m.names.erase(it);
        m.names[r.path2] = inode;
      } else if (m.folders.count(r.path)) {
        std::map<std::string, uint64_t> names;
        for (const auto& [name, inode] : m.names)
          names[Inside(name, r.path) ? r.path2 + name.substr(r.path.size()) : name] = inode;
        m.names = std::move(names);
        std::set<std::string> folders;
        for (const auto& folder : m.folders)
          folders.insert(folder == r.path         ? r.path2
                         : Inside(folder, r.path) ? r.path2 + folder.substr(r.path.size())
                                                  : folder);
        m.folders = std::move(folders);
      }
      break;
    case Op::Link:
      if (const auto it = m.names.find(r.path); it != m.names.end()) m.names[r.path2] = it->second;
      break;
    case Op::Unlink:
      m.names.erase(r.path);
      break;
    case Op::Sync:
    case Op::SyncFolder:
      break;
  }
}

std::string Parent(const std::string& path) { return fs::path(path).parent_path().string(); }

// For each record, the index of the sync that makes it durable (the log's size: none does).
std::vector<size_t> DurableAt(const std::vector<Record>& log) {
  std::vector<size_t> at(log.size(), log.size());
  for (size_t j = 0; j < log.size(); ++j) {
    const Record& r = log[j];
    std::vector<std::string> folders;
    bool data = false;
    switch (r.op) {
      case Op::Write:
      case Op::Truncate:
        data = true;
        break;
      case Op::Sync:
      case Op::SyncFolder:
        at[j] = j;
        continue;
      case Op::Rename:
      case Op::Link:
        folders = {Parent(r.path), Parent(r.path2)};
        break;
      default:
        folders = {Parent(r.path)};
    }
    size_t durable = j;
    auto syncAfter = [&](auto matches) {
      for (size_t k = j + 1; k < log.size(); ++k)
        if (matches(log[k])) return k;
      return log.size();
    };
    if (data)
      durable = syncAfter([&](const Record& s) { return s.op == Op::Sync && s.inode == r.inode; });
    for (const std::string& folder : folders)
      durable = std::max(durable, syncAfter([&](const Record& s) {
                           return s.op == Op::SyncFolder && s.path == folder;
                         }));
    at[j] = durable;
  }
  return at;
}

std::string Describe(const Record& r) {
  static const char* names[] = {"",       "create",      "write",       "truncate",
                                "sync",   "sync folder", "make folder", "remove folder",
                                "rename", "link",        "unlink"};
  std::string text = names[size_t(r.op)];
  if (!r.path.empty()) text += " " + fs::path(r.path).filename().string();
  if (!r.path2.empty()) text += " -> " + fs::path(r.path2).filename().string();
  if (r.op == Op::Write || r.op == Op::Truncate)
    text += " inode " + std::to_string(r.inode) + " at " + std::to_string(r.offset) + " (" +
            std::to_string(r.bytes.size()) + " bytes)";
  return text;
}

std::string DayWith(const std::string& text) {
  TDayBook book;
  book.Diary = *cp932::FromUtf8(text);
  return WriteDayFile(book);
}

// Text that deflate cannot shrink much: a day large enough that replacing a small one many
// times leaves the archive written in place.
std::string Noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string text;
  while (text.size() < size) text += char('a' + random() % 26);
  return text;
}

struct View {
  int rc = -1;
  QByteArray list, err, document;
  bool operator==(const View& o) const {
    return rc == o.rc && list == o.list && document == o.document;
  }
};

struct Workload {
  const char* name;
  // Makes the diary and any other input, unrecorded; gives the writes to record.
  std::function<std::vector<QStringList>(class Explorer&)> prepare;
  bool replaces = true;  // the first write replaces or deletes a day: a history is due
};

class Explorer {
 public:
  Explorer() {
    for (const fs::path& folder : {root_ / "diary", root_ / "data", root_ / kKeepFolder,
                                   scratch_ / "tmp", scratch_ / "config"})
      fs::create_directories(folder);
  }

  fs::path Diary() const { return root_ / "diary" / "diary.VEL"; }
  fs::path Scratch() const { return scratch_.path(); }

  QByteArray Cli(const QStringList& args, int* rc = nullptr, QByteArray* err = nullptr,
                 bool record = false) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_DATA_HOME", QString::fromStdString((root_ / "data").string()));
    env.insert("XDG_CONFIG_HOME", QString::fromStdString((scratch_ / "config").string()));
    env.insert("TMPDIR", QString::fromStdString((scratch_ / "tmp").string()));
    if (record) {
      env.insert("LD_PRELOAD", VEL_CRASH_RECORDER);
      env.insert(kRootVariable, QString::fromStdString(root_.string()));
      env.insert(kLogVariable, QString::fromStdString((scratch_ / "log").string()));
    }
    process.setProcessEnvironment(env);
    process.start(VEL_CLI, args);
    process.waitForFinished(60000);
    if (rc) *rc = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    if (err) *err = process.readAllStandardError();
    return process.readAllStandardOutput();
  }

  void Put(const fs::path& archive, const std::string& fileName, const std::string& bytes) {
    int rc = -1;
    QByteArray err;
    Cli({"put", Q(archive), Day(fileName, bytes)}, &rc, &err);
    if (rc != 0) qWarning("setup: %s", err.constData());
  }
  QString Day(const std::string& fileName, const std::string& bytes) {
    const fs::path day = scratch_ / "in" / fileName;
    fs::create_directories(day.parent_path());
    vel::test::WriteFile(day, bytes);
    return Q(day);
  }
  static QString Q(const fs::path& path) { return QString::fromStdString(path.string()); }

  View ViewOf(const fs::path& archive) {
    View view;
    view.list = Cli({"list", Q(archive)}, &view.rc, &view.err);
    if (view.rc != 0) {
      view.list.clear();
      view.document = QByteArray::fromStdString(vel::test::ReadFile(archive));
      return view;
    }
    const fs::path out = scratch_ / "export";
    fs::remove_all(out);
    // Its stderr tells how many days it wrote.
    Cli({"export", Q(archive), Q(out), "--format", "text"});
    for (const auto& entry : fs::directory_iterator(out))
      if (entry.is_regular_file()) view.document += vel::test::ReadFile(entry.path()).c_str();
    return view;
  }

  // The tree under the root, read from the disk.
  Model Snapshot() const {
    Model m;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::end(it); ++it) {
      const std::string path = it->path().string();
      if (it->path().filename() == kKeepFolder) {
        it.disable_recursion_pending();
        continue;
      }
      if (it->is_directory()) {
        m.folders.insert(path);
      } else {
        struct stat st {};
        ::lstat(path.c_str(), &st);
        m.names[path] = st.st_ino;
        m.content[st.st_ino] = vel::test::ReadFile(path);
      }
    }
    return m;
  }

  // Every inode named under the root gets its name in the keep folder too.
  void KeepAll() {
    for (const auto& [name, inode] : Snapshot().names)
      ::link(name.c_str(), (root_ / kKeepFolder / std::to_string(inode)).c_str());
  }

  // Lays the state out under the root on the inodes the writes used.
  void Build(const Model& m) {
    for (const auto& entry : fs::directory_iterator(root_))
      if (entry.path().filename() != kKeepFolder) fs::remove_all(entry.path());
    for (const std::string& folder : m.folders) {
      if (Parent(folder) == root_.string() || m.folders.count(Parent(folder)))
        fs::create_directory(folder);
    }
    for (const auto& [name, inode] : m.names) {
      if (Parent(name) != root_.string() && !fs::is_directory(Parent(name))) continue;
      const fs::path pool = root_ / kKeepFolder / std::to_string(inode);
      const auto it = m.content.find(inode);
      std::ofstream(pool, std::ios::binary | std::ios::trunc)
          << (it == m.content.end() ? std::string() : it->second);
      ::link(pool.c_str(), name.c_str());
    }
  }

  std::vector<Record> Log() { return ReadLog((scratch_ / "log").string()); }
  const fs::path& Root() const { return root_; }

 private:
  TempDir scratch_;
  fs::path root_ = scratch_ / "root";
};

struct Outcome {
  size_t states = 0;
  std::vector<std::string> violations;
};

// What one state must be; the first problem found, or nothing.
std::string Check(Explorer& x, const Workload& w, const std::vector<View>& views, size_t command) {
  const View view = x.ViewOf(x.Diary());
  if (!(view == views[command]) && !(view == views[command + 1]))
    return "the diary is neither as before nor as after write " + std::to_string(command + 1) +
           ": " + view.list.toStdString() + view.err.toStdString();
  if (view.rc != 0) return {};  // the damaged diary a repair was about to mend, untouched
  if (!view.err.isEmpty()) return "a read says: " + view.err.toStdString();
  if (w.replaces && !(view == views[0])) {
    const fs::path asOf = x.Scratch() / "asof" / x.Diary().filename();
    fs::remove_all(asOf.parent_path());
    fs::create_directories(asOf.parent_path());
    const std::string today = HistoryToday();
    int rc = -1;
    QByteArray err;
    x.Cli({"restore", Explorer::Q(x.Diary()), "--as-of",
           QString::fromStdString(today.substr(0, 4) + "/" + today.substr(4, 2) + "/" +
                                  today.substr(6, 2)),
           Explorer::Q(asOf)},
          &rc, &err);
    if (rc != 0) return "the history cannot give the diary back: " + err.toStdString();
    if (!(x.ViewOf(asOf) == views[0])) return "the history lacks a version the writes replaced";
  }
  int rc = -1;
  QByteArray err;
  x.Cli({"put", Explorer::Q(x.Diary()), x.Day(kProbeFile, DayWith("probe"))}, &rc, &err);
  if (rc != 0) return "the next write fails: " + err.toStdString();
  const QByteArray list = x.Cli({"list", Explorer::Q(x.Diary())}, &rc, &err);
  if (rc != 0 || !err.isEmpty() || !list.contains(kProbe))
    return "the diary after the next write: " + err.toStdString();
  return {};
}

Outcome Explore(const Workload& w) {
  Explorer x;
  const std::vector<QStringList> writes = w.prepare(x);
  // As a diary kept since an earlier date: the first recorded write starts today's history,
  // whose list of days is the diary as it stands now.
  fs::remove_all(x.Root() / "data" / "VEL" / "backups");
  std::vector<View> views{x.ViewOf(x.Diary())};
  const Model initial = x.Snapshot();
  std::vector<size_t> commandEnds;
  for (const QStringList& write : writes) {
    int rc = -1;
    QByteArray err;
    x.Cli(write, &rc, &err, true);
    if (rc != 0) qWarning("%s: %s", w.name, err.constData());
    commandEnds.push_back(x.Log().size());
    views.push_back(x.ViewOf(x.Diary()));
  }
  const std::vector<Record> log = x.Log();
  Outcome outcome;
  // The recording missed nothing: its log, replayed, gives the files as they are.
  Model replayed = initial;
  for (const Record& r : log) Apply(replayed, r);
  Model real = x.Snapshot();
  for (auto& [name, inode] : real.names)
    inode = replayed.names.count(name) ? replayed.names[name] : 0;
  std::map<uint64_t, std::string> content;
  for (const auto& [name, inode] : replayed.names) content[inode] = replayed.content[inode];
  replayed.content = content;
  if (real.Key() != replayed.Key()) outcome.violations.push_back("the recording missed a change");
  x.KeepAll();

  const std::vector<size_t> durable = DurableAt(log);
  std::unordered_set<std::string> seen;
  Model prefix = initial;
  for (size_t k = 0; k <= log.size(); ++k) {
    if (k > 0) Apply(prefix, log[k - 1]);
    if (k > 0 && (log[k - 1].op == Op::Sync || log[k - 1].op == Op::SyncFolder)) continue;
    const size_t command =
        size_t(std::upper_bound(commandEnds.begin(), commandEnds.end(), k == 0 ? 0 : k - 1) -
               commandEnds.begin());
    auto visit = [&](const Model& state, const std::string& how) {
      if (!seen.insert(state.Key()).second) return;
      ++outcome.states;
      x.Build(state);
      if (std::string problem = Check(x, w, views, std::min(command, writes.size() - 1));
          !problem.empty() && outcome.violations.size() < 10)
        outcome.violations.push_back(std::string(w.name) + ", after " + std::to_string(k) + "/" +
                                     std::to_string(log.size()) + " operations" + how + ": " +
                                     problem);
    };
    visit(prefix, "");
    for (size_t j = 0; j < k; ++j) {
      if (durable[j] < k || log[j].op == Op::Sync || log[j].op == Op::SyncFolder) continue;
      Model less = initial;
      for (size_t i = 0; i < k; ++i)
        if (i != j) Apply(less, log[i]);
      visit(less, " less " + Describe(log[j]));
    }
  }
  return outcome;
}

}  // namespace

class CrashStatesTest : public QObject {
  Q_OBJECT
 private slots:
  void powerCutAtAnyPoint_data() {
    QTest::addColumn<int>("workload");
    for (int i = 0; i < int(Workloads().size()); ++i) QTest::newRow(Workloads()[i].name) << i;
  }
  void powerCutAtAnyPoint() {
    QFETCH(int, workload);
    const Workload& w = Workloads()[size_t(workload)];
    const Outcome outcome = Explore(w);
    qInfo("%s: %zu crash states, %zu violations", w.name, outcome.states,
          outcome.violations.size());
    for (const std::string& v : outcome.violations) qWarning("%s", v.c_str());
    QVERIFY(outcome.states > 0);
    QVERIFY(outcome.violations.empty());
  }

 private:
  static const std::vector<Workload>& Workloads();
};

const std::vector<Workload>& CrashStatesTest::Workloads() {
  // A large first day keeps the small days' rewrites in place; each diary starts with three
  // days and no history.
  static const auto base = [](Explorer& x) {
    x.Put(x.Diary(), "20010101.DAY", DayWith(Noise(6000, 1)));
    x.Put(x.Diary(), "20010102.DAY", DayWith("second day"));
    x.Put(x.Diary(), "20010103.DAY", DayWith("third day"));
  };
  static const auto put = [](Explorer& x, const char* file, const std::string& text) {
    return QStringList{"put", Explorer::Q(x.Diary()), x.Day(file, DayWith(text))};
  };
  static const std::vector<Workload> workloads = {
      {"put one day three times, then a new day",
       [](Explorer& x) {
         base(x);
         return std::vector<QStringList>{
             put(x, "20010102.DAY", "second, once"), put(x, "20010102.DAY", "second, twice"),
             put(x, "20010102.DAY", "second, three times"), put(x, "20010104.DAY", "fourth day")};
       }},
      {"delete two days",
       [](Explorer& x) {
         base(x);
         const QString diary = Explorer::Q(x.Diary());
         return std::vector<QStringList>{{"delete", diary, "2001/01/02"},
                                         {"delete", diary, "2001/01/03"}};
       }},
      {"merge",
       [](Explorer& x) {
         base(x);
         const fs::path other = x.Scratch() / "other" / "other.VEL";
         fs::create_directories(other.parent_path());
         x.Put(other, "20010102.DAY", DayWith("second day, theirs"));
         x.Put(other, "20010105.DAY", DayWith("fifth day, theirs"));
         return std::vector<QStringList>{
             {"merge", Explorer::Q(x.Diary()), Explorer::Q(other), "--prefer", "theirs"}};
       }},
      {"restore",
       [](Explorer& x) {
         base(x);
         return std::vector<QStringList>{put(x, "20010102.DAY", "second, changed"),
                                         {"restore", Explorer::Q(x.Diary()), "2001/01/02",
                                          "--version", QString::fromStdString(HistoryToday())}};
       }},
      {"repair a cut directory, then put",
       [](Explorer& x) {
         base(x);
         const std::string bytes = ReadFile(x.Diary());
         fs::resize_file(x.Diary(), bytes.size() - 10);
         return std::vector<QStringList>{{"repair", Explorer::Q(x.Diary())},
                                         put(x, "20010104.DAY", "fourth day")};
       },
       false},
  };
  return workloads;
}

QTEST_GUILESS_MAIN(CrashStatesTest)
#include "test_crash_states.moc"
