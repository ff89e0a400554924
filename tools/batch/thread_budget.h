// How many photos a many-photo run segments at once, and with how many threads each.
//
// The budget is the number of CPUs the process may run on (usable_cores(): a taskset, a
// cgroup's cpuset or a Slurm allocation). N photos at once with T threads each stay within it:
// - --jobs N alone gives each photo max(1, budget / N) threads; --threads T alone runs one
//   photo at a time; neither: one photo with the whole budget (the single-photo default).
// - T above the budget is lowered to the budget, and then N to max(1, budget / T), each with a
//   note that says so: the run never starts more threads than it may use.
// - N is never more than the number of photos to run.
#pragma once

#include <string>

namespace strokecut::batch {

struct Concurrency {
    int jobs = 1;
    int threads = 1;
    std::string note;  // "" when the options were taken as given
};

// `jobs_given` and `threads_given` are 0 when not given.
Concurrency plan_concurrency(int jobs_given, int threads_given, int cpus, int photos);

}  // namespace strokecut::batch
