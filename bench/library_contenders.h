// The contenders built on general-purpose JSON libraries: simdjson (DOM and
// On-Demand) and nlohmann::json. Only built when both libraries are found
// (FP_BENCH_LIBRARY_CONTENDERS); see contenders.h for what each one does.
#ifndef FEEDPROBE_BENCH_LIBRARY_CONTENDERS_H_
#define FEEDPROBE_BENCH_LIBRARY_CONTENDERS_H_

#include <memory>
#include <vector>

#include "bench/contenders.h"

namespace feedprobe::bench {

// Appends dom, ondemand and nlohmann, in that order, to *c.
void AddLibraryContenders(std::vector<std::unique_ptr<Contender>>* c);

}  // namespace feedprobe::bench

#endif  // FEEDPROBE_BENCH_LIBRARY_CONTENDERS_H_
