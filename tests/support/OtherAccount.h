#pragma once
// A second local account, for tests of what another user of the machine can do to a diary:
// made with useradd when the tests run as root and removed with the object. Without root
// there is none: ok() is false and skipReason() says why.
#include <sys/types.h>

#include <functional>
#include <string>

namespace vel::test {

class OtherAccount {
 public:
  OtherAccount();
  ~OtherAccount();
  OtherAccount(const OtherAccount&) = delete;
  OtherAccount& operator=(const OtherAccount&) = delete;

  bool ok() const { return uid_ != uid_t(-1); }
  const char* skipReason() const { return "another account can only be made by root"; }
  uid_t uid() const { return uid_; }
  // Runs act in a child process as this account (no supplementary groups); its exit status,
  // or -1 when it did not end normally.
  int Run(const std::function<int()>& act) const;
  // The same, not waited for: the child's process id (to be killed and reaped by the caller).
  pid_t Start(const std::function<int()>& act) const;

 private:
  std::string name_;
  uid_t uid_ = uid_t(-1);
  gid_t gid_ = gid_t(-1);
};

}  // namespace vel::test
