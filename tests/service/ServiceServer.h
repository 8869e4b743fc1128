#pragma once

#include <QAbstractHttpServer>

#include "AnswerPlan.h"
#include "Control.h"
#include "EndlessLog.h"
#include "HeldRequests.h"
#include "LiveService.h"
#include "Mailboxes.h"
#include "Recorder.h"
#include "Router.h"
#include "Sessions.h"

namespace Mossquill {

// The local stand-in for the service: every request outside the control interface is recorded, then
// answered as planned by a test or else by the route that serves its path. Each concern (pages, report
// upload, control) registers its own routes.
class ServiceServer : public QAbstractHttpServer {
  Q_OBJECT

 public:
  explicit ServiceServer(QObject* parent = nullptr);

  LiveService& Live() { return *live_; }

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

 private:
  static HttpRequest Read(const QHttpServerRequest& request);

  Router router_;
  Sessions sessions_;
  Mailboxes mailboxes_;
  Recorder recorder_;
  AnswerPlan plan_;
  HeldRequests held_;
  EndlessLog endless_;
  Control control_;
  LiveService* live_;
};

}  // namespace Mossquill
