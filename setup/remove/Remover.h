#pragma once
// What Purgo's window does, apart from arranging its controls: the question, the removal of
// everything Install registered, and the closing message, all through vel::Ui().
namespace vel {

class Remover {
 public:
  // True when the removal ran and the window is to close.
  bool OKButtonClick();

 private:
  void Remove();
};

}  // namespace vel
