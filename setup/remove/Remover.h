#pragma once
// What Purgo's window does, apart from arranging its controls: the question, the removal of
// everything Install registered, and the closing message, all through vel::Ui().
#include <filesystem>

namespace vel {

class Remover {
 public:
  // ProgramFolder: where this Purgo lies, an installation folder whose command links go too.
  explicit Remover(std::filesystem::path programFolder = {});

  // True when the removal ran and the window is to close.
  bool OKButtonClick();

 private:
  void Remove();

  std::filesystem::path programFolder_;
};

}  // namespace vel
