/*
 * Keeps one host pointer for the whole program to share.
 */
#include "MainHost.h"

namespace vel {
namespace {
TMainHost* host = nullptr;
}

TMainHost* MainHost() { return host; }
void SetMainHost(TMainHost* h) { host = h; }

}  // namespace vel
