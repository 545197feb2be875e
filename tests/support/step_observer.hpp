// A read observer that hands each step of a read to a function, for tests that change the file or
// count passes at chosen steps.
#pragma once

#include <functional>

#include "collector/lease_reader.hpp"

namespace test_support {

class StepObserver final : public collector::ReadObserver {
 public:
  StepObserver() = default;
  explicit StepObserver(std::function<void(collector::ReadStep)> on_step) : on_step_(std::move(on_step)) {}

  void set(std::function<void(collector::ReadStep)> on_step) { on_step_ = std::move(on_step); }
  void Saw(collector::ReadStep step) override {
    if (on_step_) on_step_(step);
  }

 private:
  std::function<void(collector::ReadStep)> on_step_;
};

}  // namespace test_support
