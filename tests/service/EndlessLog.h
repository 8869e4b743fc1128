#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Mossquill {

// What each endless answer wrote and whether its client left, for tests that must see a client really stop
// reading. Used on the service's thread only.
class EndlessLog {
 public:
  struct Entry {
    std::string Path;
    std::uint64_t Written = 0;  // body bytes the system took from the service
    bool Closed = false;        // the connection ended
  };

  // A new entry, shared with the body that fills it in; kept until Clear.
  std::shared_ptr<Entry> Begin(std::string path);
  void Clear() { entries_.clear(); }
  // {"answers":[{"path","written","closed"}...]} in the order the answers began.
  std::string ToJson() const;

 private:
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace Mossquill
