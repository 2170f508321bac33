#include "archive/zip32/Run.h"
namespace vel::zip {
int RunRepair(const Run&) { return ZIP32_ERROR_NOT_ZIP; }
}  // namespace vel::zip
