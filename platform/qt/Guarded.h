#pragma once
// Every slot runs its body through the general error display, so that no exception reaches
// Qt's event loop.
#include <functional>
#include <utility>

#include "platform/Dialogs.h"

namespace vel {

template <class F>
void Guarded(F&& body) noexcept {
  RunGuarded(std::function<void()>(std::forward<F>(body)));
}

}  // namespace vel
