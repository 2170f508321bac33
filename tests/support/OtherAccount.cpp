#include "support/OtherAccount.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

namespace vel::test {
namespace {

// useradd and userdel without a shell between them and the name.
bool RunTool(const std::vector<const char*>& argv) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const char* arg : argv) args.push_back(const_cast<char*>(arg));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

OtherAccount::OtherAccount() {
  if (geteuid() != 0) return;
  // One per test process: parallel tests never share or remove each other's account.
  name_ = "veltest" + std::to_string(getpid());
  // useradd gives up while another one holds the account files: tests run in parallel.
  bool made = false;
  for (int attempt = 0; attempt < 20 && !made; ++attempt) {
    made = RunTool({"useradd", "--system", "--no-create-home", "--user-group", "--shell",
                    "/usr/sbin/nologin", name_.c_str()});
    if (!made) usleep(200000);
  }
  if (!made) return;
  if (const passwd* entry = getpwnam(name_.c_str())) {
    uid_ = entry->pw_uid;
    gid_ = entry->pw_gid;
  }
}

OtherAccount::~OtherAccount() {
  if (uid_ == uid_t(-1)) return;
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (RunTool({"userdel", name_.c_str()})) return;
    usleep(200000);
  }
}

pid_t OtherAccount::Start(const std::function<int()>& act) const {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(gid_) != 0 || setuid(uid_) != 0) _exit(126);
    _exit(act());
  }
  return pid;
}

int OtherAccount::Run(const std::function<int()>& act) const {
  const pid_t pid = Start(act);
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace vel::test
