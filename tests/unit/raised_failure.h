// raised_failure.h: runs a call that may raise the run's failure (RunFailure) and tells what
// it left behind: whether it raised, with which exit status, and what it wrote on stderr.
// Failures travel as exceptions to the tool's main, so a test sees them in its own process.
#pragma once

#include "zellib.h"

#include <gtest/gtest.h>

#include <string>

namespace zeltest {

struct CallOutcome {
    bool raised = false;
    int status = 0;          // the exit status the run would end with, when raised
    std::string stderrText;  // everything written on standard error meanwhile
};

template <class Call>
CallOutcome outcome_of(Call call)
{
    CallOutcome outcome;
    testing::internal::CaptureStderr();
    try {
        call();
    } catch (const RunFailure& failure) {
        outcome.raised = true;
        outcome.status = failure.status;
    }
    outcome.stderrText = testing::internal::GetCapturedStderr();
    return outcome;
}

}  // namespace zeltest
