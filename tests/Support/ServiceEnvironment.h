#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ServiceProcess.h"

namespace Mossquill::Testing {

// The local service, started on first use and stopped when the suite ends.
class ServiceEnvironment : public ::testing::Environment {
 public:
  static ServiceProcess& Service() {
    if (!service_) {
      service_ = std::make_unique<ServiceProcess>();
      service_->Start();
    }
    return *service_;
  }
  void TearDown() override { service_.reset(); }

 private:
  static inline std::unique_ptr<ServiceProcess> service_;
};

inline ServiceProcess& Service() {
  return ServiceEnvironment::Service();
}

}  // namespace Mossquill::Testing
