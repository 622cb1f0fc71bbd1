#pragma once
// Calls queued for the UI thread may run after the object that queued them has gone (a
// search ending while the window closes): they are wrapped to do nothing then.
#include <functional>
#include <memory>

namespace zorvex {

class TLifetime {
 public:
  /// `call`, made to do nothing once this has gone.
  std::function<void()> WhileAlive(std::function<void()> call) const {
    return [alive = std::weak_ptr<const bool>(fAlive), call = std::move(call)] {
      if (!alive.expired()) call();
    };
  }

 private:
  std::shared_ptr<const bool> fAlive = std::make_shared<const bool>(true);
};

}  // namespace zorvex
