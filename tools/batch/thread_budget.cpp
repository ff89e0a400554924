/*
 * Settles the threads per photo first, then lowers the number of photos at once until their
 * product fits the CPUs. Both reductions write to the same note.
 */
#include "tools/batch/thread_budget.h"

#include <algorithm>

namespace strokecut::batch {

Concurrency plan_concurrency(int jobs_given, int threads_given, int cpus, int photos) {
    Concurrency plan;
    cpus = std::max(1, cpus);
    plan.jobs = jobs_given > 0 ? jobs_given : 1;
    plan.threads = threads_given > 0 ? threads_given : std::max(1, cpus / plan.jobs);
    const std::string budget =
        "this process may use " + std::to_string(cpus) + " CPU" + (cpus == 1 ? "" : "s");
    if (plan.threads > cpus) {
        plan.note = "--threads " + std::to_string(plan.threads) + " is more than " + budget + ": " +
                    std::to_string(cpus) + " threads per photo";
        plan.threads = cpus;
    }
    // With 8 CPUs, 4 jobs and 3 threads, 12 exceeds 8 and 8 / 3 leaves 2 photos at once; 16 jobs
    // alone get 1 thread each and drop to 8.
    if (plan.jobs * plan.threads > cpus) {
        const int lowered = std::max(1, cpus / plan.threads);
        plan.note += (plan.note.empty() ? "" : "; ") + std::to_string(plan.jobs) + " photos at " +
                     std::to_string(plan.threads) + " thread" + (plan.threads == 1 ? "" : "s") +
                     " each need " + std::to_string(plan.jobs * plan.threads) + " CPUs and " +
                     budget + ": " + std::to_string(lowered) + " at a time";
        plan.jobs = lowered;
    }
    // The cap comes last, so few photos do not raise the thread count again; zero photos still
    // give one job.
    plan.jobs = std::max(1, std::min(plan.jobs, photos));
    return plan;
}

}  // namespace strokecut::batch
