#include "Base/ReporterUpload.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <QCoroNetworkReply>
#include "Base/Config.h"
#include "Base/ReporterHttpError.h"
#include "Base/ReporterTimers.h"
#include "Base/ReporterWorker.h"
#include "Service.h"

namespace Mossquill {

namespace {

QByteArray Bytes(std::string_view text) {
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

ReporterUpload::ReporterUpload(std::shared_ptr<ReporterWorker> worker, std::shared_ptr<ReporterTimers> timers)
    : worker_(std::move(worker)), timers_(std::move(timers)) {}

ReporterUpload::~ReporterUpload() = default;

QCoro::Task<int> ReporterUpload::Post(std::string body, std::optional<std::string> cookie) {
  // Made on first use, so it belongs to the worker thread.
  if (!network_) network_ = std::make_unique<QNetworkAccessManager>();

  const Core::Uri base = Config::Base();
  QNetworkRequest request(
      QUrl(QString::fromStdString(Core::Service::Address(base, Core::Service::ReportPath))));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  // Only the cookies the source gives go out; none the service sets are kept.
  request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
  request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
  request.setRawHeader(Bytes(Core::Service::ContentTypeHeader), Bytes(Core::Service::ReportContentType));
  request.setRawHeader(Bytes(Core::Service::OriginHeader), Bytes(Core::Service::Origin(base)));
  request.setRawHeader(Bytes(Core::Service::UserAgentHeader),
                       Bytes(Core::Service::UserAgent(Config::Version())));
  if (cookie && !cookie->empty()) request.setRawHeader(Bytes(Core::Service::CookieHeader), Bytes(*cookie));

  const std::uint64_t attempt = ++attempt_;
  timedOut_ = false;
  QNetworkReply* reply = network_->post(request, Bytes(body));
  current_ = reply;
  const ReporterTimers::Id limit = timers_->Start(ReporterTimers::Kind::RequestLimit, Limit,
                                                  [worker = std::weak_ptr(worker_), this, attempt] {
                                                    if (auto alive = worker.lock())
                                                      alive->Post([this, attempt] { OnLimit(attempt); });
                                                  });

  co_await reply;

  timers_->Cancel(limit);
  current_ = nullptr;
  const bool timedOut = timedOut_;
  timedOut_ = false;
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const QString error = reply->errorString();
  reply->deleteLater();
  if (timedOut) {
    throw ReporterHttpError("No answer to the reports within " + std::to_string(Limit.count()) + " seconds.");
  }
  if (status.isValid()) co_return status.toInt();
  throw ReporterHttpError(error.toStdString());
}

void ReporterUpload::Abort() {
  if (current_) current_->abort();
}

void ReporterUpload::OnLimit(std::uint64_t attempt) {
  if (attempt != attempt_ || !current_ || current_->isFinished()) return;
  timedOut_ = true;
  current_->abort();
}

}  // namespace Mossquill
