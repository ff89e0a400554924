// A RunProgress (strokecut/run_progress.h) that keeps every fraction and step it is told, in
// order, for the tests to read.
#pragma once

#include <string>
#include <vector>

#include "strokecut/run_progress.h"

namespace strokecut::test_support {

class RecordedProgress : public RunProgress {
  public:
    void advanced(double fraction, const std::string& step) override {
        fractions.push_back(fraction);
        steps.push_back(step);
    }
    std::vector<double> fractions;
    std::vector<std::string> steps;
};

}  // namespace strokecut::test_support
