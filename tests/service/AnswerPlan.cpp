/*
 * Builds the answers that tests plan in place of the service's own. AnswerPlan keeps a queue of
 * shared PlannedAnswer records for each path: Add appends to it, Take pops one at a time, and a
 * path is dropped once its queue is drained. PlannedAnswer::Give writes one record to an Exchange.
 * It picks, in this order, an endless body, the gzip bomb, a chunked body cut by Cut, or a plain
 * reply.
 */
#include "AnswerPlan.h"

#include <zlib.h>

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Mossquill {

namespace {

// Deflated once, a piece at a time: about 200 KB that a client would inflate to 200 MiB.
const std::string& GzipBomb() {
  // The static initialiser runs once, on the first call, and every later call returns the same
  // string.
  static const std::string bomb = [] {
    z_stream stream{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::runtime_error("zlib refused to start");
    static const std::string zeros(1024 * 1024, '\0');
    std::string out;
    char buffer[64 * 1024];
    // Pieces 0 to 199 each feed 1 MiB of zeros, 200 MiB in all; piece 200 feeds nothing and only
    // finishes the stream.
    for (int piece = 0; piece <= 200; ++piece) {
      const bool last = piece == 200;
      stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      stream.avail_in = last ? 0 : uInt(zeros.size());
      // A completely filled buffer means deflate may still hold output, so it is called again
      // until some room is left over.
      do {
        stream.next_out = reinterpret_cast<Bytef*>(buffer);
        stream.avail_out = sizeof buffer;
        deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
        out.append(buffer, sizeof buffer - stream.avail_out);
      } while (stream.avail_out == 0);
    }
    deflateEnd(&stream);
    return out;
  }();
  return bomb;
}

// The body cut into `count` pieces whose sizes differ by one at most, the longer ones first.
std::vector<std::string> Cut(const std::string& body, int count) {
  const std::size_t pieces = std::size_t(std::max(count, 1));
  std::vector<std::string> out;
  std::size_t at = 0;
  for (std::size_t i = 0; i < pieces; ++i) {
    // The remainder goes one byte each to the first pieces: 10 bytes in 3 pieces gives 4, 3, 3.
    // With more pieces than bytes the last ones are empty, and a count of zero or less acts as
    // one.
    const std::size_t size = body.size() / pieces + (i < body.size() % pieces ? 1 : 0);
    out.push_back(body.substr(at, size));
    at += size;
  }
  return out;
}

}  // namespace

std::string PlannedAnswer::ToString() const {
  return "PlannedAnswer { Hang = " + std::string(Hang ? "true" : "false") +
         ", Endless = " + (Endless ? "true" : "false") + ", Bomb = " + (Bomb ? "true" : "false") +
         ", Status = " + std::to_string(Status) + ", Body = " + Body + ", ContentType = " + ContentType +
         ", Location = " + Location + ", ContentSecurityPolicy = " + ContentSecurityPolicy +
         ", Pieces = " + std::to_string(Pieces) + ", GapMs = " + std::to_string(GapMs) +
         ", StallAfter = " + (StallAfter ? std::to_string(*StallAfter) : "none") + " }";
}

void PlannedAnswer::Give(Exchange& exchange, EndlessLog* endless) const {
  // Endless wins over Bomb, and both win over chunking; the Location and Content-Security-Policy
  // headers go out only with the plain reply at the end.
  const std::string_view type = ContentType.empty() ? std::string_view("application/json") : ContentType;
  if (Endless)
    return exchange.ReplyEndless(Status, type, endless ? endless->Begin(exchange.Request().Path) : nullptr);
  if (Bomb) return exchange.Reply(Status, type, GzipBomb(), {{"Content-Encoding", "gzip"}});
  if (Pieces > 1 || StallAfter) {
    auto pieces = Cut(Body, Pieces);
    // With Pieces 4 and StallAfter 2 only the first two pieces go out and the answer is left
    // unfinished; StallAfter 4 or more sends all four and ends.
    const bool ends = !StallAfter || std::size_t(*StallAfter) >= pieces.size();
    if (!ends) pieces.resize(std::size_t(*StallAfter));
    return exchange.ReplyInPieces(Status, type, std::move(pieces), std::chrono::milliseconds(GapMs), ends);
  }
  HeaderList headers;
  if (Status >= 300 && Status <= 399)
    headers.emplace_back("Location", Location.empty() ? "/inbox" : Location);
  if (!ContentSecurityPolicy.empty()) headers.emplace_back("Content-Security-Policy", ContentSecurityPolicy);
  exchange.Reply(Status, type, Body, headers);
}

void AnswerPlan::Add(std::string path, const PlannedAnswer& answer, int times) {
  // The transparent comparator lets Take look up a string_view without building a string.
  auto& queue = plans_[std::move(path)];
  const auto shared = std::make_shared<const PlannedAnswer>(answer);
  for (int i = 0; i < times; ++i) queue.push_back(shared);
}

std::shared_ptr<const PlannedAnswer> AnswerPlan::Take(std::string_view path) {
  const auto it = plans_.find(path);
  if (it == plans_.end()) return nullptr;
  auto answer = it->second.front();
  it->second.pop_front();
  // Erasing the drained queue makes the next Take for that path return null.
  if (it->second.empty()) plans_.erase(it);
  return answer;
}

}  // namespace Mossquill
