#pragma once
// Sets the process's time zone for one test and restores the previous one.
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace zorvex::test {

class TZoneGuard {
 public:
  explicit TZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) fOld = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~TZoneGuard() {
    if (fOld)
      setenv("TZ", fOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TZoneGuard(const TZoneGuard&) = delete;
  TZoneGuard& operator=(const TZoneGuard&) = delete;

 private:
  std::optional<std::string> fOld;
};

}  // namespace zorvex::test
