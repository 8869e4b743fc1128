#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "AnswerPlan.h"
#include "EndlessLog.h"
#include "HeldRequests.h"
#include "Recorder.h"
#include "Router.h"

namespace Mossquill {

// The interface through which tests read and steer the service, under "/_test/". Its own requests are
// neither recorded nor planned.
//   GET  /_test/requests[?path=P]  {"requests":[...]} (see Recorder::ToJson)
//   POST /_test/clear              forgets the requests and the plans; held requests are answered 503
//   POST /_test/answer             {"path":P,"answer":413|"hang","times":1,"body":"","contentType":"",
//                                   "location":"","contentSecurityPolicy":"","endless":false}: how the
//                                   next answers of P are given;
//                                   an endless answer's body never ends; "bomb":true answers a gzip
//                                   body that inflates to 200 MiB
//   GET  /_test/endless            {"answers":[{"path","written","closed"}...]}: what each endless answer
//                                   since the last clear wrote, and whether its client left
//   POST /_test/release            {"path":P,"answer":503}, both optional: answers held requests, with their
//                                   own answer unless a status is given; gives {"released":n}
//   GET  /_test/held               {"count":n}: requests held now
//   POST /_test/wait               {"path":P,"count":n,"timeoutMs":t}: answers {"count":k} once at least n
//                                   requests (of P) were recorded, or 504 with the count after t ms
class Control : public QObject {
  Q_OBJECT

 public:
  static constexpr std::string_view Prefix = "/_test/";

  Control(Router& router, Recorder& recorder, AnswerPlan& plan, HeldRequests& held, EndlessLog& endless,
          std::function<void(Exchange)> answerNormally, QObject* parent = nullptr);

 private:
  struct Waiter {
    Exchange Pending;
    std::optional<std::string> Path;
    std::size_t Count = 0;
  };

  void Requests(Exchange exchange);
  void Clear(Exchange exchange);
  void Answer(Exchange exchange);
  void Release(Exchange exchange);
  void Held(Exchange exchange);
  void Endless(Exchange exchange);
  void Wait(Exchange exchange);
  void CheckWaiters();
  void EndWaiter(int id, bool reached);

  Recorder& recorder_;
  AnswerPlan& plan_;
  HeldRequests& held_;
  EndlessLog& endless_;
  std::function<void(Exchange)> answerNormally_;
  std::map<int, Waiter> waiters_;
  int nextWaiter_ = 0;
};

}  // namespace Mossquill
