#pragma once

#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "EndlessLog.h"
#include "Exchange.h"

namespace Mossquill {

// How one request is to be answered instead of the service's own answer.
struct PlannedAnswer {
  bool Hang = false;                  // accept the request and answer only when released
  bool Endless = false;               // answer with the status and a body that never ends (Body is not used)
  bool Bomb = false;                  // answer with the status and a gzip body of 200 MiB of zeros (likewise)
  int Status = 200;                   // otherwise answer with this status
  std::string Body;                   // sent as is
  std::string ContentType;            // for the body; "application/json" when empty
  std::string Location;               // sent with a 3xx status; "/inbox" when empty
  std::string ContentSecurityPolicy;  // sent as that header when not empty
  // With more than one piece the body goes out chunked, cut into that many pieces of about one size, the
  // first at once and each next one GapMs later; with StallAfter only that many come and the connection is
  // held open.
  int Pieces = 1;
  int GapMs = 0;
  std::optional<int> StallAfter;

  bool operator==(const PlannedAnswer&) const = default;
  std::string ToString() const;

  // Answers a non-hanging plan; an endless answer is logged in `endless` when given.
  void Give(Exchange& exchange, EndlessLog* endless = nullptr) const;
};

// The answers planned per path, each used once, in the order they were planned. A path's own answers
// resume when its plan runs out. An answer planned many times is held once, whatever the size of its body.
class AnswerPlan {
 public:
  void Add(std::string path, const PlannedAnswer& answer, int times);
  // Null when nothing is planned for the path.
  std::shared_ptr<const PlannedAnswer> Take(std::string_view path);
  void Clear() { plans_.clear(); }

 private:
  std::map<std::string, std::deque<std::shared_ptr<const PlannedAnswer>>, std::less<>> plans_;
};

}  // namespace Mossquill
