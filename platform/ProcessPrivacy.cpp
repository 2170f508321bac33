/*
 * Applies two independent kernel settings, trying the second even when the first fails.
 */
#include "platform/ProcessPrivacy.h"

#include <sys/prctl.h>
#include <sys/resource.h>

namespace vel {

bool KeepMemoryPrivate() {
  // The hard limit is zero too, so an unprivileged process cannot raise it again.
  const rlimit none{0, 0};
  const bool noCore = setrlimit(RLIMIT_CORE, &none) == 0;
  const bool notDumpable = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return noCore && notDumpable;
}

}  // namespace vel
