#pragma once
// A process that holds passwords and decrypted days in memory leaves no copy of it behind.
namespace vel {

// No core file and no dump by the system's crash collector (RLIMIT_CORE 0), and not
// dumpable: other processes of the same user cannot attach to it or read its memory.
// False when either could not be set; the program runs on all the same.
bool KeepMemoryPrivate();

}  // namespace vel
