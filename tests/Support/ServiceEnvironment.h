#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ServiceProcess.h"

namespace Mossquill::Tests {

// The local service, started on first use and stopped when the suite ends.
class ServiceEnvironment : public ::testing::Environment {
 public:
  static ServiceProcess& Service() {
    if (!service_) {
      service_ = std::make_unique<ServiceProcess>();
      service_->Start(arguments_);
    }
    return *service_;
  }
  void TearDown() override { service_.reset(); }

  // Before the first use: the arguments the service starts with (its certificate, for example).
  static void UseArguments(QStringList arguments) { arguments_ = std::move(arguments); }

 private:
  static inline std::unique_ptr<ServiceProcess> service_;
  static inline QStringList arguments_;
};

inline ServiceProcess& Service() {
  return ServiceEnvironment::Service();
}

}  // namespace Mossquill::Tests
